// Preference files read the way Python's configparser reads the same bytes, with the options
// that match their rules ('=' only, ';' comments, no inline comments, no interpolation, repeated
// sections and keys allowed, the last value winning, keys without regard to case), and the
// differences their rules make, each shown on both sides.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/appprefs/prefs_file.h"
#include "common/appprefs/testing/prefs_file_test_util.h"
#include "platform/testing/run_program.h"

namespace {

using prefs_testing::Dump;
using prefs_testing::kPath;
using prefs_testing::WriteFileBytes;

// Reads files (code page 1252, any line end) from standard input, each ended by a NUL, and prints
// for each what configparser makes of it, in the form of Dump with lower-case keys and after
// "error:<kind>" when it objected, each ended by a NUL.
constexpr char kConfigParserDump[] = R"(
import configparser, io, sys
for data in sys.stdin.buffer.read().split(b'\0')[:-1]:
    parser = configparser.ConfigParser(
        delimiters=('=',), comment_prefixes=(';',), inline_comment_prefixes=None,
        strict=False, empty_lines_in_values=False, interpolation=None,
        default_section='\x00none')
    out = []
    try:
        parser.read_file(io.StringIO(data.decode('cp1252'), newline=None))
    except configparser.Error as error:
        out.append('error:' + type(error).__name__)
    for section in parser.sections():
        out.append('[' + section + ']')
        for key, value in parser.items(section, raw=True):
            out.append(key + '=' + value.replace('\n', '\\n'))
    sys.stdout.write(''.join(line + '\n' for line in out) + '\0')
)";

// Each test runs the Python script once over all its files, then reads each file with PrefsC and
// compares the two dumps.
class PrefsConfigParserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A missing python3 makes the test fail instead of being skipped.
    if (!plat::testing::HaveProgram("python3")) FAIL() << "python3 is not installed";
  }

  // What configparser makes of each file, in order.
  static std::vector<std::string> ConfigParserDumps(const std::vector<std::string>& files) {
    // Each file is followed by a NUL. The script splits its input on NUL and drops the empty piece
    // after the last one.
    std::string input;
    for (const std::string& file : files) input += file + '\0';
    // With -X utf8, Python writes its output as UTF-8, which is why the NBSP case expects
    // "\xc2\xa0" from both readers.
    auto result = plat::testing::RunProgram({"python3", "-X", "utf8", "-c", kConfigParserDump},
                                            input, std::chrono::seconds(120));
    std::vector<std::string> dumps;
    if (!result || result->exit_code != 0) {
      ADD_FAILURE() << "python3 failed: " << (result ? result->err : "not started");
      // Filling every slot with "<failed>" makes each case fail on its own instead of indexing
      // past the end.
      return std::vector<std::string>(files.size(), "<failed>");
    }
    std::size_t start = 0;
    // Cuts the output at each NUL, one dump for each file, in input order.
    for (std::size_t end; (end = result->out.find('\0', start)) != std::string::npos;
         start = end + 1) {
      dumps.push_back(result->out.substr(start, end - start));
    }
    EXPECT_EQ(dumps.size(), files.size());
    // Pads with "<missing>" when fewer dumps came back, so later indexing stays in range.
    dumps.resize(files.size(), "<missing>");
    return dumps;
  }

  std::string OurDump(const std::string& bytes) {
    EXPECT_TRUE(WriteFileBytes(kPath, bytes));
    PrefsC prefs;
    // Neither clear_on_error nor line joining is used, so malformed lines are skipped and reading
    // still succeeds.
    EXPECT_TRUE(prefs.ReadFile(kPath, false, false));
    return Dump(prefs, true);
  }

  prefs_testing::PrefsRootC root_;
};

