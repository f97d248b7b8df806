// Keys: opening, creating, deleting, names, enumeration, roots and the result codes of the calls.
#include "platform/registry.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/security.h"
#include "platform/testing/child_process.h"
#include "platform/testing/registry_keys.h"
#include "platform/testing/run_program.h"
#include "platform/testing/temp_root.h"
#include "platform/testing/test_paths.h"

namespace {

using plat::testing::Widen;
using namespace plat;
using registry_test::Code;
using registry_test::CreateKey;
using registry_test::GetString;
using registry_test::kOk;
using registry_test::SetDword;
using registry_test::SetString;
using registry_test::SubKeyNames;
using registry_test::ValueNames;

// Each test gets its own root_; the file checks below expect the registry's databases under
// root_.path() + "/registry", so what one test writes there is not seen by another.
class RegistryTest : public ::testing::Test {
 protected:
  plat::testing::TempMachineRoot root_;
};

// A new machine hive holds Winlogon's shell, as a new Windows installation does; it is written
// once, so a value the machine's owner removed stays removed.
TEST_F(RegistryTest, AFreshMachineHiveNamesTheShell) {
  // The key is opened with all access so that the same handle can both read the shell value and
  // delete it.
  const char16_t kWinlogon[] = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon";
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kWinlogon, 0, KEY_ALL_ACCESS, &key), kOk);
  // The read uses "shell" and the delete below uses "Shell", so both calls depend on value names
  // matching without regard to case.
  EXPECT_EQ(GetString(key, u"shell"), u"explorer.exe");
  ASSERT_EQ(RegDeleteValueW(key, u"Shell"), kOk);
  ASSERT_EQ(RegCloseKey(key), kOk);
  // Reopening the key, here only for reading, shows that opening the hive again does not write the
  // initial value back.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kWinlogon, 0, KEY_READ, &key), kOk);
  // GetString returns a failed read as "<error N>" text; 2 is ERROR_FILE_NOT_FOUND, so the value
  // is gone.
  EXPECT_EQ(GetString(key, u"shell"), u"<error 2>");
  ASSERT_EQ(RegCloseKey(key), kOk);
}

// Each hive in a folder only its owner enters; the machine hive's copy readable by all.
TEST_F(RegistryTest, HivesLiveInOneDatabaseEach) {
  // Flushing a machine key is what publishes /registry/public/HKLM.db, so the copy checked below
  // exists only after this call.
  HKEY key = CreateKey(HKEY_LOCAL_MACHINE, u"Software\\Veldrane Corp");
  ASSERT_EQ(RegFlushKey(key), kOk);
  ASSERT_EQ(RegCloseKey(key), kOk);
  // A user key is created as well, so that the user folder and its hive.db exist before they are
  // stat'ed.
  key = CreateKey(HKEY_CURRENT_USER, u"Software\\Veldrane Corp");
  ASSERT_EQ(RegCloseKey(key), kOk);
  // The user's folder is named by the SID text of the current token, the same text that HKEY_USERS
  // lists.
  const std::string user_folder = "/registry/users/" + CurrentTokenSidText();
  // Each mode holds the file type bits as well as the permissions. For example, 041777 is a
  // directory (040000) with the sticky bit (01000) and 0777, and 0100644 is a regular file
  // (0100000) with 0644.
  const struct {
    std::string path;
    mode_t mode;
  } files[] = {
      {"/registry", 040755},
      {"/registry/machine", 040700},
      {"/registry/machine/HKLM.db", 0100600},
      {"/registry/public", 040755},
      {"/registry/public/HKLM.db", 0100644},
      {"/registry/users", 041777},
      {user_folder, 040700},
      {user_folder + "/hive.db", 0100600},
  };
  // Every entry must exist, have exactly the expected type and permission bits, and be owned by
  // the test's own effective user.
  for (const auto& file : files) {
    struct stat st;
    // lstat is used rather than stat, so a symbolic link in any of these places shows its own link
    // mode and fails the mode check.
    ASSERT_EQ(::lstat((root_.path() + file.path).c_str(), &st), 0) << file.path;
    EXPECT_EQ(st.st_mode, file.mode) << file.path;
    EXPECT_EQ(st.st_uid, ::geteuid()) << file.path;
  }
}

// The published copy holds the machine hive as it is: a value removed or replaced, a key
// deleted, leaves none of its bytes behind in it, however the copy is made.
TEST_F(RegistryTest, ThePublishedCopyKeepsNothingOfWhatWasRemoved) {
  // A 314-unit value, which is 628 bytes as UTF-16, is far too long to turn up in the copy by
  // chance.
  const std::u16string secret = u"removed-value-" + std::u16string(300, u'z');
  const std::string copy = root_.path() + "/registry/public/HKLM.db";
  // The lambda rereads the whole copy on each call and looks for the value's raw UTF-16 bytes in
  // host byte order, however the file lays them out.
  const auto copy_holds_secret = [&] {
    std::ifstream in(copy, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string needle(reinterpret_cast<const char*>(secret.data()),
                             secret.size() * sizeof(char16_t));
    return bytes.find(needle) != std::string::npos;
  };
  HKEY key = CreateKey(HKEY_LOCAL_MACHINE, u"Software\\Veldrane Corp\\Secrets");
  // Each of the three rounds removes the value in a different way: round 0 deletes it, round 1
  // overwrites it with a shorter string, and round 2 deletes the whole key.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(SetString(key, u"Held", secret), kOk);
    ASSERT_EQ(RegFlushKey(key), kOk);
    // This check first shows that the value did reach the copy, so the false result after removal
    // cannot come from a copy that never held it.
    ASSERT_TRUE(copy_holds_secret());
    if (round == 0) {
      ASSERT_EQ(RegDeleteValueW(key, u"Held"), kOk);
    } else if (round == 1) {
      // The shorter value replaces the longer one. A copy that kept the old data's tail would
      // still contain most of the 'z' run.
      ASSERT_EQ(SetString(key, u"Held", u"short"), kOk);
    } else {
      // The handle is closed before the tree is deleted, and a fresh key of the same name is made,
      // so that the flush below has a live handle to publish through.
      ASSERT_EQ(RegCloseKey(key), kOk);
      ASSERT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"Software\\Veldrane Corp\\Secrets"), kOk);
      key = CreateKey(HKEY_LOCAL_MACHINE, u"Software\\Veldrane Corp\\Secrets");
    }
    // Every removal is followed by a flush, because the copy only changes when it is published.
    ASSERT_EQ(RegFlushKey(key), kOk);
    EXPECT_FALSE(copy_holds_secret());
  }
  ASSERT_EQ(RegCloseKey(key), kOk);
}

