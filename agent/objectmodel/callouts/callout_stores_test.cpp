/*
 * Tests the three callout stores: the string-keyed multimaps of CLSIDs and of event names, the
 * store of activated action instances, and the store of multi-actions. Each case drives a store
 * through a sequence of adds, removes and lookups. Each store answers 0 for a change made and 1
 * for none. The cases also check that keys compare exactly, what the log gets when an instance is
 * created or released, and the live-object counts the references keep. Events copies a key's
 * values out as UTF-8 strings so a whole set can be compared at once.
 */
#include "agent/objectmodel/callouts/callout_stores.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "agent/objectmodel/callouts/callout_test_util.h"
#include "agent/objectmodel/objects/testing/object_count.h"
#include "common/foundation/text_conversions.h"

namespace callout_stores_test {
namespace {

using callouts_testing::TestClass;
using objects_testing::LiveObjectCount;

// Turns a UTF-8 literal into the StringC the stores key on.
StringC S(const char* text) { return FromUtf8(text); }

// GetAll hands back a count and a pointer into the map's own array. The values are copied out as
// text so the result does not point into the map.
std::vector<std::string> Events(CalloutEventIdsByClsidsMapC* map, const char* key) {
  const StringC* values = nullptr;
  const std::int32_t count = map->GetAll(S(key), &values);
  std::vector<std::string> texts;
  for (std::int32_t i = 0; i < count; ++i) texts.push_back(Sys8StringBufC(values[i]).Text());
  return texts;
}

// Runs a table of steps against one map. After each step it checks the answer, the counts under
// both "e" and "E", and Contains. Duplicates are kept once, and keys differing only in case stay
// separate.
TEST(CalloutStoresTest, AMultimapKeepsEachPairOnceUnderItsExactKey) {
  CalloutActionIdsByEventMapC map;
  const plat::CLSID c1 = TestClass(1);
  const plat::CLSID c2 = TestClass(2);
  // Each step: the operation, its answer, then the count under "e" and under "E".
  const struct {
    const char* what;
    char op;  // 'a' Add, 'r' Remove
    const char* key;
    plat::CLSID value;
    std::int32_t answer;
    std::int32_t count_e;
    std::int32_t count_upper;
  } steps[] = {
      {"add (e, c1)", 'a', "e", c1, 0, 1, 0},
      {"add (e, c1) again", 'a', "e", c1, 1, 1, 0},
      {"add (e, c2)", 'a', "e", c2, 0, 2, 0},
      {"add (E, c1): another key", 'a', "E", c1, 0, 2, 1},
      {"remove (e, c1)", 'r', "e", c1, 0, 1, 1},
      {"remove (e, c1) again", 'r', "e", c1, 1, 1, 1},
      {"remove (x, c2): no such key", 'r', "x", c2, 1, 1, 1},
      {"remove (e, c2)", 'r', "e", c2, 0, 0, 1},
  };
  // Contains must hold after any add and fail after any remove, whether or not the call changed
  // anything. For example, the second remove of (e, c1) answers 1 and Contains stays 0.
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    EXPECT_EQ(
        step.op == 'a' ? map.Add(S(step.key), step.value) : map.Remove(S(step.key), step.value),
        step.answer);
    EXPECT_EQ(map.Count(S("e")), step.count_e);
    EXPECT_EQ(map.Count(S("E")), step.count_upper);
    EXPECT_EQ(map.Contains(S(step.key), step.value), step.op == 'a' ? 1 : 0);
  }
}

// GetAll on an absent key must answer 0 and write null. A key then holds both event names of its
// class, and the entry under "other" does not show up under it.
TEST(CalloutStoresTest, GetAllReturnsEveryValueOfTheKeyAndOwnsTheArray) {
  CalloutEventIdsByClsidsMapC map;
  const StringC key = CalloutClassKey(TestClass(1));
  // CalloutClassKey spells the CLSID in braces with uppercase hex, and that text is the key the
  // map is looked up by.
  EXPECT_EQ(Sys8StringBufC(key).Text(), std::string("{00000001-7E57-CA11-A07E-570000000001}"));
  // A non-null start value, so the next checks prove GetAll wrote null rather than leaving the
  // pointer alone.
  const StringC* none = reinterpret_cast<const StringC*>(1);
  EXPECT_EQ(map.GetAll(key, &none), 0);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(map.Add(key, S("before:Install")), 0);
  EXPECT_EQ(map.Add(key, S("after:Install")), 0);
  EXPECT_EQ(map.Add(S("other"), S("before:Install")), 0);
  const std::string key_text = Sys8StringBufC(key).Text();
  std::vector<std::string> events = Events(&map, key_text.c_str());
  // Sorted so the comparison does not depend on the order GetAll returns.
  std::sort(events.begin(), events.end());
  EXPECT_EQ(events, (std::vector<std::string>{"after:Install", "before:Install"}));
  // Event names compare exactly.
  EXPECT_EQ(map.Contains(key, S("Before:Install")), 0);
  // The differently cased name matches nothing: Remove answers 1 and both names stay.
  EXPECT_EQ(map.Remove(key, S("before:install")), 1);
  EXPECT_EQ(Events(&map, key_text.c_str()).size(), 2u);
  // Three pairs: two under the class key and one under "other".
  EXPECT_EQ(map.PairCount(), 3u);
}

// A class gets one instance: a second Activate reuses it, ReleaseInstance drops it and logs once,
// and the store's end releases whatever it still holds. The journal's live count tracks each
// instance.
TEST(ActivatedCalloutActionStoreTest, KeepsOneLiveInstancePerClassAndReleasesIt) {
  callouts_testing::TestLogC log;
  callouts_testing::JournalT journal;
  // Serves the class in-process for the test's life, and each instance it makes raises
  // journal.live_actions.
  callouts_testing::ActionClassScopeC action(TestClass(0x10), "a", &journal);
  {
    ActivatedCalloutActionStoreC store;
    EXPECT_EQ(store.Find(TestClass(0x10)), nullptr);
    EXPECT_EQ(store.Activate(TestClass(0x10)), plat::S_OK);
    QVTKRLCalloutActionI* first = store.Find(TestClass(0x10));
    ASSERT_NE(first, nullptr);
    // The second Activate creates nothing: it returns the same pointer, the live count stays 1,
    // and there is still one creation line.
    EXPECT_EQ(store.Activate(TestClass(0x10)), plat::S_OK);
    EXPECT_EQ(store.Find(TestClass(0x10)), first);
    EXPECT_EQ(journal.live_actions, 1);
    EXPECT_EQ(log.Count("Instance of callout action class {00000010-7E57-CA11-A07E-570000000001} "
                        "created at memory address 0x"),
              1u);
    EXPECT_EQ(store.ReleaseInstance(TestClass(0x10)), plat::S_OK);
    EXPECT_EQ(journal.live_actions, 0);
    EXPECT_EQ(store.Find(TestClass(0x10)), nullptr);
    EXPECT_EQ(log.Count("Released instance of callout action class "
                        "{00000010-7E57-CA11-A07E-570000000001}"),
              1u);
    // Never activated: nothing to release, nothing logged.
    EXPECT_EQ(store.ReleaseInstance(TestClass(0x11)), plat::S_OK);
    EXPECT_EQ(log.Count("Released instance"), 1u);
    // Activated again and left held, so the store's destructor has an instance to release.
    EXPECT_EQ(store.Activate(TestClass(0x10)), plat::S_OK);
    EXPECT_EQ(journal.live_actions, 1);
  }
  // The store's end releases what it still holds.
  EXPECT_EQ(journal.live_actions, 0);
}

// A class nobody serves fails with E_UNEXPECTED, is not stored, and still writes the creation line
// with address 0x0. The failure is not remembered: a second Activate tries again and writes a
// second line.
TEST(ActivatedCalloutActionStoreTest, AClassThatCannotBeCreatedIsLoggedAndTriedAgain) {
  callouts_testing::TestLogC log;
  ActivatedCalloutActionStoreC store;
  const plat::CLSID missing = TestClass(0x12);
  EXPECT_EQ(store.Activate(missing), plat::E_UNEXPECTED);
  EXPECT_EQ(store.Find(missing), nullptr);
  EXPECT_EQ(store.InstanceCount(), 0u);
  const std::string line =
      "Instance of callout action class {00000012-7E57-CA11-A07E-570000000001} created at memory "
      "address 0x0";
  // On failure, prints the log's texts to show what was written.
  EXPECT_EQ(log.Count(line), 1u) << ::testing::PrintToString(log.Texts());
  EXPECT_EQ(store.Activate(missing), plat::E_UNEXPECTED);
  EXPECT_EQ(log.Count(line), 2u);
}

// The store takes a reference only when it stores. With "e" taken, the second Add answers 1 and
// keeps nothing. Remove drops the store's reference, and the store's end drops the one taken for
// "f".
TEST(CalloutMultiActionStoreTest, HoldsOneReferencePerStoredMultiAction) {
  const std::int32_t live = LiveObjectCount();
  auto* first = new KrlCalloutMultiActionC();
  auto* second = new KrlCalloutMultiActionC();
  first->AddRef();
  second->AddRef();
  {
    CalloutMultiActionStoreC store;
    EXPECT_EQ(store.Add(S("e"), first), 0);
    EXPECT_EQ(store.Add(S("e"), second), 1);
    EXPECT_EQ(store.Find(S("e")), first);
    EXPECT_EQ(store.Find(S("E")), nullptr);
    EXPECT_EQ(LiveObjectCount(), live + 3);  // the test's two references and the store's one
    EXPECT_EQ(store.Remove(S("e")), 0);
    EXPECT_EQ(store.Remove(S("e")), 1);
    // The removed entry's reference is gone. The repeated Remove found nothing and changed no
    // count.
    EXPECT_EQ(LiveObjectCount(), live + 2);
    EXPECT_EQ(store.Add(S("f"), second), 0);
  }
  // The destructor released the reference held under "f", leaving only the test's own two.
  EXPECT_EQ(LiveObjectCount(), live + 2);
  first->Release();
  second->Release();
  // Releasing the test's references brings the count back to its start.
  EXPECT_EQ(LiveObjectCount(), live);
}

}  // namespace
}  // namespace callout_stores_test
