/*
 * Keeps the process's kept-alive connections in a hash table keyed by the scheme's default port,
 * host, port, proxy and user, and hands them out for reuse. GetConnection looks up the key for the
 * target, or for the proxy in the case of plain HTTP through one. A reusable entry is
 * reinitialised with the new options and credentials and marked active; a stale one is disposed
 * of. Otherwise it builds an FTP, HTTP or HTTPS stack, inserts it and begins its use.
 * ReleaseConnection only marks a connection inactive, leaving it in the table for the next lookup.
 */
#include "common/netlib/persist.h"

#include <cstring>
#include <memory>

#include "common/netlib/buffered_stream.h"
#include "common/netlib/client_socket.h"
#include "common/netlib/credentials.h"
#include "common/netlib/ftp_connection.h"
#include "common/netlib/http_connection.h"
#include "common/netlib/inet_address.h"
#include "common/netlib/net_library.h"
#include "common/netlib/net_library_state.h"
#include "common/netlib/ssl_stream.h"
#include "common/netlib/url_record.h"
#include "common/runtime/c_text.h"

namespace {

// Trace category checked before each message this table prints.
constexpr int kTracePersist = 10;
// Buffer size, in bytes, given to each BufferedStreamC built over a socket here.
constexpr std::int32_t kLineBufferSize = 512;

// Compares whole strings without regard to case, with SIZE_MAX as the length limit; two nulls are
// equal, and a null never equals a text.
bool SameTextNoCase(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return CompareTextNoCaseN(a, b, SIZE_MAX) == 0;
}

// Gives the hash table each element's key, the ConnectionKeyC inside the PersistC, which
// BucketIndex and KeysEqual then read.
const void* KeyOf(const HashElementC* element) {
  return &static_cast<const PersistC*>(element)->Key();
}

const char* Printable(const char* text) { return text != nullptr ? text : ""; }

// Null stays null; otherwise the connection gets its own copy, so it does not depend on the
// caller's credential staying alive.
std::unique_ptr<CredentialC> CloneOf(const CredentialC* credential) {
  return credential != nullptr ? credential->Clone() : nullptr;
}

// The connections this factory builds, by the default port of the URL's scheme.
struct ConnectionKindT {
  std::uint16_t protocol;
  bool tls;  // a TLS stream between the socket and the buffered stream
  const char* created_trace;
  const char* error_trace;
};

// MakeConnection builds only these two kinds; FTP (port 21) has its own path, and any other port
// yields no kind.
constexpr ConnectionKindT kConnectionKinds[] = {
    {80, false, "%.12T: New HTTP connection created for \"%s:%d\"\n",
     "%.12T: Error %d creating HTTP connection for \"%s:%d\"\n"},
    {443, true, "%.12T: New HTTPS connection created for \"%s:%d\"\n",
     "%.12T: Error %d creating HTTPS connection for \"%s:%d\"\n"},
};

const ConnectionKindT* KindOf(std::uint16_t protocol) {
  for (const ConnectionKindT& kind : kConnectionKinds) {
    if (kind.protocol == protocol) return &kind;
  }
  return nullptr;
}

// Socket, the TLS stream for a TLS kind, the buffered stream and the HTTP connection on top;
// each stream's error is read after its construction. A proxy is a CONNECT tunnel for TLS (the
// URL stays the target's); for plain HTTP the URL already is the proxy's. On a failure the
// outermost stream built so far is disposed of (taking those beneath with it) and null is the
// result.
HTTPC* MakeConnection(const ConnectionKindT& kind, URLRecordC* url, URLRecordC* proxy,
                      const char* referrer, RequestOptionsC* options, const CredentialC* credential,
                      const CredentialC* proxy_credential, std::uint32_t* failure) {
  // Only TLS hands the proxy to the socket, which tunnels to the target. Plain HTTP instead tells
  // HTTPC that it speaks to a proxy, because the caller has already made url the proxy's.
  URLRecordC* tunnel = kind.tls ? proxy : nullptr;
  const bool via_proxy = proxy != nullptr && !kind.tls;
  const std::uint16_t port = url->Port() != 0 ? url->Port() : 21;
  StreamC* outermost = new ClientSocketC(url->GetHostAddress(), port, nullptr,
                                         tunnel != nullptr ? tunnel->GetHostAddress() : nullptr,
                                         tunnel != nullptr ? tunnel->Port() : 0);
  *failure = outermost->GetError();
  if (*failure == 0 && kind.tls) {
    outermost = new SSLStreamC(outermost, nullptr);
    *failure = outermost->GetError();
  }
  if (*failure == 0) {
    auto* buffered = new BufferedStreamC(outermost, kLineBufferSize, nullptr);
    outermost = buffered;
    auto* http = new HTTPC(buffered, url, via_proxy, nullptr, referrer, options, credential,
                           proxy_credential, "Keep-Alive");
    outermost = http;
    *failure = http->GetError();
    // On success the returned HTTPC owns the whole stack beneath it.
    if (*failure == 0) return http;
  }
  StreamC::Dispose(outermost);
  return nullptr;
}

}  // namespace

