// VldSecurityAnalysisI: the security-analysis object, as the installer, the scanner plug-ins and
// the external analysis library see it. There is one per process: the external library's or the
// built-in one (security_patch_information.h).
//
// The plug-ins and the external library call these operations through the virtual table, so the
// order of the operations and their argument types are fixed; new operations never go in
// between. Statuses are COM-style: 0 or positive for success, E_FAIL for a missing object or a
// failed step, E_INVALIDARG for a null argument.
#pragma once

#include <cstdint>

#include "agent/security/secan/security_findings.h"
#include "agent/security/secan/security_patch.h"
#include "common/foundation/string_handle.h"

class DateC;
class FileNameC;

// The security kinds: bits of the loaded-kinds word and of every kinds argument.
inline constexpr std::uint32_t kSecurityKindWindowsPatches = 0x01;
inline constexpr std::uint32_t kSecurityKindOfficePatches = 0x02;
inline constexpr std::uint32_t kSecurityKindMalware = 0x04;
inline constexpr std::uint32_t kSecurityKindLocalDevices = 0x08;
inline constexpr std::uint32_t kSecurityKindVulnerabilities = 0x10;
inline constexpr std::uint32_t kSecurityKindsAll = 0x1F;

class VldSecurityAnalysisI {
 public:
  // Slot 0: the record of the patch: for the first of the ";"-separated names whose record has
  // a status other than Unknown, else the last Unknown one found, else the record under the
  // location, else the process's fallback record (status NotApplicable). Never null.
  virtual SecurityPatchC* GetPatch(const StringC& bulletin_id, const StringC& patch_names,
                                   const StringC& location_path) = 0;
  // Slot 1: the record stored under bulletin;patch (exact case), or null.
  virtual SecurityPatchC* FindPatch(const StringC& bulletin_id, const StringC& patch_name) = 0;
  // Slot 2: the record stored under bulletin;Q number (ignoring case), or null.
  virtual SecurityPatchC* FindPatchByQNumber(const StringC& bulletin_id,
                                             const StringC& q_number) = 0;
  // Slot 3: the object's own sorted list of all records, or of those analysed.
  virtual SecurityPatchArrayC* GetPatches(bool analysed_only) = 0;
  // Slot 4: a new record, the caller's until added.
  virtual SecurityPatchC* CreatePatch() = 0;
  // Slot 5: stores the record (the object owns it from then on); E_FAIL for null.
  virtual std::int32_t AddPatch(SecurityPatchC* patch) = 0;
  // Slot 6.
  virtual DateC* GetDataSourceDate() = 0;
  // Slot 7: keeps the later of the stored and the given date.
  virtual std::int32_t SetDataSourceDate(const DateC& date) = 0;
  // Slot 8.
  virtual StringC GetDataSourceVersion() = 0;
  // Slot 9: keeps the higher of the stored and the given version.
  virtual std::int32_t SetDataSourceVersion(StringC version) = 0;
  // Slot 10.
  virtual ~VldSecurityAnalysisI() = default;
  // Slot 11: Clear with every kind.
  virtual std::int32_t Reset() = 0;
  // Slot 12: LoadPatchInformation of the kinds named, replacing what is loaded.
  virtual std::int32_t ReloadPatchInformation(bool windows_patches, bool office_patches) = 0;
  // Slots 13 to 18.
  virtual VulnerabilityArrayC* GetVulnerabilities() = 0;
  virtual VulnerabilityC* CreateVulnerability() = 0;
  virtual std::int32_t AddVulnerability(VulnerabilityC* vulnerability) = 0;
  virtual SecurityMalwareVariantArrayC* GetMalwareVariants() = 0;
  virtual SecurityMalwareVariantC* CreateMalwareVariant() = 0;
  virtual std::int32_t AddMalwareVariant(SecurityMalwareVariantC* variant) = 0;
  // Slot 19: the status stored for the scanner (ignoring case); E_FAIL when none is.
  virtual std::int32_t GetScannerStatus(const StringC& scanner) = 0;
  // Slot 20: stores or replaces the scanner's status.
  virtual std::int32_t SetScannerStatus(const StringC& scanner, std::int32_t status) = 0;
  // Slot 21: empties what the kinds cover.
  virtual std::int32_t Clear(std::uint32_t kinds) = 0;
  // Slot 22: loads the kinds not loaded yet (all of them, after a Clear, with replace).
  virtual std::int32_t LoadPatchInformation(std::uint32_t kinds, bool replace) = 0;
  // Slot 23.
  virtual std::uint32_t GetLoadedKinds() = 0;
  // Slot 24: writes the result document to the path.
  virtual std::int32_t WriteResultDocument(const FileNameC& path) = 0;
  // Slot 25: writes, keeps and uploads the result document.
  virtual std::int32_t UploadResults() = 0;
};

// The export of the external analysis library "patchaudit.dll", looked up by this name: a free
// function that takes a new object-model context and returns the library's analysis object,
// valid until the process ends.
inline constexpr char kSecurityAnalysisExport[] = "VldGetSecurityPatchInformation";
class KrlContextC;
using VldGetSecurityPatchInformationF = VldSecurityAnalysisI* (*)(KrlContextC* context);
