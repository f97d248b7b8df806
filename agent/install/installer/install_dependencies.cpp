// The dependent packages of a package: the walk over the DEPENDENCY children of a description or
// an implementation, the preferences of each dependent install, the fetch (or the copy from the
// package cache) of a dependent description, the install of the dependent package and its record
// in the application database.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "agent/describe/lines/web_line.h"
#include "agent/describe/osd/osd_factory.h"
#include "agent/describe/osd/osd_objects.h"
#include "agent/download/client/base_url.h"
#include "agent/install/installer/allowed_types.h"
#include "agent/install/installer/app_database.h"
#include "agent/install/installer/callout_packages.h"
#include "agent/install/installer/install_package.h"
#include "agent/install/installer/install_results.h"
#include "agent/install/installer/owned_temp_files.h"
#include "agent/install/installer/pkg_installer.h"
#include "agent/install/pkgcache/app_store.h"
#include "agent/install/records/install_text.h"
#include "agent/install/records/launch_request.h"
#include "agent/objectmodel/objects/archive.h"
#include "agent/objectmodel/objects/archive_launcher.h"
#include "agent/objectmodel/objects/com_registry.h"
#include "agent/objectmodel/objects/context.h"
#include "common/files/file_name.h"
#include "common/files/file_service.h"
#include "common/foundation/arg_list.h"
#include "common/foundation/string_hash.h"
#include "common/foundation/text_conversions.h"
#include "common/interact_api/interactions.h"
#include "common/interact_api/output_string.h"
#include "common/kit/file_helpers.h"
#include "common/kit/pkg_summary.h"
#include "common/log/log_manager.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/kit_context.h"
#include "common/runtime/error_report.h"
#include "common/runtime/file_queries.h"
#include "common/runtime/paths.h"

