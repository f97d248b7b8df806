/*
 * Runs installed packages and keeps the state of one install run. The constructor takes the
 * manager's interactions and string manager, and the destructor gives them back. The installer
 * owns a sorted list of handled launch requests, and the current installer lives in a process-wide
 * pointer. PrepareCodeBases pushes a context copy and publishes PkgBaseName and HasCodeBases.
 * Execute later reads HasCodeBases to decide whether to install missing contents before choosing
 * an implementation and launching the cached application through an archive on its contents.krc.
 * The network code-base checks walk CODEBASE children, descending into CALLOUT and DEPENDENCY
 * children.
 */
#include "agent/install/installer/pkg_installer.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "agent/describe/lines/web_app.h"
#include "agent/describe/lines/web_line.h"
#include "agent/describe/osd/osd_objects.h"
#include "agent/download/client/base_url.h"
#include "agent/install/installer/callout_packages.h"
#include "agent/install/installer/find_existing.h"
#include "agent/install/installer/install_package.h"
#include "agent/install/installer/network_code_base.h"
#include "agent/install/installer/package_file_kind.h"
#include "agent/install/pkgcache/launcher_app.h"
#include "agent/install/records/install_text.h"
#include "agent/install/rules/implementation_rules.h"
#include "agent/objectmodel/objects/archive.h"
#include "agent/objectmodel/objects/context.h"
#include "common/files/md5_file.h"
#include "common/foundation/arg_list.h"
#include "common/foundation/text_conversions.h"
#include "common/interact_api/interaction_manager.h"
#include "common/interact_api/interactions.h"
#include "common/kit/pkg_summary.h"
#include "common/log/log_manager.h"
#include "common/netlib/url_record.h"
#include "common/prefs/env_environment.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/kit_context.h"
#include "common/runtime/error_report.h"

namespace {

// A function-local static is zero-initialized before any use, whatever the order of static
// initialization; it is returned by reference so SetCurrentPkgInstaller can assign through it.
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
  std::replace(out->begin(), out->end(), '\\', '/');
  return true;
}

// A null manager gives null, so the constructor leaves that interaction member null; the id alone
// decides the type, since the cast is unchecked.
template <typename InteractionT>
InteractionT* TakeInteraction(ngi_InteractionManagerI* manager, std::int32_t id) {
  if (manager == nullptr) return nullptr;
  return static_cast<InteractionT*>(manager->GetInteraction(id));
}

}  // namespace

// Name first, then install profile, both ignoring letter case; "App"/"Public" against
// "app"/"Private" is decided by the profiles, and "Private" sorts first. A result of 0 is what
// makes AddHandledPackage treat two records as the same.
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
  // Read once here; later changes to the run flags do not change IsInstallFlagClear.
  install_flag_clear_ = (GetCurrentContext()->GetRunFlags() & KRContextC::kRunFlagInstall) == 0;
}

lod_PkgInstallerC::~lod_PkgInstallerC() {
  // The records are deleted even without a manager; the interactions are released only when a
  // manager exists, since they came from it.
  ClearPackageList(&package_list_);
  if (interaction_manager_ == nullptr) return;
  for (ngi_InteractionI* interaction : {static_cast<ngi_InteractionI*>(log_interaction_),
                                        static_cast<ngi_InteractionI*>(progress_interaction_),
                                        static_cast<ngi_InteractionI*>(inform_interaction_)}) {
    if (interaction != nullptr) interaction_manager_->ReleaseInteraction(interaction);
  }
  // The string manager is given back only when one was obtained.
  if (string_manager_ != nullptr) interaction_manager_->ReleaseStringManager();
}