// Every user reads the published copy: the saved server credentials are not in it, under any
// spelling of their name, nor left in any other file under the machine root that another user can
// read, while the hive itself keeps them. Another user reads each such file with SQLite's own
// program and byte for byte.
TEST_F(RegistryTest, NobodyReadsNoSavedPasswordUnderTheMachineRoot) {
  // Each tool is required up front, so that a missing tool fails with a clear message rather than
  // a confusing exit code from the script.
  ASSERT_TRUE(plat::testing::HaveProgram("sqlite3")) << "sqlite3 is missing";
  ASSERT_TRUE(plat::testing::HaveProgram("setpriv")) << "setpriv is missing";
  ASSERT_TRUE(plat::testing::HaveProgram("find")) << "find is missing";
  // Every user reaches a machine's root, as /var/lib/veldrane.
  ASSERT_EQ(::chmod(root_.path().c_str(), 0755), 0);
  // Only the length and the content of the blob and the password matter: each is long enough that
  // a match in the output is not an accident.
  const std::u16string blob = u"AE4:q7HwYtZk0d3mSavedCredentialBlob" + std::u16string(200, u'Q');
  const std::u16string password = u"rootuser-password-Xy7Wq2" + std::u16string(40, u'P');
  // The marker is a control value. It has to show up in nobody's output, which proves that the
  // published copy was in fact read.
  const std::u16string published = u"published-marker-Kt5Lm8";
  HKEY key =
      CreateKey(HKEY_LOCAL_MACHINE, u"Software\\Veldrane Corp\\Veldrane\\Launcher\\CurrentVersion");
  ASSERT_EQ(SetString(key, u"CacheDirectory", published), kOk);
  ASSERT_EQ(SetString(key, u"ServerAuthentication", blob), kOk);
  ASSERT_EQ(RegFlushKey(key), kOk);
  HKEY other = CreateKey(HKEY_LOCAL_MACHINE, u"Software\\Veldrane Corp\\Policies");
  // The name has a leading space, mixed case and a trailing tab, and it still names the same kind
  // of value as "ServerAuthentication" in a different key.
  ASSERT_EQ(SetString(other, u" serverAUTHENTICATION\t", password), kOk);
  ASSERT_EQ(RegFlushKey(other), kOk);
  // Later publications bring the copy replaced before up to date rather than copy the hive.
  for (int round = 0; round < 3; ++round) {
    // Changing "Round" each time gives every flush something new to publish.
    ASSERT_EQ(SetString(other, u"Round", std::u16string(1, static_cast<char16_t>(u'0' + round))),
              kOk);
    // Round 0 writes the password in the other key, round 1 writes the blob in the launcher key,
    // and round 2 writes the password again. All three flushes go through other, so publication
    // covers the whole machine hive and not just the flushed key.
    ASSERT_EQ(SetString(round % 2 ? key : other,
                        round % 2 ? u"ServerAuthentication" : u" serverAUTHENTICATION\t",
                        round % 2 ? blob : password),
              kOk);
    ASSERT_EQ(RegFlushKey(other), kOk);
  }
  // The hive keeps them for root's processes.
  EXPECT_EQ(GetString(key, u"serverauthentication"), blob);
  EXPECT_EQ(GetString(other, u" serverAUTHENTICATION\t"), password);
  ASSERT_EQ(RegCloseKey(other), kOk);
  ASSERT_EQ(RegCloseKey(key), kOk);

  // The script runs as nobody. For each regular file that nobody can read under "$1", it prints
  // SQLite's dump (errors are dropped for files that are not databases) and then the raw bytes.
  const std::string script =
      "find \"$1\" -type f -readable | while IFS= read -r file; do "
      "sqlite3 -readonly \"$file\" .dump 2>/dev/null; cat \"$file\"; done";
  const std::optional<plat::testing::ProgramResult> result =
      plat::testing::RunProgram({"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                 "sh", "-c", script, "sh", root_.path()});
  ASSERT_TRUE(result.has_value()) << "setpriv could not be started";
  ASSERT_EQ(result->exit_code, 0) << result->err;
  // SQLite's dump shows a value's data as hexadecimal digits of its UTF-16LE bytes; the files'
  // bytes hold it as it is.
  std::string lower = result->out;
  // The whole output is lower-cased so that the hex built below matches however SQLite cases its
  // hex digits.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The lambda builds the lower-case hex of each unit's UTF-16LE bytes, low byte first. For
  // example, u'A' (0x0041) becomes "4100" and u'Q' (0x0051) becomes "5100".
  const auto dumped = [&](const std::u16string& text) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (char16_t unit : text) {
      for (unsigned byte : {unsigned{unit} & 0xFFu, unsigned{unit} >> 8u}) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 15u];
      }
    }
    return lower.find(hex) != std::string::npos;
  };
  // The lambda matches the text either as raw UTF-16 bytes in host order or in its narrow form,
  // covering how the value might sit in a file that cat prints.
  const auto raw = [&](const std::u16string& text) {
    const std::string bytes(reinterpret_cast<const char*>(text.data()),
                            text.size() * sizeof(char16_t));
    return result->out.find(bytes) != std::string::npos ||
           result->out.find(plat::testing::Narrow(text)) != std::string::npos;
  };
  // This is ASSERT rather than EXPECT: if the marker is missing, nobody read nothing, and the
  // absence checks that follow would prove nothing.
  ASSERT_TRUE(dumped(published)) << "nobody did not read the published copy";
  EXPECT_FALSE(dumped(blob));
  EXPECT_FALSE(dumped(password));
  EXPECT_FALSE(raw(blob));
  EXPECT_FALSE(raw(password));
}

// A user who reads the published copy may hold it open as Windows' sharing has it, denying others
// writing and deletion: the copy is replaced, never written in place, so root's next change still
// reaches every reader.
TEST_F(RegistryTest, NobodysReadLockOnThePublishedCopyDoesNotStopItsUpdate) {
  // The root directory is opened up so that nobody can walk down to registry/public.
  ASSERT_EQ(::chmod(root_.path().c_str(), 0755), 0);
  HKEY key = CreateKey(HKEY_LOCAL_MACHINE, u"Software\\Veldrane Corp\\Published");
  ASSERT_EQ(SetString(key, u"Probe", u"first"), kOk);
  ASSERT_EQ(RegFlushKey(key), kOk);
  // The copy's path is turned into its Windows form, because the child opens it through
  // CreateFileW.
  const std::u16string copy =
      plat::testing::WindowsPathOf(root_.path() + "/registry/public/HKLM.db");
  // The child's exit codes 10 to 14 each name the step that failed. Only 0 means nobody saw the
  // new value while still holding the old file open.
  plat::testing::ChildProcess reader([&](const plat::testing::ChildChannel& c) {
    if (!plat::testing::BecomeUser()) return 10;
    // Sharing only FILE_SHARE_READ denies other openers both write and delete access for as long
    // as held is open.
    HANDLE held = CreateFileW(copy.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              0, nullptr);
    if (held == INVALID_HANDLE_VALUE) return 11;
    // The 'r' / 'c' handshake makes sure that root's change and flush happen while the child holds
    // the file.
    c.Send('r');
    if (!c.Expect('c', 30000)) return 12;
    // The registry is read while held is still open. Seeing "second" means the publication
    // replaced the copy instead of waiting for or failing on this open.
    HKEY read = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Veldrane Corp\\Published", 0, KEY_READ,
                      &read) != kOk) {
      return 13;
    }
    const std::u16string seen = GetString(read, u"Probe");
    RegCloseKey(read);
    CloseHandle(held);
    return seen == u"second" ? 0 : 14;
  });
  // If 'r' never arrives, the child could not become the user or could not open the copy.
  ASSERT_TRUE(reader.channel().Expect('r')) << "nobody could not hold the published copy";
  ASSERT_EQ(SetString(key, u"Probe", u"second"), kOk);
  EXPECT_EQ(RegFlushKey(key), kOk);
  reader.channel().Send('c');
  EXPECT_EQ(reader.Wait(30000), 0);
  ASSERT_EQ(RegCloseKey(key), kOk);
}

