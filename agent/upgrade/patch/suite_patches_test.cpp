/*
 * Exercises the suite patch step against fakes and, in the last test, against a real Windows
 * Installer layer. The fixture replaces each outside effect through the services hooks. Installed
 * products and applied patches come from two sets. msiexec launches are only recorded, with exit
 * codes taken in turn from a list. End records are collected, and the event timestamp and GUID are
 * fixed so event text can be matched. Summary-only patch files built in a temp folder carry
 * targets and a revision list, which decide what the step runs, skips as obsolete or reports as
 * not applicable.
 */
#include "agent/upgrade/patch/suite_patches.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "agent/install/records/install_text.h"
#include "agent/upgrade/msidb/testing/suite_packages.h"
#include "common/foundation/text_conversions.h"
#include "common/kit/run_program.h"
#include "common/log/testing/log_test_util.h"
#include "common/prefs/registry_locations.h"
#include "platform/msi.h"
#include "platform/registry.h"
#include "platform/testing/temp_root.h"

namespace {

constexpr char kProduct[] = "{AAAAAAAA-0000-0000-0000-000000000001}";
constexpr char kOtherProduct[] = "{AAAAAAAA-0000-0000-0000-0000000000FF}";
constexpr char kPatchA[] = "{BBBBBBBB-0000-0000-0000-00000000000A}";
constexpr char kPatchB[] = "{BBBBBBBB-0000-0000-0000-00000000000B}";
constexpr char kPatchC[] = "{BBBBBBBB-0000-0000-0000-00000000000C}";
constexpr char kRunFile[] = "C:\\upload\\Events\\Install.evl";
constexpr char kPendingFile[] = "C:\\upload\\PendingReboot\\Install.evl";

class SuitePatchesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = plat::testing::MakeTempDirectory("suitepatch-");
    env_.Set("UploadDirectory", "C:\\upload");
    env_.Set("UploadType", "Machine");
    const std::string rules = ToSystem8(GetComponentRegistryKey(Components::Rules));
    plat::HKEY key = nullptr;
    ASSERT_EQ(plat::RegCreateKeyExA(plat::HKEY_LOCAL_MACHINE, rules.c_str(), 0, nullptr, 0,
                                    plat::KEY_WRITE, nullptr, &key, nullptr),
              plat::ERROR_SUCCESS);
    static const char kRule[] = "x/Events/Install.evl";
    // sizeof kRule counts the terminating NUL, so the REG_SZ value is stored terminated.
    plat::RegSetValueExA(key, "Log", 0, plat::REG_SZ, reinterpret_cast<const std::uint8_t*>(kRule),
                         sizeof kRule);
    plat::RegCloseKey(key);

    // The fakes read the fixture's sets, so a test changes what the step sees by inserting into
    // installed_ or applied_ before the call; applied_ keys are the product and patch codes joined
    // with nothing between.
    services_.is_product_installed = [this](const std::string& code) {
      return installed_.count(code) != 0;
    };
    services_.is_patch_applied = [this](const std::string& product, const std::string& patch) {
      return applied_.count(product + patch) != 0;
    };
    // Only the VldMsiArgs preference is answered, from msi_args_, so the extra msiexec arguments
    // are empty unless a test sets them.
    services_.privileged_preference = [this](const char* name) {
      return std::strcmp(name, "VldMsiArgs") == 0 ? msi_args_ : std::string();
    };
    // Each launch is recorded and reports started. Its exit code cycles through exit_codes_ by
    // launch index: with {3010, 1603, 0} the first command gets 3010, the second 1603 and the
    // third 0, and a fourth would get 3010 again. An empty list gives 0 to all.
    services_.run = [this](const std::string& line, std::uint32_t* exit_code) {
      commands_.push_back(line);
      *exit_code = exit_codes_.empty() ? 0 : exit_codes_[(commands_.size() - 1) % exit_codes_.size()];
      return kLaunchStarted;
    };
    services_.send_end_record = [this](std::int32_t code) { end_records_.push_back(code); };
    // A fixed timestamp and GUID keep the event text the same on every run.
    services_.event_hooks.timestamp = [] { return FromAscii("20240131T235959"); };
    services_.event_hooks.new_guid = [] { return FromAscii("{00000000-0000-0000-0000-000000000001}"); };
    // Only kProduct counts as installed, so targets naming kOtherProduct never match.
    installed_.insert(kProduct);
  }
  void TearDown() override { plat::testing::RemoveTree(folder_); }

  // The log switch of a patch: the built-in defaults, rebuilt by the step, name a LogFile.
  std::string LogSwitch(const char* patch_file) {
    // The expected switch ends in a space, since the properties that follow it in the expected
    // commands start without one.
    return "/l*v \"" + PreferenceValue("TempDirectory") + "Veldrane\\" + patch_file +
           "-msi.log\" ";
  }

  // A patch of the targets that makes the codes after the first of the revision obsolete; its
  // Windows path.
  std::string Patch(const char* file, const std::string& targets, const std::string& revision) {
    std::string error;
    // value_or keeps a failed build from throwing: the test is marked failed and gets the bare
    // prefix back.
    const auto path = msidb_testing::BuildSummaryOnlyFile(folder_, file, targets, revision, &error);
    EXPECT_TRUE(path.has_value()) << error;
    return "Z:" + path.value_or("");
  }

  log_testing::LogTestEnvironment env_;
  std::string folder_;
  SuitePatchServicesS services_;
  std::set<std::string> installed_;
  std::set<std::string> applied_;
  std::string msi_args_;
  std::vector<std::uint32_t> exit_codes_;
  std::vector<std::string> commands_;
  std::vector<std::int32_t> end_records_;
};

