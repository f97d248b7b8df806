// The disk failing while the krc launcher installs an archive: while the archive is copied into
// the application's folder, while its files are unpacked and while the contents file is written
// (after the files are placed), for a first install and for an update over an installed version.
// A disk that takes only part of each write slows the unpack down but fails nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "agent/launchers/krc_launcher.h"
#include "agent/launchers/testing/launchers_test_util.h"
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
constexpr char kFirstVersion[] = "1,0,0,0";
constexpr char kSecondVersion[] = "1,1,0,0";

class KrcWriteFaultTest : public launchers_testing::SampleCacheTest {
 protected:
  // The sample in the version, with generated files (200 in the first version, 240 in the
  // second, so that an update unpacks some), made into C:\src; its archive's digest.
  std::string MakeSample(const char* version) {
    const char* files = std::string(version) == kFirstVersion ? "200" : "240";
    if (!launchers_testing::MakeSample(Linux("C:\\src"),
                                       {"--files", files, "--version", version})) {
      return std::string();
    }
    return Md5Of(ReadBytes(Linux(kSource)));
  }

  plat::HRESULT Install(const std::string& digest, PkgSummaryC* summary) {
    summary->SetName("HelloSample");
    return InstallArchive({{"stageName", kStage}, {"href", kSource}, {"MD5", digest}}, summary);
  }

  // An empty application cache, or one where the first version is installed.
  void Prepare(bool installed) {
    plat::testing::RemoveTree(Linux("C:\\cache"));
    std::filesystem::create_directories(Linux(kApplication));
    if (!installed) return;
    const std::string first = MakeSample(kFirstVersion);
    ASSERT_FALSE(first.empty());
    PkgSummaryC summary;
    ASSERT_EQ(Install(first, &summary), plat::S_OK);
  }

  // What an install of the second version did while the fault was armed.
  struct FaultedInstallT {
    plat::HRESULT status = plat::S_OK;
    std::uint32_t flags = 0;  // the summary's
    std::int32_t hits = 0;    // the fault's
    std::vector<std::string> log;
  };
  FaultedInstallT InstallSecond(const plat::fault::FaultT& armed) {
    FaultedInstallT result;
    const std::string second = MakeSample(kSecondVersion);
    EXPECT_FALSE(second.empty());
    ReleaseLogManager(true);
    RemoveFileForced(log_testing::kLogFile, true);
    PkgSummaryC summary;
    {
      plat::fault::ScopedFaultC fault(armed);
      result.status = Install(second, &summary);
      result.hits = fault.Hits();
    }
    result.flags = summary.GetFlags();
    result.log = log_testing::ReadLogTexts();
    return result;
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
    {"the unpack finds the disk full", KindE::kNoSpace, "/~unpack", 0,
     "could not be written; nothing of the package file"},
    {"the unpack fails half-way", KindE::kIoError, "/~unpack", 3000,
     "could not be written; nothing of the package file"},
    {"the unpack's contents lines find the disk full", KindE::kNoSpace, "/lines", 0,
     "HelloSample\\contents.krc"},
    {"the contents file finds the disk full", KindE::kNoSpace, "/contents", 0,
     "could not be written; nothing of the package file"},
    {"the contents file fails half-way", KindE::kIoError, "/contents", 100,
     "could not be written; nothing of the package file"},
};

TEST_F(KrcWriteFaultTest, AFailingDiskLeavesTheInstalledVersionAsItWasAndNothingElse) {
  // Nothing installed yet, then the first version installed: the second is written over it.
  for (const bool installed : {false, true}) {
    for (const WriteFaultCaseT& c : kWriteFaults) {
      SCOPED_TRACE(std::string(installed ? "an update: " : "a first install: ") + c.what);
      ASSERT_NO_FATAL_FAILURE(Prepare(installed));
      const std::map<std::string, std::string> before = Installed();
      ASSERT_EQ(before.empty(), !installed);

      const FaultedInstallT result =
          InstallSecond({SiteE::kFileWrite, c.kind, c.path_part, c.after_bytes});
      EXPECT_GT(result.hits, 0);
      EXPECT_NE(result.status, plat::S_OK);
      EXPECT_EQ(result.flags & (kPkgSucceeded | kPkgFailed), kPkgFailed);
      // Every file of the installed version as it was, and nothing more: no part of the new
      // version, no folder it was unpacked into.
      EXPECT_EQ(Installed(), before);
      ASSERT_FALSE(result.log.empty());
      EXPECT_NE(result.log.back().find(c.reason), std::string::npos) << result.log.back();
    }
  }
}

TEST_F(KrcWriteFaultTest, ShortWritesDuringTheUnpackInstallEveryFileWhole) {
  // What a sound disk installs.
  ASSERT_NO_FATAL_FAILURE(Prepare(false));
  const std::string second = MakeSample(kSecondVersion);
  ASSERT_FALSE(second.empty());
  PkgSummaryC summary;
  ASSERT_EQ(Install(second, &summary), plat::S_OK);
  const std::map<std::string, std::string> expected = Installed();
  ASSERT_EQ(expected.count("contents.krc"), 1u);
  for (const bool installed : {false, true}) {
    SCOPED_TRACE(installed ? "an update" : "a first install");
    ASSERT_NO_FATAL_FAILURE(Prepare(installed));
    // Every write into the unpack folder, its contents lines included, takes half of what it is
    // given once the first 100 bytes are through.
    const FaultedInstallT result =
        InstallSecond({SiteE::kFileWrite, KindE::kShortWrite, "/~unpack", 100});
    EXPECT_GT(result.hits, 0);
    EXPECT_EQ(result.status, plat::S_OK);
    EXPECT_EQ(result.flags & (kPkgSucceeded | kPkgFailed), kPkgSucceeded);
    EXPECT_EQ(Installed(), expected);
  }
}

}  // namespace
}  // namespace krc_write_faults_test
