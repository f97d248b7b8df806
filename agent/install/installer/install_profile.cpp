// The choice of the install profile a package goes to, and the question that leaves it to the
// user.
#include "agent/install/installer/install_profile.h"

#include <algorithm>
#include <string>

#include "agent/describe/lines/web_line.h"
#include "agent/describe/osd/osd_objects.h"
#include "agent/driver_base/access_rights.h"
#include "agent/install/installer/find_existing.h"
#include "agent/install/installer/pkg_installer.h"
#include "agent/install/pkgcache/app_store.h"
#include "agent/install/records/install_text.h"
#include "common/foundation/text_conversions.h"
#include "common/interact_api/interaction_manager.h"
#include "common/interact_api/interactions.h"
#include "common/interact_api/output_string.h"
#include "common/log/log_manager.h"
#include "common/prefs/env_environment.h"
#include "common/prefs/env_opts.h"
#include "common/prefs/env_param.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/kit_context.h"
#include "common/runtime/error_report.h"
#include "common/runtime/os_version.h"

namespace {

// The profile words, which are also the values stored in InstallProfile. Every comparison against
// them is exact, so letter case is normalised only by ProfileOfDefault.
constexpr char kPublic[] = "Public";
constexpr char kPrivate[] = "Private";
constexpr char kLauncher[] = "Launcher";
constexpr char kCallout[] = "Callout";
constexpr char kHighest[] = "Highest";

constexpr std::int32_t kProfileLogLevel = 6;

QVTStringC Q(const char* text) { return QVTStringC::FromText(text); }

// Looks the name up in the profile's cache of the store; a missing store or request finds
// nothing. The request is filled when the package is there.
bool FindInStore(lod_MultiAppInfoStoreC* store, LaunchRequestC* request, const std::string& name,
                 const char* profile) {
  if (store == nullptr) return false;
  // Find needs a request, so when the caller gives none the match lands in this throwaway and only
  // the bool is kept.
  LaunchRequestC scratch;
  return store->Find(request != nullptr ? request : &scratch, Q(name.c_str()), Q(profile));
}

// Whether the package is in the profile: its package cache, else its application cache.
bool FoundInProfile(lod_MultiAppInfoStoreC* store, LaunchRequestC* request, const std::string& name,
                    const char* profile) {
  if (FindInStore(store, request, name, profile)) return true;
  // The application caches are consulted only after the store misses, and this path fills no
  // request.
  return FindAppInAppCaches(Q(name.c_str()), Q(profile)) != nullptr;
}

// The profile word of a USERDOMAIN's DEFAULT (letter case ignored); "Highest" for anything else.
const char* ProfileOfDefault(const char* text) {
  // Returning the constant normalises spelling: DEFAULT='public' gives "Public", and a null or
  // unknown text such as 'Everyone' gives "Highest".
  if (text == nullptr) return kHighest;
  for (const char* word : {kCallout, kHighest, kPublic, kPrivate}) {
    if (EqualsAsciiNoCase(text, word)) return word;
  }
  return kHighest;
}

// The first USERDOMAIN child of the description, or null.
const osd_UserDomainI* FirstUserDomain(const osd_DocumentI* description) {
  if (description == nullptr) return nullptr;
  osd_IteratorC it;
  osd_IteratorC end;
  // Only direct children are walked, and the first USERDOMAIN wins.
  for (description->Begin(&it); it.NotEquals(*description->End(&end)); it.Next()) {
    if (osd_IsA<osd_UserDomainC>(it.Current())) {
      return static_cast<const osd_UserDomainC*>(it.Current());
    }
  }
  return nullptr;
}

std::string DocumentText(const osd_DocumentI* description,
                         bool (osd_DocumentI::*getter)(const char**) const) {
  const char* text = nullptr;
  // A null description, a failed getter and a null text all give "", so callers read empty as
  // absent.
  if (description == nullptr || !(description->*getter)(&text) || text == nullptr) return "";
  return text;
}

const char* TrueOrFalse(bool value) { return value ? "True" : "False"; }

void LogProfile(std::uint32_t id, const char* text, const std::string& profile) {
  GetLogManager()->LogMessage(kLogCategoryGeneral, kProfileLogLevel, id, text, profile.c_str());
}

std::string Formatted(ngi_StringManagerI* strings, std::uint32_t id, const char* text,
                      const char* argument) {
  ngi_OutputStringC out;
  FormatMessageById(strings, &out, 0, id, text, argument);
  return out.GetText();
}

}  // namespace

