// Whether the agent may take package descriptions and files from a location: the trust rules of
// the preferences (TrustedLocations and ExcludedLocations, used when UseTrustDatabase is true).
#pragma once

#include <cstdint>

// The trust check's log lines (category 'S').
inline constexpr std::uint32_t kAuthorizeUrl = 0xE0060001;
inline constexpr char kAuthorizeUrlText[] = "\1\1i\1Authorize URL \u201c%1$s\u201d";
inline constexpr std::uint32_t kAuthorizeOk = 0xE0060002;
inline constexpr char kAuthorizeOkText[] = "\1\1i\1Authorize OK URL \u201c%1$s\u201d";
inline constexpr std::uint32_t kAuthorizeFailed = 0xE0060003;
inline constexpr char kAuthorizeFailedText[] = "\1\1e\1Authorize FAILED URL \u201c%1$s\u201d";
inline constexpr std::uint32_t kFoundTrusted = 0xE0060004;
inline constexpr char kFoundTrustedText[] =
    "\1\1i\1Found a match for (\u201c%1$s\u201d, \u201c%2$s\u201d, \u201c%3$s\u201d, "
    "\u201c%4$s\u201d) in trusted locations";
inline constexpr std::uint32_t kFoundExcluded = 0xE0060005;
inline constexpr char kFoundExcludedText[] =
    "\1\1i\1Found a match for (\u201c%1$s\u201d, \u201c%2$s\u201d, \u201c%3$s\u201d, "
    "\u201c%4$s\u201d) in excluded locations";
inline constexpr std::uint32_t kFoundNoMatch = 0xE0060006;
inline constexpr char kFoundNoMatchText[] =
    "\1\1w\1Did not find a match for (\u201c%1$s\u201d, \u201c%2$s\u201d, \u201c%3$s\u201d, "
    "\u201c%4$s\u201d) in trusted or excluded locations";
inline constexpr std::uint32_t kTrustFallBack = 0xE0060007;
inline constexpr char kTrustFallBackText[] = "\1\1w\1Set VerifyCatalogSign to True.";

// True for a null or empty location without any check. Otherwise, with UseTrustDatabase true,
// the location's scheme, host, port and path are classified against the trust lists: allowed
// when trusted and not excluded. Refused, with VerifyTrustOrSign true, turns into allowed once
// VerifyCatalogSigned is set "True" and UseTrustDatabase "False". With UseTrustDatabase false or
// missing: allowed.
//
// The host is classified as the URL writes it: no name or address is looked up, so an entry
// naming a host by address matches only a URL that names that address, and the other way round.
bool AuthorizeLocation(const char* location);
