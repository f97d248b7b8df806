// The install of a package's contents once its profile is decided, the short re-install from the
// package cache, the location of the contents, and the dependencies' part in both.
#include <cstdint>
#include <string>
#include <utility>

#include "agent/describe/archive/krc_archive.h"
#include "agent/describe/lines/web_line.h"
#include "agent/describe/osd/osd_objects.h"
#include "agent/download/client/base_url.h"
#include "agent/download/client/file_retriever.h"
#include "agent/driver_base/command_line_processor.h"
#include "agent/install/installer/install_package.h"
#include "agent/install/installer/owned_temp_files.h"
#include "agent/install/installer/package_file_kind.h"
#include "agent/install/installer/package_messages.h"
#include "agent/install/installer/pkg_installer.h"
#include "agent/install/pkgcache/app_store.h"
#include "agent/install/records/install_text.h"
#include "agent/install/rules/implementation_rules.h"
#include "common/files/file_name.h"
#include "common/files/file_service.h"
#include "common/files/md5_file.h"
#include "common/foundation/text_conversions.h"
#include "common/interact_api/interaction_manager.h"
#include "common/interact_api/interactions.h"
#include "common/interact_api/output_string.h"
#include "common/kit/file_helpers.h"
#include "common/kit/pkg_summary.h"
#include "common/log/log_manager.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/kit_context.h"
#include "common/runtime/file_queries.h"

namespace {

// Step states passed to SetCurrentStepState on the progress interaction.
constexpr std::uint8_t kStepFailed = 0;
constexpr std::uint8_t kStepSucceeded = 1;
// Answers of the install question.
constexpr std::int32_t kAnswerCancel = 1;
constexpr std::int32_t kAnswerNo = 2;
constexpr std::int32_t kAnswerInstall = 4;

// Turns null into an empty string, so callers can pass C strings that may be null.
QVTStringC Q(const char* text) { return QVTStringC::FromText(text != nullptr ? text : ""); }

bool PreferenceReadsTrue(const char* name) {
  EnvPreferencesC preferences(GetCurrentContext()->GetEnvironment());
  return preferences.GetBoolByName(FromSystem8(name), false);
}

// The description's text (fallback when it has none).
std::string DocumentText(const osd_DocumentI* description,
                         bool (osd_DocumentI::*getter)(const char**) const,
                         const std::string& fallback) {
  // getter is a pointer to a member. The fallback is used both when the getter fails and when it
  // leaves text null; for example, a description without a type falls back to the PkgType
  // preference.
  const char* text = nullptr;
  if (!(description->*getter)(&text) || text == nullptr) return fallback;
  return text;
}

std::string SummaryTitle(const PkgSummaryC* summary) {
  // GetTitle may return null, which becomes an empty title.
  const std::unique_ptr<char[]> title = summary->GetTitle();
  return title != nullptr ? title.get() : "";
}

bool IsStagedOnlyRun() {
  const std::uint32_t flags = GetCurrentContext()->GetRunFlags();
  // A run counts as staged-only just when the stage flag is set and the install flag is clear; a
  // run with both flags is a full install.
  return (flags & KRContextC::kRunFlagStage) != 0 && (flags & KRContextC::kRunFlagInstall) == 0;
}

// Removes a splash image downloaded for an install that ends before it is placed.
void DropDownloadedSplash(const QVTStringC& path) {
  // An empty path means nothing was downloaded, either because the splash came from the cache or
  // because none was retrieved.
  if (path.IsEmpty()) return;
  const FileNameC file(FromSystem8(path.CStr()));
  GetFileService()->Delete(&file, true, false);
}

// The cache entry an install prepared, dropped again unless the install ends in a way that keeps
// it. An entry that held no installed copy before goes whole, with its directory, so that a
// failed first install leaves no trace in the cache; an entry of an installed package loses only
// what the install wrote beside the installed copy.
class PreparedEntryC {
 public:
  PreparedEntryC(lod_MultiAppInfoStoreC* store, LaunchRequestC* request, QVTStringC name,
                 QVTStringC profile, bool held_installed_copy)
      : store_(store),
        request_(request),
        name_(std::move(name)),
        profile_(std::move(profile)),
        held_installed_copy_(held_installed_copy) {}
  // Runs on every return that does not settle with a kept result, so each early failure path is
  // cleaned up without any explicit call.
  ~PreparedEntryC() {
    if (kept_ || store_ == nullptr) return;
    if (held_installed_copy_) {
      (void)store_->DiscardPackage(request_);
    } else {
      (void)store_->RemovePackageByName(name_, profile_);
    }
  }
  PreparedEntryC(const PreparedEntryC&) = delete;
  PreparedEntryC& operator=(const PreparedEntryC&) = delete;