// A process that publishes the machine hive's copy keeps the locks its connections hold on the
// database: another process would otherwise take them for gone, and the last one to close could
// remove the write-ahead log and its index from under them. SQLite holds a shared lock on its
// shared bytes for as long as a connection to a database with a log is open.
TEST_F(RegistryTest, PublishingTheCopyLeavesTheProcesssLocksOnTheMachineHive) {
  const std::string database = root_.path() + "/registry/machine/HKLM.db";
  // A separate process asks about the lock. F_GETLK never reports locks held by the process that
  // asks, so it would see none of the test process's own locks.
  const auto shared_lock_held = [&] {
    plat::testing::ChildProcess child([&](const plat::testing::ChildChannel&) {
      const int fd = ::open(database.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return 10;
      struct flock range = {};
      // Querying with F_WRLCK makes F_GETLK report any lock that conflicts. An F_RDLCK answer
      // means some process holds a shared lock, and F_UNLCK (exit 12) means none does.
      range.l_type = F_WRLCK;
      range.l_whence = SEEK_SET;
      range.l_start = 0x40000002;  // SQLite's shared bytes
      range.l_len = 510;
      if (::fcntl(fd, F_GETLK, &range) != 0) return 11;
      return range.l_type == F_RDLCK ? 0 : 12;
    });
    return child.Wait() == 0;
  };
  HKEY key = CreateKey(HKEY_LOCAL_MACHINE, u"Software\\Veldrane Corp\\Locks");
  // The first check shows the lock is held once the machine hive is open, before any publication
  // has taken place.
  ASSERT_TRUE(shared_lock_held());
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // Without a spare the whole database file is copied.
    ::unlink((database + ".spare").c_str());
    ASSERT_EQ(SetDword(key, u"Round", static_cast<DWORD>(round)), kOk);
    ASSERT_EQ(RegFlushKey(key), kOk);
    // The lock must still be there after every round, including rounds in which the whole file was
    // copied.
    EXPECT_TRUE(shared_lock_held());
  }
  ASSERT_EQ(RegCloseKey(key), kOk);
}

TEST_F(RegistryTest, CreateReportsNewOrExistingAndMakesParents) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  // Creating three levels at once makes A and B as parents, and the disposition reports the
  // deepest key as new.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\A\\B\\C", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, &disposition),
            kOk);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  RegCloseKey(key);
  // The trailing backslash is accepted, and the existing key is opened instead of a new one being
  // made.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\A\\B\\C\\", 0, nullptr, 0, KEY_READ,
                            nullptr, &key, &disposition),
            kOk);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  RegCloseKey(key);
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\A\\B", 0, KEY_READ, &key), kOk);
  // B holds only C, so the parents were made once and not duplicated.
  EXPECT_EQ(SubKeyNames(key), std::vector<std::u16string>{u"C"});
  RegCloseKey(key);
}

TEST_F(RegistryTest, NamesMatchWithoutCaseAndKeepTheirCase) {
  // The non-ASCII Ä is created here and found below as "ÄRGER", so the case matching covers
  // letters beyond ASCII.
  HKEY key = CreateKey(HKEY_LOCAL_MACHINE, u"Software\\MixedCase\\Ärger");
  RegCloseKey(key);
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\MIXEDCASE\\ÄRGER", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, &disposition),
            kOk);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  ASSERT_EQ(SetString(key, u"ValueName", u"first"), kOk);
  // A second set whose name differs only in case replaces the value. The value's name keeps the
  // first spelling, "ValueName", as the enumeration below shows.
  ASSERT_EQ(SetString(key, u"VALUENAME", u"second"), kOk);
  EXPECT_EQ(GetString(key, u"valuename"), u"second");
  EXPECT_EQ(ValueNames(key), std::vector<std::u16string>{u"ValueName"});
  RegCloseKey(key);

  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"software\\mixedcase", 0, KEY_READ, &key), kOk);
  // The stored spelling "Ärger" comes back, even though the key was opened through an
  // all-lower-case path.
  EXPECT_EQ(SubKeyNames(key), std::vector<std::u16string>{u"Ärger"});
  RegCloseKey(key);
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software", 0, KEY_READ, &key), kOk);
  const std::vector<std::u16string> names = SubKeyNames(key);
  EXPECT_NE(std::find(names.begin(), names.end(), u"MixedCase"), names.end());
  RegCloseKey(key);
}

TEST_F(RegistryTest, SubKeysEnumerateSortedWithoutRegardToCase) {
  HKEY parent = CreateKey(HKEY_LOCAL_MACHINE, u"Software\\Order");
  // Upper-cased comparison puts '_' (0x5F) after the letters, which lower-casing would not.
  for (const char16_t* name : {u"b", u"_x", u"C", u"a", u"B2"})
    RegCloseKey(CreateKey(parent, name));
  // Compared upper-cased, the keys are A, B, B2, C and _X. "B" sorts before "B2" as its prefix,
  // and '_' (0x5F) follows 'C' (0x43).
  EXPECT_EQ(SubKeyNames(parent), (std::vector<std::u16string>{u"a", u"b", u"B2", u"C", u"_x"}));
  RegCloseKey(parent);
}

TEST_F(RegistryTest, ValuesEnumerateInTheOrderTheyWereFirstSet) {
  HKEY key = CreateKey(HKEY_LOCAL_MACHINE, u"Software\\Values");
  // The empty name is the key's default value, and it takes part in ordering like any other name.
  for (const char16_t* name : {u"zeta", u"Alpha", u"mid", u""})
    ASSERT_EQ(SetDword(key, name, 1), kOk);
  EXPECT_EQ(ValueNames(key), (std::vector<std::u16string>{u"zeta", u"Alpha", u"mid", u""}));
  // Replacing keeps the place; deleting and setting again moves to the end.
  ASSERT_EQ(SetDword(key, u"ZETA", 2), kOk);
  ASSERT_EQ(RegDeleteValueW(key, u"alpha"), kOk);
  ASSERT_EQ(SetDword(key, u"Alpha", 3), kOk);
  EXPECT_EQ(ValueNames(key), (std::vector<std::u16string>{u"zeta", u"mid", u"", u"Alpha"}));
  RegCloseKey(key);
}

