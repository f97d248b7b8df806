/*
 * Checks how DetectUpgradeMode turns the program's arguments and privilege value into a mode,
 * rewrites the arguments and starts at most one pipe role, how the pipe name depends on the
 * arguments, that only the first instance is privileged, and how setup.ini values are read with
 * their defaults. The privilege and settings tests run inside a temporary machine root, so
 * semaphores and files stay apart from the host. A recording roles object stands in for the pipe,
 * so the tests see which role was asked for and with which pipe name.
 */
#include "programs/upgradesvc/upgrade_modes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/sync.h"
#include "platform/testing/temp_root.h"
#include "programs/upgradesvc/upgrade_pipe.h"

namespace {

// Records which pipe role the mode detection started, with the name.
class RecordingRolesC : public UpgradePipeRolesI {
 public:
  void ServePartner(const std::string& pipe_name) override { calls.push_back("serve " + pipe_name); }
  void AnswerPrivileged(const std::string& pipe_name) override {
    calls.push_back("answer " + pipe_name);
  }
  std::vector<std::string> calls;
};

// The pipe name the recorded role must carry, built from the arguments as given, before the
// rewrite.
std::string PipeName(const std::vector<std::string>& arguments) {
  return MakeUpgradePipeNameFor(arguments);
}

// One detection case: privileged is the value passed in (1 or 2 here), mode the expected result,
// after the expected rewritten arguments, role the one expected call.
struct ModeCaseT {
  const char* label;
  std::vector<std::string> arguments;
  int privileged;
  std::uint32_t mode;
  std::vector<std::string> after;
  const char* role;  // "serve", "answer" or "" (none)
};

class DetectUpgradeModeTest : public ::testing::TestWithParam<ModeCaseT> {};

TEST_P(DetectUpgradeModeTest, GivesTheModeAndRewritesTheArguments) {
  const ModeCaseT& c = GetParam();
  // A copy, since DetectUpgradeMode rewrites the vector through the pointer while c.arguments must
  // stay whole for the pipe name below.
  std::vector<std::string> arguments = c.arguments;
  RecordingRolesC roles;
  EXPECT_EQ(DetectUpgradeMode(&arguments, c.privileged, &roles), c.mode);
  EXPECT_EQ(arguments, c.after);
  if (std::string(c.role).empty()) {
    EXPECT_TRUE(roles.calls.empty());
  } else {
    ASSERT_EQ(roles.calls.size(), 1u);
    // The name comes from the unrewritten arguments: in ServiceUnprivileged the role gets the name
    // of "-c 7" although both are dropped from the vector.
    EXPECT_EQ(roles.calls[0], std::string(c.role) + " " + PipeName(c.arguments));
  }
}

// The three leading elements; a marker, when there is one, is element 3.
constexpr char P[] = "C:\\up\\upgrader.exe";
constexpr char S[] = "C:\\cache\\Launcher\\stage.idx";
constexpr char A[] = "C:\\agent\\agentsvc.exe";

// Worked cases: in RestartFirstPrivileged the marker goes and "a%20b" becomes "a b"; in User
// "%41%42" becomes "AB" while "100%" stays. Without a marker, privileged 1 gives mode 3 and 2
// gives 2.
INSTANTIATE_TEST_SUITE_P(
    Markers, DetectUpgradeModeTest,
    ::testing::Values(
        ModeCaseT{"RestartFirstPrivileged", {P, S, A, "kr_RestartArgs", "-x", "a%20b"}, 1, 3,
                  {P, S, A, "-x", "a b"}, ""},
        ModeCaseT{"RestartSecond", {P, S, A, "kr_RestartArgs", "-x"}, 2, 2, {P, S, A, "-x"}, ""},
        ModeCaseT{"ServiceUnprivileged", {P, S, A, "kr_ServiceRestartArgs", "-c", "7"}, 2, 1,
                  {P, S, A}, "serve"},
        ModeCaseT{"Patch", {P, S, A, "kr_PatchRestartArgs"}, 1, 4, {P, S, A}, "serve"},
        ModeCaseT{"User", {P, S, A, "kr_UserRestartArgs", "%41%42", "100%"}, 1, 2,
                  {P, S, A, "AB", "100%"}, "answer"},
        ModeCaseT{"MarkerCaseMatters", {P, S, A, "KR_RestartArgs", "x"}, 2, 2,
                  {P, S, A, "KR_RestartArgs x"}, ""},
        ModeCaseT{"OptionsThenJoined", {P, S, A, "-r", "x", "a", "b", "c"}, 2, 2,
                  {P, S, A, "-r", "x", "a b c"}, ""},
        ModeCaseT{"LeadingBlanksDropped", {P, S, A, "  a", "b"}, 1, 3, {P, S, A, "a b"}, ""},
        ModeCaseT{"OnlyOptions", {P, S, A, "-e", "-q"}, 2, 2, {P, S, A, "-e", "-q"}, ""},
        ModeCaseT{"ThreeElements", {P, S, A}, 1, 3, {P, S, A}, ""},
        ModeCaseT{"TwoElements", {P, S}, 2, 2, {P, S}, ""}),
    [](const ::testing::TestParamInfo<ModeCaseT>& info) { return std::string(info.param.label); });

// The joined element is cut to 260 characters: 200 'a', one blank, then 59 'b'.
TEST(DetectUpgradeModeLimitsTest, AJoinedArgumentIsHeldTo260Characters) {
  std::vector<std::string> arguments = {P, S, A, std::string(200, 'a'), std::string(200, 'b')};
  EXPECT_EQ(DetectUpgradeMode(&arguments, 2, nullptr), kModeUserRestart);
  ASSERT_EQ(arguments.size(), 4u);
  EXPECT_EQ(arguments[3], std::string(200, 'a') + " " + std::string(59, 'b'));
}

TEST(UpgradePipeNameTest, EqualRestartArgumentsMeetAndOthersDoNot) {
  const std::vector<std::string> service = {P, S, A, "kr_ServiceRestartArgs", "-x", "a"};
  const std::vector<std::string> user = {P, S, A, "kr_UserRestartArgs", "-x", "a"};
  const std::vector<std::string> other = {P, S, A, "kr_UserRestartArgs", "-x", "b"};
  // The markers differ, but hashing starts at element 4, so both lists hash "upgrader -x a"; only
  // a changed later element changes the name.
  EXPECT_EQ(MakeUpgradePipeNameFor(service), MakeUpgradePipeNameFor(user));
  EXPECT_NE(MakeUpgradePipeNameFor(service), MakeUpgradePipeNameFor(other));
  // md5("upgrader -x a"), as md5sum gives it.
  EXPECT_EQ(MakeUpgradePipeNameFor(service),
            std::string("\\\\.\\pipe\\QVTKRLService.upgrader.") +
                "003a63ad0a38926d5a5d27e029a86ae9");
}

// The privileged-instance test in a machine of its own: the process is root, so it may manage
// services; the first test holds the semaphore, a second is not privileged.
TEST(CheckPrivilegedInstanceTest, OnlyTheFirstInstanceIsPrivileged) {
  plat::testing::TempMachineRoot root;
  // Releases first, so a semaphore that an earlier test left held does not make the first check
  // return 2.
  ReleasePrivilegedInstanceForTesting();
  EXPECT_EQ(CheckPrivilegedInstance(), 1);
  // Creating the semaphore again reports ERROR_ALREADY_EXISTS, which shows the first check still
  // holds it open.
  plat::HANDLE other = plat::CreateSemaphoreA(nullptr, 0, 1, kUpgraderSemaphore);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_ALREADY_EXISTS);
  plat::CloseHandle(other);
  // A second test while the first holds the semaphore only opens it.
  EXPECT_EQ(CheckPrivilegedInstance(), 2);
  // Once released, the next check is first again; the last release leaves nothing held for later
  // tests.
  ReleasePrivilegedInstanceForTesting();
  EXPECT_EQ(CheckPrivilegedInstance(), 1);
  ReleasePrivilegedInstanceForTesting();
}

class SetupSettingsTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& text) {
    std::ofstream(root_.path() + "/drive_c/up/setup.ini", std::ios::binary) << text;
    return "C:\\up\\setup.ini";
  }
  void SetUp() override {
    const std::string command = "mkdir -p '" + root_.path() + "/drive_c/up'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  plat::testing::TempMachineRoot root_;
};

TEST_F(SetupSettingsTest, StartupValuesAreRead) {
  const std::string path = Write(
      "[Startup]\r\nPackageName=suite.msi\r\nUserInteractionLevel=/qn\r\n"
      "Transforms= de.mst ;;\tfr.mst\r\nPatches=p1.msp;p2.msp\r\n");
  const SetupSettingsC install = ReadSetupSettings(path, true);
  EXPECT_EQ(install.package_name, "suite.msi");
  EXPECT_TRUE(install.package_name_given);
  EXPECT_EQ(install.interaction_level, "/qn");
  // Blanks and tabs around an entry are trimmed, and an empty entry between two semicolons is
  // kept.
  EXPECT_EQ(install.transforms, (std::vector<std::string>{"de.mst", "", "fr.mst"}));
  EXPECT_EQ(install.patches, (std::vector<std::string>{"p1.msp", "p2.msp"}));
  // Patches are read for an install only.
  EXPECT_TRUE(ReadSetupSettings(path, false).patches.empty());
}

