/*
 * Implements the built-in security analysis object and GetSecurityAnalysis, which picks the
 * analysis the agent uses. AddPatch enters patch records into three tables: patches_ by bulletin
 * and patch name, which owns them; by_location_ by the joined key and location path; and
 * by_q_number_ by bulletin and Q number. entered_keys_ remembers the keys each record went in
 * under, so RemoveEntries can take the record out even after its fields change. Vulnerability and
 * malware records sit in lists whose records Clear releases. LoadPatchInformation runs the
 * plug-ins, tracks which kinds are loaded and may read installed packages.
 */
#include "agent/security/secan/security_patch_information.h"

#include <memory>

#include "agent/install/rules/pkg_comparer.h"
#include "agent/objectmodel/objects/context.h"
#include "agent/security/secan/security_machine_settings.h"
#include "common/files/file_name.h"
#include "common/files/file_service.h"
#include "common/foundation/arrays.h"
#include "common/kit/file_helpers.h"
#include "common/log/log_manager.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/preference_names.h"
#include "common/runtime/process_services.h"
#include "common/runtime/time_of_day.h"
#include "platform/com.h"
#include "platform/module.h"

namespace {

// HRESULT codes returned as the interface's 32-bit results.
constexpr std::int32_t kFail = static_cast<std::int32_t>(plat::E_FAIL);
constexpr std::int32_t kInvalidArg = static_cast<std::int32_t>(plat::E_INVALIDARG);
// GetModuleFileNameA's buffer for the agent's path.
constexpr plat::DWORD kModulePathSize = 260;

// Either patch bit makes Clear drop every patch record, since both kinds share one table.
constexpr std::uint32_t kPatchKinds = kSecurityKindWindowsPatches | kSecurityKindOfficePatches;

// Filled and handed out by GetPatch when it knows no record; every miss overwrites it. Kept by the
// process object.
constinit ProcessServiceKeyT kFallbackPatchKey{"security patch fallback"};

// One record for the whole process, so a pointer kept from an earlier miss shows the fields of the
// latest one.
SecurityPatchC& FallbackPatch() { return ProcessServicesC::Get<SecurityPatchC>(kFallbackPatchKey); }

constinit ProcessServiceKeyT kBuiltInAnalysisKey{"built-in security analysis"};

// The file version text of the file, or null when it has none.
std::unique_ptr<char[]> FileVersion(const StringC& path) {
  Sys8StringBufC text(path);
  return GetFileVersionText(text.Text());
}

bool FileExists(const StringC& path) {
  const FileNameC name(path);
  return GetFileService()->Exists(&name);
}

}  // namespace

SecurityPatchInformationC::SecurityPatchInformationC() = default;

// Releases the lists' records and deletes the patch records that patches_ holds.
SecurityPatchInformationC::~SecurityPatchInformationC() { Clear(kSecurityKindsAll); }

SecurityPatchC* SecurityPatchInformationC::GetPatch(const StringC& bulletin_id,
                                                    const StringC& patch_names,
                                                    const StringC& location_path) {
  SecurityPatchC* found = nullptr;
  const std::unique_ptr<StringArrayC> names =
      SplitString(patch_names, StringC::FromText(";", kEncAscii), true, true);
  // For "KB1;KB2": if KB1's record is Applied the loop stops there; if it is Unknown and KB2's is
  // Applied, KB2's is returned; if both are Unknown, the later one is. A null split result skips
  // the loop.
  for (std::uint32_t i = 0; names != nullptr && i < names->Count(); ++i) {
    SecurityPatchC* patch = patches_.Find(bulletin_id, *names->At(i));
    if (patch == nullptr) continue;
    found = patch;
    // A later name with a decided status wins over an Unknown one.
    if (patch->Status != kPatchStatusUnknown) break;
  }
  // by_location_ was keyed with one record's own patch name, so only a record whose PatchName
  // equals the whole names text matches here; an empty location path skips this lookup.
  if (found == nullptr && !location_path.IsEmpty()) {
    found = by_location_.Find(JoinPatchKey(bulletin_id, patch_names), location_path);
  }
  if (found != nullptr) return found;
  // On a miss the shared record is filled with the keys asked for and status NotApplicable, so the
  // caller gets a record, not null.
  SecurityPatchC& fallback = FallbackPatch();
  fallback.Clear();
  fallback.BulletinId = bulletin_id;
  fallback.PatchName = patch_names;
  fallback.LocationPath = location_path;
  fallback.Status = kPatchStatusNotApplicable;
  return &fallback;
}

