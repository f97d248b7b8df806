/*
 * Checks ParseCommandLine against a table of command lines, then drives Run over packages built in
 * a temporary machine root, where host paths under drive_c stand for drive C. The MsiexecTest
 * fixture creates C:\Setup, builds suite packages there with msidb_testing, installs them with a
 * log at C:\Setup\install.log, and reads the recorded product back through MsiGetProductInfoA. The
 * tests cover install, upgrade and removal, a missing cabinet, unusable packages and install
 * folders, the built program's exit code as a child process, and patches.
 */
#include "programs/msiexec/msiexec_command.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "agent/upgrade/msidb/testing/suite_packages.h"
#include "platform/fs.h"
#include "platform/msi.h"
#include "platform/process.h"
#include "platform/sync.h"
#include "platform/testing/temp_root.h"

namespace {

// The product code every suite package here is built with, and the one Info asks about.
constexpr const char* kCode = "{0D1C2B3A-4958-4677-8695-A4B3C2D1E0F9}";

// One command line and what parsing must give. no_interface and no_restart default to false, so
// cases that leave them out expect both off.
struct ParseCase {
  const char16_t* line;
  bool ok;
  msiexec::CommandS::ActionE action;
  const char* target;
  const char* properties;
  bool no_interface = false;
  bool no_restart = false;
};

TEST(MsiexecParseTest, CommandLinesAreReadAsWindowsInstallerReadsThem) {
  using A = msiexec::CommandS::ActionE;
  // The "/quiet" case fails because only q switches of up to three letters are accepted. The
  // quoted B case checks that a quote inside a value survives the split and is doubled again by
  // the parser.
  const ParseCase cases[] = {
      {u"/i \"C:\\Setup\\suite.msi\" /qn ALLUSERS=1 INSTALLDIR=\"C:\\Apps\\Suite\"", true,
       A::kInstall, "C:\\Setup\\suite.msi", "ALLUSERS=\"1\" INSTALLDIR=\"C:\\Apps\\Suite\" ", true},
      {u"/i a.msi /qb /norestart", true, A::kInstall, "a.msi", "", false, true},
      {u"/i a.msi /qn+ /NoRestart", true, A::kInstall, "a.msi", "", true, true},
      {u"/x {0D1C2B3A-4958-4677-8695-A4B3C2D1E0F9} /quiet", false, A::kNone, "", ""},
      {u"/x {0D1C2B3A-4958-4677-8695-A4B3C2D1E0F9} /q", true, A::kRemove,
       "{0D1C2B3A-4958-4677-8695-A4B3C2D1E0F9}", "", true},
      {u"/i a.msi /l*v \"C:\\Temp\\log-msi\" REBOOT=Force", true, A::kInstall, "a.msi",
       "REBOOT=\"Force\" "},
      {u"/i a.msi \"B=say \"\"hi\"\"\"", true, A::kInstall, "a.msi", "B=\"say \"\"hi\"\"\" "},
      {u"/i", false, A::kNone, "", ""},
      {u"", false, A::kNone, "", ""},
      {u"/i a.msi /i b.msi", false, A::kNone, "", ""},
      {u"/i a.msi loose", false, A::kNone, "", ""},
      {u"/i a.msi /bogus", false, A::kNone, "", ""},
      {u"/p \"C:\\Setup\\fix.msp\" /qn REINSTALL=ALL", true, A::kPatch, "C:\\Setup\\fix.msp",
       "REINSTALL=\"ALL\" ", true},
      {u"/p a.msp /i b.msi", false, A::kNone, "", ""},
  };
  for (const ParseCase& c : cases) {
    msiexec::CommandS command;
    const bool ok = msiexec::ParseCommandLine(c.line, &command);
    // Each char16_t is narrowed to a char for the failure message; the lines in the table are
    // ASCII.
    EXPECT_EQ(ok, c.ok) << std::string(c.line, c.line + std::char_traits<char16_t>::length(c.line));
    // Fields are compared only when parsing both was expected to succeed and did; a wrong ok
    // result has already been reported above.
    if (!ok || !c.ok) continue;
    EXPECT_EQ(command.action, c.action);
    EXPECT_EQ(command.target, c.target);
    EXPECT_EQ(command.properties, c.properties);
    EXPECT_EQ(command.no_interface, c.no_interface);
    EXPECT_EQ(command.no_restart, c.no_restart);
  }
}

// Reads the whole file in binary mode, so content and the log can be compared byte for byte.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

class MsiexecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // C:\Setup is created through the platform layer. Its host path under the root goes into
    // setup_, for the package builders and for reading the log.
    ASSERT_TRUE(plat::CreateDirectoryW(u"C:\\Setup", nullptr));
    setup_ = root_.path() + "/drive_c/Setup";
  }

  void Build(const std::string& file, const msidb_testing::SuitePackageS& package) {
    std::string error;
    ASSERT_TRUE(msidb_testing::BuildSuitePackage(setup_, file, package, &error).has_value()) << error;
  }

  // Runs an install straight through Run, so no_interface stays false and a 3010 result is never
  // turned into a restart.
  std::uint32_t Install(const std::string& file, const std::string& properties) {
    msiexec::CommandS command;
    command.action = msiexec::CommandS::ActionE::kInstall;
    command.target = "C:\\Setup\\" + file;
    command.log_file = "C:\\Setup\\install.log";
    command.properties = properties;
    return msiexec::Run(command);
  }

  std::string Installed(const std::string& relative) {
    return root_.path() + "/drive_c/Apps/Suite/Agent/" + relative;
  }

  // On failure the return code comes back in angle brackets, so a missing product reads as
  // "<1605>" and can be compared like a value.
  std::string Info(const char* property) {
    char value[256] = {};
    plat::DWORD size = sizeof value;
    const plat::UINT rc = plat::MsiGetProductInfoA(kCode, property, value, &size);
    return rc == plat::ERROR_SUCCESS ? std::string(value, size) : "<" + std::to_string(rc) + ">";
  }

  plat::testing::TempMachineRoot root_;
  std::string setup_;
};