TEST(SuitePatchFileTest, OnlyNamesEndingInMspInAnyLetterCaseArePatches) {
  // The check is on the ending only, so ".msp" alone passes, while a trailing space, a longer
  // extension or a missing dot fails.
  for (const char* name : {"Fix.MSP", "fix.msp", "dir\\a.Msp", ".msp"}) {
    EXPECT_TRUE(IsPatchFileName(name)) << name;
  }
  for (const char* name : {"Fix.msp1", "fix.mst", "msp", "fix.msp ", ""}) {
    EXPECT_FALSE(IsPatchFileName(name)) << name;
  }
}

TEST_F(SuitePatchesTest, APatchIsJudgedByItsFirstInstalledTargetAndWhetherItIsApplied) {
  // kOtherProduct is listed first but is not installed, so kProduct is chosen; the revision's
  // first code, kPatchA, is the patch's own, and kPatchB is reported as obsoleted.
  const std::string patch =
      Patch("a.msp", std::string(kOtherProduct) + ";" + kProduct, std::string(kPatchA) + kPatchB);
  const std::string foreign = Patch("f.msp", kOtherProduct, kPatchC);
  const std::string junk = folder_ + "/junk.msp";
  ASSERT_TRUE(log_testing::WriteFile(("Z:" + junk).c_str(), "not a database"));

  std::string product;
  std::string code;
  std::unique_ptr<StringArrayC> obsoleted;
  EXPECT_EQ(CheckPatchApplicability(patch, &product, &code, &obsoleted, services_), kPatchRequired);
  EXPECT_EQ(product, kProduct);
  EXPECT_EQ(code, kPatchA);
  ASSERT_NE(obsoleted, nullptr);
  ASSERT_EQ(obsoleted->Count(), 1u);
  EXPECT_EQ(ToSystem8(*obsoleted->At(0)), kPatchB);

  // Applied, as this instance or the partner answers.
  applied_.insert(std::string(kProduct) + kPatchA);
  // Once applied_ holds kProduct joined with kPatchA, the same file is reported as already
  // applied.
  EXPECT_EQ(CheckPatchApplicability(patch, &product, &code, &obsoleted, services_),
            kPatchAlreadyApplied);

  // No target is installed, and the product out-parameter is cleared.
  EXPECT_EQ(CheckPatchApplicability(foreign, &product, &code, &obsoleted, services_),
            kPatchNotRequired);
  EXPECT_EQ(product, "");
  // A file that is not a database is unreadable, and the code and obsoleted outputs are reset.
  EXPECT_EQ(CheckPatchApplicability("Z:" + junk, &product, &code, &obsoleted, services_),
            kPatchUnreadable);
  EXPECT_EQ(code, "");
  EXPECT_EQ(obsoleted, nullptr);
}

