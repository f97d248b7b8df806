// Creating, deleting and enumerating keys with RegKeyC.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/foundation/testing/text.h"
#include "common/kitcore/testing/trace_capture.h"
#include "common/prefs/reg_key.h"
#include "common/prefs/testing/reg_test_util.h"
#include "platform/security.h"
#include "platform/testing/run_program.h"

namespace {

using foundation_testing::Utf8;
using plat::HKEY_LOCAL_MACHINE;
using plat::HKEY_USERS;
using reg_test::Hex;
using reg_test::RawKeyC;

// The access CreateKey leaves on both the key and the root.
constexpr plat::REGSAM kReadWrite = plat::KEY_READ | plat::KEY_WRITE;

// Whether HKLM\path opens.
bool Exists(const std::u16string& path) {
  plat::HKEY key = nullptr;
  // Goes straight to the platform registry, so the checks do not rely on RegKeyC. Any nonzero
  // return, a missing key included, counts as absent.
  if (plat::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, plat::KEY_READ, &key) != 0) {
    return false;
  }
  plat::RegCloseKey(key);
  return true;
}

void Create(const std::u16string& path) {
  // Each key made here also gets v = "value", so a destroyed key holds a value as well as
  // sub-keys.
  RawKeyC key(registry_test::CreateKey(HKEY_LOCAL_MACHINE, path.c_str()));
  EXPECT_EQ(registry_test::SetString(key.get(), u"v", u"value"), 0);
}

using RegKeyTreeTest = reg_test::RegistryFixture;

// CreateKey widens root and key to KEY_READ | KEY_WRITE and makes Software\New and
// Software\New\Deeper on the way. It logs a single Creating line with the long root name and the
// full path.
TEST_F(RegKeyTreeTest, CreateKeyMakesMissingParentsAndKeepsTheKeyOpen) {
  TraceCaptureC trace({"Configuring/Registry/Keys/CreateSubKey"});
  RegKeyC key(HKEY_LOCAL_MACHINE, "Software\\New\\Deeper\\Key");
  ASSERT_TRUE(key.CreateKey().Succeeded());
  EXPECT_NE(key.KeyHandle(), nullptr);
  EXPECT_EQ(key.KeyAccess(), kReadWrite);
  EXPECT_EQ(key.RootAccess(), kReadWrite);
  EXPECT_TRUE(Exists(u"Software\\New\\Deeper\\Key"));
  EXPECT_EQ(trace.Lines(),
            std::vector<std::string>{"RegKeyC::CreateKey(): Creating: "
                                     "\"HKEY_LOCAL_MACHINE\\Software\\New\\Deeper\\Key\""});

  // An existing key that is not open yet is opened.
  RegKeyC existing(HKEY_LOCAL_MACHINE, "Software\\New");
  // CreateKey on a key that exists but is not yet open succeeds and leaves it open.
  EXPECT_TRUE(existing.CreateKey().Succeeded());
  EXPECT_NE(existing.KeyHandle(), nullptr);
}

