/*
 * Tests lod_PkgComparerC with tables of cases, with two outside programs as oracles and with the
 * log lines the comparisons write. The version tests cover parsing, ordering and the shortcut for
 * equal texts; a random test hands three thousand pairs to a python3 script that pads each version
 * to four integers and compares tuples. The digest tests cover lengths, letter case and nulls, and
 * check file digests against md5sum. The logging tests load descriptions from XML text and check
 * the exact log lines, and an override shows that the logging comparisons ask the plain ones
 * through the object.
 */
#include "agent/install/rules/pkg_comparer.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "agent/install/rules/testing/rules_test_util.h"
#include "common/log/log_manager.h"
#include "common/log/testing/log_test_util.h"
#include "platform/testing/run_program.h"

namespace {

struct ParseCaseT {
  const char* text;  // null: none
  bool parses;
  // Checked only when parses is true; the zeros for missing numbers are part of the expected
  // value.
  VersionNumbersT numbers;  // when it parses
};

TEST(PkgComparerTest, ParseVersionAcceptsUpToFourNumbersAndNothingElse) {
  // Whitespace may surround the whole text but not sit between a number and its separator; a
  // trailing separator is accepted only after the fourth number, and a sign, a letter, an empty
  // number or a fifth number refuses the whole text.
  const ParseCaseT cases[] = {
      {"1.2", true, {1, 2, 0, 0}},
      {" 7 ", true, {7, 0, 0, 0}},
      {"\t\n\v\f\r7\r\n", true, {7, 0, 0, 0}},
      {"1,2,3,4", true, {1, 2, 3, 4}},
      {"5,1.2600,0", true, {5, 1, 2600, 0}},
      {"1.2.3.4", true, {1, 2, 3, 4}},
      // The separator after the fourth number is consumed.
      {"1.2.3.4.", true, {1, 2, 3, 4}},
      {"1.2.3.4, ", true, {1, 2, 3, 4}},
      {"007.010", true, {7, 10, 0, 0}},
      {"2147483647.0.0.2147483647", true, {2147483647, 0, 0, 2147483647}},
      {"0", true, {0, 0, 0, 0}},
      {"1.2.", false, {}},
      {"1.", false, {}},
      {"1.2 3", false, {}},
      {"1 .2", false, {}},
      {"1..2", false, {}},
      {"1,,2", false, {}},
      {"1.2a", false, {}},
      {"a", false, {}},
      {"v1.2", false, {}},
      {"-1", false, {}},
      {"+1", false, {}},
      {".5", false, {}},
      {",5", false, {}},
      {"", false, {}},
      {"   ", false, {}},
      {nullptr, false, {}},
      {"1.2.3.4.5", false, {}},
      {"1.2.3.4..", false, {}},
      // Beyond the signed 32-bit range: no parse, no overflow.
      {"2147483648", false, {}},
      {"1.4294967296", false, {}},
      {"1.2.3.99999999999999999999", false, {}},
  };
  const lod_PkgComparerC comparer;
  for (const ParseCaseT& c : cases) {
    SCOPED_TRACE(c.text != nullptr ? c.text : "(null)");
    VersionNumbersT numbers;
    // A value no successful parse leaves, so a case that skips a slot instead of setting it to 0
    // fails the comparison below.
    numbers.fill(-5);
    EXPECT_EQ(comparer.ParseVersion(c.text, &numbers), c.parses);
    if (c.parses) {
      EXPECT_EQ(numbers, c.numbers);
    }
  }
}

struct CompareCaseT {
  const char* first;
  const char* second;
  int result;
};

TEST(PkgComparerTest, CompareVersionsGivesOlderNewerSameOrCannotCompare) {
  const CompareCaseT cases[] = {
      {"1.2", "1.10", kVersionOlder},
      {"1.10", "1.2", kVersionNewer},
      {"2", "2.0.0.0", kVersionSame},
      {"1.2", "1,2,0,0", kVersionSame},
      {"1.2", nullptr, kVersionCannotCompare},
      {nullptr, "1.2", kVersionOlder},
      {nullptr, nullptr, kVersionCannotCompare},
      // A null first version is older even than a second that does not parse.
      {nullptr, "abc", kVersionOlder},
      {"abc", "1", kVersionCannotCompare},
      {"1", "abc", kVersionCannotCompare},
      {"1.2.3.4.", "1.2.3.4", kVersionSame},
      {"1.2.", "1.2", kVersionCannotCompare},
      {"1.2.3.5", "1.2.3.4", kVersionNewer},
      {"0.0.0.1", "0", kVersionNewer},
      {"2147483647", "2147483646", kVersionNewer},
      {"2147483648", "1", kVersionCannotCompare},
      // The same text: the same version only when it parses.
      {"1.2", "1.2", kVersionSame},
      {"abc", "abc", kVersionCannotCompare},
      {"1.2.", "1.2.", kVersionCannotCompare},
      {"", "", kVersionCannotCompare},
      {"2147483648", "2147483648", kVersionCannotCompare},
  };
  const lod_PkgComparerC comparer;
  // Asked through the interface so that the override is reached by a virtual call.
  const lod_PkgComparerI& through_interface = comparer;
  for (const CompareCaseT& c : cases) {
    SCOPED_TRACE(std::string(c.first != nullptr ? c.first : "(null)") + " vs " +
                 (c.second != nullptr ? c.second : "(null)"));
    EXPECT_EQ(through_interface.CompareVersions(c.first, c.second), c.result);
    // And one text against itself.
    if (c.first != nullptr) {
      // The same pointer twice takes the single-parse shortcut; its answer must follow whether the
      // text parses, so "abc" and "2147483648" give kVersionCannotCompare against themselves.
      const int self = comparer.CompareVersions(c.first, c.first);
      VersionNumbersT numbers;
      EXPECT_EQ(self,
                comparer.ParseVersion(c.first, &numbers) ? kVersionSame : kVersionCannotCompare);
    }
  }
}

// A random version of one to four numbers separated by '.' or ','; small numbers often, so that
// equal leading numbers are common, and now and then one near the 32-bit limit.
std::string RandomVersion(std::mt19937* random) {
  std::uniform_int_distribution<int> count(1, 4);
  std::uniform_int_distribution<int> kind(0, 9);
  std::uniform_int_distribution<std::int64_t> small(0, 3);
  std::uniform_int_distribution<std::int64_t> large(0, 2147483647);
  std::string text;
  const int n = count(*random);
  for (int i = 0; i < n; ++i) {
    // kind gives ten equally likely values and 0 to 4 choose '.', so half the separators are '.'
    // and half ','.
    if (i > 0) text += kind(*random) < 5 ? '.' : ',';
    const int k = kind(*random);
    // Values 0 to 7 of kind, eight in ten, pick a number from 0 to 3; the rest pick one anywhere
    // in the signed 32-bit range, which still parses.
    text += std::to_string(k < 8 ? small(*random) : large(*random));
  }
  return text;
}

TEST(PkgComparerOracleTest, CompareVersionsAgreesWithPythonsComparisonOfIntegerTuples) {
  // A missing python3 fails the test rather than skipping it.
  if (!plat::testing::HaveProgram("python3")) FAIL() << "python3 is not installed";
  // A fixed seed makes the three thousand pairs the same on every run, so a failure repeats.
  std::mt19937 random(20261213);
  std::vector<std::pair<std::string, std::string>> pairs;
  std::ostringstream input;
  for (int i = 0; i < 3000; ++i) {
    pairs.emplace_back(RandomVersion(&random), RandomVersion(&random));
    // Every tenth pair compares a version with itself and a zero more (five numbers for a
    // version of four: no parse).
    if (i % 10 == 0) pairs.back().second = pairs.back().first + ".0";
    input << pairs.back().first << ' ' << pairs.back().second << '\n';
  }
  // The printed codes 0, 1, 2 and 3 match kVersionSame, kVersionOlder, kVersionNewer and
  // kVersionCannotCompare; a text of more than four numbers prints 3 before any tuple is built.
  // Python integers do not overflow, but every generated number fits the signed 32-bit range, so
  // both sides agree on what parses.
  const char* script =
      "import re, sys\n"
      "def t(v):\n"
      "    n = [int(x) for x in re.split('[.,]', v)]\n"
      "    return tuple(n + [0] * (4 - len(n)))\n"
      "for line in sys.stdin:\n"
      "    a, b = line.split()\n"
      "    if max(len(re.split('[.,]', v)) for v in (a, b)) > 4: print(3); continue\n"
      "    x, y = t(a), t(b)\n"
      "    print(0 if x == y else 1 if x < y else 2)\n";
  const std::optional<plat::testing::ProgramResult> python =
      plat::testing::RunProgram({"python3", "-c", script}, input.str(), std::chrono::seconds(60));
  ASSERT_TRUE(python.has_value());
  ASSERT_EQ(python->exit_code, 0) << python->err;
  std::istringstream answers(python->out);
  const lod_PkgComparerC comparer;
  int same = 0;
  int older = 0;
  int newer = 0;
  // Answers come one per line in the order the pairs were written, so reading them in step pairs
  // each answer with its input.
  for (const auto& [first, second] : pairs) {
    int expected = -1;
    ASSERT_TRUE(answers >> expected);
    const int result = comparer.CompareVersions(first.c_str(), second.c_str());
    EXPECT_EQ(result, expected) << first << " vs " << second;
    same += result == kVersionSame;
    older += result == kVersionOlder;
    newer += result == kVersionNewer;
  }
  // The pairs reach every outcome often.
  EXPECT_GT(same, 150);
  // Without these bounds a generator that stopped producing one outcome would let the agreement
  // pass without testing that outcome.
  EXPECT_GT(older, 300);
  EXPECT_GT(newer, 300);
}

TEST(PkgComparerTest, CompareDigestsNeedsTwoDigestTexts) {
  const std::string digest = "0123456789abcdef0123456789abcdef";
  const std::string upper = "0123456789ABCDEF0123456789ABCDEF";
  // Differs from digest only in its last character, so the comparison must read to the end.
  const std::string other = "0123456789abcdef0123456789abcdee";
  // 31 and 33 characters, one on each side of the digest length.
  const std::string short_text = digest.substr(0, 31);
  const std::string long_text = digest + "0";
  const struct {
    const char* what;
    const char* first;
    const char* second;
    int result;
  } cases[] = {
      {"equal", digest.c_str(), digest.c_str(), kDigestSame},
      {"equal apart from letter case", digest.c_str(), upper.c_str(), kDigestSame},
      {"different", digest.c_str(), other.c_str(), kDigestDifferent},
      {"first null", nullptr, digest.c_str(), kDigestCannotCompare},
      {"second null", digest.c_str(), nullptr, kDigestCannotCompare},
      {"31 characters", short_text.c_str(), short_text.c_str(), kDigestCannotCompare},
      {"33 characters", digest.c_str(), long_text.c_str(), kDigestCannotCompare},
      {"both empty", "", "", kDigestCannotCompare},
      // Any 32 characters will do: the texts are not checked for hexadecimal digits.
      {"not hexadecimal", "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz", "ZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ",
       kDigestSame},
  };
  const lod_PkgComparerC comparer;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(comparer.CompareDigests(c.first, c.second), c.result);
  }
}