namespace {

// The ACTION values a DEPENDENCY may give. InstallDependency matches them with letter case
// ignored, so ACTION='transforms' selects kActionTransforms; any other value, or none, leaves
// kActionInstall.
constexpr char kActionInstall[] = "Install";
constexpr char kActionExecute[] = "Execute";
constexpr char kActionTransforms[] = "Transforms";
// The name prefix of the temporary files: fetched or copied dependent descriptions, and the copy
// the callout check of a dependent package reads. Each names this process as its owner, so that a
// later run removes what a killed one left and nothing of a run still at work.
std::string DependencyTempPrefix() { return OwnedTempPrefix(kDependencyTempKind); }
// The description of the base package of a Windows Installer transform, in the application
// directory of the package that transforms it.
constexpr char kBaseDescriptionFile[] = "base.osd";

// The preferences a dependent install starts without: emptied in its own layer, or removed.
constexpr const char* kClearedPreferences[] = {"PackageObjectId",
                                               "Exclusive",
                                               "Removable",
                                               "PolicyInstalled",
                                               "PolicyName",
                                               "PolicyGuid",
                                               "PolicyVersion",
                                               "SecurityPatchName",
                                               "RunSecurityPatchInstaller",
                                               "IsSecurityPatch",
                                               "MsiCustomRelativeURLToBasePkg",
                                               "PolicySymbolFile"};
// These are removed from the environment of the pushed context instead of being set to an empty
// value. The outer values are back after the Pop, as the test of a plain dependency checks for
// InstallAllowed.
constexpr const char* kRemovedPreferences[] = {"InstallAllowed", "SetInstallAllowed"};

// A null pointer becomes the empty text, so an absent TYPE or name can be passed on without a
// check at each call.
QVTStringC Q(const char* text) { return QVTStringC::FromText(text != nullptr ? text : ""); }

// A unique_ptr deleter that calls Release instead of delete and ignores null. It lets the
// object-model context made in InstallNestedPackage be released on every path out of it.
struct ReleaseObjectT {
  void operator()(plat::IUnknown* object) const {
    if (object != nullptr) object->Release();
  }
};
using ContextHolderT = std::unique_ptr<QVTKRContextI, ReleaseObjectT>;

// The holder is null when the context cannot be made. InstallNestedPackage then skips the callout
// check and reports the callout package as required.
ContextHolderT CreateContextObject() { return ContextHolderT(CreateObjectModelContext()); }

// Writes to the environment of whatever context is current. Between PushCopy and Pop the value
// lands in the pushed copy and is gone after the Pop.
void SetPreference(const char* name, const char* value, bool force = false) {
  EnvPreferencesC preferences(GetCurrentContext()->GetEnvironment());
  preferences.SetValueByName(FromSystem8(name), FromSystem8(value), force);
}

// An absent preference reads as false.
bool PreferenceReadsTrue(const char* name) {
  EnvPreferencesC preferences(GetCurrentContext()->GetEnvironment());
  return preferences.GetBoolByName(FromSystem8(name), false);
}

// Logs in the general category at level 0; argument fills the message only when given.
void LogGeneral(std::uint32_t id, const char* text, const char* argument = nullptr) {
  GetLogManager()->LogMessage(kLogCategoryGeneral, 0, id, text, argument);
}

// Letter case is ignored, so "transforms" matches kActionTransforms.
bool IsAction(const std::string& action, const char* name) {
  return EqualsAsciiNoCase(action, name);
}

// An application or plain package (or no type at all): its dependencies decide whether it goes on.
bool IsApplicationType(const std::string& type) {
  // Letter case is ignored, so "package" counts. "Policy" or "Schedule" do not, and their
  // dependencies neither add to the walk's result nor stop it.
  return type.empty() || EqualsAsciiNoCase(type, "Application") ||
         EqualsAsciiNoCase(type, "Package");
}

// The preferences of a dependent install, in the current (pushed) context.
void SetDependentPreferences(const osd_DependencyI* dependency) {
  // A DEPENDENCY without TYPE, or whose TYPE cannot be read, installs as an application.
  const char* type = nullptr;
  if (!dependency->GetType(&type) || type == nullptr) type = "Application";
  SetPreference("PkgType", type);
  SetPreference("IsDependent", "True");
  // Forced to empty so that an outer install's names, such as PolicyName, do not reach the
  // dependent install. The test of a plain dependency sees PolicyName empty during the contents
  // install and "Outer" again afterwards.
  for (const char* name : kClearedPreferences) SetPreference(name, "", true);
  EnvPreferencesC preferences(GetCurrentContext()->GetEnvironment());
  for (const char* name : kRemovedPreferences) preferences.RemoveByName(FromSystem8(name));
  SetPreference("PkgChanged", "True");
  // VerifyTrustOrSign is read from the pushed copy, which still holds the outer package's value. A
  // trust check asked for by the outer install therefore carries over to the dependent one.
  if (PreferenceReadsTrue("VerifyTrustOrSign")) {
    SetPreference("UseTrustDatabase", "True");
    SetPreference("VerifyCatalogSigned", "False");
  }
}

// The child at the position (null past the end).
osd_BaseI* ChildAt(const osd_BaseI* element, std::int32_t position) {
  // Counts every child, not only code bases, just as InstallDependency counts, so the same
  // position finds the same child. A negative position, or one past the last child, yields null.
  osd_IteratorC it;
  osd_IteratorC end;
  std::int32_t index = 0;
  for (element->Begin(&it); it.NotEquals(*element->End(&end)); it.Next(), ++index) {
    if (index == position) return it.Current();
  }
  return nullptr;
}

// The file-name part of the reference without a final ".osd" (letter case ignored).
std::string BaseNameOfHref(const char* href) {
  // The copy keeps the terminating null, and the output buffer is one byte longer than the input,
  // so it is never shorter than the path. A null return from the helper becomes the empty string.
  // By the rule above, "deps/Dep.OSD" gives "Dep".
  std::vector<char> path(href, href + std::strlen(href) + 1);
  std::vector<char> out(path.size() + 1);
  if (GetBaseNameWithoutSuffix(path.data(), out.data(), out.size(), kDescriptionSuffix) ==
      nullptr) {
    return std::string();
  }
  return out.data();
}

// A null summary text reads as empty, so titles and names can be logged and passed on without a
// check.
std::string SummaryText(const std::unique_ptr<char[]>& text) {
  return text != nullptr ? text.get() : "";
}

}  // namespace

