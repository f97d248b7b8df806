/*
 * Decides, for a package about to be installed, whether it is a security patch and whether it
 * should run. DetectSecurityPatchPackage takes the bulletin, patch name and download location from
 * the SecurityPatchName preference when the run has already set it, else from the package
 * description, and stores the three joined back into that preference. CheckSecurityPatchStatus
 * asks the process-wide session, which obtains and loads the analysis object once, for the patch's
 * record and turns its status into a yes or no, log lines and preferences. AllowedPkgSubtypes
 * limits both the patch kinds loaded and the subtypes IsPackageSubtypeAllowed admits.
 */
#include "agent/security/secan/security_patch_package.h"

#include <memory>

#include "agent/describe/osd/osd_objects.h"
#include "agent/security/secan/security_patch_information.h"
#include "common/foundation/arrays.h"
#include "common/foundation/string_hash.h"
#include "common/foundation/text_conversions.h"
#include "common/log/log_manager.h"
#include "common/prefs/env_opts.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/preference_names.h"

namespace {

constexpr std::int32_t kSecurityPatchLogLevel = 0;
// Escapes '|' inside the download location so the joined name splits back into exactly three
// parts.
constexpr std::uint32_t kEscapeChar = '\\';

bool IsNamed(const StringC& name, const char* wanted) {
  return StringEqualsIgnoreCase(name, FromAscii(wanted));
}

// A text of the description (NAME, VERSION), empty when absent.
StringC DocumentText(const osd_DocumentI* description,
                     bool (osd_DocumentI::*get)(const char**) const) {
  const char* text = nullptr;
  // A null description, a failed getter or a null text all give an empty string.
  if (description == nullptr || !(description->*get)(&text) || text == nullptr) return StringC();
  return StringC::FromText(text, kEncSystem8);
}

void LogPatchLine(std::uint32_t id, const char* text, const StringC& bulletin_id,
                  const StringC& patch_name) {
  GetLogManager()->LogMessage(kLogCategoryGeneral, kSecurityPatchLogLevel, id, text, &bulletin_id,
                              &patch_name);
}

// The security kinds that AllowedPkgSubtypes admits.
std::uint32_t AllowedPatchKinds() {
  // 0 when neither patch subtype is admitted; the load is then asked for no patch kinds.
  std::uint32_t kinds = 0;
  if (IsPackageSubtypeAllowed(FromAscii(kWindowsPatchSubtype)))
    kinds |= kSecurityKindWindowsPatches;
  if (IsPackageSubtypeAllowed(FromAscii(kOfficePatchSubtype))) kinds |= kSecurityKindOfficePatches;
  return kinds;
}

SecurityPatchSessionC& ProcessSession() {
  // Made on the first call and kept for the process, so the analysis object is obtained and loaded
  // at most once per process.
  static SecurityPatchSessionC session(&GetSecurityAnalysis);
  return session;
}

}  // namespace

StringC JoinSecurityPatchName(const StringC& bulletin_id, const StringC& patch_name,
                              const StringC& download_location) {
  const StringC bar = FromAscii("|");
  // The order is bulletin|patch|location; only the location is escaped, and the other two go in as
  // they are.
  return bulletin_id.Concat(bar)
      .Concat(patch_name)
      .Concat(bar)
      .Concat(download_location.Escape(bar, kEscapeChar));
}

bool SplitSecurityPatchName(const StringC& value, StringC* bulletin_id, StringC* patch_name,
                            StringC* download_location) {
  const std::unique_ptr<StringArrayC> parts =
      SplitStringWithEscape(value, FromAscii("|"), true, true, kEscapeChar);
  // Anything but three parts gives false and leaves all three outputs untouched.
  if (parts == nullptr || parts->Count() != 3) return false;
  *bulletin_id = *parts->At(0);
  *patch_name = *parts->At(1);
  *download_location = parts->At(2)->Unescape(kEscapeChar);
  return true;
}

bool IsPackageSubtypeAllowed(const StringC& subtype) {
  StringSetC allowed(true);
  const StringC value = EnvPreferencesC().GetValueByName(PreferenceNames::AllowedPkgSubtypes);
  // An empty preference leaves the set empty, and an empty set admits every subtype; so does a
  // value that splits into no pieces.
  if (!value.IsEmpty()) {
    const std::unique_ptr<StringArrayC> pieces = SplitString(value, FromAscii(";,"), true, true);
    for (std::uint32_t i = 0; pieces != nullptr && i < pieces->Count(); ++i) {
      const StringC& piece = *pieces->At(i);
      // Pieces are kept lowercased; naming the security-patch subtype also admits the Windows and
      // Office patch subtypes.
      allowed.Add(piece.ToLower());
      if (IsNamed(piece, kSecurityPatchSubtype)) {
        allowed.Add(FromAscii(kWindowsPatchSubtype));
        allowed.Add(FromAscii(kOfficePatchSubtype));
      }
    }
  }
  return allowed.Count() == 0 || allowed.Contains(subtype);
}

