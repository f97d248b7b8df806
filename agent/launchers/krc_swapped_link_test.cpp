// A user who owns the application's folder (as in an install into the user's own cache) swaps a
// folder of it for a link to a folder outside while the krc launcher places the files: the
// placement meets the link, fails with the reason logged, and writes nothing outside.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "agent/describe/lines/web_line.h"
#include "agent/launchers/krc_launcher.h"
#include "agent/launchers/testing/launchers_test_util.h"
#include "common/files/file_service.h"
#include "common/files/local_file_service.h"
#include "common/foundation/string_handle.h"
#include "common/foundation/text_conversions.h"
#include "common/kit/pkg_summary.h"
#include "common/log/testing/log_test_util.h"
#include "common/runtime/file_queries.h"
#include "platform/testing/child_process.h"
#include "platform/testing/planted_files.h"
#include "platform/testing/temp_root.h"

namespace krc_swapped_link_test {
namespace {

namespace fs = std::filesystem;
using launchers_testing::Md5Of;
using launchers_testing::ReadBytes;
using launchers_testing::Tree;

constexpr char kApplication[] = "C:\\cache\\Common\\HelloSample";
constexpr char kStage[] = "C:\\cache\\Common\\HelloSample\\tmp.krc";
constexpr char kSource[] = "C:\\src\\hello.krc";

// The local file service, which, once the launcher has renamed a file into place at the name it
// watches for, has the folder's owner swap a folder of the application for a link: the moment
// between the launcher's look at the folder and its next write into it.
class SwappingFileServiceC final : public FlnFileServiceC {
 public:
  SwappingFileServiceC(std::string watched_target, std::string folder, std::string link_target)
      : watched_target_(std::move(watched_target)),
        folder_(std::move(folder)),
        link_target_(std::move(link_target)),
        previous_(SetFileService(this)) {}
  ~SwappingFileServiceC() override { SetFileService(previous_); }

  std::uint32_t Rename(const FileNameC* source, const FileNameC* target) override {
    const std::uint32_t status = FlnFileServiceC::Rename(source, target);
    if (swap_status_ < 0 && status == 0 &&
        EqualsAsciiNoCase(Sys8StringBufC(target->GetText()).Text(), watched_target_)) {
      swap_status_ = SwapAsNobody();
    }
    return status;
  }

  // -1: the watched rename did not happen; else the swapping child's exit status (0: swapped).
  int SwapStatus() const { return swap_status_; }

 private:
  int SwapAsNobody() const {
    const std::string folder = folder_;
    const std::string link_target = link_target_;
    plat::testing::ChildProcess swapper([&](const plat::testing::ChildChannel&) {
      if (!plat::testing::BecomeUser()) return 10;
      std::error_code error;
      fs::rename(folder, folder + ".old", error);
      if (error) return 11;
      fs::create_directory_symlink(link_target, folder, error);
      return error ? 12 : 0;
    });
    return swapper.Wait();
  }

  std::string watched_target_;
  std::string folder_;
  std::string link_target_;
  FileServiceI* previous_;
  int swap_status_ = -1;
};

class KrcSwappedLinkTest : public launchers_testing::SampleCacheTest {
 protected:
  void SetUp() override {
    SampleCacheTest::SetUp();
    if (HasFatalFailure()) return;
    // The user reaches the application's folder through the machine root.
    fs::permissions(environment_.RootPath(), fs::perms(0755));
    fs::create_directories(Linux(kApplication));
  }

  // The package made from the files (name, bytes) in the version; its archive's digest.
  std::string MakePackage(const char* version,
                          const std::vector<std::pair<std::string, std::string>>& files) {
    const std::string sources = Linux("C:\\sources");
    plat::testing::RemoveTree(sources);
    for (const auto& [name, bytes] : files) {
      fs::create_directories(fs::path(sources + "/" + name).parent_path());
      std::ofstream(sources + "/" + name, std::ios::binary) << bytes;
    }
    if (!launchers_testing::MakeSample(
            Linux("C:\\src"),
            {"--sources", sources, "--version", version, "--execute", "", "--no-dependency"})) {
      return std::string();
    }
    return Md5Of(ReadBytes(Linux(kSource)));
  }