// ---- ConnectionKeyC

ConnectionKeyC::ConnectionKeyC(const URLRecordC& url)
    : port_(url.Port()), protocol_(url.GetDefaultPort()) {
  // The protocol is the scheme's default port, which is the value GetConnection and KindOf choose
  // by (21, 80 or 443).
  SetHost(url.Host());
  SetUser(url.User());
}

void ConnectionKeyC::SetHost(const char* host) {
  // has_host_ records a null host, since host_ holds an empty text both for null and for an empty
  // name.
  has_host_ = host != nullptr;
  host_ = host != nullptr ? host : "";
}

void ConnectionKeyC::SetProxy(const URLRecordC* proxy) {
  // A null proxy, or a proxy without a host, leaves the proxy host empty; KeysEqual compares proxy
  // host and port only when both keys have a proxy.
  has_proxy_ = proxy != nullptr;
  proxy_host_ = proxy != nullptr && proxy->Host() != nullptr ? proxy->Host() : "";
  proxy_port_ = proxy != nullptr ? proxy->Port() : 0;
}

// ---- PersistC

PersistC::PersistC(const URLRecordC* url, StreamWatcherC* watcher, RequestOptionsC* options,
                   const CredentialC* credential, const CredentialC* proxy_credential)
    : StreamC(watcher),
      options_(options),
      credential_(CloneOf(credential)),
      proxy_credential_(CloneOf(proxy_credential)) {
  // Without a URL the key stays default-built. Neither user nor proxy is set here; GetConnection
  // sets the proxy after building.
  if (url != nullptr) {
    key_.SetHost(url->Host());
    key_.SetPort(url->Port());
    key_.SetProtocol(url->GetDefaultPort());
  }
}

PersistC::~PersistC() = default;

void PersistC::Reinit(const char*, RequestOptionsC* options, const CredentialC* credential,
                      const CredentialC* proxy_credential, const char*) {
  options_ = options;
  // A pointer equal to the held copy is kept rather than cloned again; any other pointer, null
  // included, replaces it. The referrer and the last text are not used.
  if (credential != credential_.get()) credential_ = CloneOf(credential);
  if (proxy_credential != proxy_credential_.get()) proxy_credential_ = CloneOf(proxy_credential);
}

// ---- PersistHashTblC

PersistHashTblC::PersistHashTblC() : HashTblC(&KeyOf, false) {}

PersistHashTblC::~PersistHashTblC() { DisposeAll(); }

// Created on first use and owned by the library state, so it lives as long as that state does; its
// destructor disposes of every connection still held.
PersistHashTblC& PersistHashTblC::Instance() {
  NetLibraryC::StateT& state = NetState();
  if (state.persist == nullptr) state.persist = std::make_unique<PersistHashTblC>();
  return *state.persist;
}