TEST_F(MsiexecTest, InstallPutsEveryFileInPlaceAndRecordsTheProduct) {
  Build("suite.msi", {kCode, "6.0.1", true, "v1"});
  EXPECT_EQ(Install("suite.msi", "INSTALLDIR=\"C:\\Apps\\Suite\\Agent\""), 0u);
  for (const std::string& relative : msidb_testing::SuiteFiles()) {
    EXPECT_EQ(ReadFile(Installed(relative)), msidb_testing::SuiteFileContent(relative, "v1"))
        << relative;
  }
  EXPECT_EQ(Info(plat::INSTALLPROPERTY_VERSIONSTRING), "6.0.1");
  EXPECT_EQ(Info(plat::INSTALLPROPERTY_INSTALLEDPRODUCTNAME), "Veldrane Test Suite");
  // The install location comes back with a trailing backslash, though INSTALLDIR was given without
  // one.
  EXPECT_EQ(Info(plat::INSTALLPROPERTY_INSTALLLOCATION), "C:\\Apps\\Suite\\Agent\\");
  // Program files can be started, as on Windows; other files keep their plain mode.
  EXPECT_EQ(::access(Installed("system/upgrader.exe").c_str(), X_OK), 0);
  EXPECT_EQ(::access(Installed("agentsvc.exe").c_str(), X_OK), 0);
  // readme.txt must not be executable.
  EXPECT_NE(::access(Installed("readme.txt").c_str(), X_OK), 0);

  // The second version replaces the files and the record.
  Build("suite2.msi", {kCode, "6.0.2", true, "v2"});
  // REBOOT=Force makes the upgrade answer 3010. Install leaves no_interface off, so no restart is
  // requested.
  EXPECT_EQ(Install("suite2.msi", "INSTALLDIR=\"C:\\Apps\\Suite\\Agent\" REBOOT=Force"), 3010u);
  EXPECT_EQ(ReadFile(Installed("system/upgrader.exe")),
            msidb_testing::SuiteFileContent("system/upgrader.exe", "v2"));
  EXPECT_EQ(Info(plat::INSTALLPROPERTY_VERSIONSTRING), "6.0.2");

  // Removal by the record: the files, the folders they leave empty and the record go.
  msiexec::CommandS remove;
  remove.action = msiexec::CommandS::ActionE::kRemove;
  remove.target = kCode;
  // Removal by product code, so no package is read.
  EXPECT_EQ(msiexec::Run(remove), 0u);
  struct stat st;
  EXPECT_NE(::stat(Installed("agentsvc.exe").c_str(), &st), 0);
  // The removal leaves the Agent folder empty, so the folder goes too.
  EXPECT_NE(::stat((root_.path() + "/drive_c/Apps/Suite/Agent").c_str(), &st), 0);
  EXPECT_EQ(Info(plat::INSTALLPROPERTY_VERSIONSTRING), "<1605>");
  // A second removal finds no record and answers ERROR_UNKNOWN_PRODUCT.
  EXPECT_EQ(msiexec::Run(remove), plat::ERROR_UNKNOWN_PRODUCT);
}

