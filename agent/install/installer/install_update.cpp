// The update of a package already in its cache: the installed package compared with the new one
// by version and digest, and the decision between nothing, a repair from the cache, an update, a
// revision, an upgrade and a downgrade; and the downgrade itself.
#include <algorithm>
#include <cstdio>
#include <string>

#include "agent/describe/lines/web_app.h"
#include "agent/describe/lines/web_line.h"
#include "agent/describe/osd/osd_factory.h"
#include "agent/describe/osd/osd_objects.h"
#include "agent/install/installer/find_existing.h"
#include "agent/install/installer/install_package.h"
#include "agent/install/installer/install_state.h"
#include "agent/install/installer/installed_copy.h"
#include "agent/install/installer/package_file_kind.h"
#include "agent/install/installer/package_messages.h"
#include "agent/install/installer/pkg_installer.h"
#include "agent/install/installer/requester_rights.h"
#include "agent/install/installer/uninstall.h"
#include "agent/install/pkgcache/app_store.h"
#include "agent/install/records/install_text.h"
#include "agent/install/rules/pkg_comparer.h"
#include "common/files/digester.h"
#include "common/files/file_name.h"
#include "common/foundation/arg_list.h"
#include "common/foundation/arrays.h"
#include "common/foundation/text_conversions.h"
#include "common/interact_api/interaction_manager.h"
#include "common/interact_api/interactions.h"
#include "common/interact_api/output_string.h"
#include "common/kit/msi_proxy.h"
#include "common/kit/pkg_summary.h"
#include "common/log/log_manager.h"
#include "common/prefs/env_environment.h"
#include "common/prefs/env_opts.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/kit_context.h"
#include "common/runtime/error_report.h"

namespace {

// Compared with AskMessage's answer in ConfirmDowngrade: only this answer cancels a downgrade
// whose uninstall failed.
constexpr std::int32_t kAnswerNo = 2;
// The answer that goes ahead. ask returns it without a question when state->ask is false, and
// ConfirmDowngrade starts from it.
constexpr std::int32_t kAnswerInstall = 4;

// Turns possibly null text into a QVTStringC, null becoming empty.
QVTStringC Q(const char* text) { return QVTStringC::FromText(text != nullptr ? text : ""); }

// The summary's title as a string, empty when the summary has none.
std::string SummaryTitle(const PkgSummaryC* summary) {
  const std::unique_ptr<char[]> title = summary->GetTitle();
  return title != nullptr ? title.get() : "";
}

// Reads a boolean preference from the current context's environment, with false as the default.
bool CurrentPreferenceTrue(const char* name) {
  EnvPreferencesC preferences(GetCurrentContext()->GetEnvironment());
  return preferences.GetBoolByName(FromSystem8(name), false);
}

// Logs a general-category, level-0 message whose one argument is the package title.
void LogWithTitle(std::uint32_t id, const char* text, const std::string& title) {
  GetLogManager()->LogMessage(kLogCategoryGeneral, 0, id, text, title.c_str());
}

// The installed product's version "a.b.c[.d]" as "a,b,c[,d],0"; the new VERSION's first three
// numbers as "a,b,c,0". False when the new VERSION does not parse.
bool ProductVersionTexts(const lod_PkgComparerC& comparer, const std::string& product,
                         const std::string& version, std::string* installed, std::string* wanted) {
  *installed = product;
  // Example: product "5.1.2" becomes "5,1,2,0", and a VERSION parsing to 2, 1, 3 becomes
  // "2,1,3,0", so CompareVersions gets both in the same comma form. *installed is filled before
  // parsing, so it holds the product text even when false is returned.
  std::replace(installed->begin(), installed->end(), '.', ',');
  *installed += ",0";
  VersionNumbersT numbers{};
  if (!comparer.ParseVersion(version.c_str(), &numbers)) return false;
  char text[64];
  std::snprintf(text, sizeof text, "%d,%d,%d,0", static_cast<int>(numbers[0]),
                static_cast<int>(numbers[1]), static_cast<int>(numbers[2]));
  *wanted = text;
  return true;
}

}  // namespace

// Does nothing without a progress interaction. Otherwise it formats the given title message with
// the summary's title, sets it as the package title and adds the version subtitle.
void lod_PkgInstallerC::ShowUpdateTitle(InstallStateT* state, std::uint32_t id, const char* text) {
  if (progress_interaction_ == nullptr) return;
  ngi_OutputStringC title;
  FormatMessageById(string_manager_, &title, 0, id, text, SummaryTitle(state->summary).c_str());
  progress_interaction_->SetPackageTitle(&title);
  ShowVersionSubtitle(state);
}

