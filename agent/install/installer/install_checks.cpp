// The installer's checks that every install uses: whether installing is allowed in the run,
// whether a dependency fits the platform, whether a description's prerequisites hold, and the
// end of a package's scope.
#include <cstring>

#include "agent/describe/osd/osd_objects.h"
#include "agent/install/installer/pkg_installer.h"
#include "agent/install/installer/prerequisites.h"
#include "agent/install/records/install_text.h"
#include "agent/install/rules/implementation_rules.h"
#include "agent/security/secan/security_patch_package.h"
#include "common/foundation/arrays.h"
#include "common/foundation/text_conversions.h"
#include "common/interact_api/interactions.h"
#include "common/log/log_manager.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/kit_context.h"

namespace {

// Reads a boolean preference from the current context's environment; a name that has no value
// reads false.
bool PreferenceReadsTrue(const char* name) {
  EnvPreferencesC preferences(GetCurrentContext()->GetEnvironment());
  return preferences.GetBoolByName(FromSystem8(name), false);
}

// Writes into the current context's environment, where later reads in the same context see the
// value, such as the next CheckInstallAllowed call.
void SetPreference(const char* name, const char* value) {
  EnvPreferencesC preferences(GetCurrentContext()->GetEnvironment());
  preferences.SetValueByName(FromSystem8(name), FromSystem8(value));
}

// Gives the spelling that the preferences store and that the tests read back.
const char* TrueOrFalse(bool value) { return value ? "True" : "False"; }

}  // namespace

std::int32_t lod_PkgInstallerC::Install(osd_DocumentI* description, PkgSummaryC* summary,
                                        LaunchRequestC* request) {
  // Cleared before delegating, so a value left by an earlier install does not carry into this
  // top-level one.
  nested_install_ = false;
  return InstallPackage(description, request, summary, true);
}

// Keeps one answer for the whole run in two preferences: SetInstallAllowed marks that an answer
// was recorded, and InstallAllowed holds that answer. Once the marker reads true, every call
// returns the recorded answer and does not look at its description. For example, if the first
// package is refused, each later package is refused too.
std::int32_t lod_PkgInstallerC::CheckInstallAllowed(osd_DocumentI* description) {
  bool allowed = false;
  if (PreferenceReadsTrue("SetInstallAllowed")) {
    allowed = PreferenceReadsTrue("InstallAllowed");
  } else {
    // The answer is recorded whether the check passes or fails, so a refusal is also kept for the
    // run.
    allowed = CheckPrerequisites(description);
    SetPreference("InstallAllowed", TrueOrFalse(allowed));
    SetPreference("SetInstallAllowed", "True");
  }
  return allowed ? kInstallAllowedAnswer : kInstallNotAllowedAnswer;
}

// The element fits when RateElementOs gives any level but kMatchNone and, for language and for
// architecture, either no value of that kind is listed or one of the listed values matches.
std::int32_t lod_PkgInstallerC::CheckPlatformMatch(const osd_BaseI* element) {
  const PkgMatchScoreC score = RateElementOs(element, symbol_set_);
  bool languages_listed = false;
  const bool language_matches =
      MatchElementValues(element, kPlatformValueLanguage, &languages_listed);
  bool architectures_listed = false;
  const bool architecture_matches =
      MatchElementValues(element, kPlatformValueArchitecture, &architectures_listed);
  // The listed flags tell "nothing listed", which means no restriction, apart from "listed but
  // none matched". For example, LANGUAGE en alone on a de machine gives listed=true and
  // match=false, so the element is refused.
  const bool fits = score.level != kMatchNone && (!architectures_listed || architecture_matches) &&
                    (!languages_listed || language_matches);
  return fits ? kInstallAllowedAnswer : kInstallNotAllowedAnswer;
}

// Returns false at the first thing that is missing, in this order: the name, a fitting
// implementation, something to install, the security-patch status, then the implementation's
// prerequisites. Only the last step logs its reasons.
bool lod_PkgInstallerC::CheckPrerequisites(osd_DocumentI* description) {
  if (description == nullptr) return false;
  const char* name = nullptr;
  if (!description->GetName(&name) || name == nullptr || name[0] == '\0') return false;
  const osd_ImplementationI* implementation =
      SelectImplementation(description, symbol_set_, nullptr);
  if (implementation == nullptr) return false;
  // An implementation with neither a code base nor a dependency has nothing to install.
  if (!HasCodeBaseChild(implementation) && !HasDependencyChild(implementation)) return false;

  StringC bulletin_id;
  StringC patch_name;
  StringC download_location;
  const bool security_patch =
      DetectSecurityPatchPackage(description, &bulletin_id, &patch_name, &download_location);
  // Written for every description that gets this far, so a package that is not a patch replaces a
  // True left by a patch before it.
  SetPreference("IsSecurityPatch", TrueOrFalse(security_patch));
  if (security_patch) {
    const bool go_on =
        CheckSecurityPatchStatus(description, bulletin_id, patch_name, download_location);
    // The SecurityPatchStatus preference is saved to the policy symbol file before go_on is acted
    // on, so the status is written even when the patch is refused.
    EnvPreferencesC preferences(GetCurrentContext()->GetEnvironment());
    SavePolicySymbolFile(FromSystem8("SecurityPatchStatus"),
                         preferences.GetValueByName(FromSystem8("SecurityPatchStatus"), true));
    if (!go_on) return false;
  }

  StringArrayC failures;
  // The :: prefix reaches the free function; inside the class, the member of the same name would
  // hide it.
  if (::CheckPrerequisites(implementation, &failures)) return true;
  // Logs one message per failure, in the order the free check returned them, each naming the
  // package.
  for (std::uint32_t i = 0; i < failures.Count(); ++i) {
    const QVTStringC text = QVTStringC::FromStringC(*failures.At(i));
    GetLogManager()->LogMessage(kLogCategoryGeneral, 0, kPrerequisiteNotMet,
                                kPrerequisiteNotMetText, name, text.CStr());
  }
  return false;
}

// Pops the context that was pushed for the package and refreshes the progress logo when a progress
// interaction exists; it always returns true.
bool lod_PkgInstallerC::EndPackageScope() {
  GetCurrentContext()->Pop();
  if (progress_interaction_ != nullptr) progress_interaction_->RefreshLogo();
  return true;
}

bool lod_PkgInstallerC::ShouldAskBeforeInstall(bool top_level) const {
  // A top-level package reads AskBeforeInstalling and a dependency reads AskAboutDependencies; an
  // unset preference means the installer does not ask.
  return PreferenceReadsTrue(top_level ? "AskBeforeInstalling" : "AskAboutDependencies");
}

bool lod_PkgInstallerC::DetectSecurityPatchPackage(const osd_DocumentI* description,
                                                   StringC* bulletin_id, StringC* patch_name,
                                                   StringC* download_location) {
  // The :: prefix calls the free function; without it, this member would call itself.
  return ::DetectSecurityPatchPackage(description, bulletin_id, patch_name, download_location);
}

bool lod_PkgInstallerC::CheckSecurityPatchStatus(const osd_DocumentI* description,
                                                 const StringC& bulletin_id,
                                                 const StringC& patch_name,
                                                 const StringC& download_location) {
  // The :: prefix calls the free function of the same name rather than this member.
  return ::CheckSecurityPatchStatus(description, bulletin_id, patch_name, download_location);
}
