/*
 * Runs cached package requests and keeps their bookkeeping. The constructor takes the log,
 * progress and inform interactions and the string manager from the interaction manager, and the
 * destructor gives each back. A list of handled requests owns its LaunchRequestC records; its
 * Compare treats name and profile, letter case ignored, as the identity, so adding an equal
 * request returns the one already held. PrepareCodeBases turns an implementation's CODEBASE
 * children into base URLs and the "PkgBaseName" and "HasCodeBases" preferences. Execute only
 * decides success or failure and reports errors; one process-wide pointer names the current
 * installer.
 */
#include "agent/install/pkg_installer.h"

#include <algorithm>
#include <string>

#include "agent/describe/lines/web_line.h"
#include "agent/describe/osd/osd_objects.h"
#include "agent/download/base_url.h"
#include "agent/install/records/install_text.h"
#include "agent/install/rules/implementation_rules.h"
#include "common/interact_api/interaction_manager.h"
#include "common/interact_api/interactions.h"
#include "common/log/log_manager.h"
#include "common/netlib/url_record.h"
#include "common/prefs/env_environment.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/kit_context.h"
#include "common/runtime/error_report.h"

namespace {

// A single pointer for the whole process, null until SetCurrentPkgInstaller is called.
lod_PkgInstallerC*& CurrentInstaller() {
  static lod_PkgInstallerC* installer = nullptr;
  return installer;
}

// The HREF of a CODEBASE child with every '\' made '/'; false for another child and for a
// code base without HREF.
bool CodeBaseHref(const osd_BaseI* child, std::string* out) {
  if (!osd_IsA<osd_CodeBaseC>(child)) return false;
  const char* href = nullptr;
  if (!static_cast<const osd_CodeBaseC*>(child)->GetHref(&href) || href == nullptr) return false;
  out->assign(href);
  // After this, the later rfind('/') finds the last segment whichever separator the HREF used.
  std::replace(out->begin(), out->end(), '\\', '/');
  return true;
}

template <typename InteractionT>
InteractionT* TakeInteraction(ngi_InteractionManagerI* manager, std::int32_t id) {
  if (manager == nullptr) return nullptr;
  return static_cast<InteractionT*>(manager->GetInteraction(id));
}

}  // namespace

// Name first, then install profile, letter case ignored in both. ("Editor","A") and ("editor","B")
// are ordered by profile; ("Editor","A") and ("EDITOR","a") compare equal.
int lod_PkgListC::Compare(const void* a, const void* b) const {
  const auto* first = static_cast<const LaunchRequestC*>(a);
  const auto* second = static_cast<const LaunchRequestC*>(b);
  const int by_name = krk_CompareTextNoCase(first->GetName(), second->GetName());
  if (by_name != 0) return by_name;
  return krk_CompareTextNoCase(first->GetInstallProfile().CStr(),
                               second->GetInstallProfile().CStr());
}

lod_PkgInstallerC::lod_PkgInstallerC(ngi_InteractionManagerI* manager, const SymbolSetC& symbols)
    : interaction_manager_(manager), symbol_set_(symbols) {
  log_interaction_ = TakeInteraction<ngi_LogInteractionI>(manager, InteractionIdLog);
  progress_interaction_ = TakeInteraction<ngi_ProgressInteractionI>(manager, InteractionIdProgress);
  inform_interaction_ = TakeInteraction<ngi_InformInteractionI>(manager, InteractionIdInform);
  if (manager != nullptr) string_manager_ = manager->GetStringManager();
  // Read once, here; later changes to the run flags do not update it.
  install_flag_clear_ = (GetCurrentContext()->GetRunFlags() & KRContextC::kRunFlagInstall) == 0;
}

lod_PkgInstallerC::~lod_PkgInstallerC() {
  ClearPackageList(&package_list_);
  if (interaction_manager_ == nullptr) return;
  for (ngi_InteractionI* interaction : {static_cast<ngi_InteractionI*>(log_interaction_),
                                        static_cast<ngi_InteractionI*>(progress_interaction_),
                                        static_cast<ngi_InteractionI*>(inform_interaction_)}) {
    if (interaction != nullptr) interaction_manager_->ReleaseInteraction(interaction);
  }
  // Released only when one was obtained, matching the single GetStringManager call.
  if (string_manager_ != nullptr) interaction_manager_->ReleaseStringManager();
}

void lod_PkgInstallerC::ClearPackageList(lod_PkgListC* list) {
  krk_ListIteratorC walk(*list);
  while (!walk.AtEnd()) {
    auto* record = static_cast<LaunchRequestC*>(walk.Current());
    // Advance before removing, so the iterator never rests on a node that has just left the list.
    walk.Next();
    list->Remove(record);
    delete record;
  }
}

LaunchRequestC* lod_PkgInstallerC::AddHandledPackage(const char* run_key,
                                                     const QVTStringC& package_type,
                                                     bool self_update, bool self_patch) {
  auto record = std::make_unique<LaunchRequestC>(LaunchRequestC::FromRecord(
      run_key, nullptr, QVTStringC(), nullptr, LaunchPolicyT(), self_update, self_patch));
  record->SetPackageType(package_type);
  krk_ListNodeC* node = package_list_.Add(record.get());
  // On failure the unique_ptr frees the new record and null is returned.
  if (node == nullptr) return nullptr;
  // A node holding another request means an equal one (by Compare) was already listed. That one is
  // returned and the new record is freed at scope exit.
  if (node->Value() == record.get()) return record.release();
  return static_cast<LaunchRequestC*>(node->Value());
}