// Combines the walk's result with previous, but decides failure from the walk alone. For previous
// kInstallDone and an element without dependencies (walk kInstallNothingDone), the test expects
// kInstallDone and failed false. A failure logs the title, adds the prerequisite error and shows
// the reported errors.
std::int32_t lod_PkgInstallerC::InstallDependencies(PkgSummaryC* summary, const osd_BaseI* element,
                                                    std::int32_t previous, bool* failed,
                                                    LaunchRequestC* request) {
  *failed = true;
  const std::int32_t walked = ProcessDependencies(summary, element, request);
  const std::int32_t result = CombineResults(previous, walked, false);
  *failed = !IsContinuingResult(walked);
  if (*failed) {
    const std::string title = SummaryText(summary->GetTitle());
    LogGeneral(kPrerequisitePackageFailed, kPrerequisitePackageFailedText, title.c_str());
    ReportError(kPrerequisitePackageNotInstalled, kPrerequisitePackageNotInstalledText,
                ArgListC().AddTextArg(title.c_str()));
    ShowReportedErrors();
  }
  return result;
}

std::int32_t lod_PkgInstallerC::ProcessDependencies(PkgSummaryC* summary, const osd_BaseI* element,
                                                    LaunchRequestC* request) {
  // Stays kInstallNothingDone unless an application-type walk counts a dependency. An element
  // without DEPENDENCY children, or whose dependencies are all filtered out, returns it.
  std::int32_t result = kInstallNothingDone;
  ngi_OutputStringC saved_title;
  ngi_OutputStringC saved_status;
  ngi_OutputStringC saved_detail;
  // The dependent installs change the progress texts. They are saved here and put back after the
  // walk, so the outer package's title, status and heading show again.
  if (progress_interaction_ != nullptr) {
    saved_title.SetFrom(progress_interaction_->GetPackageTitle());
    saved_status.SetFrom(progress_interaction_->GetStatusText());
    saved_detail.SetFrom(progress_interaction_->GetHeadingText());
    progress_interaction_->RefreshProgress(true);
  }

  bool stop = false;
  bool transforms = false;
  osd_IteratorC it;
  osd_IteratorC end;
  // Only an application-type dependency whose result does not continue sets stop, and that ends
  // the walk before later DEPENDENCY children.
  for (element->Begin(&it); !stop && it.NotEquals(*element->End(&end)); it.Next()) {
    if (!osd_IsA<osd_DependencyC>(it.Current())) continue;
    const auto* dependency =
        static_cast<const osd_DependencyI*>(static_cast<const osd_DependencyC*>(it.Current()));
    LogGeneral(kProcessingDependentPackage, kProcessingDependentPackageText);

    // Filtering applies only to a DEPENDENCY with a platform child. A mismatch skips the
    // dependency: no pushed context, no install, no "Finished" log, and the result is unchanged.
    // Without PKGNAME the dependency is logged as "Unknown".
    if (dependency->HasPlatformChild()) {
      const char* name = nullptr;
      if (!dependency->GetPkgName(&name) || name == nullptr) name = "Unknown";
      LogGeneral(kDependentPackageFiltered, kDependentPackageFilteredText, name);
      if (CheckPlatformMatch(dependency) != kInstallAllowedAnswer) {
        LogGeneral(kDependentPackageNotApplicable, kDependentPackageNotApplicableText, name);
        continue;
      }
    }

    // The dependent install's preferences end with it.
    GetCurrentContext()->PushCopy();
    // The DEPENDENCY's own symbols go into the pushed copy, so only the dependent install sees
    // them.
    ApplyDescriptionSymbols(dependency, nullptr);
    SetDependentPreferences(dependency);
    std::string action;
    const std::int32_t dependent = InstallDependency(dependency, request, summary, &action);
    // Read before the Pop, because InstallCodeBaseDependency sets this value in the pushed layer
    // that the Pop discards.
    const std::string base_url = RawPreferenceValue("MsiCustomRelativeURLToBasePkg");
    GetCurrentContext()->Pop();

    // The pushed copy's changes are lost, so for a transforms dependency the transform flag and
    // the base package's URL are set again in the outer context. transforms stays true for the
    // rest of the walk.
    if (IsAction(action, kActionTransforms)) {
      KRContextC* context = GetCurrentContext();
      context->SetRunFlags(context->GetRunFlags() | KRContextC::kRunFlagTransformMet);
      transforms = true;
      SetRawPreference("MsiCustomRelativeURLToBasePkg", base_url);
    }
    // PkgType is read after the Pop, so it is the outer package's type. For a policy, the walk
    // goes on past a failed dependency and its result stays kInstallNothingDone.
    if (IsApplicationType(PreferenceValue("PkgType"))) {
      result = CombineResults(result, dependent, true);
      stop = !IsContinuingResult(dependent);
    }
    // Once a transforms dependency has been met, this runs after every later dependency too. A
    // missing or unreadable base.osd in the request's directory leaves only the element's symbols
    // applied.
    if (!stop && transforms) {
      // The base package's symbols apply where the element has none of the same name.
      osd_DocumentFactoryC factory;
      const QVTStringC& base_path = request->GetDescriptionFilePath(kBaseDescriptionFile);
      osd_DocumentI* base =
          base_path.IsEmpty() ? nullptr : factory.LoadDocument(base_path.CStr(), nullptr);
      StringSetC seen(true);
      ApplyDescriptionSymbols(element, &seen);
      if (base != nullptr) ApplyDescriptionSymbols(base, &seen);
      factory.ReleaseDocument(base);
    }
    // Not reached for a dependency that the platform filter skipped.
    LogGeneral(kFinishedDependentPackage, kFinishedDependentPackageText);
  }

  if (progress_interaction_ != nullptr) {
    progress_interaction_->SetPackageTitle(&saved_title);
    progress_interaction_->SetStatusText(&saved_status);
    progress_interaction_->SetHeadingText(&saved_detail);
    progress_interaction_->RefreshProgress(true);
  }
  return result;
}

