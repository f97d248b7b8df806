// The chain engine's retrieval of revocation lists: URLs, the reading of replies in pieces, and
// fetches from a Python stub on loopback that answers each path as a server (or a hostile one)
// would.
#include "platform/linux/crl_fetch.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/testing/loopback_peer.h"
#include "platform/testing/temp_root.h"

namespace plat::crl {
namespace {

using plat::testing::LoopbackPeerC;
using std::chrono::steady_clock;

struct UrlCaseT {
  const char* url;
  bool taken;
  const char* host;
  int port;
  const char* target;
};

TEST(CrlUrlTest, OnlyPlainHttpUrlsAreTaken) {
  const UrlCaseT cases[] = {
      {"http://127.0.0.1/root.crl", true, "127.0.0.1", 80, "/root.crl"},
      {"HTTP://Crl.Example:8080/a/b.crl?x=1#part", true, "Crl.Example", 8080, "/a/b.crl?x=1"},
      {"http://crl.example", true, "crl.example", 80, "/"},
      {"http://crl.example:/x", true, "crl.example", 80, "/x"},
      {"http://crl.example?x", true, "crl.example", 80, "/?x"},
      {"https://crl.example/root.crl", false, "", 0, ""},
      {"file:///etc/shadow", false, "", 0, ""},
      {"file://localhost/etc/shadow", false, "", 0, ""},
      {"ldap://crl.example/cn=Root?certificateRevocationList", false, "", 0, ""},
      {"/etc/shadow", false, "", 0, ""},
      {"http:/etc/shadow", false, "", 0, ""},
      {"http:///etc/shadow", false, "", 0, ""},
      {"http://user:secret@crl.example/root.crl", false, "", 0, ""},
      {"http://[::1]/root.crl", false, "", 0, ""},
      {"http://crl.example:0/root.crl", false, "", 0, ""},
      {"http://crl.example:65536/root.crl", false, "", 0, ""},
      {"http://crl.example:8o/root.crl", false, "", 0, ""},
      {"http://crl.example/root crl", false, "", 0, ""},
      {"http://crl.example/root\r\nX-Injected: 1", false, "", 0, ""},
  };
  for (const UrlCaseT& c : cases) {
    HttpUrlT parsed;
    ASSERT_EQ(c.taken, ParseHttpUrl(c.url, &parsed)) << c.url;
    if (!c.taken) continue;
    EXPECT_EQ(c.host, parsed.host) << c.url;
    EXPECT_EQ(c.port, parsed.port) << c.url;
    EXPECT_EQ(c.target, parsed.target) << c.url;
  }
  HttpUrlT parsed;
  EXPECT_FALSE(ParseHttpUrl("http://crl.example/" + std::string(kMostUrlBytes, 'a'), &parsed));
}

struct ReplyCaseT {
  const char* name;
  std::string reply;
  bool ends;  // the connection ends after the reply
  ReplyStateT state;
  int status;
  std::string body;
  const char* location;
};

// The reader's answer to the reply, given whole or byte by byte.
ReplyStateT Read(const std::string& reply, bool ends, bool bytewise, ReplyReaderC* reader) {
  ReplyStateT state = ReplyStateT::kMore;
  if (bytewise) {
    for (std::size_t i = 0; i < reply.size() && state == ReplyStateT::kMore; ++i) {
      state = reader->Feed(std::string_view(reply).substr(i, 1));
    }
  } else {
    state = reader->Feed(reply);
  }
  if (state == ReplyStateT::kMore && ends) state = reader->End();
  return state;
}

TEST(CrlReplyTest, RepliesAreReadAlikeWholeOrInPieces) {
  const std::string big_length =
      "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kMostCrlBytes + 1) + "\r\n\r\nxyz";
  const ReplyCaseT cases[] = {
      {"Length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello and more", false,
       ReplyStateT::kDone, 200, "hello", ""},
      {"BareLineFeeds", "HTTP/1.0 200 OK\nContent-Length: 2\n\nok", false, ReplyStateT::kDone, 200,
       "ok", ""},
      {"Chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=y\r\nhello\r\n1\r\n!\r\n0\r\n\r\n",
       false, ReplyStateT::kDone, 200, "hello!", ""},
      {"ChunkedOverLength",
       "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n",
       false, ReplyStateT::kDone, 200, "ok", ""},
      {"UntilTheEnd", "HTTP/1.1 200 OK\r\n\r\nall of it", true, ReplyStateT::kDone, 200,
       "all of it", ""},
      {"EmptyBody", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false, ReplyStateT::kDone, 200,
       "", ""},
      {"Redirect", "HTTP/1.1 302 Found\r\nLocation:  http://a/b.crl \r\n\r\n", false,
       ReplyStateT::kDone, 302, "", "http://a/b.crl"},
      {"NotFound", "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\n", false, ReplyStateT::kDone,
       404, "", ""},
      {"CutShort", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello", true,
       ReplyStateT::kBadReply, 200, "hello", ""},
      {"HeadCutShort", "HTTP/1.1 200 OK\r\nContent-Le", true, ReplyStateT::kBadReply, 0, "", ""},
      {"ChunkCutShort", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel", true,
       ReplyStateT::kBadReply, 200, "hel", ""},
      {"NotHttp", "SSH-2.0-OpenSSH\r\n\r\n", false, ReplyStateT::kBadReply, 0, "", ""},
      {"NoStatusLine", "\r\nContent-Length: 5\r\n\r\nhello", false, ReplyStateT::kBadReply, 0, "",
       ""},
      {"Http2", "HTTP/2 200\r\n\r\n", false, ReplyStateT::kBadReply, 0, "", ""},
      {"Interim", "HTTP/1.1 100 Continue\r\n\r\n", false, ReplyStateT::kBadReply, 100, "", ""},
      {"BadLength", "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nhello", false,
       ReplyStateT::kBadReply, 200, "", ""},
      {"TwoLengths", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello!",
       false, ReplyStateT::kBadReply, 200, "", ""},
      {"Gzip", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nxx", false,
       ReplyStateT::kBadReply, 200, "", ""},
      {"BadChunkSize", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false,
       ReplyStateT::kBadReply, 200, "", ""},
      {"FoldedField", "HTTP/1.1 200 OK\r\n Content-Length: 2\r\n\r\nok", false,
       ReplyStateT::kBadReply, 200, "", ""},
      {"TooLong", big_length, false, ReplyStateT::kTooBig, 200, "", ""},
      {"ChunkTooLong",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFFFFFF\r\n", false,
       ReplyStateT::kTooBig, 200, "", ""},
  };
  for (const ReplyCaseT& c : cases) {
    for (bool bytewise : {false, true}) {
      ReplyReaderC reader;
      EXPECT_EQ(c.state, Read(c.reply, c.ends, bytewise, &reader)) << c.name << " " << bytewise;
      EXPECT_EQ(c.state, reader.state()) << c.name;
      EXPECT_EQ(c.status, reader.status()) << c.name << " " << bytewise;
      if (c.state == ReplyStateT::kDone) {
        EXPECT_EQ(c.body, reader.body()) << c.name << " " << bytewise;
        EXPECT_EQ(c.location, reader.location()) << c.name << " " << bytewise;
      }
    }
  }
}

TEST(CrlReplyTest, AHeadOrBodyPastItsBoundIsTooBig) {
  ReplyReaderC head;
  EXPECT_EQ(ReplyStateT::kTooBig,
            head.Feed("HTTP/1.1 200 OK\r\nX-Pad: " + std::string(kMostHeadBytes, 'a')));
  ReplyReaderC until_end(10);
  EXPECT_EQ(ReplyStateT::kMore, until_end.Feed("HTTP/1.1 200 OK\r\n\r\n0123456789"));
  EXPECT_EQ(ReplyStateT::kTooBig, until_end.Feed("a"));
  ReplyReaderC chunks(10);
  EXPECT_EQ(ReplyStateT::kMore,
            chunks.Feed("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n6\r\n012345\r\n"));
  EXPECT_EQ(ReplyStateT::kTooBig, chunks.Feed("5\r\n"));
  ReplyReaderC length(10);
  EXPECT_EQ(ReplyStateT::kTooBig, length.Feed("HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n"));
  ReplyReaderC exact(10);
  EXPECT_EQ(ReplyStateT::kDone,
            exact.Feed("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789"));
}

// The stub: each connection on a thread of its own; its request's path is appended to
// requests.txt, and the path decides the answer. "/silent" never answers, "/trickle" sends a
// head and then one byte of a long body every 20 ms, for ever.
constexpr char kStub[] = R"PY(
import os, socket, sys, threading, time
folder = os.path.dirname(os.path.abspath(__file__))
port = int(sys.argv[1])
def ok(body, extra=b''):
    return b'HTTP/1.1 200 OK\r\n' + extra + b'Content-Length: %d\r\n\r\n' % len(body) + body
def moved(location, status=b'302 Found'):
    return b'HTTP/1.1 ' + status + b'\r\nLocation: ' + location + b'\r\nContent-Length: 0\r\n\r\n'
here = b'http://127.0.0.1:%d' % port
answers = {
    '/hello': ok(b'hello'),
    '/chunked': b'HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nhel\r\n2\r\nlo\r\n0\r\n\r\n',
    '/until-close': b'HTTP/1.0 200 OK\r\n\r\nhello',
    '/to-hello': moved(here + b'/hello'),
    '/to-path': moved(b'/hello', b'301 Moved Permanently'),
    '/to-file': moved(b'file:///etc/passwd'),
    '/to-https': moved(b'https://127.0.0.1:%d/hello' % port),
    '/to-ldap': moved(b'ldap://127.0.0.1/cn=x'),
    '/loop': moved(b'/loop', b'307 Temporary Redirect'),
    '/missing': b'HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n',
    '/huge': b'HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n\r\n',
    '/endless': None,
    '/garbage': b'garbage\r\n\r\n',
    '/cut': b'HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789',
}
lock = threading.Lock()
def serve(c):
    try:
        data = b''
        while b'\r\n\r\n' not in data:
            chunk = c.recv(4096)
            if not chunk:
                return
            data += chunk
        path = data.split(b'\r\n')[0].split(b' ')[1].decode()
        with lock:
            with open(os.path.join(folder, 'requests.txt'), 'a') as f:
                f.write(path + '\n')
            with open(os.path.join(folder, 'heads.txt'), 'ab') as f:
                f.write(data)
        if path == '/silent':
            time.sleep(3600)
        elif path == '/trickle':
            c.sendall(b'HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n')
            while True:
                c.sendall(b'x')
                time.sleep(0.02)
        elif path == '/endless':
            c.sendall(b'HTTP/1.1 200 OK\r\n\r\n')
            block = b'x' * 65536
            while True:
                c.sendall(block)
        else:
            c.sendall(answers.get(path, b'HTTP/1.1 404 Not Found\r\n\r\n'))
    except OSError:
        pass
    finally:
        c.close()
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(('127.0.0.1', port))
s.listen(64)
while True:
    c, _ = s.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()
)PY";

LoopbackPeerC* Stub() {
  return LoopbackPeerC::Shared(plat::testing::PythonStubPeer("crl-stub", kStub));
}

std::string ReadAll(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// How many times the stub was asked for the path.
int Requests(const LoopbackPeerC* stub, const std::string& path) {
  std::istringstream lines(ReadAll(stub->place().folder + "/requests.txt"));
  int count = 0;
  for (std::string line; std::getline(lines, line);) count += line == path ? 1 : 0;
  return count;
}

class CrlFetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stub_ = Stub();
    ASSERT_NE(nullptr, stub_);
  }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(stub_->port()) + path;
  }
  // A deadline far enough for any answer the stub gives at once (a guard, not a measure).
  static steady_clock::time_point Far() { return steady_clock::now() + std::chrono::seconds(60); }

  plat::testing::TempMachineRoot root_;
  LoopbackPeerC* stub_ = nullptr;
};

