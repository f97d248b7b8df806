/*
 * Checks the model's node classes through a recording visitor that turns each Accept into a list
 * of strings, which each test compares against an expected list. The attribute and text cases run
 * over every holder kind: parent, leaf and document. Other tests cover text joining, what leaves
 * refuse and who then owns the child, child order and lookup, the order of deletion, and the order
 * of attributes both within the map's four own slots and beyond them.
 */
#include "common/xml/xml_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/foundation/testing/text.h"
#include "common/xml/testing/xml_test_util.h"
#include "common/xml/xml_writer.h"

namespace {

using foundation_testing::S;
using foundation_testing::Utf8;
using xml_testing::AttrsC;
using xml_testing::DocumentC;
using xml_testing::ParentC;
using xml_testing::TextNodeC;

// A visitor that records what a node presents: "a=v" for an attribute, "<name>" for a child
// node (not entered) and "'text'" for a text.
class RecordingVisitorC : public XmlOutputStreamI {
 public:
  // Only the child's name is recorded and its Accept is not called, so a parent's list shows its
  // direct children and not their contents.
  std::uint32_t WriteNode(XmlNodeI* node) override {
    StringC name;
    node->GetName(&name);
    seen.push_back("<" + Utf8(name) + ">");
    return 0;
  }
  std::uint32_t WriteDocument(XmlDocumentI*) override { return 0; }
  std::uint32_t WriteAttribute(const StringC& name, const StringC& value) override {
    seen.push_back(Utf8(name) + "=" + Utf8(value));
    return 0;
  }
  std::uint32_t WriteText(const StringC& text) override {
    seen.push_back("'" + Utf8(text) + "'");
    return 0;
  }
  std::uint32_t WriteEntityReference(const StringC&) override { return 0; }
  std::uint32_t WriteReserved(const StringC&, std::uint32_t, std::uint32_t) override { return 0; }
  std::uint32_t StartElement(const StringC&) override { return 0; }
  std::uint32_t EndElement(const StringC&) override { return 0; }