TEST_F(MsiexecTest, AMissingCabinetFailsBeforeAnythingInstalledChanges) {
  Build("suite.msi", {kCode, "6.0.1", true, "v1"});
  ASSERT_EQ(Install("suite.msi", "INSTALLDIR=\"C:\\Apps\\Suite\\Agent\""), 0u);
  // With the third field false, the package's cabinet cannot be found, as the log check below
  // shows.
  Build("broken.msi", {kCode, "6.0.2", false, "v2"});
  // The install fails with 1603. The log must name the missing cabinet, and every v1 file and the
  // 6.0.1 record must stay unchanged.
  EXPECT_EQ(Install("broken.msi", "INSTALLDIR=\"C:\\Apps\\Suite\\Agent\""), 1603u);
  EXPECT_NE(ReadFile(setup_ + "/install.log").find("Error 1603. Could not locate source file cabinet: suite.cab."),
            std::string::npos)
      << ReadFile(setup_ + "/install.log");
  for (const std::string& relative : msidb_testing::SuiteFiles()) {
    EXPECT_EQ(ReadFile(Installed(relative)), msidb_testing::SuiteFileContent(relative, "v1"));
  }
  EXPECT_EQ(Info(plat::INSTALLPROPERTY_VERSIONSTRING), "6.0.1");
}

TEST_F(MsiexecTest, BadPackagesAndTargetsOutsideTheRootAreRefused) {
  // A file that is not a database and a file that does not exist both give
  // ERROR_INSTALL_PACKAGE_OPEN_FAILED.
  std::ofstream(setup_ + "/text.msi") << "no database";
  EXPECT_EQ(Install("text.msi", ""), plat::ERROR_INSTALL_PACKAGE_OPEN_FAILED);
  EXPECT_EQ(Install("missing.msi", ""), plat::ERROR_INSTALL_PACKAGE_OPEN_FAILED);
  Build("suite.msi", {kCode, "6.0.1", true, "v1"});
  // An INSTALLDIR on a drive outside the root makes the install fail, and no product is recorded.
  EXPECT_EQ(Install("suite.msi", "INSTALLDIR=\"Z:\\tmp\\escape\""), plat::ERROR_INSTALL_FAILURE);
  EXPECT_EQ(Info(plat::INSTALLPROPERTY_VERSIONSTRING), "<1605>");
}

TEST_F(MsiexecTest, TheProgramAnswersWithItsThirtyTwoBitExitCode) {
  Build("suite.msi", {kCode, "6.0.1", true, "v1"});
  std::u16string program;
  // MSIEXEC_PATH is the built program's host path. It is turned into a Windows path for the
  // child's command line.
  ASSERT_TRUE(plat::LinuxPathToWindows(MSIEXEC_PATH, &program));
  std::u16string line = u"\"" + program +
                        u"\" /i \"C:\\Setup\\suite.msi\" /qn "
                        u"INSTALLDIR=\"C:\\Apps\\Suite\\Agent\" REBOOT=Force";
  // The child finds the test's machine root as every program of the machine does.
  const char* saved = std::getenv("VELDRANE_ROOT");
  // The old value is copied before setenv can change the storage that getenv pointed to.
  const std::string saved_root = saved != nullptr ? saved : "";
  ::setenv("VELDRANE_ROOT", root_.path().c_str(), 1);
  plat::STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  plat::PROCESS_INFORMATION process{};
  // No environment block is passed, so the child inherits the one that holds the test's root. The
  // variable is restored right after, for the rest of this process.
  ASSERT_TRUE(plat::CreateProcessW(nullptr, line.data(), nullptr, nullptr, false, 0, nullptr,
                                   nullptr, &startup, &process));
  if (saved != nullptr) {
    ::setenv("VELDRANE_ROOT", saved_root.c_str(), 1);
  } else {
    ::unsetenv("VELDRANE_ROOT");
  }
  // Waits for the child to end before its exit code is read.
  plat::WaitForSingleObject(process.hProcess, plat::INFINITE);
  plat::DWORD code = 0;
  ASSERT_TRUE(plat::GetExitCodeProcess(process.hProcess, &code));
  plat::CloseHandle(process.hProcess);
  plat::CloseHandle(process.hThread);
  // Without an interface to ask with, msiexec asked for the restart itself: the layer's journal
  // holds the request.
  EXPECT_EQ(code, 1641u);
  // The journal in the root's run folder must hold a forced restart request.
  EXPECT_NE(ReadFile(root_.path() + "/run/shutdown.journal").find(" restart force=1 "),
            std::string::npos);
  // The child installed the same 6.0.1 package, so the record and the files stay at v1.
  EXPECT_EQ(Info(plat::INSTALLPROPERTY_VERSIONSTRING), "6.0.1");
  EXPECT_EQ(ReadFile(Installed("readme.txt")), msidb_testing::SuiteFileContent("readme.txt", "v1"));
}

