#include "agent/download/client/krk_authoriser.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "agent/download/client/server_manager.h"
#include "agent/download/credentials/sec_password.h"
#include "common/foundation/text_conversions.h"
#include "common/interact_api/interactions.h"
#include "common/interact_api/output_string.h"
#include "common/netlib/net_library.h"
#include "common/netlib/url_record.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/kit_context.h"
#include "common/runtime/process_services.h"

namespace {

constexpr std::uint16_t kFtpPort = 21;

struct KnownCredentialT {
  std::unique_ptr<BasicCredentialC> credential;
  // Given by the interaction, which may have answered from the user's saved credentials: only
  // such a credential has a saved copy to forget when it is refused.
  bool prompted = false;
};

struct KnownCredentialsT {
  bool filled = false;
  std::vector<KnownCredentialT> list;
};

constinit ProcessServiceKeyT kKnownCredentialsKey{"known server credentials"};

KnownCredentialsT& Known() {
  return ProcessServicesC::Get<KnownCredentialsT>(kKnownCredentialsKey);
}

void AddKnown(const AuthScopeC& scope, const std::string& user, const std::string& password,
              bool prompted) {
  auto credential = std::make_unique<BasicCredentialC>(user.c_str(), password.c_str());
  credential->SetScope(&scope);
  Known().list.push_back({std::move(credential), prompted});
}

// The credential of one download server, when its URL's scheme has a default port and it names
// a user.
void AddServerCredential(ZudServerManagerI* manager, QVTLKIServerLocationI* location) {
  ZudServerEntryC* entry = manager->GetServerForPath(StringC(), location);
  if (entry == nullptr) return;
  const std::unique_ptr<char[]> text = entry->GetUrlText();
  URLRecordC url;
  if (text != nullptr) url.Parse(text.get(), nullptr);
  const std::uint16_t default_port = url.GetDefaultPort();
  const std::string user = ToSystem8(entry->GetUser());
  if (default_port != 0 && !user.empty()) {
    StringC password = entry->GetPassword();
    if (!password.IsEmpty()) {
      StringC clear;
      KREncryptionC().Decrypt(entry->GetPassword(), &clear);
      password = clear;
    }
    const AuthScopeC scope("*", url.Host() != nullptr ? url.Host() : "", url.Port(),
                           default_port == kFtpPort ? kScopeFtpAsked : kScopeServer);
    AddKnown(scope, user, ToSystem8(password), false);
  }
  manager->FreeServer(entry);
}

void FillFromDownloadServers() {
  ZudServerManagerI* manager = GetServerManager();
  if (manager == nullptr) return;
  for (std::uint32_t index = 0; index < manager->GetLocationCount(); ++index) {
    QVTLKIServerLocationI* location = manager->GetLocation(index);
    if (location == nullptr) continue;
    AddServerCredential(manager, location);
    location->Release();
  }
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Moves past the word (ASCII case ignored); false when the text does not go on with it.
bool SkipWord(const char** at, const char* word) {
  const std::size_t length = std::strlen(word);
  for (std::size_t i = 0; i < length; ++i) {
    const char c = (*at)[i];
    if (c == '\0' || (c | 0x20) != word[i]) return false;
  }
  *at += length;
  return true;
}

void SkipBlanks(const char** at) {
  while (IsBlank(**at)) ++*at;
}

// The quoted realm of a Basic challenge: 'Basic' blank(s) 'realm' [blanks] '=' [blanks] '"'
// and the text up to the next '"' or the end. False when the text is no such challenge.
bool BasicRealmOf(const char* text, std::string* realm) {
  const char* at = text;
  SkipBlanks(&at);
  if (!SkipWord(&at, "basic") || !IsBlank(*at)) return false;
  SkipBlanks(&at);
  if (!SkipWord(&at, "realm")) return false;
  SkipBlanks(&at);
  if (*at != '=') return false;
  ++at;
  SkipBlanks(&at);
  if (*at != '"') return false;
  ++at;
  const char* end = std::strchr(at, '"');
  realm->assign(at, end != nullptr ? static_cast<std::size_t>(end - at) : std::strlen(at));
  return true;
}

std::string FormatText(ngi_StringManagerI* strings, std::uint32_t id, const char* default_text) {
  ngi_OutputStringC out;
  FormatMessageById(strings, &out, 0, id, default_text);
  return out.GetText();
}

bool UserInteractionIsFull() {
  EnvPreferencesC preferences(GetCurrentContext()->GetEnvironment());
  return ToSystem8(preferences.GetValueByName(FromAscii("UserInteractionLevel"))) == "Full";
}

}  // namespace

krkAuthoriserC::krkAuthoriserC(ngi_AuthRequestInteractionI* interaction,
                               ngi_StringManagerI* strings)
    : interaction_(interaction), strings_(strings) {
  KnownCredentialsT& known = Known();
  if (known.filled) return;
  known.filled = true;
  FillFromDownloadServers();
}

std::string krkAuthoriserC::TitleOf(const AuthScopeC& scope) {
  const std::string server = scope.GetHost() + ":" + std::to_string(scope.GetPort());
  std::string realm;
  if (!BasicRealmOf(scope.GetRealm().c_str(), &realm)) return server;
  return realm + " @ " + server;
}

std::unique_ptr<CredentialC> krkAuthoriserC::GetCredential(std::uint32_t kind,
                                                           const AuthScopeC& scope,
                                                           std::uint32_t* error,
                                                           std::unique_ptr<CredentialC> current) {
  if (kind != kCredBasic) return nullptr;
  const std::string title = TitleOf(scope);
  std::vector<KnownCredentialT>& list = Known().list;
  const auto stored = std::find_if(list.begin(), list.end(), [&](const KnownCredentialT& known) {
    return known.credential->GetScope()->Matches(scope);
  });
  const AuthScopeC* tried = current != nullptr ? current->GetScope() : nullptr;
  std::uint32_t prompt_id = kAuthPromptText;
  const char* prompt_default = kAuthPromptTextDefault;
  if (stored != list.end()) {
    if (tried == nullptr || !tried->Matches(scope)) {
      if (interaction_ != nullptr) interaction_->RewindSavedCredentials();
      return stored->credential->Clone();
    }
    // The stored credential was just tried and refused: it goes, and so does the saved copy it
    // came from. A download server's or a URL's credential has none, and the credential the
    // user saved for the server is still to be tried.
    const bool prompted = stored->prompted;
    list.erase(stored);
    if (prompted && interaction_ != nullptr) {
      const ngi_OutputStringC resource(title.c_str());
      interaction_->ForgetSavedCredentials(&resource);
    }
    prompt_id = kAuthRetryText;
    prompt_default = kAuthRetryTextDefault;
  } else if (tried != nullptr) {
    // The FTP layer's own first login (anonymous, or the URL's user) goes out before anybody is
    // asked. Once tried under the authoriser's kind it is not handed out again: a refused login
    // would otherwise be sent for ever.
    if (tried->GetKind() == kScopeFtpDefault) {
      AuthScopeC asked = *tried;
      asked.SetKind(kScopeFtpAsked);
      if (asked.Matches(scope)) {
        std::unique_ptr<CredentialC> answer = current->Clone();
        answer->SetScope(&asked);
        return answer;
      }
    }
    if (interaction_ != nullptr) interaction_->RewindSavedCredentials();
  } else if (interaction_ != nullptr) {
    interaction_->RewindSavedCredentials();
  }
  const auto* refused = dynamic_cast<const BasicCredentialC*>(current.get());
  std::unique_ptr<CredentialC> answer =
      Prompt(scope, title, prompt_id, prompt_default, refused, error);
  current.reset();
  return answer;
}

std::unique_ptr<CredentialC> krkAuthoriserC::Prompt(
    const AuthScopeC& scope, const std::string& title, std::uint32_t prompt_id,
    const char* prompt_default, const BasicCredentialC* refused, std::uint32_t* error) {
  std::array<char, kAuthPromptLength + 1> user{};
  std::array<char, kAuthPromptLength + 1> password{};
  std::uint8_t save = 0;
  const ngi_OutputStringC label(
      FormatText(strings_, kAuthSaveLabel, kAuthSaveLabelDefault).c_str());
  const ngi_OutputStringC resource(title.c_str());
  const ngi_OutputStringC prompt(FormatText(strings_, prompt_id, prompt_default).c_str());
  const bool answered =
      interaction_ != nullptr &&
      interaction_->AskCredentialsEx(user.data(), static_cast<std::uint32_t>(user.size()),
                                     password.data(), static_cast<std::uint32_t>(password.size()),
                                     &save, &label, &resource, &prompt);
  const std::string user_text(user.data(), strnlen(user.data(), kAuthPromptLength));
  const std::string password_text(password.data(), strnlen(password.data(), kAuthPromptLength));
  std::fill(password.begin(), password.end(), '\0');
  // The very credential just refused, given again, would be refused again, round after round:
  // an interaction that keeps answering so has no answer.
  const bool same_again = refused != nullptr && refused->GetUser() == user_text &&
                          refused->GetPassword() == password_text;
  if (answered && !same_again) {
    AddKnown(scope, user_text, password_text, true);
    return Known().list.back().credential->Clone();
  }
  if (error != nullptr) {
    if (UserInteractionIsFull()) {
      *error = kAuthUserCancelled;
      SetEventLoopDone(true);
    } else {
      *error = kAuthNoCredential;
    }
  }
  return nullptr;
}

void krkAuthoriserC::AddUrlCredential(const URLRecordC& url) {
  if (url.User() == nullptr || url.Password() == nullptr) return;
  const std::uint16_t default_port = url.GetDefaultPort();
  if (default_port != 80 && default_port != 443) return;
  const AuthScopeC scope("*", url.Host() != nullptr ? url.Host() : "", url.Port(), kScopeServer);
  // Every retrieval of the URL hands it over: one copy is enough, and a stale copy would answer
  // before a refused one's replacement.
  for (const KnownCredentialT& known : Known().list) {
    const AuthScopeC* held = known.credential->GetScope();
    if (!known.prompted && held->GetRealm() == "*" && held->GetHost() == scope.GetHost() &&
        held->GetPort() == scope.GetPort() && held->GetKind() == kScopeServer &&
        known.credential->GetUser() == url.User() &&
        known.credential->GetPassword() == url.Password()) {
      return;
    }
  }
  AddKnown(scope, url.User(), url.Password(), false);
}

std::vector<std::string> krkAuthoriserC::DescribeKnownCredentials() {
  std::vector<std::string> lines;
  for (const KnownCredentialT& known : Known().list) {
    const AuthScopeC* scope = known.credential->GetScope();
    lines.push_back(scope->GetRealm() + "|" + scope->GetHost() + "|" +
                    std::to_string(scope->GetPort()) + "|" + std::to_string(scope->GetKind()) +
                    "|" + known.credential->GetUser() + "|" + known.credential->GetPassword());
  }
  return lines;
}