// ---- the comparisons that log, over loaded descriptions

using rules_testing::ChildrenOf;
using rules_testing::DescriptionsC;
using rules_testing::DocumentT;
using rules_testing::LogLines;

// Holds one log environment and one set of loaded descriptions per test; the lines a test checks
// are everything its comparisons wrote to that log.
class PkgComparerLogTest : public ::testing::Test {
 protected:
  void TearDown() override { ReleaseLogManager(true); }

  // A description with the attributes (NAME and VERSION as given; null: absent) and one
  // implementation with the digest element's text (null: none).
  DocumentT Description(const char* name, const char* version, const char* digest = nullptr) {
    // Description("a", "1") loads <SOFTPKG NAME='a'
    // VERSION='1'><IMPLEMENTATION></IMPLEMENTATION></SOFTPKG>; a digest adds an MD5 digest element
    // inside the implementation.
    std::string text = "<SOFTPKG";
    if (name != nullptr) text += std::string(" NAME='") + name + "'";
    if (version != nullptr) text += std::string(" VERSION='") + version + "'";
    text += "><IMPLEMENTATION>";
    if (digest != nullptr)
      text += std::string("<Veldrane:Digest ALGORITHM='MD5' VALUE='") + digest + "'/>";
    return descriptions_.Load(text + "</IMPLEMENTATION></SOFTPKG>");
  }
  static const osd_ImplementationI* FirstImplementation(const DocumentT& document) {
    const std::vector<osd_ImplementationC*> all = ChildrenOf<osd_ImplementationC>(document.get());
    // Null when the loaded description has no implementation child.
    return all.empty() ? nullptr : all[0];
  }
  // The Linux path of C:\rules\<name>.
  std::string LinuxPath(const std::string& name) const {
    return env_.RootPath() + "/drive_c/rules/" + name;
  }

