// The retrieval of one URL: what a client of the library holds. URLGetC is a readable stream in
// the event loop; below it sits the stream that really carries the data (a GET on an HTTP or
// HTTPS connection from the connection table, or an FTP download), which it replaces as HTTP
// answers require before the client sees any data:
//   - redirects (301, 302, 303, 307): the Location is resolved against the current URL; at most
//     kUrlMaxRedirects are followed, to http and https only and never from https to http; a
//     refused or one too many fails with kHttpStatusBase | the status;
//   - challenges (401 from the server, 407 from the proxy): Negotiate, then NTLM, then Basic,
//     each through the first authoriser of the request options that handles it;
//   - one retry on a new connection when the connection closed before the answer was complete,
//     but only while nothing of the body has reached the client: a body cut short after that
//     fails with kHttpConnectionEnded rather than being fetched twice into the client's sink.
// URLGetC adds the choice of the method by scheme, an information event every second (kind 15)
// and the host's transfer rate, kept over a window of 20 seconds of the library clock.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/netlib/event_stream.h"

class CredentialC;
class PersistC;
class RequestOptionsC;
class URLRecordC;

inline constexpr std::uint32_t kUrlUnsupportedScheme = 0xE0500006;
inline constexpr std::uint32_t kUrlWriteRefused = 0xE0500007;
inline constexpr std::uint32_t kUrlTransferForbidden = 0xE050001B;  // the host's rate is 0
inline constexpr std::uint32_t kUrlNoCredential = 0xE0500016;
inline constexpr std::uint32_t kUrlChallengeWithoutProxy = 0xE0500017;
inline constexpr std::int32_t kUrlMaxRedirects = 10;
// Information events of a retrieval.
inline constexpr std::uint32_t kUrlInfoRedirect = 10;  // a redirect target was taken
inline constexpr std::uint32_t kUrlInfoTick = 15;      // once a second
// Asked of a method stream instead of kNetEventReadable while the rate allows nothing.
inline constexpr std::uint32_t kUrlReadPaused = 0x100;

// The target of a redirect: the Location text resolved against the URL that answered (so that a
// text beginning with '/' stays on that server instead of naming a local file). Null when the
// location is null.
std::unique_ptr<URLRecordC> ResolveRedirect(const URLRecordC& current, const char* location);
// Whether a redirect from the current URL to the target is followed: to http or https with a
// host, never from https to http.
bool IsRedirectAllowed(const URLRecordC& current, const URLRecordC& target);

class URLProxyC : public StreamC, public StreamWatcherC {
 public:
  // Copies the URL (the requested and the current URL) and the pass-through text (may be null),
  // which the connection table gets. The options are not owned and may be null.
  URLProxyC(const URLRecordC* url, StreamWatcherC* watcher, RequestOptionsC* options,
            const char* text);
  ~URLProxyC() override;

  // A connection for the URL from the connection table, through the proxy chosen for it, and
  // the request target: the absolute URL without user information for plain HTTP through a
  // proxy, else the path. Null with the reason in *error (a connection that came with an error
  // or without a target is let go).
  static PersistC* RequestConnection(URLRecordC* url, const char* text, RequestOptionsC* options,
                                     const CredentialC* credential,
                                     const CredentialC* proxy_credential, std::string* target,
                                     std::uint32_t* error);

  // A new method stream for the current URL (null with the reason in *error).
  virtual StreamC* OpenConnection(std::uint32_t* error);
  // The method stream on the connection (owning it from then on); null with *error.
  virtual StreamC* CreateMethod(PersistC* connection, const char* host, const char* target,
                                std::uint32_t* error) = 0;

  // EventStreamC / StreamC, passed to the method stream.
  std::intptr_t GetSocket(std::uint32_t wanted) override;
  std::int32_t GetParameterCount(std::int32_t type) override;
  const void* GetParameter(std::int32_t type, std::int32_t index) override;
  std::int32_t Read(void* buffer, std::int32_t size) override;
  std::int32_t Write(const void* data, std::int32_t length) override;
  bool IsReadable() override;
  bool IsWritable() override;
  void OnDispose() override;