TEST_F(RegistryTest, MissingKeysAndValuesGiveFileNotFound) {
  HKEY key = CreateKey(HKEY_LOCAL_MACHINE, u"Software\\Present");
  // The handle is preset to a non-null value, which proves that a failed open writes nullptr into
  // it.
  HKEY opened = reinterpret_cast<HKEY>(1);
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Absent", 0, KEY_READ, &opened),
            Code(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(opened, nullptr);
  // A missing parent is not told apart from a missing key, as on Windows.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Absent\\Deeper", 0, KEY_READ, &opened),
            Code(ERROR_FILE_NOT_FOUND));
  DWORD size = 0;
  // A null data buffer with a size pointer asks only for the size, and a missing value still fails
  // in that case.
  EXPECT_EQ(RegQueryValueExW(key, u"nothing", nullptr, nullptr, nullptr, &size),
            Code(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(RegDeleteValueW(key, u"nothing"), Code(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Software\\Absent"), Code(ERROR_FILE_NOT_FOUND));
  RegCloseKey(key);
}

TEST_F(RegistryTest, EmptySubKeyOpensANewHandleToTheSameKey) {
  HKEY key = CreateKey(HKEY_LOCAL_MACHINE, u"Software\\Same");
  ASSERT_EQ(SetDword(key, u"v", 7), kOk);
  // A null sub-key and an empty one each yield a distinct new handle, and both read the same key's
  // value, 7.
  for (const char16_t* sub : {static_cast<const char16_t*>(nullptr), u""}) {
    HKEY again = nullptr;
    ASSERT_EQ(RegOpenKeyExW(key, sub, 0, KEY_READ, &again), kOk);
    EXPECT_NE(again, key);
    DWORD value = 0;
    DWORD size = sizeof(value);
    EXPECT_EQ(RegQueryValueExW(again, u"v", nullptr, nullptr,
                               reinterpret_cast<std::uint8_t*>(&value), &size),
              kOk);
    EXPECT_EQ(value, 7u);
    EXPECT_EQ(RegCloseKey(again), kOk);
  }
  RegCloseKey(key);
}

TEST_F(RegistryTest, BadAndClosedHandlesGiveInvalidHandle) {
  HKEY key = CreateKey(HKEY_LOCAL_MACHINE, u"Software\\Handles");
  ASSERT_EQ(RegCloseKey(key), kOk);
  HKEY out = nullptr;
  DWORD size = 0;
  // The loop covers a closed handle, null, an arbitrary value and two predefined roots this
  // registry does not serve, and every call rejects each of them.
  for (HKEY bad : {key, static_cast<HKEY>(nullptr), reinterpret_cast<HKEY>(0x12345678),
                   HKEY_PERFORMANCE_DATA, HKEY_DYN_DATA}) {
    EXPECT_EQ(RegOpenKeyExW(bad, u"x", 0, KEY_READ, &out), Code(ERROR_INVALID_HANDLE));
    EXPECT_EQ(RegQueryValueExW(bad, u"x", nullptr, nullptr, nullptr, &size),
              Code(ERROR_INVALID_HANDLE));
    EXPECT_EQ(SetDword(bad, u"x", 1), Code(ERROR_INVALID_HANDLE));
    EXPECT_EQ(RegFlushKey(bad), Code(ERROR_INVALID_HANDLE));
  }
  // The key was already closed before the loop, so a second close also reports an invalid handle.
  EXPECT_EQ(RegCloseKey(key), Code(ERROR_INVALID_HANDLE));
  EXPECT_EQ(RegCloseKey(nullptr), Code(ERROR_INVALID_HANDLE));
}

TEST_F(RegistryTest, PredefinedRootsAreNeverClosed) {
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, HKEY_USERS, HKEY_CLASSES_ROOT,
                    HKEY_CURRENT_CONFIG}) {
    // Closing a root twice succeeds both times and leaves it usable, as the open right after
    // shows.
    EXPECT_EQ(RegCloseKey(root), kOk);
    EXPECT_EQ(RegCloseKey(root), kOk);
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(root, nullptr, 0, KEY_READ, &key), kOk);
    EXPECT_EQ(RegCloseKey(key), kOk);
  }
  // The sign-extended form of a root names the same root.
  HKEY extended = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0xFFFFFFFF80000002ULL));
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExW(extended, u"SOFTWARE", 0, KEY_READ, &key), kOk);
  RegCloseKey(key);
}

TEST_F(RegistryTest, DeletingAKeyWithSubKeysIsRefused) {
  RegCloseKey(CreateKey(HKEY_LOCAL_MACHINE, u"Software\\Tree\\Leaf"));
  // The key still has Leaf under it, so RegDeleteKeyW refuses to delete it. It is deleted only
  // once it has no sub-keys.
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Software\\Tree"), Code(ERROR_ACCESS_DENIED));
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Software\\Tree\\Leaf"), kOk);
  // A differently cased path deletes the same key once Leaf is gone.
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"software\\TREE"), kOk);
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Tree", 0, KEY_READ, &key),
            Code(ERROR_FILE_NOT_FOUND));
}

TEST_F(RegistryTest, RootsAndHiveTopsCannotBeDeleted) {
  // An empty sub-key names the root itself, and each root is refused.
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u""), Code(ERROR_ACCESS_DENIED));
  EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, u""), Code(ERROR_ACCESS_DENIED));
  EXPECT_EQ(RegDeleteKeyW(HKEY_USERS, u""), Code(ERROR_ACCESS_DENIED));
  const std::u16string own = Widen(CurrentTokenSidText());
  // The user's hive is created first, so refusing to delete its top is an access decision and not
  // a missing key.
  RegCloseKey(CreateKey(HKEY_CURRENT_USER, u"Software"));
  EXPECT_EQ(RegDeleteKeyW(HKEY_USERS, own.c_str()), Code(ERROR_ACCESS_DENIED));
  // A null sub-key is a bad parameter for RegDeleteKeyW, unlike the empty string above.
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, nullptr), Code(ERROR_INVALID_PARAMETER));
}

TEST_F(RegistryTest, AnOpenKeyThatWasDeletedAnswersKeyDeleted) {
  HKEY key = CreateKey(HKEY_LOCAL_MACHINE, u"Software\\Doomed");
  ASSERT_EQ(SetDword(key, u"v", 1), kOk);
  ASSERT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Software\\Doomed"), kOk);
  // A new key of the same name is another key: the old handle does not reach it.
  HKEY reborn = CreateKey(HKEY_LOCAL_MACHINE, u"Software\\Doomed");
  const LONG deleted = Code(ERROR_KEY_DELETED);
  DWORD size = 0;
  HKEY child = nullptr;
  char16_t name[32];
  DWORD length = 32;
  // Every operation through the old handle, apart from closing it, answers ERROR_KEY_DELETED.
  EXPECT_EQ(RegQueryValueExW(key, u"v", nullptr, nullptr, nullptr, &size), deleted);
  EXPECT_EQ(SetDword(key, u"v", 2), deleted);
  EXPECT_EQ(RegDeleteValueW(key, u"v"), deleted);
  EXPECT_EQ(RegEnumKeyExW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr), deleted);
  EXPECT_EQ(RegEnumValueW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr), deleted);
  EXPECT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr),
            deleted);
  EXPECT_EQ(RegOpenKeyExW(key, u"", 0, KEY_READ, &child), deleted);
  EXPECT_EQ(RegCreateKeyExW(key, u"child", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, nullptr),
            deleted);
  EXPECT_EQ(RegDeleteKeyW(key, u""), deleted);
  EXPECT_EQ(RegCloseKey(key), kOk);
  size = 0;
  // The value written through the old handle did not carry over to the new key.
  EXPECT_EQ(RegQueryValueExW(reborn, u"v", nullptr, nullptr, nullptr, &size),
            Code(ERROR_FILE_NOT_FOUND));
  RegCloseKey(reborn);
}

TEST_F(RegistryTest, DeletingThroughTheKeysOwnHandle) {
  HKEY key = CreateKey(HKEY_LOCAL_MACHINE, u"Software\\SelfDelete");
  // An empty sub-key with the key's own handle deletes that key, and the same handle then reports
  // it as deleted.
  EXPECT_EQ(RegDeleteKeyW(key, u""), kOk);
  EXPECT_EQ(SetDword(key, u"v", 1), Code(ERROR_KEY_DELETED));
  RegCloseKey(key);
}