  // The result, keeping the entry when it is a completed or postponed install. A postponed
  // install commits nothing, so its entry is kept explicitly: else it would look like one that a
  // killed run left.
  std::int32_t Settle(std::int32_t result) {
    // Keeps the entry for completed and postponed results; any other result lets the destructor
    // remove it.
    kept_ = lod_PkgInstallerC::IsCompletedResult(result) || result == kInstallPostponed;
    if (result == kInstallPostponed && store_ != nullptr) (void)store_->KeepPackageEntry(request_);
    return result;
  }

 private:
  lod_MultiAppInfoStoreC* store_;
  LaunchRequestC* request_;
  QVTStringC name_;
  QVTStringC profile_;
  bool held_installed_copy_;
  bool kept_ = false;
};

// Whether the profile's cache holds a committed description of the package.
bool HoldsInstalledCopy(lod_MultiAppInfoStoreC* store, const QVTStringC& name,
                        const QVTStringC& profile) {
  LaunchRequestC installed;
  // An entry that is found but has no description file counts as no installed copy, so a failure
  // then removes the whole entry.
  return store->Find(&installed, name, profile) && installed.HasDescriptionFile();
}

}  // namespace

QVTStringC lod_PkgInstallerC::GetContentsUrl() {
  // Without code bases the URL is empty, and callers take that to mean there are no contents to
  // fetch.
  if (!PreferenceReadsTrue("HasCodeBases")) return QVTStringC();
  const std::string name = PreferenceValue("PkgBaseName");
  const UrlTargetC target(name.c_str(), nullptr);
  return Q(zud_BaseUrlC().GetCurrentBase(&target));
}

// Checks a new version before it replaces the installed one: there must be a fitting
// implementation, the contents must download to a temporary file, the MD5 must match any digest
// given, and an implementation archive must read cleanly. Each failure is logged and gives false.
bool lod_PkgInstallerC::VerifyNewContents(osd_DocumentI* description) {
  const std::string name = DocumentText(description, &osd_DocumentI::GetName, "");
  const osd_ImplementationI* implementation =
      SelectImplementation(description, symbol_set_, nullptr);
  if (implementation == nullptr) {
    GetLogManager()->LogMessage(kLogCategoryGeneral, 0, kNewVersionNotApplicable,
                                kNewVersionNotApplicableText, name.c_str());
    return false;
  }
  const QVTStringC url = GetContentsUrl();
  // With no contents URL there is nothing to fetch or verify, so the new version passes.
  if (url.IsEmpty()) return true;

  const std::unique_ptr<char[]> temp =
      MakeTempFileName(nullptr, OwnedTempPrefix(kVerifyTempKind).c_str());
  if (temp == nullptr) {
    GetLogManager()->LogMessage(kLogCategoryGeneral, 0, kNewVersionNotFetched,
                                kNewVersionNotFetchedText, name.c_str(), url.CStr());
    return false;
  }
  // The copy is only looked at; it goes whatever the check finds.
  const struct TempCopyT {
    const char* path;
    ~TempCopyT() { RemoveFileForced(path, true); }
  } copy{temp.get()};
  zud_FileRetrieverC retriever(interaction_manager_);
  if (retriever.Retrieve(url.CStr(), temp.get(), nullptr, RetrievalOptionsC()) != kRetrieveDone) {
    GetLogManager()->LogMessage(kLogCategoryGeneral, 0, kNewVersionNotFetched,
                                kNewVersionNotFetchedText, name.c_str(), url.CStr());
    return false;
  }
  const char* digest = nullptr;
  // The digest is compared only when one is given and is not empty, and the comparison ignores
  // case.
  if (implementation->GetDigest(&digest) && digest != nullptr && digest[0] != '\0') {
    char actual[Md5C::kHexSize] = {};
    if (ComputeFileMd5Hex(temp.get(), actual) != 0 || !EqualsAsciiNoCase(actual, digest)) {
      GetLogManager()->LogMessage(kLogCategoryGeneral, 0, kNewVersionDigestMismatch,
                                  kNewVersionDigestMismatchText, name.c_str(), url.CStr(), digest);
      return false;
    }
  }
  // An implementation archive is read whole as its install reads it, every file against its own
  // digest, so that a fault inside it is found while the installed version is still in place.
  if (GetPackageFileType(PreferenceValue("PkgBaseName").c_str()) != kPackageKindImplementation) {
    return true;
  }
  KrcPackageT package;
  package.name = name;
  package.launcher_profile = EqualsAsciiNoCase(PreferenceValue("InstallProfile"), "Launcher");
  KrcArchiveReaderC archive;
  const KrcReadStatusE status = archive.Read(temp.get(), package, nullptr);
  if (status == KrcReadStatusE::kOk) return true;
  GetLogManager()->LogMessage(kLogCategoryGeneral, 0, kNewVersionArchiveFaulty,
                              kNewVersionArchiveFaultyText, name.c_str(), url.CStr(),
                              archive.ReasonText(status).c_str());
  return false;
}

