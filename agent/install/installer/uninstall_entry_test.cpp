#include "agent/install/installer/uninstall_entry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "agent/install/records/install_text.h"
#include "common/foundation/text_conversions.h"
#include "common/log/testing/log_test_util.h"
#include "common/prefs/reg_key.h"
#include "common/runtime/os_version.h"
#include "platform/testing/child_process.h"
#include "platform/testing/run_program.h"
#include "programs/vmachine/reg_command.h"

namespace uninstall_entry_test {
namespace {

constexpr char kUninstallRoot[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

struct EntryNameCaseT {
  const char* uninstall_key;  // null: the preference does not exist
  const char* multi_user;
  const char* profile;
  const char* name;
};

TEST(UninstallEntryTest, TheEntryNameCarriesBrandAndUser) {
  const EntryNameCaseT cases[] = {
      {"Custom Entry", "True", "Private", "Custom Entry"},
      {"Custom Entry", "False", "Public", "Custom Entry"},
      {nullptr, "True", "private", "Editor [jane] (Veldrane)"},
      {nullptr, "True", "Public", "Editor [Common] (Veldrane)"},
      {nullptr, "True", "Privat", "Editor [Common] (Veldrane)"},
      {nullptr, "True", "", "Editor [Common] (Veldrane)"},
      {nullptr, "False", "Private", "Editor (Veldrane)"},
  };
  for (const EntryNameCaseT& c : cases) {
    SCOPED_TRACE(c.name);
    log_testing::LogTestEnvironment env;
    env.Set("UserAccountName", "jane");
    env.Set("MultiUserSupport", c.multi_user);
    env.Set("InstallProfile", c.profile);
    if (c.uninstall_key != nullptr) env.Set("UninstallKey", c.uninstall_key);
    EXPECT_EQ(ToSystem8(GetUninstallEntryName(FromSystem8("Editor"))), c.name);
    EXPECT_EQ(ToSystem8(GetUninstallKeyPath(FromSystem8("Editor"))),
              std::string(kUninstallRoot) + "\\" + c.name);
  }
  EXPECT_EQ(ToSystem8(GetUninstallRootKey()), kUninstallRoot);
}

bool KeyExists(plat::HKEY root, const std::string& path) {
  bool exists = false;
  RegKeyC key(root, path.c_str());
  return key.ExistsKey(&exists).Succeeded() && exists;
}

// The entries of several programs, each with a key below it.
const char* const kSeededEntries[] = {
    "Editor (Veldrane)", "Other (Veldrane)", "Viewer [Common] (Veldrane)",
    "Custom Entry",      "ThirdParty App",
};

// A key below another program's entry, which a name holding "\" would reach.
constexpr char kReachedKey[] = "Other (Veldrane)\\Details (Veldrane)";

// A store seeded with those entries under HKLM and HKCU, looked at with the machine tool's
// registry command and, in the hives' databases, with python3's sqlite3 module.
class UninstallEntryStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!plat::testing::HaveProgram("python3")) FAIL() << "needs python3";
    Reset();
  }

  // A fresh machine root and preference layer, with the store seeded.
  void Reset() {
    env_.reset();
    env_ = std::make_unique<log_testing::LogTestEnvironment>();
    env_->Set("MultiUserSupport", "False");
    for (plat::HKEY root : {plat::HKEY_LOCAL_MACHINE, plat::HKEY_CURRENT_USER}) {
      for (const char* entry : kSeededEntries) {
        const std::string key = std::string(kUninstallRoot) + "\\" + entry + "\\Details";
        ASSERT_TRUE(RegKeyC(root, key.c_str()).CreateKey().Succeeded()) << key;
      }
      const std::string reached = std::string(kUninstallRoot) + "\\" + kReachedKey;
      ASSERT_TRUE(RegKeyC(root, reached.c_str()).CreateKey().Succeeded());
    }
  }