  log_testing::LogTestEnvironment env_;
  DescriptionsC descriptions_;
};

TEST_F(PkgComparerLogTest, CompareDocumentVersionsComparesTheVersionsAndLogsBoth) {
  const struct {
    const char* what;
    bool first_present;
    const char* first_name;
    const char* first_version;
    bool second_present;
    const char* second_name;
    const char* second_version;
    int result;
    std::vector<std::string> log;
  } cases[] = {
      {"older",
       true,
       "Editor",
       "1.2",
       true,
       "Editor",
       "1.10",
       kVersionOlder,
       {"(G, 2)] Compare version 1.2 (Editor) to 1.10 (Editor)",
        "(G, 2)]   Version 1.2 is OLDER than 1.10"}},
      {"newer",
       true,
       "a",
       "2,0",
       true,
       "b",
       "1.9.9.9",
       kVersionNewer,
       {"(G, 2)] Compare version 2,0 (a) to 1.9.9.9 (b)",
        "(G, 2)]   Version 2,0 is NEWER than 1.9.9.9"}},
      {"same",
       true,
       "a",
       "2",
       true,
       nullptr,
       "2.0.0.0",
       kVersionSame,
       {"(G, 2)] Compare version 2 (a) to 2.0.0.0 ()", "(G, 2)]   Versions are the SAME"}},
      {"a version that does not parse",
       true,
       "a",
       "1.2.",
       true,
       "b",
       "1.2",
       kVersionCannotCompare,
       {"(G, 2)] Compare version 1.2. (a) to 1.2 (b)", "(G, 2)]   Versions COULD NOT be compared"}},
      {"no first version: the second is not read",
       true,
       "a",
       nullptr,
       true,
       "b",
       "1",
       kVersionCannotCompare,
       {"(G, 2)] Compare version  (a) to  (b)", "(G, 2)]   Versions COULD NOT be compared"}},
      {"no second version",
       true,
       "a",
       "1",
       true,
       "b",
       nullptr,
       kVersionCannotCompare,
       {"(G, 2)] Compare version 1 (a) to  (b)", "(G, 2)]   Versions COULD NOT be compared"}},
      {"no first description",
       false,
       nullptr,
       nullptr,
       true,
       "b",
       "1",
       kVersionOlder,
       {"(G, 2)] Compare version  () to  ()", "(G, 2)]   Version  is OLDER than "}},
      {"no second description",
       true,
       "a",
       "1",
       false,
       nullptr,
       nullptr,
       kVersionCannotCompare,
       {"(G, 2)] Compare version  () to  ()", "(G, 2)]   Versions COULD NOT be compared"}},
      {"no descriptions",
       false,
       nullptr,
       nullptr,
       false,
       nullptr,
       nullptr,
       kVersionCannotCompare,
       {"(G, 2)] Compare version  () to  ()", "(G, 2)]   Versions COULD NOT be compared"}},
  };
  const lod_PkgComparerC comparer;
  std::vector<std::string> expected;
  // The log is not reset between cases, so the expected lines pile up in case order and are
  // checked once at the end.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A missing description is passed as the null that get() gives for an empty DocumentT.
    DocumentT first = c.first_present ? Description(c.first_name, c.first_version) : DocumentT();
    DocumentT second =
        c.second_present ? Description(c.second_name, c.second_version) : DocumentT();
    // With a null description neither names nor versions are read, so those cases log empty names
    // and versions on both sides even where one description exists; "no first version" logs both
    // versions empty because the second is not read.
    EXPECT_EQ(comparer.CompareDocumentVersions(first.get(), second.get()), c.result);
    expected.insert(expected.end(), c.log.begin(), c.log.end());
  }
  EXPECT_EQ(LogLines(), expected);
}