LaunchRequestC* lod_PkgInstallerC::FindHandledPackage(const char* run_key) const {
  // Matches on name only, so with several profiles the first listed request of that name is
  // returned.
  if (run_key == nullptr) return nullptr;
  for (krk_ListIteratorC walk(package_list_); !walk.AtEnd(); walk.Next()) {
    auto* record = static_cast<LaunchRequestC*>(walk.Current());
    if (record->GetName() != nullptr && EqualsAsciiNoCase(record->GetName(), run_key)) {
      return record;
    }
  }
  return nullptr;
}

bool lod_PkgInstallerC::HasDependency(const osd_BaseI* element) const {
  return HasDependencyChild(element);
}

bool lod_PkgInstallerC::HasCodeBase(const osd_BaseI* element) const {
  return HasCodeBaseChild(element);
}

bool lod_PkgInstallerC::PrepareCodeBases(const osd_ImplementationI* implementation) {
  // The preferences set below go into the context copy pushed here.
  GetCurrentContext()->PushCopy();
  std::string relative_base;
  std::string url_name;
  bool has_base = false;
  bool empty_code_base = false;
  if (implementation != nullptr) {
    osd_IteratorC it;
    osd_IteratorC end;
    implementation->End(&end);
    std::string href;
    for (implementation->Begin(&it); it.NotEquals(end); it.Next()) {
      if (!CodeBaseHref(it.Current(), &href)) continue;
      if (href.empty()) {
        empty_code_base = true;
      } else if (IsURLText(href.c_str())) {
        if (url_name.empty()) url_name = href.substr(href.rfind('/') + 1);
      } else {
        relative_base = href;
        break;
      }
    }
    if (relative_base.empty()) relative_base = url_name;
    if (!relative_base.empty()) {
      zud_BaseUrlC().AdjustBasesRelative(relative_base.c_str());
      const std::size_t slash = relative_base.rfind('/');
      if (slash != std::string::npos) relative_base.erase(0, slash + 1);
      SetRawPreference("PkgBaseName", relative_base.c_str());
      has_base = true;
    }
    // Every non-empty URL HREF is added as a base, including the one whose last segment named the
    // package.
    for (implementation->Begin(&it); it.NotEquals(end); it.Next()) {
      if (CodeBaseHref(it.Current(), &href) && !href.empty() && IsURLText(href.c_str())) {
        zud_BaseUrlC().AddBase(href.c_str());
      }
    }
  }
  SetRawPreference("HasCodeBases", has_base ? "True" : "False");
  // An empty CODEBASE alone gives true while "HasCodeBases" is still "False".
  return has_base || empty_code_base;
}

void lod_PkgInstallerC::ShowReportedErrors() {
  if (inform_interaction_ != nullptr) {
    // Nothing is shown when no inform interaction was obtained.
    inform_interaction_->ReportThreadError(nullptr, 0, nullptr, nullptr, nullptr);
  }
}

std::int32_t lod_PkgInstallerC::Execute(LaunchRequestC request, PkgSummaryC*, std::uint32_t) {
  // When installed packages are not to be run, the request counts as done without being checked.
  if ((GetCurrentContext()->GetRunFlags() & KRContextC::kRunFlagRunInstalled) == 0) {
    return kInstallDone;
  }
  const char* name = request.GetName();
  if (name == nullptr || name[0] == '\0') return kInstallFailed;
  if (request.IsSelfUpdate() || request.IsSelfPatch()) return kInstallDone;

  // The request holds no loaded description, so its title and version read as empty.
  EnvPreferencesC preferences(GetCurrentContext()->GetEnvironment());
  // Set before the DownloadOnly check, so they are in place even when that check returns early.
  preferences.SetValueByName(SystemText("PkgName"), SystemText(name));
  preferences.SetValueByName(SystemText("PkgTitle"), SystemText(""));
  preferences.SetValueByName(SystemText("PkgVersion"), SystemText(""));
  if (preferences.GetBoolByName(SystemText("DownloadOnly"), false)) return kInstallDone;

  // A request without a description file logs the missing package and reports a catalog that is
  // not in the cache.
  if (!request.HasDescriptionFile()) {
    GetLogManager()->LogMessage(kLogCategoryGeneral, 0, kPackageNotOnComputer,
                                kPackageNotOnComputerText, name);
    ArgListC arguments;
    arguments.AddTextArg(name);
    ReportError(kCatalogNotInCache, kCatalogNotInCacheText, arguments);
    ShowReportedErrors();
    return kInstallFailed;
  }

  // This build has no reader of package descriptions: the catalog cannot be opened, and the
  // request has no reader whose error text could say why.
  ArgListC arguments;
  arguments.AddTextArg("");
  ReportError(kCannotOpenCatalog, kCannotOpenCatalogText, arguments);
  ShowReportedErrors();
  return kInstallFailed;
}

lod_PkgInstallerC* GetCurrentPkgInstaller() { return CurrentInstaller(); }

// Returns the previous installer so that a nested user can put it back.
lod_PkgInstallerC* SetCurrentPkgInstaller(lod_PkgInstallerC* installer) {
  lod_PkgInstallerC* previous = CurrentInstaller();
  CurrentInstaller() = installer;
  return previous;
}