  // StreamWatcherC of the method stream.
  void OnStreamEvent(EventStreamC* stream, std::uint32_t event, std::uint32_t code) override;
  std::uint32_t GetWantedEvents(EventStreamC* stream) override;
  using EventStreamC::GetWantedEvents;

  const URLRecordC& CurrentURL() const { return *current_; }
  StreamC* Method() const { return method_; }
  std::int32_t RedirectCount() const { return redirects_; }
  std::uint32_t LastStatus() const { return last_status_; }

 protected:
  // Replaces the method stream (disposing of the old one) and makes it report to this stream.
  void SetMethod(StreamC* method);
  RequestOptionsC* Options() const { return options_; }
  const char* PassThroughText() const { return text_ ? text_->c_str() : nullptr; }
  std::unique_ptr<CredentialC>& ServerCredential() { return credential_; }
  // Called whenever a new method stream was opened.
  virtual void OnMethodOpened() {}

 private:
  // The method stream is replaced at the next loop step.
  void Reopen();
  // At the end of a 3xx, 401 or 407 answer: whether a new request is to be made.
  void FollowUp();
  bool TakeRedirect();
  bool Authenticate(bool proxy);
  // *error gets the reason of a failure.
  bool TryCredential(bool proxy, int type, const char* challenge, std::uint32_t* error);
  const char* FindChallenge(bool proxy, int type);

  std::unique_ptr<URLRecordC> requested_;
  std::unique_ptr<URLRecordC> current_;
  std::unique_ptr<URLRecordC> redirect_;  // the target taken from the Location, until followed
  StreamC* method_ = nullptr;
  RequestOptionsC* options_;
  std::optional<std::string> text_;
  std::unique_ptr<CredentialC> credential_;
  std::unique_ptr<CredentialC> proxy_credential_;
  std::uint32_t last_status_ = 0;
  bool reopen_ = false;
  bool retried_ = false;
  bool delivered_ = false;  // body bytes reached the client
  std::int32_t phase_ = 0;
  int credential_type_ = 0;
  std::int32_t redirects_ = 0;
};

class URLGetC : public URLProxyC {
 public:
  // Under way in the event loop when GetError() answers 0 afterwards.
  URLGetC(const URLRecordC* url, StreamWatcherC* watcher, RequestOptionsC* options,
          const char* text);

  std::intptr_t GetSocket(std::uint32_t wanted) override;
  // Kind 13 (the value points at a 64-bit offset) is also kept as the start offset; every kind
  // goes to the method stream.
  bool SetParameter(std::int32_t type, const char* value) override;
  std::int32_t Read(void* buffer, std::int32_t size) override;
  // Refused: kUrlWriteRefused.
  std::int32_t Write(const void* data, std::int32_t length) override;
  bool IsWritable() override { return false; }
  std::int64_t GetSize() override;

  StreamC* OpenConnection(std::uint32_t* error) override;
  StreamC* CreateMethod(PersistC* connection, const char* host, const char* target,
                        std::uint32_t* error) override;
  std::uint32_t GetWantedEvents(EventStreamC* stream) override;
  using EventStreamC::GetWantedEvents;

  // Bytes the rate allows now: 0 when the rate is 0, 0xFFFFFFFF without a limit.
  std::uint32_t Allowance() const;
  std::int64_t StartOffset() const { return start_offset_; }

 protected:
  void OnMethodOpened() override;

 private:
  void Refill();

  std::int64_t start_offset_ = 0;
  std::uint32_t rate_ = 0xFFFFFFFF;
  std::uint32_t consumed_ = 0;
  std::uint32_t window_ = 20;
  std::uint32_t last_refill_ = 0;
  std::uint32_t last_tick_ = 0;
};
