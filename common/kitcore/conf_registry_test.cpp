// The registry object: statuses, root names, path splitting, keys, enumeration, deletion, the
// current-user mapping and remote connections. Values are tested in conf_registry_values_test.cpp.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/foundation/testing/text.h"
#include "common/kitcore/conf_registry_impl.h"
#include "common/kitcore/testing/conf_registry_test_util.h"
#include "platform/security.h"
#include "platform/testing/run_program.h"

namespace {

using namespace conf_registry_test;
using foundation_testing::S;
using foundation_testing::Utf8;
using plat::HKEY;

// Each listed Win32 error maps to its own status in the run 0xE1370065 to 0xE1370077.
// ConfRegistryDefaultText gives that status the text shown, with its "{e}" prefix. The failure tag
// names the Win32 code, so a bad row is easy to find.
TEST(ConfRegistryStatusTest, MapsEveryListedWin32ErrorAndFoldsTheRest) {
  const struct {
    plat::LONG win32;
    std::uint32_t status;
    const char* text;
  } cases[] = {
      {31, 0xE1370065, "{e}Operation failed"},
      {259, 0xE1370066, "{e}No more subkeys"},
      {234, 0xE1370067, "{e}lpName buffer is too small to receive the name of the key"},
      {1450, 0xE1370068, "{e}No system resources"},
      {2, 0xE1370069, "{e}File not found"},
      {5, 0xE137006A, "{e}Access denied"},
      {6, 0xE137006B, "{e}Invalid handle"},
      {12, 0xE137006C, "{e}Invalid access"},
      {13, 0xE137006D, "{e}Invalid data"},
      {87, 0xE137006E, "{e}Invalid parameter"},
      {29, 0xE137006F, "{e}Write fault"},
      {30, 0xE1370070, "{e}Read fault"},
      {8, 0xE1370071, "{e}Not enough memory"},
      {14, 0xE1370072, "{e}Out of memory"},
      {1630, 0xE1370073, "{e}Unsupported type"},
      {80, 0xE1370074, "{e}File exists"},
      {53, 0xE1370075, "{e}Bad nework path"},
      {1010, 0xE1370076, "{e}Bad key"},
      {3, 0xE1370077, "{e}Path not found"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ConfRegistryStatus(c.win32), c.status) << c.win32;
    EXPECT_STREQ(ConfRegistryDefaultText(c.status), c.text) << c.win32;
  }
  // Success stays 0 and is not mapped to a failure status.
  EXPECT_EQ(ConfRegistryStatus(0), 0u);
  // 1018 and -1 are not in the table, so both fold to 0xE1370065, the "Operation failed" status.
  EXPECT_EQ(ConfRegistryStatus(1018), 0xE1370065u);
  EXPECT_EQ(ConfRegistryStatus(-1), 0xE1370065u);
  // Text lookup returns null for success and for 0xE1370078, the first code past the table's end.
  EXPECT_EQ(ConfRegistryDefaultText(0), nullptr);
  EXPECT_EQ(ConfRegistryDefaultText(0xE1370078), nullptr);
}

// Every predefined root parses from both its long and its short name. The reverse lookups return
// exactly these spellings, so a name printed by the registry parses back to the same handle.
TEST_F(ConfRegistryTest, RootNamesParseAndPrintBothWays) {
  const struct {
    const char* long_name;
    const char* short_name;
    std::uintptr_t value;
  } cases[] = {
      {"HKEY_LOCAL_MACHINE", "HKLM", 0x80000002},
      {"HKEY_USERS", "HKU", 0x80000003},
      {"HKEY_CURRENT_CONFIG", "HKCC", 0x80000005},
      {"HKEY_CURRENT_USER", "HKCU", 0x80000001},
      {"HKEY_CLASSES_ROOT", "HKCR", 0x80000000},
      {"HKEY_DYN_DATA", "HKDD", 0x80000006},
      {"HKEY_PERFORMANCE_DATA", "HKPD", 0x80000004},
      {"HKEY_PERFORMANCE_NLSTEXT", "HKPN", 0x80000060},
      {"HKEY_PERFORMANCE_TEXT", "HKPT", 0x80000050},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(registry_.ParseRoot(S(c.long_name)), Root(c.value)) << c.long_name;
    EXPECT_EQ(registry_.ParseRoot(S(c.short_name)), Root(c.value)) << c.short_name;
    EXPECT_EQ(Utf8(registry_.RootLongName(Root(c.value))), c.long_name);
    EXPECT_EQ(Utf8(registry_.RootShortName(Root(c.value))), c.short_name);
  }
}

// Root parsing is case-sensitive and matches the whole string. Lower or mixed case, empty text, a
// space on either side, a trailing backslash and a bare prefix all give null.
TEST_F(ConfRegistryTest, RootNamesAreExactAndOtherKeysHaveNone) {
  for (const char* name : {"hklm", "Hkey_Local_Machine", "", "HKLM ", " HKLM", "HKLM\\", "HK"}) {
    EXPECT_EQ(registry_.ParseRoot(S(name)), nullptr) << name;
  }
  // These 6 bytes begin with "HKLM" but hold an embedded zero and one more byte. They must not
  // match, so the full length is compared and not just the text before the zero.
  EXPECT_EQ(registry_.ParseRoot(StringC::FromBytes("HKLM\0x", 6, kEncAscii)), nullptr);
  HKEY key = nullptr;
  // A handle from CreateKey is not a predefined root, so both name lookups give empty text for it.
  ASSERT_EQ(registry_.CreateKey(plat::HKEY_LOCAL_MACHINE, S("Software\\Names"), &key), kOk);
  EXPECT_TRUE(registry_.RootLongName(key).IsEmpty());
  EXPECT_TRUE(registry_.RootShortName(key).IsEmpty());
  // This value sits next to the table's handles but is not one of them, so it has no short name
  // either.
  EXPECT_TRUE(registry_.RootShortName(Root(0x80000007)).IsEmpty());
  EXPECT_EQ(registry_.CloseKey(key), kOk);
}

// SplitPath takes the text before the first backslash as the root and the text after the last
// backslash as the value name. Everything between, trailing backslash kept, becomes the key path.
// A trailing backslash on the input therefore gives an empty value name.
TEST_F(ConfRegistryTest, SplitPathSeparatesRootKeyPathAndValueName) {
  const struct {
    const char* text;
    std::uint32_t status;
    std::uintptr_t root;
    const char* path;
    const char* value;
  } cases[] = {
      {"HKLM\\Software\\Key\\Value", kOk, 0x80000002, "Software\\Key\\", "Value"},
      {"HKEY_CURRENT_USER\\Software\\Value", kOk, 0x80000001, "Software\\", "Value"},
      {"HKLM\\Value", kOk, 0x80000002, "", "Value"},
      {"HKU\\S-1-5-18\\Key\\", kOk, 0x80000003, "S-1-5-18\\Key\\", ""},
      {"HKLM", 0xE1370077, 0x80000002, "", nullptr},
      {"hklm\\Software\\Value", 0xE1370077, 0, nullptr, nullptr},
      {"\\Software\\Value", 0xE1370077, 0, nullptr, nullptr},
  };
  // Outputs are preset so each case shows which ones SplitPath wrote. "HKLM" alone sets the root
  // and an empty path, writes no value and fails with 0xE1370077. An unknown or empty root name
  // writes neither path nor value and leaves the root as Root(0).
  for (const auto& c : cases) {
    HKEY root = Root(1);
    StringC path = S("unset");
    StringC value = S("unset");
    EXPECT_EQ(registry_.SplitPath(S(c.text), &root, &path, &value), c.status) << c.text;
    EXPECT_EQ(root, Root(c.root)) << c.text;
    EXPECT_EQ(Utf8(path), c.path ? c.path : "unset") << c.text;
    EXPECT_EQ(Utf8(value), c.value ? c.value : "unset") << c.text;
  }
}

// With no value-name output, the last part stays in the key path. "HKLM\\Software\\Key\\Value"
// gives the whole "Software\\Key\\Value", and a bare "HKLM" succeeds with an empty path instead of
// failing with 0xE1370077.
TEST_F(ConfRegistryTest, SplitPathWithoutValueNameKeepsTheWholeKeyPath) {
  StringC path;
  EXPECT_EQ(registry_.SplitPath(S("HKLM\\Software\\Key\\Value"), nullptr, &path, nullptr), kOk);
  EXPECT_EQ(Utf8(path), "Software\\Key\\Value");
  EXPECT_EQ(registry_.SplitPath(S("HKLM"), nullptr, &path, nullptr), kOk);
  EXPECT_EQ(Utf8(path), "");
  // Without an out root the root's name is not checked.
  StringC value;
  // "nothing" is no root, yet the call succeeds because no root was asked for. The value name is
  // still the text after the last backslash.
  EXPECT_EQ(registry_.SplitPath(S("nothing\\Value"), nullptr, nullptr, &value), kOk);
  EXPECT_EQ(Utf8(value), "Value");
  // Every output may be null at once.
  EXPECT_EQ(registry_.SplitPath(S("HKLM\\x"), nullptr, nullptr, nullptr), kOk);
}

// The three parts from SplitPath are fed straight into WriteString. They must land where a read
// with the plain root and "Software\\Split" finds them, for both spellings of two roots. Each pass
// overwrites Value with its own input text and reads that text back.
TEST_F(ConfRegistryTest, SplitPathResultsAddressTheRegistry) {
  for (const char* text :
       {"HKLM\\Software\\Split\\Value", "HKEY_LOCAL_MACHINE\\Software\\Split\\Value",
        "HKCU\\Software\\Split\\Value", "HKEY_CURRENT_USER\\Software\\Split\\Value"}) {
    HKEY root = nullptr;
    StringC path;
    StringC value;
    ASSERT_EQ(registry_.SplitPath(S(text), &root, &path, &value), kOk) << text;
    ASSERT_EQ(registry_.WriteString(root, path, value, S(text)), kOk) << text;
    StringC read;
    ASSERT_EQ(registry_.ReadString(root, S("Software\\Split"), S("Value"), &read), kOk);
    EXPECT_EQ(Utf8(read), text);
  }
}

// CreateKey makes every missing level in one call, here A and then B under Software\Keys, and
// accepts a null output.
TEST_F(ConfRegistryTest, CreateOpenAndCloseKeys) {
  HKEY key = nullptr;
  // Opening a missing key fails with 0xE1370069 (File not found) and nulls the output.
  EXPECT_EQ(registry_.OpenKey(plat::HKEY_LOCAL_MACHINE, S("Software\\Keys"), &key), 0xE1370069u);
  EXPECT_EQ(key, nullptr);
  ASSERT_EQ(registry_.CreateKey(plat::HKEY_LOCAL_MACHINE, S("Software\\Keys\\A\\B"), nullptr), kOk);
  ASSERT_EQ(registry_.OpenKey(plat::HKEY_LOCAL_MACHINE, S("Software\\Keys\\A"), &key), kOk);
  ASSERT_NE(key, nullptr);
  // An open key serves as the root of further operations.
  HKEY child = nullptr;
  ASSERT_EQ(registry_.OpenKey(key, S("B"), &child), kOk);
  EXPECT_EQ(registry_.CloseKey(child), kOk);
  // After CloseKeyAlias the handle counts as closed. A later CloseKey on it therefore reports
  // 0xE137006B (Invalid handle).
  EXPECT_EQ(registry_.CloseKeyAlias(key), kOk);
  EXPECT_TRUE(IsClosed(key));
  EXPECT_EQ(registry_.CloseKey(key), 0xE137006Bu);
  // OpenKey with no output is rejected with 0xE137006E (Invalid parameter).
  EXPECT_EQ(registry_.OpenKey(plat::HKEY_LOCAL_MACHINE, S("Software"), nullptr), 0xE137006Eu);
  // A doubled backslash leaves an empty part in the path, which is reported as a bad key
  // (0xE1370076), and the output is nulled.
  EXPECT_EQ(registry_.CreateKey(plat::HKEY_LOCAL_MACHINE, S("Software\\\\Bad"), &key), 0xE1370076u);
  EXPECT_EQ(key, nullptr);
}

// Opening with only KEY_QUERY_VALUE must not widen the rights. A later sub-key enumeration through
// that handle is denied with 0xE137006A.
TEST_F(ConfRegistryTest, OpenKeyWithAccessAsksForExactlyThatAccess) {
  ASSERT_EQ(registry_.CreateKey(plat::HKEY_LOCAL_MACHINE, S("Software\\Access"), nullptr), kOk);
  HKEY key = nullptr;
  ASSERT_EQ(registry_.OpenKeyWithAccess(plat::HKEY_LOCAL_MACHINE, S("Software\\Access"),
                                        plat::KEY_QUERY_VALUE, &key),
            kOk);
  // Enumerating sub-keys needs a right that was not asked for.
  EXPECT_EQ(registry_.EnumKey(key, 0, nullptr), 0xE137006Au);
  registry_.CloseKey(key);

  plat::ThreadTokenOverride user(1);  // not an administrator: HKLM is read-only
  // Under the restricted token, write access to HKLM is denied both when opening a key and through
  // WriteDWord. KEY_READ on the same key still succeeds.
  EXPECT_EQ(registry_.OpenKeyWithAccess(plat::HKEY_LOCAL_MACHINE, S("Software\\Access"),
                                        plat::KEY_WRITE, &key),
            0xE137006Au);
  EXPECT_EQ(registry_.WriteDWord(plat::HKEY_LOCAL_MACHINE, S("Software\\Access"), S("N"), 1),
            0xE137006Au);
  ASSERT_EQ(registry_.OpenKeyWithAccess(plat::HKEY_LOCAL_MACHINE, S("Software\\Access"),
                                        plat::KEY_READ, &key),
            kOk);
  registry_.CloseKey(key);
}

// With an empty value name, TestKey checks only that the key exists. With a name it also checks
// the value.
TEST_F(ConfRegistryTest, TestKeyChecksTheValueAndHandsTheKeyOutEitherWay) {
  ASSERT_EQ(registry_.WriteDWord(plat::HKEY_LOCAL_MACHINE, S("Software\\Test"), S("Present"), 7),
            kOk);
  EXPECT_EQ(registry_.TestKey(plat::HKEY_LOCAL_MACHINE, S("Software\\Test"), S(""), nullptr, 0),
            kOk);
  EXPECT_EQ(
      registry_.TestKey(plat::HKEY_LOCAL_MACHINE, S("Software\\Test"), S("Present"), nullptr, 0),
      kOk);
  // The output is preset to Root(1) to show that TestKey writes it. If the key opens but the value
  // is absent, the status is 0xE1370069, yet a real open key is still handed out and the caller
  // must close it.
  HKEY key = Root(1);
  EXPECT_EQ(registry_.TestKey(plat::HKEY_LOCAL_MACHINE, S("Software\\Test"), S("Absent"), &key, 0),
            0xE1370069u);
  ASSERT_NE(key, nullptr);
  ASSERT_NE(key, Root(1));
  std::int32_t value = 0;
  // The handed-out key serves as a root with an empty path.
  EXPECT_EQ(registry_.ReadDWord(key, S(""), S("Present"), &value), kOk);
  EXPECT_EQ(value, 7);
  registry_.CloseKey(key);
  // When the key itself is missing, the output is set to null, so there is nothing to close.
  EXPECT_EQ(registry_.TestKey(plat::HKEY_LOCAL_MACHINE, S("Software\\NoKey"), S(""), &key, 0),
            0xE1370069u);
  EXPECT_EQ(key, nullptr);
  // The extra access bits are asked for too.
  plat::ThreadTokenOverride user(1);
  // The extra KEY_SET_VALUE right is refused on HKLM for this token, so even a bare existence test
  // fails with 0xE137006A.
  EXPECT_EQ(registry_.TestKey(plat::HKEY_LOCAL_MACHINE, S("Software\\Test"), S(""), nullptr,
                              plat::KEY_SET_VALUE),
            0xE137006Au);
}

// Sub-keys are created as Beta, alpha, Gamma and enumerated as alpha, Beta, Gamma. This is name
// order ignoring case, not creation order.
TEST_F(ConfRegistryTest, EnumeratesSubKeysAndValuesUntilNoMoreItems) {
  for (const char* name : {"Beta", "alpha", "Gamma"}) {
    ASSERT_EQ(registry_.CreateKey(plat::HKEY_LOCAL_MACHINE, S("Software\\Enum\\").Concat(S(name)),
                                  nullptr),
              kOk);
  }
  ASSERT_EQ(registry_.WriteDWord(plat::HKEY_LOCAL_MACHINE, S("Software\\Enum"), S("Second"), 2),
            kOk);
  ASSERT_EQ(
      registry_.WriteString(plat::HKEY_LOCAL_MACHINE, S("Software\\Enum"), S("First"), S("text")),
      kOk);
  HKEY key = nullptr;
  ASSERT_EQ(registry_.OpenKey(plat::HKEY_LOCAL_MACHINE, S("Software\\Enum"), &key), kOk);
  std::vector<std::string> keys;
  StringC name;
  std::uint32_t index = 0;
  // The loop stops at the first non-kOk status, leaving index at the number of sub-keys, 3.
  for (; registry_.EnumKey(key, index, &name) == kOk; ++index) keys.push_back(Utf8(name));
  EXPECT_EQ(keys, (std::vector<std::string>{"alpha", "Beta", "Gamma"}));
  // One past the last sub-key gives 0xE1370066 (No more subkeys).
  EXPECT_EQ(registry_.EnumKey(key, index, &name), 0xE1370066u);
  // A null name output is allowed for an existing index.
  EXPECT_EQ(registry_.EnumKey(key, 0, nullptr), kOk);

  std::uint32_t type = 0;
  std::uint8_t data[8] = {};
  std::uint32_t size = sizeof(data);
  // Values come back in write order, not name order. Second was written before First, so it is
  // index 0.
  ASSERT_EQ(registry_.EnumValue(key, 0, &name, &type, data, &size), kOk);
  EXPECT_EQ(Utf8(name), "Second");
  EXPECT_EQ(type, plat::REG_DWORD);
  // A DWORD takes 4 bytes, with the low byte first, so data[0] holds 2.
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(data[0], 2);
  // The text does not fit: the size needed is reported, the name only on success.
  size = 4;
  EXPECT_EQ(registry_.EnumValue(key, 1, &name, &type, data, &size), 0xE1370067u);
  EXPECT_EQ(Utf8(name), "Second");
  // "text" is 4 UTF-16 units plus a terminator: (4 + 1) * 2 = 10 bytes. That exceeds the 4
  // offered, and name keeps its old "Second".
  EXPECT_EQ(size, 10u);
  size = sizeof(data);
  // With a null data buffer, the call still reports the name, the type and the size the data
  // needs.
  ASSERT_EQ(registry_.EnumValue(key, 1, &name, &type, nullptr, &size), kOk);
  EXPECT_EQ(Utf8(name), "First");
  EXPECT_EQ(type, plat::REG_SZ);
  EXPECT_EQ(size, 10u);
  // Every output may be null.
  EXPECT_EQ(registry_.EnumValue(key, 1, nullptr, nullptr, nullptr, nullptr), kOk);
  // An index past the last value gives the same 0xE1370066 as for sub-keys.
  EXPECT_EQ(registry_.EnumValue(key, 2, &name, nullptr, nullptr, nullptr), 0xE1370066u);
  registry_.CloseKey(key);
}

// Deleting a value removes only that value. A second delete, or a delete under a missing key,
// reports 0xE1370069, and the restricted token cannot delete from HKLM.
TEST_F(ConfRegistryTest, DeleteValueNeedsAnExistingValue) {
  const StringC path = S("Software\\DeleteValue");
  ASSERT_EQ(registry_.WriteDWord(plat::HKEY_LOCAL_MACHINE, path, S("Gone"), 1), kOk);
  ASSERT_EQ(registry_.WriteDWord(plat::HKEY_LOCAL_MACHINE, path, S("Kept"), 2), kOk);
  EXPECT_EQ(registry_.DeleteValue(plat::HKEY_LOCAL_MACHINE, path, S("Gone")), kOk);
  EXPECT_EQ(registry_.DeleteValue(plat::HKEY_LOCAL_MACHINE, path, S("Gone")), 0xE1370069u);
  EXPECT_EQ(registry_.DeleteValue(plat::HKEY_LOCAL_MACHINE, S("Software\\NoKey"), S("Gone")),
            0xE1370069u);
  std::int32_t value = 0;
  EXPECT_EQ(registry_.ReadDWord(plat::HKEY_LOCAL_MACHINE, path, S("Kept"), &value), kOk);
  plat::ThreadTokenOverride user(1);
  EXPECT_EQ(registry_.DeleteValue(plat::HKEY_LOCAL_MACHINE, path, S("Kept")), 0xE137006Au);
}

// Without recursion, only a key with no sub-keys and no values can be deleted. A key holding
// either is refused with 0xE137006A (Access denied) and stays intact, as the later TestKey calls
// confirm.
TEST_F(ConfRegistryTest, DeleteKeyWithoutRecursionKeepsKeysThatHoldAnything) {
  const StringC path = S("Software\\Delete");
  ASSERT_EQ(registry_.CreateKey(plat::HKEY_LOCAL_MACHINE, path + S("\\Empty"), nullptr), kOk);
  ASSERT_EQ(registry_.CreateKey(plat::HKEY_LOCAL_MACHINE, path + S("\\Parent\\Child"), nullptr),
            kOk);
  ASSERT_EQ(registry_.WriteDWord(plat::HKEY_LOCAL_MACHINE, path + S("\\Valued"), S("N"), 1), kOk);
  EXPECT_EQ(registry_.DeleteKey(plat::HKEY_LOCAL_MACHINE, path + S("\\Empty"), false), kOk);
  EXPECT_EQ(registry_.TestKey(plat::HKEY_LOCAL_MACHINE, path + S("\\Empty"), S(""), nullptr, 0),
            0xE1370069u);
  EXPECT_EQ(registry_.DeleteKey(plat::HKEY_LOCAL_MACHINE, path + S("\\Parent"), false),
            0xE137006Au);
  EXPECT_EQ(registry_.DeleteKey(plat::HKEY_LOCAL_MACHINE, path + S("\\Valued"), false),
            0xE137006Au);
  EXPECT_EQ(
      registry_.TestKey(plat::HKEY_LOCAL_MACHINE, path + S("\\Parent\\Child"), S(""), nullptr, 0),
      kOk);
  EXPECT_EQ(registry_.TestKey(plat::HKEY_LOCAL_MACHINE, path + S("\\Valued"), S("N"), nullptr, 0),
            kOk);
  // A missing key gives 0xE1370069, not access denied.
  EXPECT_EQ(registry_.DeleteKey(plat::HKEY_LOCAL_MACHINE, path + S("\\Missing"), false),
            0xE1370069u);
}

// A recursive delete removes the key, its sub-keys at every depth and all their values.
TEST_F(ConfRegistryTest, RecursiveDeleteRemovesAWholeTree) {
  const StringC tree = S("Software\\Tree");
  // Values of every size, the unnamed one and one larger than any fixed buffer would hold.
  const std::string big(10000, 'x');
  // The empty entry writes into the tree's own key. The others reach up to three levels below it,
  // with A2 existing only as a parent of Deep.
  for (const char* key : {"", "\\A", "\\A\\A1", "\\A\\A2\\Deep", "\\B"}) {
    const StringC path = tree + S(key);
    ASSERT_EQ(registry_.WriteString(plat::HKEY_LOCAL_MACHINE, path, S(""), S("unnamed")), kOk);
    ASSERT_EQ(registry_.WriteString(plat::HKEY_LOCAL_MACHINE, path, S("Big"), S(big.c_str())), kOk);
    for (int i = 0; i < 5; ++i) {
      ASSERT_EQ(registry_.WriteDWord(plat::HKEY_LOCAL_MACHINE, path,
                                     S(("V" + std::to_string(i)).c_str()), i),
                kOk);
    }
  }
  // The sibling's name begins with "Software\\Tree", so a delete that matched keys by text prefix
  // would take it too.
  ASSERT_EQ(registry_.CreateKey(plat::HKEY_LOCAL_MACHINE, S("Software\\TreeSibling"), nullptr),
            kOk);
  EXPECT_EQ(registry_.DeleteKey(plat::HKEY_LOCAL_MACHINE, tree, true), kOk);
  EXPECT_EQ(registry_.TestKey(plat::HKEY_LOCAL_MACHINE, tree, S(""), nullptr, 0), 0xE1370069u);
  EXPECT_EQ(
      registry_.TestKey(plat::HKEY_LOCAL_MACHINE, S("Software\\TreeSibling"), S(""), nullptr, 0),
      kOk);
  // Deleting the tree a second time reports 0xE1370069.
  EXPECT_EQ(registry_.DeleteKey(plat::HKEY_LOCAL_MACHINE, tree, true), 0xE1370069u);
}

// A store made before keys had a depth limit may hold a chain of any depth (planted here straight
// into the database, with a value on every hundredth key): it goes in time in proportion to it.
TEST_F(ConfRegistryTest, RecursiveDeleteTakesAChainOfAnyDepth) {
  // The test fails rather than skips when the sqlite3 program cannot be found.
  ASSERT_TRUE(plat::testing::HaveProgram("sqlite3")) << "no sqlite3 program";
  // Both keys are made through the registry, so the database rows exist before the SQL hangs the
  // chain below DeepChain.
  ASSERT_EQ(registry_.CreateKey(plat::HKEY_LOCAL_MACHINE, S("Software\\DeepChain"), nullptr), kOk);
  ASSERT_EQ(registry_.CreateKey(plat::HKEY_LOCAL_MACHINE, S("Software\\Sibling"), nullptr), kOk);
  // "DEEPCHAIN", "L" and "V" as UTF-16BE.
  const std::string sql =
      "CREATE TEMP TABLE base AS SELECT (SELECT max(id) FROM keys) AS top, "
      "(SELECT id FROM keys WHERE fold = x'00440045004500500043004800410049004E') AS deep;"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
      "INSERT INTO keys(id, parent, name, fold, written) "
      "SELECT top + i, CASE i WHEN 1 THEN deep ELSE top + i - 1 END, 'L', x'004C', 0 "
      "FROM n, base;"
      "INSERT INTO vals(key, name, fold, type, data) SELECT id, 'V', x'0056', 4, x'01000000' "
      "FROM keys WHERE id % 100 = 0 AND id > (SELECT top FROM base);";
  // The HKLM store is a SQLite file under the fixture's machine directory. The shell's .timeout
  // makes it wait up to 20000 ms for a lock instead of failing at once.
  auto planted = plat::testing::RunProgram(
      {"sqlite3", "-cmd", ".timeout 20000", machine_.path() + "/registry/machine/HKLM.db", sql});
  // When the program could not be started, planted is empty and the message says so. Otherwise its
  // error output is shown.
  ASSERT_TRUE(planted && planted->exit_code == 0) << (planted ? planted->err : "not started");
  // The planted 20000-key chain below DeepChain must go in one call, while the Sibling key
  // survives.
  EXPECT_EQ(registry_.DeleteKey(plat::HKEY_LOCAL_MACHINE, S("Software\\DeepChain"), true), kOk);
  EXPECT_EQ(
      registry_.TestKey(plat::HKEY_LOCAL_MACHINE, S("Software\\DeepChain"), S(""), nullptr, 0),
      0xE1370069u);
  EXPECT_EQ(registry_.TestKey(plat::HKEY_LOCAL_MACHINE, S("Software\\Sibling"), S(""), nullptr, 0),
            kOk);
}

// A recursive delete accepts a path ending in a backslash.
TEST_F(ConfRegistryTest, RecursiveDeleteTakesAPathWithATrailingBackslashOrAnOpenKey) {
  ASSERT_EQ(registry_.CreateKey(plat::HKEY_LOCAL_MACHINE, S("Software\\T1\\Sub\\Leaf"), nullptr),
            kOk);
  EXPECT_EQ(registry_.DeleteKey(plat::HKEY_LOCAL_MACHINE, S("Software\\T1\\"), true), kOk);
  EXPECT_EQ(registry_.TestKey(plat::HKEY_LOCAL_MACHINE, S("Software\\T1"), S(""), nullptr, 0),
            0xE1370069u);

  ASSERT_EQ(registry_.CreateKey(plat::HKEY_LOCAL_MACHINE, S("Software\\T2\\Sub\\Leaf"), nullptr),
            kOk);
  HKEY key = nullptr;
  // Next, a key is opened with KEY_ALL_ACCESS and deleted through its own handle with an empty
  // path. This removes the opened key and its subtree, and the handle is closed only afterwards.
  ASSERT_EQ(registry_.OpenKeyWithAccess(plat::HKEY_LOCAL_MACHINE, S("Software\\T2"),
                                        plat::KEY_ALL_ACCESS, &key),
            kOk);
  EXPECT_EQ(registry_.DeleteKey(key, S(""), true), kOk);
  registry_.CloseKey(key);
  EXPECT_EQ(registry_.TestKey(plat::HKEY_LOCAL_MACHINE, S("Software\\T2"), S(""), nullptr, 0),
            0xE1370069u);
}

// A recursive delete of a root itself, HKCU or HKLM with an empty path, is refused with 0xE137006A
// and removes nothing. Both the sub-key's value and the root's own value remain.
TEST_F(ConfRegistryTest, RecursiveDeleteOfARootLeavesItsContents) {
  ASSERT_EQ(registry_.WriteDWord(plat::HKEY_CURRENT_USER, S("Software\\Keep"), S("N"), 1), kOk);
  ASSERT_EQ(registry_.WriteDWord(plat::HKEY_CURRENT_USER, S(""), S("TopValue"), 1), kOk);
  EXPECT_EQ(registry_.DeleteKey(plat::HKEY_CURRENT_USER, S(""), true), 0xE137006Au);
  EXPECT_EQ(registry_.DeleteKey(plat::HKEY_LOCAL_MACHINE, S(""), true), 0xE137006Au);
  EXPECT_EQ(registry_.TestKey(plat::HKEY_CURRENT_USER, S("Software\\Keep"), S("N"), nullptr, 0),
            kOk);
  EXPECT_EQ(registry_.TestKey(plat::HKEY_CURRENT_USER, S(""), S("TopValue"), nullptr, 0), kOk);
}

TEST_F(ConfRegistryTest, RecursiveDeleteOutsideTheNtFamilyDeletesOnlyLeaves) {
  // This registry is built with 3 as its first argument, not the 4 used elsewhere. It refuses a
  // recursive delete of a key that still has a sub-key. It deletes the leaf even though that leaf
  // holds a value, and then the now empty parent.
  ConfRegistryC registry(3, 4, 10, 0);
  ASSERT_EQ(registry.CreateKey(plat::HKEY_LOCAL_MACHINE, S("Software\\W\\Sub"), nullptr), kOk);
  ASSERT_EQ(registry.WriteDWord(plat::HKEY_LOCAL_MACHINE, S("Software\\W\\Sub"), S("N"), 1), kOk);
  EXPECT_EQ(registry.DeleteKey(plat::HKEY_LOCAL_MACHINE, S("Software\\W"), true), 0xE137006Au);
  EXPECT_EQ(registry.DeleteKey(plat::HKEY_LOCAL_MACHINE, S("Software\\W\\Sub"), true), kOk);
  EXPECT_EQ(registry.DeleteKey(plat::HKEY_LOCAL_MACHINE, S("Software\\W"), true), kOk);
}

TEST(ConfRegistryViewTest, OldVersionsAskForThe32BitViewUnlessThe64BitOneIsAsked) {
  const struct {
    std::uint32_t major, minor, service_pack;
    plat::REGSAM access, expected;
  } cases[] = {
      {5, 1, 0, plat::KEY_READ, plat::KEY_READ | plat::KEY_WOW64_32KEY},
      {5, 1, 3, plat::KEY_READ, plat::KEY_READ | plat::KEY_WOW64_32KEY},
      {5, 2, 0, plat::KEY_ALL_ACCESS, plat::KEY_ALL_ACCESS | plat::KEY_WOW64_32KEY},
      {5, 2, 1, plat::KEY_READ, plat::KEY_READ},
      {5, 0, 0, plat::KEY_READ, plat::KEY_READ},
      {6, 1, 0, plat::KEY_READ, plat::KEY_READ},
      {5, 1, 0, plat::KEY_READ | plat::KEY_WOW64_64KEY, plat::KEY_READ | plat::KEY_WOW64_64KEY},
  };
  for (const auto& c : cases) {
    // Each case builds its own registry because the version is given only at construction.
    ConfRegistryC registry(4, c.major, c.minor, c.service_pack);
    EXPECT_EQ(registry.ViewAccess(c.access), c.expected)
        << c.major << "." << c.minor << " sp" << c.service_pack;
  }
}

// Once HKCU is mapped to another user's SID, every HKCU call acts on HKEY_USERS\<sid>. This covers
// reads, writes, key creation, opening, enumeration and deletion of keys and values.
TEST_F(ConfRegistryTest, MappedCurrentUserIsTheOtherUsersHive) {
  const std::string sid = OtherUserSid();
  ASSERT_FALSE(sid.empty());
  const StringC path = S("Software\\Mapped");
  ASSERT_EQ(registry_.WriteString(plat::HKEY_CURRENT_USER, path, S("Who"), S("own")), kOk);

  ASSERT_EQ(registry_.MapCurrentUser(S(sid.c_str())), kOk);
  StringC text;
  // The value written before mapping lives in the own hive, so it is not found here.
  EXPECT_EQ(registry_.ReadString(plat::HKEY_CURRENT_USER, path, S("Who"), &text), 0xE1370069u);
  ASSERT_EQ(registry_.WriteString(plat::HKEY_CURRENT_USER, path, S("Who"), S("other")), kOk);
  ASSERT_EQ(registry_.CreateKey(plat::HKEY_CURRENT_USER, path + S("\\Sub"), nullptr), kOk);
  // The value written through HKCU is read back by its full HKEY_USERS path.
  EXPECT_EQ(
      registry_.ReadString(plat::HKEY_USERS, S(sid.c_str()) + S("\\") + path, S("Who"), &text),
      kOk);
  EXPECT_EQ(Utf8(text), "other");
  HKEY key = nullptr;
  ASSERT_EQ(registry_.OpenKey(plat::HKEY_CURRENT_USER, path, &key), kOk);
  StringC name;
  EXPECT_EQ(registry_.EnumKey(key, 0, &name), kOk);
  EXPECT_EQ(Utf8(name), "Sub");
  registry_.CloseKey(key);
  EXPECT_EQ(registry_.DeleteKey(plat::HKEY_CURRENT_USER, path + S("\\Sub"), false), kOk);
  EXPECT_EQ(registry_.DeleteValue(plat::HKEY_CURRENT_USER, path, S("Who")), kOk);
  EXPECT_EQ(
      registry_.TestKey(plat::HKEY_USERS, S(sid.c_str()) + S("\\") + path, S("Who"), nullptr, 0),
      0xE1370069u);

  // An empty SID undoes the mapping. MappedRoot hands HKCU back unchanged, and the own value is
  // visible again.
  ASSERT_EQ(registry_.MapCurrentUser(S("")), kOk);
  EXPECT_EQ(registry_.MappedRoot(plat::HKEY_CURRENT_USER), plat::HKEY_CURRENT_USER);
  ASSERT_EQ(registry_.ReadString(plat::HKEY_CURRENT_USER, path, S("Who"), &text), kOk);
  EXPECT_EQ(Utf8(text), "own");
}

TEST_F(ConfRegistryTest, MappingAgainClosesTheKeyHeldBefore) {
  const std::string sid = OtherUserSid();
  ASSERT_EQ(registry_.MapCurrentUser(S(sid.c_str())), kOk);
  const HKEY first = registry_.MappedRoot(plat::HKEY_CURRENT_USER);
  ASSERT_NE(first, plat::HKEY_CURRENT_USER);
  // Mapping to the current token's own SID still opens a new key, distinct from the first. The
  // first key is closed.
  ASSERT_EQ(registry_.MapCurrentUser(S(plat::CurrentTokenSidText().c_str())), kOk);
  const HKEY second = registry_.MappedRoot(plat::HKEY_CURRENT_USER);
  EXPECT_NE(second, first);
  EXPECT_TRUE(IsClosed(first));
  // A hive that cannot be opened leaves the mapping as it is.
  EXPECT_EQ(registry_.MapCurrentUser(S("S-1-5-21-1-2-3-4")), 0xE1370069u);
  EXPECT_EQ(registry_.MappedRoot(plat::HKEY_CURRENT_USER), second);
  // Unmapping closes the held key. A second unmapping, with nothing held, still succeeds.
  ASSERT_EQ(registry_.MapCurrentUser(S("")), kOk);
  EXPECT_TRUE(IsClosed(second));
  EXPECT_EQ(registry_.MapCurrentUser(S("")), kOk);
}

TEST_F(ConfRegistryTest, DestructionClosesTheMappedKey) {
  // The registry is built on the heap so it can be destroyed in the middle of the test. Its
  // destructor must close the key the mapping holds.
  auto registry = std::make_unique<ConfRegistryC>(4, 5, 1, 0);
  ASSERT_EQ(registry->MapCurrentUser(S(OtherUserSid().c_str())), kOk);
  const HKEY mapped = registry->MappedRoot(plat::HKEY_CURRENT_USER);
  ASSERT_FALSE(IsClosed(mapped));
  registry.reset();
  EXPECT_TRUE(IsClosed(mapped));
}

// Three readers read HKCU\Software\Race while the main thread switches the mapping 100 times.
// Every read must succeed and yield one hive's value, so a remap, which closes the old key, must
// not disturb a read in progress.
TEST_F(ConfRegistryTest, ReadersOfTheCurrentUserSeeOneHiveOrTheOtherWhileItIsRemapped) {
  const std::string sid = OtherUserSid();
  const StringC path = S("Software\\Race");
  ASSERT_EQ(registry_.WriteString(plat::HKEY_CURRENT_USER, path, S("Who"), S("own")), kOk);
  ASSERT_EQ(registry_.WriteString(plat::HKEY_USERS, S(sid.c_str()) + S("\\") + path, S("Who"),
                                  S("other")),
            kOk);
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      // Each reader stops after 200 reads or once stop is set, whichever comes first.
      for (int i = 0; i < 200 && !stop.load(); ++i) {
        StringC text;
        const std::uint32_t status =
            registry_.ReadString(plat::HKEY_CURRENT_USER, path, S("Who"), &text);
        const std::string who = Utf8(text);
        // Failures are counted in an atomic instead of being asserted inside the thread, and are
        // checked once after the join.
        if (status != kOk || (who != "own" && who != "other")) ++bad;
      }
    });
  }
  for (int i = 0; i < 100; ++i) {
    // Even i maps to the other user and odd i unmaps. The last pass, i = 99, leaves the mapping
    // cleared.
    ASSERT_EQ(registry_.MapCurrentUser(i % 2 ? S("") : S(sid.c_str())), kOk);
  }
  stop = true;
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(bad.load(), 0);
}