std::int32_t lod_PkgInstallerC::InstallDependency(const osd_DependencyI* dependency,
                                                  LaunchRequestC* request, PkgSummaryC* summary,
                                                  std::string* action) {
  // A dependency whose type is not allowed counts as done without being installed. The test's
  // "none allowed" case expects kInstallDone and no contents archive.
  if ((GetDependencyTypeMask(dependency) & GetAllowedPackageTypes()) == 0) return kInstallDone;
  *action = kActionInstall;
  const char* given = nullptr;
  if (dependency->GetAction(&given) && given != nullptr) {
    if (EqualsAsciiNoCase(given, kActionExecute)) *action = kActionExecute;
    if (EqualsAsciiNoCase(given, kActionTransforms)) *action = kActionTransforms;
  }

  osd_IteratorC it;
  osd_IteratorC end;
  std::int32_t position = 0;
  // The first child that is a code base or a nested SOFTPKG decides, and later ones are ignored.
  // position counts every child, so ChildAt can find the code base again. A DEPENDENCY with
  // neither fails.
  for (dependency->Begin(&it); it.NotEquals(*dependency->End(&end)); it.Next(), ++position) {
    osd_BaseI* child = it.Current();
    if (osd_IsA<osd_CodeBaseC>(child)) {
      return InstallCodeBaseDependency(dependency, position, *action, request, summary);
    }
    if (osd_IsA<osd_DocumentC>(child)) {
      return InstallNestedPackage(static_cast<osd_DocumentC*>(child), *action, summary);
    }
  }
  return kInstallFailed;
}

