/*
 * Tests the vmachine "reg" command. Most tests run it in-process through Reg, which captures the
 * exit code and both streams, against the fixture's temporary machine root. The tests cover
 * setting and listing, querying, deleting and refusals. Results are cross-checked with the
 * registry calls (RegOpenKeyExW, RegQueryValueExW) in the same root. The last test runs the built
 * program under env, with VELDRANE_ROOT naming that root.
 */
#include "platform/tool/reg_command.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/testing/run_program.h"
#include "platform/testing/temp_root.h"

namespace {

using namespace plat;

struct Outcome {
  int code;
  std::string out;
  std::string err;
};

// Buffers output and error separately so tests can compare exact text, including trailing
// newlines.
Outcome Reg(const std::vector<std::string>& args) {
  std::ostringstream out;
  std::ostringstream err;
  int code = vmachine::RunRegCommand(args, out, err);
  return {code, out.str(), err.str()};
}

class RegCommandTest : public ::testing::Test {
 protected:
  // A gtest fixture is built per test, so each test starts from its own machine root.
  plat::testing::TempMachineRoot root_;
};

TEST_F(RegCommandTest, SetsEveryTypeAndListsThem) {
  const std::string key = "HKLM\\Software\\Veldrane Corp\\Tool";
  // Each case has the arguments after "set key" and the expected list line: name, tab, type, tab,
  // value. The expected lines show the conversions: type names match in any case, with or without
  // REG_. SZ words are joined by spaces, MULTI_SZ strings are shown with \0 between them, and
  // DWORD "0x2a" lists as 42. BINARY hex pieces are joined ("00 ff", "10" gives 00ff10), and an
  // empty name lists as (Default).
  const struct {
    std::vector<std::string> set;
    std::string listed;
  } cases[] = {
      {{"Text", "SZ", "hello", "world"}, "Text\tREG_SZ\thello world"},
      {{"Path", "REG_EXPAND_SZ", "%TEMP%\\x"}, "Path\tREG_EXPAND_SZ\t%TEMP%\\x"},
      {{"List", "multi_sz", "a", "bé"}, "List\tREG_MULTI_SZ\ta\\0bé"},
      {{"Count", "DWORD", "0x2a"}, "Count\tREG_DWORD\t42"},
      {{"Big", "QWORD", "18446744073709551615"}, "Big\tREG_QWORD\t18446744073709551615"},
      {{"Blob", "BINARY", "00 ff", "10"}, "Blob\tREG_BINARY\t00ff10"},
      {{"", "SZ", "unnamed"}, "(Default)\tREG_SZ\tunnamed"},
  };
  // Subkeys list before values, with a trailing backslash; values follow in the order they were
  // set.
  std::string expected = "Sub\\\n";
  ASSERT_EQ(Reg({"set", key + "\\Sub", "x", "DWORD", "1"}).code, 0);
  for (const auto& c : cases) {
    std::vector<std::string> args = {"set", key};
    args.insert(args.end(), c.set.begin(), c.set.end());
    Outcome set = Reg(args);
    ASSERT_EQ(set.code, 0) << set.err;
    expected += c.listed + "\n";
  }
  Outcome list = Reg({"list", key});
  EXPECT_EQ(list.code, 0);
  EXPECT_EQ(list.out, expected);

  // What the tool wrote is what the calls read.
  HKEY handle = nullptr;
  // The path differs in letter case from the one written, so key names must match
  // case-insensitively.
  ASSERT_EQ(
      RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\veldrane corp\\tool", 0, KEY_READ, &handle), 0);
  DWORD value = 0;
  DWORD size = sizeof(value);
  DWORD type = 0;
  // The value name "count" is lower case too, and "0x2a" must read back as 42.
  EXPECT_EQ(RegQueryValueExW(handle, u"count", nullptr, &type,
                             reinterpret_cast<std::uint8_t*>(&value), &size),
            0);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(value, 42u);
  RegCloseKey(handle);
}

TEST_F(RegCommandTest, QueriesOneValue) {
  const std::string key = "hkcu\\Software\\Tool";
  ASSERT_EQ(Reg({"set", key, "Servers", "MULTI_SZ", "one", "two"}).code, 0);
  ASSERT_EQ(Reg({"set", key, "Name", "SZ", "Veldrane"}).code, 0);
  EXPECT_EQ(Reg({"query", key, "servers"}).out, "one\ntwo\n");
  EXPECT_EQ(Reg({"query", "HKEY_CURRENT_USER\\software\\tool", "NAME"}).out, "Veldrane\n");
  Outcome missing = Reg({"query", key, "absent"});
  EXPECT_EQ(missing.code, 1);
  // A missing value gives exit code 1 and an error line with the key as typed plus code 2.
  EXPECT_EQ(missing.err, "vmachine reg: hkcu\\Software\\Tool absent: error 2\n");
}

TEST_F(RegCommandTest, DeletesValuesAndWholeTrees) {
  ASSERT_EQ(Reg({"set", "HKLM\\Software\\Gone\\A\\B", "v", "DWORD", "1"}).code, 0);
  ASSERT_EQ(Reg({"set", "HKLM\\Software\\Gone", "keep", "DWORD", "2"}).code, 0);
  EXPECT_EQ(Reg({"delete", "HKLM\\Software\\Gone\\A\\B", "v"}).code, 0);
  // Deleting the only value leaves key B in place but empty, so list prints nothing.
  EXPECT_EQ(Reg({"list", "HKLM\\Software\\Gone\\A\\B"}).out, "");
  // Without a value name, delete removes the key and everything under it, so a later list fails
  // with 1.
  EXPECT_EQ(Reg({"delete", "HKLM\\Software\\Gone"}).code, 0);
  EXPECT_EQ(Reg({"list", "HKLM\\Software\\Gone"}).code, 1);
}

TEST_F(RegCommandTest, RefusesWhatItCannotDo) {
  // Code 2 covers bad usage: missing arguments, an unknown root or verb, an unknown type, a DWORD
  // of 2^32, trailing junk or odd hex. Code 1 covers an absent key.
  const struct {
    std::vector<std::string> args;
    int code;
  } cases[] = {
      {{}, 2},
      {{"list"}, 2},
      {{"list", "HKXX\\Software"}, 2},
      {{"frobnicate", "HKLM\\Software"}, 2},
      {{"set", "HKLM\\Software\\T", "v", "FLOAT", "1"}, 2},
      {{"set", "HKLM\\Software\\T", "v", "DWORD", "4294967296"}, 2},
      {{"set", "HKLM\\Software\\T", "v", "DWORD", "12x"}, 2},
      {{"set", "HKLM\\Software\\T", "v", "BINARY", "abc"}, 2},
      {{"list", "HKLM\\Software\\Absent"}, 1},
      {{"delete", "HKLM\\Software\\Absent"}, 1},
  };
  for (const auto& c : cases) {
    Outcome outcome = Reg(c.args);
    EXPECT_EQ(outcome.code, c.code) << (c.args.empty() ? "" : c.args[0]);
    // Every refusal, whatever its code, must explain itself on standard error.
    EXPECT_FALSE(outcome.err.empty());
  }
}

TEST_F(RegCommandTest, TheProgramWorksOnTheMachineItsEnvironmentNames) {
  const std::string root = "VELDRANE_ROOT=" + root_.path();
  auto set = plat::testing::RunProgram({"env", root, VMACHINE_PATH, "reg", "set",
                                        "HKLM\\Software\\Veldrane Corp", "Version", "SZ", "1.0"});
  ASSERT_TRUE(set.has_value());
  EXPECT_EQ(set->exit_code, 0) << set->err;
  auto list =
      plat::testing::RunProgram({"env", root, VMACHINE_PATH, "reg", "list", "HKLM\\Software"});
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(list->exit_code, 0) << list->err;
  // A fresh root already holds Software\Classes.
  EXPECT_EQ(list->out, "Classes\\\nVeldrane Corp\\\n");
  // The tool's write is in this machine's store.
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Veldrane Corp", 0, KEY_READ, &key), 0);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(key, u"Version", nullptr, nullptr, nullptr, &size), 0);
  // "1.0" plus its terminator is 4 UTF-16 units, 2 bytes each, giving 8 bytes.
  EXPECT_EQ(size, 8u);
  RegCloseKey(key);
  auto usage = plat::testing::RunProgram({"env", root, VMACHINE_PATH});
  ASSERT_TRUE(usage.has_value());
  // With no subcommand the program exits with the usage code 2.
  EXPECT_EQ(usage->exit_code, 2);
}

}  // namespace