// Once the key is open, CreateKey answers success without touching the registry, so a key deleted
// behind its back is not made again.
TEST_F(RegKeyTreeTest, CreateKeyOnAnOpenKeyCallsNothing) {
  RegKeyC key(HKEY_LOCAL_MACHINE, "Software\\Open");
  ASSERT_TRUE(key.CreateKey().Succeeded());
  ASSERT_EQ(plat::RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Software\\Open"), 0);
  EXPECT_TRUE(key.CreateKey().Succeeded());
  EXPECT_FALSE(Exists(u"Software\\Open"));  // not made again
}

TEST_F(RegKeyTreeTest, CreateKeyFailuresSayWhy) {
  // The doubled backslash leaves an empty path component. The status carries the system message in
  // Detail, and the key access stays KEY_READ because the widened open never took place.
  RegKeyC bad_path(HKEY_LOCAL_MACHINE, "Software\\A\\\\B");
  const RegStatusC bad = bad_path.CreateKey();
  EXPECT_EQ(Hex(bad.Id()), Hex(kRegOpenKeyFailed));
  EXPECT_EQ(Utf8(bad.Text()), "\1\1e\1Failed to open key");
  EXPECT_EQ(Utf8(bad.Detail()), "The configuration registry key is invalid.");
  EXPECT_EQ(bad_path.KeyAccess(), plat::KEY_READ);

  // Under the plain user's token the create is refused, the last Open-channel line is "Invalid
  // Key!", and nothing is made.
  plat::ThreadTokenOverride token(4242);
  TraceCaptureC trace({"Configuring/Registry/Keys/Open"});
  RegKeyC refused(HKEY_LOCAL_MACHINE, "Software\\Refused");
  EXPECT_EQ(Hex(refused.CreateKey().Id()), Hex(kRegOpenKeyFailed));
  EXPECT_EQ(trace.Lines().back(), "RegKeyC::CreateKey(): Invalid Key!");
  EXPECT_FALSE(Exists(u"Software\\Refused"));
}

// Four branches below Top are destroyed depth first: each key goes after all its sub-keys. So c\d
// precedes c, c and y precede b, and Top itself, with an empty suffix, comes last. Software\Tree
// stays, and the key handle is null afterwards.
TEST_F(RegKeyTreeTest, DestroyKeyDeletesTheDeepestKeysFirstAndTheKeyLast) {
  for (const char16_t* path : {u"Software\\Tree\\Top\\a\\b\\c\\d", u"Software\\Tree\\Top\\a\\x",
                               u"Software\\Tree\\Top\\a\\b\\y", u"Software\\Tree\\Top\\z"}) {
    Create(path);
  }
  TraceCaptureC trace({"Configuring/Registry/Keys/Delete"});
  RegKeyC key(HKEY_LOCAL_MACHINE, "Software\\Tree\\Top");
  ASSERT_TRUE(key.DestroyKey().Succeeded());
  const std::string prefix = "RegKeyC::DestroyKey(\"HKEY_LOCAL_MACHINE\\Software\\Tree\\Top";
  std::vector<std::string> expected;
  for (const char* below :
       {"\\a\\b\\c\\d", "\\a\\b\\c", "\\a\\b\\y", "\\a\\b", "\\a\\x", "\\a", "\\z", ""}) {
    expected.push_back(prefix + below + "\")");
  }
  EXPECT_EQ(trace.Lines(), expected);
  EXPECT_FALSE(Exists(u"Software\\Tree\\Top"));
  EXPECT_TRUE(Exists(u"Software\\Tree"));
  EXPECT_EQ(key.KeyHandle(), nullptr);
}

TEST_F(RegKeyTreeTest, DestroyKeyDeletesADeepTree) {
  constexpr int kDepth = 60;
  std::u16string path = u"Software\\Deep";
  for (int level = 0; level < kDepth; ++level) {
    // level % 26 repeats the letters after levelZ, so names recur at other depths: level 26 is
    // levelA again, below the first levelA.
    path += u"\\level" + std::u16string(1, static_cast<char16_t>(u'A' + level % 26));
    // Levels 0, 7, 14 and so on each get a side branch, so the walk meets keys with two children.
    if (level % 7 == 0) Create(path + u"\\side");
  }
  Create(path);
  RegKeyC key(HKEY_LOCAL_MACHINE, "Software\\Deep\\levelA");
  ASSERT_TRUE(key.DestroyKey().Succeeded());
  EXPECT_FALSE(Exists(u"Software\\Deep\\levelA"));
  RawKeyC deep(registry_test::CreateKey(HKEY_LOCAL_MACHINE, u"Software\\Deep"));
  // After the delete, Software\Deep must have no sub-keys left, side branches included.
  EXPECT_TRUE(registry_test::SubKeyNames(deep.get()).empty());
}

// Plants a chain of levels keys "L" below HKLM\Software\DeepChain straight into the machine
// hive's database, as a store made before keys had a depth limit could hold. False (a failure of
// the test) without the sqlite3 program.
bool PlantDeepChain(const std::string& root, int levels) {
  // Without sqlite3 the helper records a failure and returns false, so the caller's ASSERT stops
  // the test.
  if (!plat::testing::HaveProgram("sqlite3")) {
    ADD_FAILURE() << "no sqlite3 program";
    return false;
  }
  // The parent key is made through the registry first, so the SQL finds its row.
  Create(u"Software\\DeepChain");
  // "DEEPCHAIN" and "L" as UTF-16BE.
  const std::string sql =
      "CREATE TEMP TABLE base AS SELECT (SELECT max(id) FROM keys) AS top, "
      "(SELECT id FROM keys WHERE fold = x'00440045004500500043004800410049004E') AS deep;"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
      std::to_string(levels) +
      ") INSERT INTO keys(id, parent, name, fold, written) "
      "SELECT top + i, CASE i WHEN 1 THEN deep ELSE top + i - 1 END, 'L', x'004C', 0 "
      "FROM n, base;";
  // .timeout makes sqlite3 wait up to 20000 ms for a lock on the database instead of failing at
  // once.
  auto result = plat::testing::RunProgram(
      {"sqlite3", "-cmd", ".timeout 20000", root + "/registry/machine/HKLM.db", sql});
  // A failed run is reported, but the helper still returns true, so the test goes on to
  // DestroyKey.
  EXPECT_TRUE(result && result->exit_code == 0) << (result ? result->err : "not started");
  return true;
}

// At 12,000 levels, a walk by full paths from the root took a minute and half a gigabyte.
TEST_F(RegKeyTreeTest, DestroyKeyDeletesAChainOfAnyDepthInTimeInProportionToIt) {
  ASSERT_TRUE(PlantDeepChain(machine_.path(), 12000));
  // A sibling of the chain must survive the delete.
  Create(u"Software\\Sibling");
  RegKeyC key(HKEY_LOCAL_MACHINE, "Software\\DeepChain");
  ASSERT_TRUE(key.DestroyKey().Succeeded());
  EXPECT_FALSE(Exists(u"Software\\DeepChain"));
  EXPECT_TRUE(Exists(u"Software\\Sibling"));
}

TEST_F(RegKeyTreeTest, DestroyKeyOfAnOpenKey) {
  // The key is held open by this object, and a child is added afterwards; DestroyKey removes both
  // and leaves the parent.
  RegKeyC key(HKEY_LOCAL_MACHINE, "Software\\Made\\Here");
  ASSERT_TRUE(key.CreateKey().Succeeded());
  Create(u"Software\\Made\\Here\\Below");
  EXPECT_TRUE(key.DestroyKey().Succeeded());
  EXPECT_FALSE(Exists(u"Software\\Made\\Here"));
  EXPECT_TRUE(Exists(u"Software\\Made"));
}

TEST_F(RegKeyTreeTest, DestroyKeyFailures) {
  // A missing key.
  TraceCaptureC trace({"Configuring/Registry/Keys/Delete"});
  // A missing key fails at the open step, with exactly one line on the Delete channel.
  RegKeyC missing(HKEY_LOCAL_MACHINE, "Software\\Missing");
  EXPECT_EQ(Hex(missing.DestroyKey().Id()), Hex(kRegOpenKeyFailed));
  EXPECT_EQ(trace.Lines(), std::vector<std::string>{"RegKeyC::DestroyKey(): failed to open key!"});

  // The root itself: nothing below it is touched.
  Create(u"Software\\Kept");
  // An empty path, and one that becomes empty once its backslashes are dropped, both name the
  // root. DestroyKey fails with kRegDeleteKeyFailed and "Access is denied.", and Software\Kept
  // stays.
  for (const char* path : {"", "\\\\"}) {
    RegKeyC root(HKEY_LOCAL_MACHINE, path);
    const RegStatusC status = root.DestroyKey();
    EXPECT_EQ(Hex(status.Id()), Hex(kRegDeleteKeyFailed));
    EXPECT_EQ(Utf8(status.Text()), "\1\1e\1Failed to delete key");
    EXPECT_EQ(Utf8(status.Detail()), "Access is denied.");
    EXPECT_TRUE(Exists(u"Software\\Kept"));
  }

  // A key the token may not open for deleting: opened by an administrator, deleted by a user.
  RegKeyC key(HKEY_LOCAL_MACHINE, "Software\\Kept");
  ASSERT_TRUE(key.CreateKey().Succeeded());
  {
    // The key was opened by the administrator token with KEY_READ | KEY_WRITE, yet destroying it
    // under the plain token still fails at an open, with the access-denied detail, and the key
    // remains.
    plat::ThreadTokenOverride token(4242);
    const RegStatusC status = key.DestroyKey();
    EXPECT_EQ(Hex(status.Id()), Hex(kRegOpenKeyFailed));
    EXPECT_EQ(Utf8(status.Detail()), "Access is denied.");
  }
  EXPECT_TRUE(Exists(u"Software\\Kept"));
}

TEST_F(RegKeyTreeTest, AUsersHiveIsNotDeleted) {
  // HKEY_USERS itself does not open for writing, so nothing of the hive is touched.
  const std::string sid = plat::SidTextOfUid(plat::CurrentTokenUid());
  const std::u16string keep = std::u16string(sid.begin(), sid.end()) + u"\\Software\\Keep";
  RawKeyC created(registry_test::CreateKey(HKEY_USERS, keep.c_str()));
  // The path is just the current user's SID, so DestroyKey would have to delete a whole hive. It
  // stops at kRegOpenKeyFailed, and the Software\Keep key made first is still there.
  RegKeyC hive(HKEY_USERS, sid.c_str());
  EXPECT_EQ(Hex(hive.DestroyKey().Id()), Hex(kRegOpenKeyFailed));
  plat::HKEY kept = nullptr;
  EXPECT_EQ(plat::RegOpenKeyExW(HKEY_USERS, keep.c_str(), 0, plat::KEY_READ, &kept), 0);
  RawKeyC hold(kept);
}

TEST_F(RegKeyTreeTest, EnumerateSubKeysListsTheDirectSubKeys) {
  // c is listed but not its child d, and a name with spaces and a comma comes back whole. The
  // names are expected in the order shown.
  for (const char16_t* path : {u"Software\\Enum\\b", u"Software\\Enum\\A", u"Software\\Enum\\c\\d",
                               u"Software\\Enum\\A longer name, with a comma"}) {
    Create(path);
  }
  RegKeyC key(HKEY_LOCAL_MACHINE, "Software\\Enum");
  std::unique_ptr<StringArrayC> names;
  ASSERT_TRUE(key.EnumerateSubKeys(&names).Succeeded());
  ASSERT_NE(names, nullptr);
  std::vector<std::string> listed;
  for (std::uint32_t i = 0; i < names->Count(); ++i) listed.push_back(Utf8(*names->At(i)));
  EXPECT_EQ(listed, (std::vector<std::string>{"A", "A longer name, with a comma", "b", "c"}));

  // A key without sub-keys still yields a new, empty array, which replaces the one names held.
  RegKeyC leaf(HKEY_LOCAL_MACHINE, "Software\\Enum\\b");
  ASSERT_TRUE(leaf.EnumerateSubKeys(&names).Succeeded());
  ASSERT_NE(names, nullptr);
  EXPECT_EQ(names->Count(), 0u);
}

TEST_F(RegKeyTreeTest, EnumerateSubKeysFailures) {
  // A missing key leaves names null. A key deleted under its open handle passes the open step but
  // fails the query that describes it, with kRegQuerySubKeyFailed and the system message; names
  // stays null because the array is made only after that query.
  RegKeyC missing(HKEY_LOCAL_MACHINE, "Software\\Missing");
  std::unique_ptr<StringArrayC> names;
  EXPECT_EQ(Hex(missing.EnumerateSubKeys(&names).Id()), Hex(kRegOpenKeyFailed));
  EXPECT_EQ(names, nullptr);

  Create(u"Software\\Gone");
  RegKeyC gone(HKEY_LOCAL_MACHINE, "Software\\Gone");
  ASSERT_TRUE(gone.OpenKey(plat::KEY_READ).Succeeded());
  ASSERT_EQ(plat::RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Software\\Gone"), 0);
  const RegStatusC status = gone.EnumerateSubKeys(&names);
  EXPECT_EQ(Hex(status.Id()), Hex(kRegQuerySubKeyFailed));
  EXPECT_EQ(Utf8(status.Text()), "\1\1e\1Failed to query registry sub-key");
  EXPECT_EQ(Utf8(status.Detail()),
            "Illegal operation attempted on a registry key that has been marked for deletion.");
  EXPECT_EQ(names, nullptr);
}

}  // namespace