std::int32_t lod_PkgInstallerC::InstallCodeBaseDependency(const osd_DependencyI* dependency,
                                                          std::int32_t position,
                                                          const std::string& action,
                                                          LaunchRequestC* request,
                                                          PkgSummaryC* summary) {
  // Fails if the position no longer names a code base, or if the code base has no HREF.
  const osd_BaseI* child = ChildAt(dependency, position);
  if (child == nullptr || !osd_IsA<osd_CodeBaseC>(child)) return kInstallFailed;
  const char* href = nullptr;
  if (!static_cast<const osd_CodeBaseC*>(child)->GetHref(&href) || href == nullptr) {
    return kInstallFailed;
  }
  const std::string base_name = BaseNameOfHref(href);
  // The name the cache databases know the description by: for "deps/Dep.OSD", "Dep" plus the
  // description suffix.
  const std::string description_file = base_name + kDescriptionSuffix;

  std::int32_t result = kInstallDone;
  QVTStringC temp_path;
  if (source_from_cache_) {
    // The dependent description comes from the package cache.
    result = kInstallFailed;
    const char* type = nullptr;
    // A failed read leaves type null, and Q turns that into empty text for the store lookup.
    if (!dependency->GetType(&type)) type = nullptr;
    lod_MultiAppInfoStoreC* store = GetAppStoreSet(Q(type))->GetCurrentStore();
    std::string name;
    // The first database that names the description file wins. Without a name, the store lookup
    // below falls back to alias or base name.
    for (const char* database : {"Private", "Public", kLegacyAppDatabase}) {
      const AppDbEntryC entry(nullptr, type, description_file.c_str(), database);
      if (entry.GetName() != nullptr) {
        name = entry.GetName();
        break;
      }
    }
    LaunchRequestC found;
    bool is_found = false;
    if (store != nullptr) {
      // Public is searched before Private, and the first profile with a match ends the search.
      for (const char* profile : {"Public", "Private"}) {
        is_found = !name.empty()
                       ? store->Find(&found, Q(name.c_str()), Q(profile))
                       : store->FindByAliasOrName(&found, Q(base_name.c_str()), Q(profile));
        if (is_found) break;
      }
    }
    if (is_found) {
      // The cached description is the file named by the StagedPrefix preference, in the found
      // package's directory.
      const std::string file_name = PreferenceValue("StagedPrefix") + kDescriptionSuffix;
      const StringC source = FromSystem8(found.GetDescriptionFilePath(file_name.c_str()).CStr());
      const std::unique_ptr<char[]> temp =
          MakeTempFileName(nullptr, DependencyTempPrefix().c_str());
      if (temp != nullptr) {
        // temp_path is set before the copy, so the temporary file is removed below even if the
        // copy fails.
        temp_path = Q(temp.get());
        GetLogManager()->LogMessage(kLogCategoryGeneral, 5, kReadingCachedFile,
                                    kReadingCachedFileText, &source);
        const FileNameC from(source);
        const FileNameC to(FromSystem8(temp.get()));
        // A return of 0 from Copy counts as success.
        if (GetFileService()->Copy(&from, &to, nullptr, nullptr) == 0) result = kInstallDone;
      }
    }
  } else if (RefusesNetworkCodeBase(href, request != nullptr && request->GetName() != nullptr
                                              ? request->GetName()
                                              : "")) {
    // A dependency's description is fetched as an archive is: from the network alone when the
    // package that needs it was described from there.
    result = kInstallFailed;
  } else {
    // FetchDescription sets temp_path even when the fetch fails, so the removal below covers
    // whatever was staged.
    result = FetchDescription(Q(href), &temp_path);
  }

  if (result == kInstallDone) {
    // Set before the second PushCopy, so it lands in ProcessDependencies' pushed layer. It
    // survives the Pop below, and ProcessDependencies reads it there.
    if (IsAction(action, kActionTransforms)) SetPreference("MsiCustomRelativeURLToBasePkg", href);
    // Keeps the location preferences, and everything the nested install sets, out of
    // ProcessDependencies' layer.
    GetCurrentContext()->PushCopy();
    osd_DocumentFactoryC factory;
    osd_DocumentI* description = factory.LoadDocument(temp_path.CStr(), nullptr);
    if (description != nullptr) {
      // The location preferences are adjusted to the code base's href before the nested install
      // reads them.
      zud_BaseUrlC failover;
      failover.AdjustBasesRelative(href);
      failover.SetLocationPreferences();
      result = InstallNestedPackage(description, action, summary);
      // Only a description fetched from the network, and then installed, gets its location
      // recorded. profile is the type that InstallNestedPackage has just copied into summary from
      // the nested install.
      if (!source_from_cache_ && result == kInstallDone) {
        const char* name = nullptr;
        const char* type = nullptr;
        if (!description->GetName(&name)) name = nullptr;
        if (!description->GetType(&type)) type = nullptr;
        const std::unique_ptr<char[]> profile = summary->GetType();
        AppDbEntryC entry(name, type, nullptr, profile != nullptr ? profile.get() : "");
        entry.SetLocation(GetInstallUrl());
      }
    } else {
      // A document that cannot be loaded, such as an empty or missing staged file, has the
      // factory's error text reported and shown.
      const char* text = nullptr;
      factory.GetLastError(&text);
      ReportError(kCannotOpenCatalog, kCannotOpenCatalogText,
                  ArgListC().AddTextArg(text != nullptr ? text : ""));
      ShowReportedErrors();
      result = kInstallFailed;
    }
    factory.ReleaseDocument(description);
    GetCurrentContext()->Pop();
  }
  // Removed on every outcome once a name was taken, whether the description came from the cache or
  // the network.
  if (!temp_path.IsEmpty()) RemoveFileForced(temp_path.CStr(), true);
  return result;
}

