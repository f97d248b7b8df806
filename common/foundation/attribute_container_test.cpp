/*
 * Tests AttributeContainerC through its public methods: reference counting against the
 * process-wide object count, QueryInterface, lookup by exact name, removal and ordering, shared
 * versus copied value lists, the text form with default and chosen separators, and SplitUnescaped.
 * The helpers create containers holding one reference, which ContainerPtr releases. They also
 * convert between the container and vectors of std::string, so expected contents can be written as
 * literals. Contents reads attributes back only through GetCount, GetName and GetValues, so every
 * comparison also checks that those three agree.
 */
#include "common/foundation/attribute_container.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/foundation/object_count.h"
#include "common/foundation/testing/text.h"

namespace {

using plat::E_FAIL;
using plat::E_INVALIDARG;
using plat::E_NOINTERFACE;
using plat::E_UNEXPECTED;
using plat::S_OK;

using foundation_testing::S;
using foundation_testing::Strings;
using foundation_testing::Texts;
using foundation_testing::Utf8;

// The count is raised and lowered again, leaving it unchanged, and the value DecrementObjectCount
// returns is taken as the current count.
std::int32_t CurrentObjectCount() {
  IncrementObjectCount();
  return DecrementObjectCount();
}

// A container that reports its deletion.
class ProbeContainerC : public AttributeContainerC {
 public:
  // The flag must outlive the probe, whose destructor sets it when the last Release deletes the
  // object.
  explicit ProbeContainerC(bool* deleted) : deleted_(deleted) {}

 protected:
  ~ProbeContainerC() override { *deleted_ = true; }

