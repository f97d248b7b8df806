// What the installer's install question, license agreement and splash screen use: their message
// texts, the query styles and the progress step they show. The operations themselves are members
// of lod_PkgInstallerC (install_question.cpp).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

// Shown (severity e) when the license agreement cannot be downloaded.
inline constexpr std::uint32_t kLicenseNotRetrieved = 0xE075006F;
inline constexpr char kLicenseNotRetrievedText[] =
    "\1\1e\1The license agreement cannot be retrieved";
// The labels of the two downloads (at most 31 characters are shown).
inline constexpr std::uint32_t kLicenseLabel = 0xE075012C;
inline constexpr char kLicenseLabelText[] = "\1\1i\1license agreement";
inline constexpr std::uint32_t kSplashLabel = 0xE0750142;
inline constexpr char kSplashLabelText[] = "\1\1i\1splash screen image...";
// The heading of the license question.
inline constexpr std::uint32_t kLicenseQuestion = 0xE07500C2;
inline constexpr char kLicenseQuestionText[] =
    "\1\1i\1"
    "Do you agree to these license conditions?";

// Query styles: Yes and No with the explanation text, default Yes (the install question) and
// default No (the license question).
inline constexpr std::uint32_t kInstallQuestionStyle = 534;
inline constexpr std::uint32_t kLicenseQuestionStyle = 550;

// The step "Present license agreement" of the install's step list.
inline constexpr std::int32_t kLicenseStepList = 1;
inline constexpr std::int32_t kLicenseStepKey = 11;

// Results of RetrieveLicenseText.
inline constexpr std::int32_t kLicenseRetrieved = 2;
inline constexpr std::int32_t kLicenseNotObtained = 3;
inline constexpr std::int32_t kNoLicense = 9;

// The rest of the open file's text with every LF written as CR LF, in a new buffer of
// size * 2 + 3 bytes (room for a file of that size) that ends with NUL; what does not fit, as of a
// file that has grown since its size was taken, is left out.
std::unique_ptr<char[]> ReadCrLfText(std::FILE* file, std::uint64_t size);