// Takes the bucket from the host name and port: each byte is added to the hash rotated left by 5
// bits. For host "ab" on port 80, h is 97 and then 98 + (97 << 5) = 3202, so the bucket is 3282 %
// bucket_count. A null host hashes as 0.
std::uint32_t PersistHashTblC::BucketIndex(std::uint32_t bucket_count, const void* key) const {
  const auto* wanted = static_cast<const ConnectionKeyC*>(key);
  std::uint32_t h = 0;
  if (const char* host = wanted->Host(); host != nullptr) {
    for (const char* c = host; *c != '\0'; ++c) {
      h = static_cast<unsigned char>(*c) + ((h << 5) | (h >> 27));
    }
  }
  return (wanted->Port() + h) % bucket_count;
}

// Protocol, port, host (ignoring case) and proxy must all match, and then the user decides. A
// stored connection without a user serves any request, and equal users match. A named user never
// takes another user's connection. A request without a user also accepts a connection stored as
// "anonymous": wanted "" fails against stored "bob" but succeeds against "anonymous".
bool PersistHashTblC::KeysEqual(const void* wanted_key, const void* stored_key) const {
  const auto* wanted = static_cast<const ConnectionKeyC*>(wanted_key);
  const auto* stored = static_cast<const ConnectionKeyC*>(stored_key);
  if (wanted->Protocol() != stored->Protocol() || wanted->Port() != stored->Port()) return false;
  if (!SameTextNoCase(wanted->Host(), stored->Host())) return false;
  if (wanted->HasProxy() != stored->HasProxy()) return false;
  if (wanted->HasProxy() &&
      (wanted->ProxyPort() != stored->ProxyPort() ||
       !SameTextNoCase(wanted->ProxyHost().c_str(), stored->ProxyHost().c_str()))) {
    return false;
  }
  if (stored->User().empty() || wanted->User() == stored->User()) return true;
  if (!wanted->User().empty()) return false;
  return stored->User() == "anonymous";
}

// On success the FTP connection is already in the table and in use. A failed socket is disposed
// of, and its error is returned through *error.
PersistC* PersistHashTblC::NewFtpConnection(URLRecordC* url, RequestOptionsC* options,
                                            const CredentialC* credential, std::uint32_t* error) {
  // A path that would carry a line end into a command is refused before anything is sent.
  if (!DecodeFtpPath(url->Path() != nullptr ? url->Path() : "")) {
    *error = kFtpBadPath;
    return nullptr;
  }
  const std::uint16_t port = url->Port() != 0 ? url->Port() : 21;
  InetAddressC* host = url->GetHostAddress();
  auto* socket = new ClientSocketC(host, port, nullptr, nullptr, 0);
  std::uint32_t failure = socket->GetError();
  if (failure != 0) {
    StreamC::Dispose(socket);
    *error = failure;
    return nullptr;
  }
  auto* buffered = new BufferedStreamC(socket, kLineBufferSize, nullptr);
  // Unlike the HTTP stack, no error is read back from FTPC before it is inserted.
  auto* ftp = new FTPC(buffered, url, options, credential, host->GetDottedText());
  Insert(ftp);
  if (IsNetTraceOn(kTracePersist)) {
    NetTracePrint("%.12T: New FTP connection created for \"%s:%d\"\n", Printable(url->Host()),
                  static_cast<int>(port));
  }
  ftp->BeginUse();
  return ftp;
}

