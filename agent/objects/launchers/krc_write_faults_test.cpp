// The disk failing while the krc launcher installs an archive: while the archive is copied into
// the application's folder and while the contents file is written (after the files are placed),
// for a first install and for an update over an installed version.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "agent/objects/launchers/krc_launcher.h"
#include "agent/objects/launchers/launchers_test_util.h"
#include "common/kit/pkg_summary.h"
#include "common/runtime/file_queries.h"
#include "platform/fault.h"
#include "platform/testing/temp_root.h"

namespace krc_write_faults_test {
namespace {

using launchers_testing::Md5Of;
using launchers_testing::ReadBytes;
using launchers_testing::Tree;
using plat::fault::KindE;
using plat::fault::SiteE;

constexpr char kApplication[] = "C:\\cache\\Common\\HelloSample";
constexpr char kStage[] = "C:\\cache\\Common\\HelloSample\\tmp.krc";
constexpr char kSource[] = "C:\\src\\hello.krc";

class KrcWriteFaultTest : public launchers_testing::LauncherRunTest {
 protected:
  void SetUp() override {
    if (!plat::testing::HaveProgram("python3")) FAIL() << "python3 is not installed";
    LauncherRunTest::SetUp();
    environment_.Set("InstallProfile", "Public");
    environment_.Set("PublicAppCache", "C:\\cache\\Common");
  }

  // The sample in the version, with 200 generated files, made into C:\src; its archive's digest.
  std::string MakeSample(const char* version) {
    if (!launchers_testing::MakeSample(Linux("C:\\src"),
                                       {"--files", "200", "--version", version})) {
      return std::string();
    }
    return Md5Of(ReadBytes(Linux(kSource)));
  }

  plat::HRESULT Install(const std::string& digest, PkgSummaryC* summary) {
    summary->SetName("HelloSample");
    return InstallArchive({{"stageName", kStage}, {"href", kSource}, {"MD5", digest}}, summary);
  }

  // Each name below the application's folder with its digest ("folder" for a folder); the stage
  // file, which the installer owns, left out.
  std::map<std::string, std::string> Installed() const {
    std::map<std::string, std::string> files;
    const std::string folder = Linux(kApplication);
    for (const std::string& name : Tree(folder)) {
      if (name == "tmp.krc") continue;
      const std::filesystem::path path = std::filesystem::path(folder) / name;
      files[name] = std::filesystem::is_directory(path) ? "folder" : Md5Of(ReadBytes(path));
    }
    return files;
  }
};

struct WriteFaultCaseT {
  const char* what;
  KindE kind;
  const char* path_part;
  std::uint64_t after_bytes;
  const char* reason;  // a text of the log's line that says why nothing is installed
};

constexpr WriteFaultCaseT kWriteFaults[] = {
    {"the archive's copy into the folder finds the disk full", KindE::kNoSpace, "/tmp.krc", 0,
     "could not be brought to"},
    {"the archive's copy into the folder fails half-way", KindE::kIoError, "/tmp.krc", 16000,
     "could not be brought to"},
    {"the contents file finds the disk full", KindE::kNoSpace, "/contents", 0,
     "could not be written; nothing of the package file"},
    {"the contents file fails half-way", KindE::kIoError, "/contents", 100,
     "could not be written; nothing of the package file"},
};

TEST_F(KrcWriteFaultTest, AFailingDiskLeavesTheInstalledVersionAsItWasAndNothingElse) {
  const std::string first = MakeSample("1,0,0,0");
  ASSERT_FALSE(first.empty());
  // Nothing installed yet, then the first version installed: the second is written over it.
  for (const bool installed : {false, true}) {
    for (const WriteFaultCaseT& c : kWriteFaults) {
      SCOPED_TRACE(std::string(installed ? "an update: " : "a first install: ") + c.what);
      plat::testing::RemoveTree(Linux("C:\\cache"));
      std::filesystem::create_directories(Linux(kApplication));
      if (installed) {
        ASSERT_EQ(MakeSample("1,0,0,0"), first);
        PkgSummaryC summary;
        ASSERT_EQ(Install(first, &summary), plat::S_OK);
      }
      const std::map<std::string, std::string> before = Installed();
      ASSERT_EQ(before.empty(), !installed);
      const std::string second = MakeSample("1,1,0,0");
      ASSERT_FALSE(second.empty());

      ReleaseLogManager(true);
      RemoveFileForced(log_testing::kLogFile, true);
      PkgSummaryC summary;
      plat::HRESULT status = plat::S_OK;
      {
        plat::fault::ScopedFaultC fault({SiteE::kFileWrite, c.kind, c.path_part, c.after_bytes});
        status = Install(second, &summary);
        EXPECT_GT(fault.Hits(), 0);
      }
      EXPECT_NE(status, plat::S_OK);
      EXPECT_EQ(summary.GetFlags() & (kPkgSucceeded | kPkgFailed), kPkgFailed);
      // Every file of the installed version as it was, and nothing more: no part of the new
      // version, no folder it was unpacked into.
      EXPECT_EQ(Installed(), before);
      const std::vector<std::string> log = log_testing::ReadLogTexts();
      ASSERT_FALSE(log.empty());
      EXPECT_NE(log.back().find(c.reason), std::string::npos) << log.back();
    }
  }
}

}  // namespace
}  // namespace krc_write_faults_test