// A comparer whose answers of the plain comparisons are fixed, so that the logging comparisons
// show that they ask them through the object.
class FixedComparerC : public lod_PkgComparerC {
 public:
  // Answers the real comparison could not give for the inputs below: versions 1 against 2 are
  // older, and a digest of zeros is not what the file's content gives.
  int CompareVersions(const char*, const char*) const override { return kVersionNewer; }
  int CompareDigests(const char*, const char*) const override { return kDigestSame; }
};

TEST_F(PkgComparerLogTest, TheLoggingComparisonsAskThroughTheObject) {
  DocumentT first = Description("a", "1", "00000000000000000000000000000000");
  DocumentT second = Description("b", "2");
  ASSERT_TRUE(first && second);
  // The file must exist and be digested so that both digests are present and CompareDigests is
  // reached at all.
  DescriptionsC::Write("f.bin", "x");
  const FixedComparerC comparer;
  EXPECT_EQ(comparer.CompareDocumentVersions(first.get(), second.get()), kVersionNewer);
  // The implementation of first carries the 32-character zero digest, so kDigestSame can only come
  // from the overridden CompareDigests.
  EXPECT_EQ(comparer.CompareFileDigest(first.get(), second.get(),
                                       QVTStringC::FromText("C:\\rules\\f.bin"),
                                       FirstImplementation(first)),
            kDigestSame);
}