TEST_F(PrefsConfigParserTest, OrdinaryFilesReadTheSame) {
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"sections and keys",
       "; settings\r\n[Net]\r\nProxy = host:8080\r\nPort=80\r\n\r\n[Paths]\r\n"
       "Home=C:\\Users\\me\r\n"},
      {"spaces and tabs around", "[S]\nkey\t=\t value with  spaces \t\nempty=\nlast = x"},
      {"semicolons inside values", "[S]\nurl=http://x/?a=1;b=2\nnote=value ; not a comment\n"},
      {"equals and brackets in values", "[S]\na=b=c\nlist=[1, 2]\nexpr = a==b\n"},
      {"repeated keys and sections", "[S]\na=1\n[T]\nb=1\n[S]\na=2\nc=3\n"},
      {"keys in any case", "[S]\nKey=1\nkey=2\nOTHER=x\n"},
      {"code page 1252",
       "[Caf\xe9]\nprice=5 \x80\nstreet=Stra\xdf"
       "e\n"},
      {"every line end", "[S]\ra=1\r\nb=2\nc=3"},
      {"comments and blank lines", "\n\n; c1\n[S]\n\n; c2\n  ; indented\na=1\n\n\n"},
      {"empty sections", "[A]\n[B]\nk=v\n[C]\n"},
      {"text after a header", "[Net] trailing\nk=v\n"},
      {"indented first key", "[S]\n  k = v \n"},
      {"empty file", ""},
  };
  std::vector<std::string> files;
  for (const auto& c : cases) files.push_back(c.bytes);
  // One Python run covers every case.
  const std::vector<std::string> theirs = ConfigParserDumps(files);
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(OurDump(cases[i].bytes), theirs[i]) << cases[i].name;
  }
}

// Each case states both expected outputs, so a change on either side fails the test.
TEST_F(PrefsConfigParserTest, DiffersWhereTheRulesDiffer) {
  const struct {
    const char* name;
    std::string bytes;
    std::string ours;
    std::string configparser;
  } cases[] = {
      {"section names ignore case", "[Net]\na=1\n[NET]\nb=2\n", "[Net]\na=1\nb=2\n",
       "[Net]\na=1\n[NET]\nb=2\n"},
      {"a key before the first header is skipped", "a=1\n[S]\nb=2\n", "[S]\nb=2\n",
       "error:MissingSectionHeaderError\n"},
      {"indented lines do not continue a value", "[S]\na=1\n  more\nb=2\n", "[S]\na=1\nb=2\n",
       "[S]\na=1\\nmore\nb=2\n"},
      {"header names are trimmed", "[ Net ]\nk=v\n", "[Net]\nk=v\n", "[ Net ]\nk=v\n"},
      {"a header ends at its first ]", "[a]b]\nk=v\n", "[a]\nk=v\n", "[a]b]\nk=v\n"},
      {"a blank header is an error", "[ ]\nk=v\n[S]\nj=1\n", "[S]\nj=1\n", "[ ]\nk=v\n[S]\nj=1\n"},
      {"only spaces, tabs, CR and LF are trimmed", "[S]\nk=v\xa0\n", "[S]\nk=v\xc2\xa0\n",
       "[S]\nk=v\n"},
      {"a line without a key is skipped", "[S]\n=x\nk=v\n", "[S]\nk=v\n",
       "error:ParsingError\n[S]\n=x\nk=v\n"},
      {"a line without = is skipped silently", "[S]\njust text\nk=v\n", "[S]\nk=v\n",
       "error:ParsingError\n[S]\nk=v\n"},
  };
  std::vector<std::string> files;
  for (const auto& c : cases) files.push_back(c.bytes);
  const std::vector<std::string> theirs = ConfigParserDumps(files);
  for (std::size_t i = 0; i < files.size(); ++i) {
    // In "section names ignore case", [NET] matches the existing [Net] because names compare
    // ignoring case, so b=2 joins it and the first spelling is kept. configparser keeps two
    // sections.
    EXPECT_EQ(OurDump(cases[i].bytes), cases[i].ours) << cases[i].name;
    // In "a line without a key is skipped", configparser reports a ParsingError but still lists
    // [S] with its lines, while PrefsC silently drops "=x".
    EXPECT_EQ(theirs[i], cases[i].configparser) << cases[i].name;
  }
}

}  // namespace
