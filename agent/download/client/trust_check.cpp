#include "agent/download/client/trust_check.h"

#include <cctype>
#include <cstring>
#include <memory>
#include <string>

#include "agent/download/client/file_retriever.h"
#include "agent/driver_base/machine_preferences.h"
#include "common/files/file_name.h"
#include "common/files/file_service.h"
#include "common/foundation/encoding_names.h"
#include "common/foundation/string_handle.h"
#include "common/log/log_manager.h"
#include "common/netlib/inet_address.h"
#include "common/netlib/url_record.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/kit_context.h"
#include "common/prefs/trusted_location.h"

namespace {

constexpr std::int32_t kLogCategoryTrust = 'S';

QVTStringC Q(const std::string& text) { return QVTStringC::FromText(text.c_str()); }

StringC Pref(const char* name) { return StringC::FromText(name, kEncSystem8); }

// Which form of the host a location carries.
enum class HostFormE { kName, kAddress };

// The host text of a UNC file URL ("file:" with a path starting "//"): the path's text up to the
// first '/' after its leading ones; *path becomes the rest from that '/' on, or "/".
std::string TakeUncHost(std::string* path) {
  const std::size_t start = path->find_first_not_of('/');
  const std::string unc = start == std::string::npos ? "" : path->substr(start);
  const std::size_t slash = unc.find('/');
  *path = slash == std::string::npos ? "/" : unc.substr(slash);
  return unc.substr(0, slash);
}

// The host's name, when one is known that its owner cannot simply claim: a name looked up from
// a dotted address (whose owner answers the reverse lookup) counts only when a lookup of that
// name gives the same address back; otherwise the host stays as given.
std::string ConfirmedName(InetAddressC* address) {
  const char* name = address->GetHostName();
  const char* given = address->GetHostText();
  if (name == nullptr) return given != nullptr ? given : "";
  if (!address->IsDotted() || given == nullptr || std::strcmp(name, given) == 0) return name;
  auto* forward = new InetAddressC(name);
  const bool confirmed = forward->GetAddress() == address->GetAddress();
  StreamC::Dispose(forward);
  return confirmed ? name : given;
}

std::string HostOf(InetAddressC* address, HostFormE form) {
  return form == HostFormE::kAddress ? address->GetDottedText() : ConfirmedName(address);
}

bool IsUnreserved(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.' || c == '_' ||
         c == '~';
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The path as the server reads it: escapes of unreserved characters undone (RFC 3986, 6.2.2.2)
// and "." and ".." segments removed (5.2.4), so that "/a/../b" and "/a/%2E%2E/b" are matched
// as the "/b" they name. Other escapes stay as they are.
std::string NormalizedPath(const std::string& path) {
  std::string input;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' && i + 2 < path.size() && HexDigitValue(path[i + 1]) >= 0 &&
        HexDigitValue(path[i + 2]) >= 0) {
      const char decoded =
          static_cast<char>(HexDigitValue(path[i + 1]) * 16 + HexDigitValue(path[i + 2]));
      if (IsUnreserved(decoded)) {
        input += decoded;
        i += 2;
        continue;
      }
    }
    input += path[i];
  }
  std::string output;
  std::size_t at = 0;  // the rest of the input starts here
  const auto rest_is = [&](const char* text) {
    return input.compare(at, std::string::npos, text) == 0;
  };
  const auto rest_starts = [&](const char* text) {
    return input.compare(at, std::strlen(text), text) == 0;
  };
  const auto drop_last_segment = [&] {
    const std::size_t slash = output.rfind('/');
    output.erase(slash == std::string::npos ? 0 : slash);
  };
  while (at < input.size()) {
    if (rest_starts("../")) {
      at += 3;
    } else if (rest_starts("./")) {
      at += 2;
    } else if (rest_starts("/./")) {
      at += 2;
    } else if (rest_is("/.")) {
      input.replace(at, 2, "/");
    } else if (rest_starts("/../")) {
      at += 3;
      drop_last_segment();
    } else if (rest_is("/..")) {
      input.replace(at, 3, "/");
      drop_last_segment();
    } else if (rest_is(".") || rest_is("..")) {
      at = input.size();
    } else {
      const std::size_t end = input.find('/', at + 1);
      const std::size_t stop = end == std::string::npos ? input.size() : end;
      output.append(input, at, stop - at);
      at = stop;
    }
  }
  return output;
}

// The location of the URL: its scheme when the trust lists know it (else empty), the host as a
// name or as a dotted address, the port as decimal text and the path without trailing '/'.
TrustedLocationC LocationOfUrl(URLRecordC* url, HostFormE form) {
  std::string path = url->Path() != nullptr ? url->Path() : "";
  std::string host;
  if (url->IsUNCFileURL()) {
    const std::string text = TakeUncHost(&path);
    auto* address = new InetAddressC(text.c_str());
    host = HostOf(address, form);
    StreamC::Dispose(address);
  } else if (url->Host() != nullptr && url->Host()[0] != '\0') {
    host = HostOf(url->GetHostAddress(), form);
  }
  path = NormalizedPath(path);
  while (!path.empty() && path.back() == '/') path.pop_back();
  TrustedLocationC location;
  location.SetScheme(Q(url->IsSupportedScheme() && url->Scheme() != nullptr ? url->Scheme() : ""));
  location.SetHost(Q(host));
  location.SetPort(Q(std::to_string(url->Port())));
  location.SetPath(Q(path));
  return location;
}