TEST_F(SuitePatchesTest, AnObsoletedPatchIsSkippedAndTheFirstAndLastAreMarked) {
  SuitePatchListS list;
  // C's revision lists kPatchB after its own code, so B is obsolete and skipped even though it
  // comes before C. A and C run, with A marked first and C marked last.
  list.paths = {Patch("a.msp", kProduct, kPatchA), Patch("b.msp", kProduct, kPatchB),
                Patch("c.msp", kProduct, std::string(kPatchC) + kPatchB)};
  list.packages = {"", "PkgB", "PkgC"};
  // The extra arguments are split into words and each is quoted, which gives "/norestart" and
  // "TARGET=x y" at the end of both commands.
  msi_args_ = "/norestart TARGET=\"x y\"";
  EXPECT_EQ(ApplySuitePatches("/qn", list, services_), 0u);
  ASSERT_EQ(commands_.size(), 2u);
  EXPECT_EQ(commands_[0], "msiexec /p \"" + list.paths[0] + "\" /qn " + LogSwitch("a.msp") +
                              "ALLUSERS=1 REINSTALL=ALL REINSTALLMODE=vomus "
                              "VLDPATCHFIRST=TRUE \"/norestart\" \"TARGET=x y\"");
  EXPECT_EQ(commands_[1], "msiexec /p \"" + list.paths[2] + "\" /qn " + LogSwitch("c.msp") +
                              "ALLUSERS=1 REINSTALL=ALL REINSTALLMODE=vomus "
                              "VLDPATCHLAST=TRUE \"/norestart\" \"TARGET=x y\"");
  // One end record is sent per call, whatever was run.
  EXPECT_EQ(end_records_, std::vector<std::int32_t>{0});
  const std::string events = log_testing::ReadFile(kRunFile);
  // B (owned) is not applicable; A (no owner) and C ran.
  EXPECT_NE(events.find("Installation NOT APPLICABLE &quot;PkgB[Common]()&quot;."), std::string::npos);
  EXPECT_NE(events.find("Install OK &quot;PkgC[Common]()&quot;"), std::string::npos);
  // An empty package name yields the bare [Common]() label.
  EXPECT_NE(events.find("Install OK &quot;[Common]()&quot;"), std::string::npos);
}

TEST_F(SuitePatchesTest, AnObsoletedPatchAtTheEndIsTrimmedSoTheOnlyOneIsFirstAndLast) {
  SuitePatchListS list;
  // A obsoletes B, the last entry. With B dropped, A alone carries both markers, and with no extra
  // arguments the line ends in the space after VLDPATCHLAST.
  list.paths = {Patch("a.msp", kProduct, std::string(kPatchA) + kPatchB),
                Patch("b.msp", kProduct, kPatchB)};
  list.packages = {"PkgA", "PkgB"};
  EXPECT_EQ(ApplySuitePatches("/q", list, services_), 0u);
  ASSERT_EQ(commands_.size(), 1u);
  EXPECT_EQ(commands_[0], "msiexec /p \"" + list.paths[0] + "\" /q " + LogSwitch("a.msp") +
                              "ALLUSERS=1 REINSTALL=ALL REINSTALLMODE=vomus VLDPATCHFIRST=TRUE "
                              "VLDPATCHLAST=TRUE ");
}

TEST_F(SuitePatchesTest, ExitCodesGiveTheirEventsAndAFailureIsTheResult) {
  SuitePatchListS list;
  list.paths = {Patch("a.msp", kProduct, kPatchA), Patch("b.msp", kProduct, kPatchB),
                Patch("c.msp", kProduct, kPatchC)};
  list.packages = {"PkgA", "PkgB", "PkgC"};
  // The exit codes go to the three patches in order: A gets 3010, B gets 1603 and C gets 0.
  exit_codes_ = {3010, 1603, 0};
  // 0x80070643 carries 1603 (0x643) in its low 16 bits, so the failing exit code becomes the
  // step's result.
  EXPECT_EQ(ApplySuitePatches("/q", list, services_), 0x80070643u);
  EXPECT_EQ(end_records_, std::vector<std::int32_t>{0});
  const std::string run = log_testing::ReadFile(kRunFile);
  EXPECT_NE(run.find("<RESULT TYPE=\"rebootrequired\">"), std::string::npos);
  EXPECT_NE(run.find("Install FAILED &quot;PkgB[Common]()&quot;. Execute returned"), std::string::npos);
  EXPECT_NE(run.find("returned exit code 1603"), std::string::npos);
  // The pending-reboot file records the 3010 run as a success, and the failed B stays out of it.
  const std::string pending = log_testing::ReadFile(kPendingFile);
  EXPECT_NE(pending.find("<RESULT TYPE=\"success\">"), std::string::npos);
  EXPECT_NE(pending.find("returned exit code 3010"), std::string::npos);
  EXPECT_EQ(pending.find("PkgB"), std::string::npos);
}

