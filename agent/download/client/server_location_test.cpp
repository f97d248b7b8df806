/*
 * Checks the priority-sorted location list, the priority comparison, the attribute collections
 * behind locations and rules, and loading a location from a registry key. Locations come from
 * NewLocation, go into a ZudServerArrayC through InsertSorted and are read back by NamesInOrder,
 * so each insertion case is checked by the resulting order of names. Reference ownership is
 * followed with LiveObjectCount: the creator holds one reference, the list one per element, and
 * GetAt one more for its caller. The registry tests run in a fixture with a temporary machine root
 * and a current context, and write their values before any load.
 */
#include "agent/download/client/server_location.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "agent/download/client/server_keys_test_util.h"
#include "agent/objectmodel/objects/testing/attribute_collection.h"
#include "agent/objectmodel/objects/testing/object_count.h"
#include "common/foundation/arrays.h"
#include "common/foundation/testing/text.h"
#include "common/kitcore_api/conf_registry.h"
#include "common/kitcore_api/configuration.h"
#include "common/kitcore_api/kitcore.h"
#include "common/prefs/testing/pref_store.h"
#include "common/runtime/com_string.h"
#include "platform/testing/temp_root.h"

namespace {

using foundation_testing::S;
using foundation_testing::Utf8;
using objects_testing::Add;
using objects_testing::Exists;
using objects_testing::ExpectItems;
using objects_testing::Item;
using objects_testing::LiveObjectCount;
using server_keys_testing::NameOf;

// A new location (holding the caller's reference) with the name and, unless null, the
// "Priority" attribute.
ZudServerLocationC* NewLocation(const char* name, const char* priority) {
  auto* location = new ZudServerLocationC();
  // The holder is a temporary, so the BSTR it gives stays valid for the whole put_Name call.
  location->put_Name(BSTRHolderC(S(name), false).Get());
  if (priority != nullptr) Add(location, "Priority", priority);
  return location;
}

// Each GetAt hands out a reference of its own, which is released once the name is read; otherwise
// the LiveObjectCount checks in the ownership test would end one higher per element.
std::vector<std::string> NamesInOrder(const ZudServerArrayC& list) {
  std::vector<std::string> names;
  for (std::uint32_t i = 0; i < list.Count(); ++i) {
    QVTLKIServerLocationI* location = list.GetAt(i);
    names.push_back(NameOf(location));
    location->Release();
  }
  return names;
}

// One location of an insertion case: its name and its Priority text.
struct LocationT {
  const char* name;
  const char* priority;  // null: no attribute
};

// Each case inserts its locations one by one in the listed order and expects the names in priority
// order. In "equals among others", x1, x2 and x3 all have 50: low (1) goes before them, high (900)
// after, and x2 and x3 each land after the 50s already there, giving low, x1, x2, x3, high.
TEST(ServerArrayTest, InsertSortedOrdersByPriorityKeepingInsertionOrderAmongEquals) {
  struct CaseT {
    const char* label;
    std::vector<LocationT> inserted;
    std::vector<std::string> expected;
  };
  // Text that does not read as a decimal 32-bit number sorts like a missing priority: "0x10" is
  // not read as hexadecimal and "2147483648" is one above the int32 maximum, so both fall between
  // 100 and 102 in insertion order, while " 5 " reads as 5 and sorts before 6.
  const std::vector<CaseT> cases = {
      {"ascending numbers", {{"c", "30"}, {"a", "10"}, {"b", "20"}}, {"a", "b", "c"}},
      {"equal priorities keep their order",
       {{"first", "50"}, {"second", "50"}, {"third", "50"}},
       {"first", "second", "third"}},
      {"equals among others",
       {{"x1", "50"}, {"low", "1"}, {"x2", "50"}, {"high", "900"}, {"x3", "50"}},
       {"low", "x1", "x2", "x3", "high"}},
      {"negative before zero", {{"zero", "0"}, {"minus5", "-5"}}, {"minus5", "zero"}},
      {"minus one first", {{"one", "1"}, {"minus1", "-1"}}, {"minus1", "one"}},
      // A missing or unusable priority is 101: after 100, before 102, and in insertion order
      // with an explicit 101.
      {"without priority is 101",
       {{"none", nullptr}, {"p102", "102"}, {"p100", "100"}, {"p101", "101"}},
       {"p100", "none", "p101", "p102"}},
      {"text that is no decimal number is 101",
       {{"abc", "abc"},
        {"hex", "0x"},
        {"p100", "100"},
        {"hex10", "0x10"},
        {"empty", ""},
        {"big", "2147483648"},
        {"p102", "102"}},
       {"p100", "abc", "hex", "hex10", "empty", "big", "p102"}},
      {"surrounding blanks are no error", {{"p6", "6"}, {"spaced", " 5 "}}, {"spaced", "p6"}},
      {"32-bit limits",
       {{"max", "2147483647"}, {"min", "-2147483648"}, {"none", nullptr}},
       {"min", "none", "max"}},
  };
  for (const CaseT& c : cases) {
    // Names the failing case in the output, since all cases share one test.
    SCOPED_TRACE(c.label);
    ZudServerArrayC list;
    for (const LocationT& entry : c.inserted) {
      ZudServerLocationC* location = NewLocation(entry.name, entry.priority);
      list.InsertSorted(location);
      // The list takes its own reference, so the creator's is given back at once and the list
      // alone keeps the location alive.
      location->Release();
    }
    EXPECT_EQ(NamesInOrder(list), c.expected);
  }
}

// The comparison answers -1, 0 or 1 like a three-way compare of the priorities; two equal
// priorities give 0 whatever the names.
TEST(ServerArrayTest, CompareLocationPriority) {
  ZudServerLocationC* low = NewLocation("low", "-5");
  ZudServerLocationC* zero = NewLocation("zero", "0");
  ZudServerLocationC* zero_too = NewLocation("zero too", "0");
  EXPECT_EQ(CompareLocationPriority(low, zero), -1);
  EXPECT_EQ(CompareLocationPriority(zero, low), 1);
  EXPECT_EQ(CompareLocationPriority(zero, zero_too), 0);
  // A null on either side gives E_INVALIDARG, as an int32, instead of an ordering value.
  EXPECT_EQ(CompareLocationPriority(nullptr, zero), static_cast<std::int32_t>(plat::E_INVALIDARG));
  EXPECT_EQ(CompareLocationPriority(zero, nullptr), static_cast<std::int32_t>(plat::E_INVALIDARG));
  // Negative text is read with its sign.
  EXPECT_EQ(GetLocationPriority(low), -5);
  low->Release();
  zero->Release();
  zero_too->Release();
}

TEST(ServerArrayTest, TheListHoldsOneReferencePerElement) {
  // Taken first so every later check is relative to what other tests left alive.
  const std::int32_t before = LiveObjectCount();
  {
    ZudServerArrayC list;
    list.InsertSorted(nullptr);  // ignored
    EXPECT_EQ(list.Count(), 0u);

    ZudServerLocationC* a = NewLocation("a", "1");
    ZudServerLocationC* b = NewLocation("b", "2");
    EXPECT_EQ(LiveObjectCount(), before + 2);  // the creators' references
    list.InsertSorted(a);
    list.InsertSorted(b);
    EXPECT_EQ(a->Release(), 1u);  // the list's reference is left
    EXPECT_EQ(b->Release(), 1u);
    EXPECT_EQ(LiveObjectCount(), before + 2);

    // GetAt adds a reference for its caller, seen as one more in LiveObjectCount.
    QVTLKIServerLocationI* got = list.GetAt(0);
    ASSERT_EQ(got, static_cast<QVTLKIServerLocationI*>(a));
    EXPECT_EQ(LiveObjectCount(), before + 3);
    // Giving it back leaves only the list's reference on a.
    EXPECT_EQ(got->Release(), 1u);
    // Index 2 is one past the two elements, so null comes back.
    EXPECT_EQ(list.GetAt(2), nullptr);

    list.RemoveAt(0);  // releases a, which goes
    EXPECT_EQ(LiveObjectCount(), before + 1);
    EXPECT_EQ(NamesInOrder(list), std::vector<std::string>{"b"});
    list.RemoveAt(5);  // nothing
    EXPECT_EQ(list.Count(), 1u);
  }
  EXPECT_EQ(LiveObjectCount(), before);  // the list's end released b
}

// Each object answers QueryInterface for IUnknown and its own interface id only; a location
// refuses the plain collection and component ids, and the rules object refuses the location id.
TEST(ServerAttributesTest, QueryInterfaceAnswersOnlyToEachClassOwnIds) {
  struct CaseT {
    const char* label;
    plat::IUnknown* object;
    const plat::IID* iid;
    plat::HRESULT expected;
  };
  ZudServerLocationC* location = NewLocation("s", nullptr);
  auto* rules = new ZudServerRuleC();
  // A rules object starts without references, unlike a location, which starts with the creator's;
  // this one AddRef lets the final Release below reach 0.
  rules->AddRef();
  const std::vector<CaseT> cases = {
      {"location IUnknown", static_cast<QVTLKIServerLocationI*>(location), &plat::IID_IUnknown,
       plat::S_OK},
      {"location own id", static_cast<QVTLKIServerLocationI*>(location), &IID_QVTLKIServerLocationI,
       plat::S_OK},
      {"location as plain collection", static_cast<QVTLKIServerLocationI*>(location),
       &IID_QVTAttributeCollectionI, plat::E_NOINTERFACE},
      {"location as component", static_cast<QVTLKIServerLocationI*>(location),
       &IID_QVTKRLComponentI, plat::E_NOINTERFACE},
      {"rules IUnknown", static_cast<QVTAttributeCollectionI*>(rules), &plat::IID_IUnknown,
       plat::S_OK},
      {"rules collection", static_cast<QVTAttributeCollectionI*>(rules),
       &IID_QVTAttributeCollectionI, plat::S_OK},
      {"rules as location", static_cast<QVTAttributeCollectionI*>(rules),
       &IID_QVTLKIServerLocationI, plat::E_NOINTERFACE},
  };
  for (const CaseT& c : cases) {
    SCOPED_TRACE(c.label);
    // Preset to a non-null value so a refusal is seen to write null.
    void* found = reinterpret_cast<void*>(1);
    EXPECT_EQ(c.object->QueryInterface(*c.iid, &found), c.expected);
    if (c.expected == plat::S_OK) {
      // A success hands out the object itself with one more reference, which is given back at once
      // to keep the count at 1.
      EXPECT_EQ(found, static_cast<void*>(c.object));
      EXPECT_EQ(static_cast<plat::IUnknown*>(found)->Release(), 1u);
    } else {
      EXPECT_EQ(found, nullptr);
    }
  }
  // A null out pointer gives E_INVALIDARG even for the location's own id.
  EXPECT_EQ(location->QueryInterface(IID_QVTLKIServerLocationI, nullptr), plat::E_INVALIDARG);
  // Reaching 0 shows every successful query above was balanced by its release.
  EXPECT_EQ(location->Release(), 0u);
  EXPECT_EQ(rules->Release(), 0u);
}

TEST(ServerAttributesTest, RulesKeepTheirTextsAsWritten) {
  // Embedded, as its owner keeps it: one reference, destroyed at the end of the scope.
  ZudServerRuleC rules;
  // Like the manager's own rules member, the object holds the one reference its owner takes.
  rules.AddRef();
  // Preset so the test shows get_Count writes 0.
  std::int32_t count = -1;
  ASSERT_EQ(rules.get_Count(&count), plat::S_OK);
  EXPECT_EQ(count, 0);

  Add(&rules, "Packages", "$(ServerLocation)/pkgs/$(PkgName)");
  Add(&rules, "Upload", "first");
  Add(&rules, "UPLOAD", "second");  // names ignore letter case: this replaces
  // An unknown name reads as empty text and is entered.
  ExpectItems(&rules, {{"Packages", "$(ServerLocation)/pkgs/$(PkgName)", 1},
                       {"packages", "$(ServerLocation)/pkgs/$(PkgName)", 1},
                       {"upload", "second", 1},
                       {"Missing", "", 1}});
  ASSERT_EQ(rules.get_Count(&count), plat::S_OK);
  // Three entries: Packages, Upload with its value replaced by UPLOAD's, and Missing, entered by
  // its lookup above.
  EXPECT_EQ(count, 3);

  // Exists answers 0, not an error, for a name never entered.
  EXPECT_EQ(Exists(&rules, "Other"), 0);
  EXPECT_EQ(rules.get_Count(nullptr), plat::E_INVALIDARG);
  EXPECT_EQ(rules.AttributeExists(BSTRHolderC(S("Upload"), false).Get(), nullptr),
            plat::E_INVALIDARG);
  EXPECT_EQ(rules.get_Item(BSTRHolderC(S("Upload"), false).Get(), nullptr), plat::E_INVALIDARG);
  std::int32_t unsupported = 7;
  // Unsupported clears its out value to 0 even while failing with E_NOTIMPL.
  EXPECT_EQ(rules.Unsupported(&unsupported), plat::E_NOTIMPL);
  EXPECT_EQ(unsupported, 0);
  EXPECT_EQ(rules.Unsupported(nullptr), plat::E_INVALIDARG);
}

// The name is a property of its own: an attribute called Name neither changes nor shadows it.
TEST(ServerAttributesTest, LocationNameIsItsOwn) {
  ZudServerLocationC* location = NewLocation("Primary", nullptr);
  EXPECT_EQ(NameOf(location), "Primary");
  Add(location, "Name", "attribute");  // an attribute, not the name
  EXPECT_EQ(NameOf(location), "Primary");
  EXPECT_EQ(location->get_Name(nullptr), plat::E_INVALIDARG);
  location->Release();
}

// A registry of its own (a temporary machine root) and a current context.
class ServerLocationKeyTest : public ::testing::Test {
 protected:
  ConfRegistryI* Registry() { return GetConfiguration(1)->GetRegistry(); }
  void WriteString(const char* key, const char* name, const char* text) {
    // A nonzero result from the registry write fails the helper at once.
    ASSERT_EQ(Registry()->WriteString(plat::HKEY_LOCAL_MACHINE, S(key), S(name), S(text)), 0u);
  }

