/*
 * Tests the in-memory preference set PrefsC and its entry list without touching files. They cover
 * case-insensitive name matching, value trimming, refusal of texts that would break the line
 * layout, the origin and written flags, the entry cursor, the per-thread name arrays and their
 * clean-up, and TrimWhitespace. Dump from the test utilities renders a set as bracketed headers
 * followed by key=value lines, so many tests compare that text against the expected contents. Each
 * test builds its own PrefsC; only the per-thread buffers counted by LiveCount outlive a test.
 */
#include "common/appprefs/prefs_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/appprefs/testing/prefs_file_test_util.h"

namespace {

using prefs_testing::Dump;

// Copies a null-terminated array of C strings, the form GetKeyNames and GetSectionNames return,
// into a vector so it can be compared; the array itself must not be null.
std::vector<std::string> Names(const char* const* array) {
  std::vector<std::string> names;
  for (; *array != nullptr; ++array) names.emplace_back(*array);
  return names;
}

// A null or empty section or key, an absent section, and an absent key in a present section all
// give back the default pointer.
TEST(PrefsCTest, GetValueAnswersTheDefaultForMissingOrEmptyNames) {
  PrefsC prefs;
  ASSERT_TRUE(prefs.SetValue("Net", "Proxy", "host", false));
  const struct {
    const char* section;
    const char* key;
  } cases[] = {{nullptr, "Proxy"}, {"", "Proxy"},      {"Net", nullptr},
               {"Net", ""},        {"Other", "Proxy"}, {"Net", "Port"}};
  for (const auto& c : cases) {
    EXPECT_STREQ(prefs.GetValue(c.section, c.key, "default"), "default")
        << (c.section ? c.section : "(null)") << " / " << (c.key ? c.key : "(null)");
  }
  // A null default comes back as null, so callers can tell a missing entry from any stored text.
  EXPECT_EQ(prefs.GetValue("Net", "Port", nullptr), nullptr);
  EXPECT_STREQ(prefs.GetValue("Net", "Proxy", "default"), "host");
}

// An empty stored value is a real value: GetValue returns it and not the default.
TEST(PrefsCTest, EmptyValueIsNotTheDefault) {
  PrefsC prefs;
  ASSERT_TRUE(prefs.SetValue("S", "k", "", false));
  EXPECT_STREQ(prefs.GetValue("S", "k", "default"), "");
}

// The second set, spelled in capitals, reaches the same entry and replaces its value, but Dump
// still shows the section and key as first spelled.
TEST(PrefsCTest, NamesMatchIgnoringCaseAndKeepTheirFirstSpelling) {
  PrefsC prefs;
  ASSERT_TRUE(prefs.SetValue("Net", "Proxy", "a", false));
  ASSERT_TRUE(prefs.SetValue("NET", "PROXY", "b", true));
  EXPECT_STREQ(prefs.GetValue("net", "proxy", nullptr), "b");
  EXPECT_EQ(Dump(prefs), "[Net]\nProxy=b\n");
}

// Spaces, tabs, CR and LF are stripped at both ends while runs inside are kept. A value made only
// of them is stored empty, and a trailing CRLF is trimmed here rather than refused, unlike a line
// break inside a value in the next test.
TEST(PrefsCTest, ValuesAreStoredTrimmed) {
  const struct {
    const char* given;
    const char* stored;
  } cases[] = {{"  a b ", "a b"},
               {"\tx\t", "x"},
               {"v \t", "v"},
               {"   ", ""},
               {"inner  space", "inner  space"},
               {"v \r\n", "v"},
               {"\r\n", ""}};
  for (const auto& c : cases) {
    PrefsC prefs;
    ASSERT_TRUE(prefs.SetValue("S", "k", c.given, false)) << c.given;
    EXPECT_STREQ(prefs.GetValue("S", "k", nullptr), c.stored) << '"' << c.given << '"';
  }
}

// Each case would split a line, start a comment or header, or be read as another key: null or
// empty names, CR or LF in a name or inside a value, '=' in a key, a key starting with ';' or '[',
// or ']' in a section name.
TEST(PrefsCTest, RefusesTextsThatWouldChangeTheFileLayout) {
  const struct {
    const char* section;
    const char* key;
    const char* value;
  } cases[] = {
      {nullptr, "k", "v"}, {"", "k", "v"},       {"S", nullptr, "v"},  {"S", "", "v"},
      {"S", "k", "a\nb"},  {"S", "k", "a\r[T]"}, {"S", "k", "v\r\nw"}, {"S", "k\n", "v"},
      {"S", "a=b", "v"},   {"S", ";k", "v"},     {"S", "[T]", "v"},    {"S]x", "k", "v"},
      {"S\n", "k", "v"},   {"S\r", "k", "v"},
  };
  for (const auto& c : cases) {
    PrefsC prefs;
    EXPECT_FALSE(prefs.SetValue(c.section, c.key, c.value, true))
        << (c.section ? c.section : "(null)") << " / " << (c.key ? c.key : "(null)");
    // A refused set leaves nothing behind, not even a section created for it.
    EXPECT_EQ(Dump(prefs), "");
  }
}

// AddLine stores its text under an empty key, so it shows as '=' plus the text in Dump and as an
// empty name in GetKeyNames. The same text can be added twice as separate entries. The first call
// also creates the section.
TEST(PrefsCTest, AddLineAppendsPlainLines) {
  PrefsC prefs;
  EXPECT_FALSE(prefs.AddLine(nullptr, "x", true));
  EXPECT_FALSE(prefs.AddLine("", "x", true));
  EXPECT_FALSE(prefs.AddLine("S", "two\nlines", true));
  ASSERT_TRUE(prefs.AddLine("S", "; first", true));
  ASSERT_TRUE(prefs.SetValue("S", "k", "v", true));
  ASSERT_TRUE(prefs.AddLine("S", "; first", true));
  EXPECT_EQ(Dump(prefs), "[S]\n=; first\nk=v\n=; first\n");
  EXPECT_EQ(Names(prefs.GetKeyNames("S")), (std::vector<std::string>{"", "k", ""}));
}

// Origin tells whether an item counts as read from the file (changed flag false) or set by the
// program (true); the written flag is set by hand here to see which calls clear it.
TEST(PrefsCTest, OriginsFollowChangedFlagAndSectionCreation) {
  PrefsC prefs;
  ASSERT_TRUE(prefs.SetValue("S", "a", "1", false));
  ASSERT_TRUE(prefs.SetValue("S", "b", "2", true));
  PrefsSectionC* section = prefs.FirstSection();
  ASSERT_NE(section, nullptr);
  // A section made for a value is the program's, whatever the changed flag.
  EXPECT_EQ(section->origin, kPrefsSetByProgram);
  EXPECT_EQ(section->entries.Find("a")->origin, kPrefsFromFile);
  EXPECT_EQ(section->entries.Find("b")->origin, kPrefsSetByProgram);

  // Reaching an existing section through AddSection makes it the file's again.
  section->written = true;
  // AddSection matches the name ignoring case, returns the existing section's entry list, and
  // resets that section's origin to the file and its written flag to false.
  EXPECT_EQ(prefs.AddSection("s", true), &section->entries);
  EXPECT_EQ(section->origin, kPrefsFromFile);
  EXPECT_FALSE(section->written);
  // New sections are appended after existing ones. AddSection's flag true gives kPrefsFromFile and
  // false gives kPrefsSetByProgram, the opposite sense of SetValue's changed flag.
  PrefsEntryListC* added = prefs.AddSection("T", true);
  EXPECT_EQ(added, prefs.FindSection("T"));
  EXPECT_EQ(section->next->origin, kPrefsFromFile);
  added = prefs.AddSection("U", false);
  EXPECT_EQ(added, prefs.FindSection("u"));
  EXPECT_EQ(section->next->next->origin, kPrefsSetByProgram);

  // Setting again clears the written flag and takes the new origin.
  PrefsEntryC* b = section->entries.Find("B");
  b->written = true;
  ASSERT_TRUE(prefs.SetValue("S", "B", "3", false));
  EXPECT_EQ(b->origin, kPrefsFromFile);
  EXPECT_FALSE(b->written);
}

TEST(PrefsCTest, AddSectionAndFindSectionRefuseEmptyNames) {
  PrefsC prefs;
  EXPECT_EQ(prefs.AddSection(nullptr, true), nullptr);
  EXPECT_EQ(prefs.AddSection("", true), nullptr);
  EXPECT_EQ(prefs.AddSection("a]b", true), nullptr);
  EXPECT_EQ(prefs.FindSection(nullptr), nullptr);
  EXPECT_EQ(prefs.FindSection(""), nullptr);
  EXPECT_EQ(Names(prefs.GetSectionNames()), std::vector<std::string>{});
}

// The list keeps one internal cursor. Next returns the entry after the one it last returned and
// null at the end, and reaching the end resets the cursor so the following call starts again from
// the first entry.
TEST(PrefsEntryListCTest, CursorWalksTheListAndClearsAtTheEnd) {
  PrefsEntryListC list;
  EXPECT_EQ(list.Next(), nullptr);
  ASSERT_TRUE(list.Set("a", "1", false));
  ASSERT_TRUE(list.Set("b", "2", false));
  ASSERT_TRUE(list.Set("", "plain", false));
  // Refused sets add nothing, so the walk below sees exactly the three entries taken.
  EXPECT_FALSE(list.Set("c", "two\nlines", false));
  EXPECT_FALSE(list.Set("c=d", "1", false));
  EXPECT_FALSE(list.Set(nullptr, "1", false));
  std::vector<std::string> walked;
  for (PrefsEntryC* entry = list.Next(); entry != nullptr; entry = list.Next()) {
    walked.push_back(entry->key + "=" + entry->value);
  }
  EXPECT_EQ(walked, (std::vector<std::string>{"a=1", "b=2", "=plain"}));
  // The end cleared the cursor: the next call starts again.
  ASSERT_NE(list.Next(), nullptr);
  // The cursor restarted on the previous call, which returned "a", so this call gives the second
  // entry.
  EXPECT_EQ(list.Next()->key, "b");
  list.Rewind();
  EXPECT_EQ(list.Next()->key, "a");
  // An empty key never matches.
  EXPECT_EQ(list.Find(""), nullptr);
  EXPECT_EQ(list.Find(nullptr), nullptr);
}

// A long value, too long for inline short-string storage, is set once. Two hundred further sets
// then add entries and sections around it, and the pointer from GetValue must still read the same
// text, so adding other entries must not move an existing value.
TEST(PrefsCTest, ValueStaysValidUntilItsEntryChanges) {
  PrefsC prefs;
  ASSERT_TRUE(prefs.SetValue("S", "k", "a value longer than any small-string buffer", false));
  const char* value = prefs.GetValue("S", "k", nullptr);
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(prefs.SetValue("S", ("k" + std::to_string(i)).c_str(), "x", true));
    ASSERT_TRUE(prefs.SetValue(("T" + std::to_string(i)).c_str(), "k", "x", true));
  }
  EXPECT_STREQ(value, "a value longer than any small-string buffer");
}