// Compares the cached package with the new description and records the comparison in state. It
// then does nothing, repairs from the cache, installs over it or downgrades, asking first when
// state->ask is set. Every path past the description read below returns the borrowed installed
// description.
std::int32_t lod_PkgInstallerC::UpdateInstalledPackage(InstallStateT* state) {
  osd_DocumentI* description = state->description;
  LaunchRequestC* request = state->request;
  PkgSummaryC* summary = state->summary;
  const std::string title = SummaryTitle(summary);
  // Shows the main window only when QuietUntilUpdate is true and an interaction manager exists.
  // The update, upgrade and downgrade paths use it.
  auto show_main_window = [&] {
    if (state->preferences->GetBoolByName(FromSystem8("QuietUntilUpdate"), false) &&
        interaction_manager_ != nullptr) {
      interaction_manager_->ShowMainWindow(true);
    }
  };

  // The update is the next run that touches the installed package: what an earlier one that was
  // cut short left in its folder goes now.
  if (const zud_LauncherAppC* application =
          FindAppInAppCaches(Q(request->GetName()), request->GetInstallProfile())) {
    RemoveInterruptedUnpacks(*application);
  }

  lod_PkgComparerC comparer;
  // A copy of the request reads the installed description, which must go back through
  // ReturnDocument on that copy.
  LaunchRequestC installed_request(*request);
  std::unique_ptr<char[]> error_text;
  osd_DocumentI* installed = installed_request.GetDocument(&error_text, nullptr);
  if (installed == nullptr) {
    // The description in the cache cannot be read: the package is installed as a new one, and
    // the outcome is reported here, also inside a downgrade.
    const std::int32_t result = InstallAsNew(state);
    state->outcome_reported = true;
    // ReportInstallResult logs the outcome, sets the summary's flags and returns the same result.
    return ReportInstallResult(result, state->comparison, summary);
  }

  // Versions: the agent's own package against the installed product of its title, else (and
  // when that found them equal) the two descriptions.
  std::string installed_version;
  // Only the agent's own package consults the installed product, and only when exactly one product
  // version is found under its title. If the new VERSION does not parse the comparison keeps its
  // earlier value, but installed_version still gets the product text for the questions.
  if (state->launcher) {
    StringArrayC versions;
    if (GetInstalledProductVersions(FromSystem8(state->title.c_str()), &versions) &&
        versions.Count() == 1) {
      std::string product_text;
      std::string wanted_text;
      if (ProductVersionTexts(comparer, Sys8StringBufC(*versions.At(0)).Text(), state->version,
                              &product_text, &wanted_text)) {
        state->comparison = comparer.CompareVersions(product_text.c_str(), wanted_text.c_str());
      }
      installed_version = product_text;
    }
  }
  // The descriptions decide when this is not the launcher, or when the product versions came out
  // equal. The installed description's VERSION then replaces the product text when present.
  if (!state->launcher || state->comparison == kVersionSame) {
    const char* text = nullptr;
    if (installed->GetVersion(&text) && text != nullptr) installed_version = text;
    state->comparison = comparer.CompareDocumentVersions(installed, description);
  }
  // The installed package file is found by this source kind's extension and digested against the
  // new description's implementation.
  const QVTStringC installed_file = installed_request.GetExistingFilePath(
      PackageFileExtension(state->source_kind, QVTStringC()).CStr());
  const int digest =
      comparer.CompareFileDigest(installed, description, installed_file, state->implementation);

  const bool version_change_needed =
      state->preferences->GetBoolByName(FromSystem8("ReInstallRequiresVersionChange"), false);
  const bool security_patch =
      state->preferences->GetBoolByName(FromSystem8("IsSecurityPatch"), false);
  const std::string package_type = PreferenceValue("PkgType");
  bool revision = false;
  std::string installed_digest;
  // A revision is the same version with a different file digest, outside a security patch, for
  // PkgType Package or Application in any case. It is handled as an upgrade unless
  // ReInstallRequiresVersionChange is set. Either way, the installed file's MD5 is logged at level
  // 2 and kept as the installed digest when the file can be read.
  if (state->comparison == kVersionSame && digest == kDigestDifferent && !security_patch &&
      (EqualsAsciiNoCase(package_type.c_str(), "Package") ||
       EqualsAsciiNoCase(package_type.c_str(), "Application"))) {
    if (!version_change_needed) {
      state->comparison = kVersionUpgrade;
      revision = true;
    }
    PlatformSpecificAppC lines;
    DigesterMD5C md5;
    if (lines.DigestFile(FileNameC(FromSystem8(installed_file.CStr())), &md5)) {
      GetLogManager()->LogMessage(kLogCategoryGeneral, 2, kApplicableDigest, kApplicableDigestText,
                                  md5.hex());
      installed_digest = md5.hex();
    }
  }

  // PkgChanged becomes False when version and digest both match, except for a security patch told
  // to run its installer anyway.
  if (!(security_patch &&
        state->preferences->GetBoolByName(FromSystem8("RunSecurityPatchInstaller"), false)) &&
      state->comparison == kVersionSame && digest == kDigestSame) {
    SetRawPreference("PkgChanged", "False");
  }
  // With PropagatePkgChanged set, a True PkgChanged is written into every layer of the current
  // store.
  if (state->preferences->GetBoolByName(FromSystem8("PropagatePkgChanged"), false) &&
      state->preferences->GetBoolByName(FromSystem8("PkgChanged"), false)) {
    env_GetCurrentStore()->SetInAllLayers(env_EnvOptsC(FromSystem8("PkgChanged")),
                                          FromSystem8("True"));
  }

  // When MayUpdateInstalledPackage refuses, the installed description goes back before failing.
  if (!MayUpdateInstalledPackage(state->comparison, digest == kDigestSame, revision,
                                 state->name.c_str(), request->GetInstallProfile().CStr())) {
    installed_request.ReturnDocument(installed);
    return kInstallFailed;
  }

  // The installed kind comes from the files the request holds, .krc checked before .cab; 0 means
  // neither was found.
  std::int32_t installed_kind = 0;
  if (request->HasFile(".krc")) {
    installed_kind = kPackageKindImplementation;
  } else if (request->HasFile(".cab")) {
    installed_kind = kPackageKindCabinet;
  }

  const StringC digest_text = FromSystem8(installed_digest.c_str());
  std::int32_t result = state->result;
  // A refusal cancels a top-level install but only reports nothing done for a nested one.
  const std::int32_t declined = state->top_level ? kInstallCancelled : kInstallNothingDone;
  // Shows the cached splash screen, then asks only when state->ask is set, answering install
  // otherwise. The question carries the installed version text.
  auto ask = [&](std::uint32_t question_id, const char* question_text, std::uint32_t heading_id,
                 const char* heading_text) {
    UseCachedSplashScreen(request, progress_interaction_);
    if (!state->ask) return kAnswerInstall;
    ngi_OutputStringC question;
    FormatMessageById(string_manager_, &question, 0, question_id, question_text,
                      installed_version.c_str());
    ngi_OutputStringC heading;
    FormatMessageById(string_manager_, &heading, 0, heading_id, heading_text);
    return AskInstallQuestion(description, &question, &heading);
  };
  // New contents over the installed version: checked whole (description, download, every digest)
  // first, so that a fault is found while nothing installed has been replaced.
  auto install_over_installed = [&] {
    if (!VerifyNewContents(description)) return kInstallFailed;
    return InstallContents(description, false, summary, request, state->keep, state->found,
                           state->top_level, digest_text);
  };
  // The user's choice is logged only when a log interaction exists.
  auto log_choice = [&](std::uint32_t id, const char* text) {
    if (log_interaction_ == nullptr) return;
    ngi_OutputStringC line;
    FormatMessageById(string_manager_, &line, 0, id, text);
    log_interaction_->Log(&line);
  };

  // Same version: a package of neither known kind that is not the launcher is installed over.
  // Otherwise an identical digest repairs from the cache, or counts as done for the launcher, and
  // a different digest updates after logging that it will.
  if (state->comparison == kVersionSame) {
    ShowPackageActionTitle(progress_interaction_, string_manager_, Q(title.c_str()));
    ShowVersionSubtitle(state);
    if (installed_kind == 0 && !state->launcher) {
      result = install_over_installed();
    } else {
      UseCachedSplashScreen(request, progress_interaction_);
      if (digest == kDigestSame) {
        result = state->launcher
                     ? kInstallDone
                     : ReinstallFromCache(description, request, summary, installed_kind);
      } else {
        show_main_window();
        LogWithTitle(kPackageWillBeUpdated, kPackageWillBeUpdatedText, title);
        result = install_over_installed();
      }
    }
    // A completed same-version run of the launcher reports that the latest version is installed,
    // unless UserInteractionLevel is Auto. It also shows an inform message with the agent-upgrade
    // caption when that interaction exists.
    if (result == kInstallDone && state->launcher) {
      ShowPackageActionTitle(progress_interaction_, string_manager_, Q(title.c_str()));
      ShowVersionSubtitle(state);
      if (PreferenceValue("UserInteractionLevel") != "Auto") {
        ReportError(kLatestVersionInstalled, kLatestVersionInstalledText, ArgListC());
        if (inform_interaction_ != nullptr) {
          ngi_OutputStringC caption;
          FormatMessageById(string_manager_, &caption, 0, kAgentUpgradeTitle,
                            kAgentUpgradeTitleText);
          inform_interaction_->ReportThreadError(&caption, 0, nullptr, nullptr, nullptr);
        }
      }
    }
  } else if (state->comparison == kVersionDowngrade) {
    show_main_window();
    ShowUpdateTitle(state, kDowngradeTitle, kDowngradeTitleText);
    const std::int32_t answer =
        ask(kDowngradeQuestion, kDowngradeQuestionText, kDowngradeHeading, kDowngradeHeadingText);
    if (answer == kAnswerInstall) {
      ShowUpdateTitle(state, kDowngradingTitle, kDowngradingTitleText);
      LogWithTitle(kPackageWillBeDowngraded, kPackageWillBeDowngradedText, title);
      if (digest == kDigestSame) {
        request->StampInstallDate();
        result = ReinstallFromCache(description, request, summary, installed_kind);
      } else {
        result = ConfirmDowngrade(description, request, summary, state->top_level);
      }
    } else {
      result = declined;
    }
  } else {
    // Installed older, not comparable, or a revision.
    show_main_window();
    // A revision uses its own title and question; the rest of this path is the upgrade's.
    if (revision) {
      ShowUpdateTitle(state, kRevisionTitle, kRevisionTitleText);
    } else {
      ShowUpdateTitle(state, kUpgradeTitle, kUpgradeTitleText);
    }
    const std::int32_t answer =
        revision
            ? ask(kRevisionQuestion, kRevisionQuestionText, kRevisionHeading, kRevisionHeadingText)
            : ask(kUpgradeQuestion, kUpgradeQuestionText, kUpgradeHeading, kUpgradeHeadingText);
    if (answer == kAnswerInstall) {
      log_choice(kUserChoseInstall, kUserChoseInstallText);
      ShowUpdateTitle(state, kUpgradingTitle, kUpgradingTitleText);
      LogWithTitle(kPackageWillBeUpgraded, kPackageWillBeUpgradedText, title);
      // An identical digest places the splash screen from the new description, stamps the install
      // date and reinstalls from the cache.
      if (digest == kDigestSame) {
        PlaceSplashScreen(RetrieveSplashScreen(description, progress_interaction_), request,
                          progress_interaction_);
        request->StampInstallDate();
        result = ReinstallFromCache(description, request, summary, installed_kind);
      } else {
        result = install_over_installed();
      }
    } else {
      log_choice(kUserChoseCancel, kUserChoseCancelText);
      result = declined;
    }
  }
  // All three branches end here, so the installed description goes back exactly once on these
  // paths.
  installed_request.ReturnDocument(installed);
  return result;
}