SecurityPatchC* SecurityPatchInformationC::FindPatch(const StringC& bulletin_id,
                                                     const StringC& patch_name) {
  return patches_.Find(bulletin_id, patch_name);
}

SecurityPatchC* SecurityPatchInformationC::FindPatchByQNumber(const StringC& bulletin_id,
                                                              const StringC& q_number) {
  return by_q_number_.Find(bulletin_id, q_number);
}

SecurityPatchArrayC* SecurityPatchInformationC::GetPatches(bool analysed_only) {
  // Each call empties and refills the chosen list from the current table; the other list keeps
  // whatever it last held.
  SecurityPatchArrayC& list = analysed_only ? analysed_patches_ : all_patches_;
  list.FreeStorage();
  HashIteratorC it(&patches_, true);
  for (HashElemI* element = it.NextElement(); element != nullptr; element = it.NextElement()) {
    SecurityPatchC* patch = static_cast<SecurityPatchHashElementC*>(element)->Patch();
    // Only NotAnalysed records are left out; Unknown ones stay.
    if (analysed_only && patch->Status == kPatchStatusNotAnalysed) continue;
    list.Add(patch);
  }
  list.Sort();
  return &list;
}

// The record enters no table until AddPatch receives it.
SecurityPatchC* SecurityPatchInformationC::CreatePatch() { return new SecurityPatchC(); }

std::int32_t SecurityPatchInformationC::AddPatch(SecurityPatchC* patch) {
  if (patch == nullptr) return kFail;
  // A record entered before, perhaps under keys its fields no longer hold: its old entries go,
  // the record stays.
  RemoveEntries(patch, false);
  // Example: a record entered as ("MS1", "KB1") whose PatchName then becomes "KB2" loses its KB1
  // entries above; another record already under ("MS1", "KB2") is taken out and deleted here.
  SecurityPatchC* old = patches_.Find(patch->BulletinId, patch->PatchName);
  if (old != nullptr && old != patch) RemoveEntries(old, true);
  patches_.Add(patch->BulletinId, patch->PatchName, patch);
  by_location_.Add(JoinPatchKey(patch->BulletinId, patch->PatchName), patch->LocationPath, patch);
  // A record without a Q number can be found only through the other two tables.
  if (!patch->QNumber.IsEmpty()) by_q_number_.Add(patch->BulletinId, patch->QNumber, patch);
  // Saved so that a later AddPatch or RemoveEntries finds these entries even after the fields
  // change.
  entered_keys_[patch] =
      EnteredKeysT{patch->BulletinId, patch->PatchName, patch->LocationPath, patch->QNumber};
  return 0;
}

void SecurityPatchInformationC::RemoveEntries(SecurityPatchC* patch, bool delete_record) {
  // A record never added, or already removed, has no entries to take out.
  const auto found = entered_keys_.find(patch);
  if (found == entered_keys_.end()) return;
  const EnteredKeysT keys = found->second;
  entered_keys_.erase(found);
  // The reference tables let go of the record before the patch table may delete it; an entry
  // that a later record took over stays.
  const StringC patch_key = JoinPatchKey(keys.bulletin_id, keys.patch_name);
  if (by_location_.Find(patch_key, keys.location_path) == patch) {
    by_location_.Remove(patch_key, keys.location_path);
  }
  if (!keys.q_number.IsEmpty() && by_q_number_.Find(keys.bulletin_id, keys.q_number) == patch) {
    by_q_number_.Remove(keys.bulletin_id, keys.q_number);
  }
  // When another record now holds the patch-table entry, that record stays; with delete_record
  // false this record is only taken out, not deleted.
  if (patches_.Find(keys.bulletin_id, keys.patch_name) != patch) return;
  if (delete_record) {
    patches_.Delete(keys.bulletin_id, keys.patch_name);
  } else {
    (void)patches_.Take(keys.bulletin_id, keys.patch_name);
  }
}

DateC* SecurityPatchInformationC::GetDataSourceDate() { return &data_source_date_; }