// Picks the profile for the package and stores it in InstallProfile. The optional flags report
// whether the package already sits there (found), whether the user is left to decide with this
// profile only preselected (keep), and whether it went to the launcher profile. Returns
// kProfileChosen, or kProfileNotPermitted after logging and showing a refusal.
std::int32_t lod_PkgInstallerC::ChooseInstallProfile(const osd_DocumentI* description,
                                                     LaunchRequestC* public_request,
                                                     LaunchRequestC* private_request,
                                                     LaunchRequestC* launcher_request,
                                                     LaunchRequestC* callout_request, bool* found,
                                                     bool* keep, bool* launcher) {
  bool found_flag = false;
  bool keep_flag = false;
  bool launcher_flag = false;
  std::int32_t result = kProfileChosen;
  // Highest means no fixed profile yet; later branches either resolve it or keep it for the user's
  // question.
  std::string profile = kHighest;

  // The description's TYPE picks the store before PkgType does, so TYPE='Policy' searches the
  // policy store.
  std::string category = DocumentText(description, &osd_DocumentI::GetType);
  if (category.empty()) category = RawPreferenceValue("PkgType");
  lod_MultiAppInfoStoreC* store = GetAppStoreSet(Q(category.c_str()))->GetCurrentStore();
  const std::string name = DocumentText(description, &osd_DocumentI::GetName);

  // The callout profile takes the package whatever the user's rights; its caches stand in for
  // both user caches.
  const auto choose_callout = [&]() {
    // Rights are never checked here, so the result stays kProfileChosen. found comes from the
    // callout store only, not from the application caches.
    const std::string callout_cache = RawPreferenceValue("CalloutPkgCache");
    SetRawPreference("PublicPkgCache", callout_cache);
    SetRawPreference("PrivatePkgCache", callout_cache);
    found_flag = FindInStore(store, callout_request, name, kCallout);
    profile = kCallout;
  };

  // Tested first, so self-update beats a forced Callout, an imposed profile and missing rights.
  // found is true even if the launcher lookup misses.
  if (description != nullptr && description->IsSelfUpdate()) {
    SetRawPreference("IsDependent", "False");
    SetRawPreference("PublicPkgCache", RawPreferenceValue("PkgCacheDirectory"));
    (void)FindInStore(store, launcher_request, name, kLauncher);
    profile = kLauncher;
    found_flag = true;
    launcher_flag = true;
  } else if (RawPreferenceValue("InstallProfile") == kCallout) {
    // Reached only on an exact "Callout"; "callout" takes the rights-based path.
    choose_callout();
  } else {
    // A profile is searched only if it is writable, so a package in an unwritable cache counts as
    // absent. For example, no private rights with Tool in the private cache ends in Public with
    // found false.
    const bool private_ok = CanModifyProfile(kPrivate);
    const bool private_found = private_ok && FoundInProfile(store, private_request, name, kPrivate);
    const bool public_ok = CanModifyProfile(kPublic);
    const bool public_found = public_ok && FoundInProfile(store, public_request, name, kPublic);

    bool inherit = true;
    bool user_select = true;
    const OsVersionC version;
    // Off the NT platform the USERDOMAIN is ignored, and both flags keep their default of true.
    if (version.PlatformCode() == OsVersionC::kWin32Nt) {
      if (const osd_UserDomainI* domain = FirstUserDomain(description)) {
        domain->GetInherit(&inherit);
        domain->GetUserSelect(&user_select);
        const char* default_profile = nullptr;
        if (!domain->GetDefault(&default_profile)) default_profile = nullptr;
        profile = ProfileOfDefault(default_profile);
      }
    }
    // A non-empty Install preference takes the decision away from the user.
    if (!RawPreferenceValue("Install").empty()) user_select = false;

    // The branch order is the priority: callout default, imposed profile, the user's choice, where
    // the package already is, resolving Highest, and finally the description's default.
    if (profile == kCallout) {
      choose_callout();
    } else if (inherit &&
               ParseBoolText(FromSystem8(RawPreferenceValue("InstallerSetUserDomain").c_str()),
                             false)) {
      // Imposes the earlier InstallProfile, such as one written by a previous call, since every
      // call ends by setting InstallerSetUserDomain to True. found holds only for Public or
      // Private where that search hit.
      profile = RawPreferenceValue("InstallProfile");
      found_flag = (profile == kPublic && public_found) || (profile == kPrivate && private_found);
    } else if (user_select && public_ok && private_ok && public_found == private_found) {
      // When both profiles are writable and the searches agree (found in both or in neither), the
      // user decides. Private is preselected when the package is in both; otherwise Highest or the
      // description's default stays.
      found_flag = public_found && private_found;
      keep_flag = true;
      if (private_found) profile = kPrivate;
    } else if (public_found || private_found) {
      found_flag = true;
      // Private wins when both profiles hold the package but the user may not choose.
      profile = private_found ? kPrivate : kPublic;
    } else if (profile == kHighest && (public_ok || private_ok)) {
      profile = public_ok ? kPublic : kPrivate;
    } else if ((profile == kPublic && public_ok) || (profile == kPrivate && private_ok)) {
      // The description's default is allowed.
    } else {
      // The unresolved profile is kept and still stored below. Both rights are logged as True or
      // False, and one error is shown.
      result = kProfileNotPermitted;
      log_LogManagerI* log = GetLogManager();
      log->LogMessage(kLogCategoryGeneral, kProfileLogLevel, kNoInstallPermission,
                      kNoInstallPermissionText);
      log->LogMessage(kLogCategoryGeneral, kProfileLogLevel, kPublicCacheAccess,
                      kPublicCacheAccessText, TrueOrFalse(public_ok));
      log->LogMessage(kLogCategoryGeneral, kProfileLogLevel, kPrivateCacheAccess,
                      kPrivateCacheAccessText, TrueOrFalse(private_ok));
      LogProfile(kInstallationProfile, kInstallationProfileText, profile);
      ReportErrorNoArgs(kInstallNotPermitted, kInstallNotPermittedText);
      ShowReportedErrors();
    }
  }

  // Written on every path, refusal included, so a later call with inherit set imposes this
  // profile.
  SetRawPreference("InstallProfile", profile);
  SetRawPreference("InstallerSetUserDomain", "True");
  if (result == kProfileChosen) {
    if (keep_flag) {
      // A decision left to the user logs the default-choice text, marking the profile as only
      // preselected.
      LogProfile(kDefaultProfileChoice, kDefaultProfileChoiceText, profile);
    } else {
      LogProfile(kInstallationProfile, kInstallationProfileText, profile);
    }
  }
  if (found != nullptr) *found = found_flag;
  if (keep != nullptr) *keep = keep_flag;
  if (launcher != nullptr) *launcher = launcher_flag;
  return result;
}