  // The entries below the uninstall root as the machine tool's "reg list" lists them, run in a
  // process of its own: a child of the test's, which starts as a copy of the test's process and
  // reads the store through connections of its own.
  std::set<std::string> ListedEntries(const char* hive) {
    const std::vector<std::string> args = {"list", std::string(hive) + "\\" + kUninstallRoot};
    const std::optional<plat::testing::ProgramResult> result =
        plat::testing::RunInForkedChild([&](std::ostream& out, std::ostream& err) {
          return vmachine::RunRegCommand(args, out, err);
        });
    std::set<std::string> entries;
    EXPECT_TRUE(result.has_value());
    if (!result) return entries;
    EXPECT_EQ(result->exit_code, 0) << result->err;
    std::istringstream lines(result->out);
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty() && line.back() == '\\') entries.insert(line.substr(0, line.size() - 1));
    }
    return entries;
  }

  // The same read straight from the hives' databases with python3's sqlite3 module, in one run
  // for both hives, each entry as "<hive>\t<name>", with the keys below "Other (Veldrane)" as
  // "Other (Veldrane)\<name>": the keys table links each key to its parent; names compare
  // without regard to case. The machine hive is registry/machine/HKLM.db, the calling user's
  // registry/users/<SID>/hive.db.
  std::map<std::string, std::set<std::string>> StoredEntries() {
    static const char kScript[] = R"PY(
import glob, os, sqlite3, sys
root, path = sys.argv[1], sys.argv[2]
for hive in ("HKLM", "HKCU"):
    if hive == "HKLM":
        files = [os.path.join(root, "registry", "machine", "HKLM.db")]
    else:
        files = glob.glob(os.path.join(root, "registry", "users", "*", "hive.db"))
    assert len(files) == 1, files
    db = sqlite3.connect("file:" + files[0] + "?mode=ro", uri=True, timeout=20)
    ids = {row[0] for row in db.execute("SELECT id FROM keys")}
    level = [row[0] for row in db.execute("SELECT id, parent FROM keys") if row[1] not in ids]
    def children(parents):
        marks = ",".join("?" * len(parents))
        return db.execute("SELECT id, name FROM keys WHERE parent IN (%s)" % marks,
                          parents).fetchall()
    for part in path.split("\\"):
        found = [i for i, name in children(level) if name.lower() == part.lower()]
        if not found:
            # The hive's top key may stand above the first component.
            level = [i for i, _ in children(level)]
            found = [i for i, name in children(level) if name.lower() == part.lower()]
        assert len(found) == 1, (part, found)
        level = found
    for key, name in children(level):
        print(hive + "\t" + name)
        if name == "Other (Veldrane)":
            for _, below in children([key]):
                print(hive + "\t" + name + "\\" + below)
    db.close()
)PY";
    std::map<std::string, std::set<std::string>> entries;
    const std::optional<plat::testing::ProgramResult> result =
        plat::testing::RunProgram({"python3", "-c", kScript, env_->RootPath(), kUninstallRoot});
    EXPECT_TRUE(result.has_value());
    if (!result) return entries;
    EXPECT_EQ(result->exit_code, 0) << result->err;
    std::istringstream lines(result->out);
    for (std::string line; std::getline(lines, line);) {
      const std::size_t tab = line.find('\t');
      if (tab != std::string::npos) entries[line.substr(0, tab)].insert(line.substr(tab + 1));
    }
    return entries;
  }

  // Checks that both views of each hive show exactly the seeded entries without the one deleted
  // there (null: none).
  void ExpectEntries(const char* deleted_in_machine, const char* deleted_in_user) {
    std::map<std::string, std::set<std::string>> stored = StoredEntries();
    for (const auto& [hive, deleted] :
         {std::pair<const char*, const char*>{"HKLM", deleted_in_machine},
          {"HKCU", deleted_in_user}}) {
      SCOPED_TRACE(hive);
      std::set<std::string> expected(std::begin(kSeededEntries), std::end(kSeededEntries));
      if (deleted != nullptr) expected.erase(deleted);
      EXPECT_EQ(ListedEntries(hive), expected);
      // Below the other program's entry nothing was touched.
      expected.insert({"Other (Veldrane)\\Details", kReachedKey});
      EXPECT_EQ(stored[hive], expected);
    }
  }

  std::unique_ptr<log_testing::LogTestEnvironment> env_;
};

struct DeleteCaseT {
  const char* os;             // machine.conf
  const char* profile;        // InstallProfile
  const char* uninstall_key;  // null: the preference does not exist
  const char* entry;          // the entry deleted under HKLM
  bool user_entry_deleted;    // also under HKCU
};