std::int32_t SecurityPatchInformationC::SetDataSourceDate(const DateC& date) {
  // Keeps the latest date: against a valid stored date, an earlier or equal one is ignored; an
  // invalid stored date takes any date.
  if (!data_source_date_.IsValid() || date.IsAfter(data_source_date_)) {
    data_source_date_.Assign(date);
  }
  return 0;
}

StringC SecurityPatchInformationC::GetDataSourceVersion() { return data_source_version_; }

std::int32_t SecurityPatchInformationC::SetDataSourceVersion(StringC version) {
  // An empty stored version takes the given one as it is.
  if (data_source_version_.IsEmpty()) {
    data_source_version_ = version;
    return 0;
  }
  Sys8StringBufC stored(data_source_version_);
  Sys8StringBufC given(version);
  // Replaces only when the package comparer finds the stored version older; an equal or older
  // given version leaves it.
  if (lod_PkgComparerC().CompareVersions(stored.Text(), given.Text()) == kVersionOlder) {
    data_source_version_ = version;
  }
  return 0;
}

std::int32_t SecurityPatchInformationC::Reset() { return Clear(kSecurityKindsAll); }

std::int32_t SecurityPatchInformationC::ReloadPatchInformation(bool windows_patches,
                                                               bool office_patches) {
  // (true, false) loads Windows patches only, but with replace true Clear first empties every
  // kind, so vulnerabilities and malware go too and loaded_kinds_ becomes just the Windows kind.
  const std::uint32_t kinds = (windows_patches ? kSecurityKindWindowsPatches : 0) |
                              (office_patches ? kSecurityKindOfficePatches : 0);
  return LoadPatchInformation(kinds, true);
}

VulnerabilityArrayC* SecurityPatchInformationC::GetVulnerabilities() { return &vulnerabilities_; }

VulnerabilityC* SecurityPatchInformationC::CreateVulnerability() { return new VulnerabilityC(); }

std::int32_t SecurityPatchInformationC::AddVulnerability(VulnerabilityC* vulnerability) {
  // Once added, the list holds the record and Clear releases it.
  if (vulnerability == nullptr) return kInvalidArg;
  vulnerabilities_.Add(vulnerability);
  return 0;
}

SecurityMalwareVariantArrayC* SecurityPatchInformationC::GetMalwareVariants() {
  return &malware_variants_;
}

SecurityMalwareVariantC* SecurityPatchInformationC::CreateMalwareVariant() {
  return new SecurityMalwareVariantC();
}

std::int32_t SecurityPatchInformationC::AddMalwareVariant(SecurityMalwareVariantC* variant) {
  if (variant == nullptr) return kInvalidArg;
  malware_variants_.Add(variant);
  return 0;
}

std::int32_t SecurityPatchInformationC::GetScannerStatus(const StringC& scanner) {
  const std::int32_t* status = scanner_statuses_.FindValue(scanner);
  // An unknown scanner gives E_FAIL's value.
  return status != nullptr ? *status : kFail;
}

std::int32_t SecurityPatchInformationC::SetScannerStatus(const StringC& scanner,
                                                         std::int32_t status) {
  scanner_statuses_.Set(scanner, status);
  return 0;
}

std::int32_t SecurityPatchInformationC::Clear(std::uint32_t kinds) {
  if ((kinds & kPatchKinds) != 0) {
    // The lists and reference tables point into the patch table: empty them first.
    all_patches_.FreeStorage();
    analysed_patches_.FreeStorage();
    by_q_number_.DeleteAll();
    by_location_.DeleteAll();
    patches_.DeleteAll();
    // The saved keys name records that DeleteAll just removed, so they go with them.
    entered_keys_.clear();
  }
  if ((kinds & kSecurityKindVulnerabilities) != 0) {
    // A record added to a list is the object's; released here, since nothing else holds it.
    for (std::uint32_t i = 0; i < vulnerabilities_.Count(); ++i) {
      vulnerabilities_.VulnerabilityAt(i)->Release();
    }
    vulnerabilities_.FreeStorage();
  }
  if ((kinds & kSecurityKindMalware) != 0) {
    for (std::uint32_t i = 0; i < malware_variants_.Count(); ++i) {
      malware_variants_.VariantAt(i)->Release();
    }
    malware_variants_.FreeStorage();
  }
  return 0;
}