void lod_PkgInstallerC::ClearPackageList(lod_PkgListC* list) {
  krk_ListIteratorC walk(*list);
  while (!walk.AtEnd()) {
    auto* record = static_cast<LaunchRequestC*>(walk.Current());
    // The iterator moves on before the record is removed, so it never rests on the removed node.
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
  // The unique_ptr keeps ownership until the list keeps this very record. A null node frees it.
  // When the list answers with an existing equal record (same name and profile), the new one is
  // freed and the existing one returned. Otherwise the list holds it and ClearPackageList deletes
  // it later.
  krk_ListNodeC* node = package_list_.Add(record.get());
  if (node == nullptr) return nullptr;
  if (node->Value() == record.get()) return record.release();
  return static_cast<LaunchRequestC*>(node->Value());
}

// Only names are compared, not profiles, so with one name under two profiles the first record in
// list order is returned.
LaunchRequestC* lod_PkgInstallerC::FindHandledPackage(const char* run_key) const {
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

// The context copy is pushed on every path, including a null implementation, so the caller must
// end the package's scope to pop it.
bool lod_PkgInstallerC::PrepareCodeBases(const osd_ImplementationI* implementation) {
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
      // An empty HREF sets no base but still makes the method return true.
      if (href.empty()) {
        empty_code_base = true;
      } else if (IsURLText(href.c_str())) {
        // Only the first URL seen counts; with no '/', rfind gives npos and npos + 1 wraps to 0,
        // so the whole HREF is kept.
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
      // Only the last path component becomes PkgBaseName.
      if (slash != std::string::npos) relative_base.erase(0, slash + 1);
      SetRawPreference("PkgBaseName", relative_base.c_str());
      has_base = true;
    }
    // This second pass is needed because the first loop may stop at a relative HREF; here every
    // URL HREF joins the failover, including those after it.
    for (implementation->Begin(&it); it.NotEquals(end); it.Next()) {
      if (CodeBaseHref(it.Current(), &href) && !href.empty() && IsURLText(href.c_str())) {
        zud_BaseUrlC().AddBase(href.c_str());
      }
    }
  }
  // Written even when false, so the pushed layer holds its own answer rather than an outer
  // package's.
  SetRawPreference("HasCodeBases", has_base ? "True" : "False");
  return has_base || empty_code_base;
}

bool lod_PkgInstallerC::RefusesNetworkCodeBase(const char* href, const std::string& package) {
  // Shows through the inform interaction what the refusal check reported for this thread.
  if (!RefuseNetworkCodeBase(href, package)) return false;
  ShowReportedErrors();
  return true;
}

// This walk uses the same refusal check but does not call ShowReportedErrors itself. A child whose
// GetHref answers false is skipped; callouts are searched recursively, and the walk stops at the
// first refusal.
bool lod_PkgInstallerC::RefusesNetworkCodeBases(const osd_BaseI* element,
                                                const std::string& package) {
  if (element == nullptr) return false;
  osd_IteratorC it;
  osd_IteratorC end;
  element->End(&end);
  for (element->Begin(&it); it.NotEquals(end); it.Next()) {
    const osd_BaseI* child = it.Current();
    // A callout package is fetched from its code bases as the package's own archive is, and as
    // root.
    if (osd_IsA<osd_CalloutC>(child)) {
      if (RefusesNetworkCodeBases(child, package)) return true;
      continue;
    }
    if (!osd_IsA<osd_CodeBaseC>(child)) continue;
    const char* href = nullptr;
    if (!static_cast<const osd_CodeBaseC*>(child)->GetHref(&href)) continue;
    if (RefusesNetworkCodeBase(href, package)) return true;
  }
  return false;
}

bool lod_PkgInstallerC::RefusesDependencyCodeBases(const osd_BaseI* element,
                                                   const std::string& package) {
  if (element == nullptr) return false;
  osd_IteratorC it;
  osd_IteratorC end;
  element->End(&end);
  for (element->Begin(&it); it.NotEquals(end); it.Next()) {
    const osd_BaseI* dependency = it.Current();
    // Only DEPENDENCY children are checked, each through its own CODEBASE and CALLOUT children.
    if (osd_IsA<osd_DependencyC>(dependency) && RefusesNetworkCodeBases(dependency, package)) {
      return true;
    }
  }
  return false;
}

void lod_PkgInstallerC::ShowReportedErrors() {
  if (inform_interaction_ != nullptr) {
    // Without an inform interaction nothing is shown.
    inform_interaction_->ReportThreadError(nullptr, 0, nullptr, nullptr, nullptr);
  }
}

namespace {

constexpr std::uint32_t kExecutePackage = 0xE002007A;
// The three arguments are the request's name, the version and the app cache name, in the order
// LaunchApplication passes them.
constexpr char kExecutePackageText[] = "\1\1i\1Execute Package \u201c%1$s(%2$s)[%3$s]\u201d";
constexpr char kContentsStageName[] = "contents.krc";

// The suffix of a contents file of the kind: its extension (".krc", ".cab", ...).
std::string ContentsSuffix(std::int32_t kind) {
  return PackageFileExtension(kind, QVTStringC()).CStr();
}

// The folder with a '\\' after it unless it is empty or ends in a separator.
std::string WithSeparator(const char* folder) {
  // "C:\Apps" becomes "C:\Apps\"; "C:" and "dir/" are kept as they are, and null or empty stays
  // empty, so the joined path is relative.
  std::string text = folder != nullptr ? folder : "";
  if (!text.empty() && text.back() != '\\' && text.back() != '/' && text.back() != ':') {
    text += '\\';
  }
  return text;
}

bool HasContentsFile(const LaunchRequestC& request, std::int32_t kind) {
  return request.HasFile(ContentsSuffix(kind).c_str());
}

}  // namespace

zud_LauncherAppC* lod_PkgInstallerC::FindRunnableApplication(LaunchRequestC* request) {
  std::string application;
  // A pkg.krc contents file takes precedence over a cabinet; with neither, the application stays
  // empty and the result is null.
  if (HasContentsFile(*request, kPackageKindImplementation)) {
    // Always pkg.krc, whatever the run's base name: the installed copy keeps that name.
    const std::string path = WithSeparator(request->GetApplicationDirectory()) + "pkg" +
                             ContentsSuffix(kPackageKindImplementation);
    // If pkg.krc cannot be opened or has no Application header, the result is null.
    if (std::FILE* file = OpenFileOrStdStream(path.c_str(), "r")) {
      auto headers = std::make_unique<WebAppC>();
      headers->ReadHeaders(file);
      std::fclose(file);
      if (const char* value = headers->FindHeaderValue("Application")) application = value;
    }
  } else if (HasContentsFile(*request, kPackageKindCabinet)) {
    application = GetLastDottedPart(request->GetName());
  }
  if (application.empty()) return nullptr;
  // The search is limited to the request's install profile.
  return FindAppInAppCaches(QVTStringC::FromText(application.c_str()),
                            request->GetInstallProfile());
}

std::int32_t lod_PkgInstallerC::Execute(LaunchRequestC request, PkgSummaryC* summary,
                                        std::uint32_t) {
  // Without the run-installed flag there is nothing to run, and the request counts as done.
  if ((GetCurrentContext()->GetRunFlags() & KRContextC::kRunFlagRunInstalled) == 0) {
    return kInstallDone;
  }
  const char* name = request.GetName();
  if (name == nullptr || name[0] == '\0') return kInstallFailed;
  // Self-update and self-patch packages are left alone, before any preference is written.
  if (request.IsSelfUpdate() || request.IsSelfPatch()) return kInstallDone;

  EnvPreferencesC preferences(GetCurrentContext()->GetEnvironment());
  preferences.SetValueByName(FromSystem8("PkgName"), FromSystem8(name));
  preferences.SetValueByName(FromSystem8("PkgTitle"),
                             FromSystem8(request.GetPackageTitle().CStr()));
  const QVTStringC version = request.GetPackageVersion();
  preferences.SetValueByName(FromSystem8("PkgVersion"), FromSystem8(version.CStr()));
  // DownloadOnly is checked after the package values are published, so they stay set for the rest
  // of the run.
  if (preferences.GetBoolByName(FromSystem8("DownloadOnly"), false)) return kInstallDone;

  if (!request.HasDescriptionFile()) {
    GetLogManager()->LogMessage(kLogCategoryGeneral, 0, kPackageNotOnComputer,
                                kPackageNotOnComputerText, name);
    ArgListC arguments;
    arguments.AddTextArg(name);
    ReportError(kCatalogNotInCache, kCatalogNotInCacheText, arguments);
    ShowReportedErrors();
    return kInstallFailed;
  }

  std::unique_ptr<char[]> error_text;
  osd_DocumentI* description = request.GetDocument(&error_text, nullptr);
  if (description == nullptr) {
    ArgListC arguments;
    arguments.AddTextArg(error_text != nullptr ? error_text.get() : "");
    ReportError(kCannotOpenCatalog, kCannotOpenCatalogText, arguments);
    ShowReportedErrors();
    return kInstallFailed;
  }

  // HasCodeBases is the raw preference that PrepareCodeBases wrote for this package.
  const bool has_code_bases = preferences.GetBoolByName(FromSystem8("HasCodeBases"), false);
  if (has_code_bases) {
    bool has_contents = false;
    for (const std::int32_t kind :
         {kPackageKindImplementation, kPackageKindCabinet, kPackageKindZip, kPackageKindSetup}) {
      if (HasContentsFile(request, kind)) {
        has_contents = true;
        break;
      }
    }
    if (!has_contents) {
      // The contents install finds the package's entry into the request it is given, which gives
      // back the description that request holds: it gets a copy, so that the description it
      // works on stays alive.
      LaunchRequestC install_request(request);
      // The arguments are: ask false, keep false, found false, top-level true and an empty
      // installed digest.
      const std::int32_t installed = InstallContents(description, false, summary, &install_request,
                                                     false, false, true, StringC());
      // Any result other than kInstallDone ends Execute with that result, after the description is
      // given back.
      if (installed != kInstallDone) {
        request.ReturnDocument(description);
        return installed;
      }
    }
  }

  // Description symbols come first so that implementation selection sees them. The
  // implementation's symbols are applied after, and overwrite same-named ones unless those are
  // fixed.
  ApplyDescriptionSymbols(description, nullptr);
  const osd_ImplementationI* implementation =
      SelectImplementation(description, symbol_set_, nullptr);
  if (implementation == nullptr) {
    ArgListC arguments;
    arguments.AddTextArg(name);
    ReportError(kNoApplicableVersion, kNoApplicableVersionText, arguments);
    ShowReportedErrors();
    request.ReturnDocument(description);
    return kInstallNotApplicable;
  }
  ApplyDescriptionSymbols(implementation, nullptr);

  std::int32_t outcome = kInstallFailed;
  // Example: a zip package with code bases has no pkg.krc or cabinet file and ends as
  // kInstallFailed; the same package without code bases ends as kInstallDone.
  if (HasContentsFile(request, kPackageKindImplementation)) {
    zud_LauncherAppC* application = FindRunnableApplication(&request);
    if (application == nullptr) {
      outcome = has_code_bases ? kInstallFailed : kInstallDone;
    } else {
      outcome = LaunchApplication(application, request, version, summary);
    }
  } else {
    outcome = HasContentsFile(request, kPackageKindCabinet) || !has_code_bases ? kInstallDone
                                                                               : kInstallFailed;
  }
  // The description is given back on every path after GetDocument succeeded.
  request.ReturnDocument(description);
  return outcome;
}

std::int32_t lod_PkgInstallerC::LaunchApplication(const zud_LauncherAppC* application,
                                                  const LaunchRequestC& request,
                                                  const QVTStringC& version, PkgSummaryC* summary) {
  GetLogManager()->LogMessage(kLogCategoryGeneral, 6, kExecutePackage, kExecutePackageText,
                              request.GetName(), version.CStr(), request.GetAppCacheName().CStr());
  // The launcher is created for this launch and released after the archive's block ends.
  ArchiveLauncherI* launcher = CreateDescriptionLauncher();
  if (summary != nullptr) summary->SetType(application->GetCacheName().CStr());
  const std::string stage = ApplicationContentsPath(*application);
  plat::HRESULT status = plat::E_FAIL;
  {
    // The block ends the archive's life before the launcher is released.
    KrlArchiveC archive(summary, launcher, GetRunContext());
    archive.AddRef();
    archive.SetAttribute(FromSystem8("stageName"), FromSystem8(stage.c_str()));
    status = archive.Launch();
  }
  if (launcher != nullptr) launcher->Release();
  // Only a status of exactly 0 counts as done; any other value, including positive ones, gives
  // kInstallFailed.
  return status == 0 ? kInstallDone : kInstallFailed;
}

// Directory "C:\Cache" and name "App" give "C:\Cache\App\contents.krc"; a null name counts as
// empty.
std::string ApplicationContentsPath(const zud_LauncherAppC& application) {
  return WithSeparator(application.GetDirectory()) +
         (application.GetName() != nullptr ? application.GetName() : "") + '\\' +
         kContentsStageName;
}

lod_PkgInstallerC* GetCurrentPkgInstaller() { return CurrentInstaller(); }

// Returning the previous installer lets a caller put it back after a nested run.
lod_PkgInstallerC* SetCurrentPkgInstaller(lod_PkgInstallerC* installer) {
  lod_PkgInstallerC* previous = CurrentInstaller();
  CurrentInstaller() = installer;
  return previous;
}