 private:
  bool* deleted_;
};

// The container's destructor is protected, so this deleter drops a reference instead of deleting.
struct ReleaseC {
  void operator()(AttributeContainerC* container) const { container->Release(); }
};
using ContainerPtr = std::unique_ptr<AttributeContainerC, ReleaseC>;

ContainerPtr NewContainer() {
  // A new container starts at zero references; this AddRef gives the reference that ContainerPtr
  // later releases.
  auto* container = new AttributeContainerC();
  container->AddRef();
  return ContainerPtr(container);
}

// name -> values, in attribute order.
using Attributes = std::vector<std::pair<std::string, std::vector<std::string>>>;

Attributes Contents(AttributeContainerC& container) {
  Attributes contents;
  // Starting at -1 makes a failed GetCount run no iterations instead of reading an unset count.
  std::int32_t count = -1;
  EXPECT_EQ(container.GetCount(&count), S_OK);
  for (std::int32_t i = 0; i < count; ++i) {
    StringC name;
    EXPECT_EQ(container.GetName(i, &name), S_OK);
    StringArrayC* values = nullptr;
    EXPECT_EQ(container.GetValues(name, &values), S_OK);
    contents.emplace_back(Utf8(name), Texts(*values));
  }
  return contents;
}

void Fill(AttributeContainerC& container, const Attributes& attributes) {
  // Attributes are set in vector order, so they end up in that order unless a name repeats, in
  // which case the later values replace the earlier ones in place.
  for (const auto& [name, values] : attributes) {
    const StringArrayC list = Strings(values);
    ASSERT_EQ(container.SetValues(S(name), &list), S_OK);
  }
}

std::string TextOf(AttributeContainerC& container) {
  StringC text;
  EXPECT_EQ(container.ToText(&text), S_OK);
  return Utf8(text);
}

TEST(AttributeContainerTest, ReferencesMoveTheObjectCountAndTheLastReleaseDeletes) {
  // Read before construction, because creating the probe must not move the count; only AddRef and
  // Release do.
  const std::int32_t start = CurrentObjectCount();
  bool deleted = false;
  auto* container = new ProbeContainerC(&deleted);
  EXPECT_EQ(CurrentObjectCount(), start);
  EXPECT_EQ(container->AddRef(), 1u);
  EXPECT_EQ(container->AddRef(), 2u);
  EXPECT_EQ(CurrentObjectCount(), start + 2);
  EXPECT_EQ(container->Release(), 1u);
  EXPECT_EQ(CurrentObjectCount(), start + 1);
  EXPECT_FALSE(deleted);
  EXPECT_EQ(container->Release(), 0u);
  EXPECT_TRUE(deleted);
  EXPECT_EQ(CurrentObjectCount(), start);
}

TEST(AttributeContainerTest, QueryInterfaceGivesItsOwnInterfacesOnly) {
  ContainerPtr container = NewContainer();
  // Read after NewContainer's AddRef. Each successful query adds one, and its Release returns 1,
  // the reference that ContainerPtr still holds.
  const std::int32_t start = CurrentObjectCount();
  for (const plat::IID& iid : {plat::IID_IUnknown, IID_AttributeContainerI}) {
    void* object = nullptr;
    ASSERT_EQ(container->QueryInterface(iid, &object), S_OK);
    EXPECT_EQ(object, static_cast<AttributeContainerI*>(container.get()));
    EXPECT_EQ(CurrentObjectCount(), start + 1);
    EXPECT_EQ(static_cast<AttributeContainerI*>(object)->Release(), 1u);
  }
  // Preset to a non-null value so the test sees E_NOINTERFACE clear it.
  void* object = container.get();
  EXPECT_EQ(container->QueryInterface(plat::IID_IDispatch, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(container->QueryInterface(plat::IID_IUnknown, nullptr), E_UNEXPECTED);
  EXPECT_EQ(CurrentObjectCount(), start);
}

TEST(AttributeContainerTest, SetAndGetValuesByExactName) {
  ContainerPtr container = NewContainer();
  ASSERT_EQ(container->SetValue(S("Name"), S("upper")), S_OK);
  ASSERT_EQ(container->SetValue(S("name"), S("lower")), S_OK);
  // na is a prefix of Name and name, and NAME below differs from Name only in case; each is still
  // its own attribute.
  ASSERT_EQ(container->SetValue(S("na"), S("short")), S_OK);
  EXPECT_EQ(Contents(*container),
            (Attributes{{"Name", {"upper"}}, {"name", {"lower"}}, {"na", {"short"}}}));
  StringC value;
  EXPECT_EQ(container->GetValue(S("name"), &value), S_OK);
  EXPECT_EQ(Utf8(value), "lower");

  bool exists = false;
  EXPECT_EQ(container->HasAttribute(S("NAME"), &exists), S_OK);
  EXPECT_FALSE(exists);
  EXPECT_EQ(container->HasAttribute(S("Name"), &exists), S_OK);
  EXPECT_TRUE(exists);
  EXPECT_EQ(container->HasAttribute(S("Name"), nullptr), E_UNEXPECTED);
  EXPECT_EQ(container->GetCount(nullptr), E_INVALIDARG);

  // Setting an existing attribute replaces its values in place.
  const StringArrayC two = Strings({"1", "2"});
  ASSERT_EQ(container->SetValues(S("Name"), &two), S_OK);
  EXPECT_EQ(Contents(*container),
            (Attributes{{"Name", {"1", "2"}}, {"name", {"lower"}}, {"na", {"short"}}}));
}

TEST(AttributeContainerTest, GetNameOutsideTheRangeGivesAnEmptyName) {
  ContainerPtr container = NewContainer();
  Fill(*container, {{"a", {"1"}}, {"b", {"2"}}});
  // -1 is below 0, 2 equals the count of two, and 3 and 1000 lie beyond it. Each must give the
  // error and an empty name.
  for (const std::int32_t index : {-1, 2, 3, 1000}) {
    StringC name = S("stale");
    EXPECT_EQ(container->GetName(index, &name), kAttributeIndexOutOfRange) << index;
    EXPECT_TRUE(name.IsEmpty());
  }
  EXPECT_EQ(container->GetName(0, nullptr), E_INVALIDARG);
}

TEST(AttributeContainerTest, RemoveMovesLaterAttributesUp) {
  ContainerPtr container = NewContainer();
  Fill(*container, {{"a", {"1"}}, {"b", {"2"}}, {"c", {"3"}}});
  EXPECT_EQ(container->Remove(S("missing")), kAttributeNotFound);
  // B differs from b only in case, so it is not found.
  EXPECT_EQ(container->Remove(S("B")), kAttributeNotFound);
  EXPECT_EQ(container->Remove(StringC()), E_FAIL);
  EXPECT_EQ(container->Remove(S("b")), S_OK);
  EXPECT_EQ(Contents(*container), (Attributes{{"a", {"1"}}, {"c", {"3"}}}));
}

TEST(AttributeContainerTest, GetValuesGivesTheContainersOwnList) {
  ContainerPtr container = NewContainer();
  Fill(*container, {{"a", {"1", "2"}}});
  StringArrayC* first = nullptr;
  StringArrayC* second = nullptr;
  ASSERT_EQ(container->GetValues(S("a"), &first), S_OK);
  ASSERT_EQ(container->GetValues(S("a"), &second), S_OK);
  EXPECT_EQ(first, second);
  // Adding through the returned pointer changes the stored attribute itself.
  first->Add(S("3"));
  EXPECT_EQ(Contents(*container), (Attributes{{"a", {"1", "2", "3"}}}));

  StringArrayC* values = nullptr;
  EXPECT_EQ(container->GetValues(StringC(), &values), E_UNEXPECTED);
  EXPECT_EQ(container->GetValues(S("a"), nullptr), E_UNEXPECTED);
  EXPECT_EQ(container->GetValues(S("b"), &values), kAttributeNotFound);
  // A failed lookup leaves the out pointer untouched.
  EXPECT_EQ(values, nullptr);

  StringC value;
  EXPECT_EQ(container->GetValue(S("b"), &value), kAttributeNotFound);
  EXPECT_EQ(container->GetValue(StringC(), &value), E_UNEXPECTED);
  EXPECT_EQ(container->GetValue(S("a"), nullptr), E_UNEXPECTED);
}

TEST(AttributeContainerTest, SetValuesWithItsOwnListKeepsTheValues) {
  ContainerPtr container = NewContainer();
  Fill(*container, {{"a", {"1", "2"}}, {"b", {"x"}}});
  StringArrayC* own = nullptr;
  ASSERT_EQ(container->GetValues(S("a"), &own), S_OK);
  // The attribute's own list is passed in; the copy SetValues takes before touching the list keeps
  // 1 and 2.
  ASSERT_EQ(container->SetValues(S("a"), own), S_OK);
  // Another attribute's list is copied as well.
  ASSERT_EQ(container->SetValues(S("c"), own), S_OK);
  EXPECT_EQ(Contents(*container), (Attributes{{"a", {"1", "2"}}, {"b", {"x"}}, {"c", {"1", "2"}}}));
}

TEST(AttributeContainerTest, SetValuesCopiesTheCallersList) {
  ContainerPtr container = NewContainer();
  StringArrayC list = Strings({"1"});
  ASSERT_EQ(container->SetValues(S("a"), &list), S_OK);
  // Changing the caller's list afterwards must not reach the stored copy.
  list.Add(S("2"));
  EXPECT_EQ(Contents(*container), (Attributes{{"a", {"1"}}}));
  EXPECT_EQ(container->SetValues(StringC(), &list), E_UNEXPECTED);
  EXPECT_EQ(container->SetValue(StringC(), S("v")), E_UNEXPECTED);
  EXPECT_EQ(Contents(*container), (Attributes{{"a", {"1"}}}));
}

TEST(AttributeContainerTest, NullListLeavesTheAttributeWithoutValues) {
  ContainerPtr container = NewContainer();
  Fill(*container, {{"a", {"1"}}});
  ASSERT_EQ(container->SetValues(S("a"), nullptr), S_OK);
  EXPECT_EQ(Contents(*container), (Attributes{{"a", {}}}));
  StringC value = S("stale");
  EXPECT_EQ(container->GetValue(S("a"), &value), S_OK);
  EXPECT_TRUE(value.IsEmpty());
  // An attribute with no values is written as name= with nothing after it, which reads back as one
  // empty value rather than none.
  EXPECT_EQ(TextOf(*container), "a=");

  ContainerPtr read = NewContainer();
  EXPECT_EQ(read->FromText(S("a=")), S_OK);
  EXPECT_EQ(Contents(*read), (Attributes{{"a", {""}}}));
}

TEST(AttributeContainerTest, TextFormEscapesSeparatorsAndBackslashes) {
  struct Case {
    Attributes attributes;
    std::string text;
  } const cases[] = {
      {{}, ""},
      {{{"a", {"x=1"}}}, "a=x\\=1"},
      {{{"a", {"1", "2"}}, {"b", {"3"}}}, "a=1,2 b=3"},
      {{{"a b", {"c d"}}}, "a\\ b=c\\ d"},
      {{{"a", {"1,2"}}}, "a=1\\,2"},
      {{{"a", {"back\\slash"}}}, "a=back\\\\slash"},
      {{{"a", {"end\\"}}, {"b", {"x"}}}, "a=end\\\\ b=x"},
      {{{"a=", {""}}}, "a\\=="},
      {{{"a", {"", ""}}}, "a=,"},
      {{{"\\", {"\\\\", "=,"}}}, "\\\\=\\\\\\\\,\\=\\,"},
  };
  for (const Case& c : cases) {
    ContainerPtr container = NewContainer();
    Fill(*container, c.attributes);
    EXPECT_EQ(TextOf(*container), c.text);
  }
}

TEST(AttributeContainerTest, TextFormRoundTripsEveryCharacterThatNeedsEscaping) {
  const std::vector<std::string> tricky = {
      " ",   "=",   ",",     "\\",    "\\\\",   "\\ ",   "a\\",   "\\a", " = , \\ ",
      "x=1", "1,2", "a b",   "end\\", "\\\\\\", "==",    ",,",    "  ",  "\\,",
      "\\=", "é ü", "tab\t", "",      "plain",  "\\\\ ", "a\\=b", "ä=ö", "\\ \\"};
  Attributes attributes;
  for (std::size_t i = 0; i < tricky.size(); ++i) {
    // Names need at least one character; values are the tricky texts, alone and in lists.
    const std::string name = tricky[i].empty() ? "n" : tricky[i];
    // Each name carries its own tricky text, the next one in the list (wrapping at the end) and v,
    // so every tricky text appears both first in a list and inside one.
    attributes.push_back({name, {tricky[i], tricky[(i + 1) % tricky.size()], "v"}});
  }
  ContainerPtr container = NewContainer();
  Fill(*container, attributes);
  // Checked first, so a later mismatch can only come from writing or reading the text.
  ASSERT_EQ(Contents(*container), attributes);

  StringC text;
  ASSERT_EQ(container->ToText(&text), S_OK);
  ContainerPtr read = NewContainer();
  ASSERT_EQ(read->FromText(text), S_OK) << Utf8(text);
  EXPECT_EQ(Contents(*read), attributes);

  // The same with other separators, the default ones now being plain characters.
  ASSERT_EQ(container->ToTextWith(&text, ';', ':', '|'), S_OK);
  ContainerPtr other = NewContainer();
  ASSERT_EQ(other->FromTextWith(text, ';', ':', '|'), S_OK) << Utf8(text);
  EXPECT_EQ(Contents(*other), attributes);
}

TEST(AttributeContainerTest, OtherSeparatorsEscapeTheirOwnCharacters) {
  ContainerPtr container = NewContainer();
  Fill(*container, {{"a b", {"x;y", "p|q"}}, {"c:d", {"1=2,3"}}});
  StringC text;
  ASSERT_EQ(container->ToTextWith(&text, ';', ':', '|'), S_OK);
  // Only ;, :, | and the backslash are escaped here; the space in a b and the = and , in 1=2,3 are
  // written as they are.
  EXPECT_EQ(Utf8(text), "a b:x\\;y|p\\|q;c\\:d:1=2,3");
}

TEST(AttributeContainerTest, UnusableSeparatorsAreRefused) {
  ContainerPtr container = NewContainer();
  Fill(*container, {{"a", {"1"}}});
  struct Case {
    std::uint32_t pair, name, value;
  } const cases[] = {
      {'\\', '=', ','}, {' ', '\\', ','}, {' ', '=', '\\'},
      {' ', ' ', ','},  {' ', '=', ' '},  {' ', '=', '='},
  };
  // Each case either uses the backslash as a separator or repeats one separator.
  for (const Case& c : cases) {
    StringC text = S("stale");
    EXPECT_EQ(container->ToTextWith(&text, c.pair, c.name, c.value), E_INVALIDARG);
    // b=2 would read fine with the defaults, so the refusal comes from the separator check, and
    // the Contents check below shows the old attribute was never cleared.
    EXPECT_EQ(container->FromTextWith(S("b=2"), c.pair, c.name, c.value), E_INVALIDARG);
  }
  EXPECT_EQ(Contents(*container), (Attributes{{"a", {"1"}}}));
  EXPECT_EQ(container->ToText(nullptr), E_INVALIDARG);
}

TEST(AttributeContainerTest, FromTextStopsAtTheFirstBadAttribute) {
  struct Case {
    std::string text;
    plat::HRESULT result;
    Attributes kept;
  } const cases[] = {
      {"", E_UNEXPECTED, {}},
      {"a=1 b", E_UNEXPECTED, {{"a", {"1"}}}},
      {"a=1 b=2=3 c=4", E_UNEXPECTED, {{"a", {"1"}}}},
      {"a=1  b=2", E_UNEXPECTED, {{"a", {"1"}}}},
      {"a=1 =2", E_UNEXPECTED, {{"a", {"1"}}}},
      {"a\\=1", E_UNEXPECTED, {}},
      {"a=1 b=2", S_OK, {{"a", {"1"}}, {"b", {"2"}}}},
      {"a=1 a=2", S_OK, {{"a", {"2"}}}},
      // An escape character at the very end escapes nothing and is dropped.
      {"a=x\\", S_OK, {{"a", {"x"}}}},
      {"a\\\\=\\\\", S_OK, {{"a\\", {"\\"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ContainerPtr container = NewContainer();
    Fill(*container, {{"old", {"gone"}}});
    // Every case starts with old present, and it never survives, because FromText clears first
    // even when the very first piece fails, as with the empty text.
    EXPECT_EQ(container->FromText(S(c.text)), c.result);
    EXPECT_EQ(Contents(*container), c.kept);
  }
}

TEST(AttributeContainerTest, SplitUnescapedHonoursOnlyUnescapedSeparators) {
  struct Case {
    std::string text;
    std::vector<std::string> pieces;
  } const cases[] = {
      {"", {""}},
      {"abc", {"abc"}},
      {",", {"", ""}},
      {"a,b,c", {"a", "b", "c"}},
      {"a\\,b,c", {"a\\,b", "c"}},
      {"a\\\\,b", {"a\\\\", "b"}},
      {"a\\\\\\,b", {"a\\\\\\,b"}},
      {"\\,", {"\\,"}},
      {"\\\\,", {"\\\\", ""}},
      {",\\", {"", "\\"}},
      {"a,b\\", {"a", "b\\"}},
  };
  ContainerPtr container = NewContainer();
  for (const Case& c : cases) {
    std::unique_ptr<StringArrayC> pieces;
    // A comma is the separator for every case.
    ASSERT_EQ(container->SplitUnescaped(S(c.text), ',', &pieces), S_OK);
    ASSERT_NE(pieces, nullptr);
    EXPECT_EQ(Texts(*pieces), c.pieces) << c.text;
  }
  EXPECT_EQ(container->SplitUnescaped(S("a,b"), ',', nullptr), E_INVALIDARG);
}

}  // namespace