  std::vector<std::string> seen;
};

// The test fails if Accept reports anything but 0; the model's Accept methods return 0 whatever
// the visitor answers.
std::vector<std::string> Presented(XmlNodeI* node) {
  RecordingVisitorC visitor;
  EXPECT_EQ(node->Accept(&visitor), 0u);
  return visitor.seen;
}

// Every kind of node that holds attributes, made fresh.
struct AttributeHolderCase {
  const char* kind;
  std::unique_ptr<XmlNodeI> (*make)();
};
// Each entry builds a new node, so no attribute or text carries from one case to the next.
const AttributeHolderCase kAttributeHolders[] = {
    {"parent", [] { return std::unique_ptr<XmlNodeI>(new ParentC("P")); }},
    {"leaf", [] { return std::unique_ptr<XmlNodeI>(new AttrsC("L")); }},
    {"document", [] { return std::unique_ptr<XmlNodeI>(new DocumentC("D", "", "")); }},
};

TEST(XmlModelTest, SettingANameAgainReplacesItsValueAndNamesKeepTheirCase) {
  for (const AttributeHolderCase& holder : kAttributeHolders) {
    SCOPED_TRACE(holder.kind);
    std::unique_ptr<XmlNodeI> node = holder.make();
    EXPECT_EQ(node->SetAttribute(S("a"), S("1")), 0u);
    EXPECT_EQ(node->SetAttribute(S("a"), S("2")), 0u);
    EXPECT_EQ(node->SetAttribute(S("A"), S("3")), 0u);
    std::vector<std::string> seen = Presented(node.get());
    // The list is sorted because only one-per-name and case matter here. "a" and "A" are two
    // attributes since names compare exactly, and "a" keeps 2, its last value.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"A=3", "a=2"}));
  }
}

TEST(XmlModelTest, NodesThatHoldNoTextAcceptOnlyASingleBlank) {
  struct TextCase {
    const char* text;
    std::uint32_t status;
  };
  // Only exactly one space is accepted; empty text, two spaces and a tab are refused. Even the
  // accepted blank leaves nothing to present.
  const TextCase kTexts[] = {{" ", 0},
                             {"x", kXmlNoTextHere},
                             {"", kXmlNoTextHere},
                             {"  ", kXmlNoTextHere},
                             {"\t", kXmlNoTextHere}};
  for (const AttributeHolderCase& holder : kAttributeHolders) {
    for (const TextCase& text : kTexts) {
      SCOPED_TRACE(std::string(holder.kind) + " '" + text.text + "'");
      std::unique_ptr<XmlNodeI> node = holder.make();
      EXPECT_EQ(node->AddText(S(text.text)), text.status);
      EXPECT_TRUE(Presented(node.get()).empty());
    }
  }
}

TEST(XmlModelTest, EntityReferencesAreAcceptedAndDropped) {
  std::vector<std::unique_ptr<XmlNodeI>> nodes;
  for (const AttributeHolderCase& holder : kAttributeHolders) nodes.push_back(holder.make());
  nodes.push_back(std::make_unique<TextNodeC>("T"));
  for (auto& node : nodes) {
    // Every kind, the text node included, returns 0 and keeps nothing of the reference.
    EXPECT_EQ(node->AddEntityReference(S("amp")), 0u);
    EXPECT_TRUE(Presented(node.get()).empty());
  }
}

TEST(XmlModelTest, TextPiecesJoinAndAnEmptyTextPresentsNothing) {
  TextNodeC node("T");
  EXPECT_TRUE(Presented(&node).empty());
  // Appending an empty piece changes nothing: "ab", "" and "cd" give "abcd", presented as one
  // text.
  EXPECT_EQ(node.AddText(S("ab")), 0u);
  EXPECT_EQ(node.AddText(S("")), 0u);
  EXPECT_EQ(node.AddText(S("cd")), 0u);
  EXPECT_EQ(Utf8(node.Text()), "abcd");
  EXPECT_EQ(Presented(&node), std::vector<std::string>{"'abcd'"});
}

TEST(XmlModelTest, LeavesRefuseWhatTheyCannotHoldAndLeaveTheChildToTheCaller) {
  std::vector<std::string> destroyed;
  {
    AttrsC attrs("L");
    TextNodeC text("T");
    // Both leaves refuse this child, so the unique_ptr still owns it. The log then holds C exactly
    // once after the scope, which shows that neither leaf deleted it.
    auto child = std::make_unique<TextNodeC>("C", &destroyed);
    EXPECT_EQ(attrs.AddChild(child.get()), kXmlNoChildrenOnLeaf);
    EXPECT_EQ(text.AddChild(child.get()), kXmlNoChildrenOnLeaf);
    EXPECT_EQ(text.SetAttribute(S("a"), S("1")), kXmlNoAttributesOnText);
    EXPECT_TRUE(destroyed.empty());
    EXPECT_TRUE(Presented(&attrs).empty());
    EXPECT_TRUE(Presented(&text).empty());
  }
  // The child was destroyed once, by its owner here.
  EXPECT_EQ(destroyed, std::vector<std::string>{"C"});
}

TEST(XmlModelTest, ParentsKeepChildrenInOrderAndPresentAttributesFirst) {
  std::unique_ptr<XmlParentI> parents[] = {std::make_unique<ParentC>("P"),
                                           std::make_unique<DocumentC>("D", "", "")};
  for (auto& parent : parents) {
    // The attribute is set after the children yet is expected first, since Accept presents the
    // attribute map before the child list.
    EXPECT_EQ(parent->AddChild(new TextNodeC("first")), 0u);
    EXPECT_EQ(parent->AddChild(new AttrsC("second")), 0u);
    EXPECT_EQ(parent->SetAttribute(S("k"), S("v")), 0u);
    ASSERT_EQ(parent->GetChildCount(), 2u);
    StringC name;
    parent->GetChild(1)->GetName(&name);
    EXPECT_EQ(Utf8(name), "second");
    // Index 2 equals the count and 0xFFFFFFFF is the largest index; both must give null.
    EXPECT_EQ(parent->GetChild(2), nullptr);
    EXPECT_EQ(parent->GetChild(0xFFFFFFFF), nullptr);
    EXPECT_EQ(Presented(parent.get()), (std::vector<std::string>{"k=v", "<first>", "<second>"}));
  }
}

TEST(XmlModelTest, TheDocumentIsItsOwnRoot) {
  DocumentC document("D", "pub", "sys");
  XmlDocumentI* as_document = &document;
  // GetRoot must return the document's own XmlParentI base and not a separate node.
  EXPECT_EQ(as_document->GetRoot(), static_cast<XmlParentI*>(&document));
}

TEST(XmlModelTest, DeletingADocumentDeletesTheTreeChildrenLastFirst) {
  std::vector<std::string> destroyed;
  auto* document = new DocumentC("D", "", "", &destroyed);
  auto* group = new ParentC("G", &destroyed);
  ASSERT_EQ(group->AddChild(new TextNodeC("G1", &destroyed)), 0u);
  ASSERT_EQ(group->AddChild(new AttrsC("G2", &destroyed)), 0u);
  ASSERT_EQ(group->SetAttribute(S("a"), S("1")), 0u);
  ASSERT_EQ(document->AddChild(group), 0u);
  ASSERT_EQ(document->AddChild(new TextNodeC("T", &destroyed)), 0u);
  ASSERT_EQ(document->SetAttribute(S("b"), S("2")), 0u);
  // Deleting through XmlDocumentI checks that the virtual destructor reaches the whole tree. D is
  // logged first because the derived destructor body runs before the base deletes the children.
  // The children then go last first (T before G), and G likewise deletes G2 before G1.
  delete static_cast<XmlDocumentI*>(document);
  EXPECT_EQ(destroyed, (std::vector<std::string>{"D", "T", "G", "G2", "G1"}));
}

TEST(XmlModelTest, ManyAttributesStayOnePerNameInTheOrderOfFirstSetting) {
  // Set in descending order, so that neither the table's buckets nor the names give the order;
  // the second round replaces every value, the table having grown meanwhile.
  AttrsC node("L");
  for (int round = 0; round < 2; ++round) {
    // Descending names give n199 order 0, so the expected list runs n199 down to n0. Every value
    // is 1 from the second round, since replacing a value keeps the attribute's first place.
    for (int i = 199; i >= 0; --i) {
      ASSERT_EQ(node.SetAttribute(S("n" + std::to_string(i)), S(std::to_string(round))), 0u);
    }
  }
  std::vector<std::string> expected;
  for (int i = 199; i >= 0; --i) expected.push_back("n" + std::to_string(i) + "=1");
  EXPECT_EQ(Presented(&node), expected);
}

TEST(XmlModelTest, AttributesTakenOutOfTheMapLeaveTheOthersInOrder) {
  // The first attributes of a map live in its own storage, later ones apart: counts on either
  // side of that, an attribute deleted through the table from the front, the middle and the end.
  for (int count : {1, 3, 4, 5, 7}) {
    for (int deleted : {0, count / 2, count - 1}) {
      SCOPED_TRACE(std::to_string(count) + " attributes, deleting " + std::to_string(deleted));
      AttrsC node("L");
      for (int i = 0; i < count; ++i) {
        ASSERT_EQ(node.SetAttribute(S("a" + std::to_string(i)), S(std::to_string(i))), 0u);
      }
      const StringC name = S("a" + std::to_string(deleted));
      // The attribute is deleted through the table, not through the node's interface, which offers
      // no removal.
      ASSERT_TRUE(node.DeleteKey(&name));
      ASSERT_EQ(node.SetAttribute(S("a0"), S("again")), 0u);  // keeps its place, if still there
      std::vector<std::string> expected;
      for (int i = 0; i < count; ++i) {
        if (i == deleted) continue;
        expected.push_back("a" + std::to_string(i) + "=" + (i == 0 ? "again" : std::to_string(i)));
      }
      // When a0 itself was deleted, setting it again makes a new attribute with the next order
      // number. With count 5 its order is 5, so it comes after a4.
      if (deleted == 0) expected.push_back("a0=again");  // set anew: it comes last
      EXPECT_EQ(Presented(&node), expected);
      // The count confirms that the deleted attribute left the table and that setting a0 added at
      // most one.
      EXPECT_EQ(node.Count(), static_cast<std::uint32_t>(expected.size()));
    }
  }
}

}  // namespace