TEST_F(CrlFetchTest, BodiesComeWhateverTheirFraming) {
  for (const char* path : {"/hello", "/chunked", "/until-close"}) {
    std::string body;
    EXPECT_EQ(FetchResultT::kOk, FetchUrl(Url(path), Far(), &body)) << path;
    EXPECT_EQ("hello", body) << path;
  }
  // The request names the server and asks it to close.
  const std::string heads = ReadAll(stub_->place().folder + "/heads.txt");
  EXPECT_NE(std::string::npos, heads.find("GET /hello HTTP/1.1\r\nHost: 127.0.0.1:" +
                                          std::to_string(stub_->port()) + "\r\n"))
      << heads;
  EXPECT_NE(std::string::npos, heads.find("Connection: close\r\n")) << heads;
}

TEST_F(CrlFetchTest, RedirectsAreFollowedOnlyToHttp) {
  std::string body;
  EXPECT_EQ(FetchResultT::kOk, FetchUrl(Url("/to-hello"), Far(), &body));
  EXPECT_EQ("hello", body);
  body.clear();
  EXPECT_EQ(FetchResultT::kOk, FetchUrl(Url("/to-path"), Far(), &body));
  EXPECT_EQ("hello", body);
  for (const char* path : {"/to-file", "/to-https", "/to-ldap"}) {
    body = "untouched";
    EXPECT_EQ(FetchResultT::kNotHttp, FetchUrl(Url(path), Far(), &body)) << path;
    EXPECT_EQ("untouched", body) << path;
  }
  // The request, then five redirects: no more.
  const int before = Requests(stub_, "/loop");
  EXPECT_EQ(FetchResultT::kTooManyRedirects, FetchUrl(Url("/loop"), Far(), &body));
  EXPECT_EQ(1 + kMostRedirects, Requests(stub_, "/loop") - before);
}