// Key names come in insertion order, not sorted. A present section with no keys gives an array
// holding only the terminating null, while an absent, empty or null name gives null itself.
TEST(PrefsCTest, KeyNamesListTheSectionInOrder) {
  PrefsC prefs;
  ASSERT_TRUE(prefs.SetValue("S", "b", "1", false));
  ASSERT_TRUE(prefs.SetValue("S", "a", "2", false));
  ASSERT_NE(prefs.AddSection("Empty", true), nullptr);
  EXPECT_EQ(Names(prefs.GetKeyNames("s")), (std::vector<std::string>{"b", "a"}));
  const char* const* empty = prefs.GetKeyNames("Empty");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty[0], nullptr);
  EXPECT_EQ(prefs.GetKeyNames("Absent"), nullptr);
  EXPECT_EQ(prefs.GetKeyNames(""), nullptr);
  EXPECT_EQ(prefs.GetKeyNames(nullptr), nullptr);
}

// With no sections the array is still non-null, just empty; names keep their order of creation,
// whether made by SetValue or AddSection.
TEST(PrefsCTest, SectionNamesListEverySectionInOrder) {
  PrefsC prefs;
  const char* const* none = prefs.GetSectionNames();
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none[0], nullptr);
  ASSERT_TRUE(prefs.SetValue("Zed", "k", "v", false));
  ASSERT_NE(prefs.AddSection("Alpha", true), nullptr);
  EXPECT_EQ(Names(prefs.GetSectionNames()), (std::vector<std::string>{"Zed", "Alpha"}));
}