// Asks whether the package goes to all users (Public) or personal use (Private) and, on an answer,
// stores it in *profile and InstallProfile. Returns kProfileChosen, kProfileQuestionCancelled on
// Cancel, or kProfileQuestionFailed for other answers or indexes. In the last two cases nothing is
// changed or logged.
std::int32_t lod_PkgInstallerC::AskInstallProfile(bool update, const QVTStringC& title,
                                                  QVTStringC* profile) {
  // The choices are separated by ';': a title holding one would split a choice in two and shift
  // the answers' meaning, so the choices show it as ','.
  std::string choice_title = title.CStr();
  std::replace(choice_title.begin(), choice_title.end(), ';', ',');
  const std::string all_users = update ? Formatted(string_manager_, kUpdateForAllUsers,
                                                   kUpdateForAllUsersText, choice_title.c_str())
                                       : Formatted(string_manager_, kInstallForAllUsers,
                                                   kInstallForAllUsersText, choice_title.c_str());
  const std::string personal =
      update
          ? Formatted(string_manager_, kUpdateForUser, kUpdateForUserText, choice_title.c_str())
          : Formatted(string_manager_, kInstallForUser, kInstallForUserText, choice_title.c_str());
  // Choice 0 is all users and choice 1 is personal; the index maps back to Public and Private in
  // that order. The update flag only alters the wording.
  const ngi_OutputStringC choices((all_users + ";" + personal).c_str());
  ngi_OutputStringC question;
  FormatMessageById(string_manager_, &question, 0, kProfileQuestion, kProfileQuestionText,
                    title.CStr());
  ngi_OutputStringC heading;
  FormatMessageById(string_manager_, &heading, 0, kProfileQuestionHeading,
                    kProfileQuestionHeadingText);

  const std::string current = profile != nullptr ? profile->CStr() : "";
  // Only an exact "Private" preselects personal; "private", "Highest" or a null profile preselect
  // all users.
  std::int32_t index = current == kPrivate ? 1 : 0;
  // When the question is not asked, as outside an install run, this Ok plus the preselected index
  // is the answer. So Private stays Private and anything else becomes Public.
  std::int32_t answer = QueryAnswerOk;
  ngi_QueryInteractionI* query = nullptr;
  if ((GetCurrentContext()->GetRunFlags() & KRContextC::kRunFlagInstall) != 0 &&
      interaction_manager_ != nullptr) {
    query = static_cast<ngi_QueryInteractionI*>(
        interaction_manager_->GetInteraction(InteractionIdQuery));
    // Without a query interaction the question takes its default answer.
    if (query != nullptr) {
      answer = query->AskRadioSelection(kProfileQuestionStyle, QueryAnswerOk, &question, &heading,
                                        nullptr, nullptr, nullptr, &choices, &index);
    }
  }

  std::int32_t result = kProfileQuestionFailed;
  std::string chosen;
  // Cancel gives kProfileQuestionCancelled. An Ok with an index outside 0..1, such as 2 or -1, or
  // any other answer leaves kProfileQuestionFailed.
  if (answer == QueryAnswerCancel) {
    result = kProfileQuestionCancelled;
  } else if (answer == QueryAnswerOk && (index == 0 || index == 1)) {
    chosen = index == 0 ? kPublic : kPrivate;
    if (profile != nullptr) *profile = Q(chosen.c_str());
    SetRawPreference("InstallProfile", chosen);
    result = kProfileChosen;
  }
  if (result == kProfileChosen) {
    LogProfile(kInstallationProfile, kInstallationProfileText, chosen);
  }
  // The query taken above is handed back on every path.
  if (query != nullptr) interaction_manager_->ReleaseInteraction(query);
  return result;
}
