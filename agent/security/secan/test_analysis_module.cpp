// A stand-in for the external analysis library in the tests. Built with an index of 1 to 5 it
// exports VldGetSecurityPatchInformation: index 4 gives no object, the others one object of
// their own that tells its module by GetLoadedKinds (0x5EC00000 | index) and keeps the context
// it was given (SecanTestModuleContext). Index 0 has no such export.
//
// The module shares no library code with the program, so the object answers only what needs no
// text: everything else traps.
#include <cstdint>

#include "agent/security/secan/security_analysis.h"

#ifndef SECAN_TEST_MODULE_INDEX
#error SECAN_TEST_MODULE_INDEX names the module
#endif

namespace {

KrlContextC* g_context = nullptr;

class ModuleAnalysisC : public VldSecurityAnalysisI {
 public:
  SecurityPatchC* GetPatch(const StringC&, const StringC&, const StringC&) override {
    return nullptr;
  }
  SecurityPatchC* FindPatch(const StringC&, const StringC&) override { return nullptr; }
  SecurityPatchC* FindPatchByQNumber(const StringC&, const StringC&) override { return nullptr; }
  SecurityPatchArrayC* GetPatches(bool) override { return nullptr; }
  SecurityPatchC* CreatePatch() override { return nullptr; }
  std::int32_t AddPatch(SecurityPatchC*) override { return kFail; }
  DateC* GetDataSourceDate() override { return nullptr; }
  std::int32_t SetDataSourceDate(const DateC&) override { return kFail; }
  StringC GetDataSourceVersion() override { __builtin_trap(); }
  std::int32_t SetDataSourceVersion(StringC) override { return kFail; }
  std::int32_t Reset() override { return kFail; }
  std::int32_t ReloadPatchInformation(bool, bool) override { return kFail; }
  VulnerabilityArrayC* GetVulnerabilities() override { return nullptr; }
  VulnerabilityC* CreateVulnerability() override { return nullptr; }
  std::int32_t AddVulnerability(VulnerabilityC*) override { return kFail; }
  SecurityMalwareVariantArrayC* GetMalwareVariants() override { return nullptr; }
  SecurityMalwareVariantC* CreateMalwareVariant() override { return nullptr; }
  std::int32_t AddMalwareVariant(SecurityMalwareVariantC*) override { return kFail; }
  std::int32_t GetScannerStatus(const StringC&) override { return kFail; }
  std::int32_t SetScannerStatus(const StringC&, std::int32_t) override { return kFail; }
  std::int32_t Clear(std::uint32_t) override { return kFail; }
  std::int32_t LoadPatchInformation(std::uint32_t, bool) override { return kFail; }
  std::uint32_t GetLoadedKinds() override { return 0x5EC00000u | SECAN_TEST_MODULE_INDEX; }
  std::int32_t WriteResultDocument(const FileNameC&) override { return kFail; }
  std::int32_t UploadResults() override { return kFail; }

 private:
  static constexpr std::int32_t kFail = static_cast<std::int32_t>(0x80004005u);
};

}  // namespace

extern "C" __attribute__((visibility("default"))) KrlContextC* SecanTestModuleContext() {
  return g_context;
}

#if SECAN_TEST_MODULE_INDEX != 0

extern "C" __attribute__((visibility("default"))) VldSecurityAnalysisI*
VldGetSecurityPatchInformation(KrlContextC* context) {
  g_context = context;
  if (SECAN_TEST_MODULE_INDEX == 4) return nullptr;
  // Never destroyed: the agent keeps it, and the library, for the rest of the process.
  static ModuleAnalysisC* const analysis = new ModuleAnalysisC;
  return analysis;
}

#endif
