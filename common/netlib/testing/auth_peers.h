// Test support of the integrated authorisers: an NTLM-guarded Python stub, a prompting next
// authoriser, and a fixture that runs a whole challenge exchange through the connection table.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/foundation/encoding_names.h"
#include "common/foundation/string_handle.h"
#include "common/netlib/credentials.h"
#include "common/netlib/http_connection.h"
#include "common/netlib/http_method.h"
#include "common/netlib/persist.h"
#include "common/netlib/sspi_client.h"
#include "common/netlib/testing/http_get.h"
#include "common/netlib/url_record.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/preference_names.h"
#include "platform/testing/loopback_peer.h"
#include "platform/testing/temp_root.h"

namespace netlib_testing {

// An HTTP/1.1 server that answers GET /who with 401 "NTLM" until an NTLM exchange succeeds
// through gss-ntlmssp (its users in the folder's server-users, each connection its own context),
// then with 200 and the accepted name. Each request is logged in requests.log as
// "connection|none or NTLM<message type>|status|user".
inline plat::testing::LoopbackPeerSpecT NtlmStubPeer() {
  static constexpr char kScript[] = R"(
import base64, gssapi, os, sys, threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
port = int(sys.argv[1])
folder = os.path.dirname(os.path.abspath(__file__))
with open(folder + '/server-users', 'w') as users:
    users.write('LAB:root:RootPw\nLAB:alice:Secret1\nLAB:nobody:NobodyPw\n')
os.environ['NTLM_USER_FILE'] = folder + '/server-users'
NTLM = gssapi.OID.from_int_seq('1.3.6.1.4.1.311.2.2.10')
lock = threading.Lock()
connections = [0]

class Handler(BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    def log_message(self, *args):
        pass
    def setup(self):
        super().setup()
        with lock:
            connections[0] += 1
            self.connection_id = connections[0]
        self.context = None
    def note(self, kind, status, user=''):
        with lock, open(folder + '/requests.log', 'a') as log:
            log.write('%d|%s|%d|%s\n' % (self.connection_id, kind, status, user))
    def answer(self, status, challenge, body=b''):
        self.send_response(status)
        if challenge is not None:
            self.send_header('WWW-Authenticate', challenge)
        self.send_header('Content-Length', str(len(body)))
        self.send_header('Connection', 'Keep-Alive')
        self.end_headers()
        self.wfile.write(body)
    def do_GET(self):
        value = self.headers.get('Authorization', '')
        if not value.startswith('NTLM '):
            self.note('none', 401)
            return self.answer(401, 'NTLM')
        token = base64.b64decode(value[5:])
        kind = 'NTLM%d' % token[8] if len(token) > 8 else 'NTLM?'
        try:
            if kind == 'NTLM1':
                credentials = gssapi.Credentials(usage='accept', mechs=[NTLM])
                self.context = gssapi.SecurityContext(creds=credentials, usage='accept')
                challenge = self.context.step(token)
                self.note(kind, 401)
                return self.answer(401, 'NTLM ' + base64.b64encode(challenge).decode())
            self.context.step(token)
            user = str(self.context.initiator_name).rstrip('\0')
            self.context = None
            self.note(kind, 200, user)
            return self.answer(200, None, user.encode())
        except Exception:
            self.context = None
            self.note(kind, 401, 'refused')
            return self.answer(401, 'NTLM')

ThreadingHTTPServer(('127.0.0.1', port), Handler).serve_forever()
)";
  plat::testing::LoopbackPeerSpecT spec;
  spec.name = "ntlm-stub";
  spec.program = "/usr/bin/python3";  // the system's, which has python3-gssapi
  spec.prepare = [](const plat::testing::PeerPlaceT& place) -> std::vector<std::string> {
    const std::string script = place.folder + "/stub.py";
    std::ofstream file(script);
    file << kScript;
    if (!file) return {};
    return {"/usr/bin/python3", script, std::to_string(place.port)};
  };
  return spec;
}

// A next authoriser that answers kind 1 from a list of user names and passwords, one per call,
// and nothing (a cancelled prompt, kCancelled) when the list is used up.
class PromptingAuthoriserC : public AuthoriserC {
 public:
  static constexpr std::uint32_t kCancelled = 0x800704C7;

  using AnswersT = std::vector<std::pair<std::string, std::string>>;
  explicit PromptingAuthoriserC(AnswersT answers) : answers_(std::move(answers)) {}

