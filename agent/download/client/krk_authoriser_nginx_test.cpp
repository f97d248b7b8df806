// The Basic authoriser in whole retrievals: the retriever fetches from a folder of nginx guarded
// by auth_basic, with the download server's password stored as an administrator's tool stores it
// (made here independently with python3-cryptography), the user's saved credentials in
// ServerAuthentication, and the quiet or the windowed interaction manager answering the prompts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "agent/download/client/file_retriever.h"
#include "agent/download/client/krk_authoriser.h"
#include "agent/download/client/network_library.h"
#include "agent/download/client/server_keys_test_util.h"
#include "agent/download/credentials/saved_credentials.h"
#include "agent/download/credentials/sec_key_generators.h"
#include "agent/ui/quiet_manager.h"
#include "agent/ui/windows_manager.h"
#include "common/foundation/text_conversions.h"
#include "common/log/log_manager.h"
#include "common/log/testing/log_test_util.h"
#include "common/netlib/net_library.h"
#include "common/netlib/testing/peers.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/kit_context.h"
#include "platform/testing/loopback_peer.h"

namespace krk_authoriser_nginx_test {
namespace {

using plat::testing::LoopbackPeerC;
using Lines = std::vector<std::string>;

constexpr std::size_t kDataSize = 200000;
constexpr char kUser[] = "alice";
constexpr char kPassword[] = "wonder";

// nginx with the folder /auth/ under Basic authentication (realm "area", alice's password
// "wonder").
LoopbackPeerC* Nginx() {
  LoopbackPeerC* peer = LoopbackPeerC::Shared(plat::testing::NginxPeer(
      "nginx-auth",
      "    location /auth/ { auth_basic \"area\"; auth_basic_user_file htpasswd; }\n"));
  if (peer == nullptr) return nullptr;
  const std::string folder = peer->place().folder;
  if (!std::filesystem::exists(folder + "/www/auth/data.bin")) {
    std::filesystem::create_directories(folder + "/www/auth");
    std::ofstream(folder + "/www/auth/data.bin", std::ios::binary)
        << netlib_testing::MakeData(kDataSize);
    std::ofstream(folder + "/htpasswd") << kUser << ":{PLAIN}" << kPassword << "\n";
  }
  return peer;
}

std::string Sha256(const std::string& linux_path) {
  const std::string line = netlib_testing::Shell("sha256sum '" + linux_path + "'");
  return line.substr(0, line.find(' '));
}

// The stored form of a server password, made with python3-cryptography under the server-password
// passphrase.
std::string StoredByTool(const char* password) {
  std::int32_t length = 0;
  char* passphrase = GetServerPasswordPassphrase(&length);
  const std::string text(passphrase, static_cast<std::size_t>(length));
  delete[] passphrase;
  std::string stored = netlib_testing::Shell("python3 '" STORED_FORMS_SCRIPT "' encrypt '" + text +
                                             "' '!A1' '" + password + "'");
  while (!stored.empty() && (stored.back() == '\n' || stored.back() == '\r')) stored.pop_back();
  EXPECT_EQ(stored.rfind("!A1", 0), 0u) << stored;
  return stored;
}

class AuthRetrievalTest : public server_keys_testing::ServerKeysTest {
 protected:
  void SetUp() override {
    ASSERT_NE(nullptr, Nginx());
    port_ = std::to_string(Nginx()->port());
    log_.Set("TempDirectory", "C:\\dl");
  }
  void TearDown() override {
    SetEventLoopDone(false);
    ServerKeysTest::TearDown();
  }

  // The download server of nginx with alice and the stored form of the password.
  void PlaceServer(const char* password) {
    PlaceDownloadServer("Web", {{"Protocol", "http"},
                                {"Host", "127.0.0.1"},
                                {"Port", port_},
                                {"User", kUser},
                                {"Password", StoredByTool(password)}});
  }
  // The user's saved credentials of nginx's realm.
  void SaveCredentials(const std::vector<const char*>& passwords) {
    SavedCredentialListC saved;
    saved.Add({"other.example:80", "bob", "x"});
    for (const char* password : passwords) saved.Add({Title(), kUser, password});
    ASSERT_EQ(SaveServerAuthentication(&saved, GetCurrentContext()->GetEnvironment()), 0);
  }
  std::vector<std::string> SavedPasswords() {
    SavedCredentialListC saved;
    LoadServerAuthentication(GetCurrentContext()->GetEnvironment(), &saved);
    std::vector<std::string> passwords;
    SavedCredentialT entry;
    while (saved.Next(&entry)) passwords.push_back(entry.server + "|" + entry.password);
    return passwords;
  }
  std::string Title() const { return "area @ 127.0.0.1:" + port_; }
  void SetLevel(const char* level) {
    EnvPreferencesC(GetCurrentContext()->GetEnvironment())
        .SetValueByName(FromAscii("UserInteractionLevel"), FromAscii(level));
  }