// Arrays from GetKeyNames live in a per-thread buffer, so the other thread's 100 calls, on a
// different set, must not overwrite the array this thread still holds.
TEST(PrefsCTest, NameListsBelongToTheCallingThread) {
  PrefsC first;
  PrefsC second;
  ASSERT_TRUE(first.SetValue("S", "one", "1", false));
  ASSERT_TRUE(second.SetValue("S", "two", "2", false));
  ASSERT_TRUE(second.SetValue("S", "three", "3", false));
  const char* const* mine = first.GetKeyNames("S");
  std::vector<std::string> theirs;
  std::thread other([&] {
    for (int i = 0; i < 100; ++i) theirs = Names(second.GetKeyNames("S"));
  });
  other.join();
  EXPECT_EQ(theirs, (std::vector<std::string>{"two", "three"}));
  // The other thread's calls left this thread's array alone.
  EXPECT_EQ(Names(mine), std::vector<std::string>{"one"});
}

// The first GetKeyNames on this thread makes its buffer record, so before already counts it. The
// other thread makes one more record, seen as before + 1 while it runs, and ending the thread must
// free it again.
TEST(PrefsCTest, ThreadBuffersAreFreedWhenTheThreadEnds) {
  PrefsC prefs;
  ASSERT_TRUE(prefs.SetValue("S", "k", "v", false));
  ASSERT_NE(prefs.GetKeyNames("S"), nullptr);  // this thread's record exists from here on
  const int before = PrefsThreadBuffersC::LiveCount();
  int during = 0;
  std::thread other([&] {
    prefs.GetKeyNames("S");
    prefs.GetSectionNames();
    during = PrefsThreadBuffersC::LiveCount();
  });
  other.join();
  EXPECT_EQ(during, before + 1);
  EXPECT_EQ(PrefsThreadBuffersC::LiveCount(), before);
}

