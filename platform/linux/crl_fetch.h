// The retrieval of certificate revocation lists that crypt32's chain engine does for a chain it
// checks: a synchronous HTTP GET on a plain socket, bounded in time and size, and the reading of
// what the server sends back. Only plain "http:" URLs are fetched: no other scheme (file:, ldap:,
// https:, ...) and no local path is ever read, whatever a certificate or a redirect names. No
// proxy is used. platform/linux/crypt32.cpp uses it; its tests and the fuzz target of the reply
// reader include it.
#pragma once

#include <openssl/x509.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace plat::crl {

// The most bytes a revocation list may have; a longer one is not taken.
inline constexpr std::size_t kMostCrlBytes = 16u * 1024 * 1024;
// The most bytes of a reply's status line and header fields.
inline constexpr std::size_t kMostHeadBytes = 64u * 1024;
// The most redirects followed from the URL a certificate names.
inline constexpr int kMostRedirects = 5;
// The most bytes of a URL (INTERNET_MAX_URL_LENGTH less its NUL).
inline constexpr std::size_t kMostUrlBytes = 2083;

// An "http:" URL taken apart.
struct HttpUrlT {
  std::string host;  // as written, without the port
  std::uint16_t port = 80;
  std::string target;  // the path and query, "/" at least; never a fragment
};

// Splits an "http:" URL (scheme without regard to case): host (an IPv4 address or a DNS name),
// optional port, path and query. False for any other scheme, for user information ("user@"),
// IPv6 literals, a bad port, bytes other than printable ASCII, or a URL longer than
// kMostUrlBytes.
bool ParseHttpUrl(std::string_view url, HttpUrlT* parsed);

// How reading a reply stands.
enum class ReplyStateT {
  kMore,      // more bytes are needed
  kDone,      // the reply is whole: status(), location() and body() tell it
  kBadReply,  // not an HTTP/1.x reply, or one whose framing does not hold together
  kTooBig,    // the head or the body is longer than allowed
};

// Reads an HTTP/1.x reply given in pieces as they arrive. A reply other than 200 is whole once
// its head is: its body is never read. A 200 reply's body is framed by Content-Length, by chunked
// transfer coding, or else by the end of the connection.
class ReplyReaderC {
 public:
  explicit ReplyReaderC(std::size_t most_body = kMostCrlBytes) : most_body_(most_body) {}

  // Takes the next bytes. Once the state is other than kMore, it no longer changes.
  ReplyStateT Feed(std::string_view bytes);
  // The connection ended: a 200 reply framed by the end is whole; anything still short is bad.
  ReplyStateT End();

  ReplyStateT state() const { return state_; }
  int status() const { return status_; }
  // The Location field's value (blanks around it removed); empty when there is none.
  const std::string& location() const { return location_; }
  const std::string& body() const { return body_; }

 private:
  enum class FramingT { kLength, kChunked, kClose };
  enum class ChunkStepT { kSize, kData, kDataEnd };

  ReplyStateT ReadHead();
  ReplyStateT ReadBody();
  ReplyStateT ReadChunks();
  ReplyStateT Finish(ReplyStateT state);

  std::size_t most_body_;
  ReplyStateT state_ = ReplyStateT::kMore;
  bool in_body_ = false;
  std::string pending_;        // bytes taken but not yet read
  std::size_t head_scan_ = 0;  // where the search for the head's end goes on
  int status_ = 0;
  std::string location_;
  std::string body_;
  FramingT framing_ = FramingT::kClose;
  std::size_t length_ = 0;  // kLength: the body's length; kChunked: what is left of the chunk
  ChunkStepT chunk_step_ = ChunkStepT::kSize;
};

// A revocation list's bytes, DER or PEM; null when they hold none (or more than one DER object).
X509_CRL* DecodeCrl(std::string_view bytes);

// How a fetch ended.
enum class FetchResultT {
  kOk,
  kNotHttp,   // the URL (or a redirect's target) is not an http: URL this fetch takes
  kNoHost,    // the host name could not be resolved (in time)
  kRefused,   // the connection could not be made (refused, unreachable, reset)
  kTimedOut,  // the deadline passed
  kBadReply,  // not an HTTP reply, or broken off before its end
  kTooBig,    // the head or the body is longer than allowed
  kStatus,    // a status other than 200 and a redirect
  kTooManyRedirects,
};

// GETs the URL: connects, sends the request, reads the reply, follows a redirect (301, 302, 303,
// 307, 308) to another http: URL or to a path of the same server, at most kMostRedirects times,
// all before the deadline. The body of a 200 reply, at most most_body bytes, goes to body.
// Host names are looked up in machine.conf's hosts_file first, then by the system's resolver.
FetchResultT FetchUrl(std::string_view url, std::chrono::steady_clock::time_point deadline,
                      std::string* body, std::size_t most_body = kMostCrlBytes);

}  // namespace plat::crl
