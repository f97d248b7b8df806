/*
 * Exercises the registry helpers with a TempMachineRoot held by each fixture test. It covers root
 * and type names, key existence, value text for each type, per-thread ownership of texts, the path
 * walk with creation, sub-key listing, the fatal report for a key that will not open, the log
 * entry for a failed read, and the requester's hive in a worker run. Keys and values are set up
 * and checked through direct platform calls, so the helpers are measured against code that does
 * not go through them.
 */
#include "common/kit/registry_helpers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/appprefs/app_settings.h"
#include "common/files/testing/file_helpers.h"
#include "common/foundation/arg_list.h"
#include "common/foundation/testing/text.h"
#include "common/foundation/testing/thread_errors.h"
#include "common/kitcore/testing/trace_capture.h"
#include "common/kitcore_api/error_buffer.h"
#include "common/log/log_manager.h"
#include "common/log/testing/log_test_util.h"
#include "common/runtime/process_services.h"
#include "platform/registry.h"
#include "platform/security.h"
#include "platform/testing/temp_root.h"

namespace {

using foundation_testing::ClearThreadErrors;
using foundation_testing::S;
using foundation_testing::ThreadErrors;
using foundation_testing::Utf8;

// The Win32 success code that every registry result is compared with.
constexpr plat::LONG kOk = 0;

// Creates root\path (with parents) and, when a value name is given, sets the value.
void Put(plat::HKEY root, const char* path, const char* value_name = nullptr,
         plat::DWORD type = plat::REG_SZ, const std::string& data = std::string()) {
  plat::HKEY key = nullptr;
  // An ASSERT inside this void helper returns only from Put. A failed create is recorded, but the
  // calling test carries on.
  ASSERT_EQ(plat::RegCreateKeyExA(root, path, 0, nullptr, 0, plat::KEY_ALL_ACCESS, nullptr, &key,
                                  nullptr),
            kOk)
      << path;
  if (value_name != nullptr) {
    // Data is stored byte for byte at its exact length, so a terminator is stored only when the
    // string holds one explicitly.
    ASSERT_EQ(plat::RegSetValueExA(key, value_name, 0, type,
                                   reinterpret_cast<const std::uint8_t*>(data.data()),
                                   static_cast<plat::DWORD>(data.size())),
              kOk);
  }
  plat::RegCloseKey(key);
}

// Opens with KEY_READ directly, without going through the helpers under test.
bool KeyExists(plat::HKEY root, const char* path) {
  plat::HKEY key = nullptr;
  if (plat::RegOpenKeyExA(root, path, 0, plat::KEY_READ, &key) != kOk) return false;
  plat::RegCloseKey(key);
  return true;
}

// Copies the texts in list order so a whole list can be compared as one vector.
std::vector<std::string> Names(const krk_StringListC& list) {
  std::vector<std::string> names;
  for (krk_ListIteratorC it(list); !it.AtEnd(); it.Next()) {
    names.push_back(static_cast<const char*>(it.Current()));
  }
  return names;
}

// The SID of a user of this machine other than the test's own: a hive of its own.
std::string OtherUserSid() {
  // Scans user ids 1 to 69999 for an existing user other than the current token's. An empty result
  // makes the worker test fail its precondition.
  for (plat::UserId uid = 1; uid < 70000; ++uid) {
    if (uid != plat::CurrentTokenUid() && plat::UserExists(uid)) return plat::SidTextOfUid(uid);
  }
  return std::string();
}

class RegistryHelpersTest : public ::testing::Test {
 protected:
  // Errors left on the thread by an earlier test are cleared, so ThreadErrors().empty() judges
  // only this test's calls.
  RegistryHelpersTest() { ClearThreadErrors(); }
  ~RegistryHelpersTest() override { ClearThreadErrors(); }

