// The patches of security-patch packages that the agent installed earlier: after the scanners,
// the built-in analysis walks the public and private package caches and makes sure it holds a
// record for every such package's patch.
#include <cstdint>
#include <memory>

#include "agent/install/pkgcache/app_store.h"
#include "agent/install/pkgcache/cache_directories.h"
#include "agent/install/records/launch_request.h"
#include "agent/security/secan/security_patch_information.h"
#include "common/foundation/arg_list.h"
#include "common/foundation/arrays.h"
#include "common/foundation/string_hash.h"
#include "common/foundation/text_conversions.h"
#include "common/log/log_manager.h"
#include "common/prefs/env_opts.h"
#include "common/runtime/error_report.h"
#include "platform/com.h"

namespace {

bool IsCacheOfInstalledPackages(const QVTStringC& profile) {
  // Exact comparison: the callout and launcher caches hold no installed packages.
  const std::string text = profile.CStr();
  return text == "Public" || text == "Private";
}

}  // namespace

std::int32_t SecurityPatchInformationC::ReadInstalledPatchPackages() {
  PreparePackageCacheDirectories(false);
  GetLogManager()->LogMessage(kLogCategorySecurity, 0, kReadingInstalledPatches,
                              kReadingInstalledPatchesText);
  AppStoreSetC stores;
  lod_MultiAppInfoStoreC* store = stores.GetCurrentStore();
  if (store == nullptr) return static_cast<std::int32_t>(plat::E_FAIL);
  // A cache that does not open only has nothing to walk.
  (void)store->OpenAll();
  for (store->Rewind(); !store->AtEnd(); store->Next()) {
    LaunchRequestC package;
    store->Current(&package);
    if (IsCacheOfInstalledPackages(package.GetInstallProfile())) ReadPatchPackage(&package);
  }
  store->CloseAll();
  return 0;
}

std::int32_t SecurityPatchInformationC::ReadPatchPackage(LaunchRequestC* package) {
  const std::unique_ptr<StringMapC> properties = package->GetPropertyMap();
  if (properties == nullptr) return 0;
  const StringC* is_patch = properties->Get(FromAscii("SecurityPatch"));
  const StringC* bulletin_id = properties->Get(FromAscii("BulletinID"));
  const StringC* q_number = properties->Get(FromAscii("QNumber"));
  const StringC* patch_names = properties->Get(FromAscii("PatchName"));
  // The marker reads as every boolean preference does: "True" or "Yes", in any letter case.
  if (is_patch == nullptr || !ParseBoolText(*is_patch, false) ||
      bulletin_id == nullptr || patch_names == nullptr) {
    return 0;
  }

  SecurityPatchC* patch = nullptr;
  const std::unique_ptr<StringArrayC> names = SplitString(*patch_names, FromAscii(";"), true, true);
  for (std::uint32_t i = 0; patch == nullptr && names != nullptr && i < names->Count(); ++i) {
    patch = FindPatch(*bulletin_id, *names->At(i));
  }
  if (patch == nullptr) {
    patch = CreatePatch();
    patch->BulletinId = *bulletin_id;
    patch->QNumber = q_number != nullptr ? *q_number : StringC();
    patch->PatchName = *patch_names;
    patch->Status = kPatchStatusNotApplicable;
    AddPatch(patch);
  } else if (patch->Status == kPatchStatusUnknown) {
    patch->Status = kPatchStatusApplied;
    std::int32_t severity = 0;
    FormatCatalogMessage(&patch->AnalysisText, &severity, kAppliedByAgent, kAppliedByAgentText,
                         ArgListC());
  }
  if (package->GetName() != nullptr) {
    patch->PackageName = StringC::FromText(package->GetName(), kEncSystem8);
    patch->PackageVersion = StringC::FromText(package->GetPackageVersion().CStr(), kEncSystem8);
    patch->PackageId = package->GetPolicy().package_object_id;
  }
  const StringC status_name = SecurityPatchStatusName(patch->Status);
  GetLogManager()->LogMessage(kLogCategorySecurity, 0, kInstalledPatchRead, kInstalledPatchReadText,
                              &patch->BulletinId, &patch->PatchName, &patch->PackageId,
                              &status_name);
  return 0;
}