  // Retrieves the guarded file through the manager; the retriever's result.
  int Retrieve(ngi_InteractionManagerI* manager) {
    EXPECT_TRUE(StartNetworkLibrary());
    zud_FileRetrieverC retriever(manager);
    const std::string url = "http://127.0.0.1:" + port_ + "/auth/data.bin";
    const int result =
        retriever.Retrieve(url.c_str(), "C:\\dl\\data.bin", nullptr, RetrievalOptionsC());
    done_after_ = IsEventLoopDone();
    StopNetworkLibrary();
    return result;
  }
  bool Fetched() const {
    return Sha256(log_.RootPath() + "/drive_c/dl/data.bin") ==
           Sha256(Nginx()->place().folder + "/www/auth/data.bin");
  }
  // The servers' keys the log's authentication requests were made under, with their answers.
  static Lines Requests() {
    Lines requests;
    const Lines lines = log_testing::ReadLogTexts();
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].rfind("AUTHENTICATION REQUEST", 0) != 0) continue;
      // The request's text (which may span lines), the separator, the server's key, the
      // separator, the response.
      std::size_t response = i + 1;
      while (response < lines.size() && lines[response].rfind("RESPONSE: ", 0) != 0) ++response;
      if (response < lines.size()) requests.push_back(lines[response - 2] + " " + lines[response]);
      i = response;
    }
    return requests;
  }

  std::string port_;
  bool done_after_ = false;
};

TEST_F(AuthRetrievalTest, TheDownloadServersStoredPasswordIsAcceptedWithoutAPrompt) {
  PlaceServer(kPassword);
  SetLevel("Quiet");
  ngq_InteractionManagerC quiet(nullptr);
  EXPECT_EQ(Retrieve(&quiet), kRetrieveDone);
  EXPECT_TRUE(Fetched());
  EXPECT_TRUE(Requests().empty());
}

TEST_F(AuthRetrievalTest, AWrongStoredPasswordIsFollowedByTheSavedCredential) {
  PlaceServer("wrong");
  SaveCredentials({kPassword});
  SetLevel("Quiet");
  ngq_InteractionManagerC quiet(nullptr);
  EXPECT_EQ(Retrieve(&quiet), kRetrieveDone);
  EXPECT_TRUE(Fetched());
  EXPECT_EQ(Requests(), (Lines{Title() + " RESPONSE: OK"}));
  // The saved credential worked: it stays.
  EXPECT_EQ(SavedPasswords(),
            (Lines{"other.example:80|x", Title() + "|" + std::string(kPassword)}));
}

TEST_F(AuthRetrievalTest, ASavedCredentialRefusedTooIsForgotten) {
  PlaceServer("wrong");
  SaveCredentials({"stale", "older"});
  SetLevel("Quiet");
  ngq_InteractionManagerC quiet(nullptr);
  EXPECT_EQ(Retrieve(&quiet), kRetrieveFailed);
  EXPECT_FALSE(done_after_);
  EXPECT_EQ(Requests(), (Lines{Title() + " RESPONSE: OK", Title() + " RESPONSE: OK"}));
  EXPECT_EQ(SavedPasswords(), (Lines{"other.example:80|x"}));
}

TEST_F(AuthRetrievalTest, AtTheLevelFullNoSavedCredentialLeftStopsTheLoop) {
  PlaceServer("wrong");
  SaveCredentials({"stale"});
  SetLevel("Full");
  ngw_WindowEnvC env;
  ngw_InteractionManagerC windowed(&env, nullptr);
  EXPECT_EQ(Retrieve(&windowed), kRetrieveCancelled);
  EXPECT_TRUE(done_after_);
  EXPECT_EQ(Requests(), (Lines{Title() + " RESPONSE: OK", Title() + " RESPONSE: Cancel"}));
  EXPECT_EQ(SavedPasswords(), (Lines{"other.example:80|x"}));
  EXPECT_FALSE(std::filesystem::exists(log_.RootPath() + "/drive_c/dl/data.bin") && Fetched());
}

}  // namespace
}  // namespace krk_authoriser_nginx_test