// md5sum reads the files the comparer digests.
class PkgComparerFileOracleTest : public PkgComparerLogTest {};

TEST_F(PkgComparerFileOracleTest, CompareFileDigestAgreesWithMd5sum) {
  if (!plat::testing::HaveProgram("md5sum")) FAIL() << "md5sum is not installed";
  std::string binary;
  // Forty thousand non-text bytes, the case the table labels as spanning several read chunks.
  for (int i = 0; i < 40000; ++i) binary += static_cast<char>((i * 7919) >> 3);
  const struct {
    const char* what;
    std::string bytes;
  } files[] = {
      {"empty", ""},
      {"one line", "hello\n"},
      {"a block and a byte", std::string(65, 'a')},
      {"binary, several read chunks", binary},
  };
  const lod_PkgComparerC comparer;
  int index = 0;
  for (const auto& file : files) {
    SCOPED_TRACE(file.what);
    const std::string name = "file" + std::to_string(++index) + ".bin";
    // Write returns the path in the form the comparer is given; md5sum reads the same file through
    // its Linux path.
    const QVTStringC path = QVTStringC::FromText(DescriptionsC::Write(name, file.bytes).c_str());
    const std::optional<plat::testing::ProgramResult> md5sum =
        plat::testing::RunProgram({"md5sum", LinuxPath(name)}, "", std::chrono::seconds(30));
    ASSERT_TRUE(md5sum.has_value());
    ASSERT_EQ(md5sum->exit_code, 0) << md5sum->err;
    // md5sum prints the 32 lowercase hexadecimal digits first, then the file name.
    const std::string digest = md5sum->out.substr(0, 32);
    std::string upper = digest;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string other = digest;
    // Changes only the last digit, between '0' and '1', keeping the length, so the answer must be
    // kDigestDifferent and not kDigestCannotCompare.
    other[31] = other[31] == '0' ? '1' : '0';

    DocumentT installed = Description("Editor", "1");
    // The uppercase digest checks that letter case is ignored; the log shows the file's digest in
    // lowercase, as md5sum prints it, and the description's as written.
    DocumentT same = Description("Editor", "2", upper.c_str());
    DocumentT different = Description("Editor", "2", other.c_str());
    ASSERT_TRUE(installed && same && different);
    EXPECT_EQ(
        comparer.CompareFileDigest(installed.get(), same.get(), path, FirstImplementation(same)),
        kDigestSame);
    EXPECT_EQ(comparer.CompareFileDigest(installed.get(), different.get(), path,
                                         FirstImplementation(different)),
              kDigestDifferent);
    const std::vector<std::string> expected = {
        "(G, 2)] Compare MD5 checksum " + digest + " (Editor) against " + upper + " (Editor)",
        "(G, 2)]   MD5 checksums are the SAME",
        "(G, 2)] Compare MD5 checksum " + digest + " (Editor) against " + other + " (Editor)",
        "(G, 2)]   MD5 checksums are DIFFERENT",
    };
    EXPECT_EQ(LogLines(), expected);
    // Empties the log between files so that each iteration sees only its own four lines.
    ReleaseLogManager(true);
    log_testing::WriteFile(log_testing::kLogFile, "");
  }
}

