/*
 * Runs RunRegCommand inside the test process through Reg, which captures the exit code and both
 * streams, while a TempMachineRoot is held for each test. Results are checked both through the
 * tool's own output and through direct plat registry calls on the same store. Some tests start the
 * built vmachine program with VELDRANE_ROOT naming that root. Others edit the machine hive's
 * database with sqlite3 to create states the registry calls cannot make.
 */
#include "programs/vmachine/reg_command.h"

#include <gtest/gtest.h>

#include <chrono>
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

Outcome Reg(const std::vector<std::string>& args) {
  std::ostringstream out;
  std::ostringstream err;
  int code = vmachine::RunRegCommand(args, out, err);
  return {code, out.str(), err.str()};
}

class RegCommandTest : public ::testing::Test {
 protected:
  plat::testing::TempMachineRoot root_;
};

TEST_F(RegCommandTest, SetsEveryTypeAndListsThem) {
  const std::string key = "HKLM\\Software\\Veldrane Corp\\Tool";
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
  // A sub-key is made first, so the list must begin with its line: sub-keys come before values.
  std::string expected = "Sub\\\n";
  ASSERT_EQ(Reg({"set", key + "\\Sub", "x", "DWORD", "1"}).code, 0);
  for (const auto& c : cases) {
    std::vector<std::string> args = {"set", key};
    args.insert(args.end(), c.set.begin(), c.set.end());
    Outcome set = Reg(args);
    ASSERT_EQ(set.code, 0) << set.err;
    // The expected lines follow the order in which the values were written, which is the order
    // list must print them in.
    expected += c.listed + "\n";
  }
  Outcome list = Reg({"list", key});
  EXPECT_EQ(list.code, 0);
  EXPECT_EQ(list.out, expected);

  // What the tool wrote is what the calls read.
  HKEY handle = nullptr;
  // The key and value names are opened in a different letter case from the one written, so the
  // match must not depend on case.
  ASSERT_EQ(
      RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\veldrane corp\\tool", 0, KEY_READ, &handle), 0);
  DWORD value = 0;
  DWORD size = sizeof(value);
  DWORD type = 0;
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
  // The value name matches without regard to case, and each MULTI_SZ string comes out on its own
  // line.
  EXPECT_EQ(Reg({"query", key, "servers"}).out, "one\ntwo\n");
  EXPECT_EQ(Reg({"query", "HKEY_CURRENT_USER\\software\\tool", "NAME"}).out, "Veldrane\n");
  Outcome missing = Reg({"query", key, "absent"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.err, "vmachine reg: hkcu\\Software\\Tool absent: error 2\n");
}

TEST_F(RegCommandTest, DeletesValuesAndWholeTrees) {
  ASSERT_EQ(Reg({"set", "HKLM\\Software\\Gone\\A\\B", "v", "DWORD", "1"}).code, 0);
  ASSERT_EQ(Reg({"set", "HKLM\\Software\\Gone", "keep", "DWORD", "2"}).code, 0);
  EXPECT_EQ(Reg({"delete", "HKLM\\Software\\Gone\\A\\B", "v"}).code, 0);
  // Deleting the only value leaves key B in place, with nothing left to list.
  EXPECT_EQ(Reg({"list", "HKLM\\Software\\Gone\\A\\B"}).out, "");
  EXPECT_EQ(Reg({"delete", "HKLM\\Software\\Gone"}).code, 0);
  // The whole tree is gone, so list is refused with exit code 1.
  EXPECT_EQ(Reg({"list", "HKLM\\Software\\Gone"}).code, 1);
}

TEST_F(RegCommandTest, RefusesWhatItCannotDo) {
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
    // Every refusal, of either kind, writes something on err.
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
  // A new machine hive holds Classes and Winlogon's key under Microsoft.
  EXPECT_EQ(list->out, "Classes\\\nMicrosoft\\\nVeldrane Corp\\\n");
  // The tool's write is in this machine's store.
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Veldrane Corp", 0, KEY_READ, &key), 0);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(key, u"Version", nullptr, nullptr, nullptr, &size), 0);
  // Eight bytes: three UTF-16 units for "1.0" plus their NUL.
  EXPECT_EQ(size, 8u);
  RegCloseKey(key);
  // Without a subcommand, the program answers with a usage error.
  auto usage = plat::testing::RunProgram({"env", root, VMACHINE_PATH});
  ASSERT_TRUE(usage.has_value());
  EXPECT_EQ(usage->exit_code, 2);
}

TEST_F(RegCommandTest, ARootIsNeverDeleted) {
  ASSERT_EQ(Reg({"set", "HKLM\\Software\\Kept", "v", "DWORD", "1"}).code, 0);
  ASSERT_EQ(Reg({"set", "HKCR\\.kept", "", "SZ", "Kept.File"}).code, 0);
  ASSERT_EQ(Reg({"set", "HKCC\\Kept", "v", "DWORD", "1"}).code, 0);
  ASSERT_EQ(Reg({"set", "HKCU\\Software\\Kept", "v", "DWORD", "1"}).code, 0);
  // Each bare root (with or without trailing backslashes), and each key standing for a root such
  // as HKLM\SOFTWARE or HKLM\Software\Classes, must be refused with error 5, access denied.
  for (const char* root :
       {"HKLM", "HKLM\\", "hklm\\\\", "HKEY_LOCAL_MACHINE", "HKCR", "HKCR\\", "HKCU", "HKCC", "HKU",
        "HKLM\\SOFTWARE", "HKLM\\Software\\Classes", "HKLM\\SYSTEM"}) {
    Outcome outcome = Reg({"delete", root});
    EXPECT_EQ(outcome.code, 1) << root;
    EXPECT_NE(outcome.err.find("error 5"), std::string::npos) << root << ": " << outcome.err;
  }
  // The values written under each root before the refused deletes must still be there afterwards.
  for (const char* kept :
       {"HKLM\\Software\\Kept", "HKCR\\.kept", "HKCC\\Kept", "HKCU\\Software\\Kept"}) {
    EXPECT_EQ(Reg({"list", kept}).code, 0) << kept;
  }
}

// A name or a text holding a tab and a line feed would otherwise forge a line of its own.
TEST_F(RegCommandTest, ListWritesControlCharactersAsEscapes) {
  HKEY key = nullptr;
  // Made through the registry calls directly, so that the key name holds a control character.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Forged\\sub\x01key", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            0);
  RegCloseKey(key);
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Forged", 0, KEY_ALL_ACCESS, &key), 0);
  // Holds a line feed, the line separator U+2028 and the C1 control U+0085; the size passed
  // includes the terminating NUL.
  const std::u16string data = u"x\ny\u2028z\u0085";
  ASSERT_EQ(RegSetValueExW(key, u"a\tREG_SZ\tforged\nb", 0, REG_SZ,
                           reinterpret_cast<const std::uint8_t*>(data.c_str()),
                           static_cast<DWORD>((data.size() + 1) * 2)),
            0);
  // sizeof counts the array's own terminating NUL, so the stored units are one\0tw\to\0\0.
  const char16_t list[] = u"one\0tw\to\0";  // and the final NUL
  ASSERT_EQ(RegSetValueExW(key, u"List", 0, REG_MULTI_SZ,
                           reinterpret_cast<const std::uint8_t*>(list), sizeof(list)),
            0);
  RegCloseKey(key);
  Outcome listed = Reg({"list", "HKLM\\Software\\Forged"});
  EXPECT_EQ(listed.code, 0);
  EXPECT_EQ(listed.out,
            "sub\\u0001key\\\n"
            "a\\u0009REG_SZ\\u0009forged\\u000Ab\tREG_SZ\tx\\u000Ay\\u2028z\\u0085\n"
            "List\tREG_MULTI_SZ\tone\\0tw\\u0009o\n");
  Outcome queried = Reg({"query", "HKLM\\Software\\Forged", "List"});
  EXPECT_EQ(queried.out, "one\ntw\\u0009o\n");
}

// Runs the sqlite3 program on the machine hive's database; false (a failure of the test) when
// there is none.
bool ChangeMachineHive(const std::string& root, const std::string& sql) {
  // A failed sqlite3 run is recorded as a test failure through EXPECT_TRUE; the return value only
  // tells whether the program exists.
  if (!plat::testing::HaveProgram("sqlite3")) {
    ADD_FAILURE() << "no sqlite3 program";
    return false;
  }
  auto result = plat::testing::RunProgram(
      {"sqlite3", "-cmd", ".timeout 20000", root + "/registry/machine/HKLM.db", sql});
  EXPECT_TRUE(result && result->exit_code == 0) << (result ? result->err : "not started");
  return true;
}

// A store made before keys had a depth limit may hold a chain of any depth: it is deleted in
// time and memory in proportion to its keys.
TEST_F(RegCommandTest, DeletesAChainOfAnyDepth) {
  ASSERT_EQ(Reg({"set", "HKLM\\Software\\DeepChain", "v", "DWORD", "1"}).code, 0);
  ASSERT_EQ(Reg({"set", "HKLM\\Software\\Sibling", "v", "DWORD", "1"}).code, 0);
  // 20,000 keys "L", each below the one before, below DeepChain ("DEEPCHAIN" as UTF-16BE).
  const bool planted = ChangeMachineHive(
      root_.path(),
      "CREATE TEMP TABLE base AS SELECT (SELECT max(id) FROM keys) AS top, "
      "(SELECT id FROM keys WHERE fold = x'00440045004500500043004800410049004E') AS deep;"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
      "INSERT INTO keys(id, parent, name, fold, written) "
      "SELECT top + i, CASE i WHEN 1 THEN deep ELSE top + i - 1 END, 'L', x'004C', 0 "
      "FROM n, base;");
  ASSERT_TRUE(planted);
  HKEY deep = nullptr;
  std::u16string chain = u"Software\\DeepChain";
  // Opening a key 600 levels down confirms that the planted chain is reachable through the
  // registry before it is deleted.
  for (int level = 0; level < 600; ++level) chain += u"\\L";
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, chain.c_str(), 0, KEY_READ, &deep), 0);
  RegCloseKey(deep);
  const std::string root = "VELDRANE_ROOT=" + root_.path();
  // The delete runs in a separate program against the same store, so its time and memory are those
  // of one real invocation.
  auto deleted = plat::testing::RunProgram(
      {"env", root, VMACHINE_PATH, "reg", "delete", "HKLM\\Software\\DeepChain"});
  ASSERT_TRUE(deleted.has_value());
  EXPECT_EQ(deleted->exit_code, 0) << deleted->err;
  EXPECT_EQ(Reg({"list", "HKLM\\Software\\DeepChain"}).code, 1);
  // Only the chain went away; the sibling key and the keys the hive already held remain.
  EXPECT_EQ(Reg({"list", "HKLM\\Software"}).out, "Classes\\\nMicrosoft\\\nSibling\\\n");
}

// A store whose keys for HKCR and HKCC were deleted (as an older store let happen) has them again
// as soon as a process opens it to write.
TEST_F(RegCommandTest, KeysStandingForRootsAreMadeAgain) {
  ASSERT_EQ(Reg({"set", "HKLM\\Software\\Kept", "v", "DWORD", "1"}).code, 0);
  // "CLASSES" and "CURRENT" as UTF-16BE.
  const bool removed =
      ChangeMachineHive(root_.path(),
                        "DELETE FROM keys WHERE fold IN (x'0043004C00410053005300450053', "
                        "x'00430055005200520045004E0054');");
  ASSERT_TRUE(removed);
  const std::string root = "VELDRANE_ROOT=" + root_.path();
  // Each run of the program opens the store to write, which restores the removed keys, so listing
  // either root succeeds.
  for (const char* key : {"HKCR", "HKCC"}) {
    auto listed = plat::testing::RunProgram({"env", root, VMACHINE_PATH, "reg", "list", key});
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(listed->exit_code, 0) << key << ": " << listed->err;
  }
}

}  // namespace