TEST_F(CrlFetchTest, OtherSchemesAreNeverRead) {
  // A real file: a fetch would find it.
  const std::string file = root_.path() + "/secret.crl";
  std::ofstream(file) << "not for the server";
  for (const std::string& url : {"file://" + file, "file:" + file, file,
                                 "ldap://127.0.0.1:" + std::to_string(stub_->port()) + "/cn=x",
                                 "https://127.0.0.1:" + std::to_string(stub_->port()) + "/hello"}) {
    std::string body;
    EXPECT_EQ(FetchResultT::kNotHttp, FetchUrl(url, Far(), &body)) << url;
    EXPECT_TRUE(body.empty()) << url;
  }
  EXPECT_EQ(0, Requests(stub_, "/cn=x"));
}

TEST_F(CrlFetchTest, FailuresAreTold) {
  std::string body;
  EXPECT_EQ(FetchResultT::kStatus, FetchUrl(Url("/missing"), Far(), &body));
  EXPECT_EQ(FetchResultT::kTooBig, FetchUrl(Url("/huge"), Far(), &body));
  EXPECT_EQ(FetchResultT::kTooBig, FetchUrl(Url("/endless"), Far(), &body));
  EXPECT_EQ(FetchResultT::kBadReply, FetchUrl(Url("/garbage"), Far(), &body));
  EXPECT_EQ(FetchResultT::kBadReply, FetchUrl(Url("/cut"), Far(), &body));
  EXPECT_TRUE(body.empty());
}

