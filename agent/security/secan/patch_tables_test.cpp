/*
 * Tests the ownership and key rules of the two patch tables. CountedPatchC raises a shared counter
 * on construction and lowers it on destruction. After each step a test reads the counter to see
 * which records a table destroyed.
 */
#include "agent/security/secan/patch_tables.h"

#include <gtest/gtest.h>

#include "common/foundation/testing/text.h"

namespace {

using foundation_testing::S;
using foundation_testing::Utf8;

// Counts the records alive, so that a test sees which ones a table deleted.
class CountedPatchC : public SecurityPatchC {
 public:
  explicit CountedPatchC(int* alive) : alive_(alive) { ++*alive_; }
  ~CountedPatchC() override { --*alive_; }

 private:
  int* alive_;
};

// The owning table is case-sensitive (false) and the reference table ignores case (true).
// "MS06-001;a" and "ms06-001;a" are therefore two keys in the first table but one key in the
// second.
TEST(PatchTablesTest, OwningTableKeepsCaseApartAndReferenceTableDoesNot) {
  int alive = 0;
  SecurityPatchC* upper = new CountedPatchC(&alive);
  SecurityPatchC* lower = new CountedPatchC(&alive);
  {
    SecurityPatchHashTableC owning(false);
    SecurityPatchRefHashTableC refs(true);
    owning.Add(S("MS06-001"), S("a"), upper);
    owning.Add(S("ms06-001"), S("a"), lower);
    EXPECT_EQ(owning.Count(), 2u);
    EXPECT_EQ(owning.Find(S("MS06-001"), S("a")), upper);
    EXPECT_EQ(owning.Find(S("ms06-001"), S("a")), lower);
    EXPECT_EQ(owning.Find(S("Ms06-001"), S("a")), nullptr);

    refs.Add(S("MS06-001"), S("a"), upper);
    refs.Add(S("ms06-001"), S("A"), lower);
    EXPECT_EQ(refs.Count(), 1u);
    // The second Add replaced the reference to upper with one to lower, which is why only one
    // entry is left.
    EXPECT_EQ(refs.Find(S("MS06-001"), S("a")), lower);
    // Removal finds "MS06-001;A" under the stored key because case is ignored.
    refs.Remove(S("MS06-001"), S("A"));
    EXPECT_EQ(refs.Count(), 0u);
    EXPECT_EQ(alive, 2);  // the reference table never deletes a record
  }
  // The count reaching 0 when the block ends shows that destroying the owning table destroyed both
  // records.
  EXPECT_EQ(alive, 0);  // the owning table deletes its records with itself
}

TEST(PatchTablesTest, AddingUnderATakenKeyDeletesTheFirstRecordButNotTheSameOne) {
  int alive = 0;
  SecurityPatchHashTableC owning(false);
  SecurityPatchC* first = new CountedPatchC(&alive);
  SecurityPatchC* second = new CountedPatchC(&alive);
  owning.Add(S("b"), S("p"), first);
  owning.Add(S("b"), S("p"), second);
  // The first record was destroyed together with the entry it lost its key to.
  EXPECT_EQ(alive, 1);
  EXPECT_EQ(owning.Find(S("b"), S("p")), second);
  owning.Add(S("b"), S("p"), second);
  // Adding the same record again goes through the Detach path, so it stays alive.
  EXPECT_EQ(alive, 1);
  EXPECT_EQ(owning.Find(S("b"), S("p")), second);
  owning.Delete(S("b"), S("p"));
  // The second Delete finds no key and does nothing.
  owning.Delete(S("b"), S("p"));
  EXPECT_EQ(alive, 0);
  EXPECT_EQ(owning.Count(), 0u);
}

TEST(PatchTablesTest, KeysAreJoinedWithoutEscaping) {
  EXPECT_EQ(Utf8(JoinPatchKey(S("a;b"), S("c"))), "a;b;c");
  int alive = 0;
  SecurityPatchRefHashTableC refs(true);
  // A stack record is usable here only because the reference table never deletes what it points
  // to.
  CountedPatchC patch(&alive);
  refs.Add(S("a;b"), S("c"), &patch);
  // "a;b" + "c" and "a" + "b;c" both become "a;b;c", so the lookup hits the same entry.
  EXPECT_EQ(refs.Find(S("a"), S("b;c")), &patch);
  refs.Remove(S("x"), S("y"));  // a missing key: nothing happens
  EXPECT_EQ(refs.Count(), 1u);
}

}  // namespace