  std::unique_ptr<CredentialC> GetCredential(std::uint32_t kind, const AuthScopeC&,
                                             std::uint32_t* error,
                                             std::unique_ptr<CredentialC>) override {
    ++calls;
    if (kind != kCredBasic || answers_.empty()) {
      *error = kCancelled;
      return nullptr;
    }
    auto answer = std::make_unique<BasicCredentialC>(answers_.front().first.c_str(),
                                                     answers_.front().second.c_str());
    answers_.erase(answers_.begin());
    *error = 0;
    return answer;
  }
  bool HandlesType(std::uint32_t kind) override { return kind == kCredBasic; }

  int calls = 0;

 private:
  AnswersT answers_;
};

// Keeps a GET's status, its challenge header and its body as text.
class AuthWatcherC : public StreamWatcherC {
 public:
  void OnStreamEvent(EventStreamC* stream, std::uint32_t event, std::uint32_t code) override {
    auto* get = static_cast<StreamC*>(stream);
    switch (event) {
      case kNetEventStatus:
        status = code;
        Challenge(get);
        return;
      case kNetEventError:
        if (error == 0) error = code;
        if ((code & 0xFFFF0000u) != kHttpStatusBase) SetEventLoopDone(true);
        return;
      case kNetEventEnd:
        Challenge(get);
        SetEventLoopDone(true);
        return;
      case kNetEventReadable: {
        char buffer[4096];
        for (std::int32_t n; (n = get->Read(buffer, sizeof buffer)) > 0;) body.append(buffer, n);
        return;
      }
      default:
        return;
    }
  }
  std::uint32_t GetWantedEvents(EventStreamC*) override {
    return kNetEventStatus | kNetEventReadable | kNetEventError | kNetEventEnd;
  }

  std::uint32_t status = 0;
  std::uint32_t error = 0;
  std::string challenge;
  std::string body;

 private:
  void Challenge(StreamC* get) {
    if (!challenge.empty()) return;
    if (const void* value = get->GetParameter(kHttpParamWwwAuthenticate, 0)) {
      challenge = static_cast<const char*>(value);
    }
  }
};

class AuthGetTest : public HttpGetTest {
 protected:
  // A GET of the URL on the connection table's connection, with the credential.
  std::unique_ptr<AuthWatcherC> GetWith(const std::string& text, const CredentialC* credential) {
    auto watcher = std::make_unique<AuthWatcherC>();
    URLRecordC url(text.c_str(), nullptr);
    std::uint32_t error = 0;
    PersistC* connection = PersistHashTblC::Instance().GetConnection(
        &url, nullptr, nullptr, &options_, credential, nullptr, &error);
    if (connection == nullptr) {
      watcher->error = error;
      return watcher;
    }
    const std::string host = std::string(url.Host()) + ":" + std::to_string(url.Port());
    auto* get =
        new HTTPGetC(static_cast<HTTPC*>(connection), host.c_str(), url.Path(), watcher.get());
    SetEventLoopDone(false);
    RunEventLoopUntilDone();
    SetEventLoopDone(false);
    StreamC::Dispose(get);
    return watcher;
  }

  // The retrieval's part of an exchange: each 401 whose challenge names the first leg or the
  // challenge leg is answered with the authoriser's credential (the last one as previous) until
  // another status comes, the authoriser answers nothing, or eight requests went out. The
  // statuses in order; the last body.
  std::vector<std::uint32_t> Run(AuthoriserC* authoriser, std::uint32_t first,
                                 std::uint32_t challenge, const std::string& url,
                                 std::string* body) {
    std::vector<std::uint32_t> statuses;
    std::unique_ptr<CredentialC> credential;
    URLRecordC parsed(url.c_str(), nullptr);
    for (int round = 0; round < 8; ++round) {
      std::unique_ptr<AuthWatcherC> got = GetWith(url, credential.get());
      statuses.push_back(got->status);
      *body = got->body;
      last_error = 0;
      if (got->status != 401) break;
      const auto kind = static_cast<std::uint32_t>(CredentialTypeOf(got->challenge.c_str()));
      if (kind != first && kind != challenge) break;
      AuthScopeC scope(got->challenge.c_str(), parsed.Host(),
                       static_cast<std::uint16_t>(parsed.Port()), kScopeServer);
      credential = authoriser->GetCredential(kind, scope, &last_error, std::move(credential));
      if (!credential) {
        body->clear();
        break;
      }
    }
    return statuses;
  }

  // Only servers on the port are trusted.
  static TrustedServerCheckT TrustOnly(int port) {
    return [port](const AuthScopeC& scope) { return scope.GetPort() == port; };
  }

  static void SetComputerNtDomain(const char* domain) {
    EnvPreferencesC preferences;
    preferences.SetValueByName(PreferenceNames::ComputerNTDomain,
                               StringC::FromText(domain, kEncAscii), true);
  }

  plat::testing::TempMachineRoot root_;
  std::uint32_t last_error = 0;
};

}  // namespace netlib_testing
