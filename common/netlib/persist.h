// Persistent protocol connections and the factory that hands them out.
//
// Every HTTP transfer runs over a protocol connection (HTTPC) that outlives the single request: a
// stream that is also an element of one process-wide table keyed by (protocol, host, port, proxy,
// user).
// GetConnection re-arms an idle connection of an equal key when it is still reusable and only
// otherwise opens a socket and stacks the streams the protocol needs. A connection handed back
// with ReleaseConnection stays in the table, idle and not keeping the event loop running, until
// it is reused, closed by the server, or disposed of at the library's last shutdown.
//
// Single-threaded, like the whole library: the table is only touched from the loop's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/foundation/hash_tbl.h"
#include "common/netlib/event_stream.h"

class CredentialC;
class RequestOptionsC;
class URLRecordC;

// Status codes of the factory.
inline constexpr std::uint32_t kNetUnsupportedScheme = 0xE0500006;

class ConnectionKeyC {
 public:
  // No host, port 0, protocol 80, no user.
  ConnectionKeyC() = default;
  // Host, port and user of the URL; the protocol is the scheme's default port.
  explicit ConnectionKeyC(const URLRecordC& url);

  void SetHost(const char* host);
  void SetPort(std::uint16_t port) { port_ = port; }
  void SetProtocol(std::uint16_t protocol) { protocol_ = protocol; }
  void SetUser(const char* user) { user_ = user != nullptr ? user : ""; }
  // The proxy that the connection goes through (its host and port); none for a direct one.
  void SetProxy(const URLRecordC* proxy);

  // Null for a key without a host.
  const char* Host() const { return has_host_ ? host_.c_str() : nullptr; }
  std::uint16_t Port() const { return port_; }
  std::uint16_t Protocol() const { return protocol_; }
  const std::string& User() const { return user_; }
  bool HasProxy() const { return has_proxy_; }
  const std::string& ProxyHost() const { return proxy_host_; }
  std::uint16_t ProxyPort() const { return proxy_port_; }

 private:
  std::string host_;
  bool has_host_ = false;
  // A tunnel through a proxy and a direct connection to one host and port are different
  // connections (and so are tunnels through different proxies): a request must never go out on a
  // path other than the one its proxy choice named.
  bool has_proxy_ = false;
  std::string proxy_host_;
  std::uint16_t proxy_port_ = 0;
  std::uint16_t port_ = 0;
  std::uint16_t protocol_ = 80;
  std::string user_;
};

// A protocol connection that the table keeps between requests.
class PersistC : public HashElementC, public StreamC {
 public:
  // Host, port and protocol of the key from the URL (the user stays empty); both credentials
  // are cloned (null allowed). The options are not owned.
  PersistC(const URLRecordC* url, StreamWatcherC* watcher, RequestOptionsC* options,
           const CredentialC* credential, const CredentialC* proxy_credential);
  ~PersistC() override;

  // Prepares a reused connection for a new request: new options, and clones of the credentials
  // unless the same ones are held already.
  virtual void Reinit(const char* referrer, RequestOptionsC* options, const CredentialC* credential,
                      const CredentialC* proxy_credential, const char* connection_value);
  // Whether an idle connection can carry another request.
  virtual bool IsReusable() = 0;
  // Arms the connection for the next request.
  virtual void BeginUse() = 0;

  ConnectionKeyC& Key() { return key_; }
  const ConnectionKeyC& Key() const { return key_; }
  RequestOptionsC* Options() const { return options_; }
  const CredentialC* Credential() const { return credential_.get(); }
  const CredentialC* ProxyCredential() const { return proxy_credential_.get(); }

 private:
  ConnectionKeyC key_;
  RequestOptionsC* options_;
  std::unique_ptr<CredentialC> credential_;
  std::unique_ptr<CredentialC> proxy_credential_;
};

class PersistHashTblC : public HashTblC {
 public:
  PersistHashTblC();
  ~PersistHashTblC() override;

  // The table of the current process object's library.
  static PersistHashTblC& Instance();

  // h = c + (h rotated left by 5) over the host bytes as given (so case-sensitive), plus the port.
  std::uint32_t BucketIndex(std::uint32_t bucket_count, const void* key) const override;
  // (wanted, stored): equal protocol, port, host (ASCII case ignored) and proxy (none for both, or
  // equal hosts, case ignored, and ports); then a stored key without a user matches any, equal
  // users match, and a wanted key without a user also matches a stored "anonymous".
  bool KeysEqual(const void* wanted, const void* stored) const override;

  // An idle reusable connection of the URL's key, re-armed, or a new one; null with the reason in
  // *error (when given). With a proxy, plain HTTP goes to the proxy and HTTPS tunnels through it;
  // either way the proxy is part of the key.
  PersistC* GetConnection(URLRecordC* target, URLRecordC* proxy, const char* referrer,
                          RequestOptionsC* options, const CredentialC* credential,
                          const CredentialC* proxy_credential, std::uint32_t* error);
  // A new FTP control connection to the URL's host, logging in; null with the reason in *error.
  PersistC* NewFtpConnection(URLRecordC* url, RequestOptionsC* options,
                             const CredentialC* credential, std::uint32_t* error);
  // The connection is idle: it stays in the table but no longer keeps the loop running.
  void ReleaseConnection(PersistC* connection);
  // Unlinks the connection (it closes itself this way).
  void RemoveConnection(PersistC* connection);
  // Disposes of every cached connection, leaving the table empty.
  void DisposeAll();
};