struct DefaultsCaseT {
  const char* label;
  const char* text;  // null: no file
};

class SetupDefaultsTest : public SetupSettingsTest,
                          public ::testing::WithParamInterface<DefaultsCaseT> {};

TEST_P(SetupDefaultsTest, EveryKeyTakesItsDefault) {
  std::string path = "C:\\up\\setup.ini";
  // Without text no file is written, so the path names a file that does not exist.
  if (GetParam().text) path = Write(GetParam().text);
  const SetupSettingsC settings = ReadSetupSettings(path, true);
  EXPECT_EQ(settings.package_name, kDefaultPackageName);
  EXPECT_FALSE(settings.package_name_given);
  EXPECT_EQ(settings.interaction_level, "/q");
  EXPECT_TRUE(settings.transforms.empty());
  EXPECT_TRUE(settings.patches.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Files, SetupDefaultsTest,
    ::testing::Values(DefaultsCaseT{"Missing", nullptr},
                      DefaultsCaseT{"NoStartupSection", "[Other]\nPackageName=x.msi\n"},
                      DefaultsCaseT{"EmptyValues",
                                    "[Startup]\nPackageName=\nUserInteractionLevel=\n"},
                      DefaultsCaseT{"NotIniText", "\x01\x02\xff\xfe[[[\n=\n"}),
    [](const ::testing::TestParamInfo<DefaultsCaseT>& info) {
      return std::string(info.param.label);
    });

TEST_F(SetupSettingsTest, AFileOfOneMegabyteIsRead) {
  std::string text = "[Startup]\r\n";
  while (text.size() < 1024 * 1024) text += "; padding line of a large setup file\r\n";
  text += "PackageName=big.msi\r\nTransforms=" + std::string(4000, 'x') + ";y\r\n";
  const SetupSettingsC settings = ReadSetupSettings(Write(text), true);
  EXPECT_EQ(settings.package_name, "big.msi");
  EXPECT_EQ(settings.transforms, (std::vector<std::string>{std::string(4000, 'x'), "y"}));
}

TEST(SetupIniPathTest, TheFileIsBesideElementOne) {
  // Only the last path component is replaced; a bare name gives a bare "setup.ini".
  EXPECT_EQ(SetupIniPath("C:\\cache\\Launcher\\stage.idx"), "C:\\cache\\Launcher\\setup.ini");
  EXPECT_EQ(SetupIniPath("stage.idx"), "setup.ini");
}

}  // namespace
