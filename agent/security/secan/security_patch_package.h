// Security-patch packages in the installer: a package whose description marks it as the carrier
// of one security patch is recognised here, and installed or skipped by what the security
// analysis says about its patch. The installer's own operations DetectSecurityPatchPackage and
// CheckSecurityPatchStatus forward to the free functions of the same names.
//
// Preferences written: SecurityPatchName (the current patch, see JoinSecurityPatchName),
// AdoptionPackage, RunSecurityPatchInstaller ("True" when the package is to install a missing
// or undecided patch) and SecurityPatchStatus (the status name). Read: SecurityPatchName,
// InstallProfile (logged beside a skipped package) and AllowedPkgSubtypes.
#pragma once

#include <cstdint>

#include "agent/security/secan/security_analysis.h"
#include "common/foundation/string_handle.h"

class osd_DocumentI;

// Log lines (category 'G', level 0); %1$S is the bulletin, %2$S the patch name.
inline constexpr std::uint32_t kSecurityPatchDetected = 0xE00A0002;
inline constexpr char kSecurityPatchDetectedText[] =
    "\1\1i\1Detected security patch package: %1$S/%2$S";
inline constexpr std::uint32_t kSecurityPatchNotAnalyzed = 0xE00A0003;
inline constexpr char kSecurityPatchNotAnalyzedText[] =
    "\1\1i\1Skipping installation of security patch %1$S/%2$S because it has not been analyzed";
inline constexpr std::uint32_t kSecurityPatchNotApplicable = 0xE00A0004;
inline constexpr char kSecurityPatchNotApplicableText[] =
    "\1\1i\1Skipping installation of security patch %1$S/%2$S because it is not applicable to "
    "this computer";
inline constexpr std::uint32_t kSecurityPatchObsoleted = 0xE00A0005;
inline constexpr char kSecurityPatchObsoletedText[] =
    "\1\1i\1Skipping installation of security patch %1$S/%2$S because is has been obsoleted";
inline constexpr std::uint32_t kSecurityPatchInfoLoaded = 0xE00A0007;
inline constexpr char kSecurityPatchInfoLoadedText[] =
    "\1\1i\1Security patch information loaded successfully";
inline constexpr std::uint32_t kSecurityPatchInfoFailed = 0xE00A0008;
inline constexpr char kSecurityPatchInfoFailedText[] =
    "\1\1e\1FAILED to load security patch information";
inline constexpr std::uint32_t kSecurityPatchSuperseded = 0xE00A0012;
inline constexpr char kSecurityPatchSupersededText[] =
    "\1\1i\1Skipping installation of security patch %1$S/%2$S because it has been superseded";
inline constexpr std::uint32_t kSecurityPatchMissing = 0xE00A0013;
inline constexpr char kSecurityPatchMissingText[] =
    "\1\1i\1Security patch %1$S/%2$S is not installed on this computer so its package will be "
    "installed";
inline constexpr std::uint32_t kSecurityPatchApplied = 0xE00A0014;
inline constexpr char kSecurityPatchAppliedText[] =
    "\1\1i\1Security patch %1$S/%2$S has been previously applied to this computer so its "
    "package will NOT be installed";
// Logged before every skip: the install profile, the package's name and version.
inline constexpr std::uint32_t kSkippedPackageProfile = 0xE00200A5;
inline constexpr char kSkippedPackageProfileText[] =
    "\1\1i\1InstallProfile = %1$S, PackageName = %2$S, PackageVersion = %3$S";

// The package subtypes of security patches, and their kinds.
inline constexpr char kSecurityPatchSubtype[] = "SecurityPatch";
inline constexpr char kWindowsPatchSubtype[] = "SecurityPatch:MicrosoftWindows";
inline constexpr char kOfficePatchSubtype[] = "SecurityPatch:MicrosoftOffice";

// True for a security-patch package: SecurityPatchName already set (its three parts go to the
// outputs when there are exactly three; the description is not read), or a "SecurityPatch"
// property of the description that reads true ("True" or "Yes"). The properties "BulletinID",
// "PatchName" and "DownloadLocation" (names compared ignoring case; the last of each counts) go
// to the outputs, "AdoptionPackage" to the preference of that name. For a security-patch
// package the detection is logged and SecurityPatchName is set from the outputs. The outputs
// are passed in empty; a null description has no properties.
bool DetectSecurityPatchPackage(const osd_DocumentI* description, StringC* bulletin_id,
                                StringC* patch_name, StringC* download_location);

// True when the package may go on: its patch is missing or undecided (NotApplied or Unknown:
// RunSecurityPatchInstaller is set to "True"), or was applied before. The first call of the
// process obtains the analysis object (GetSecurityAnalysis) and loads its information once;
// every call logs the decision and sets SecurityPatchStatus.
bool CheckSecurityPatchStatus(const osd_DocumentI* description, const StringC& bulletin_id,
                              const StringC& patch_name, const StringC& download_location);

// The SecurityPatchName value: bulletin "|" patch name "|" location, with a "\" put before every
// "|" and "\" of the location (the first two parts are taken as they are).
StringC JoinSecurityPatchName(const StringC& bulletin_id, const StringC& patch_name,
                              const StringC& download_location);
// The reverse: splits at every "|" not preceded by "\", trims blanks and tabs from each part and
// keeps empty parts; only a value of exactly three parts is accepted (true), and only then are
// the outputs set, the third with every "\" removed and the character after it kept.
bool SplitSecurityPatchName(const StringC& value, StringC* bulletin_id, StringC* patch_name,
                            StringC* download_location);

// Whether AllowedPkgSubtypes admits the subtype: its pieces (split at ";" and ",", blanks
// trimmed, compared ignoring case), where "SecurityPatch" admits both security-patch subtypes;
// an empty value admits every subtype.
bool IsPackageSubtypeAllowed(const StringC& subtype);

// What CheckSecurityPatchStatus keeps for the life of the process: the analysis object, got
// once from the getter, and whether its information has been loaded (tried once, whatever the
// outcome). The process's own session uses GetSecurityAnalysis; tests make sessions of their own.
class SecurityPatchSessionC {
 public:
  using AnalysisGetterF = VldSecurityAnalysisI* (*)();

  explicit SecurityPatchSessionC(AnalysisGetterF getter) : getter_(getter) {}
  SecurityPatchSessionC(const SecurityPatchSessionC&) = delete;
  SecurityPatchSessionC& operator=(const SecurityPatchSessionC&) = delete;

  // CheckSecurityPatchStatus with this session's analysis.
  bool CheckStatus(const osd_DocumentI* description, const StringC& bulletin_id,
                   const StringC& patch_name, const StringC& download_location);

 private:
  AnalysisGetterF getter_;
  VldSecurityAnalysisI* analysis_ = nullptr;
  bool obtained_ = false;
  bool loaded_ = false;
};
