/*
 * Decides whether a package location may be used and logs each step of the check.
 * AuthorizeLocation reads UseTrustDatabase, loads the trust lists and passes them to IsAllowed.
 * IsAllowed turns the URL into the scheme, host, port and path that the lists classify. If the
 * location is refused and VerifyTrustOrSign is set, the preferences are switched over to catalog
 * signing instead of refusing.
 */
#include "agent/install/authorize_location.h"

#include <memory>
#include <string>

#include "agent/install/records/install_text.h"
#include "common/log/log_manager.h"
#include "common/netlib/url_record.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/kit_context.h"
#include "common/prefs/trusted_location.h"

namespace {

// The log category of every line this file writes.
constexpr std::int32_t kLogCategoryTrust = 'S';

// A null text becomes empty, so the location setters never get null.
QVTStringC Q(const char* text) { return QVTStringC::FromText(text != nullptr ? text : ""); }

// The location of a URL record: its scheme when the trust lists know it (else empty), its host,
// its port as decimal text and its path without trailing '/'. A UNC file URL ("file:" and a path
// starting with "//") takes its host from the path, whose rest (or "/") stays the path.
TrustedLocationC LocationOfUrl(const URLRecordC& url) {
  std::string host = url.Host() != nullptr ? url.Host() : "";
  std::string path = url.Path() != nullptr ? url.Path() : "";
  // For example, the path "//server/share/x/" gives start 2, unc "server/share/x/", host "server"
  // and path "/share/x/". The loop below then trims the path to "/share/x".
  if (url.IsUNCFileURL()) {
    const std::size_t start = path.find_first_not_of('/');
    const std::string unc = start == std::string::npos ? "" : path.substr(start);
    const std::size_t slash = unc.find('/');
    host = unc.substr(0, slash);
    path = slash == std::string::npos ? "/" : unc.substr(slash);
  }
  while (!path.empty() && path.back() == '/') path.pop_back();
  TrustedLocationC location;
  location.SetScheme(Q(url.IsSupportedScheme() ? url.Scheme() : ""));
  location.SetHost(Q(host.c_str()));
  // The port goes in as decimal text, for example 80 becomes "80".
  location.SetPort(Q(std::to_string(url.Port()).c_str()));
  location.SetPath(Q(path.c_str()));
  return location;
}

bool IsAllowed(TrustListsC* lists, const char* text) {
  URLRecordC url(text, nullptr);
  const std::unique_ptr<char[]> shown = url.ToText(true);
  // The same shown text is logged at the start and at the end; a null result is logged as empty.
  const char* logged = shown != nullptr ? shown.get() : "";
  log_LogManagerI* log = GetLogManager();
  log->LogMessage(kLogCategoryTrust, 0, kAuthorizeUrl, kAuthorizeUrlText, logged);
  // Applied before LocationOfUrl, whose splitting and trimming look only at '/'.
  url.UseForwardSlashes();
  const TrustedLocationC location = LocationOfUrl(url);
  const TrustClassE trust = lists->Classify(location);
  // The one classification picks both the message id and its format. Only kTrusted leads to
  // allowed.
  const std::uint32_t id = trust == TrustClassE::kTrusted    ? kFoundTrusted
                           : trust == TrustClassE::kExcluded ? kFoundExcluded
                                                             : kFoundNoMatch;
  const char* format = trust == TrustClassE::kTrusted    ? kFoundTrustedText
                       : trust == TrustClassE::kExcluded ? kFoundExcludedText
                                                         : kFoundNoMatchText;
  log->LogMessage(kLogCategoryTrust, 1, id, format, location.GetScheme().CStr(),
                  location.GetHost().CStr(), location.GetPort().CStr(), location.GetPath().CStr());
  const bool allowed = trust == TrustClassE::kTrusted;
  log->LogMessage(kLogCategoryTrust, 0, allowed ? kAuthorizeOk : kAuthorizeFailed,
                  allowed ? kAuthorizeOkText : kAuthorizeFailedText, logged);
  return allowed;
}

}  // namespace

bool AuthorizeLocation(const char* location) {
  // With no location there is nothing to check.
  if (location == nullptr || *location == '\0') return true;
  env_EnvironmentI* store = GetCurrentContext()->GetEnvironment();
  EnvPreferencesC preferences(store);
  // A missing UseTrustDatabase defaults to false, which allows every location.
  if (!preferences.GetBoolByName(SystemText("UseTrustDatabase"), false)) return true;
  TrustListsC lists;
  lists.Load(store);
  if (IsAllowed(&lists, location)) return true;
  // Without VerifyTrustOrSign, the refusal stands.
  if (!preferences.GetBoolByName(SystemText("VerifyTrustOrSign"), false)) return false;
  // Once catalog signing is on and the trust database is off, later calls return true at the
  // UseTrustDatabase check without classifying.
  preferences.SetValueByName(SystemText("VerifyCatalogSigned"), SystemText("True"));
  preferences.SetValueByName(SystemText("UseTrustDatabase"), SystemText("False"));
  GetLogManager()->LogMessage(kLogCategoryTrust, 0, kTrustFallBack, kTrustFallBackText);
  return true;
}
