// The agent's authoriser of user names and passwords (Basic credentials): for HTTP servers and
// proxies and for FTP logins. It answers from one process-wide list of known credentials, filled
// at the first construction from the user names and passwords of the download servers (their
// stored passwords decrypted) and added to by URLs that carry a user and a password; otherwise it
// asks through the authentication-request interaction, which may answer from the credentials the
// user saved (ServerAuthentication).
//
// The list is kept in memory only and lives as long as the process object; every authoriser of
// the process shares it. All authorisers run on the network library's one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "agent/download/client/url_dump.h"
#include "common/netlib/credentials.h"

class ngi_AuthRequestInteractionI;
class ngi_StringManagerI;
class URLRecordC;

// The prompt texts and the save check box's label.
inline constexpr std::uint32_t kAuthPromptText = 0xE06B0353;
inline constexpr char kAuthPromptTextDefault[] = "\1\1i\1Please enter your authentication details.";
inline constexpr std::uint32_t kAuthRetryText = 0xE06B0354;
inline constexpr char kAuthRetryTextDefault[] =
    "\1\1i\1The authentication details you supplied\nare incorrect. Please try again.";
inline constexpr std::uint32_t kAuthSaveLabel = 0xE06B0355;
inline constexpr char kAuthSaveLabelDefault[] = "\1\1i\1S&ave this password in your password list";

// Why no credential was given: the user cancelled at the interaction level "Full" (the whole
// retrieval stops), or nobody could give one.
inline constexpr std::uint32_t kAuthUserCancelled = 0xE0500015;
inline constexpr std::uint32_t kAuthNoCredential = 0xE050001F;

// The longest user name and password a prompt gives, in characters.
inline constexpr std::size_t kAuthPromptLength = 128;

class krkAuthoriserC : public zud_BasicAuthoriserI {
 public:
  // Neither is owned; both may be null (then nobody is asked, and texts are empty). The first
  // construction in the process object fills the credential list from the download servers.
  krkAuthoriserC(ngi_AuthRequestInteractionI* interaction, ngi_StringManagerI* strings);

  // Kind 1 only; null for any other kind. `current` is the credential the caller tried last: a
  // stored credential tried and refused is taken out of the list before the user is asked again.
  std::unique_ptr<CredentialC> GetCredential(std::uint32_t kind, const AuthScopeC& scope,
                                             std::uint32_t* error,
                                             std::unique_ptr<CredentialC> current) override;
  bool HandlesType(std::uint32_t kind) override { return kind == kCredBasic; }

  // A URL with both a user and a password whose scheme is http or https adds its credential
  // (realm "*", the URL's host and port, a server's kind) unless the list holds it already; any
  // other URL adds nothing.
  void AddUrlCredential(const URLRecordC& url) override;

  // The title under which the user is asked (and under which the saved credentials are filed):
  // "host:port", or "realm @ host:port" when the scope's realm is a Basic challenge with a
  // quoted realm.
  static std::string TitleOf(const AuthScopeC& scope);

  // What the list holds, in order, as "realm|host|port|kind|user|password" (for tests).
  static std::vector<std::string> DescribeKnownCredentials();

 private:
  // Asks through the interaction; `refused` is the credential just refused, if any.
  std::unique_ptr<CredentialC> Prompt(const AuthScopeC& scope, const std::string& title,
                                      std::uint32_t prompt_id, const char* prompt_default,
                                      const BasicCredentialC* refused, std::uint32_t* error);

  ngi_AuthRequestInteractionI* interaction_;
  ngi_StringManagerI* strings_;
};