// Installs an older version over the installed one. Unless the description has a format and
// AutoRedundancy is true, it first verifies the new contents, keeps a copy of the installed
// version and uninstalls it, asking when removal fails. The install runs with PkgDowngrade set,
// and a result that does not complete restores the copied version.
std::int32_t lod_PkgInstallerC::ConfirmDowngrade(osd_DocumentI* description,
                                                 LaunchRequestC* request, PkgSummaryC* summary,
                                                 bool top_level) {
  // Marks the installer as running a nested install; nothing here resets it.
  nested_install_ = true;
  const char* format = nullptr;
  const bool has_format = description->GetFormat(&format) && format != nullptr;
  const bool skip_uninstall = has_format && CurrentPreferenceTrue("AutoRedundancy");
  // What puts the installed version back should the older one still not install.
  InstalledCopyC installed_copy;
  if (!skip_uninstall) {
    // Nothing of the installed version goes before the older one is known to be installable.
    if (!VerifyNewContents(description)) return kInstallFailed;
    // The entry's record as the cache holds it: its install date and policy, its catalog name.
    LaunchRequestC installed_entry(*request);
    // The entry is looked up in the current store of the PkgType's store set. Find's result is
    // ignored, so the copy proceeds with whatever the entry then holds.
    if (lod_MultiAppInfoStoreC* store =
            GetAppStoreSet(Q(PreferenceValue("PkgType").c_str()))->GetCurrentStore()) {
      (void)store->Find(&installed_entry, Q(request->GetName()), request->GetInstallProfile());
    }
    (void)installed_copy.Take(installed_entry);
    zud_LauncherAppC* installed =
        FindAppInAppCaches(Q(request->GetName()), request->GetInstallProfile());
    // Uninstall is called through the lod_PkgInstallerI interface, on a copy of the request.
    const std::int32_t removed = static_cast<lod_PkgInstallerI*>(this)->Uninstall(
        summary, LaunchRequestC(*request), installed);
    // When removal fails the user is asked whether to downgrade anyway. Without an interaction
    // manager or a query interaction, the downgrade goes ahead.
    if (removed != kInstallDone) {
      auto* query = interaction_manager_ != nullptr
                        ? static_cast<ngi_QueryInteractionI*>(
                              interaction_manager_->GetInteraction(InteractionIdQuery))
                        : nullptr;
      std::int32_t answer = kAnswerInstall;
      if (query != nullptr) {
        const std::string title = SummaryTitle(summary);
        ngi_OutputStringC message;
        FormatMessageById(string_manager_, &message, 0, kCannotUninstallCurrent,
                          kCannotUninstallCurrentText, title.c_str());
        ngi_OutputStringC heading;
        FormatMessageById(string_manager_, &heading, 0, kCannotUninstallHeading,
                          kCannotUninstallHeadingText, title.c_str());
        answer = query->AskMessage(kDowngradeAnyway, kAnswerInstall, &message, &heading, nullptr,
                                   nullptr, nullptr);
        interaction_manager_->ReleaseInteraction(query);
      }
      // Only an explicit No cancels; any other answer continues.
      if (answer == kAnswerNo) return kInstallCancelled;
    }
  }
  // PkgDowngrade is True only while InstallPackage runs, and is removed from the current
  // environment afterwards; the early returns above never set it.
  SetRawPreference("PkgDowngrade", "True");
  const std::int32_t result = InstallPackage(description, request, summary, top_level);
  GetCurrentContext()->GetEnvironment()->Remove(FromSystem8("PkgDowngrade"));
  // A put-back needs a result that did not complete and a taken copy. With skip_uninstall no copy
  // was taken, so nothing is restored.
  if (!IsCompletedResult(result) && installed_copy.IsTaken()) {
    PutBackInstalledVersion(installed_copy);
  }
  return result;
}