  plat::HRESULT Install(const std::string& digest, PkgSummaryC* summary) {
    summary->SetName("HelloSample");
    return InstallArchive({{"stageName", kStage}, {"href", kSource}, {"MD5", digest}}, summary);
  }
};

TEST_F(KrcSwappedLinkTest, AFolderSwappedForALinkWhileFilesArePlacedTakesNothingOutside) {
  // The application's folder is the user's; the first version is installed in it.
  ASSERT_TRUE(
      plat::testing::SetOwner(kApplication, plat::testing::kNobody, plat::testing::kNobody));
  const std::string first = MakePackage("1,0,0,0", {{"docs/a.txt", "first a"}});
  ASSERT_FALSE(first.empty());
  PkgSummaryC installed;
  ASSERT_EQ(Install(first, &installed), plat::S_OK);
  ASSERT_EQ(ReadBytes(Linux(kApplication) + "/docs/a.txt"), "first a");

  // The second version replaces docs\a.txt and adds docs\b.txt, in that order; right after
  // a.txt is in place, the user puts a link to the outside folder in the place of docs.
  const std::string second =
      MakePackage("1,1,0,0", {{"docs/a.txt", "second a"}, {"docs/b.txt", "second b"}});
  ASSERT_FALSE(second.empty());
  ReleaseLogManager(true);
  RemoveFileForced(log_testing::kLogFile, true);
  const std::string docs = Linux(kApplication) + "/docs";
  PkgSummaryC summary;
  plat::HRESULT status = plat::S_OK;
  int swapped = -1;
  {
    SwappingFileServiceC service(std::string(kApplication) + "\\docs\\a.txt", docs, outside_);
    status = Install(second, &summary);
    swapped = service.SwapStatus();
  }
  const std::vector<std::string> log = log_testing::ReadLogTexts();
  const bool link_placed = plat::testing::IsSymbolicLink(std::string(kApplication) + "\\docs");
  std::error_code error;
  fs::remove(docs, error);

  ASSERT_EQ(swapped, 0) << "the folder was not swapped";
  ASSERT_TRUE(link_placed);
  EXPECT_NE(status, plat::S_OK);
  EXPECT_EQ(summary.GetFlags() & (kPkgSucceeded | kPkgFailed), kPkgFailed);
  EXPECT_TRUE(Tree(outside_).empty()) << *Tree(outside_).begin();
  ASSERT_FALSE(log.empty());
  // The file whose folder turned out to be a link, and why nothing is installed.
  EXPECT_NE(log.back().find("The destination"), std::string::npos) << log.back();
  EXPECT_NE(log.back().find("HelloSample\\docs\\b.txt"), std::string::npos) << log.back();
  EXPECT_NE(log.back().find("lies outside the agent's own folders; nothing is installed there"),
            std::string::npos)
      << log.back();
}

TEST_F(KrcSwappedLinkTest, AnUntouchedFolderOfTheUsersGetsEveryFile) {
  ASSERT_TRUE(
      plat::testing::SetOwner(kApplication, plat::testing::kNobody, plat::testing::kNobody));
  const std::string first = MakePackage("1,0,0,0", {{"docs/a.txt", "first a"}, {"top", "top"}});
  ASSERT_FALSE(first.empty());
  PkgSummaryC installed;
  ASSERT_EQ(Install(first, &installed), plat::S_OK);
  const std::string second = MakePackage(
      "1,1,0,0", {{"docs/a.txt", "second a"}, {"docs/b.txt", "second b"}, {"top", "top"}});
  ASSERT_FALSE(second.empty());
  PkgSummaryC summary;
  ASSERT_EQ(Install(second, &summary), plat::S_OK);
  EXPECT_EQ(summary.GetFlags() & (kPkgSucceeded | kPkgFailed), kPkgSucceeded);
  EXPECT_EQ(ReadBytes(Linux(kApplication) + "/docs/a.txt"), "second a");
  EXPECT_EQ(ReadBytes(Linux(kApplication) + "/docs/b.txt"), "second b");
  EXPECT_EQ(ReadBytes(Linux(kApplication) + "/top"), "top");
  EXPECT_TRUE(Tree(outside_).empty());
}

}  // namespace
}  // namespace krc_swapped_link_test