bool DetectSecurityPatchPackage(const osd_DocumentI* description, StringC* bulletin_id,
                                StringC* patch_name, StringC* download_location) {
  EnvPreferencesC preferences;
  bool is_patch = false;
  // A value set by an earlier call in this run takes precedence over the description.
  const StringC current = preferences.GetValueByName(PreferenceNames::SecurityPatchName);
  if (!current.IsEmpty()) {
    // A package of a run that already knows its patch; a malformed value leaves the outputs as
    // the caller passed them.
    is_patch = true;
    SplitSecurityPatchName(current, bulletin_id, patch_name, download_location);
  } else if (description != nullptr) {
    osd_IteratorC it;
    osd_IteratorC end;
    // Properties are matched ignoring case; a later property of the same name overwrites an
    // earlier one, and a missing one leaves its output as the caller passed it.
    for (description->Begin(&it); it.NotEquals(*description->End(&end)); it.Next()) {
      if (!osd_IsA<osd_PropertyC>(it.Current())) continue;
      const auto* property = static_cast<const osd_PropertyC*>(it.Current());
      const StringC name = property->GetName();
      const StringC value = property->GetValue();
      if (IsNamed(name, "SecurityPatch")) {
        // A false SecurityPatch does not undo an earlier true one.
        if (ParseBoolText(value, false)) is_patch = true;
      } else if (IsNamed(name, "BulletinID")) {
        *bulletin_id = value;
      } else if (IsNamed(name, "PatchName")) {
        *patch_name = value;
      } else if (IsNamed(name, "DownloadLocation")) {
        *download_location = value;
      } else if (IsNamed(name, "AdoptionPackage")) {
        // Stored whether or not the package turns out to be a patch.
        preferences.SetValueByName(PreferenceNames::AdoptionPackage, value);
      }
    }
  }
  if (is_patch) {
    LogPatchLine(kSecurityPatchDetected, kSecurityPatchDetectedText, *bulletin_id, *patch_name);
    // Written back so later calls in the run take the preference branch and see the same three
    // values.
    preferences.SetValueByName(
        PreferenceNames::SecurityPatchName,
        JoinSecurityPatchName(*bulletin_id, *patch_name, *download_location));
  }
  return is_patch;
}

bool CheckSecurityPatchStatus(const osd_DocumentI* description, const StringC& bulletin_id,
                              const StringC& patch_name, const StringC& download_location) {
  return ProcessSession().CheckStatus(description, bulletin_id, patch_name, download_location);
}

bool SecurityPatchSessionC::CheckStatus(const osd_DocumentI* description,
                                        const StringC& bulletin_id, const StringC& patch_name,
                                        const StringC& download_location) {
  if (!obtained_) {
    // Obtained once, even when the getter gives null; a null object is not asked for again.
    analysis_ = getter_ != nullptr ? getter_() : nullptr;
    obtained_ = true;
  }
  // Name and version serve only the skip log line.
  const StringC package_name = DocumentText(description, &osd_DocumentI::GetName);
  const StringC package_version = DocumentText(description, &osd_DocumentI::GetVersion);

  if (!loaded_) {
    // Set before the load so a failed load is not retried; the status only picks the log line, and
    // the check goes on either way.
    loaded_ = true;
    if (analysis_ != nullptr) {
      // replace false keeps any records the object already holds.
      const std::int32_t status = analysis_->LoadPatchInformation(AllowedPatchKinds(), false);
      if (status >= 0) {
        GetLogManager()->LogMessage(kLogCategoryGeneral, kSecurityPatchLogLevel,
                                    kSecurityPatchInfoLoaded, kSecurityPatchInfoLoadedText);
      } else {
        GetLogManager()->LogMessage(kLogCategoryGeneral, kSecurityPatchLogLevel,
                                    kSecurityPatchInfoFailed, kSecurityPatchInfoFailedText);
      }
    }
  }

  // The analysis promises a record for every patch; a missing object or record is taken as a
  // patch it does not know, which is not applicable here.
  const SecurityPatchC* patch =
      analysis_ != nullptr ? analysis_->GetPatch(bulletin_id, patch_name, download_location)
                           : nullptr;
  const std::int32_t status = patch != nullptr ? patch->Status : kPatchStatusNotApplicable;

  EnvPreferencesC preferences;
  bool result = false;
  const char* skip_text = nullptr;
  std::uint32_t skip_id = 0;
  switch (status) {
    case kPatchStatusNotApplied:
    // Unknown counts as missing: both statuses request the installer and give true.
    case kPatchStatusUnknown:
      LogPatchLine(kSecurityPatchMissing, kSecurityPatchMissingText, bulletin_id, patch_name);
      preferences.SetValueByName(PreferenceNames::RunSecurityPatchInstaller, BoolToText(true));
      result = true;
      break;
    case kPatchStatusApplied:
      // Applied passes the package without requesting the installer.
      LogPatchLine(kSecurityPatchApplied, kSecurityPatchAppliedText, bulletin_id, patch_name);
      result = true;
      break;
    case kPatchStatusNotAnalysed:
      skip_id = kSecurityPatchNotAnalyzed;
      skip_text = kSecurityPatchNotAnalyzedText;
      break;
    case kPatchStatusWarning:
      skip_id = kSecurityPatchObsoleted;
      skip_text = kSecurityPatchObsoletedText;
      break;
    case kPatchStatusNotApplicable:
      skip_id = kSecurityPatchNotApplicable;
      skip_text = kSecurityPatchNotApplicableText;
      break;
    case kPatchStatusSuperseded:
      skip_id = kSecurityPatchSuperseded;
      skip_text = kSecurityPatchSupersededText;
      break;
    // A status not listed gives false with no skip line.
    default:
      break;
  }
  // Every skip logs the install profile with the package name and version, then the reason line.
  if (skip_text != nullptr) {
    const StringC profile = preferences.GetValueByName(PreferenceNames::InstallProfile);
    GetLogManager()->LogMessage(kLogCategoryGeneral, kSecurityPatchLogLevel, kSkippedPackageProfile,
                                kSkippedPackageProfileText, &profile, &package_name,
                                &package_version);
    LogPatchLine(skip_id, skip_text, bulletin_id, patch_name);
  }
  // Recorded for every outcome, including the NotApplicable taken for a missing object or record.
  preferences.SetValueByName(PreferenceNames::SecurityPatchStatus, SecurityPatchStatusName(status));
  return result;
}