TEST_F(RegistryTest, MalformedSubKeyPathsAreRefused) {
  // open and create hold the expected code for each path. The SCOPED_TRACE sizes are 9, 15, 265
  // and 264.
  const struct {
    std::u16string path;
    DWORD open;
    DWORD create;
  } cases[] = {
      {u"\\Software", ERROR_BAD_PATHNAME, ERROR_BAD_PATHNAME},
      {u"Software\\\\Twice", ERROR_BADKEY, ERROR_BADKEY},
      {u"Software\\" + std::u16string(256, u'k'), ERROR_BADKEY, ERROR_BADKEY},
      {u"Software\\" + std::u16string(255, u'k'), ERROR_FILE_NOT_FOUND, ERROR_SUCCESS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.size());
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, c.path.c_str(), 0, KEY_READ, &key), Code(c.open));
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, c.path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              Code(c.create));
    // Only the successful create returns a handle that needs closing.
    if (c.create == ERROR_SUCCESS) RegCloseKey(key);
  }
}

TEST_F(RegistryTest, MissingOutputsAndBadOptionsAreRefused) {
  // A missing output handle gives ERROR_INVALID_PARAMETER on open, but ERROR_BADKEY on create.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE", 0, KEY_READ, nullptr),
            Code(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE", 0, nullptr, 0, KEY_READ, nullptr,
                            nullptr, nullptr),
            Code(ERROR_BADKEY));
  HKEY key = nullptr;
  // A link option is refused, while a volatile one is accepted.
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Link", 0, nullptr,
                            REG_OPTION_CREATE_LINK, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            Code(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Volatile", 0, nullptr,
                            REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            kOk);
  RegCloseKey(key);
}

TEST_F(RegistryTest, HandleRightsLimitWhatItDoes) {
  RegCloseKey(CreateKey(HKEY_LOCAL_MACHINE, u"Software\\Rights"));
  HKEY query_only = nullptr;
  // KEY_QUERY_VALUE alone grants no right to set values, enumerate sub-keys or create sub-keys.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Rights", 0, KEY_QUERY_VALUE, &query_only),
            kOk);
  char16_t name[16];
  DWORD length = 16;
  HKEY child = nullptr;
  EXPECT_EQ(SetDword(query_only, u"v", 1), Code(ERROR_ACCESS_DENIED));
  EXPECT_EQ(RegEnumKeyExW(query_only, 0, name, &length, nullptr, nullptr, nullptr, nullptr),
            Code(ERROR_ACCESS_DENIED));
  // Making a sub-key needs KEY_CREATE_SUB_KEY on the parent handle; opening one does not.
  EXPECT_EQ(RegCreateKeyExW(query_only, u"New", 0, nullptr, 0, KEY_READ, nullptr, &child, nullptr),
            Code(ERROR_ACCESS_DENIED));
  RegCloseKey(query_only);

  HKEY set_only = nullptr;
  // KEY_SET_VALUE alone allows writing a value but not reading it back.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Rights", 0, KEY_SET_VALUE, &set_only),
            kOk);
  EXPECT_EQ(SetDword(set_only, u"v", 1), kOk);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(set_only, u"v", nullptr, nullptr, nullptr, &size),
            Code(ERROR_ACCESS_DENIED));
  RegCloseKey(set_only);

  HKEY generic = nullptr;
  // GENERIC_READ is mapped to read rights on the key, and KEY_WOW64_32KEY is accepted alongside
  // it. Reading works and writing is refused.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Rights", 0,
                          0x80000000 /* GENERIC_READ */ | KEY_WOW64_32KEY, &generic),
            kOk);
  EXPECT_EQ(RegQueryValueExW(generic, u"v", nullptr, nullptr, nullptr, &size), kOk);
  EXPECT_EQ(SetDword(generic, u"v", 2), Code(ERROR_ACCESS_DENIED));
  RegCloseKey(generic);
}

TEST_F(RegistryTest, ClassesRootAndCurrentConfigLiveInTheMachineHive) {
  HKEY key = CreateKey(HKEY_CLASSES_ROOT, u".vld");
  // The empty value name is the default value, which GetString with nullptr reads back below.
  ASSERT_EQ(SetString(key, u"", u"Veldrane.Package"), kOk);
  RegCloseKey(key);
  // The ".VLD" key created as ".vld" under HKEY_CLASSES_ROOT is found under Software\Classes in
  // the machine hive, matched without case.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Classes\\.VLD", 0, KEY_READ, &key), kOk);
  EXPECT_EQ(GetString(key, nullptr), u"Veldrane.Package");
  RegCloseKey(key);

  // The Display key created under HKEY_CURRENT_CONFIG shows up under the Hardware Profiles\Current
  // path of the machine hive.
  key = CreateKey(HKEY_CURRENT_CONFIG, u"Display");
  RegCloseKey(key);
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                          u"SYSTEM\\CurrentControlSet\\Hardware Profiles\\Current\\Display", 0,
                          KEY_READ, &key),
            kOk);
  RegCloseKey(key);
}

TEST_F(RegistryTest, CurrentUserIsTheTokensHiveUnderUsers) {
  HKEY key = CreateKey(HKEY_CURRENT_USER, u"Software\\Veldrane Corp");
  ASSERT_EQ(SetString(key, u"Who", u"me"), kOk);
  RegCloseKey(key);
  // The same key is reached under HKEY_USERS, through the token's SID text followed by the path
  // used with HKEY_CURRENT_USER.
  const std::u16string path = Widen(CurrentTokenSidText()) + u"\\Software\\Veldrane Corp";
  ASSERT_EQ(RegOpenKeyExW(HKEY_USERS, path.c_str(), 0, KEY_READ, &key), kOk);
  EXPECT_EQ(GetString(key, u"Who"), u"me");
  RegCloseKey(key);
  // HKEY_USERS lists the hive.
  const std::vector<std::u16string> hives = SubKeyNames(HKEY_USERS);
  EXPECT_NE(std::find(hives.begin(), hives.end(), Widen(CurrentTokenSidText())), hives.end());
}

TEST_F(RegistryTest, CurrentUserFollowsTheThreadTokenAndTheRequesterSid) {
  const UserId user = 4242;  // no such user: not an administrator, no groups
  {
    // While token is alive, HKEY_CURRENT_USER resolves to uid 4242's hive. Its scope ends before
    // the key is looked up under HKEY_USERS.
    ThreadTokenOverride token(user);
    HKEY key = CreateKey(HKEY_CURRENT_USER, u"Software\\Mine");
    ASSERT_EQ(SetString(key, u"Owner", u"4242"), kOk);
    RegCloseKey(key);
  }
  const std::u16string path = Widen(SidTextOfUid(user)) + u"\\Software\\Mine";
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_USERS, path.c_str(), 0, KEY_READ, &key), kOk);
  EXPECT_EQ(GetString(key, u"Owner"), u"4242");
  RegCloseKey(key);

  // Setting a requester SID moves HKEY_CURRENT_USER to that hive without a thread token. An empty
  // SID returns it to the token's own hive, which has no Software\Mine.
  SetCurrentUserHiveSid(SidTextOfUid(user));
  EXPECT_EQ(CurrentUserHiveSid(), SidTextOfUid(user));
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Mine", 0, KEY_READ, &key), kOk);
  EXPECT_EQ(GetString(key, u"Owner"), u"4242");
  RegCloseKey(key);
  SetCurrentUserHiveSid("");
  EXPECT_EQ(CurrentUserHiveSid(), CurrentTokenSidText());
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Mine", 0, KEY_READ, &key),
            Code(ERROR_FILE_NOT_FOUND));
}

