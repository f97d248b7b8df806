// Messages about a package exist in one variant per package type: the type shifts the message
// code. The progress titles for checking, staging and installing a package are chosen this way.
#pragma once

#include <cstdint>

#include "common/runtime/com_string.h"

class ngi_ProgressInteractionI;
class ngi_StringManagerI;

inline constexpr std::uint32_t kTitleChecking = 0xE075015E;
inline constexpr char kTitleCheckingText[] = "\1\1i\1Checking \"%1$s\"";
inline constexpr std::uint32_t kTitleStaging = 0xE07500A5;
inline constexpr char kTitleStagingText[] = "\1\1i\1Staging \"%1$s\"";
inline constexpr std::uint32_t kTitleInstalling = 0xE0750145;
inline constexpr char kTitleInstallingText[] = "\1\1i\1Installing \"%1$s\"";
inline constexpr std::uint32_t kTitleStage = 0xE07500A6;
inline constexpr char kTitleStageText[] = "\1\1i\1Stage \"%1$s\"";
inline constexpr std::uint32_t kTitleInstall = 0xE0750154;
inline constexpr char kTitleInstallText[] = "\1\1i\1Install \"%1$s\"";

// The variant of a message for the package type (letter case ignored): the facility is bits 16
// to 27 of the id, the code its low 16 bits plus 0 for an empty type, "Application" or
// "Package", 2 for "Policy" and "PolicyProfile", 3 for "Profile", 4 for "Schedule", 1 for any
// other type; *text is a copy of the default text.
void MessageIdForPackageType(const QVTStringC& type, std::uint32_t id, const char* default_text,
                             std::uint32_t* facility, std::uint32_t* code, QVTStringC* text);

// Sets the progress title for the package named by the text: "checking" while the preference
// PkgChanged is false, else "staging" in a run that only stages, else "installing"; checking
// and installing vary by PkgType. Nothing without a progress interaction or a string manager.
void ShowPackageActionTitle(ngi_ProgressInteractionI* progress, ngi_StringManagerI* strings,
                            const QVTStringC& text);
// The same for the install step: "stage" in a run that only stages, else "install" by PkgType.
void ShowInstallOrStageTitle(ngi_ProgressInteractionI* progress, ngi_StringManagerI* strings,
                             const QVTStringC& text);