TEST_F(PkgComparerLogTest, CompareFileDigestCannotCompareWithoutBothDigests) {
  // Also the text from which the short case drops its last character.
  const std::string digest = "d41d8cd98f00b204e9800998ecf8427e";  // of the empty file
  DescriptionsC::Write("empty.bin", "");
  DocumentT with_digest = Description("b", "2", digest.c_str());
  // No NAME either, so the second side's name logs as empty.
  DocumentT without_digest = Description(nullptr, "2");
  DocumentT short_digest = Description("b", "2", "d41d8cd98f00b204e9800998ecf8427");
  DocumentT installed = Description("a", "1");
  ASSERT_TRUE(with_digest && without_digest && short_digest && installed);
  const struct {
    const char* what;
    const char* path;
    const osd_DocumentI* first;
    const osd_DocumentI* second;
    const osd_ImplementationI* implementation;
    int result;
  } cases[] = {
      {"a missing file", "C:\\rules\\missing.bin", installed.get(), with_digest.get(),
       FirstImplementation(with_digest), kDigestCannotCompare},
      {"a directory", "C:\\rules", installed.get(), with_digest.get(),
       FirstImplementation(with_digest), kDigestCannotCompare},
      {"no digest in the description", "C:\\rules\\empty.bin", installed.get(),
       without_digest.get(), FirstImplementation(without_digest), kDigestCannotCompare},
      {"no implementation", "C:\\rules\\empty.bin", nullptr, nullptr, nullptr,
       kDigestCannotCompare},
      {"a digest too short", "C:\\rules\\empty.bin", installed.get(), short_digest.get(),
       FirstImplementation(short_digest), kDigestCannotCompare},
      {"no descriptions", "C:\\rules\\empty.bin", nullptr, nullptr,
       FirstImplementation(with_digest), kDigestSame},
  };
  const lod_PkgComparerC comparer;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(comparer.CompareFileDigest(c.first, c.second, QVTStringC::FromText(c.path),
                                         c.implementation),
              c.result);
  }
  // One pair of lines per case in table order: a file that cannot be digested logs an empty file
  // digest, an absent digest or implementation logs an empty implementation digest, null
  // descriptions log empty names, and the 31-character digest is logged in full yet refused by
  // CompareDigests. The last case shows that descriptions only name the sides: with neither, the
  // digests still compare as the same.
  const std::vector<std::string> expected = {
      "(G, 2)] Compare MD5 checksum  (a) against " + digest + " (b)",
      "(G, 2)]   MD5 checksums COULD NOT be compared",
      "(G, 2)] Compare MD5 checksum  (a) against " + digest + " (b)",
      "(G, 2)]   MD5 checksums COULD NOT be compared",
      "(G, 2)] Compare MD5 checksum " + digest + " (a) against  ()",
      "(G, 2)]   MD5 checksums COULD NOT be compared",
      "(G, 2)] Compare MD5 checksum " + digest + " () against  ()",
      "(G, 2)]   MD5 checksums COULD NOT be compared",
      "(G, 2)] Compare MD5 checksum " + digest + " (a) against d41d8cd98f00b204e9800998ecf8427 (b)",
      "(G, 2)]   MD5 checksums COULD NOT be compared",
      "(G, 2)] Compare MD5 checksum " + digest + " () against " + digest + " ()",
      "(G, 2)]   MD5 checksums are the SAME",
  };
  EXPECT_EQ(LogLines(), expected);
}

}  // namespace