// A port bound and not listening refuses every connection.
TEST_F(CrlFetchTest, ARefusedConnectionIsTold) {
  const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(holder, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, ::bind(holder, reinterpret_cast<const sockaddr*>(&address), sizeof address));
  socklen_t size = sizeof address;
  ASSERT_EQ(0, ::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &size));
  std::string body;
  EXPECT_EQ(FetchResultT::kRefused,
            FetchUrl("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/root.crl",
                     Far(), &body));
  ::close(holder);
}

// A server that never answers, and one that trickles a body that never ends, hold the fetch only
// until its deadline.
TEST_F(CrlFetchTest, ASilentOrTricklingServerEndsAtTheDeadline) {
  for (const char* path : {"/silent", "/trickle"}) {
    std::string body;
    EXPECT_EQ(FetchResultT::kTimedOut,
              FetchUrl(Url(path), steady_clock::now() + std::chrono::milliseconds(300), &body))
        << path;
    EXPECT_TRUE(body.empty()) << path;
  }
  // A deadline that has passed already sends nothing.
  std::string body;
  EXPECT_EQ(FetchResultT::kTimedOut, FetchUrl(Url("/hello"), steady_clock::now(), &body));
}

// Host names are looked up in machine.conf's hosts file first.
TEST_F(CrlFetchTest, HostNamesComeFromTheHostsFile) {
  const std::string hosts = root_.path() + "/hosts";
  std::ofstream(hosts) << "127.0.0.1 crl.example.test\n";
  root_.WriteMachineConf("hosts_file = " + hosts + "\n");
  std::string body;
  EXPECT_EQ(FetchResultT::kOk,
            FetchUrl("http://crl.example.test:" + std::to_string(stub_->port()) + "/hello", Far(),
                     &body));
  EXPECT_EQ("hello", body);
  EXPECT_EQ(
      FetchResultT::kNoHost,
      FetchUrl("http://nowhere.invalid:" + std::to_string(stub_->port()) + "/hello", Far(), &body));
}

