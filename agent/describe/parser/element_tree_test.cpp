/*
 * Tests the element tree. They check how ElementImpl::GetText joins the texts of children and
 * nested levels, and that its work stays linear however deep the tree grows. Other tests cover the
 * shared children enumeration, the case rules for attribute names, where AddChild places a child,
 * ToString, the ordering of Name values, and a name map checked against std::map. Elements are
 * built directly through the factory rather than by parsing, with NewElement, NewText and the
 * shape strings of TreeOf. The document tests check which child becomes the root and that the
 * children come through a one-shot wrapper. The registry tests switch allocation tracking around
 * their own objects and check what a sweep frees and what it keeps.
 */
#include "agent/describe/parser/element_tree.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "agent/describe/parser/document.h"
#include "agent/describe/parser/parser_tables.h"
#include "agent/describe/parser/testing/parser_test_util.h"

namespace {

using namespace descparser;
using parser_testing::ParserTest;

using ElementTreeTest = ParserTest;

// The factory returns an Element; the cast holds because ElementFactoryImpl makes ElementImpl
// objects.
ElementImpl* NewElement(const char* tag, std::int32_t type) {
  return static_cast<ElementImpl*>(ElementFactoryImpl().CreateElement(tag, type));
}

// A tagless text node holding a copy of the given text.
ElementImpl* NewText(const char* text) {
  ElementImpl* node = NewElement(nullptr, kTextType);
  node->SetText(text);
  return node;
}

TEST_F(ElementTreeTest, GetTextPutsOneBlankBeforeEachChildOnceTextWasGathered) {
  // Single-level cases. In "A", "", "B" the empty child still gets a blank because "A" was
  // gathered, and "B" gets another, giving "A  B". With "", "B" nothing was gathered before "B",
  // so no blank comes before it.
  struct CaseT {
    std::vector<const char*> children;
    const char* expected;
  } cases[] = {
      {{"A", "", "B"}, "A  B"}, {{"", "B"}, "B"}, {{"A", "B"}, "A B"}, {{}, ""}, {{"", ""}, ""},
  };
  for (const CaseT& c : cases) {
    ElementImpl* parent = NewElement("P", kElementType);
    for (const char* text : c.children) parent->AddChild(NewText(text), nullptr);
    // The child count tells which case failed.
    EXPECT_STREQ(parent->GetText(), c.expected) << c.children.size();
  }
  // The rule holds at every level, and a deep tree is no danger.
  ElementImpl* outer = NewElement("O", kElementType);
  ElementImpl* inner = NewElement("I", kElementType);
  inner->AddChild(NewText(""), nullptr);
  inner->AddChild(NewText("B"), nullptr);
  outer->AddChild(NewText("A"), nullptr);
  outer->AddChild(inner, nullptr);
  outer->AddChild(NewElement("E", kElementType), nullptr);
  // The inner level starts after "A " at offset 2, so its empty child and "B" get no blank of
  // their own. The empty element E still gets a blank because the outer level holds "A B", giving
  // "A B ".
  EXPECT_STREQ(outer->GetText(), "A B ");
  ElementImpl* deep = NewElement("D", kElementType);
  ElementImpl* parent = deep;
  // 50001 nested elements: GetText keeps its levels in a vector, so the depth costs no thread
  // stack.
  for (int i = 0; i < 50000; ++i) {
    ElementImpl* child = NewElement("D", kElementType);
    parent->AddChild(child, nullptr);
    parent = child;
  }
  parent->AddChild(NewText("leaf"), nullptr);
  // Every level above the leaf has gathered nothing, so no blank comes before "leaf".
  EXPECT_STREQ(deep->GetText(), "leaf");
  // A text node without text gives the empty text; SetText is ignored by other types.
  EXPECT_STREQ(NewElement(nullptr, kTextType)->GetText(), "");
  ElementImpl* element = NewElement("E", kElementType);
  element->SetText("ignored");
  EXPECT_STREQ(element->GetText(), "");
}

// Children given as text: "(" opens an element, ")" closes it, "#" is a chunk, any other
// letter a text node of that letter, "_" an empty text node.
ElementImpl* TreeOf(const char* shape) {
  // `open` holds the elements still open, root first; each new child goes to the innermost one,
  // and ")" closes it.
  ElementImpl* root = NewElement("R", kElementType);
  std::vector<ElementImpl*> open{root};
  for (const char* p = shape; *p != '\0'; ++p) {
    ElementImpl* child = nullptr;
    if (*p == ')') {
      open.pop_back();
      continue;
    }
    if (*p == '(') {
      child = NewElement("E", kElementType);
    } else if (*p == '#') {
      child = NewElement("C", kChunkType);
      child->SetText("#");
    } else {
      // The one-letter string is a temporary; SetText copies it, so nothing points into it
      // afterwards.
      child = NewText(*p == '_' ? "" : std::string(1, *p).c_str());
    }
    open.back()->AddChild(child, nullptr);
    if (*p == '(') open.push_back(child);
  }
  return root;
}

TEST_F(ElementTreeTest, GetTextJoinsNestedLevelsAsEachLevelJoinsItsChildren) {
  // For example, "A(_B)" gathers "A", then a blank before the element, whose level starts at
  // offset 2. Neither "_" nor "B" then adds a blank, so the result is "A B". "_(_)_" gathers
  // nothing at all, so no blank is ever added.
  const struct {
    const char* shape;
    const char* expected;
  } cases[] = {
      {"()B", "B"},   {"A()()B", "A   B"}, {"(A)(B)", "A B"},         {"((A))B", "A B"},
      {"(_)B", "B"},  {"A(_B)", "A B"},    {"A((B)C)D", "A B C D"},   {"A(#)", "A #"},
      {"((()))", ""}, {"A((()))", "A "},   {"(A(B(C)))D", "A B C D"}, {"_(_)_", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(std::string(TreeOf(c.shape)->GetText()), c.expected) << c.shape;
  }
}

TEST_F(ElementTreeTest, GetTextGathersEachByteOnceHoweverDeepTheTextNests) {
  // Every level holds a text and the next level: a join per level would copy the texts below it
  // again at every level, some 20000 * 20000 / 2 * 9 bytes here.
  const int depth = 20000;
  const std::string piece = "abcdefgh";
  ElementImpl* root = NewElement("D", kElementType);
  ElementImpl* parent = root;
  for (int i = 0; i < depth; ++i) {
    ElementImpl* child = NewElement("D", kElementType);
    parent->AddChild(NewText(piece.c_str()), nullptr);
    parent->AddChild(child, nullptr);
    parent = child;
  }
  const std::size_t before = GatheredTextBytes();
  const std::string text = root->GetText();
  const std::size_t gathered = GatheredTextBytes() - before;
  // Each level adds "abcdefgh" with no blank, since its level is still empty, then a blank before
  // its child element, so the text is depth times 9 bytes.
  EXPECT_EQ(text.size(), depth * (piece.size() + 1));
  EXPECT_EQ(text.substr(0, 18), "abcdefgh abcdefgh ");
  // The bytes gathered equal the bytes returned: every byte was appended once, with no copying
  // between levels.
  EXPECT_EQ(gathered, text.size());
}

TEST_F(ElementTreeTest, AWalkInsideAWalkOverTheSameElementRestartsTheOuterOne) {
  ElementImpl* parent = NewElement("P", kElementType);
  for (const char* text : {"1", "2", "3"}) parent->AddChild(NewText(text), nullptr);
  Enumeration* outer = parent->GetChildren();
  ASSERT_STREQ(static_cast<Element*>(outer->NextElement())->GetText(), "1");
  ASSERT_STREQ(static_cast<Element*>(outer->NextElement())->GetText(), "2");
  // GetChildren hands back the same object and resets it.
  Enumeration* inner = parent->GetChildren();
  EXPECT_EQ(inner, outer);
  // The outer walk continues from the inner walk's start.
  EXPECT_STREQ(static_cast<Element*>(outer->NextElement())->GetText(), "1");
}

TEST_F(ElementTreeTest, AttributeNamesAreUpperCasedForGetAndSetButNotForRemove) {
  ElementImpl* element = NewElement("CODEBASE", kElementType);
  element->SetAttribute("href", "http://x/a.cab");
  EXPECT_STREQ(element->GetAttribute("href"), "http://x/a.cab");
  EXPECT_STREQ(element->GetAttribute("HREF"), "http://x/a.cab");
  EXPECT_STREQ(element->GetAttributeByName(Name("HREF")), "http://x/a.cab");
  EXPECT_EQ(element->GetAttributeByName(Name("href")), nullptr);
  element->RemoveAttribute("href");
  // The lower-case name matched nothing, since removal makes no case change.
  EXPECT_EQ(element->GetAttributeCount(), 1);
  element->RemoveAttribute("HREF");
  EXPECT_EQ(element->GetAttributeCount(), 0);
  // Only ASCII letters change case.
  element->SetAttribute("na\xe9me", "v");
  // The byte 0xE9 stays as it is; only a to z were raised.
  EXPECT_STREQ(element->GetAttributeByName(Name("NA\xe9ME")), "v");
}

TEST_F(ElementTreeTest, SetAttributeByNameReplacesTheValueAndKeepsOneEntry) {
  ElementImpl* element = NewElement("E", kElementType);
  // The first set of a name returns null; the second returns the value it replaced and leaves one
  // entry.
  EXPECT_EQ(element->SetAttributeByName(Name("NAME"), "first"), nullptr);
  EXPECT_STREQ(element->SetAttributeByName(Name("NAME"), "second"), "first");
  EXPECT_EQ(element->GetAttributeCount(), 1);
  EXPECT_STREQ(element->GetAttribute("name"), "second");
  // The enumeration hands out attributes in name order.
  element->SetAttribute("ALPHA", "a");
  Enumeration* attributes = element->GetAttributes();
  std::vector<std::string> names;
  while (attributes->HasMoreElements()) {
    names.push_back(static_cast<Attribute*>(attributes->NextElement())->GetName());
  }
  // ALPHA sorts before NAME, although it was set after it: the walk follows the map's name order,
  // not insertion order.
  EXPECT_EQ(names, (std::vector<std::string>{"ALPHA", "NAME"}));
  // Past the end, the walk keeps returning null.
  EXPECT_EQ(attributes->NextElement(), nullptr);
}

TEST_F(ElementTreeTest, AddChildPlacesBehindAfterFirstForItselfAndAtTheEndOtherwise) {
  ElementImpl* parent = NewElement("P", kElementType);
  ElementImpl* a = NewText("a");
  ElementImpl* b = NewText("b");
  parent->AddChild(a, nullptr);
  parent->AddChild(b, nullptr);
  parent->AddChild(NewText("c"), a);                  // behind a
  parent->AddChild(NewText("d"), parent);             // first
  parent->AddChild(NewText("e"), NewText("absent"));  // at the end
  // Traced: a, b; c behind a gives a c b; d before everything gives d a c b; e, whose `after` is
  // not a child, goes to the end.
  EXPECT_STREQ(parent->GetText(), "d a c b e");
  EXPECT_EQ(b->GetParent(), parent);
  parent->RemoveChild(b);
  EXPECT_EQ(b->GetParent(), nullptr);
  EXPECT_STREQ(parent->GetText(), "d a c e");
  // Removing b again finds nothing, and the count stays at four.
  parent->RemoveChild(b);  // absent: nothing
  EXPECT_EQ(parent->GetChildCount(), 4);
}

TEST_F(ElementTreeTest, ToStringShowsTagTypeAndText) {
  EXPECT_STREQ(NewElement("SOFTPKG", kElementType)->ToString(),
               "ElementImpl[tag=SOFTPKG,type=1,text=(null)]");
  // A null tag prints as empty, and a missing text prints as "(null)".
  EXPECT_STREQ(NewText("hi")->ToString(), "ElementImpl[tag=,type=2,text=hi]");
}

TEST_F(ElementTreeTest, NamesCompareByPresenceThenUnsignedBytesShorterFirst) {
  // A null Name comes before every name, the empty one included. A prefix comes before longer
  // names ("A" before "AB", yet "B" after it). Bytes compare unsigned, so 0xE9 comes after 'z'.
  struct CaseT {
    const char* a;
    const char* b;
    int order;
  } cases[] = {
      {nullptr, nullptr, 0}, {nullptr, "", -1}, {"", nullptr, 1}, {"A", "A", 0},
      {"A", "AB", -1},       {"B", "AB", 1},    {"\xe9", "z", 1}, {"", "", 0},
  };
  for (const CaseT& c : cases) {
    const Name a = c.a ? Name(c.a) : Name();
    const Name b = c.b ? Name(c.b) : Name();
    EXPECT_EQ(a.CompareTo(b), c.order) << (c.a ? c.a : "null") << " " << (c.b ? c.b : "null");
    // Equals agrees with CompareTo returning zero.
    EXPECT_EQ(a.Equals(b), c.order == 0);
  }
}

TEST_F(ElementTreeTest, ANameMapKeepsOrderAndFirstEntriesAtEverySize) {
  // The same operations on the map and on std::map, below and well past the size from which the
  // map keeps an index, with names inserted out of order, repeated and removed.
  for (const int size : {3, map_NameKey::kIndexedCount - 1, map_NameKey::kIndexedCount,
                         map_NameKey::kIndexedCount + 1, 500}) {
    map_NameKey map;
    std::map<std::string, int> expected;
    std::vector<int> values(static_cast<std::size_t>(2 * size));
    // Keys do not rise with i (i = 0, 1, 2 give N0, N856, N703), so names are inserted out of
    // order.
    auto key = [](int i) { return "N" + std::to_string((i * 7919) % 1009); };
    for (int i = 0; i < 2 * size; ++i) {
      values[static_cast<std::size_t>(i)] = i;
      // emplace reports whether the name was new; the map's InsertName must give the same answer.
      const bool fresh = expected.emplace(key(i), i).second;
      EXPECT_EQ(map.InsertName(CreateName(key(i).c_str()), &values[static_cast<std::size_t>(i)]),
                fresh)
          << size << " " << key(i);
      if (i % 3 == 0) {  // a removal now and then, of a name present and of one absent
        const std::string gone = key(i / 2);
        expected.erase(gone);
        map.RemoveName(Name(gone.c_str()));
        map.RemoveName(Name("absent"));
      }
    }
    // A null value is refused: InsertName answers false, and the count check below shows nothing
    // was added.
    EXPECT_FALSE(map.InsertName(CreateName("X"), nullptr));
    ASSERT_EQ(map.Count(), static_cast<std::int32_t>(expected.size())) << size;
    // The keys are ASCII, so the map's byte order and std::map's string order agree, and the walk
    // can be matched entry by entry.
    stl_NodeC* node = map.FirstNode();
    for (const auto& [name, value] : expected) {
      ASSERT_NE(node, nullptr);
      EXPECT_STREQ(stl_PointerOf<const Name>(node->key)->GetText(), name.c_str());
      EXPECT_EQ(*stl_PointerOf<int>(node->value), value);
      // FindName returns the same value pointer the node holds.
      EXPECT_EQ(map.FindName(Name(name.c_str())), stl_PointerOf<void>(node->value));
      node = node->next;
    }
    EXPECT_EQ(map.FindName(Name("absent")), nullptr);
    // A null Name finds nothing.
    EXPECT_EQ(map.FindName(Name()), nullptr);
    // After Clear the map is empty and accepts new names again.
    map.Clear();
    EXPECT_EQ(map.Count(), 0);
    EXPECT_EQ(map.FindName(Name(key(0).c_str())), nullptr);
    EXPECT_TRUE(map.InsertName(CreateName("again"), &values[0]));
    EXPECT_EQ(map.FindName(Name("again")), &values[0]);
  }
}

TEST_F(ElementTreeTest, TheDocumentHandsOutItsRootThroughAWrapperThatStaysExhausted) {
  // A new document has no children.
  Document* document = CreateDocument();
  EXPECT_EQ(document->GetChildCount(), 0);
  ElementImpl* root = NewElement("SOFTPKG", kElementType);
  document->AddChild(root, nullptr);
  // The document's children come through a wrapper holding the root; after one step, Reset leaves
  // it empty.
  Enumeration* children = document->GetChildren();
  EXPECT_TRUE(children->HasMoreElements());
  EXPECT_EQ(children->NextElement(), root);
  children->Reset();
  EXPECT_FALSE(children->HasMoreElements());
  // A document has no attributes and answers null for any name.
  EXPECT_FALSE(document->GetAttributes()->HasMoreElements());
  EXPECT_EQ(document->GetAttribute("x"), nullptr);
  // Removing the root leaves the document without one.
  document->RemoveChild(root);
  EXPECT_EQ(document->GetRoot(), nullptr);
}

TEST_F(ElementTreeTest, OnlyTheFirstElementBecomesTheRoot) {
  Document* document = CreateDocument();
  ElementImpl* comment = NewElement("--", kCommentType);
  ElementImpl* instruction = NewElement("PI", kProcessingType);
  ElementImpl* root = NewElement("SOFTPKG", kElementType);
  // The comment and the instruction added before the element do not become the root. The first
  // element child does, and nodes added later leave it in place.
  document->AddChild(comment, nullptr);
  EXPECT_EQ(document->GetRoot(), nullptr);
  document->AddChild(instruction, nullptr);
  EXPECT_EQ(document->GetRoot(), nullptr);
  document->AddChild(root, nullptr);
  EXPECT_EQ(document->GetRoot(), root);
  document->AddChild(NewElement("--", kCommentType), nullptr);
  document->AddChild(NewText("after"), nullptr);
  EXPECT_EQ(document->GetRoot(), root);
}

TEST(ParserRegistryTest, TheSweepEmptiesTheRegistryAndLeavesWhatWasMadeBeforeTracking) {
  // The tables are built with tracking off, so the sweep does not free them.
  SetAllocationTracking(false);
  BuildParserTables();
  // Kept where the leak check sees it: nothing ever frees what is made without tracking.
  static ElementImpl* untracked = NewElement("KEEP", kElementType);
  untracked->SetAttribute("a", "1");
  // From here on, allocations are tracked and counted.
  SetAllocationTracking(true);
  const std::size_t before = TrackedAllocationCount();
  ElementImpl* tracked = NewElement("GONE", kElementType);
  tracked->SetAttribute("b", "2");
  EXPECT_GT(TrackedAllocationCount(), before);
  // The sweep reports success and leaves the count at zero.
  EXPECT_TRUE(FreeTrackedAllocations());
  EXPECT_EQ(TrackedAllocationCount(), 0u);
  // The process-wide tables and the untracked element are still usable.
  EXPECT_EQ(FindKeyword(Name("DOCTYPE")), -12);
  EXPECT_NE(FindPredefinedEntity(Name("amp")), nullptr);
  EXPECT_STREQ(untracked->GetAttribute("A"), "1");
  EXPECT_STREQ(untracked->GetTagName(), "KEEP");
  // Tracking is turned off again before the test ends.
  SetAllocationTracking(false);
}

TEST(ParserRegistryTest, TheSweepForgetsTheLastErrorButNotThatOneWasRecorded) {
  SetAllocationTracking(true);
  RecordParseError("first", 1, 2);
  ParseException* second = RecordParseError("second", 3, 4);
  EXPECT_EQ(GetLastParseError(), second);
  // Both errors count since the last sweep.
  EXPECT_EQ(ParseErrorCountSinceSweep(), 2);
  FreeTrackedAllocations();
  // The sweep drops the last error and resets the count since the sweep, yet ParseErrorRecorded
  // stays true.
  EXPECT_EQ(GetLastParseError(), nullptr);
  EXPECT_EQ(ParseErrorCountSinceSweep(), 0);
  EXPECT_TRUE(ParseErrorRecorded());
  SetAllocationTracking(false);
}

}  // namespace
