#include "common/runtime/message_catalog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/foundation/testing/text.h"
#include "common/runtime/testing/catalog_test_util.h"
#include "platform/testing/temp_root.h"

namespace {

using namespace catalog_test;
using foundation_testing::S;
using foundation_testing::Utf8;

// Codes are in the order 639-2 code, 639-1 code, country, which is the order the expected names
// use them in.
CatalogLanguageCodesT English() { return {S("eng"), S("en"), S("au")}; }
CatalogLanguageCodesT German() { return {S("deu"), S("de"), S("de")}; }

// Converting each candidate to UTF-8 lets EXPECT_EQ compare plain strings and print readable names
// when a case fails.
std::vector<std::string> Utf8(const std::vector<StringC>& names) {
  std::vector<std::string> out;
  for (const StringC& name : names) out.push_back(Utf8(name));
  return out;
}

TEST(CatalogFileCandidatesTest, TriesTheLanguageFormsThenTheNameWithoutOne) {
  // Each case lists every name in the order tried; the last two show that a pattern without %L
  // yields only itself and that an empty pattern yields no name at all.
  struct Case {
    const char* pattern;
    CatalogLanguageCodesT codes;
    std::vector<std::string> names;
  } cases[] = {
      {"allcat.%L.cat",
       English(),
       {"allcat.eng-au.cat", "allcat.en-au.cat", "allcat.eng.cat", "allcat.en.cat", "allcat.cat"}},
      {"C:\\Suite\\common\\allcat.%L.cat",
       German(),
       {"C:\\Suite\\common\\allcat.deu-de.cat", "C:\\Suite\\common\\allcat.de-de.cat",
        "C:\\Suite\\common\\allcat.deu.cat", "C:\\Suite\\common\\allcat.de.cat",
        "C:\\Suite\\common\\allcat.cat"}},
      {"%L\\messages.cat",
       English(),
       {"eng-au\\messages.cat", "en-au\\messages.cat", "eng\\messages.cat", "en\\messages.cat",
        ".\\messages.cat"}},
      {"C:\\cat\\%L\\x.cat",
       English(),
       {"C:\\cat\\eng-au\\x.cat", "C:\\cat\\en-au\\x.cat", "C:\\cat\\eng\\x.cat",
        "C:\\cat\\en\\x.cat", "C:\\cat\\x.cat"}},
      {"cat/%L/x.cat",
       English(),
       {"cat/eng-au/x.cat", "cat/en-au/x.cat", "cat/eng/x.cat", "cat/en/x.cat", "cat/x.cat"}},
      // A separator that the suffix does not repeat stays; a one-character prefix keeps its ".".
      {"cat\\%L.x",
       English(),
       {"cat\\eng-au.x", "cat\\en-au.x", "cat\\eng.x", "cat\\en.x", "cat\\.x"}},
      {".%L.x", English(), {".eng-au.x", ".en-au.x", ".eng.x", ".en.x", "..x"}},
      {"msgs.%L", English(), {"msgs.eng-au", "msgs.en-au", "msgs.eng", "msgs.en", "msgs"}},
      // Codes are used in lower case.
      {"a.%L.cat",
       {S("ENG"), S("En"), S("AU")},
       {"a.eng-au.cat", "a.en-au.cat", "a.eng.cat", "a.en.cat", "a.cat"}},
      {"C:\\fixed.cat", English(), {"C:\\fixed.cat"}},
      {"", English(), {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf8(CatalogFileCandidates(S(c.pattern), c.codes)), c.names) << c.pattern;
  }
}

// A machine root of its own, catalogue files below C:\cat.
class ErrCatalogTest : public ::testing::Test {
 protected:
  // Drive C maps to drive_c below the machine root, so the pattern C:\cat\name opens this path;
  // LinuxPath("") is the catalogue directory itself.
  std::string LinuxPath(const std::string& name) const {
    return machine_.path() + "/drive_c/cat/" + name;
  }
  void Write(const std::string& name, const std::string& bytes) {
    WriteBytes(LinuxPath(name), bytes);
  }
  // The text the catalogue of the pattern gives for the id, "<none>" when it has none.
  static std::string Found(const ErrCatalogC& catalog, std::uint32_t id) {
    std::string text;
    return catalog.FindText(id, &text) ? text : "<none>";
  }

  // Each test gets a root of its own, so files written by one test never answer in another.
  plat::testing::TempMachineRoot machine_;
};

TEST_F(ErrCatalogTest, FindsEveryStoredIdByBinarySearch) {
  std::vector<CatalogEntryT> entries;
  // Four sets from the lowest to the highest 12-bit value, with numbers in steps of 3, give 80
  // entries pushed in (set, number) order and leave gaps between stored numbers.
  for (std::uint16_t set : {0x001, 0x0A3, 0x0A6, 0xFFF}) {
    for (std::uint32_t number = 0; number < 60; number += 3) {
      entries.push_back({set, number, "s" + std::to_string(set) + "m" + std::to_string(number)});
    }
  }
  Write("all.cat", CatalogBytes(entries));
  ErrCatalogC catalog(S("C:\\cat\\all.cat"), English());
  ASSERT_TRUE(catalog.IsOpen());
  EXPECT_EQ(catalog.EntryCount(), entries.size());
  for (const CatalogEntryT& entry : entries) {
    // For example, set 0x0A3 and number 6 give 0xE0A30006.
    const std::uint32_t id = 0xE0000000u | std::uint32_t{entry.set} << 16 | entry.number;
    EXPECT_EQ(Found(catalog, id), entry.text) << std::hex << id;
    // Between stored numbers, and in sets that are not stored, there is nothing.
    EXPECT_EQ(Found(catalog, id + 1), "<none>") << std::hex << id + 1;
  }
  // Set 0x002 lies between stored sets, and set 0 number 0 sorts below the first entry (set 1,
  // number 0), so both probe the gaps and the lower end of the search.
  EXPECT_EQ(Found(catalog, 0xE0020000), "<none>");
  EXPECT_EQ(Found(catalog, 0xE0000000), "<none>");
}

TEST_F(ErrCatalogTest, LooksUpOnlyIdsWithTheProgramBit) {
  Write("sys.cat", CatalogBytes({{7, 5, "own text"}}));
  ErrCatalogC catalog(S("C:\\cat\\sys.cat"), English());
  EXPECT_EQ(Found(catalog, 0xE0070005), "own text");
  // Same set 7 and number 5 as the found id, but without the program bit 0x20000000, so the file
  // is never searched.
  EXPECT_EQ(Found(catalog, 0x80070005), "<none>");  // an HRESULT of a Win32 error
  EXPECT_EQ(Found(catalog, 0x00070005), "<none>");
}

TEST_F(ErrCatalogTest, GetMessagePrefersTheStoredTextOverTheDefault) {
  // Id 1 is a flag prefix (w, severity 3, one blank dropped); id 2 is a variant list whose only
  // variant wants the selector "only", which a null selector never matches; id 3 has flag '#' for
  // severity 0.
  Write("msg.cat", CatalogBytes({{0x0A3, 1, "{w} Stored %1$s"},
                                 {0x0A3, 2, "\1only\1i\1Selected variant"},
                                 {0x0A3, 3, "\1\1#\1Silent"}}));
  ErrCatalogC catalog(S("C:\\cat\\msg.cat"), English());
  struct Case {
    std::uint32_t id;
    const char* default_text;
    std::string text;
    std::int32_t severity;
  } cases[] = {
      {0xE0A30001, "\1\1i\1Default", "Stored %1$s", 3},
      // A stored text that selects no variant still wins.
      {0xE0A30002, "\1\1i\1Default", "", 4},
      {0xE0A30003, nullptr, "Silent", 0},
      // Not stored: the default text in its form.
      {0xE0A30004, "\1\1i\1Default", "Default", 2},
      {0xE0A30004, "{f}Fatal", "Fatal", 5},
      {0xE0A30004, "Plain", "Plain", 4},
      {0xE0A30004, "", "", 4},
      {0xE0A30004, nullptr, "", 4},
  };
  for (const Case& c : cases) {
    // The text and severity start as "unchanged" and -1, so every case, the empty results
    // included, proves that GetMessage overwrote both.
    StringC text = S("unchanged");
    std::int32_t severity = -1;
    EXPECT_EQ(catalog.GetMessage(&text, &severity, c.id, c.default_text, nullptr), &text);
    EXPECT_EQ(Utf8(text), c.text) << std::hex << c.id;
    EXPECT_EQ(severity, c.severity) << std::hex << c.id;
  }
}

// Whether or not a file is held, the lookup finds nothing, and GetMessage still turns "{w}Default"
// into "Default" with severity 3; a header with no entries opens but holds nothing to find.
TEST_F(ErrCatalogTest, AnEmptyOrUnreadableHeaderAnswersFromDefaultsOnly) {
  struct Case {
    const char* what;
    std::string bytes;
    bool open;
  } cases[] = {
      {"no entries", CatalogBytes({}), true},
      {"empty file", "", false},
      {"short header", "openuict\0\0", false},
      {"magic byte 0", CatalogBytes({{1, 1, "x"}}, -1, "Openuict"), false},
      {"magic byte 3", CatalogBytes({{1, 1, "x"}}, -1, "opeNuict"), false},
      {"magic byte 7", CatalogBytes({{1, 1, "x"}}, -1, "openuicT"), false},
      {"index longer than the file", CatalogBytes({{1, 1, "x"}}, 2), false},
      {"count near 2^32", CatalogBytes({{1, 1, "x"}}, 0xFFFFFFFF), false},
  };
  for (const Case& c : cases) {
    // Every case rewrites head.cat before a new catalogue opens it.
    Write("head.cat", c.bytes);
    ErrCatalogC catalog(S("C:\\cat\\head.cat"), English());
    EXPECT_EQ(catalog.IsOpen(), c.open) << c.what;
    EXPECT_EQ(Found(catalog, 0xE0010001), "<none>") << c.what;
    StringC text;
    std::int32_t severity = -1;
    catalog.GetMessage(&text, &severity, 0xE0010001, "{w}Default", nullptr);
    EXPECT_EQ(Utf8(text), "Default") << c.what;
    EXPECT_EQ(severity, 3) << c.what;
  }
}

// Entries 1 and 3 sit on either side of damaged entries and must still be found, so a bad entry
// never spoils its neighbours; the case texts name what each offset or length override does.
TEST_F(ErrCatalogTest, ADamagedEntryNeverReadsOutsideTheFile) {
  const std::string good = CatalogBytes({{1, 1, "first"}, {1, 3, "third"}});
  // The good file with 100 bytes added gives a bound, and the offset size + 1000 lies well past
  // the end of the written file.
  const std::uint32_t size = static_cast<std::uint32_t>(good.size() + 100);
  Write("bad.cat", CatalogBytes({
                       {1, 1, "first"},
                       {1, 2, "past the end", size + 1000},
                       {1, 3, "third"},
                       {1, 4, "straddles", -1, 0xFFFF},
                       {1, 5, "offset near 2^32", 0xFFFFFFF0, 8},
                       {1, 6, "", -1, 0},
                   }));
  ErrCatalogC catalog(S("C:\\cat\\bad.cat"), English());
  ASSERT_TRUE(catalog.IsOpen());
  EXPECT_EQ(Found(catalog, 0xE0010001), "first");
  EXPECT_EQ(Found(catalog, 0xE0010002), "<none>");
  EXPECT_EQ(Found(catalog, 0xE0010003), "third");
  EXPECT_EQ(Found(catalog, 0xE0010004), "<none>");
  EXPECT_EQ(Found(catalog, 0xE0010005), "<none>");
  EXPECT_EQ(Found(catalog, 0xE0010006), "");
}

TEST_F(ErrCatalogTest, AnUnsortedIndexMissesEntriesButStaysInsideTheFile) {
  // Entries written out of order: the search may miss some, and must end.
  std::string bytes = "openuict";
  PutBigEndian(&bytes, 3, 4);
  // The 8-byte magic plus the 4-byte count make 12 bytes, and 3 entries of 12 bytes make 36, so
  // offset 48 is the byte "x" appended right after the index, and all three entries share it.
  const std::uint32_t texts = 12 + 36;
  for (std::uint32_t number : {9u, 1u, 5u}) {
    // Fields in index order: set 1, text length 1, then the number and the text offset.
    PutBigEndian(&bytes, 1, 2);
    PutBigEndian(&bytes, 1, 2);
    PutBigEndian(&bytes, number, 4);
    PutBigEndian(&bytes, texts, 4);
  }
  Write("unsorted.cat", bytes + "x");
  ErrCatalogC catalog(S("C:\\cat\\unsorted.cat"), English());
  ASSERT_TRUE(catalog.IsOpen());
  EXPECT_EQ(Found(catalog, 0xE0010001), "x");  // the middle entry is found
  // A search over an unsorted index may find or miss any number; the loop only needs every lookup
  // to end and answer the shared text or nothing.
  for (std::uint32_t number = 0; number < 12; ++number) {
    const std::string found = Found(catalog, 0xE0010000 | number);
    EXPECT_TRUE(found == "x" || found == "<none>") << number;
  }
}

TEST_F(ErrCatalogTest, OpensTheFirstLanguageFormThatExists) {
  const char* kAll[] = {"allcat.eng-au.cat", "allcat.en-au.cat", "allcat.eng.cat", "allcat.en.cat",
                        "allcat.cat"};
  struct Case {
    // Each present file stores its own name as its text, so Found shows which file answered.
    std::vector<int> present;  // indices into kAll
    const char* answered_by;   // null: no file opens
  } cases[] = {
      {{0, 1, 2, 3, 4}, "allcat.eng-au.cat"},
      {{1, 2, 3, 4}, "allcat.en-au.cat"},
      {{2, 3, 4}, "allcat.eng.cat"},
      {{3, 4}, "allcat.en.cat"},
      {{4}, "allcat.cat"},
      {{1, 3}, "allcat.en-au.cat"},
      {{}, nullptr},
  };
  for (const Case& c : cases) {
    // Wiping the directory keeps the files of the previous case from being found.
    std::filesystem::remove_all(LinuxPath(""));
    for (int index : c.present) Write(kAll[index], CatalogBytes({{1, 1, kAll[index]}}));
    ErrCatalogC catalog(S("C:\\cat\\allcat.%L.cat"), English());
    EXPECT_EQ(catalog.IsOpen(), c.answered_by != nullptr);
    EXPECT_EQ(Found(catalog, 0xE0010001), c.answered_by ? c.answered_by : "<none>");
  }
}

TEST_F(ErrCatalogTest, AFileWithABadHeaderEndsTheSearch) {
  // The first candidate opens for reading but fails the header check; the constructor does not go
  // on to en-au, so the valid later file is never used.
  Write("allcat.eng-au.cat", "not a catalogue at all");
  Write("allcat.en-au.cat", CatalogBytes({{1, 1, "later"}}));
  ErrCatalogC catalog(S("C:\\cat\\allcat.%L.cat"), English());
  EXPECT_FALSE(catalog.IsOpen());
  EXPECT_EQ(Found(catalog, 0xE0010001), "<none>");
}

TEST_F(ErrCatalogTest, TheDisplayLanguageNamesTheFiles) {
  Write("allcat.de.cat", CatalogBytes({{1, 1, "deutsch"}}));
  Write("allcat.en.cat", CatalogBytes({{1, 1, "english"}}));
  // German codes try deu-de, de-de, deu, then de, and only allcat.de.cat exists; the English codes
  // reach allcat.en.cat.
  EXPECT_EQ(Found(ErrCatalogC(S("C:\\cat\\allcat.%L.cat"), German()), 0xE0010001), "deutsch");
  EXPECT_EQ(Found(ErrCatalogC(S("C:\\cat\\allcat.%L.cat"), English()), 0xE0010001), "english");
  // Without codes given, the display language of the locale source (English, Australia).
  EXPECT_EQ(Found(ErrCatalogC(S("C:\\cat\\allcat.%L.cat")), 0xE0010001), "english");
}

TEST_F(ErrCatalogTest, RelativeNamesAreFoundInTheCurrentDirectory) {
  char16_t saved[1024];
  // The current directory is saved in a 1024-character buffer and restored at the end so later
  // tests see the same directory.
  ASSERT_GT(plat::GetCurrentDirectoryW(1024, saved), 0u);
  Write("allcat.cat", CatalogBytes({{1, 1, "plain name"}}));
  WriteBytes(LinuxPath("sub/x.cat"), CatalogBytes({{1, 1, "dot prefix"}}));
  ASSERT_TRUE(plat::SetCurrentDirectoryW(u"C:\\cat"));
  // The prefix "allcat." less its "." gives the last candidate "allcat.cat", resolved relative to
  // C:\cat.
  EXPECT_EQ(Found(ErrCatalogC(S("allcat.%L.cat"), English()), 0xE0010001), "plain name");
  ASSERT_TRUE(plat::SetCurrentDirectoryW(u"C:\\cat\\sub"));
  // The empty prefix before "\x.cat" gives the last candidate ".\x.cat", which finds the file
  // written as sub/x.cat.
  EXPECT_EQ(Found(ErrCatalogC(S("%L\\x.cat"), English()), 0xE0010001), "dot prefix");
  EXPECT_TRUE(plat::SetCurrentDirectoryW(saved));
}

TEST_F(ErrCatalogTest, AddCatalogRecordsTheName) {
  // none.cat is never written, so no file is held, yet AddCatalog still records the name and
  // returns 0.
  ErrCatalogC catalog(S("C:\\cat\\none.cat"), English());
  EXPECT_FALSE(catalog.IsOpen());
  EXPECT_EQ(catalog.AddCatalog(S("extra")), 0);
  EXPECT_EQ(Utf8(catalog.AddedCatalogName()), "extra");
}

TEST_F(ErrCatalogTest, ThreadsLookingUpAtOnceGetTheirOwnTexts) {
  std::vector<CatalogEntryT> entries;
  for (std::uint32_t number = 0; number < 500; ++number) {
    entries.push_back({0x0A3, number, "text " + std::to_string(number)});
  }
  Write("threads.cat", CatalogBytes(entries));
  ErrCatalogC catalog(S("C:\\cat\\threads.cat"), English());
  ASSERT_TRUE(catalog.IsOpen());
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (std::uint32_t round = 0; round < 1000; ++round) {
        // Numbers run modulo 520 while only 0 to 499 are stored, so some lookups must fall back to
        // "missing"; for example thread 1, round 0 asks for number 61.
        const std::uint32_t number = (round * 7 + static_cast<std::uint32_t>(t) * 61) % 520;
        StringC text;
        std::int32_t severity = 0;
        catalog.GetMessage(&text, &severity, 0xE0A30000 | number, "{w}missing", nullptr);
        const std::string expected = number < 500 ? "text " + std::to_string(number) : "missing";
        // Mismatches are counted in an atomic instead of asserting inside the threads, and read
        // only after every thread has joined.
        if (Utf8(text) != expected) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