// Marks the license step succeeded when it is not already current and can be selected, then
// selects the prerequisites step and unlocks the steps. It returns whether that step was selected,
// which EndDependencySteps needs; with no progress interaction it returns false.
bool lod_PkgInstallerC::BeginDependencySteps() {
  ngi_ProgressInteractionI* progress = progress_interaction_;
  if (progress == nullptr) return false;
  const std::int32_t current = progress->GetCurrentStep(1);
  if (progress->GetStepKey(1, current) != kStepLicense && progress->SelectStep(1, kStepLicense)) {
    progress->SetCurrentStepState(1, kStepSucceeded);
    progress->FinishCurrentStep(1);
  }
  const bool selected = progress->SelectStep(1, kStepPrerequisites);
  progress->LockSteps(false);
  progress->RefreshProgress(true);
  return selected;
}

void lod_PkgInstallerC::EndDependencySteps(bool step_selected, bool failed, std::int32_t result) {
  ngi_ProgressInteractionI* progress = progress_interaction_;
  if (progress == nullptr) return;
  progress->LockSteps(true);
  if (step_selected) {
    progress->SetCurrentStepState(1,
                                  failed && result != kInstallDone ? kStepFailed : kStepSucceeded);
    progress->FinishCurrentStep(1);
  }
  progress->RefreshProgress(true);
}

// Returns whether to go on. It goes on when no size is given, when the space is enough, or when no
// query interaction exists; otherwise only a No answer stops the install.
bool lod_PkgInstallerC::ConfirmDiskSpace(const osd_ImplementationI* implementation,
                                         const LaunchRequestC* request, PkgSummaryC* summary) {
  std::int32_t kilobytes = 0;
  if (!implementation->GetDiskSize(&kilobytes) || kilobytes <= 0) return true;
  // Widened before multiplying, so a large size cannot overflow 32 bits.
  const std::int64_t needed = static_cast<std::int64_t>(kilobytes) * 1024;
  const char* directory = request->GetApplicationDirectory();
  const FileNameC path(FromSystem8(directory));
  const std::int64_t free_bytes = GetFileService()->GetFreeSpace(&path);
  if (free_bytes >= needed) return true;

  auto* query = interaction_manager_ != nullptr
                    ? static_cast<ngi_QueryInteractionI*>(
                          interaction_manager_->GetInteraction(InteractionIdQuery))
                    : nullptr;
  if (query == nullptr) return true;
  // Rounds up to whole kilobytes. For example, 100 KB needed is 102400 bytes; with 51200 bytes
  // free, (51200/1024)+1 gives 51 KB missing.
  const long missing = static_cast<long>((needed - free_bytes) / 1024 + 1);
  const std::string title = SummaryTitle(summary);
  ngi_OutputStringC message;
  FormatMessageById(string_manager_, &message, 0, kNotEnoughDiskSpace, kNotEnoughDiskSpaceText,
                    title.c_str(), missing);
  ngi_OutputStringC caption;
  FormatMessageById(string_manager_, &caption, 0, kNotEnoughDiskSpaceCaption,
                    kNotEnoughDiskSpaceCaptionText);
  const std::int32_t answer = query->AskMessage(kDiskSpaceButtons, kDiskSpaceDefaultAnswer,
                                                &message, &caption, nullptr, nullptr, nullptr);
  interaction_manager_->ReleaseInteraction(query);
  return answer != kAnswerNo;
}