TEST_F(RegistryTest, UnknownUserHivesAreNotMade) {
  HKEY key = nullptr;
  const std::u16string stranger = u"S-1-5-21-1-2-3-1000";
  // An SID with no known user gets no hive. A ".." component does not climb out of HKEY_USERS, and
  // a name that is not an SID is refused even on create.
  EXPECT_EQ(RegOpenKeyExW(HKEY_USERS, stranger.c_str(), 0, KEY_READ, &key),
            Code(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(RegOpenKeyExW(HKEY_USERS, u"..\\HKLM", 0, KEY_READ, &key), Code(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(RegCreateKeyExW(HKEY_USERS, u"NotASid", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            Code(ERROR_FILE_NOT_FOUND));
  // LocalSystem's hive is a known user's and is made on demand.
  EXPECT_EQ(RegOpenKeyExW(HKEY_USERS, u"s-1-5-18\\Software", 0, KEY_READ, &key), kOk);
  RegCloseKey(key);
}

TEST_F(RegistryTest, AKnownUsersHiveIsMadeForThatUser) {
  struct passwd* nobody = ::getpwnam("nobody");
  // The test fails rather than skips when it cannot make a hive owned by another user.
  if (!nobody || ::geteuid() != 0) FAIL() << "needs root and the user nobody";
  const std::string sid = SidTextOfUid(nobody->pw_uid);
  const std::u16string path = Widen(sid) + u"\\Software";
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_USERS, path.c_str(), 0, KEY_READ, &key), kOk);
  RegCloseKey(key);
  // Everything of it is the user's: root made it as that user.
  const std::string folder = root_.path() + "/registry/users/" + sid;
  struct stat st;
  ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
  // Both the folder and the database belong to nobody, with the same modes as the current user's
  // hive.
  EXPECT_EQ(st.st_uid, nobody->pw_uid);
  EXPECT_EQ(st.st_mode, 040700u);
  ASSERT_EQ(::lstat((folder + "/hive.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, nobody->pw_uid);
  EXPECT_EQ(st.st_mode, 0100600u);
}

TEST_F(RegistryTest, MachineWritesAreRefusedToAUserWithoutAdministratorRights) {
  RegCloseKey(CreateKey(HKEY_LOCAL_MACHINE, u"Software\\Veldrane Corp"));
  // This handle is opened with full rights before the token override, and the end of the test uses
  // it.
  HKEY admin_handle = CreateKey(HKEY_LOCAL_MACHINE, u"Software\\Veldrane Corp");
  ThreadTokenOverride token(4242);
  ASSERT_FALSE(IsCurrentTokenAdministrator());
  HKEY key = nullptr;
  // Creating, opening for write, setting, deleting and writing through HKEY_CLASSES_ROOT are all
  // refused, even for keys that already exist, because they all touch the machine hive.
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Veldrane Corp\\New", 0, nullptr, 0,
                            KEY_READ | KEY_WRITE, nullptr, &key, nullptr),
            Code(ERROR_ACCESS_DENIED));
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Veldrane Corp", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            Code(ERROR_ACCESS_DENIED));
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Veldrane Corp", 0, KEY_WRITE, &key),
            Code(ERROR_ACCESS_DENIED));
  EXPECT_EQ(SetDword(HKEY_LOCAL_MACHINE, u"v", 1), Code(ERROR_ACCESS_DENIED));
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Software\\Veldrane Corp"),
            Code(ERROR_ACCESS_DENIED));
  EXPECT_EQ(SetDword(HKEY_CLASSES_ROOT, u"v", 1), Code(ERROR_ACCESS_DENIED));
  // Reading is allowed, and so is writing the user's own hive.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Veldrane Corp", 0, KEY_READ, &key), kOk);
  // The handle was opened with KEY_READ only, so setting a value through it is refused by the
  // handle's rights as well.
  EXPECT_EQ(SetDword(key, u"v", 1), Code(ERROR_ACCESS_DENIED));
  RegCloseKey(key);
  key = CreateKey(HKEY_CURRENT_USER, u"Software\\Veldrane Corp");
  EXPECT_EQ(SetDword(key, u"v", 1), kOk);
  RegCloseKey(key);
  // Another user's hive is closed to it.
  const std::u16string system = u"S-1-5-18\\Software";
  // LocalSystem's hive is another user's, so even reading it is refused.
  EXPECT_EQ(RegOpenKeyExW(HKEY_USERS, system.c_str(), 0, KEY_READ, &key),
            Code(ERROR_ACCESS_DENIED));
  // A handle keeps the rights it was opened with, as on Windows.
  EXPECT_EQ(SetDword(admin_handle, u"v", 1), kOk);
  RegCloseKey(admin_handle);
}

TEST_F(RegistryTest, RemoteMachinesAreNotReachable) {
  HKEY key = nullptr;
  // A named remote machine is refused with ERROR_BAD_NETPATH, and the output handle stays null.
  EXPECT_EQ(RegConnectRegistryW(u"\\\\elsewhere.example", HKEY_LOCAL_MACHINE, &key),
            Code(ERROR_BAD_NETPATH));
  EXPECT_EQ(key, nullptr);
  EXPECT_EQ(RegConnectRegistryA("elsewhere", HKEY_LOCAL_MACHINE, &key), Code(ERROR_BAD_NETPATH));
  // With a null machine name, HKEY_CURRENT_USER is not accepted as a root to connect to, and a
  // missing output is refused.
  EXPECT_EQ(RegConnectRegistryW(nullptr, HKEY_CURRENT_USER, &key), Code(ERROR_INVALID_HANDLE));
  EXPECT_EQ(RegConnectRegistryW(nullptr, HKEY_LOCAL_MACHINE, nullptr),
            Code(ERROR_INVALID_PARAMETER));
}

TEST_F(RegistryTest, TheLocalMachineConnects) {
  char host[256] = {};
  // The last byte of the zeroed buffer is kept out of gethostname's reach, so the name always ends
  // in NUL.
  ASSERT_EQ(::gethostname(host, sizeof(host) - 1), 0);
  const std::u16string named = u"\\\\" + Widen(host);
  // A null name, an empty name and "\\" followed by this host's name all count as the local
  // machine.
  for (const char16_t* machine : {static_cast<const char16_t*>(nullptr), u"", named.c_str()}) {
    HKEY key = nullptr;
    ASSERT_EQ(RegConnectRegistryW(machine, HKEY_LOCAL_MACHINE, &key), kOk);
    HKEY software = nullptr;
    EXPECT_EQ(RegOpenKeyExW(key, u"SOFTWARE", 0, KEY_READ, &software), kOk);
    RegCloseKey(software);
    EXPECT_EQ(RegCloseKey(key), kOk);
  }
}

TEST_F(RegistryTest, QueryInfoGivesCountsAndLongestSizes) {
  HKEY key = CreateKey(HKEY_LOCAL_MACHINE, u"Software\\Info");
  HKEY child = nullptr;
  ASSERT_EQ(RegCreateKeyExW(key, u"Longer name", 0, u"MyClass", 0, KEY_ALL_ACCESS, nullptr, &child,
                            nullptr),
            kOk);
  RegCloseKey(child);
  RegCloseKey(CreateKey(key, u"abc"));
  // The data is ten characters plus NUL, 11 UTF-16 units, which gives 22 bytes.
  ASSERT_EQ(SetString(key, u"twelve chars", u"0123456789"), kOk);  // 22 bytes
  ASSERT_EQ(SetDword(key, u"d", 5), kOk);
  DWORD sub_keys = 0, max_sub = 0, max_class = 0, values = 0, max_name = 0, max_data = 0;
  // security starts at 99, so that reading 0 shows the call wrote it.
  DWORD security = 99;
  FILETIME written{};
  ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &sub_keys, &max_sub, &max_class,
                             &values, &max_name, &max_data, &security, &written),
            kOk);
  EXPECT_EQ(sub_keys, 2u);
  // Name and class lengths are counted in characters without NUL: "Longer name" is 11, "MyClass"
  // is 7 and "twelve chars" is 12. max_data is in bytes.
  EXPECT_EQ(max_sub, 11u);
  EXPECT_EQ(max_class, 7u);
  EXPECT_EQ(values, 2u);
  EXPECT_EQ(max_name, 12u);
  EXPECT_EQ(max_data, 22u);
  EXPECT_EQ(security, 0u);
  // The write time must be later than 1600000000 Unix seconds, which shows it is a real time and
  // not zero.
  EXPECT_GT(FileTimeToUnixSeconds(written), 1600000000);

  char16_t class_text[4];
  DWORD class_length = 4;
  ASSERT_EQ(RegOpenKeyExW(key, u"longer NAME", 0, KEY_READ, &child), kOk);
  // A 4-unit buffer cannot hold "MyClass", so ERROR_MORE_DATA comes back and class_length is set
  // to the 7 units needed.
  EXPECT_EQ(RegQueryInfoKeyW(child, class_text, &class_length, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr, nullptr),
            Code(ERROR_MORE_DATA));
  EXPECT_EQ(class_length, 7u);
  char16_t enough[8];
  // Eight units hold the seven characters and the terminating NUL.
  class_length = 8;
  EXPECT_EQ(RegQueryInfoKeyW(child, enough, &class_length, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr, nullptr),
            kOk);
  EXPECT_EQ(std::u16string(enough), u"MyClass");
  RegCloseKey(child);
  RegCloseKey(key);
}