std::int32_t lod_PkgInstallerC::FetchDescription(const QVTStringC& href, QVTStringC* path) {
  *path = QVTStringC();
  // May be null. The archive is given it anyway, and it is released on both paths out.
  ArchiveLauncherI* launcher = CreateDescriptionLauncher();
  const std::unique_ptr<char[]> temp = MakeTempFileName(nullptr, DependencyTempPrefix().c_str());
  if (temp == nullptr) {
    // Without a temporary name the launcher would stage the description wherever it chose.
    if (launcher != nullptr) launcher->Release();
    return kInstallFailed;
  }
  *path = Q(temp.get());

  std::int32_t result = kInstallFailed;
  {
    PkgSummaryC fetch_summary;
    // The "nop" archive stages the description at the temporary name given as stageName. Install's
    // return is ignored, and the outcome is read from fetch_summary's flags.
    auto* archive = new KrlArchiveC(&fetch_summary, launcher, GetRunContext());
    archive->AddRef();
    archive->SetAttribute("href", href.CStr());
    archive->SetAttribute("stageName", temp.get());
    archive->SetAttribute("archiveType", "nop");
    (void)archive->Install();

    // Checked in order, so cancelled wins over failed and failed over succeeded; with none of the
    // three, the result stays failed. For example, kPkgSucceeded together with kPkgFailed gives
    // kInstallFailed.
    const std::uint32_t flags = fetch_summary.GetFlags();
    if ((flags & kPkgSucceeded) != 0) result = kInstallDone;
    if ((flags & kPkgFailed) != 0) result = kInstallFailed;
    if ((flags & kPkgCancelled) != 0) result = kInstallCancelled;
    if (launcher != nullptr) launcher->Release();
    archive->Release();
  }
  return result;
}