std::int32_t SecurityPatchInformationC::LoadPatchInformation(std::uint32_t kinds, bool replace) {
  // Example: with Windows patches loaded and kinds Windows plus Office, replace false runs the
  // plug-ins for Office alone, and loaded_kinds_ ends with both.
  std::uint32_t to_load = kinds & kSecurityKindsAll;
  if (replace) {
    Clear(kSecurityKindsAll);
  } else {
    to_load &= ~loaded_kinds_;
  }
  // The scan times bracket the plug-in run, in UTC.
  scan_start_.SetNow(kZoneKindUtc);
  std::int32_t result = RunPlugins(to_load);
  scan_end_.SetNow(kZoneKindUtc);
  // Installed packages are read only after the plug-ins succeed and when the package cache
  // directory preference is set; that read's result then replaces the plug-ins'.
  if (result >= 0 &&
      !EnvPreferencesC().GetValueByName(PreferenceNames::PkgCacheDirectory).IsEmpty()) {
    result = ReadInstalledPatchPackages();
  }
  // Recorded whatever the result, so a later call with replace false does not load a failed kind
  // again.
  loaded_kinds_ = replace ? kinds : (loaded_kinds_ | to_load);
  return result;
}

// Created once per process and kept by the process object.
SecurityPatchInformationC* GetBuiltInSecurityAnalysis() {
  return &ProcessServicesC::Get<SecurityPatchInformationC>(kBuiltInAnalysisKey);
}

VldSecurityAnalysisI* GetSecurityAnalysis() {
  char agent_path[kModulePathSize] = {};
  const plat::DWORD length = plat::GetModuleFileNameA(nullptr, agent_path, kModulePathSize);
  // A path that fills the buffer is cut off and terminated at its last byte.
  if (length >= kModulePathSize) agent_path[kModulePathSize - 1] = '\0';
  // The agent's version text, null when the file has none.
  const std::unique_ptr<char[]> agent_version = GetFileVersionText(agent_path);

  const FileNameC agent(StringC::FromText(agent_path, kEncSystem8));
  // First candidate: the library named kAnalysisLibraryName in the agent's own folder; the
  // installation directory is consulted only when that file is missing.
  StringC candidate = FileNameC::FromTwoTexts(agent.GetParentText(),
                                              StringC::FromText(kAnalysisLibraryName, kEncAscii))
                          .GetText();
  if (!FileExists(candidate)) {
    // The library runs as root: only the machine's settings may say where it lies.
    const StringC install_dir =
        MachineSecurityPreference(PreferenceNames::TOLVInstallDir, StringC());
    // No machine value means no candidate, and so the built-in object.
    candidate = install_dir.IsEmpty()
                    ? StringC()
                    : FileNameC::FromTwoTexts(
                          install_dir, StringC::FromText(kAnalysisLibraryInstallPath, kEncAscii))
                          .GetText();
  }

  plat::HMODULE library = nullptr;
  // Existence, then trust, then version: IsTrustedSecurityLibrary logs its refusal, so a missing
  // file never produces a refusal line.
  if (!candidate.IsEmpty() && FileExists(candidate) && IsTrustedSecurityLibrary(candidate)) {
    const std::unique_ptr<char[]> library_version = FileVersion(candidate);
    // Only a library newer than the agent replaces the built-in analysis.
    if (lod_PkgComparerC().CompareVersions(agent_version.get(), library_version.get()) ==
        kVersionOlder) {
      Sys8StringBufC path(candidate);
      library = plat::LoadLibraryA(path.Text());
    }
  }
  if (library != nullptr) {
    // Logged once the library is loaded, before the export is looked up, so a library without an
    // export or an object is logged too.
    GetLogManager()->LogMessage(kLogCategorySecurity, 0, kLoadingAnalysisLibrary,
                                kLoadingAnalysisLibraryText, &candidate);
    const auto get_analysis = reinterpret_cast<VldGetSecurityPatchInformationF>(
        plat::GetProcAddress(library, kSecurityAnalysisExport));
    if (get_analysis != nullptr) {
      // The library keeps the context for as long as it likes: the agent does not release it.
      VldSecurityAnalysisI* analysis = get_analysis(new KrlContextC());
      // A library that gives no object stays loaded, and the built-in object answers instead.
      if (analysis != nullptr) return analysis;
    }
  }
  return GetBuiltInSecurityAnalysis();
}
