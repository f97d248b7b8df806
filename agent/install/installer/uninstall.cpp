// lod_PkgInstallerC::Uninstall: the question, the archive handler's undo, the package cache and
// the Add/Remove Programs entry, with the package's callout package around it all.
#include "agent/install/installer/uninstall.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/describe/osd/osd_objects.h"
#include "agent/install/installer/callout_packages.h"
#include "agent/install/installer/installed_package.h"
#include "agent/install/installer/owned_temp_files.h"
#include "agent/install/installer/package_file_kind.h"
#include "agent/install/installer/pkg_installer.h"
#include "agent/install/installer/result_messages.h"
#include "agent/install/installer/uninstall_entry.h"
#include "agent/install/pkgcache/app_store.h"
#include "agent/install/pkgcache/launcher_app.h"
#include "agent/install/records/install_text.h"
#include "agent/install/rules/implementation_rules.h"
#include "agent/objectmodel/objects/archive.h"
#include "agent/objectmodel/objects/archive_launcher.h"
#include "agent/objectmodel/objects/context.h"
#include "common/files/file_lister.h"
#include "common/files/file_name.h"
#include "common/files/file_service.h"
#include "common/foundation/text_conversions.h"
#include "common/interact_api/interaction_manager.h"
#include "common/interact_api/interactions.h"
#include "common/interact_api/output_string.h"
#include "common/kit/pkg_summary.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/kit_context.h"

namespace {

// The answers are bits: the query is offered No|Yes (2|4 = 6) with Yes as the default, and the
// answer it returns is compared against these single values.
constexpr std::int32_t kAnswerNo = 2;
constexpr std::int32_t kAnswerYes = 4;
constexpr std::uint32_t kAnswersNoYes = kAnswerNo | kAnswerYes;

// Deleter for the holders of the object-model context and the description launcher: it drops the
// reference the create call returned and skips null, so a failed creation needs no special
// handling.
struct ReleaseUninstallObjectT {
  void operator()(plat::IUnknown* object) const {
    if (object != nullptr) object->Release();
  }
};
using ContextHolderT = std::unique_ptr<QVTKRContextI, ReleaseUninstallObjectT>;
using LauncherHolderT = std::unique_ptr<ArchiveLauncherI, ReleaseUninstallObjectT>;

// A missing name and an empty name count alike, so both fall back to the record's name and both
// fail the uninstall.
bool IsEmpty(const std::optional<std::string>& text) { return !text || text->empty(); }

// Uninstall passes "", so a record without a version or title replaces the request's values with
// empty text instead of keeping them.
std::string TextOr(const char* text, const std::string& otherwise) {
  return text != nullptr ? std::string(text) : otherwise;
}

// Writes the value into the current context's environment preferences, converting both name and
// value from the system code page; an existing value of that name is set anew.
void SetPreference(const char* name, const std::string& value) {
  EnvPreferencesC preferences(GetCurrentContext()->GetEnvironment());
  preferences.SetValueByName(FromSystem8(name), FromSystem8(value.c_str()));
}

// The question and its heading, chosen by the package file in the application directory.
struct UninstallQuestionT {
  // Each message id travels with its fallback text, and both go to FormatMessageById together with
  // the package title.
  std::uint32_t text_id;
  const char* text;
  std::uint32_t heading_id;
  const char* heading;
};

// The ZIP file is checked first, so a request holding both kinds gets the ZIP question; with
// neither it gets the general question about files, registry settings and icons.
UninstallQuestionT ChooseQuestion(const LaunchRequestC& request) {
  if (request.HasFile(PackageFileExtension(kPackageKindZip, QVTStringC()).CStr())) {
    return {kUninstallZipQuestion, kUninstallZipQuestionText, kUninstallZipHeading,
            kUninstallZipHeadingText};
  }
  if (request.HasFile(PackageFileExtension(kPackageKindSetup, QVTStringC()).CStr())) {
    return {kUninstallSetupQuestion, kUninstallSetupQuestionText, kUninstallSetupHeading,
            kUninstallSetupHeadingText};
  }
  return {kUninstallQuestion, kUninstallQuestionText, kUninstallHeading, kUninstallHeadingText};
}

// Whether the name is "~unpack" followed by one or more digits.
bool IsUnpackFolderName(const std::string& name) {
  constexpr char kPrefix[] = "~unpack";
  // sizeof counts the terminating null, hence the minus one, giving 7.
  constexpr std::size_t kPrefixLength = sizeof kPrefix - 1;
  // Using <= rejects "~unpack" alone, so at least one digit must follow: "~unpack12" passes, while
  // "~unpack" and "~unpack1a" fail.
  if (name.size() <= kPrefixLength || name.compare(0, kPrefixLength, kPrefix) != 0) return false;
  return name.find_first_not_of("0123456789", kPrefixLength) == std::string::npos;
}

}  // namespace

