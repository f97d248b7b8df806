/*
 * Tests for the upgrade events. They cover the settings derived from the rule "Log", the
 * user-layer switch, the timestamp's shape, and a fixed run whose files are compared byte for byte
 * with committed data and checked with xmllint. They also cover how the files are handed on when a
 * rename fails, when a name would leave the upload tree, when upload is off, and when nothing was
 * written. The fixture fixes the clock, the GUID and the uploader folder through the hooks, and
 * points the fixture's uploader at a record file through an environment variable, so each test can
 * see what the uploader was offered.
 */
#include "agent/upgrade/events/upgrade_events.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>

#include "common/foundation/text_conversions.h"
#include "common/log/testing/log_test_util.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/registry_locations.h"
#include "platform/registry.h"
#include "platform/testing/run_program.h"

namespace {

constexpr char kRunFile[] = "C:\\upload\\base\\Events\\Install.evl";
constexpr char kPendingFile[] = "C:\\upload\\base\\PendingReboot\\Install.evl";
constexpr char kGuid[] = "{0A1B2C3D-0000-4000-8000-00000000002A}";

// Reads a committed expected file from the test-data folder that UPGRADE_EVENTS_TESTDATA names.
std::string Expected(const char* name) {
  return log_testing::ReadFile((std::string("Z:" UPGRADE_EVENTS_TESTDATA "/") + name).c_str());
}

// Creates the component's key under the given hive if needed and writes a string value; the size
// counts the terminating NUL, as REG_SZ data carries it.
void SetValue(plat::HKEY root, const StringC& component, const char* name, const char* value) {
  const std::string path = ToSystem8(GetComponentRegistryKey(component));
  plat::HKEY key = nullptr;
  ASSERT_EQ(plat::RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0,
                                  plat::KEY_WRITE, nullptr, &key, nullptr),
            plat::ERROR_SUCCESS);
  plat::RegSetValueExA(key, name, 0, plat::REG_SZ, reinterpret_cast<const std::uint8_t*>(value),
                       static_cast<plat::DWORD>(std::strlen(value) + 1));
  plat::RegCloseKey(key);
}

void SetMachineValue(const StringC& component, const char* name, const char* value) {
  SetValue(plat::HKEY_LOCAL_MACHINE, component, name, value);
}

// Reads a RunOnce value from the machine hive into 256 bytes; "<no key>" and "<no value>" let a
// test tell an absent key from an absent value.
std::string RunOnceValue(const char* name) {
  const std::string path = ToSystem8(GetComponentRegistryKey(Components::CommonRunOnce));
  char value[256] = {};
  plat::DWORD size = sizeof value;
  plat::DWORD type = 0;
  plat::HKEY key = nullptr;
  if (plat::RegOpenKeyExA(plat::HKEY_LOCAL_MACHINE, path.c_str(), 0, plat::KEY_READ, &key) !=
      plat::ERROR_SUCCESS) {
    return "<no key>";
  }
  const plat::LONG rc = plat::RegQueryValueExA(key, name, nullptr, &type,
                                               reinterpret_cast<std::uint8_t*>(value), &size);
  plat::RegCloseKey(key);
  return rc == plat::ERROR_SUCCESS ? std::string(value) : "<no value>";
}

class UpgradeEventsTest : public ::testing::Test {
 protected:
  // The names carry "&" and "<>" so the event files must escape markup. The record file is where
  // the fixture's uploader writes the texts it was offered. The hooks make the timestamp and GUID
  // constant, so the files can equal the committed ones.
  void SetUp() override {
    env_.Set("ComputerName", "WS042");
    env_.Set("ComputerDomain", "CORP&CO");
    env_.Set("UserName", "anna <admin>");
    env_.Set("UserLogonDomain", "");
    env_.Set("UploadDirectory", "C:\\upload\\base");
    env_.Set("UploadType", "Machine");
    record_ = env_.RootPath() + "/upload-record.txt";
    setenv("UPGRADE_EVENTS_UPLOAD_RECORD", record_.c_str(), 1);
    hooks_.timestamp = [] { return FromAscii("20240131T235959"); };
    hooks_.new_guid = [] { return FromAscii(kGuid); };
    hooks_.uploader_directory = &uploader_folder_;
  }
  void TearDown() override { unsetenv("UPGRADE_EVENTS_UPLOAD_RECORD"); }