TEST_F(UninstallEntryStoreTest, DeletesExactlyThePackagesEntry) {
  const DeleteCaseT cases[] = {
      {"os_version = 5.1\n", "Private", nullptr, "Editor (Veldrane)", true},
      {"os_version = 5.0\n", "private", nullptr, "Editor (Veldrane)", true},
      {"os_version = 6.1\n", "PRIVATE", nullptr, "Editor (Veldrane)", true},
      {"os_version = 5.1\n", "Public", nullptr, "Editor (Veldrane)", false},
      {"os_version = 5.1\n", "", nullptr, "Editor (Veldrane)", false},
      {"os_version = 4.0\n", "Private", nullptr, "Editor (Veldrane)", false},
      {"os_version = 4.10\nos_platform = 1\n", "Private", nullptr, "Editor (Veldrane)", false},
      {"os_version = 5.1\n", "Private", "custom entry", "Custom Entry", true},
  };
  for (const DeleteCaseT& c : cases) {
    SCOPED_TRACE(std::string(c.os) + c.profile);
    Reset();
    env_->WriteMachineConf(c.os);
    env_->Set("InstallProfile", c.profile);
    if (c.uninstall_key != nullptr) env_->Set("UninstallKey", c.uninstall_key);
    const OsVersionC version;
    DeleteUninstallEntryOn(version, FromSystem8("Editor"));
    ExpectEntries(c.entry, c.user_entry_deleted ? c.entry : nullptr);
    EXPECT_EQ(KeyExists(plat::HKEY_LOCAL_MACHINE, std::string(kUninstallRoot) + "\\" + c.entry),
              false);
    // A second deletion finds nothing and says nothing.
    DeleteUninstallEntryOn(version, FromSystem8("Editor"));
    EXPECT_TRUE(log_testing::ReadLogTexts().empty());
  }
}

struct RefusedCaseT {
  const char* what;
  const char* uninstall_key;  // null: the preference does not exist
  const char* package;
  const char* logged_entry;
};

TEST_F(UninstallEntryStoreTest, ANameThatIsNotOneKeysNameDeletesNothing) {
  const RefusedCaseT cases[] = {
      {"an empty UninstallKey", "", "Editor", ""},
      {"an UninstallKey that expands to nothing", "$(NoSuchPreference)", "Editor", ""},
      {"an UninstallKey of a lone backslash", "\\", "Editor", "\\"},
      {"an UninstallKey reaching into another entry", "Other (Veldrane)\\Details (Veldrane)",
       "Editor", "Other (Veldrane)\\Details (Veldrane)"},
      {"an UninstallKey ending in a backslash", "Other (Veldrane)\\", "Editor",
       "Other (Veldrane)\\"},
      {"a package name reaching into another entry", nullptr, "Other (Veldrane)\\Details",
       "Other (Veldrane)\\Details (Veldrane)"},
  };
  for (const RefusedCaseT& c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    env_->Set("InstallProfile", "Private");
    if (c.uninstall_key != nullptr) env_->Set("UninstallKey", c.uninstall_key);
    DeleteUninstallEntry(FromSystem8(c.package));
    ExpectEntries(nullptr, nullptr);
    const std::vector<std::string> log = log_testing::ReadLogTexts();
    EXPECT_EQ(log.size(), 1u);
    if (log.empty()) continue;
    EXPECT_EQ(log[0], std::string("The Add/Remove Programs entry \x93") + c.logged_entry +
                          "\x94 of package \x93" + c.package +
                          "\x94 is not deleted: an entry name must be one key's name, not "
                          "empty and without \"\\\"");
  }
}

TEST_F(UninstallEntryStoreTest, ACharacterOutsideTheCodePageDoesNotBecomeASeparator) {
  // A full-width reverse solidus has no equal in the system code page.
  env_->Set("InstallProfile", "Private");
  env_->Set("UninstallKey",
            "Other (Veldrane)\xEF\xBC\xBC"
            "Details (Veldrane)");
  DeleteUninstallEntry(FromSystem8("Editor"));
  ExpectEntries(nullptr, nullptr);
}

}  // namespace
}  // namespace uninstall_entry_test