// A later call on the same thread replaces the earlier array; after the shorter list the long
// names must come back whole.
TEST(PrefsCTest, KeyNamesOfALaterCallReplaceTheEarlierOnes) {
  PrefsC prefs;
  ASSERT_TRUE(prefs.SetValue("Big", "a-rather-long-key-name", "1", false));
  ASSERT_TRUE(prefs.SetValue("Big", "another-long-key-name", "1", false));
  ASSERT_TRUE(prefs.SetValue("Small", "k", "1", false));
  EXPECT_EQ(Names(prefs.GetKeyNames("Big")).size(), 2u);
  EXPECT_EQ(Names(prefs.GetKeyNames("Small")), std::vector<std::string>{"k"});
  EXPECT_EQ(Names(prefs.GetKeyNames("Big")),
            (std::vector<std::string>{"a-rather-long-key-name", "another-long-key-name"}));
}

// FromFile only records the name and reads nothing, so the set starts empty; Clear drops both the
// name and every section.
TEST(PrefsCTest, ClearDropsFileNameAndSections) {
  std::unique_ptr<PrefsC> prefs = PrefsC::FromFile("C:\\work\\app.ini");
  EXPECT_STREQ(prefs->GetFileName(), "C:\\work\\app.ini");
  EXPECT_EQ(prefs->FirstSection(), nullptr);  // nothing is read
  ASSERT_TRUE(prefs->SetValue("S", "k", "v", true));
  prefs->Clear();
  EXPECT_EQ(prefs->GetFileName(), nullptr);
  EXPECT_EQ(prefs->FirstSection(), nullptr);
  EXPECT_EQ(PrefsC().GetFileName(), nullptr);
}

// GetNextFile returns exactly the pointer given to SetNextFile; second is a local with its own
// lifetime.
TEST(PrefsCTest, NextFileIsKeptNotOwned) {
  PrefsC first;
  PrefsC second;
  EXPECT_EQ(first.GetNextFile(), nullptr);
  first.SetNextFile(&second);
  EXPECT_EQ(first.GetNextFile(), &second);
}

// Two hundred thousand plain lines in one section form a long chain linked through next, and reset
// must destroy the whole set without exhausting the stack.
TEST(PrefsCTest, LargeSetsAreDestroyedWithoutDeepRecursion) {
  auto prefs = std::make_unique<PrefsC>();
  PrefsEntryListC* entries = prefs->AddSection("S", false);
  for (int i = 0; i < 200000; ++i) ASSERT_TRUE(entries->Set("", "line", true));
  int count = 0;
  for (PrefsEntryC* entry = entries->First(); entry != nullptr; entry = entry->next.get()) ++count;
  EXPECT_EQ(count, 200000);
  prefs.reset();
}

// Only space, tab, CR and LF count as blanks: a vertical tab at either end is kept, and empty or
// all-blank text ends up empty.
TEST(TrimWhitespaceTest, RemovesSpacesTabsAndLineEndsAtBothEnds) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{" \t a b \r\n", "a b"}, {"", ""}, {" \r\n\t", ""}, {"x", "x"}, {"\va\v", "\va\v"}};
  for (const auto& c : cases) {
    StringC text = StringC::FromText(c.in, kEncUtf8);
    TrimWhitespace(&text);
    EXPECT_TRUE(text == StringC::FromText(c.out, kEncUtf8)) << '"' << c.in << '"';
  }
}

}  // namespace