// ConnectRemote succeeds for this machine's own name, and the returned key reads like HKLM. An
// unknown machine gives 0xE1370075 with a null output. HKCU as the remote root gives 0xE137006B,
// and a null output gives 0xE137006E.
TEST_F(ConfRegistryTest, ConnectsToThisMachineOnlyByName) {
  ASSERT_EQ(registry_.WriteDWord(plat::HKEY_LOCAL_MACHINE, S("Software\\Remote"), S("N"), 5), kOk);
  HKEY key = nullptr;
  ASSERT_EQ(registry_.ConnectRemote(LocalMachineName(), plat::HKEY_LOCAL_MACHINE, &key), kOk);
  ASSERT_NE(key, nullptr);
  std::int32_t value = 0;
  EXPECT_EQ(registry_.ReadDWord(key, S("Software\\Remote"), S("N"), &value), kOk);
  EXPECT_EQ(value, 5);
  EXPECT_EQ(registry_.CloseKey(key), kOk);

  EXPECT_EQ(registry_.ConnectRemote(S("no-such-machine"), plat::HKEY_LOCAL_MACHINE, &key),
            0xE1370075u);
  EXPECT_EQ(key, nullptr);
  EXPECT_EQ(registry_.ConnectRemote(LocalMachineName(), plat::HKEY_CURRENT_USER, &key),
            0xE137006Bu);
  EXPECT_EQ(registry_.ConnectRemote(LocalMachineName(), plat::HKEY_LOCAL_MACHINE, nullptr),
            0xE137006Eu);
}

}  // namespace