TrustClassE ClassifyAndLog(TrustListsC* lists, const TrustedLocationC& location) {
  const TrustClassE trust = lists->Classify(location);
  const std::uint32_t id = trust == TrustClassE::kTrusted    ? kFoundTrusted
                           : trust == TrustClassE::kExcluded ? kFoundExcluded
                                                             : kFoundNoMatch;
  const char* format = trust == TrustClassE::kTrusted    ? kFoundTrustedText
                       : trust == TrustClassE::kExcluded ? kFoundExcludedText
                                                         : kFoundNoMatchText;
  GetLogManager()->LogMessage(kLogCategoryTrust, 1, id, format, location.GetScheme().CStr(),
                              location.GetHost().CStr(), location.GetPort().CStr(),
                              location.GetPath().CStr());
  return trust;
}

// Whether a segment of the URL's path, its escapes undone, is "." or "..": such a path names a
// folder other than the one its text matches against the lists.
bool HasDotSegment(const URLRecordC& url) {
  const std::unique_ptr<char[]> path = url.GetFilePath();
  if (path == nullptr) return false;
  const std::string text = path.get();
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find_first_of("\\/", start);
    if (end == std::string::npos) end = text.size();
    const std::string segment = text.substr(start, end - start);
    if (segment == "." || segment == "..") return true;
    start = end + 1;
  }
  return false;
}

bool RefuseDotSegments(const URLRecordC* url) {
  std::unique_ptr<char[]> shown = url->ToText(false);
  const char* logged = shown != nullptr ? shown.get() : "";
  log_LogManagerI* log = GetLogManager();
  log->LogMessage(kLogCategoryTrust, 0, kAuthorizeUrl, kAuthorizeUrlText, logged);
  log->LogMessage(kLogCategoryTrust, 0, kDotSegmentRefused, kDotSegmentRefusedText, logged);
  log->LogMessage(kLogCategoryTrust, 0, kAuthorizeFailed, kAuthorizeFailedText, logged);
  return false;
}

}  // namespace

bool AuthorizeUrl(TrustListsC* lists, URLRecordC* url) {
  // The log is readable by more than the URL's owner: never with the password.
  std::unique_ptr<char[]> shown;
  if (url != nullptr) shown = url->ToText(false);
  const char* logged = shown != nullptr ? shown.get() : "";
  log_LogManagerI* log = GetLogManager();
  log->LogMessage(kLogCategoryTrust, 0, kAuthorizeUrl, kAuthorizeUrlText, logged);

  bool allowed = false;
  if (url != nullptr) {
    url->UseForwardSlashes();
    const TrustClassE by_name = ClassifyAndLog(lists, LocationOfUrl(url, HostFormE::kName));
    if (by_name != TrustClassE::kExcluded) {
      allowed = by_name == TrustClassE::kTrusted;
      const TrustedLocationC by_address = LocationOfUrl(url, HostFormE::kAddress);
      const char* host = by_address.GetHost().CStr();
      if (std::isdigit(static_cast<unsigned char>(host[0])) != 0) {
        const TrustClassE trust = ClassifyAndLog(lists, by_address);
        if (trust == TrustClassE::kTrusted) allowed = true;
        if (trust == TrustClassE::kExcluded) allowed = false;
      }
    }
  }
  log->LogMessage(kLogCategoryTrust, 0, allowed ? kAuthorizeOk : kAuthorizeFailed,
                  allowed ? kAuthorizeOkText : kAuthorizeFailedText, logged);
  return allowed;
}

bool CheckTrustDatabase(URLRecordC* url) {
  env_EnvironmentI* store = GetCurrentContext()->GetEnvironment();
  EnvPreferencesC preferences(store);
  // For a requester that is no administrator root installs only from what the machine trusts:
  // the lists (which in such a run hold the machine's values alone) always decide, and a refusal
  // stands, since no signature check backs the fall-back.
  const bool limited = RequesterLimitedToMachinePreferences();
  bool allowed = true;
  if (limited || preferences.GetBoolByName(Pref("UseTrustDatabase"), false)) {
    TrustListsC lists;
    lists.Load(store);
    allowed = limited && url != nullptr && HasDotSegment(*url) ? RefuseDotSegments(url)
                                                               : AuthorizeUrl(&lists, url);
  }
  if (allowed || limited || !preferences.GetBoolByName(Pref("VerifyTrustOrSign"), false)) {
    return allowed;
  }
  // The fall-back allows this location only: the catalogue's signature is to be checked for it,
  // and the next location is checked against the lists again, so that an excluded one is still
  // refused when signatures no longer back the lists.
  preferences.SetValueByName(Pref("VerifyCatalogSigned"), Pref("True"));
  GetLogManager()->LogMessage(kLogCategoryTrust, 0, kTrustFallBack, kTrustFallBackText);
  return true;
}

bool MayRetrieveForRequester(const char* source) {
  if (!RequesterLimitedToMachinePreferences()) return true;
  // A local path is named by the file URL of its full form, as the base-URL failover names a
  // local description: a relative one with the current folder put first. A path with "." or
  // ".." parts keeps them, so that the check refuses it.
  std::string local;
  URLRecordC url;
  if (LocalPathOfSource(source, &local)) {
    url.SetFromFilePath(local.c_str());
    std::unique_ptr<FileNameC> full;
    if (!HasDotSegment(url)) full = GetFileService()->GetFullPath(Pref(local.c_str()), nullptr);
    if (full != nullptr) url.SetFromFilePath(Sys8StringBufC(full->GetText()).Text());
  } else {
    url.Parse(source != nullptr ? source : "", nullptr);
  }
  return CheckTrustDatabase(&url);
}