TEST_F(RegistryTest, EnumKeyGivesMoreDataAndNoMoreItems) {
  HKEY key = CreateKey(HKEY_LOCAL_MACHINE, u"Software\\EnumKeys");
  HKEY child = nullptr;
  ASSERT_EQ(RegCreateKeyExW(key, u"Child", 0, u"Cls", 0, KEY_READ, nullptr, &child, nullptr), kOk);
  RegCloseKey(child);
  char16_t name[8];
  DWORD length = 5;  // "Child" needs 6 with its NUL
  // When the name does not fit, ERROR_MORE_DATA is returned and length is left as given.
  EXPECT_EQ(RegEnumKeyExW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr),
            Code(ERROR_MORE_DATA));
  EXPECT_EQ(length, 5u);
  length = 6;
  char16_t class_text[8];
  DWORD class_length = 8;
  EXPECT_EQ(RegEnumKeyExW(key, 0, name, &length, nullptr, class_text, &class_length, nullptr), kOk);
  // On success, length is rewritten to the name's length without NUL, and so is class_length,
  // which becomes 3 for "Cls".
  EXPECT_EQ(length, 5u);
  EXPECT_EQ(std::u16string(name), u"Child");
  EXPECT_EQ(std::u16string(class_text), u"Cls");
  EXPECT_EQ(class_length, 3u);
  EXPECT_EQ(RegEnumKeyW(key, 0, name, 8), kOk);
  // There is only one sub-key, so index 1 ends the enumeration.
  EXPECT_EQ(RegEnumKeyW(key, 1, name, 8), Code(ERROR_NO_MORE_ITEMS));
  // A null name buffer and a non-null reserved pointer are each refused.
  EXPECT_EQ(RegEnumKeyExW(key, 0, nullptr, &length, nullptr, nullptr, nullptr, nullptr),
            Code(ERROR_INVALID_PARAMETER));
  DWORD reserved = 0;
  length = 8;
  EXPECT_EQ(RegEnumKeyExW(key, 0, name, &length, &reserved, nullptr, nullptr, nullptr),
            Code(ERROR_INVALID_PARAMETER));
  RegCloseKey(key);
}

TEST_F(RegistryTest, ADamagedHiveGivesBadDb) {
  ::mkdir((root_.path() + "/registry").c_str(), 0755);
  ::mkdir((root_.path() + "/registry/machine").c_str(), 0700);
  {
    // The hive file is filled with 8192 bytes of 'x' before any registry call. The directories are
    // made first, and their results are ignored.
    std::ofstream garbage(root_.path() + "/registry/machine/HKLM.db", std::ios::binary);
    garbage << std::string(8192, 'x');
  }
  HKEY key = nullptr;
  // The machine hive cannot be read as a database, so the call gives ERROR_BADDB instead of
  // creating a new hive.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE", 0, KEY_READ, &key), Code(ERROR_BADDB));
  // The user's hive is another database and still works.
  key = CreateKey(HKEY_CURRENT_USER, u"Software\\Fine");
  RegCloseKey(key);
}

TEST_F(RegistryTest, AnsiCallsUseTheSystemCodePage) {
  // 0xC4 is 'Ä' in code page 1252.
  const char name[] = "Software\\\xC4rger";
  HKEY key = nullptr;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            &disposition),
            kOk);
  RegCloseKey(key);
  // The name created through the narrow call is found through the wide one, with Ä mapped to the
  // same letter and matched without case against "äRGER".
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\äRGER", 0, KEY_READ, &key), kOk);
  RegCloseKey(key);
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_READ, &key), kOk);
  bool found = false;
  // The loop stops at the first failing call, including ERROR_NO_MORE_ITEMS after the last
  // sub-key.
  for (DWORD index = 0;; ++index) {
    char buffer[64];
    DWORD length = sizeof(buffer);
    if (RegEnumKeyExA(key, index, buffer, &length, nullptr, nullptr, nullptr, nullptr) != kOk)
      break;
    // length comes back without NUL, so the name is compared as exactly that many bytes, in code
    // page 1252 again.
    if (std::string(buffer, length) == "\xC4rger") found = true;
  }
  EXPECT_TRUE(found);
  RegCloseKey(key);
  // 0xE4 is 'ä' in code page 1252, so the lower-cased path deletes the key created above.
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "software\\\xE4RGER"), kOk);
}

// A path of count components below a key.
std::u16string Levels(std::size_t count) {
  // Components are joined with backslashes, with no leading one. For example, Levels(3) is
  // "L\\L\\L" and Levels(0) is empty.
  std::u16string path;
  for (std::size_t i = 0; i < count; ++i) path += i ? u"\\L" : u"L";
  return path;
}

