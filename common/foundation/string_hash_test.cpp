/*
 * Exercises the string hashes, key comparisons and string-keyed tables through gtest cases,
 * checking behaviour only through each table's public calls. Counts come from Count(), ownership
 * from a deletion counter in CountedElemC, and links from IsLinked(). PlainKeyedTableC serves as a
 * contrast table that hashes and compares like a case-sensitive keyed table but never deletes what
 * it holds. HashMapM cases also check which HashResultM owns a replaced entry and how an iterator
 * reports a table that changed under it.
 */
#include "common/foundation/string_hash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>

#include "common/foundation/arrays.h"
#include "common/foundation/testing/text.h"
#include "common/foundation/utf.h"

namespace {

using foundation_testing::S;
using foundation_testing::Utf8;

// A keyed element that counts its deletions.
class CountedElemC : public StringKeyedHashElemC {
 public:
  // The counter must outlive the element, since the destructor writes through it.
  CountedElemC(const StringC& key, int* deletions)
      : StringKeyedHashElemC(key), deletions_(deletions) {}
  // Runs before the base destructor, so the count rises before the element unlinks itself.
  ~CountedElemC() override { ++*deletions_; }

 private:
  int* deletions_;
};

// A plain table over the same elements, which does not delete them.
class PlainKeyedTableC : public HashTableC {
 public:
  // The same exact hash as a case-sensitive StringKeyedHashC, so only the lack of element deletion
  // on destruction sets this table apart.
  std::uint32_t HashKey(const void* key) override {
    return HashStringC(*static_cast<const StringC*>(key));
  }
  bool KeyEquals(HashElemI* element, const void* key) override {
    return KeyEqualsExact(static_cast<StringKeyedHashElemC*>(element)->GetKey(),
                          *static_cast<const StringC*>(key));
  }
};

// ---- Hashes and comparisons

TEST(StringHashTest, StringHashesMatchTheirVectors) {
  // Fixed expected values; a change to the hash breaks these before it breaks any table.
  EXPECT_EQ(HashStringC(S("abc")), 0x40AEFA67u);
  EXPECT_EQ(HashStringC(S("")), 0u);
  for (const char* text : {"abc", "ABC", "aBc"}) {
    SCOPED_TRACE(text);
    // All three case forms must give one value, since the hash folds each character first.
    EXPECT_EQ(HashStringCNoCase(S(text)), 0xED131F5Bu);
  }
  // The one-at-a-time finish of no characters.
  EXPECT_EQ(HashStringCNoCase(S("")), 0u);
}

TEST(StringHashTest, NoCaseHashFoldsEveryCharacter) {
  const struct {
    const char* a;
    const char* b;
  } alike[] = {
      {"Program Files", "PROGRAM FILES"},
      {"[", "{"},  // the OR of 0x20 maps these together
      {"@", "`"},
      {"\xc3\x89t\xc3\xa9", "\xc3\xa9T\xc3\x89"},                // Ete with acute accents
      {"\xd0\x9c\xd0\xb8\xd1\x80", "\xd0\xbc\xd0\x98\xd0\xa0"},  // Cyrillic
  };
  for (const auto& c : alike) {
    SCOPED_TRACE(c.a);
    // Each pair folds to the same characters, including '[' and '{', which the 0x20 OR maps
    // together.
    EXPECT_EQ(HashStringCNoCase(S(c.a)), HashStringCNoCase(S(c.b)));
  }
  EXPECT_NE(HashStringCNoCase(S("abc")), HashStringCNoCase(S("abd")));
  // Folding maps to lower case only; an accented letter stays distinct from its plain one.
  EXPECT_NE(HashStringCNoCase(S("\xc3\xa9")), HashStringCNoCase(S("e")));
}

TEST(StringHashTest, KeyEqualityExactAndIgnoringCase) {
  EXPECT_TRUE(KeyEqualsExact(S("Key"), S("Key")));
  EXPECT_FALSE(KeyEqualsExact(S("Key"), S("key")));
  EXPECT_FALSE(KeyEqualsExact(S("Key"), S("Keys")));
  EXPECT_TRUE(KeyEqualsNoCase(S("Key"), S("kEY")));
  EXPECT_FALSE(KeyEqualsNoCase(S("Key"), S("Keys")));
  // Unlike the hash, equality tells '[' from '{', so such keys share a bucket but remain two keys.
  EXPECT_FALSE(KeyEqualsNoCase(S("["), S("{")));
}

// ---- StringSetC

TEST(StringSetTest, IgnoringCaseOneEntryPerKeyAndTheLaterReplacesTheEarlier) {
  StringSetC set(true);
  // The second Add finds "Public" equal ignoring case, deletes it and enters "PUBLIC".
  set.Add(S("Public"));
  set.Add(S("PUBLIC"));
  EXPECT_EQ(set.Count(), 1u);
  EXPECT_TRUE(set.Contains(S("public")));
  const StringC key = S("public");
  auto* entry = static_cast<StringSetEntryC*>(set.Find(&key));
  ASSERT_NE(entry, nullptr);
  // The stored text is that of the later Add.
  EXPECT_EQ(Utf8(*entry), "PUBLIC");
  set.RemoveString(S("pUBLIC"));
  EXPECT_EQ(set.Count(), 0u);
  EXPECT_FALSE(set.Contains(S("Public")));
}

TEST(StringSetTest, CaseSensitiveByDefault) {
  StringSetC set;
  EXPECT_FALSE(set.IgnoresCase());
  set.Add(S("Public"));
  set.Add(S("PUBLIC"));
  set.Add(S("Public"));
  EXPECT_EQ(set.Count(), 2u);
  EXPECT_TRUE(set.Contains(S("PUBLIC")));
  EXPECT_FALSE(set.Contains(S("public")));
  // In a case-sensitive set a key differing only in case matches nothing, so the count stays 2.
  set.RemoveString(S("public"));
  EXPECT_EQ(set.Count(), 2u);
}

// Keys equal ignoring case meet in one entry for every character: the set hashes upper-case forms
// but compares lower-case ones, so the two case mappings must agree.
TEST(StringSetTest, IgnoringCaseEveryCharacterMeetsItsLowerCaseForm) {
  int checked = 0;
  // Every Basic Multilingual Plane code point from 'A' up, skipping the surrogate range, which is
  // no character of its own.
  for (std::uint32_t c = 0x41; c <= 0xFFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const std::uint32_t lower = UnicodeToLower(c);
    const StringC upper_text = StringC::FromChar(c);
    const StringC lower_text = StringC::FromChar(lower);
    // Only characters with a distinct lower-case form that the comparison also accepts are
    // checked.
    if (lower == c || !KeyEqualsNoCase(upper_text, lower_text)) continue;
    StringSetC set(true);
    set.Add(upper_text);
    // ASSERT stops at the first failing code point and prints it in hex.
    ASSERT_TRUE(set.Contains(lower_text)) << std::hex << c;
    set.Add(lower_text);
    ASSERT_EQ(set.Count(), 1u) << std::hex << c;
    ++checked;
  }
  // Guards against a loop that silently skips every character.
  EXPECT_GT(checked, 500);
}

TEST(StringSetTest, EntriesDeletedDirectlyLeaveTheSet) {
  StringSetC set;
  auto* entry = new StringSetEntryC(S("gone"));
  // Insert links the entry without going through Add, so the set then owns it.
  set.Insert(entry);
  set.Add(S("kept"));
  EXPECT_TRUE(entry->IsLinked());
  // The entry's destructor unlinks it, leaving "kept" as the only entry.
  delete entry;
  EXPECT_EQ(set.Count(), 1u);
  EXPECT_FALSE(set.Contains(S("gone")));
  EXPECT_TRUE(set.Contains(S("kept")));
}

// ---- StringKeyedHashC and StringMapC

TEST(StringKeyedHashTest, CaseSensitiveKeepsTwoKeysIgnoringCaseFindsEither) {
  int deletions = 0;
  StringKeyedHashC exact(false);
  exact.Insert(new CountedElemC(S("a"), &deletions));
  // Insert does not replace: keys differing in case both stay in an exact table.
  exact.Insert(new CountedElemC(S("A"), &deletions));
  EXPECT_EQ(exact.Count(), 2u);
  const StringC lower = S("a");
  const StringC upper = S("A");
  ASSERT_NE(exact.Find(&lower), nullptr);
  EXPECT_EQ(Utf8(static_cast<StringKeyedHashElemC*>(exact.Find(&lower))->GetKey()), "a");
  EXPECT_EQ(Utf8(static_cast<StringKeyedHashElemC*>(exact.Find(&upper))->GetKey()), "A");

  StringKeyedHashC folded(true);
  folded.Insert(new CountedElemC(S("a"), &deletions));
  EXPECT_NE(folded.Find(&upper), nullptr);
  // Ignoring case, both spellings reach the one element.
  EXPECT_EQ(folded.Find(&lower), folded.Find(&upper));
  const StringC other = S("b");
  EXPECT_EQ(folded.Find(&other), nullptr);
  // Nothing is deleted until the tables go out of scope, after this check.
  EXPECT_EQ(deletions, 0);
}

TEST(StringKeyedHashTest, DeletingAnElementInTheTableUnlinksIt) {
  int deletions = 0;
  StringKeyedHashC table(false);
  auto* element = new CountedElemC(S("x"), &deletions);
  table.Insert(element);
  table.Insert(new CountedElemC(S("y"), &deletions));
  EXPECT_TRUE(element->IsLinked());
  // Deleting directly counts once and unlinks through the base destructor.
  delete element;
  EXPECT_EQ(deletions, 1);
  EXPECT_EQ(table.Count(), 1u);
  const StringC x = S("x");
  EXPECT_EQ(table.Find(&x), nullptr);
}

TEST(StringKeyedHashTest, DestroyingAKeyedTableDeletesItsElementsAPlainTableDoesNot) {
  int deletions = 0;
  {
    StringKeyedHashC table(true);
    for (const char* key : {"one", "two", "three"})
      table.Insert(new CountedElemC(S(key), &deletions));
  }
  // The keyed table deleted all three elements when its scope closed.
  EXPECT_EQ(deletions, 3);

  deletions = 0;
  CountedElemC kept(S("kept"), &deletions);
  {
    PlainKeyedTableC table;
    // A stack element can go in only because this table never deletes its elements.
    table.Insert(&kept);
    EXPECT_TRUE(kept.IsLinked());
  }
  EXPECT_EQ(deletions, 0);
  // The plain table unlinks what it holds on destruction without deleting it.
  EXPECT_FALSE(kept.IsLinked());
}

TEST(StringMapTest, SetReplacesAndGetReads) {
  StringMapC map;
  map.Set(S("Name"), S("first"));
  map.Set(S("Name"), S("second"));
  // "name" is a separate key in a case-sensitive map, so the count reaches 2.
  map.Set(S("name"), S("lower"));
  EXPECT_EQ(map.Count(), 2u);
  ASSERT_NE(map.Get(S("Name")), nullptr);
  EXPECT_EQ(Utf8(*map.Get(S("Name"))), "second");
  EXPECT_EQ(Utf8(*map.Get(S("name"))), "lower");
  EXPECT_EQ(map.Get(S("NAME")), nullptr);

  StringMapC folded(true);
  folded.Set(S("Name"), S("first"));
  folded.Set(S("NAME"), S("second"));
  EXPECT_EQ(folded.Count(), 1u);
  EXPECT_EQ(Utf8(*folded.Get(S("name"))), "second");
  // Set replaced the whole element, so the key kept is the later spelling "NAME".
  EXPECT_EQ(Utf8(folded.FindElement(S("nAmE"))->GetKey()), "NAME");
}

TEST(StringMapTest, IterationVisitsEveryEntryOnce) {
  StringMapC map(true);
  std::map<std::string, std::string> expected;
  for (int i = 0; i < 200; ++i) {
    const std::string key = "key" + std::to_string(i);
    map.Set(S(key.c_str()), S(std::to_string(i * i).c_str()));
    expected[key] = std::to_string(i * i);
  }
  std::map<std::string, std::string> seen;
  HashIteratorC iterator(&map, true);
  // Starts non-zero so the check after the loop shows Next wrote 0.
  std::uint32_t status = 1;
  while (HashElemI* element = iterator.Next(&status)) {
    auto* entry = static_cast<StringMapElementC*>(element);
    // A false second member of emplace would mean an entry was visited twice.
    EXPECT_TRUE(seen.emplace(Utf8(entry->GetKey()), Utf8(entry->GetValue())).second);
  }
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(seen, expected);
}

TEST(StringMapTest, PrintShowsTheKeyAddressAndMaskedHash) {
  StringMapC map;
  map.Set(S("abc"), S("value"));
  HashElemI* element = map.FindElement(S("abc"));
  std::FILE* stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  element->PrintHash(stream, 0xFFFF);
  std::rewind(stream);
  char printed[128] = {};
  ASSERT_NE(std::fgets(printed, sizeof printed, stream), nullptr);
  std::fclose(stream);
  char expected[128];
  // HashStringC("abc") is 0x40AEFA67; ANDed with the 0xFFFF mask it gives 0xFA67.
  std::snprintf(expected, sizeof expected, "\"abc\"@%p(0x%lX)", static_cast<void*>(element),
                0xFA67ul);
  EXPECT_STREQ(printed, expected);
}

// ---- HashMapM

TEST(HashMapTest, StringValuesSetFindAndDelete) {
  StringMapM<StringC> map;
  EXPECT_FALSE(map.Find(S("a")).Found());
  {
    // No earlier "a", so the result holds nothing and deletes nothing at the closing brace.
    auto replaced = map.Set(S("a"), S("1"));
    EXPECT_FALSE(replaced.Found());
  }
  // The discarded result is destroyed at once; it holds no element.
  map.Set(S("b"), S("2"));
  {
    // The result owns the old "a" entry, already unlinked, and deletes it at the closing brace.
    auto replaced = map.Set(S("a"), S("3"));
    ASSERT_TRUE(replaced.Found());
    // The holder owns the entry that left the map and can still read it.
    EXPECT_EQ(Utf8(*replaced.Value()), "1");
    EXPECT_FALSE(replaced.Element()->IsLinked());
  }
  EXPECT_EQ(map.Count(), 2u);
  auto found = map.Find(S("a"));
  ASSERT_TRUE(found);
  EXPECT_EQ(found.Table(), &map);
  EXPECT_EQ(Utf8(*found.Key()), "a");
  EXPECT_EQ(Utf8(*found.Value()), "3");
  // Exact keys: "A" finds nothing, so Value() is null.
  EXPECT_EQ(map.Find(S("A")).Value(), nullptr);
  ASSERT_NE(map.FindValue(S("b")), nullptr);
  *map.FindValue(S("b")) = S("changed");
  EXPECT_EQ(Utf8(*map.FindValue(S("b"))), "changed");
  EXPECT_TRUE(map.Delete(S("b")));
  EXPECT_FALSE(map.Delete(S("b")));
  EXPECT_EQ(map.Count(), 1u);
}

TEST(HashMapTest, IntegerValuesIgnoringCase) {
  StringMapCIM<std::int32_t> statuses;
  statuses.Set(S("Scanner"), 1);
  // Equal to "Scanner" ignoring case, so this entry replaces it and the count stays 2.
  statuses.Set(S("SCANNER"), -5);
  statuses.Set(S("other"), 7);
  EXPECT_EQ(statuses.Count(), 2u);
  ASSERT_NE(statuses.FindValue(S("scanner")), nullptr);
  EXPECT_EQ(*statuses.FindValue(S("scanner")), -5);
  // The key kept is that of the later Set.
  EXPECT_EQ(Utf8(*statuses.Find(S("sCaNnEr")).Key()), "SCANNER");
  EXPECT_EQ(statuses.FindValue(S("scanners")), nullptr);
}

TEST(HashMapTest, PointerValuesAreNotReleased) {
  auto* list = new StringArrayC;
  list->Add(S("value"));
  {
    StringMapM<StringArrayC*> map;
    // The map copies the pointer only; destroying the map leaves the array alone.
    map.Set(S("list"), list);
    ASSERT_NE(map.FindValue(S("list")), nullptr);
    EXPECT_EQ(*map.FindValue(S("list")), list);
  }
  EXPECT_EQ(list->Count(), 1u);
  // The test still owns the array and must free it.
  delete list;
}

TEST(HashMapTest, EntryDeletedWhileInTheMapLeavesIt) {
  StringMapM<StringC> map;
  map.Set(S("a"), S("1"));
  map.Set(S("b"), S("2"));
  // The HashElemM destructor unlinks the entry from the map before it goes.
  delete map.FindElement(S("a"));
  EXPECT_EQ(map.Count(), 1u);
  EXPECT_FALSE(map.Find(S("a")).Found());
  EXPECT_TRUE(map.Find(S("b")).Found());
}

TEST(HashMapTest, IteratorGivesEveryEntryAndReportsChanges) {
  StringMapM<std::int32_t> map;
  for (std::int32_t i = 0; i < 50; ++i) map.Set(S(std::to_string(i).c_str()), i);
  StringMapM<std::int32_t>::IteratorT iterator(&map);
  std::set<std::int32_t> seen;
  std::uint32_t status = 1;
  // Each step moves a fresh non-owning result into entry; its bool conversion ends the loop on an
  // empty one.
  for (auto entry = iterator.Next(&status); entry; entry = iterator.Next(&status)) {
    EXPECT_EQ(Utf8(*entry.Key()), std::to_string(*entry.Value()));
    seen.insert(*entry.Value());
  }
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(seen.size(), 50u);

  iterator.Reset();
  EXPECT_TRUE(iterator.Current(&status).Found());
  // A Set while iterating changes the table, so the next step returns no element and reports
  // kHashTableChanged.
  map.Set(S("new"), 99);
  EXPECT_FALSE(iterator.Next(&status).Found());
  EXPECT_EQ(status, kHashTableChanged);
}

}  // namespace