// Restores the version a failed downgrade removed. It loads the copied description and prepares a
// store entry under the old catalog name. It then fills that entry from the copy, reinstalls from
// the cache and logs whether this worked.
void lod_PkgInstallerC::PutBackInstalledVersion(const InstalledCopyC& copy) {
  LaunchRequestC record(copy.Record());
  const QVTStringC name = Q(record.GetName());
  const QVTStringC profile = record.GetInstallProfile();
  lod_MultiAppInfoStoreC* store =
      GetAppStoreSet(Q(PreferenceValue("PkgType").c_str()))->GetCurrentStore();
  LaunchRequestC entry;
  // An installed version that was never removed stays as it is.
  if (store == nullptr || (store->Find(&entry, name, profile) && entry.HasDescriptionFile())) {
    return;
  }
  osd_DocumentFactoryC factory;
  osd_DocumentI* installed = factory.LoadDocument(copy.DescriptionPath().c_str(), nullptr);
  // The entry is made again under the catalog name it had, not the copy's place.
  if (installed != nullptr) installed->SetSourcePath(record.GetAliasOrName());
  // Each step runs only if the one before succeeded, and DiscardPackage must succeed too for the
  // entry to count as restored.
  bool restored = installed != nullptr && store->PreparePackage(installed, profile) &&
                  store->Find(&entry, name, profile) && copy.PutInto(entry) &&
                  store->DiscardPackage(&entry);
  if (restored) {
    // The entry gets back the recorded version's policy.
    entry.GetPolicy() = record.GetPolicy();
    std::int32_t kind = 0;
    if (entry.HasFile(".krc")) {
      kind = kPackageKindImplementation;
    } else if (entry.HasFile(".cab")) {
      kind = kPackageKindCabinet;
    }
    // The put-back's own outcome stays out of the failed install's summary; its archive runs
    // for the package by its name, as every install's does.
    PkgSummaryC put_back;
    put_back.SetName(name.CStr());
    // restored stays true only if the entry is updated and the reinstall from the cache completes.
    restored = store->UpdatePackageEntry(&entry) &&
               IsCompletedResult(ReinstallFromCache(installed, &entry, &put_back, kind));
  }
  factory.ReleaseDocument(installed);
  // Either outcome is logged with the package name.
  if (restored) {
    LogWithTitle(kInstalledVersionPutBack, kInstalledVersionPutBackText, name.CStr());
  } else {
    GetLogManager()->LogMessage(kLogCategoryGeneral, 0, kInstalledVersionNotPutBack,
                                kInstalledVersionNotPutBackText, name.CStr());
  }
}
