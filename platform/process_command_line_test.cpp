// Command lines: the C run time's split and its inverse, checked against a table of the rules'
// cases and against python3's subprocess.list2cmdline, and the argv a real child receives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/linux/fs_internal.h"
#include "platform/process.h"
#include "platform/testing/process_test_util.h"
#include "platform/testing/run_program.h"

namespace plat {
namespace {

using Words = std::vector<std::u16string>;

struct SplitCase {
  std::u16string line;
  Words argv;
};

TEST(ProcessCommandLineTest, SplitsByTheRunTimesRules) {
  const SplitCase cases[] = {
      {u"p \"a b c\" d e", {u"p", u"a b c", u"d", u"e"}},
      {u"p \"ab\\\"c\" \"\\\\\" d", {u"p", u"ab\"c", u"\\", u"d"}},
      {u"p a\\\\\\b d\"e f\"g h", {u"p", u"a\\\\\\b", u"de fg", u"h"}},
      {u"p a\\\\\\\"b c d", {u"p", u"a\\\"b", u"c", u"d"}},
      {u"p a\\\\\\\\\"b c\" d e", {u"p", u"a\\\\b c", u"d", u"e"}},
      // Two quotes inside a quoted part give one and the part goes on.
      {u"p a\"b\"\" c d", {u"p", u"ab\" c d"}},
      {u"p \"\"", {u"p", u""}},
      {u"p \"", {u"p", u""}},
      {u"p\ta\t\tb  ", {u"p", u"a", u"b"}},
      // Only blanks and tabs separate.
      {u"p a\nb", {u"p", u"a\nb"}},
      // The program name: quotes group and go, backslashes stay.
      {u"\"C:\\Program Files\\x.exe\" -a", {u"C:\\Program Files\\x.exe", u"-a"}},
      {u"C:\\dir\\\"x y\" z", {u"C:\\dir\\x y", u"z"}},
      {u"a\\\\\"b", {u"a\\\\b"}},
      {u"", {u""}},
      {u"\"\" x", {u"", u"x"}},
  };
  for (const SplitCase& c : cases) {
    EXPECT_EQ(SplitCommandLine(c.line), c.argv) << testing::Utf8(c.line);
  }
}

TEST(ProcessCommandLineTest, JoinSplitsBackToTheSameWords) {
  const Words cases[] = {
      {u"prog"},
      {u"C:\\Program Files\\x.exe", u"a b", u""},
      {u"p", u"\"", u"\\", u"\\\\", u"a\\", u"a \\", u"\\\"", u"x\"y z\\\\"},
      {u"p", u"\t", u"é 日本"},
      {u""},
  };
  for (const Words& argv : cases) {
    const std::u16string line = JoinCommandLine(argv);
    EXPECT_EQ(SplitCommandLine(line), argv) << testing::Utf8(line);
  }
  EXPECT_EQ(JoinCommandLine({u"C:\\a b\\x.exe", u"plain", u"with space"}),
            u"\"C:\\a b\\x.exe\" plain \"with space\"");
}

// Argument lists that exercise the quoting rules, for the oracle tests.
const std::vector<std::vector<std::string>>& OracleCases() {
  static const std::vector<std::vector<std::string>> cases = {
      {"plain"},
      {"a b", "", "c"},
      {"\"quoted\"", "back\\slash", "trail\\", "trail space\\"},
      {"\\\\\"", "\\\\", "a\\\\\\\"b"},
      {"tab\there", "é", "日本語 text"},
      {"x\"y z\\\\", " leading", "trailing "},
  };
  return cases;
}

std::string Hex(const std::string& text) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

std::string Unhex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

std::vector<std::string> SplitOn(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

// python3's subprocess.list2cmdline, which quotes by the Microsoft C run time's rules, makes the
// command lines; our split must give the arguments back.
TEST(ProcessCommandLineOracleTest, SplitsWhatPythonQuotesForTheRunTime) {
  if (!testing::HaveProgram("python3")) FAIL() << "needs python3";
  std::string input;
  for (const auto& args : OracleCases()) {
    std::string line;
    for (const std::string& arg : args) line += (line.empty() ? "" : ",") + Hex(arg);
    input += line + "\n";
  }
  const char* script =
      "import subprocess, sys\n"
      "for line in sys.stdin.read().splitlines():\n"
      "    args = [bytes.fromhex(a).decode() for a in line.split(',')]\n"
      "    print(subprocess.list2cmdline(args).encode().hex())\n";
  auto result = testing::RunProgram({"python3", "-c", script}, input);
  ASSERT_TRUE(result.has_value());
  ASSERT_EQ(result->exit_code, 0) << result->err;
  const std::vector<std::string> lines = SplitOn(result->out, '\n');
  ASSERT_GE(lines.size(), OracleCases().size());
  for (std::size_t i = 0; i < OracleCases().size(); ++i) {
    const std::u16string line = fs::FromUtf8("prog " + Unhex(lines[i]));
    Words expected = {u"prog"};
    for (const std::string& arg : OracleCases()[i]) expected.push_back(fs::FromUtf8(arg));
    EXPECT_EQ(SplitCommandLine(line), expected) << testing::Utf8(line);
  }
}

// A real child receives the argv of each command line: python3 prints what it got.
TEST(ProcessCommandLineOracleTest, PythonChildPrintsTheArgumentsOfItsCommandLine) {
  if (!testing::HaveProgram("python3")) FAIL() << "needs python3";
  const std::u16string script =
      u"\"import sys; print(','.join(a.encode().hex() for a in sys.argv[1:]))\"";
  for (const auto& args : OracleCases()) {
    Words words;
    for (const std::string& arg : args) words.push_back(fs::FromUtf8(arg));
    // Each argument quoted by our join, which the run time's split must undo.
    std::u16string line = u"python3 -c " + script;
    for (const std::u16string& word : words) line += u" " + JoinCommandLine({u"x", word}).substr(2);
    testing::Captured run = testing::RunCaptured(line);
    ASSERT_EQ(run.start_error, 0u);
    ASSERT_EQ(run.exit_code, std::optional<DWORD>(0));
    std::string printed = run.out;
    while (!printed.empty() && printed.back() == '\n') printed.pop_back();
    std::vector<std::string> got;
    for (const std::string& hex : SplitOn(printed, ',')) got.push_back(Unhex(hex));
    EXPECT_EQ(got, args) << testing::Utf8(line);
  }
}

// A program of the system's kind reads the exact text it was started with, blanks and quotes as
// written; a program started otherwise joins its argv.
TEST(ProcessCommandLineOracleTest, OurProgramReadsTheExactCommandLine) {
  const std::u16string line = testing::ChildProgram() + u"   command-line  \"a  b\"\t\"\"  é";
  testing::Captured run = testing::RunCaptured(line);
  ASSERT_EQ(run.start_error, 0u);
  EXPECT_EQ(run.out, testing::Utf8(line) + "\n");
  // The variable inherited through a shell is not the grandchild's: it joins its own argv.
  const std::string program = testing::ProgramDirectory() + "/platform_test_child";
  auto direct = testing::RunProgram(
      {"sh", "-c", "VELDRANE_COMMAND_LINE='x y' \"$0\" command-line 'a b'", program});
  ASSERT_TRUE(direct.has_value());
  EXPECT_EQ(
      direct->out,
      testing::Utf8(JoinCommandLine({fs::FromUtf8(program), u"command-line", u"a b"})) + "\n");
}

}  // namespace
}  // namespace plat