// Runs in this order: select the implementation, get the splash image, ask, choose the profile,
// prepare the store entry, record or carry out postponement, install dependencies, then fetch and
// run the contents and commit. PreparedEntryC drops the entry on any return that does not settle
// with a completed or postponed result.
std::int32_t lod_PkgInstallerC::InstallContents(osd_DocumentI* description, bool ask,
                                                PkgSummaryC* summary, LaunchRequestC* request,
                                                bool keep, bool found, bool top_level,
                                                StringC installed_digest) {
  std::int32_t result = kInstallDone;
  const std::string name = DocumentText(description, &osd_DocumentI::GetName, "");
  const char* version = nullptr;
  // A failed GetVersion leaves version null; the heading and the postponed version both test for
  // that.
  if (!description->GetVersion(&version)) version = nullptr;
  const std::string type =
      DocumentText(description, &osd_DocumentI::GetType, PreferenceValue("PkgType"));

  SymbolSetC symbols;
  osd_ImplementationI* implementation = SelectImplementation(description, symbol_set_, &symbols);
  if (implementation == nullptr) return kInstallFailed;

  QVTStringC splash;
  if (!source_from_cache_) {
    splash = RetrieveSplashScreen(description, progress_interaction_);
  } else if (UseCachedSplashScreen(request, nullptr)) {
    std::string cached = request->GetApplicationDirectory();
    cached += "\\" + PreferenceValue("StagedPrefix") + ".bmp";
    splash = Q(cached.c_str());
  }
  // What this install leaves behind when it ends before the splash image is placed.
  const QVTStringC downloaded_splash = source_from_cache_ ? QVTStringC() : splash;

  if (ask) {
    ngi_OutputStringC heading;
    if (IsStagedOnlyRun()) {
      FormatMessageById(string_manager_, &heading, 0, kStageQuestion, kStageQuestionText);
    } else {
      FormatMessageById(string_manager_, &heading, 0, kInstallQuestion, kInstallQuestionText);
    }
    const std::int32_t answer = AskInstallQuestion(description, nullptr, &heading);
    if (answer == kAnswerCancel || answer == kAnswerNo) {
      // Declined: nothing is installed, and the answer is the result.
      DropDownloadedSplash(downloaded_splash);
      // No on a dependency gives kInstallNothingDone; Cancel, or No for a top-level package, gives
      // kInstallCancelled.
      return answer == kAnswerNo && !top_level ? kInstallNothingDone : kInstallCancelled;
    }
    // Only the install answer updates the progress heading; any other answer that is neither
    // cancel nor no goes on without it.
    if (answer == kAnswerInstall && progress_interaction_ != nullptr) {
      ShowPackageActionTitle(progress_interaction_, string_manager_,
                             Q(SummaryTitle(summary).c_str()));
      ngi_OutputStringC detail;
      if (version != nullptr) {
        FormatMessageById(string_manager_, &detail, 0, kVersionSubtitle, kVersionSubtitleText,
                          version);
      } else {
        FormatMessageById(string_manager_, &detail, 0, kNoVersionDetail, kNoVersionDetailText);
      }
      progress_interaction_->SetHeadingText(&detail);
      progress_interaction_->RefreshProgress(true);
    }
  }
  if (IsStagedOnlyRun()) {
    GetLogManager()->LogMessage(kLogCategoryGeneral, 0, kStagedOnlyInstall, kStagedOnlyInstallText);
  }

  QVTStringC profile = Q(PreferenceValue("InstallProfile").c_str());
  if (keep) {
    // Any answer other than kInstallDone from the profile question cancels the install before the
    // store is touched.
    if (AskInstallProfile(found, Q(SummaryTitle(summary).c_str()), &profile) != kInstallDone) {
      DropDownloadedSplash(downloaded_splash);
      return kInstallCancelled;
    }
    request->SetInstallProfile(profile);
  }

  lod_MultiAppInfoStoreC* store = GetAppStoreSet(Q(type.c_str()))->GetCurrentStore();
  const QVTStringC current_profile = Q(PreferenceValue("InstallProfile").c_str());
  if (store == nullptr) {
    DropDownloadedSplash(downloaded_splash);
    return kInstallFailed;
  }
  const QVTStringC package_name = Q(name.c_str());
  // HoldsInstalledCopy is evaluated before PreparePackage writes anything, so it reflects the
  // cache as it was before this install.
  PreparedEntryC entry(store, request, package_name, current_profile,
                       HoldsInstalledCopy(store, package_name, current_profile));
  // When the entry cannot be prepared and found again, request does not describe it, and the
  // destructor removes what was prepared.
  if (!store->PreparePackage(description, current_profile) ||
      !store->Find(request, package_name, current_profile)) {
    DropDownloadedSplash(downloaded_splash);
    return kInstallFailed;
  }
  LaunchPolicyT& policy = request->GetPolicy();
  // When the Install preference is set, the postponement window is written to the entry;
  // postponed_version is recorded only when both a no-later-than value and a version exist.
  if (!PreferenceValue("Install").empty()) {
    const std::string no_later_than = PreferenceValue("PostponeNoLaterThan");
    policy.postpone_period_start = FromSystem8(PreferenceValue("PostponePeriodStart").c_str());
    policy.postpone_period_end = FromSystem8(no_later_than.c_str());
    policy.postponed_version =
        FromSystem8(!no_later_than.empty() && version != nullptr ? version : "");
    if (!store->UpdatePackageEntry(request)) {
      DropDownloadedSplash(downloaded_splash);
      return kInstallFailed;
    }
  }
  // A postponed package stops here with its entry kept; no dependency or contents step runs.
  if (PreferenceReadsTrue("PostponePackage")) {
    DropDownloadedSplash(downloaded_splash);
    return entry.Settle(kInstallPostponed);
  }
  // The postponement fields are cleared in memory for the real install and reach the store when
  // the package is committed.
  policy.postpone_period_start = StringC();
  policy.postpone_period_end = StringC();
  policy.postponed_version = StringC();
  request->StampInstallDate();
  PlaceSplashScreen(splash, request, progress_interaction_);

  const bool step_selected = BeginDependencySteps();
  bool failed = false;
  // The description's dependencies come first, then the implementation's, and the second call gets
  // the first call's result. The implementation's dependencies are skipped once one has failed.
  std::int32_t dependencies = InstallDependencies(summary, description, result, &failed, request);
  if (!failed) {
    dependencies = InstallDependencies(summary, implementation, dependencies, &failed, request);
  }
  EndDependencySteps(step_selected, failed, dependencies);
  summary->SetExtraB(request->GetApplicationDirectory());
  summary->SetType(request->GetInstallProfile().CStr());
  // After a dependency failure the entry is never settled, so the destructor drops the prepared
  // entry.
  if (failed) return dependencies;
  result = dependencies;

  const QVTStringC url = GetContentsUrl();
  if (progress_interaction_ != nullptr) progress_interaction_->RefreshProgress(true);
  // With no contents to fetch, the install is complete once the entry is committed; a failed
  // commit becomes kInstallFailed and the entry is dropped.
  if (url.IsEmpty()) return entry.Settle(store->CommitPackage(request) ? result : kInstallFailed);

  // Declining for lack of space cancels the install after the dependencies are installed; the
  // unsettled entry is dropped.
  if (!ConfirmDiskSpace(implementation, request, summary)) return kInstallCancelled;

  const std::string base_name = PreferenceValue("PkgBaseName");
  const std::int32_t file_kind = GetPackageFileType(base_name.c_str());
  const char* digest = nullptr;
  // When the implementation gives no digest, CheckCatalogDigest decides between the text "unknown"
  // and no digest.
  if (!implementation->GetDigest(&digest) || digest == nullptr) {
    digest = PreferenceReadsTrue("CheckCatalogDigest") ? "unknown" : nullptr;
  }
  const std::int32_t contents =
      RunContentsArchive(request, description, file_kind, Q(base_name.c_str()), summary, version,
                         &symbols, digest, std::move(installed_digest));
  result = CombineResults(result, contents, false);
  // A completed result whose commit fails becomes kInstallFailed, so Settle does not keep the
  // entry.
  if (IsCompletedResult(result) && !store->CommitPackage(request)) result = kInstallFailed;
  return entry.Settle(result);
}