  plat::testing::TempMachineRoot machine_;
  env_test::ContextScope context_;
};

// A location loads every string value of its key as an attribute and takes the key's last name,
// Server1, as its own name; a rules object can load the same key.
TEST_F(ServerLocationKeyTest, LoadFromKeyTakesEveryValueAndTheKeyName) {
  const char* key = "Software\\Veldrane Corp\\Servers\\Download\\Server1";
  WriteString(key, "Protocol", "http");
  WriteString(key, "Host", "packages.example");
  WriteString(key, "Port", "8080");
  WriteString(key, "User", "fetch");
  WriteString(key, "Password", "secret");
  WriteString(key, "Priority", "7");
  WriteString(key, "Directory", "$(Root)/pkgs");
  WriteString(key, "PortFixed", "1");  // a lock companion: loaded with its value
  StringArrayC roots;
  roots.Add(S("a"));
  roots.Add(S("b"));
  // A string array value is loaded too: a and b read back joined as "ab".
  ASSERT_EQ(Registry()->WriteStringArray(plat::HKEY_LOCAL_MACHINE, S(key), S("Roots"), roots), 0u);

  auto* location = new ZudServerLocationC();
  // The path starts with the root's short name, HKLM, followed by the key under it; 0 means the
  // load succeeded.
  ASSERT_EQ(location->LoadFromKey(S(std::string("HKLM\\") + key)), 0u);
  EXPECT_EQ(location->Name(), S("Server1"));
  EXPECT_EQ(NameOf(location), "Server1");
  // Names match ignoring letter case, so "host" finds Host.
  ExpectItems(location, {{"Protocol", "http", 1},
                         {"host", "packages.example", 1},
                         {"Port", "8080", 1},
                         {"User", "fetch", 1},
                         {"Password", "secret", 1},
                         {"Directory", "$(Root)/pkgs", 1},
                         {"Roots", "ab", 1}});
  // The Priority text 7 is read as the location's priority.
  EXPECT_EQ(GetLocationPriority(location), 7);
  EXPECT_EQ(Exists(location, "PortFixed"), 1);
  location->Release();

  auto* rules = new ZudServerRuleC();
  rules->AddRef();
  ASSERT_EQ(rules->LoadFromKey(S(std::string("HKLM\\") + key)), 0u);
  EXPECT_EQ(Item(rules, "Host"), "packages.example");
  rules->Release();
}

// A missing key fails the load but still names the location after the path's last part, leaving no
// attributes and the default priority.
TEST_F(ServerLocationKeyTest, AMissingKeyLoadsNothingButNamesTheLocation) {
  auto* location = new ZudServerLocationC();
  EXPECT_NE(location->LoadFromKey(S("HKLM\\Software\\Veldrane Corp\\Servers\\Absent")), 0u);
  EXPECT_EQ(NameOf(location), "Absent");
  std::int32_t count = -1;
  ASSERT_EQ(location->get_Count(&count), plat::S_OK);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(GetLocationPriority(location), kDefaultLocationPriority);
  location->Release();
}

}  // namespace