// Matches are collected first and deleted only after the listing loop ends; the returned count is
// of folders found, since each Delete result is discarded.
int RemoveUnpackFoldersIn(const FileNameC& folder) {
  FileServiceI* files = GetFileService();
  std::vector<FileNameC> leftovers;
  if (FileListerI* lister = files->CreateLister(&folder, 0)) {
    std::unique_ptr<FileNameC> path;
    bool is_directory = false;
    // The loop runs while NextEntry returns 0; null entries and files are skipped.
    while (lister->NextEntry(&path, &is_directory) == 0) {
      if (path == nullptr || !is_directory) continue;
      const std::string name = Sys8StringBufC(path->GetLastComponent()).Text();
      if (IsUnpackFolderName(name)) leftovers.push_back(*path);
    }
  }
  for (const FileNameC& leftover : leftovers) (void)files->Delete(&leftover, true, true);
  return static_cast<int>(leftovers.size());
}

void RemoveInterruptedUnpacks(const zud_LauncherAppC& application) {
  const std::string contents = ApplicationContentsPath(application);
  // The folder is the contents path up to its last backslash, e.g. "C:\Apps\Editor\data" gives
  // "C:\Apps\Editor"; a path with no backslash, or with one only at the start, leaves nothing to
  // clean.
  const std::size_t slash = contents.rfind('\\');
  if (slash == std::string::npos || slash == 0) return;
  const FileNameC folder(FromSystem8(contents.substr(0, slash).c_str()));
  // Only an empty folder goes.
  if (RemoveUnpackFoldersIn(folder) > 0) (void)GetFileService()->Delete(&folder, false, false);
}