TEST_F(MsiexecTest, APatchPutsItsFilesInPlaceAndIsListedForItsProduct) {
  // kPatch is fix.msp's patch code; kOther is a product that is never installed.
  constexpr char kPatch[] = "{7E6D5C4B-3A29-4180-9F7E-6D5C4B3A2918}";
  constexpr char kOther[] = "{11111111-2222-4333-8444-555555555555}";
  Build("suite.msi", {kCode, "6.0.1", true, "v1"});
  ASSERT_EQ(Install("suite.msi", "INSTALLDIR=\"C:\\Apps\\Suite\\Agent\""), 0u);
  std::string error;
  // fix.msp targets both kOther and kCode, so it applies to the installed product. foreign.msp
  // targets only kOther.
  ASSERT_TRUE(msidb_testing::BuildSuitePatch(setup_, "fix.msp", {kCode, "6.0.2", true, "p1"},
                                             std::string(kOther) + ";" + kCode, kPatch, &error))
      << error;
  ASSERT_TRUE(msidb_testing::BuildSuitePatch(setup_, "foreign.msp", {kOther, "1.0.1", true, "p2"},
                                             kOther, "{22222222-2222-4333-8444-555555555555}",
                                             &error))
      << error;
  std::ofstream(setup_ + "/text.msp") << "no database";
  msiexec::CommandS patch;
  patch.action = msiexec::CommandS::ActionE::kPatch;
  // Neither failure may change anything: text.msp is not a database, and foreign.msp has no
  // installed target.
  for (const char* file : {"foreign.msp", "text.msp"}) {
    patch.target = std::string("C:\\Setup\\") + file;
    EXPECT_EQ(msiexec::Run(patch), std::string(file) == "text.msp"
                                       ? plat::ERROR_PATCH_PACKAGE_OPEN_FAILED
                                       : plat::ERROR_PATCH_TARGET_NOT_FOUND)
        << file;
  }
  // 39 bytes hold a 38-character braced GUID and its null.
  char code[39] = {};
  char transforms[16] = {};
  plat::DWORD size = sizeof transforms;
  // No patch is listed after the two failures.
  EXPECT_EQ(plat::MsiEnumPatchesA(kCode, 0, code, transforms, &size), plat::ERROR_NO_MORE_ITEMS);

  patch.target = "C:\\Setup\\fix.msp";
  patch.properties = "REINSTALL=\"ALL\" ";
  EXPECT_EQ(msiexec::Run(patch), 0u);
  // Every file now holds its p1 content from the applied patch.
  for (const std::string& relative : msidb_testing::SuiteFiles()) {
    EXPECT_EQ(ReadFile(Installed(relative)), msidb_testing::SuiteFileContent(relative, "p1"))
        << relative;
  }
  EXPECT_EQ(Info(plat::INSTALLPROPERTY_VERSIONSTRING), "6.0.2");
  // The install location survives the patch.
  EXPECT_EQ(Info(plat::INSTALLPROPERTY_INSTALLLOCATION), "C:\\Apps\\Suite\\Agent\\");
  // size is both input and output, so it is set back to the buffer size before the next
  // enumeration.
  size = sizeof transforms;
  EXPECT_EQ(plat::MsiEnumPatchesA(kCode, 0, code, transforms, &size), plat::ERROR_SUCCESS);
  EXPECT_STREQ(code, kPatch);
  // A size of 0 means the patch is listed with an empty transform list.
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(plat::MsiEnumPatchesA(kCode, 1, code, transforms, &size), plat::ERROR_NO_MORE_ITEMS);
  // kOther was never installed, so asking for its patches gives ERROR_UNKNOWN_PRODUCT, even though
  // fix.msp names it.
  EXPECT_EQ(plat::MsiEnumPatchesA(kOther, 0, code, transforms, &size), plat::ERROR_UNKNOWN_PRODUCT);

  // The product's removal takes the patched files and the patch's record with it.
  msiexec::CommandS remove;
  remove.action = msiexec::CommandS::ActionE::kRemove;
  remove.target = kCode;
  EXPECT_EQ(msiexec::Run(remove), 0u);
  struct stat st;
  EXPECT_NE(::stat((root_.path() + "/drive_c/Apps/Suite/Agent").c_str(), &st), 0);
  // After the removal the product is unknown, so its patch record has gone with it.
  EXPECT_EQ(plat::MsiEnumPatchesA(kCode, 0, code, transforms, &size), plat::ERROR_UNKNOWN_PRODUCT);
}

}  // namespace