  plat::testing::TempMachineRoot machine_;
};

TEST_F(RegistryHelpersTest, ResolvesRootNamesWithoutRegardToCase) {
  const struct {
    const char* root_name;
    plat::HKEY root;
  } cases[] = {
      {"HKCR", plat::HKEY_CLASSES_ROOT},
      {"hkcu", plat::HKEY_CURRENT_USER},
      {"HKLM", plat::HKEY_LOCAL_MACHINE},
      {"HkU", plat::HKEY_USERS},
      {"HKEY_LOCAL_MACHINE", nullptr},
      {"HKCC", nullptr},
      {"", nullptr},
      {nullptr, nullptr},
  };
  for (const auto& c : cases) {
    // The root starts at a value that no case expects, so each expectation proves the function
    // wrote it, null included.
    plat::HKEY root = plat::HKEY_DYN_DATA;
    // With no SID stored, the path comes back unchanged whatever the root name.
    EXPECT_EQ(ResolveRegistryPath("Software\\X", c.root_name, &root), "Software\\X");
    EXPECT_EQ(root, c.root) << (c.root_name ? c.root_name : "(null)");
  }
  plat::HKEY root = nullptr;
  // A null path resolves to the empty text.
  EXPECT_EQ(ResolveRegistryPath(nullptr, "HKLM", &root), "");
}

TEST_F(RegistryHelpersTest, KeyExistsForAnOpenableNonEmptyPath) {
  Put(plat::HKEY_LOCAL_MACHINE, "Software\\Veldrane Corp\\Probe");
  // Empty and null paths fail although the root opens. Unknown and null root names fail before any
  // open.
  const struct {
    const char* root_name;
    const char* path;
    bool exists;
  } cases[] = {
      {"HKLM", "Software\\Veldrane Corp\\Probe", true},
      {"hklm", "SOFTWARE\\veldrane corp\\probe", true},
      {"HKLM", "Software\\Veldrane Corp\\Missing", false},
      {"HKLM", "", false},
      {"HKLM", nullptr, false},
      {"HKXX", "Software\\Veldrane Corp\\Probe", false},
      {nullptr, "Software\\Veldrane Corp\\Probe", false},
  };
  // The second case differs in case in both the root name and the path; registry key names are
  // case-insensitive, so it still opens.
  for (const auto& c : cases) {
    EXPECT_EQ(RegistryKeyExists(c.root_name, c.path), c.exists) << (c.path ? c.path : "(null)");
  }
}

TEST_F(RegistryHelpersTest, ValueTypesAreNamedWithoutTheirPrefix) {
  const char* key = "Software\\Types";
  // Each value is stored with its own type, terminators written where the string holds them.
  Put(plat::HKEY_LOCAL_MACHINE, key, "Sz", plat::REG_SZ, std::string("a\0", 2));
  Put(plat::HKEY_LOCAL_MACHINE, key, "Expand", plat::REG_EXPAND_SZ, std::string("%T%\0", 4));
  Put(plat::HKEY_LOCAL_MACHINE, key, "Binary", plat::REG_BINARY, "\x01\xAB");
  Put(plat::HKEY_LOCAL_MACHINE, key, "Dword", plat::REG_DWORD, std::string("\x1F\0\0\0", 4));
  // REG_MULTI_SZ and REG_QWORD have no name of their own, so both are expected to report as "SZ".
  Put(plat::HKEY_LOCAL_MACHINE, key, "Multi", plat::REG_MULTI_SZ, std::string("a\0\0", 3));
  Put(plat::HKEY_LOCAL_MACHINE, key, "Qword", plat::REG_QWORD, std::string(8, '\0'));
  const struct {
    const char* value_name;
    bool exists;
    const char* type_name;
  } cases[] = {
      {"Sz", true, "SZ"},       {"Expand", true, "EXPAND_SZ"}, {"Binary", true, "BINARY"},
      {"Dword", true, "DWORD"}, {"Multi", true, "SZ"},         {"Qword", true, "SZ"},
      {"dWoRd", true, "DWORD"}, {"Missing", false, "SZ"},
  };
  for (const auto& c : cases) {
    // Starts as "unchanged", so the missing-value case shows that "SZ" is written even when the
    // result is false.
    const char* type_name = "unchanged";
    EXPECT_EQ(GetRegistryValueType("HKLM", key, c.value_name, &type_name), c.exists)
        << c.value_name;
    EXPECT_STREQ(type_name, c.type_name) << c.value_name;
  }
  const char* type_name = "unchanged";
  // A key that does not open leaves type_name as it was.
  EXPECT_FALSE(GetRegistryValueType("HKLM", "Software\\NoKey", "Sz", &type_name));
  EXPECT_STREQ(type_name, "unchanged");
  // A null type_name pointer is accepted.
  EXPECT_TRUE(GetRegistryValueType("HKLM", key, "Sz", nullptr));
}

TEST_F(RegistryHelpersTest, ValuesReadAsTextOnlyInTheirOwnType) {
  const char* key = "Software\\Values";
  Put(plat::HKEY_LOCAL_MACHINE, key, "Sz", plat::REG_SZ, std::string("hello\0", 6));
  Put(plat::HKEY_LOCAL_MACHINE, key, "Empty", plat::REG_SZ, std::string("\0", 1));
  // Stored without a terminator; the text ends where the data ends.
  Put(plat::HKEY_LOCAL_MACHINE, key, "Unterminated", plat::REG_SZ, "abc");
  Put(plat::HKEY_LOCAL_MACHINE, key, "Expand", plat::REG_EXPAND_SZ, std::string("%TEMP%\\x\0", 9));
  Put(plat::HKEY_LOCAL_MACHINE, key, "Binary", plat::REG_BINARY, "\x01\xAB");
  Put(plat::HKEY_LOCAL_MACHINE, key, "Dword", plat::REG_DWORD, std::string("\x1F\0\0\0", 4));
  // Only two bytes, so the number takes zero high bytes.
  Put(plat::HKEY_LOCAL_MACHINE, key, "Short", plat::REG_DWORD, "\xCD\xAB");
  // Values stored with no data at all.
  Put(plat::HKEY_LOCAL_MACHINE, key, "NoText", plat::REG_SZ, "");
  Put(plat::HKEY_LOCAL_MACHINE, key, "NoBytes", plat::REG_BINARY, "");
  Put(plat::HKEY_LOCAL_MACHINE, key, "NoNumber", plat::REG_DWORD, "");
  // Each case gives the expected text (null when the stored type differs from the one asked for)
  // and the first four data bytes read little-endian. The number is expected even when the text is
  // refused. Example: "hello" gives 0x6C6C6568, and "%TEM" gives 0x4D455425.
  const struct {
    const char* value_name;
    const char* type_name;
    const char* text;  // null: no text
    std::uint32_t value;
  } cases[] = {
      {"Dword", "DWORD", "0000001F", 31},
      {"Dword", "SZ", nullptr, 31},
      {"Short", "DWORD", "0000ABCD", 0xABCD},
      {"Binary", "BINARY", "01AB", 0xAB01},
      {"Sz", "SZ", "hello", 0x6C6C6568},
      {"Sz", nullptr, "hello", 0x6C6C6568},
      {"Sz", "NO_SUCH_TYPE", "hello", 0x6C6C6568},
      {"Sz", "EXPAND_SZ", nullptr, 0x6C6C6568},
      {"Empty", "SZ", "", 0},
      {"Unterminated", "SZ", "abc", 0x636261},
      {"Expand", "EXPAND_SZ", "%TEMP%\\x", 0x4D455425},
      {"Expand", "SZ", nullptr, 0x4D455425},
      {"NoText", "SZ", "", 0},
      {"NoText", "BINARY", nullptr, 0},
      {"NoBytes", "BINARY", "", 0},
      {"NoNumber", "DWORD", "00000000", 0},
  };
  for (const auto& c : cases) {
    // Starts at a number that no case expects, so each case's number proves it was written.
    std::uint32_t value = 0xDEADBEEF;
    const char* text = ReadRegistryValueText("HKLM", key, c.value_name, c.type_name, &value);
    if (c.text == nullptr) {
      EXPECT_EQ(text, nullptr) << c.value_name << " as " << c.type_name;
    } else {
      ASSERT_NE(text, nullptr) << c.value_name;
      EXPECT_STREQ(text, c.text) << c.value_name;
    }
    EXPECT_EQ(value, c.value) << c.value_name;
  }
  // Three failures follow: a missing value, a missing key and an unknown root. All of them must
  // leave 7 in place, since *value is written only after a successful read.
  std::uint32_t value = 7;
  EXPECT_EQ(ReadRegistryValueText("HKLM", key, "Missing", "SZ", &value), nullptr);
  EXPECT_EQ(ReadRegistryValueText("HKLM", "Software\\NoKey", "Sz", "SZ", &value), nullptr);
  EXPECT_EQ(ReadRegistryValueText("HKXX", key, "Sz", "SZ", &value), nullptr);
  EXPECT_EQ(value, 7u);
  // A null value pointer still yields the text.
  EXPECT_STREQ(ReadRegistryValueText("HKLM", key, "Sz", "SZ", nullptr), "hello");
  // Nothing is recorded in the error buffer.
  EXPECT_TRUE(ThreadErrors().empty());
}

// A value text is the reading thread's own: another thread's read leaves it as it is. A process
// object keeps the texts read under it and frees them when it ends.
TEST_F(RegistryHelpersTest, AValueTextBelongsToTheThreadThatReadIt) {
  const char* key = "Software\\Texts";
  Put(plat::HKEY_LOCAL_MACHINE, key, "A", plat::REG_SZ, "first");
  Put(plat::HKEY_LOCAL_MACHINE, key, "B", plat::REG_SZ, "second");
  // mine points into this thread's buffer and must keep its text while another thread reads.
  const char* mine = ReadRegistryValueText("HKLM", key, "A", "SZ", nullptr);
  ASSERT_NE(mine, nullptr);
  std::string other;
  // The other thread's text lands in that thread's own buffer. It is copied inside the thread so
  // it can be checked after join.
  std::thread([&] {
    if (const char* text = ReadRegistryValueText("HKLM", key, "B", "SZ", nullptr)) other = text;
  }).join();
  EXPECT_EQ(other, "second");
  EXPECT_STREQ(mine, "first");

  // Inside a new ProcessServicesC this thread gets one more live buffer, and that buffer goes when
  // the object is destroyed.
  const int before = PerThreadTextC::LiveCount();
  {
    ProcessServicesC services;
    const char* inner = ReadRegistryValueText("HKLM", key, "B", "SZ", nullptr);
    ASSERT_NE(inner, nullptr);
    EXPECT_STREQ(inner, "second");
    EXPECT_EQ(PerThreadTextC::LiveCount(), before + 1);
  }
  EXPECT_EQ(PerThreadTextC::LiveCount(), before);
  // The text read under the outer process object is unchanged after the inner one has ended.
  EXPECT_STREQ(mine, "first");
}

TEST_F(RegistryHelpersTest, OpenKeyPathRecordsWhatItCreated) {
  Put(plat::HKEY_LOCAL_MACHINE, "Software\\A");
  const plat::HKEY hklm = plat::HKEY_LOCAL_MACHINE;
  // Starts as "stale" so each call is seen to empty it first, failure included.
  StringC created = S("stale");
  plat::HKEY key = nullptr;
  // Opening only: nothing is created.
  EXPECT_EQ(OpenRegistryKeyPath(hklm, "Software\\A\\B\\C", plat::KEY_READ, &key, &created),
            static_cast<plat::LONG>(plat::ERROR_FILE_NOT_FOUND));
  // The failed walk leaves key null. B does not exist afterwards, because read access only opens
  // keys.
  EXPECT_EQ(key, nullptr);
  EXPECT_EQ(Utf8(created), "");
  EXPECT_FALSE(KeyExists(hklm, "Software\\A\\B"));

  // With write access B and C are created; the created path stops at the first of them.
  created = S("stale");
  ASSERT_EQ(OpenRegistryKeyPath(hklm, "Software\\A\\B\\C", plat::KEY_ALL_ACCESS, &key, &created),
            kOk);
  ASSERT_NE(key, nullptr);
  // Software and A existed, so the recorded path ends at B although C was created too.
  EXPECT_EQ(Utf8(created), "Software\\A\\B");
  EXPECT_TRUE(KeyExists(hklm, "Software\\A\\B\\C"));
  // The key handed out is C.
  ASSERT_EQ(plat::RegSetValueExA(key, "v", 0, plat::REG_DWORD,
                                 reinterpret_cast<const std::uint8_t*>("\1\0\0\0"), 4),
            kOk);
  plat::RegCloseKey(key);
  // Reading the value back through the helpers shows it went into C: bytes 01 00 00 00 format as
  // "00000001".
  EXPECT_STREQ(ReadRegistryValueText("HKLM", "Software\\A\\B\\C", "v", "DWORD", nullptr),
               "00000001");

  // Everything there already: nothing created; empty components are skipped.
  created = S("stale");
  // KEY_WRITE includes KEY_SET_VALUE, so this walk takes the create branch. Every component exists
  // already, so no disposition reports a new key and created stays empty.
  ASSERT_EQ(OpenRegistryKeyPath(hklm, "\\Software\\\\A\\B\\C\\", plat::KEY_WRITE | plat::KEY_READ,
                                &key, &created),
            kOk);
  EXPECT_EQ(Utf8(created), "");
  plat::RegCloseKey(key);

  // A null created_path is accepted.
  ASSERT_EQ(OpenRegistryKeyPath(hklm, "Software\\A", plat::KEY_READ, &key, nullptr), kOk);
  plat::RegCloseKey(key);
  // A null key pointer fails with ERROR_INVALID_PARAMETER before any registry call.
  EXPECT_EQ(OpenRegistryKeyPath(hklm, "Software\\A", plat::KEY_READ, nullptr, &created),
            static_cast<plat::LONG>(plat::ERROR_INVALID_PARAMETER));
}

TEST_F(RegistryHelpersTest, ListsTheSubKeysOfAKey) {
  Put(plat::HKEY_LOCAL_MACHINE, "Software\\List\\b");
  Put(plat::HKEY_LOCAL_MACHINE, "Software\\List\\A\\deeper");
  // The sub-keys were added as b, A, c and are expected in the order the registry enumerates them,
  // here A, b, c. Only direct children are listed, not "deeper".
  Put(plat::HKEY_LOCAL_MACHINE, "Software\\List\\c");
  std::unique_ptr<krk_StringListC> names = ListRegistrySubkeys("HKLM", "Software\\List");
  ASSERT_NE(names, nullptr);
  EXPECT_FALSE(names->IsSorted());
  EXPECT_TRUE(names->IsUnique());
  EXPECT_TRUE(names->OwnsTexts());
  EXPECT_EQ(Names(*names), (std::vector<std::string>{"A", "b", "c"}));
  // A key without sub-keys gives an empty list and records no error.
  EXPECT_TRUE(Names(*ListRegistrySubkeys("HKLM", "Software\\List\\b")).empty());
  EXPECT_TRUE(ThreadErrors().empty());
}

TEST_F(RegistryHelpersTest, AKeyThatDoesNotOpenIsReportedAsAFatalError) {
  std::vector<std::string> lines;
  std::unique_ptr<krk_StringListC> names;
  {
    // Takes the lines of the error-buffer events on the process tracer.
    TraceCaptureC trace({"Error"});
    // An earlier entry on the thread's buffer shows that the fatal report flushes the whole
    // buffer, not just the new error.
    GetThreadErrorBuffer(2)->AddError(0xE0010001, 2, S("earlier"));
    names = ListRegistrySubkeys("HKLM", "Software\\Missing");
    const std::vector<std::string> channels = trace.Channels();
    const std::vector<std::string> texts = trace.Lines();
    // Channel and text are paired by index into one line per captured event.
    for (std::size_t i = 0; i < channels.size(); ++i) lines.push_back(channels[i] + " " + texts[i]);
  }
  ASSERT_NE(names, nullptr);
  EXPECT_EQ(names->Head(), nullptr);
  // The whole buffer was reported and emptied.
  EXPECT_TRUE(ThreadErrors().empty());
  std::vector<std::string> reports;
  for (const std::string& line : lines) {
    // Only report lines are compared; other error-buffer events are ignored.
    if (line.find("Error/Report/") != std::string::npos) reports.push_back(line);
  }
  // The earlier entry is reported first at its own level, then the cannot-open error with the path
  // and the system's text of the error.
  EXPECT_EQ(reports, (std::vector<std::string>{
                         "0,Error/Report/Information/1/1 Information Report (s1m1): earlier",
                         "0,Error/Report/Error/105/1 Error Report (s105m1): Cannot open registry "
                         "key \"Software\\Missing\":\nThe system cannot find the file specified.",
                     }));
}

TEST(RegistryHelpersLogTest, AValueThatCannotBeReadIsLogged) {
  log_testing::LogTestEnvironment log;
  ReleaseLogManager(true);
  Put(plat::HKEY_LOCAL_MACHINE, "Software\\Present", "Here", plat::REG_SZ, std::string("x\0", 2));
  // A key that does not open is logged.
  EXPECT_EQ(ReadRegistryValueText("HKLM", "Software\\Missing", "Value", "SZ", nullptr), nullptr);
  // A value missing from a key that exists is logged.
  EXPECT_EQ(ReadRegistryValueText("HKLM", "Software\\Present", "Gone", "SZ", nullptr), nullptr);
  // Present but of another type: no failure to tell of.
  EXPECT_EQ(ReadRegistryValueText("HKLM", "Software\\Present", "Here", "DWORD", nullptr), nullptr);
  // Exactly two lines are expected, the type mismatch adding none. Each line joins the root name,
  // path and value name with backslashes.
  EXPECT_EQ(log_testing::ReadLogTexts(),
            (std::vector<std::string>{
                "FAILED to get registry item \x93HKLM\\Software\\Missing\\Value\x94",
                "FAILED to get registry item \x93HKLM\\Software\\Present\\Gone\x94",
            }));
}

TEST_F(RegistryHelpersTest, AWorkerRunReadsTheRequestersHiveForTheCurrentUser) {
  const std::string sid = OtherUserSid();
  // The test needs a second user on the machine whose hive differs from the process's own.
  ASSERT_FALSE(sid.empty()) << "no second user on this machine";
  // The value sits only under the other user's SID, and Software\Y only under the process's own
  // HKCU, so a lookup shows which hive it reached.
  Put(plat::HKEY_USERS, (sid + "\\Software\\X").c_str(), "Who", plat::REG_SZ,
      std::string("requester\0", 10));
  Put(plat::HKEY_CURRENT_USER, "Software\\Y");
  // Outside a worker run HKCU is the process's own hive.
  EXPECT_FALSE(RegistryKeyExists("HKCU", "Software\\X"));
  EXPECT_TRUE(RegistryKeyExists("HKCU", "Software\\Y"));
  // No SID has been stored yet in this process.
  EXPECT_EQ(GetRequesterSid(), nullptr);

  // The requester's SID stays for the life of the process: the worker run is a child of its own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Threadsafe style starts the child by re-running the test binary, so the child begins with no
  // SID. The child stores the SID, checks that "hkcu" now maps to HKEY_USERS\<SID> while HKLM is
  // unchanged and HKCU no longer sees Software\Y, and folds every check into an exit code that the
  // parent compares with 0.
  EXPECT_EXIT(
      {
        SetRequesterSid(sid.c_str());
        SetRequesterSid("");       // leaves it
        SetRequesterSid(nullptr);  // leaves it
        plat::HKEY root = nullptr;
        const std::string resolved = ResolveRegistryPath("Software\\X", "hkcu", &root);
        plat::HKEY machine_root = nullptr;
        const std::string machine = ResolveRegistryPath("Software\\X", "HKLM", &machine_root);
        const char* who = ReadRegistryValueText("HKCU", "Software\\X", "Who", "SZ", nullptr);
        const bool ok = GetRequesterSid() != nullptr && GetRequesterSid() == sid &&
                        root == plat::HKEY_USERS && resolved == sid + "\\Software\\X" &&
                        machine_root == plat::HKEY_LOCAL_MACHINE && machine == "Software\\X" &&
                        RegistryKeyExists("HKCU", "Software\\X") &&
                        !RegistryKeyExists("HKCU", "Software\\Y") && who != nullptr &&
                        std::string(who) == "requester";
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
