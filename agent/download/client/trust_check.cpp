#include "agent/download/client/trust_check.h"

#include <cctype>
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

std::string HostOf(InetAddressC* address, HostFormE form) {
  if (form == HostFormE::kAddress) return address->GetDottedText();
  const char* name = address->GetHostName();
  return name != nullptr ? name : "";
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
  std::unique_ptr<char[]> shown = url->ToText(true);
  const char* logged = shown != nullptr ? shown.get() : "";
  log_LogManagerI* log = GetLogManager();
  log->LogMessage(kLogCategoryTrust, 0, kAuthorizeUrl, kAuthorizeUrlText, logged);
  log->LogMessage(kLogCategoryTrust, 0, kDotSegmentRefused, kDotSegmentRefusedText, logged);
  log->LogMessage(kLogCategoryTrust, 0, kAuthorizeFailed, kAuthorizeFailedText, logged);
  return false;
}

}  // namespace

bool AuthorizeUrl(TrustListsC* lists, URLRecordC* url) {
  std::unique_ptr<char[]> shown;
  if (url != nullptr) shown = url->ToText(true);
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
  preferences.SetValueByName(Pref("VerifyCatalogSigned"), Pref("True"));
  preferences.SetValueByName(Pref("UseTrustDatabase"), Pref("False"));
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
