// Whether the agent may take a package description or package file from a location: the trust
// database, that is the trusted and the excluded locations of the preferences (TrustedLocations,
// ExcludedLocations), consulted when the preference UseTrustDatabase is true.
#pragma once

#include <cstdint>

class AuthScopeC;
class TrustListsC;
class URLRecordC;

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

// The decision of the lists for the URL, logged (without the URL's password): the location of
// the URL with its host name (a dotted host is looked up in reverse, and the name counts only
// when it looks up to the same address again) is classified first: excluded denies; trusted allows
// unless the location with the host's dotted address is excluded; no match is allowed only
// when the location with the address is trusted. The address is classified only when it is known
// (its text starts with a digit). Without a URL: refused. The URL's path gets forward slashes;
// it is matched as the server reads it: escapes of unreserved characters undone and "." and ".."
// segments removed.
//
// The lists belong to the preferences below the network library, so this is a function of the
// lists rather than one of their operations.
bool AuthorizeUrl(TrustListsC* lists, URLRecordC* url);

inline constexpr std::uint32_t kDotSegmentRefused = 0xE0060008;
inline constexpr char kDotSegmentRefusedText[] =
    "\1\1e\1The path of \u201c%1$s\u201d has a \u201c.\u201d or \u201c..\u201d part: it is not "
    "checked against the trusted locations";

// True when the location may be used: always while UseTrustDatabase is false or missing;
// otherwise the decision of the lists loaded afresh from the current context's preferences. A
// refusal with VerifyTrustOrSign true turns into an allowance of this location once
// VerifyCatalogSigned is set "True"; the next location is checked against the lists again.
//
// In a run for a requester that is no administrator (RequesterLimitedToMachinePreferences) the
// lists decide whatever UseTrustDatabase says, a location whose path has a "." or ".." part is
// refused, and a refusal stands whatever VerifyTrustOrSign says.
bool CheckTrustDatabase(URLRecordC* url);

// In a run for a requester that is no administrator: whether the source (a URL, or a local path
// taken as its file URL) may be used, by CheckTrustDatabase. True at once in any other run.
bool MayRetrieveForRequester(const char* source);

// Whether a server that asks for NTLM or Negotiate may be answered with the logon of the user the
// agent acts for, without a prompt: only a server whose root the trusted locations of the current
// context's preferences trust (by AuthorizeUrl, as "https://host:port/" or "http://host:port/"),
// whatever UseTrustDatabase says. The logon's answer can be relayed by whoever receives it, so
// it goes only where the machine's lists send it. The network library asks this of its
// integrated authorisers while the agent runs it.
bool IsTrustedForLogon(const AuthScopeC& scope);