// A list of an issuer of the test's own, signed with a new key, as DER.
std::string MadeCrlDer() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509_CRL* crl = X509_CRL_new();
  X509_NAME* issuer = X509_NAME_new();
  X509_NAME_add_entry_by_txt(issuer, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Decode Root"), -1, -1, 0);
  ASN1_TIME* now = ASN1_TIME_set(nullptr, std::time(nullptr));
  std::string der;
  if (key != nullptr && crl != nullptr && X509_CRL_set_version(crl, 1) == 1 &&
      X509_CRL_set_issuer_name(crl, issuer) == 1 && X509_CRL_set1_lastUpdate(crl, now) == 1 &&
      X509_CRL_sign(crl, key, EVP_sha256()) > 0) {
    unsigned char* bytes = nullptr;
    const int length = i2d_X509_CRL(crl, &bytes);
    if (length > 0) der.assign(reinterpret_cast<char*>(bytes), static_cast<std::size_t>(length));
    OPENSSL_free(bytes);
  }
  ASN1_TIME_free(now);
  X509_NAME_free(issuer);
  X509_CRL_free(crl);
  EVP_PKEY_free(key);
  return der;
}

TEST(CrlDecodeTest, ListsAreReadAsDerOrPem) {
  const std::string der = MadeCrlDer();
  ASSERT_FALSE(der.empty());
  X509_CRL* from_der = DecodeCrl(der);
  ASSERT_NE(nullptr, from_der);
  BIO* pem = BIO_new(BIO_s_mem());
  ASSERT_EQ(1, PEM_write_bio_X509_CRL(pem, from_der));
  char* text = nullptr;
  const long length = BIO_get_mem_data(pem, &text);
  X509_CRL* from_pem = DecodeCrl(std::string_view(text, static_cast<std::size_t>(length)));
  ASSERT_NE(nullptr, from_pem);
  EXPECT_EQ(0, X509_CRL_cmp(from_der, from_pem));
  X509_CRL_free(from_pem);
  BIO_free(pem);
  X509_CRL_free(from_der);

  // Not a list, a list with bytes after it, a list cut short.
  EXPECT_EQ(nullptr, DecodeCrl(""));
  EXPECT_EQ(nullptr, DecodeCrl("hello"));
  EXPECT_EQ(nullptr, DecodeCrl(der + "x"));
  EXPECT_EQ(nullptr, DecodeCrl(der.substr(0, der.size() - 1)));
}

}  // namespace
}  // namespace plat::crl
