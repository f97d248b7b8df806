// A server's challenge text, any bytes, as the realm of the scope that the HTTP connection hands
// the agent's Basic authoriser: the first two bytes give the port, the rest (up to its first NUL,
// as the scope keeps a C string) is the realm. The title is built alone and through a request
// that the user refuses.
//
// Checks: the title is "host:port", or the quoted realm of a Basic challenge, " @ " and
// "host:port", exactly as an independent reading by regular expression finds it; the prompt is
// asked under that title; a refused prompt gives no credential and 0xE050001F.
#include <cstdint>
#include <memory>
#include <regex>
#include <string>

#include "agent/download/client/krk_authoriser.h"
#include "common/interact_api/interactions.h"
#include "common/netlib/credentials.h"
#include "common/prefs/testing/pref_store.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_root.h"
#include "fuzz/fuzz_target.h"

namespace {

constexpr char kHost[] = "h.example";

// Refuses every request and keeps the server key it was asked under.
class RefusingAuthRequestC : public ngi_AuthRequestInteractionI {
 public:
  std::int32_t GetInterfaceId() const override { return InteractionIdAuthRequest; }
  bool AskCredentials(char*, std::uint32_t, char*, std::uint32_t, const ngi_OutputStringI*,
                      const ngi_OutputStringI*) override {
    return false;
  }
  bool AskCredentialsEx(char*, std::uint32_t, char*, std::uint32_t, std::uint8_t*,
                        const ngi_OutputStringI*, const ngi_OutputStringI* resource,
                        const ngi_OutputStringI*) override {
    ++asked;
    title = resource->GetText();
    return false;
  }
  void RewindSavedCredentials() override {}
  void ForgetSavedCredentials(const ngi_OutputStringI*) override {}

  int asked = 0;
  std::string title;
};

bool SetUpTitles() {
  static env_test::ContextScope* scope = new env_test::ContextScope();
  (void)scope;
  return fuzz::EnterFuzzFolder();
}

// The title by the challenge's grammar: blanks, "Basic", blanks, "realm", blanks, '=', blanks,
// '"' and the realm up to the next '"' or the end (the words in any case).
std::string ExpectedTitle(const std::string& realm, const std::string& server) {
  static const std::regex* basic = new std::regex(
      "^[ \\t\\r\\n\\v\\f]*basic[ \\t\\r\\n\\v\\f]+realm[ \\t\\r\\n\\v\\f]*=[ \\t\\r\\n\\v\\f]*\"",
      std::regex::icase | std::regex::ECMAScript);
  std::smatch match;
  if (!std::regex_search(realm, match, *basic)) return server;
  const std::string rest = realm.substr(static_cast<std::size_t>(match.length(0)));
  return rest.substr(0, rest.find('"')) + " @ " + server;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = SetUpTitles();
  FUZZ_CHECK(ready);
  // Header values are bounded by the connection's line length; the expression's matcher
  // recurses per character.
  if (size > 4096) return 0;
  FuzzInputC input(data, size);
  const std::uint16_t port = input.Word16();
  std::string realm = input.Rest();
  realm.resize(std::char_traits<char>::length(realm.c_str()));

  const AuthScopeC scope(realm.c_str(), kHost, port, kScopeServer);
  const std::string server = std::string(kHost) + ":" + std::to_string(port);
  const std::string title = krkAuthoriserC::TitleOf(scope);
  FUZZ_CHECK(title == ExpectedTitle(realm, server));

  RefusingAuthRequestC interaction;
  krkAuthoriserC authoriser(&interaction, nullptr);
  std::uint32_t error = 0;
  FUZZ_CHECK(authoriser.GetCredential(kCredBasic, scope, &error, nullptr) == nullptr);
  FUZZ_CHECK(error == kAuthNoCredential);
  FUZZ_CHECK(interaction.asked == 1 && interaction.title == title);
  return 0;
}