  std::string Linux(const char* windows_path) {
    std::string path = windows_path;
    for (char& c : path) {
      if (c == '\\') c = '/';
    }
    return env_.RootPath() + "/drive_c" + path.substr(2);
  }

  // xmllint's reading of the file: empty when it is well-formed.
  std::string XmlLintErrors(const char* windows_path) {
    const auto result = plat::testing::RunProgram({"xmllint", "--noout", Linux(windows_path)}, "",
                                                  std::chrono::seconds(60));
    if (!result) return "xmllint did not start";
    // A nonzero exit is reported with its code in front of xmllint's error output, so a failure
    // never reads as the empty "well-formed" result.
    return result->exit_code == 0 ? result->err : "exit " + std::to_string(result->exit_code) + ": " + result->err;
  }

  log_testing::LogTestEnvironment env_;
  FileNameC uploader_folder_{FromAscii("eventuploader")};
  UpgradeEventHooksS hooks_;
  std::string record_;
};

TEST_F(UpgradeEventsTest, TheRuleNamesTheFileItsExtensionAndKeepsItsReferences) {
  // A rule with an extension names the file as it stands; one without gets ".log", so "Install"
  // gives "Install.log". "$(...)" references stay unexpanded in the file name, and MachineId is
  // the computer name "WS042" lower-cased.
  const struct {
    const char* rule;
    const char* file;
    const char* extension;
  } cases[] = {
      {"x/Events/Install.evl", "Install.evl", "evl"},
      {"x/Events/Install", "Install.log", "log"},
      {"x/Events/$(MachineId)-$(GUID).evl", "$(MachineId)-$(GUID).evl", "evl"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    SetMachineValue(Components::Rules, "Log", c.rule);
    PrepareEventLogSettings(false);
    EnvPreferencesC preferences;
    EXPECT_EQ(ToSystem8(preferences.GetValueByName(FromAscii("EventLogRule"), false)), c.rule);
    EXPECT_EQ(ToSystem8(preferences.GetValueByName(FromAscii("EventLogFile"), false)), c.file);
    EXPECT_EQ(ToSystem8(preferences.GetValueByName(FromAscii("EventLogExtension"), false)),
              c.extension);
    EXPECT_EQ(ToSystem8(preferences.GetValueByName(FromAscii("MachineId"))), "ws042");
    EXPECT_EQ(ToSystem8(preferences.GetValueByName(FromAscii("EventLogs"))), "false");
  }
}

// An instance that runs as root takes nothing of the user's hive into its event settings.
TEST_F(UpgradeEventsTest, TheUsersComponentsAreReadOnlyWhenAsked) {
  // The user hive says False and User, the machine's layers say otherwise. With false the
  // machine's True and Machine are read; with true the user's values win.
  SetMachineValue(Components::Rules, "Log", "x/Events/Install.evl");
  SetValue(plat::HKEY_CURRENT_USER, Components::Common, "UploadEventLogs", "False");
  SetValue(plat::HKEY_CURRENT_USER, Components::InstallationAgent, "UploadType", "User");
  EnvPreferencesC preferences;
  PrepareEventLogSettings(false);
  EXPECT_EQ(ToSystem8(preferences.GetValueByName(FromAscii("UploadEventLogs"))), "True");
  EXPECT_EQ(ToSystem8(preferences.GetValueByName(FromAscii("UploadType"))), "Machine");
  PrepareEventLogSettings(true);
  EXPECT_EQ(ToSystem8(preferences.GetValueByName(FromAscii("UploadEventLogs"))), "False");
  EXPECT_EQ(ToSystem8(preferences.GetValueByName(FromAscii("UploadType"))), "User");
}

TEST_F(UpgradeEventsTest, WithoutARuleEventLogsAreOff) {
  // No rule "Log" is set here, so event logs are off while UploadEventLogs keeps its True.
  PrepareEventLogSettings(false);
  EnvPreferencesC preferences;
  EXPECT_EQ(ToSystem8(preferences.GetValueByName(FromAscii("EventLogs"))), "False");
  EXPECT_EQ(ToSystem8(preferences.GetValueByName(FromAscii("UploadEventLogs"))), "True");
}

TEST_F(UpgradeEventsTest, TheTimestampIsTheLocalTimeInItsBasicForm) {
  const std::string text = ToSystem8(GetEventTimestamp());
  // Only the shape is checked, since the real clock is read.
  EXPECT_TRUE(std::regex_match(text, std::regex("[0-9]{8}T[0-9]{6}"))) << text;
}

// A fixed run: every kind of result, texts holding markup characters, quotes and a byte of the
// code page; the files equal the committed ones, xmllint reads them, the uploader is offered the
// run's file and the restart's file is parked with its once-run value.
TEST_F(UpgradeEventsTest, AFixedRunWritesTheExpectedFilesAndHandsThemOn) {
  SetMachineValue(Components::Rules, "Log", "x/Events/Install.evl");
  PrepareEventLogSettings(false);
  {
    UpgradeEventLogsC logs(hooks_);
    // The package name holds the code-page byte 0xE9 plus "&" and "<>"; the command lines hold
    // quotes and "&". Every result code is written once.
    const std::string package = "Caf\xe9 & <Tools>";
    logs.Write(package, kEventInstalled, "msiexec /p \"C:\\p\\a&b.msp\" /q ", 0);
    logs.Write(package, kEventRebootRequired, "msiexec /p \"C:\\p\\fix.msp\" /q ", 3010);
    logs.Write("Editor", kEventNotRequired, "", 0);
    logs.Write("Editor", kEventFailed, "msiexec /p \"C:\\p\\bad.msp\" /q ", 1603);
    logs.Write("Editor", kEventPatchUnreadable, "", 0);
    // The source path is taken before Send, which moves the file away.
    const StringC run_source = logs.RunWriter()->GetPath();
    logs.Send();
    EXPECT_FALSE(log_testing::FileExists(ToSystem8(run_source).c_str()));
  }
  EXPECT_EQ(log_testing::ReadFile(kRunFile), Expected("run_events.xml"));
  EXPECT_EQ(log_testing::ReadFile(kPendingFile), Expected("reboot_events.xml"));
  EXPECT_EQ(XmlLintErrors(kRunFile), "");
  EXPECT_EQ(XmlLintErrors(kPendingFile), "");
  // The seven uploader texts, one per line: the upload directory's "*.evl" pattern,
  // UploadEventLogs "True", the rule name "Log", then four empty texts.
  EXPECT_EQ(log_testing::ReadFile(("Z:" + record_).c_str()),
            "C:\\upload\\base\\Events\\*.evl\nTrue\nLog\n\n\n\n\n");
  // The RunOnce value is named by the hook's GUID and runs the uploader for the Machine upload
  // type.
  EXPECT_EQ(RunOnceValue(kGuid), "sendagent -t machine");
}

TEST_F(UpgradeEventsTest, AFailedRenameKeepsTheSourceAndStillOffersTheUpload) {
  SetMachineValue(Components::Rules, "Log", "x/Events/Install.evl");
  PrepareEventLogSettings(false);
  // A folder where the file should go: the rename cannot replace it.
  ASSERT_TRUE(log_testing::WriteFile("C:\\upload\\base\\Events\\Install.evl\\keep", "x"));
  UpgradeEventLogsC logs(hooks_);
  logs.Write("Editor", kEventFailed, "msiexec /p \"C:\\p\\bad.msp\" /q ", 1603);
  const std::string source = ToSystem8(logs.RunWriter()->GetPath());
  logs.Send();
  // The event stays in the file where it was written, and the folder's content is untouched.
  EXPECT_NE(log_testing::ReadFile(source.c_str()).find("Install FAILED"), std::string::npos);
  EXPECT_EQ(log_testing::ReadFile("C:\\upload\\base\\Events\\Install.evl\\keep"), "x");
  // The upload is offered even though the move failed.
  EXPECT_EQ(log_testing::ReadFile(("Z:" + record_).c_str()),
            "C:\\upload\\base\\Events\\*.evl\nTrue\nLog\n\n\n\n\n");
}

TEST_F(UpgradeEventsTest, ANameThatLeavesTheUploadTreeIsRefusedAndTheFileStays) {
  // "$(Escape)" expands to a name that climbs out of the upload directory. Both written files must
  // stay put, nothing may appear above the tree, and neither the upload nor the RunOnce
  // registration happens, even for a reboot event.
  env_.Set("Escape", "..\\..\\..\\elsewhere.evl");
  SetMachineValue(Components::Rules, "Log", "x/Events/$(Escape)");
  PrepareEventLogSettings(false);
  UpgradeEventLogsC logs(hooks_);
  logs.Write("Editor", kEventRebootRequired, "msiexec", 3010);
  const std::string run_source = ToSystem8(logs.RunWriter()->GetPath());
  const std::string reboot_source = ToSystem8(logs.RebootWriter()->GetPath());
  logs.Send();
  EXPECT_TRUE(log_testing::FileExists(run_source.c_str()));
  EXPECT_TRUE(log_testing::FileExists(reboot_source.c_str()));
  EXPECT_FALSE(log_testing::FileExists("C:\\elsewhere.evl"));
  EXPECT_FALSE(log_testing::FileExists("C:\\upload\\elsewhere.evl"));
  EXPECT_EQ(log_testing::ReadFile(("Z:" + record_).c_str()), "<missing>");
  EXPECT_EQ(RunOnceValue(kGuid), "<no key>");
}

TEST_F(UpgradeEventsTest, UploadEventLogsFalseMovesTheFileWithoutOfferingIt) {
  // A rule without an extension, so the file arrives as "Install.log"; with UploadEventLogs False
  // it is moved but not offered.
  SetMachineValue(Components::Rules, "Log", "x/Events/Install");
  SetMachineValue(Components::Common, "UploadEventLogs", "False");
  PrepareEventLogSettings(false);
  UpgradeEventLogsC logs(hooks_);
  logs.Write("Editor", kEventInstalled, "msiexec", 0);
  logs.Send();
  EXPECT_NE(log_testing::ReadFile("C:\\upload\\base\\Events\\Install.log").find("<EVENTLOG>"),
            std::string::npos);
  EXPECT_EQ(log_testing::ReadFile(("Z:" + record_).c_str()), "<missing>");
  // Only an Installed event was written, so no restart file is parked.
  EXPECT_FALSE(log_testing::FileExists(kPendingFile));
}

TEST_F(UpgradeEventsTest, NoEventWrittenHandsNothingOn) {
  SetMachineValue(Components::Rules, "Log", "x/Events/Install.evl");
  PrepareEventLogSettings(false);
  UpgradeEventLogsC logs(hooks_);
  // With no event written, Send creates not even the Events folder and offers nothing.
  logs.Send();
  EXPECT_FALSE(log_testing::FileExists("C:\\upload\\base\\Events"));
  EXPECT_EQ(log_testing::ReadFile(("Z:" + record_).c_str()), "<missing>");
}

TEST_F(UpgradeEventsTest, TheUploaderWithoutItsEntryIsReported) {
  const FileNameC missing(FromAscii("no-such-folder"));
  // The library in the fixture's folder answers 7; a folder that does not exist gives a different
  // result.
  const char* const texts[7] = {"a", "b", "c", "", "", "", ""};
  EXPECT_EQ(CallUplUpload(texts, &uploader_folder_), 7u);
  EXPECT_NE(CallUplUpload(texts, &missing), 7u);
}

}  // namespace
