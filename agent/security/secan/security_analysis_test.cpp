/*
 * Checks the fixed virtual-table positions of the analysis interface and the patch record, and how
 * GetSecurityAnalysis chooses between an external analysis library and the built-in object. SlotOf
 * reads a slot index out of a pointer to member function. The library tests copy a prebuilt test
 * module below a directory of the test environment's drive_c and point the machine preference
 * TOLVInstallDir at that directory. They then compare the returned object with
 * GetBuiltInSecurityAnalysis, check the logged lines and, through ContextGiven, check whether the
 * module's export was ever called. AnalysisBesideAgentTest runs only in a copy of the program
 * started with SECAN_TEST_BESIDE_AGENT set.
 */
#include "agent/security/secan/security_analysis.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "agent/objectmodel/objects/context.h"
#include "agent/security/secan/security_patch_information.h"
#include "agent/security/secan/testing/secan_test_util.h"
#include "platform/module.h"
#include "platform/testing/run_program.h"

namespace {

using secan_testing::LoggedT;

// The virtual-table index of a virtual member function (the Itanium C++ ABI stores it, times the
// pointer size, plus 1 in a pointer to member function).
template <typename F>
std::ptrdiff_t SlotOf(F function) {
  // Mirrors the two words of such a pointer: the encoded slot, then the this-adjustment, which
  // SlotOf does not use.
  struct {
    std::ptrdiff_t pointer;
    std::ptrdiff_t adjustment;
  } raw;
  // Keeps SlotOf from compiling for a pointer to member whose size differs from those two words.
  static_assert(sizeof(raw) == sizeof(function));
  std::memcpy(&raw, &function, sizeof raw);
  // With 8-byte pointers, slot 3 is stored as 3 * 8 + 1 = 25, and (25 - 1) / 8 gives 3 back.
  return (raw.pointer - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
}

TEST(SecurityAnalysisInterfaceTest, OperationsKeepTheirSlotOrder) {
  using I = VldSecurityAnalysisI;
  // The destructor takes slot 10; in this ABI it has two entries (complete and deleting), so the
  // later operations sit one entry further on.
  const std::vector<std::ptrdiff_t> slots = {
      SlotOf(&I::GetPatch),
      SlotOf(&I::FindPatch),
      SlotOf(&I::FindPatchByQNumber),
      SlotOf(&I::GetPatches),
      SlotOf(&I::CreatePatch),
      SlotOf(&I::AddPatch),
      SlotOf(&I::GetDataSourceDate),
      SlotOf(&I::SetDataSourceDate),
      SlotOf(&I::GetDataSourceVersion),
      SlotOf(&I::SetDataSourceVersion),
      SlotOf(&I::Reset) - 1,
      SlotOf(&I::ReloadPatchInformation) - 1,
      SlotOf(&I::GetVulnerabilities) - 1,
      SlotOf(&I::CreateVulnerability) - 1,
      SlotOf(&I::AddVulnerability) - 1,
      SlotOf(&I::GetMalwareVariants) - 1,
      SlotOf(&I::CreateMalwareVariant) - 1,
      SlotOf(&I::AddMalwareVariant) - 1,
      SlotOf(&I::GetScannerStatus) - 1,
      SlotOf(&I::SetScannerStatus) - 1,
      SlotOf(&I::Clear) - 1,
      SlotOf(&I::LoadPatchInformation) - 1,
      SlotOf(&I::GetLoadedKinds) - 1,
      SlotOf(&I::WriteResultDocument) - 1,
      SlotOf(&I::UploadResults) - 1,
  };
  // Traced: GetPatch, entry 0, must report slot 0; Reset, entry 10, must report 12 from SlotOf,
  // since 12 - 1 = 11 = 10 + 1.
  for (std::size_t i = 0; i < slots.size(); ++i) {
    EXPECT_EQ(slots[i], static_cast<std::ptrdiff_t>(i < 10 ? i : i + 1)) << "operation " << i;
  }
  // The record's three operations.
  EXPECT_EQ(SlotOf(&SecurityPatchC::Release), 2);
  EXPECT_EQ(SlotOf(&SecurityPatchC::Clear), 3);
}

// The analysis libraries of the tests.
struct ModuleT {
  // Path of a built test library; Install copies it under the library name the agent looks for.
  const char* file;
  std::uint32_t kinds;  // what its object answers to GetLoadedKinds; 0: no object
};
// Each library that returns an object answers a different kinds value, so GetLoadedKinds tells
// which library's object came back.
constexpr ModuleT kNewer{SECAN_TEST_ANALYSIS_NEWER, 0x5EC00001};
constexpr ModuleT kOlder{SECAN_TEST_ANALYSIS_OLDER, 0x5EC00002};
constexpr ModuleT kSame{SECAN_TEST_ANALYSIS_SAME, 0x5EC00003};
// The two libraries without an object; the fallback test installs them in this order, so
// kNullExport lands in Fallback1.
constexpr ModuleT kNoExport{SECAN_TEST_ANALYSIS_NO_EXPORT, 0};
constexpr ModuleT kNullExport{SECAN_TEST_ANALYSIS_NULL, 0};
constexpr ModuleT kUnversioned{SECAN_TEST_ANALYSIS_UNVERSIONED, 0x5EC00005};

// The context a loaded test library was given, or null.
KrlContextC* ContextGiven(const std::string& windows_path) {
  // A null result means the module cannot be loaded, lacks SecanTestModuleContext, or was never
  // given a context by GetSecurityAnalysis; the refusal tests rely on the last case.
  plat::HMODULE module = plat::LoadLibraryA(windows_path.c_str());
  if (module == nullptr) return nullptr;
  auto get =
      reinterpret_cast<KrlContextC* (*)()>(plat::GetProcAddress(module, "SecanTestModuleContext"));
  return get != nullptr ? get() : nullptr;
}

class SecurityAnalysisLibraryTest : public secan_testing::SecanTest {
 protected:
  // Copies the module to <install dir>\SecurityAnalysis\patchaudit.dll of the machine root and
  // sets TOLVInstallDir; returns the library's Windows path.
  std::string Install(const ModuleT& module, const std::string& install_dir) {
    // The machine's value ends in a backslash and names the directory Install creates below.
    SetMachinePreference("TOLVInstallDir", ("C:\\" + install_dir + "\\").c_str());
    const std::filesystem::path target =
        std::filesystem::path(env_.RootPath()) / "drive_c" / install_dir / "SecurityAnalysis";
    std::filesystem::create_directories(target);
    // copy_file with default options fails on an existing target, so every call in one test needs
    // its own install_dir; the loops add an index for that.
    std::filesystem::copy_file(module.file, target / "patchaudit.dll");
    return "C:\\" + install_dir + "\\SecurityAnalysis\\patchaudit.dll";
  }

  static LoggedT LoadingLine(const std::string& path) {
    // The line GetSecurityAnalysis logs right after loading a library, with severity 2, where the
    // refusal lines below expect 4.
    return {0xE16C000C, 'S', 0, 2, "Loading \"" + path + "\" for analyzing security patches"};
  }
};

TEST_F(SecurityAnalysisLibraryTest, ANewerLibraryGivesTheAnalysisWithANewContext) {
  const std::string path = Install(kNewer, "Veldrane");
  VldSecurityAnalysisI* analysis = GetSecurityAnalysis();
  ASSERT_NE(analysis, nullptr);
  EXPECT_NE(analysis, GetBuiltInSecurityAnalysis());
  EXPECT_EQ(analysis->GetLoadedKinds(), kNewer.kinds);
  EXPECT_EQ(Logged(), std::vector<LoggedT>{LoadingLine(path)});

  // The context GetSecurityAnalysis created for the export must answer QueryInterface for
  // QVTKRContextI with itself.
  KrlContextC* context = ContextGiven(path);
  ASSERT_NE(context, nullptr);
  void* view = nullptr;
  ASSERT_EQ(context->QueryInterface(IID_QVTKRContextI, &view), plat::S_OK);
  EXPECT_EQ(view, static_cast<QVTKRContextI*>(context));
  // Gives back the reference QueryInterface counted, by the COM rule.
  static_cast<QVTKRContextI*>(view)->Release();
}

TEST_F(SecurityAnalysisLibraryTest, ALibraryNotNewerThanTheAgentIsNotLoaded) {
  // Older, equal and versionless libraries: none passes the version check, and since only a loaded
  // library is logged, nothing is logged.
  const ModuleT* modules[] = {&kOlder, &kSame, &kUnversioned};
  int index = 0;
  for (const ModuleT* module : modules) {
    Install(*module, "NotNewer" + std::to_string(index++));
    // Drops lines logged in earlier iterations, so each check sees only this module's lines.
    ClearLogged();
    EXPECT_EQ(GetSecurityAnalysis(), GetBuiltInSecurityAnalysis()) << module->file;
    EXPECT_TRUE(Logged().empty()) << module->file;
  }
}

TEST_F(SecurityAnalysisLibraryTest, AMissingExportOrObjectFallsBackToTheBuiltInObject) {
  const ModuleT* modules[] = {&kNoExport, &kNullExport};
  int index = 0;
  for (const ModuleT* module : modules) {
    const std::string path = Install(*module, "Fallback" + std::to_string(index++));
    ClearLogged();
    EXPECT_EQ(GetSecurityAnalysis(), GetBuiltInSecurityAnalysis()) << module->file;
    // The library was loaded, so its loading is logged all the same.
    EXPECT_EQ(Logged(), std::vector<LoggedT>{LoadingLine(path)});
  }
  // Fallback1 holds kNullExport: its export was called and got a context, though it returned no
  // object.
  EXPECT_NE(ContextGiven("C:\\Fallback1\\SecurityAnalysis\\patchaudit.dll"), nullptr);
}

TEST_F(SecurityAnalysisLibraryTest, WithoutALibraryTheBuiltInObjectIsTheAnswer) {
  SetMachinePreference("TOLVInstallDir", "C:\\Nowhere\\");
  SecurityPatchInformationC* built_in = GetBuiltInSecurityAnalysis();
  // Two calls give the same process-wide object.
  EXPECT_EQ(GetSecurityAnalysis(), built_in);
  EXPECT_EQ(GetSecurityAnalysis(), built_in);
  EXPECT_TRUE(Logged().empty());
}

TEST_F(SecurityAnalysisLibraryTest, ALibraryNamedByTheUsersLayersIsNotLoaded) {
  // The installation directory that holds a newer library is only the user's choice; the
  // machine names another one.
  const std::string path = Install(kNewer, "UserChosen");
  // Set after Install, so the machine's value points where no library lies, while only the user's
  // layer names the directory that holds one.
  SetMachinePreference("TOLVInstallDir", "C:\\Nowhere\\");
  SetPreference("TOLVInstallDir", "C:\\UserChosen\\");
  ClearLogged();
  EXPECT_EQ(GetSecurityAnalysis(), GetBuiltInSecurityAnalysis());
  // Only the refusal of the user's value is logged; no library lies under the machine's directory,
  // so no loading line follows.
  ASSERT_EQ(Logged().size(), 1u);
  EXPECT_EQ(Logged()[0].id, 0xE16C0010u);
  EXPECT_NE(Logged()[0].text.find("TOLVInstallDir"), std::string::npos) << Logged()[0].text;
  EXPECT_EQ(Logged()[0].severity, 4) << "an error";
  // GetSecurityAnalysis never loaded this library, so its export received no context.
  EXPECT_EQ(ContextGiven(path), nullptr);
}

TEST_F(SecurityAnalysisLibraryTest, ALibraryOthersCouldChangeIsNotLoaded) {
  const struct {
    const char* what;
    std::filesystem::perms folder_mode;
    bool owned_by_nobody;
  } cases[] = {
      {"folder writable by all", std::filesystem::perms::all, false},
      {"folder writable by its group", std::filesystem::perms::owner_all |
                                           std::filesystem::perms::group_all, false},
      {"library of another user", std::filesystem::perms::owner_all, true},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = "Open" + std::to_string(index++);
    const std::string path = Install(kNewer, dir);
    const std::filesystem::path folder =
        std::filesystem::path(env_.RootPath()) / "drive_c" / dir / "SecurityAnalysis";
    // Only the SecurityAnalysis folder's mode changes; in the first two cases users besides the
    // owner may write into it.
    std::filesystem::permissions(folder, c.folder_mode);
    if (c.owned_by_nobody) {
      // Changing the owner needs privileges; the assertion stops the case when chown could not run
      // or failed.
      const auto changed = plat::testing::RunProgram(
          {"chown", "nobody", (folder / "patchaudit.dll").string()});
      ASSERT_TRUE(changed.has_value() && changed->exit_code == 0);
    }
    ClearLogged();
    EXPECT_EQ(GetSecurityAnalysis(), GetBuiltInSecurityAnalysis());
    ASSERT_EQ(Logged().size(), 1u);
    // IsTrustedSecurityLibrary logs the library's path in quotes, and no loading line follows.
    EXPECT_EQ(Logged()[0],
              (LoggedT{0xE16C0011, 'S', 0, 4,
                       "\"" + path + "\" is not loaded: users other than root could have put or "
                       "changed it"}));
    EXPECT_EQ(ContextGiven(path), nullptr);
  }
}

// Run by the copy of the program that has the newer library beside it as patchaudit.dll.
class AnalysisBesideAgentTest : public SecurityAnalysisLibraryTest {
 protected:
  void SetUp() override {
    // The check comes before the base SetUp, so a skipped test prepares no environment.
    if (std::getenv("SECAN_TEST_BESIDE_AGENT") == nullptr) {
      GTEST_SKIP() << "only in the copy of the program with a library beside it";
    }
    SecurityAnalysisLibraryTest::SetUp();
  }
};

TEST_F(AnalysisBesideAgentTest, TheLibraryBesideTheAgentComesBeforeTheInstallDirectory) {
  // An older library below the installation directory is not even looked at.
  Install(kOlder, "Veldrane");
  // Same size as the buffer GetSecurityAnalysis uses for the agent's path.
  char program[260] = {};
  ASSERT_GT(plat::GetModuleFileNameA(nullptr, program, sizeof program), 0u);
  std::string expected = program;
  // Keeps everything up to and including the last backslash (the program's folder), then appends
  // the library name.
  expected = expected.substr(0, expected.rfind('\\') + 1) + "patchaudit.dll";

  VldSecurityAnalysisI* analysis = GetSecurityAnalysis();
  ASSERT_NE(analysis, nullptr);
  // The newer library beside the program is the one loaded, not the older one under the
  // installation directory.
  EXPECT_EQ(analysis->GetLoadedKinds(), kNewer.kinds);
  EXPECT_EQ(Logged(), std::vector<LoggedT>{LoadingLine(expected)});
}

}  // namespace