std::int32_t lod_PkgInstallerC::Uninstall(PkgSummaryC* summary, LaunchRequestC request,
                                          zud_LauncherAppC* record) {
  // A self-update or self-patch returns done at once: no question, no callout package, no removal.
  if (request.IsSelfUpdate() || request.IsSelfPatch()) return kInstallDone;
  (void)RemoveInstallerOrphans();

  // The request supplies the defaults, while a record overrides version and title outright; it
  // supplies the name only when the request has none.
  std::optional<std::string> name = OptionalText(request.GetName());
  const QVTStringC description_version = request.GetPackageVersion();
  std::string version = description_version.CStr();
  std::string title = request.GetPackageTitle().CStr();
  std::optional<std::string> copyright;
  if (record != nullptr) {
    if (IsEmpty(name)) name = OptionalText(record->GetName());
    version = TextOr(record->GetVersion(), "");
    title = TextOr(record->GetTitle(), "");
    copyright = OptionalText(record->GetCopyright());
  }
  // The name is required before the context exists, so this failure runs no callout actions and
  // reports nothing.
  if (IsEmpty(name)) return kInstallFailed;
  if (title.empty()) title = *name;
  const QVTStringC package_name = QVTStringC::FromText(name->c_str());
  const QVTStringC package_version = QVTStringC::FromText(version.c_str());

  // The holder releases the context on every return below.
  const ContextHolderT context(CreateObjectModelContext());
  // A package is not removed without its callout package.
  if (!context || !ActivateInstalledCalloutPackage(package_name, context.get())) {
    return kInstallFailed;
  }

  // With no interaction manager there is no query, and the answer below stays Yes.
  auto* query = interaction_manager_ != nullptr
                    ? static_cast<ngi_QueryInteractionI*>(
                          interaction_manager_->GetInteraction(InteractionIdQuery))
                    : nullptr;
  if (progress_interaction_ != nullptr) {
    ngi_OutputStringC progress_title;
    FormatMessageById(string_manager_, &progress_title, 0, kUninstallTitle, kUninstallTitleText,
                      title.c_str());
    progress_interaction_->SetPackageTitle(&progress_title);
    std::string details = version.empty() ? std::string() : "Version " + version + "\n";
    if (copyright) details = *copyright;
    ngi_OutputStringC details_line;
    FormatMessageByFacility(string_manager_, &details_line, 0, 0, 0, "%s", details.c_str());
    progress_interaction_->SetHeadingText(&details_line);
    ngi_OutputStringC name_line;
    FormatMessageByFacility(string_manager_, &name_line, 0, 0, 0, "%s", title.c_str());
    progress_interaction_->SetHeadingTitle(&name_line);
  }
  LogUninstallBanner(request, description_version);

  // The description's symbols, and then those of the implementation chosen against symbol_set_,
  // are applied before the question; a document that cannot be had is skipped without error.
  if (request.HasDescriptionFile()) {
    std::unique_ptr<char[]> error_text;
    if (osd_DocumentI* description = request.GetDocument(&error_text, nullptr)) {
      StringC bulletin_id;
      StringC patch_name;
      StringC download_location;
      const bool security_patch =
          DetectSecurityPatchPackage(description, &bulletin_id, &patch_name, &download_location);
      // The preference is written on both outcomes, so it always reflects this package.
      SetPreference("IsSecurityPatch", security_patch ? "True" : "False");
      ApplyDescriptionSymbols(description, nullptr);
      if (const osd_ImplementationI* implementation =
              SelectImplementation(description, symbol_set_, nullptr)) {
        ApplyDescriptionSymbols(implementation, nullptr);
      }
      request.ReturnDocument(description);
    }
  }

  // Without windows the default answer, Yes, stands.
  std::int32_t answer = kAnswerYes;
  if (query != nullptr) {
    const UninstallQuestionT question = ChooseQuestion(request);
    ngi_OutputStringC text;
    FormatMessageById(string_manager_, &text, 0, question.text_id, question.text, title.c_str());
    ngi_OutputStringC heading;
    FormatMessageById(string_manager_, &heading, 0, question.heading_id, question.heading,
                      title.c_str());
    // The query is released right after the answer, and only on this path, since only here was it
    // obtained.
    answer =
        query->AskMessage(kAnswersNoYes, kAnswerYes, &text, &heading, nullptr, nullptr, nullptr);
    interaction_manager_->ReleaseInteraction(query);
  }
  // Even on No the callout actions run, and the cancel is reported with nothing removed.
  if (answer == kAnswerNo) {
    InvokeCalloutActions(package_name, context.get());
    return ReportUninstallResult(kInstallCancelled, request, package_version);
  }

  std::int32_t result = kInstallDone;
  // Without a record there is no handler undo and the result stays done, so only the cache and the
  // Add/Remove Programs entry are cleared.
  if (record != nullptr) {
    const LauncherHolderT launcher(CreateDescriptionLauncher());
    if (summary != nullptr) {
      summary->SetName(name->c_str());
      summary->SetType(record->GetCacheName().CStr());
    }
    // These preferences are set before the archive handler runs.
    SetPreference("PkgName", *name);
    SetPreference("PkgTitle", title);
    SetPreference("PkgVersion", version);
    {
      // The archive lives only in this block, so it is destroyed before the leftover unpack
      // folders are removed.
      KrlArchiveC archive(summary, launcher.get(), GetRunContext());
      archive.AddRef();
      archive.SetAttribute(FromSystem8("stageName"),
                           FromSystem8(ApplicationContentsPath(*record).c_str()));
      (void)archive.Uninstall();
    }
    RemoveInterruptedUnpacks(*record);
    // The handler's word is in the summary's bits; a cancel counts over a failure. (A handler
    // that failed leaves the bits 0x3, since the summary starts as succeeded.)
    const std::uint32_t flags = summary != nullptr ? summary->GetFlags() : kPkgSucceeded;
    if ((flags & kPkgFailed) != 0) result = kInstallFailed;
    if ((flags & kPkgCancelled) != 0) result = kInstallCancelled;
  }

  if (result == kInstallDone) {
    // The store set is picked by the PkgType preference; a missing store or a failed removal makes
    // the result failed.
    lod_MultiAppInfoStoreC* store =
        GetAppStoreSet(QVTStringC::FromText(PreferenceValue("PkgType").c_str()))->GetCurrentStore();
    if (store == nullptr ||
        !store->RemovePackageByName(package_name, request.GetInstallProfile())) {
      result = kInstallFailed;
    }
    // The entry goes also when the cache kept the package: it would offer an uninstall that has
    // already been done.
    DeleteUninstallEntry(FromSystem8(name->c_str()));
  }

  // Every path that got past the callout activation ends here or at the No branch, both of which
  // run the callout actions before reporting.
  InvokeCalloutActions(package_name, context.get());
  return ReportUninstallResult(result, request, package_version);
}
