// Running an installed application: the krc launcher's Launch on the sample of tools/make_sample.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "agent/launchers/krc_launcher.h"
#include "agent/launchers/testing/launchers_test_util.h"
#include "common/foundation/text_conversions.h"
#include "common/kit/pkg_summary.h"
#include "common/log/testing/log_test_util.h"
#include "platform/testing/run_program.h"
#include "platform/testing/temp_root.h"

namespace krc_launch_test {
namespace {

namespace fs = std::filesystem;
using launchers_testing::ReadBytes;

// The sample's application folder in the common cache. Launch reads contents.krc inside it, and
// tmp.krc is the stage path the install is given.
constexpr char kApplication[] = "C:\\cache\\Common\\HelloSample";
constexpr char kContents[] = "C:\\cache\\Common\\HelloSample\\contents.krc";
constexpr char kStage[] = "C:\\cache\\Common\\HelloSample\\tmp.krc";
constexpr char kSource[] = "C:\\src\\hello.krc";
// The exact bytes the sample program writes, newline included; AppearsSoon waits for this text,
// not just for the file.
constexpr char kMarkText[] = "Hello from the Veldrane sample package\n";

// Whether the file appears within a few seconds (the launched program runs on its own).
bool AppearsSoon(const std::string& linux_path) {
  // Polls every 20 ms for up to 20 seconds, because the started program writes its mark after
  // Launch has returned.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    // A mark that exists but is not yet fully written is polled again.
    if (fs::exists(linux_path) && ReadBytes(linux_path) == kMarkText) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

bool AnyLineHas(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& line : lines) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

class KrcLaunchTest : public launchers_testing::SampleCacheTest {
 protected:
  void SetUp() override {
    SampleCacheTest::SetUp();
    // The application folder is made only when the base setup did not fail fatally.
    if (!HasFatalFailure()) fs::create_directories(Linux(kApplication));
  }

  // Installs the sample made with the further arguments of make_sample.
  void InstallSample(const std::vector<std::string>& arguments) {
    // The sample is made in C:\src, where the install's href points.
    ASSERT_TRUE(launchers_testing::MakeSample(Linux("C:\\src"), arguments));
    PkgSummaryC summary;
    summary.SetName("HelloSample");  // the package the installer runs
    // The summary's name is the package the archive's header must belong to; the archive is staged
    // inside the application folder.
    ASSERT_EQ(InstallArchive({{"stageName", kStage}, {"href", kSource}}, &summary), plat::S_OK);
  }

  // Launches the installed application through an archive on its contents.krc.
  plat::HRESULT Launch() {
    PkgSummaryC summary;
    KrlArchiveC archive(&summary, nullptr, context_);
    archive.AddRef();
    // The stage path is the installed contents.krc, whose Execute line names the program to start.
    archive.SetAttribute(FromSystem8("stageName"), FromSystem8(kContents));
    return archive.Launch();
  }

  // A script that would leave hello.mark beside itself, at the Linux path.
  static void WriteMarkingScript(const std::string& linux_path) {
    // The script writes into its own folder, so a mark beside a refused program would show that it
    // ran.
    std::ofstream(linux_path) << "#!/bin/sh\necho 'Hello from the Veldrane sample package' > "
                                 "\"$(dirname \"$0\")/hello.mark\"\n";
    // The execute bits are added so the script would start if anything launched it.
    fs::permissions(linux_path, fs::perms::owner_all, fs::perm_options::add);
  }
};

TEST_F(KrcLaunchTest, LaunchRunsTheSampleProgramWhichLeavesItsMark) {
  InstallSample({});
  // The installed hello.sh must be executable by its owner.
  const fs::perms program = fs::status(Linux(kApplication) + "/hello.sh").permissions();
  EXPECT_NE(program & fs::perms::owner_exec, fs::perms::none);
  // Only the program is made executable.
  const fs::perms readme = fs::status(Linux(kApplication) + "/readme.txt").permissions();
  EXPECT_EQ(readme & fs::perms::owner_exec, fs::perms::none);
  // The installed contents.krc still names the program to run.
  EXPECT_NE(ReadBytes(Linux(kContents)).find("Execute: hello.sh"), std::string::npos);
  // No mark may exist before the launch.
  EXPECT_FALSE(fs::exists(Linux(kApplication) + "/hello.mark"));

  // The program leaves its mark in the folder it is started in: the process's own.
  const fs::path previous = fs::current_path();
  const fs::path folder = outside_ + "/current";
  fs::create_directories(folder);
  // The process's working folder is switched before Launch and restored right after, so the
  // started program works in the switched folder.
  fs::current_path(folder);
  const plat::HRESULT launched = Launch();
  fs::current_path(previous);
  // Checked only after the folder is restored, so a failed launch does not leave the process in
  // the test's folder.
  ASSERT_EQ(launched, plat::S_OK);
  EXPECT_TRUE(AppearsSoon((folder / "hello.mark").string()));
  // The mark does not appear in the application's folder: the program is not started there.
  EXPECT_FALSE(fs::exists(Linux(kApplication) + "/hello.mark"));
}

TEST_F(KrcLaunchTest, WithoutAnExecuteLineLaunchDoesNothing) {
  // An empty --execute makes the sample with no Execute line.
  InstallSample({"--execute", ""});
  EXPECT_EQ(ReadBytes(Linux(kContents)).find("Execute"), std::string::npos);
  // With no program to start, Launch succeeds.
  EXPECT_EQ(Launch(), plat::S_OK);
  const fs::perms program = fs::status(Linux(kApplication) + "/hello.sh").permissions();
  // Without an Execute line, hello.sh is not made executable.
  EXPECT_EQ(program & fs::perms::owner_exec, fs::perms::none);
}

TEST_F(KrcLaunchTest, AProgramOutsideTheApplicationsFolderIsRefused) {
  // Each outside place holds a program that would leave a mark if it ran.
  WriteMarkingScript(Linux("C:\\cache\\Common\\run.sh"));
  WriteMarkingScript(outside_ + "/run.sh");
  // The outside script as a Windows path on drive Z:, backslashes in place of slashes.
  std::string outside_windows = "Z:" + outside_ + "/run.sh";
  for (char& c : outside_windows) {
    if (c == '/') c = '\\';
  }
  const struct {
    const char* what;
    std::string program;
    bool link_out = false;
  } cases[] = {
      {"the parent folder", "..\\run.sh"},
      {"an absolute path on another drive", outside_windows},
      {"a path from the drive's root", "\\cache\\Common\\run.sh"},
      {"a link in the folder that leads out", "docs\\run.sh", true},
      {"a missing program inside the folder", "missing.sh"},
  };
  // For each case the application folder is emptied and the sample installed afresh with that
  // Execute value.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    plat::testing::RemoveTree(Linux(kApplication));
    fs::create_directories(Linux(kApplication));
    InstallSample({"--execute", c.program});
    // The link replaces docs only after the install, so the install itself never sees it.
    if (c.link_out) {
      plat::testing::RemoveTree(Linux(kApplication) + "/docs");
      fs::create_directory_symlink(outside_, Linux(kApplication) + "/docs");
    }
    // Every case fails, and neither outside script leaves a mark.
    EXPECT_EQ(Launch(), plat::E_FAIL);
    EXPECT_FALSE(fs::exists(Linux("C:\\cache\\Common\\hello.mark")));
    EXPECT_FALSE(fs::exists(outside_ + "/hello.mark"));
    // Removes the link itself, not the outside folder it leads to.
    if (c.link_out) fs::remove(Linux(kApplication) + "/docs");
  }
  const std::vector<std::string> log = log_testing::ReadLogTexts();
  // The log must hold at least one refusal line and at least one could-not-start line across the
  // cases.
  EXPECT_TRUE(AnyLineHas(log, "does not lie inside the application's folder")) << log.size();
  EXPECT_TRUE(AnyLineHas(log, "could not be started")) << log.size();
}

}  // namespace
}  // namespace krc_launch_test