TEST_F(RegistryTest, KeysNestAtMost512LevelsBelowTheirHive) {
  // HKLM\L\...\L: the last at level 512 is made, one more level is not, nor any part of it.
  const std::u16string deepest = Levels(kMaxKeyDepth);
  HKEY key = CreateKey(HKEY_LOCAL_MACHINE, deepest.c_str());
  HKEY deeper = nullptr;
  EXPECT_EQ(RegCreateKeyExW(key, u"Too", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &deeper, nullptr),
            Code(ERROR_FILENAME_EXCED_RANGE));
  // A refused create leaves the output handle null.
  EXPECT_EQ(deeper, nullptr);
  RegCloseKey(key);
  // The branch reaches one level past the limit: New would be at level 511, Tree at 512 and Deep
  // at 513.
  const std::u16string branch = Levels(kMaxKeyDepth - 2) + u"\\New\\Tree";
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (branch + u"\\Deep").c_str(), 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &deeper, nullptr),
            Code(ERROR_FILENAME_EXCED_RANGE));
  const std::u16string first_new = Levels(kMaxKeyDepth - 2) + u"\\New";
  // New was not left behind, so the refused create made no part of the branch.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, first_new.c_str(), 0, KEY_READ, &deeper),
            Code(ERROR_FILE_NOT_FOUND));
  // HKCR is HKLM\SOFTWARE\Classes: two levels down already.
  key = CreateKey(HKEY_CLASSES_ROOT, Levels(kMaxKeyDepth - 2).c_str());
  EXPECT_EQ(RegCreateKeyExW(key, u"Too", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &deeper, nullptr),
            Code(ERROR_FILENAME_EXCED_RANGE));
  RegCloseKey(key);
  // A user's hive counts from its own top.
  key = CreateKey(HKEY_CURRENT_USER, deepest.c_str());
  EXPECT_EQ(RegCreateKeyExW(key, u"Too", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &deeper, nullptr),
            Code(ERROR_FILENAME_EXCED_RANGE));
  RegCloseKey(key);
}

TEST_F(RegistryTest, DeleteTreeTakesAKeyWithEverythingBelowIt) {
  for (const char16_t* path : {u"Software\\Tree\\A\\B", u"Software\\Tree\\A\\C",
                               u"Software\\Tree\\D", u"Software\\Sibling"}) {
    HKEY key = CreateKey(HKEY_LOCAL_MACHINE, path);
    ASSERT_EQ(SetString(key, u"v", u"value"), kOk);
    RegCloseKey(key);
  }
  // The tree's own handle is kept open so that its state can be checked after each deletion.
  HKEY tree = CreateKey(HKEY_LOCAL_MACHINE, u"Software\\Tree");
  ASSERT_EQ(SetDword(tree, u"top", 1), kOk);
  // Without a sub-key: what is below the key goes, the key stays.
  EXPECT_EQ(RegDeleteTreeW(tree, nullptr), kOk);
  EXPECT_TRUE(SubKeyNames(tree).empty());
  EXPECT_TRUE(ValueNames(tree).empty());
  RegCloseKey(CreateKey(tree, u"Again\\Below"));
  // The whole tree is named with different case, and it goes together with the sub-keys made just
  // before.
  EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"software\\TREE"), kOk);
  EXPECT_EQ(SetDword(tree, u"v", 1), Code(ERROR_KEY_DELETED));
  RegCloseKey(tree);
  // Deleting the tree a second time finds nothing.
  EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"Software\\Tree"), Code(ERROR_FILE_NOT_FOUND));
  HKEY sibling = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Sibling", 0, KEY_READ, &sibling), kOk);
  // Sibling shares the parent with the deleted tree and keeps its value.
  EXPECT_EQ(GetString(sibling, u"v"), u"value");
  RegCloseKey(sibling);
  EXPECT_EQ(RegDeleteTreeA(HKEY_LOCAL_MACHINE, "Software\\Sibling"), kOk);
  // Deleting needs the right to.
  RegCloseKey(CreateKey(HKEY_LOCAL_MACHINE, u"Software\\Kept\\Below"));
  ThreadTokenOverride user(4242);
  // Under the non-administrator token, deleting a machine tree is refused.
  EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"Software\\Kept"), Code(ERROR_ACCESS_DENIED));
}

// A root, or a tree that holds a key standing for one, is refused before anything is deleted.
TEST_F(RegistryTest, DeleteTreeRefusesRootsBeforeTouchingAnything) {
  // Keys made under each root before the refusals are checked at the end to show that nothing was
  // deleted.
  RegCloseKey(CreateKey(HKEY_LOCAL_MACHINE, u"Software\\Kept"));
  RegCloseKey(CreateKey(HKEY_CLASSES_ROOT, u".kept"));
  RegCloseKey(CreateKey(HKEY_CURRENT_CONFIG, u"Kept"));
  RegCloseKey(CreateKey(HKEY_CURRENT_USER, u"Software\\Kept"));
  const std::u16string own = Widen(CurrentTokenSidText());
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT, HKEY_CURRENT_CONFIG, HKEY_CURRENT_USER,
                    HKEY_USERS}) {
    // Both a null and an empty sub-key name the root itself, and every root is refused.
    EXPECT_EQ(RegDeleteTreeW(root, nullptr), Code(ERROR_ACCESS_DENIED));
    EXPECT_EQ(RegDeleteTreeW(root, u""), Code(ERROR_ACCESS_DENIED));
  }
  // These machine keys either are, or contain, the keys that HKEY_CLASSES_ROOT and
  // HKEY_CURRENT_CONFIG stand for, so deleting their trees is refused.
  for (const char16_t* path : {u"SOFTWARE", u"SOFTWARE\\Classes", u"SYSTEM",
                               u"SYSTEM\\CurrentControlSet\\Hardware Profiles"}) {
    EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, path), Code(ERROR_ACCESS_DENIED));
  }
  EXPECT_EQ(RegDeleteTreeW(HKEY_USERS, own.c_str()), Code(ERROR_ACCESS_DENIED));
  HKEY machine = nullptr;
  // A plain handle to the machine hive's top is also refused, not only the predefined root.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, nullptr, 0, KEY_ALL_ACCESS, &machine), kOk);
  EXPECT_EQ(RegDeleteTreeW(machine, nullptr), Code(ERROR_ACCESS_DENIED));
  RegCloseKey(machine);
  // Each Kept key still opens, which shows that every refusal came before anything was deleted.
  for (const auto& [root, path] :
       {std::pair{HKEY_LOCAL_MACHINE, u"Software\\Kept"}, std::pair{HKEY_CLASSES_ROOT, u".kept"},
        std::pair{HKEY_CURRENT_CONFIG, u"Kept"}, std::pair{HKEY_CURRENT_USER, u"Software\\Kept"}}) {
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(root, path, 0, KEY_READ, &key), kOk);
    RegCloseKey(key);
  }
}

TEST_F(RegistryTest, KeysStandingForRootsAreNeverDeleted) {
  for (const char16_t* path :
       {u"SOFTWARE\\Classes", u"SYSTEM\\CurrentControlSet\\Hardware Profiles\\Current"}) {
    // The keys that HKEY_CLASSES_ROOT and HKEY_CURRENT_CONFIG stand for are refused both by path
    // and through their own handle.
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, path), Code(ERROR_ACCESS_DENIED));
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_ALL_ACCESS, &key), kOk);
    EXPECT_EQ(RegDeleteKeyW(key, u""), Code(ERROR_ACCESS_DENIED));
    RegCloseKey(key);
  }
  HKEY key = nullptr;
  // Both roots still open after the attempts, so their backing keys survived.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, nullptr, 0, KEY_READ, &key), kOk);
  RegCloseKey(key);
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_CONFIG, nullptr, 0, KEY_READ, &key), kOk);
  RegCloseKey(key);
}

}  // namespace