TEST_F(SuitePatchesTest, NothingToApplyRunsNothingUploadsNothingAndStillEnds) {
  SuitePatchListS list;
  // A foreign target, a missing file and an already applied patch: none of them is run.
  list.paths = {Patch("f.msp", kOtherProduct, kPatchC), folder_ + "/missing.msp"};
  list.packages = {"", ""};
  applied_.insert(std::string(kProduct) + kPatchA);
  list.paths.push_back(Patch("a.msp", kProduct, kPatchA));
  list.packages.push_back("PkgA");
  EXPECT_EQ(ApplySuitePatches("/q", list, services_), 0u);
  EXPECT_TRUE(commands_.empty());
  EXPECT_EQ(end_records_, std::vector<std::int32_t>{0});
  // With nothing run, no events file is written at all, yet the end record is still sent.
  EXPECT_FALSE(log_testing::FileExists(kRunFile));
}

// The patch step with the layer's msiexec in a machine root of its own: a product installed, a
// patch applied to it (its files and the record's version after it), one it makes obsolete and
// one for another product left out; a second run finds the patch applied, and one the partner
// reports applied is not run either.
TEST_F(SuitePatchesTest, PatchesAreAppliedThroughMsiexecAndFoundAppliedAfterwards) {
  constexpr char kSuite[] = "{0D1C2B3A-4958-4677-8695-A4B3C2D1E0F9}";
  constexpr char kFix[] = "{7E6D5C4B-3A29-4180-9F7E-6D5C4B3A2918}";
  constexpr char kOld[] = "{7E6D5C4B-3A29-4180-9F7E-6D5C4B3A2917}";
  constexpr char kPartnerPatch[] = "{7E6D5C4B-3A29-4180-9F7E-6D5C4B3A2919}";
  const std::string drive = env_.RootPath() + "/drive_c/";
  for (const char* folder : {"", "Windows", "Windows/System32", "Setup"}) {
    ASSERT_TRUE(::mkdir((drive + folder).c_str(), 0755) == 0 || errno == EEXIST) << folder;
  }
  ASSERT_EQ(::symlink(MSIEXEC_PATH, (drive + "Windows/System32/msiexec").c_str()), 0);
  // The previous VELDRANE_ROOT is saved and put back after both runs, and it is unset again if it
  // was unset before.
  const char* saved = std::getenv("VELDRANE_ROOT");
  const std::string saved_root = saved != nullptr ? saved : "";
  ::setenv("VELDRANE_ROOT", env_.RootPath().c_str(), 1);

  std::string error;
  const std::string setup = drive + "Setup";
  ASSERT_TRUE(msidb_testing::BuildSuitePackage(setup, "suite.msi", {kSuite, "6.0.1", true, "v1"},
                                               &error))
      << error;
  ASSERT_EQ(plat::MsiInstallProductA("C:\\Setup\\suite.msi", "INSTALLDIR=\"C:\\Apps\\Suite\\\""),
            plat::ERROR_SUCCESS);
  // fix.msp's revision names kFix and then kOld, so applying it makes old.msp obsolete.
  // partner.msp counts as applied only through the partner answer below.
  ASSERT_TRUE(msidb_testing::BuildSuitePatch(setup, "fix.msp", {kSuite, "6.0.2", true, "p1"}, kSuite,
                                             std::string(kFix) + kOld, &error))
      << error;
  ASSERT_TRUE(msidb_testing::BuildSuitePatch(setup, "old.msp", {kSuite, "6.0.1", true, "p0"}, kSuite,
                                             kOld, &error))
      << error;
  ASSERT_TRUE(msidb_testing::BuildSuitePatch(setup, "partner.msp", {kSuite, "6.0.3", true, "p3"},
                                             kSuite, kPartnerPatch, &error))
      << error;

  // Without the run and is_product_installed hooks, the step launches the real command and checks
  // installation itself.
  services_.run = nullptr;
  services_.is_product_installed = nullptr;
  // The layer's list of the product's patches, and what the partner answers.
  services_.is_patch_applied = [&](const std::string& product, const std::string& patch) {
    // 39 chars hold a braced GUID plus its terminator. size is reset on each pass because the call
    // writes the returned length back into it.
    char code[39] = {};
    char transforms[16] = {};
    for (plat::DWORD index = 0;; ++index) {
      plat::DWORD size = sizeof transforms;
      if (plat::MsiEnumPatchesA(product.c_str(), index, code, transforms, &size) !=
          plat::ERROR_SUCCESS) {
        break;
      }
      if (patch == code) return true;
    }
    // A patch missing from the product's list still counts as applied when it is the partner's.
    return patch == kPartnerPatch;
  };
  SuitePatchListS list;
  list.paths = {"C:\\Setup\\old.msp", "C:\\Setup\\fix.msp", Patch("f.msp", kOtherProduct, kPatchC),
                "C:\\Setup\\partner.msp"};
  list.packages = {"PkgOld", "PkgFix", "PkgForeign", "PkgPartner"};
  const std::uint32_t first = ApplySuitePatches("/qn", list, services_);
  const std::string first_events = log_testing::ReadFile(kRunFile);
  // The first run's events file is removed, so the second read shows only the second run.
  std::remove((drive + "upload/Events/Install.evl").c_str());
  const std::uint32_t second = ApplySuitePatches("/qn", list, services_);
  const std::string second_events = log_testing::ReadFile(kRunFile);
  ::setenv("VELDRANE_ROOT", saved_root.c_str(), 1);
  // The environment is restored before any expectation, so a failing check leaves no changed
  // VELDRANE_ROOT behind.
  if (saved == nullptr) ::unsetenv("VELDRANE_ROOT");

  EXPECT_EQ(first, 0u);
  EXPECT_EQ(second, 0u);
  // Every installed file must hold the p1 content, and the version must read 6.0.2, the version
  // fix.msp carries.
  for (const std::string& relative : msidb_testing::SuiteFiles()) {
    std::ifstream in(drive + "Apps/Suite/" + relative, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    EXPECT_EQ(bytes.str(), msidb_testing::SuiteFileContent(relative, "p1")) << relative;
  }
  char version[32] = {};
  plat::DWORD size = sizeof version;
  ASSERT_EQ(plat::MsiGetProductInfoA(kSuite, plat::INSTALLPROPERTY_VERSIONSTRING, version, &size),
            plat::ERROR_SUCCESS);
  EXPECT_STREQ(version, "6.0.2");
  // kOld never reaches the product's list, because fix.msp made it obsolete before it could run.
  EXPECT_TRUE(services_.is_patch_applied(kSuite, kFix));
  EXPECT_FALSE(services_.is_patch_applied(kSuite, kOld));

  EXPECT_NE(first_events.find("Installation NOT APPLICABLE &quot;PkgOld[Common]()&quot;."),
            std::string::npos);
  EXPECT_NE(first_events.find("Installation NOT APPLICABLE &quot;PkgForeign[Common]()&quot;."),
            std::string::npos);
  EXPECT_NE(first_events.find("Install OK &quot;PkgFix[Common]()&quot;. Execute returned "
                              "&quot;started successfully&quot;. Command &quot;msiexec /p "
                              "&quot;C:\\Setup\\fix.msp&quot; /qn"),
            std::string::npos)
      << first_events;
  EXPECT_EQ(first_events.find("PkgPartner"), std::string::npos);
  // On the second run fix.msp is found applied, so it is neither run nor reported, and nothing
  // installs.
  EXPECT_EQ(second_events.find("PkgFix"), std::string::npos);
  EXPECT_EQ(second_events.find("Install OK"), std::string::npos);
  // The patch the applied one makes obsolete stays out on the second run too.
  EXPECT_NE(second_events.find("Installation NOT APPLICABLE &quot;PkgOld[Common]()&quot;."),
            std::string::npos);
  // Each run sends exactly one end record, and both are 0.
  EXPECT_EQ(end_records_, (std::vector<std::int32_t>{0, 0}));
}

}  // namespace