// Re-installs from the cache's own copy: it copies the package in, installs dependencies, marks
// the retrieve step done, runs the contents of any kind other than cabinet and commits. The entry
// counts as holding an installed copy, so a failure discards only what this run wrote.
std::int32_t lod_PkgInstallerC::ReinstallFromCache(osd_DocumentI* description,
                                                   LaunchRequestC* request, PkgSummaryC* summary,
                                                   std::int32_t file_kind) {
  std::int32_t result = kInstallDone;
  const std::string version = DocumentText(description, &osd_DocumentI::GetVersion, "");
  const std::string type =
      DocumentText(description, &osd_DocumentI::GetType, PreferenceValue("PkgType"));
  lod_MultiAppInfoStoreC* store = GetAppStoreSet(Q(type.c_str()))->GetCurrentStore();
  summary->SetExtraB(request->GetApplicationDirectory());
  // Without the cache's copy there is nothing to re-install from: no dependency is walked, no
  // contents run and nothing committed, and the failure is the result.
  if (store == nullptr) return kInstallFailed;
  PreparedEntryC entry(store, request, Q(request->GetName()), request->GetInstallProfile(), true);
  if (!store->CopyInPackage(description, request)) return kInstallFailed;

  const bool step_selected = BeginDependencySteps();
  bool failed = false;
  std::int32_t dependencies =
      InstallDependencies(summary, description, kInstallDone, &failed, request);
  SymbolSetC symbols;
  if (!failed) {
    const osd_ImplementationI* implementation =
        SelectImplementation(description, symbol_set_, &symbols);
    // With no fitting implementation, what was copied in is committed and settled here. failed is
    // set only to skip the later steps; with result kInstallDone, EndDependencySteps still marks
    // the step succeeded.
    if (implementation == nullptr) {
      if (!store->CommitPackage(request)) result = kInstallFailed;
      (void)entry.Settle(result);
      failed = true;
      dependencies = result;
    } else {
      dependencies = InstallDependencies(summary, implementation, dependencies, &failed, request);
    }
  }
  EndDependencySteps(step_selected, failed, dependencies);
  if (failed) return dependencies;
  result = dependencies;

  if (progress_interaction_ != nullptr) {
    // This path downloads nothing, so the retrieve step is marked succeeded directly.
    if (progress_interaction_->SelectStep(1, kStepRetrieve)) {
      progress_interaction_->SetCurrentStepState(1, kStepSucceeded);
      progress_interaction_->FinishCurrentStep(1);
    }
    progress_interaction_->RefreshProgress(true);
  }
  // A cabinet has no archive to run here; the package is only committed.
  if (file_kind != kPackageKindCabinet) {
    const std::int32_t contents =
        RunContentsArchive(request, description, file_kind, QVTStringC(), summary, version.c_str(),
                           &symbols, nullptr, StringC());
    result = CombineResults(result, contents, false);
    // A result that is not complete returns before the commit, and the unsettled entry is
    // discarded.
    if (!IsCompletedResult(result)) return result;
  }
  if (!store->CommitPackage(request)) result = kInstallFailed;
  return entry.Settle(result);
}