PersistC* PersistHashTblC::GetConnection(URLRecordC* target, URLRecordC* proxy,
                                         const char* referrer, RequestOptionsC* options,
                                         const CredentialC* credential,
                                         const CredentialC* proxy_credential,
                                         std::uint32_t* error) {
  // A caller may pass null for error; the local variable then takes the value.
  std::uint32_t ignored = 0;
  if (error == nullptr) error = &ignored;
  *error = 0;
  URLRecordC* url = target;
  // Plain HTTP through a proxy is keyed and connected by the proxy's URL; for other schemes the
  // URL stays the target's.
  if (proxy != nullptr && target->GetDefaultPort() == 80) url = proxy;
  const bool trace = IsNetTraceOn(kTracePersist);
  if (trace) {
    NetTracePrint("%.12T: Persistent connection desired for \"%s://%s@%s:%d\"\n",
                  Printable(url->Scheme()), Printable(url->User()), Printable(url->Host()),
                  static_cast<int>(url->Port()));
  }

  ConnectionKeyC wanted(*url);
  // FTP connections are made directly, whatever proxy was named.
  URLRecordC* through = wanted.Protocol() != 21 ? proxy : nullptr;
  wanted.SetProxy(through);
  PersistC* connection = nullptr;
  if (HashElementC* found = Find(&wanted); found != nullptr) {
    auto* cached = static_cast<PersistC*>(found);
    // A match that cannot be reused is disposed of here, and a new connection is built below under
    // the same key.
    if (cached->IsReusable()) {
      if (trace) {
        NetTracePrint("%.12T: Persistent connection found for \"%s@%s:%d\"\n",
                      cached->Key().User().c_str(), Printable(cached->Key().Host()),
                      static_cast<int>(cached->Key().Port()));
      }
      // Reuse takes the request's options and credentials, replacing those the previous user left.
      cached->Reinit(referrer, options, credential, proxy_credential, "Keep-Alive");
      cached->SetActive(true);
      connection = cached;
    } else {
      // Its OnDispose unlinks it.
      StreamC::Dispose(cached);
    }
  }

  if (connection == nullptr) {
    const std::uint16_t protocol = wanted.Protocol();
    // NewFtpConnection inserts and begins its connection itself, so it returns directly.
    if (protocol == 21) return NewFtpConnection(url, options, credential, error);
    const ConnectionKindT* kind = KindOf(protocol);
    if (kind == nullptr) {
      *error = kNetUnsupportedScheme;
      return nullptr;
    }
    std::uint32_t failure = 0;
    connection = MakeConnection(*kind, url, proxy, referrer, options, credential, proxy_credential,
                                &failure);
    if (connection == nullptr) {
      *error = failure;
      if (trace) {
        NetTracePrint(kind->error_trace, static_cast<int>(failure), Printable(url->Host()),
                      static_cast<int>(url->Port()));
      }
      return nullptr;
    }
    // The PersistC constructor sets only host, port and protocol. Without this line the stored key
    // would lack the proxy, and KeysEqual would refuse the next lookup through the same proxy.
    connection->Key().SetProxy(through);
    Insert(connection);
    if (trace) {
      NetTracePrint(kind->created_trace, Printable(url->Host()), static_cast<int>(url->Port()));
    }
  }
  // Both the reused connection and the new one are begun here before being handed out.
  connection->BeginUse();
  return connection;
}

// Null is ignored. The connection stays open and in the table with only its active flag cleared,
// so a later GetConnection can find it.
void PersistHashTblC::ReleaseConnection(PersistC* connection) {
  if (connection == nullptr) return;
  if (IsNetTraceOn(kTracePersist)) {
    NetTracePrint("%.12T: Finished with persistent connection for \"%s@%s:%d\"\n",
                  connection->Key().User().c_str(), Printable(connection->Key().Host()),
                  static_cast<int>(connection->Key().Port()));
  }
  connection->SetActive(false);
}

// Unlinks without disposing, and only while the connection is still linked, so a second call does
// nothing.
void PersistHashTblC::RemoveConnection(PersistC* connection) {
  if (connection != nullptr && connection->InTable()) Remove(connection);
}

void PersistHashTblC::DisposeAll() {
  // Each disposal unlinks its connection, which resets the walk: start over every time.
  for (;;) {
    ResetIteration();
    HashElementC* element = NextElement();
    if (element == nullptr) break;
    auto* connection = static_cast<PersistC*>(element);
    // Unlinked before disposal so that the table keeps no pointer to a destroyed element.
    Remove(connection);
    StreamC::Dispose(connection);
  }
}
