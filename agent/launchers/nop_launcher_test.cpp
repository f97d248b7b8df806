// The fetch-only launcher: what an archive of type "nop" brings in, and nothing more.
#include "agent/launchers/nop_launcher.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "agent/launchers/testing/launchers_test_util.h"
#include "agent/objectmodel/objects/com_registry.h"
#include "agent/objectmodel/objects/launcher_choice.h"

namespace nop_launcher_test {
namespace {

namespace fs = std::filesystem;

// The source folder and the stage's folder C:\temp are made in SetUp; the stage must lie under the
// cache directory set there.
constexpr char kSource[] = "C:\\src\\dep.osd";
constexpr char kStage[] = "C:\\temp\\DEP1";
constexpr char kBytes[] = "<SOFTPKG NAME=\"Dep\" VERSION=\"1\"/>\r\n";

class NopLauncherTest : public launchers_testing::LauncherRunTest {
 protected:
  void SetUp() override {
    LauncherRunTest::SetUp();
    // When the base SetUp failed fatally, the registry and environment may not be usable.
    if (HasFatalFailure()) return;
    // Files are fetched only into the agent's folders.
    environment_.Set("PkgCacheDirectory", "C:\\temp");
    // The agent binds the name itself.
    void* names = nullptr;
    ASSERT_EQ(GetComRegistry()->QueryInterface(IID_ComNameRegistryI, &names), plat::S_OK);
    const bool bound = RegisterLauncherClassNames(static_cast<ComNameRegistryI*>(names));
    static_cast<ComNameRegistryI*>(names)->Release();
    ASSERT_TRUE(bound);
    fs::create_directories(Linux("C:\\src"));
    fs::create_directories(Linux("C:\\temp"));
  }

  // The archiveType picks the nop launcher. There is no lastModified attribute, so FetchArchive
  // retrieves href into stageName.
  plat::HRESULT Fetch(PkgSummaryC* summary) {
    return InstallArchive({{"href", kSource}, {"stageName", kStage}, {"archiveType", "nop"}},
                          summary);
  }
};

TEST_F(NopLauncherTest, TheFileIsBroughtToItsStageAndNothingElseIsDone) {
  std::ofstream(Linux(kSource), std::ios::binary) << kBytes;
  PkgSummaryC summary;
  EXPECT_EQ(Fetch(&summary), plat::S_OK);
  // Succeeded comes from InstallFile's MarkSucceeded, reached only because the fetch left a stage
  // file.
  EXPECT_EQ(summary.GetFlags() & (kPkgSucceeded | kPkgFailed | kPkgCancelled), kPkgSucceeded);
  EXPECT_EQ(launchers_testing::ReadBytes(Linux(kStage)), kBytes);
  // Nothing beside the fetched copy.
  EXPECT_EQ(std::distance(fs::directory_iterator(Linux("C:\\temp")), fs::directory_iterator()), 1);
}

// No source file is written, so the retrieval fails. Initialize marks the summary failed and keeps
// the archive unavailable, and Install returns E_FAIL.
TEST_F(NopLauncherTest, ASourceThatIsNotThereFails) {
  PkgSummaryC summary;
  EXPECT_NE(Fetch(&summary), plat::S_OK);
  EXPECT_NE(summary.GetFlags() & kPkgFailed, 0u);
  EXPECT_EQ(summary.GetFlags() & kPkgSucceeded, 0u);
  // FetchArchive deletes whatever a failed retrieval left at the stage name.
  EXPECT_FALSE(fs::exists(Linux(kStage)));
}

}  // namespace
}  // namespace nop_launcher_test