std::int32_t lod_PkgInstallerC::InstallNestedPackage(osd_DocumentI* description,
                                                     const std::string& action,
                                                     PkgSummaryC* summary) {
  const char* name = nullptr;
  // A description without NAME fails before any run flag changes, callout check or log line.
  if (!description->GetName(&name) || name == nullptr || name[0] == '\0') return kInstallFailed;

  KRContextC* context = GetCurrentContext();
  // The flags go to the current context, which in the shown callers is a pushed copy, so they end
  // with the dependent install. A transforms dependency runs as the base package without the
  // install flag. A plain one under an inherited base-package flag drops that flag and gets the
  // install flag back, unless install_flag_clear_ is set.
  std::uint32_t flags = context->GetRunFlags();
  if (IsAction(action, kActionTransforms)) {
    flags = (flags & ~KRContextC::kRunFlagInstall) | KRContextC::kRunFlagBasePackage;
  } else if ((flags & KRContextC::kRunFlagBasePackage) != 0) {
    flags &= ~KRContextC::kRunFlagBasePackage;
    if (!install_flag_clear_) flags |= KRContextC::kRunFlagInstall;
  }
  context->SetRunFlags(flags);

  LaunchRequestC nested_request;
  PkgSummaryC nested_summary;

  // The callout check reads the description from a file of its own in the temporary directory:
  // the package's NAME never becomes part of a path.
  ContextHolderT object_context = CreateContextObject();
  bool go_on = false;
  // Without an object-model context or a temporary name, go_on stays false and the callout package
  // is reported as required.
  if (object_context != nullptr) {
    const std::unique_ptr<char[]> check_file =
        MakeTempFileName(nullptr, DependencyTempPrefix().c_str());
    if (check_file != nullptr) {
      // The check file is removed right after the check, whatever the check answered.
      description->SaveRawText(check_file.get());
      go_on = ActivateCalloutPackageFile(Q(check_file.get()), object_context.get());
      RemoveFileForced(check_file.get(), true);
    }
  }

  std::int32_t result = kInstallFailed;
  if (go_on) {
    // nested_install_ is cleared for the inner install and restored afterwards, so the outer value
    // holds again when this returns.
    const bool nested = nested_install_;
    nested_install_ = false;
    result = InstallPackage(description, &nested_request, &nested_summary, false);
    nested_install_ = nested;
  } else {
    ReportCalloutPackageRequired(Q(name));
  }

  // Only failed and done are logged; any other result, such as a cancelled install, writes no
  // outcome line.
  if (result == kInstallFailed || result == kInstallDone) {
    ngi_OutputStringC text;
    if (result == kInstallFailed) {
      FormatMessageById(string_manager_, &text, 0, kDependentInstallFailed,
                        kDependentInstallFailedText, name);
    } else {
      FormatMessageById(string_manager_, &text, 0, kDependentInstallSucceeded,
                        kDependentInstallSucceededText, name);
    }
    if (log_interaction_ != nullptr) log_interaction_->Log(&text);
  }

  // Execute runs on a copy of the nested request, and its result replaces the install's result.
  if (IsAction(action, kActionExecute) && result == kInstallDone) {
    result = Execute(LaunchRequestC(nested_request), &nested_summary, 0);
  }
  // Callout actions run only when the check let the install start, and they are named by the
  // nested summary's name.
  if (go_on) {
    const std::string nested_name = SummaryText(nested_summary.GetName());
    InvokeCalloutActions(Q(nested_name.c_str()), object_context.get());
  }
  // The context is released before the summaries are merged.
  object_context.reset();

  // The nested install's flags are added to the caller's, while ExtraB and the type are
  // overwritten by the nested install's values.
  summary->SetFlags(summary->GetFlags() | nested_summary.GetFlags());
  summary->SetExtraB(nested_summary.GetExtraB().get());
  summary->SetType(nested_summary.GetType().get());
  return result;
}
