// The chain engine's HTTP retrieval of revocation lists (see crl_fetch.h).
#include "platform/linux/crl_fetch.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/linux/net_lookup_internal.h"

namespace plat::crl {
namespace {

// Folds only the ASCII letters A to Z, so the result never depends on the locale the way tolower's
// can.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Sizes are compared first, then byte by byte after folding; "content-length" equals
// "Content-Length".
bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

bool StartsNoCase(std::string_view text, std::string_view prefix) {
  // The size test comes first, so the substr never asks for more bytes than the text has.
  return text.size() >= prefix.size() && EqualNoCase(text.substr(0, prefix.size()), prefix);
}

// Only spaces and tabs are blanks; the view is narrowed, and nothing is copied.
std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Returns -1 for anything that is not a hexadecimal digit; ReadChunks rejects a size line on that
// value.
int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A decimal number of digits only; false for anything else or a value past the limit (then
// *too_big is set).
bool ParseDecimal(std::string_view text, std::size_t limit, std::size_t* value, bool* too_big) {
  // Every byte is checked for a digit before any arithmetic, so a non-digit anywhere returns false
  // without setting *too_big, even when the digits before it would already exceed the limit.
  if (text.empty()) return false;
  std::size_t number = 0;
  for (char c : text) {
    if (!IsDigit(c)) return false;
  }
  for (char c : text) {
    const auto digit = static_cast<std::size_t>(c - '0');
    // The test is number * 10 + digit > limit, rearranged so nothing wraps. "digit > limit" keeps
    // limit - digit from going below zero, and "number > limit / 10" keeps number * 10 from
    // overflowing. With limit 65535 and "65536": at the last digit, number is 6553 and 65530 >
    // 65535 - 6, so *too_big is set.
    if (digit > limit || number > limit / 10 || number * 10 > limit - digit) {
      *too_big = true;
      return false;
    }
    number = number * 10 + digit;
  }
  *value = number;
  return true;
}

// '@', '[' and ':' are not host characters, so user information and bracketed IPv6 literals fail
// here.
bool IsHostCharacter(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' ||
         c == '_';
}

}  // namespace

bool ParseHttpUrl(std::string_view url, HttpUrlT* parsed) {
  if (url.size() > kMostUrlBytes || !StartsNoCase(url, "http://")) return false;
  // Each byte must lie in 0x21 to 0x7E. Spaces, control bytes and bytes above 0x7F all fail,
  // whether char is signed or not.
  for (char c : url) {
    if (c < 0x21 || c > 0x7E) return false;
  }
  std::string_view rest = url.substr(7);
  // Everything from '#' on is dropped. With no '#', find gives npos and substr keeps the whole
  // text.
  rest = rest.substr(0, rest.find('#'));
  const std::size_t authority_end = rest.find_first_of("/?");
  const std::string_view authority = rest.substr(0, authority_end);
  std::string_view target =
      authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
  std::string_view host = authority;
  std::uint16_t port = 80;
  if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    const std::string_view digits = authority.substr(colon + 1);
    if (!digits.empty()) {
      std::size_t value = 0;
      bool too_big = false;
      // More than five digits fails before parsing, and port 0 fails after it. "00080" is five
      // digits and gives 80.
      if (digits.size() > 5 || !ParseDecimal(digits, 65535, &value, &too_big) || value == 0) {
        return false;
      }
      port = static_cast<std::uint16_t>(value);
    }
  }
  if (host.empty()) return false;
  for (char c : host) {
    if (!IsHostCharacter(c)) return false;
  }
  parsed->host = std::string(host);
  parsed->port = port;
  if (target.empty()) {
    parsed->target = "/";
  } else if (target.front() == '?') {
    parsed->target = "/" + std::string(target);
  } else {
    parsed->target = std::string(target);
  }
  return true;
}

// ---- The reply --------------------------------------------------------------------------------

ReplyStateT ReplyReaderC::Finish(ReplyStateT state) {
  // Finish makes the state final. Feed and End return state_ unchanged once it is not kMore, and
  // the unread bytes are released.
  state_ = state;
  pending_.clear();
  pending_.shrink_to_fit();
  return state_;
}

ReplyStateT ReplyReaderC::Feed(std::string_view bytes) {
  if (state_ != ReplyStateT::kMore) return state_;
  pending_.append(bytes);
  // While the head is incomplete, each piece goes to ReadHead. Bytes after the head's end in the
  // same piece go straight on to ReadBody.
  if (!in_body_) {
    const ReplyStateT head = ReadHead();
    // A state other than kMore means the head ended the reply: a non-200 status, an error, or an
    // empty body. kMore without in_body_ means the head is not whole yet.
    if (head != ReplyStateT::kMore || !in_body_) return head;
  }
  return ReadBody();
}

ReplyStateT ReplyReaderC::End() {
  if (state_ != ReplyStateT::kMore) return state_;
  // Only a 200 body framed by the connection's end is whole at end of stream. A cut-off head, a
  // short Content-Length body, or chunks before the size-0 chunk are all bad.
  if (in_body_ && framing_ == FramingT::kClose) return Finish(ReplyStateT::kDone);
  return Finish(ReplyStateT::kBadReply);
}

// The head is read once it is whole: its lines end with LF (a CR before it is dropped) and an
// empty line ends it.
ReplyStateT ReplyReaderC::ReadHead() {
  std::size_t end = std::string::npos;
  for (std::size_t at = pending_.find('\n', head_scan_); at != std::string::npos;
       at = pending_.find('\n', at + 1)) {
    // A blank line is an LF followed by LF, or by CR and LF. end is the index just past it.
    if (at + 1 < pending_.size() && pending_[at + 1] == '\n') {
      end = at + 2;
      break;
    }
    if (at + 2 < pending_.size() && pending_[at + 1] == '\r' && pending_[at + 2] == '\n') {
      end = at + 3;
      break;
    }
  }
  if (end == std::string::npos) {
    // The next search starts where an end could still begin.
    head_scan_ = pending_.size() >= 2 ? pending_.size() - 2 : 0;
    // Without an end, only the bytes gathered so far count against kMostHeadBytes.
    return pending_.size() > kMostHeadBytes ? Finish(ReplyStateT::kTooBig) : ReplyStateT::kMore;
  }
  if (end > kMostHeadBytes) return Finish(ReplyStateT::kTooBig);

  // The view points into pending_ and stays valid until the erase below; location_ is copied out
  // before that.
  std::string_view head(pending_.data(), end);
  bool first = true;
  bool have_length = false;
  bool chunked = false;
  bool length_too_big = false;
  bool have_location = false;
  while (!head.empty()) {
    const std::size_t newline = head.find('\n');
    std::string_view line = head.substr(0, newline);
    // The head ends with LF, so newline is never npos here.
    head.remove_prefix(newline + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) {
      if (first) return Finish(ReplyStateT::kBadReply);  // no status line
      break;
    }
    if (first) {
      // "HTTP/1.x NNN" and, after a blank, any reason.
      first = false;
      // The status line must be "HTTP/1." plus one digit, a space, three digits, and then either
      // nothing or a space. "HTTP/1.1 200 OK" and "HTTP/1.1 200" pass; "HTTP/1.1 2000" fails.
      if (line.size() < 12 || line.substr(0, 7) != "HTTP/1." || !IsDigit(line[7]) ||
          line[8] != ' ' || !IsDigit(line[9]) || !IsDigit(line[10]) || !IsDigit(line[11]) ||
          (line.size() > 12 && line[12] != ' ')) {
        return Finish(ReplyStateT::kBadReply);
      }
      // The status is built from its three digits: "404" gives 4 * 100 + 0 * 10 + 4.
      status_ = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
      // Interim replies are never asked for.
      if (status_ < 200) return Finish(ReplyStateT::kBadReply);
      continue;
    }
    const std::size_t colon = line.find(':');
    // An empty name, or a line starting with a blank (a folded continuation), is rejected.
    if (colon == std::string_view::npos || colon == 0 || line.front() == ' ' ||
        line.front() == '\t') {
      return Finish(ReplyStateT::kBadReply);
    }
    const std::string_view name = line.substr(0, colon);
    // A blank inside the name, as in "Content-Length :", makes the reply bad.
    if (name.find_first_of(" \t") != std::string_view::npos) {
      return Finish(ReplyStateT::kBadReply);
    }
    const std::string_view value = TrimBlanks(line.substr(colon + 1));
    if (EqualNoCase(name, "Content-Length")) {
      std::size_t length = 0;
      bool too_big = false;
      // The limit is most_body_. A value past it is only noted, because a chunked coding or a
      // status other than 200 makes it moot. A repeated field must give the same value as the
      // first.
      if (!ParseDecimal(value, most_body_, &length, &too_big)) {
        if (!too_big) return Finish(ReplyStateT::kBadReply);
        length_too_big = true;
      } else if (have_length && length != length_) {
        return Finish(ReplyStateT::kBadReply);
      }
      have_length = true;
      length_ = length;
    } else if (EqualNoCase(name, "Transfer-Encoding")) {
      // Only chunked, the last coding, is decoded; a body in any other coding is no list.
      const std::size_t comma = value.rfind(',');
      const std::string_view last =
          TrimBlanks(comma == std::string_view::npos ? value : value.substr(comma + 1));
      // For "gzip, chunked" the last coding is "chunked" and is taken. A second Transfer-Encoding
      // field makes the reply bad.
      if (!EqualNoCase(last, "chunked") || chunked) return Finish(ReplyStateT::kBadReply);
      chunked = true;
    } else if (EqualNoCase(name, "Location")) {
      // A second Location field makes the reply bad, rather than having one of them chosen.
      if (have_location) return Finish(ReplyStateT::kBadReply);
      have_location = true;
      location_ = std::string(value);
    }
  }
  pending_.erase(0, end);
  // Any status other than 200 is complete here, so a redirect's body is never read.
  if (status_ != 200) return Finish(ReplyStateT::kDone);
  in_body_ = true;
  // Chunked framing wins over Content-Length and over a too-big length. length_ is reset because
  // it now counts what is left of the current chunk.
  if (chunked) {
    framing_ = FramingT::kChunked;
    length_ = 0;
  } else if (length_too_big) {
    return Finish(ReplyStateT::kTooBig);
  } else if (have_length) {
    framing_ = FramingT::kLength;
    if (length_ == 0) return Finish(ReplyStateT::kDone);
  } else {
    framing_ = FramingT::kClose;
  }
  return ReplyStateT::kMore;
}

ReplyStateT ReplyReaderC::ReadBody() {
  switch (framing_) {
    case FramingT::kLength: {
      // length_ is at most most_body_, checked by ParseDecimal. Bytes past the announced length
      // are dropped along with pending_.
      const std::size_t take = std::min(length_ - body_.size(), pending_.size());
      body_.append(pending_, 0, take);
      pending_.clear();
      return body_.size() == length_ ? Finish(ReplyStateT::kDone) : ReplyStateT::kMore;
    }
    case FramingT::kClose:
      // The test is written as a subtraction so it cannot overflow; body_ never grows past
      // most_body_.
      if (pending_.size() > most_body_ - body_.size()) return Finish(ReplyStateT::kTooBig);
      body_ += pending_;
      pending_.clear();
      return ReplyStateT::kMore;
    case FramingT::kChunked:
      return ReadChunks();
  }
  // Reached only for a framing value outside the enumeration.
  return Finish(ReplyStateT::kBadReply);
}

// Chunks: a size line (hexadecimal, extensions after ';' ignored), that many bytes, a line end;
// the chunk of size 0 ends the body (trailer fields are not read).
ReplyStateT ReplyReaderC::ReadChunks() {
  // at counts the bytes consumed in this call. pending_ is trimmed once at the end, not once per
  // chunk.
  std::size_t at = 0;
  ReplyStateT state = ReplyStateT::kMore;
  // The loop leaves by break when more bytes are needed, keeping kMore; each final state returns
  // through Finish.
  while (state == ReplyStateT::kMore) {
    if (chunk_step_ == ChunkStepT::kSize) {
      // A size line is short, whether it comes in one piece or many.
      constexpr std::size_t kMostSizeLine = 1024;
      const std::size_t newline = pending_.find('\n', at);
      if (newline == std::string::npos) {
        // An incomplete size line stays in pending_ (at is not moved past it), so it is parsed
        // whole later. More than 1024 bytes without an LF fails.
        if (pending_.size() - at > kMostSizeLine) return Finish(ReplyStateT::kBadReply);
        break;
      }
      if (newline - at > kMostSizeLine) return Finish(ReplyStateT::kBadReply);
      std::string_view line(pending_.data() + at, newline - at);
      at = newline + 1;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      // Extensions after ';' are cut, then blanks are trimmed. "1a;name=x\r\n" gives a size of 26.
      line = TrimBlanks(line.substr(0, line.find(';')));
      if (line.empty()) return Finish(ReplyStateT::kBadReply);
      std::size_t size = 0;
      for (char c : line) {
        const int digit = HexValue(c);
        if (digit < 0) return Finish(ReplyStateT::kBadReply);
        // The check runs before the multiplication. With 100 bytes of room, "7f" fails at 'f'
        // because 7 > 100 / 16.
        if (size > (most_body_ - body_.size()) / 16) return Finish(ReplyStateT::kTooBig);
        size = size * 16 + static_cast<std::size_t>(digit);
      }
      if (size > most_body_ - body_.size()) return Finish(ReplyStateT::kTooBig);
      // The last chunk ends the body at once; its trailer and final line end are never read.
      if (size == 0) return Finish(ReplyStateT::kDone);
      length_ = size;
      chunk_step_ = ChunkStepT::kData;
    } else if (chunk_step_ == ChunkStepT::kData) {
      // Data is copied as it arrives. take is 0 only when pending_ has no bytes left.
      const std::size_t take = std::min(length_, pending_.size() - at);
      if (take == 0) break;
      body_.append(pending_, at, take);
      at += take;
      length_ -= take;
      if (length_ == 0) chunk_step_ = ChunkStepT::kDataEnd;
    } else {
      const std::size_t left = pending_.size() - at;
      if (left == 0) break;
      if (pending_[at] == '\n') {
        at += 1;
      } else if (pending_[at] == '\r') {
        // A CR as the last byte waits for the next piece to show whether an LF follows.
        if (left < 2) break;
        if (pending_[at + 1] != '\n') return Finish(ReplyStateT::kBadReply);
        at += 2;
      } else {
        return Finish(ReplyStateT::kBadReply);
      }
      chunk_step_ = ChunkStepT::kSize;
    }
  }
  pending_.erase(0, at);
  return state;
}

X509_CRL* DecodeCrl(std::string_view bytes) {
  // kMostCrlBytes fits in int and long, so the casts below keep the size intact.
  if (bytes.empty() || bytes.size() > kMostCrlBytes) return nullptr;
  const auto* start = reinterpret_cast<const unsigned char*>(bytes.data());
  const unsigned char* cursor = start;
  X509_CRL* crl = d2i_X509_CRL(nullptr, &cursor, static_cast<long>(bytes.size()));
  // DER followed by extra bytes is freed, and the same bytes are then tried as PEM.
  if (crl != nullptr && cursor != start + bytes.size()) {
    X509_CRL_free(crl);
    crl = nullptr;
  }
  if (crl == nullptr) {
    BIO* memory = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
    if (memory != nullptr) crl = PEM_read_bio_X509_CRL(memory, nullptr, nullptr, nullptr);
    BIO_free(memory);
  }
  // Failed decodes leave entries on OpenSSL's thread error queue; they are cleared whether or not
  // a list was found. The caller owns the returned CRL.
  ERR_clear_error();
  return crl;
}

// ---- The fetch --------------------------------------------------------------------------------

namespace {

using Clock = std::chrono::steady_clock;

// The milliseconds left before the deadline, rounded up; 0 once it has passed.
int MillisecondsLeft(Clock::time_point deadline) {
  const auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  // Rounding up turns 0.3 ms into a 1 ms poll instead of a 0 ms one. The cap keeps the value
  // within poll's int timeout.
  const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return milliseconds > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(milliseconds);
}

// Waits until the socket is ready for the events: false once the deadline passed.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const int left = MillisecondsLeft(deadline);
    if (left == 0) return false;
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, left);
    if (ready > 0) return true;
    // A poll timeout (0) loops back, and the deadline check then returns false. A real poll error
    // returns true, so the following send, recv or getsockopt reports it.
    if (ready < 0 && errno != EINTR) return true;  // the next call on the socket says why
  }
}

// A resolver's answer that a helper thread gives, shared with the thread, which may outlive the
// wait.
struct LookupT {
  // The helper thread holds its own shared_ptr, so this survives ResolveHost returning on a
  // timeout.
  std::mutex lock;
  std::condition_variable done;
  bool finished = false;
  int error = 0;
  std::uint32_t address = 0;
};

// The host's IPv4 address (network order): an address literal, the hosts file's, or the
// resolver's before the deadline.
FetchResultT ResolveHost(const std::string& host, Clock::time_point deadline,
                         std::uint32_t* address) {
  in_addr literal{};
  if (::inet_pton(AF_INET, host.c_str(), &literal) == 1) {
    *address = literal.s_addr;
    return FetchResultT::kOk;
  }
  // The first address the hosts file gives is taken before any resolver query.
  const std::string hosts = net::HostsText();
  net::HostAnswer answer;
  if (net::HostsFindName(hosts, host, &answer) && !answer.addresses.empty()) {
    *address = answer.addresses.front();
    return FetchResultT::kOk;
  }
  auto lookup = std::make_shared<LookupT>();
  try {
    // The lookup runs on a detached thread so the wait can end at the deadline. After a timeout
    // the thread runs on, and its answer is discarded.
    std::thread([lookup, host] {
      net::HostAnswer found;
      const int error = net::LookUpName(std::string(), host, &found);
      std::lock_guard guard(lookup->lock);
      // A resolver error is kept. No error but no address becomes 1, so error 0 always means an
      // address was stored.
      lookup->error = error != 0 || found.addresses.empty() ? (error != 0 ? error : 1) : 0;
      if (lookup->error == 0) lookup->address = found.addresses.front();
      lookup->finished = true;
      lookup->done.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    // A thread that cannot be started is reported as an unresolved host.
    return FetchResultT::kNoHost;
  }
  std::unique_lock guard(lookup->lock);
  // The predicate also covers a lookup that finished before the wait began.
  if (!lookup->done.wait_until(guard, deadline, [&] { return lookup->finished; })) {
    return FetchResultT::kTimedOut;
  }
  if (lookup->error != 0) return FetchResultT::kNoHost;
  *address = lookup->address;
  return FetchResultT::kOk;
}

class SocketC {
 public:
  // The socket is non-blocking, so connect, send and recv return at once and every wait goes
  // through WaitFor's deadline. fd_ is -1 when creation fails.
  SocketC() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {}
  ~SocketC() {
    // Closing in the destructor closes the socket on each return path of FetchOnce.
    if (fd_ >= 0) ::close(fd_);
  }
  SocketC(const SocketC&) = delete;
  SocketC& operator=(const SocketC&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

FetchResultT Connect(const SocketC& socket, std::uint32_t address, std::uint16_t port,
                     Clock::time_point deadline) {
  if (socket.fd() < 0) return FetchResultT::kRefused;
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port);
  peer.sin_addr.s_addr = address;
  if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0) {
    return FetchResultT::kOk;
  }
  // EINTR is treated like EINPROGRESS: the connection goes on, and SO_ERROR gives its result once
  // the socket is writable.
  if (errno != EINPROGRESS && errno != EINTR) return FetchResultT::kRefused;
  if (!WaitFor(socket.fd(), POLLOUT, deadline)) return FetchResultT::kTimedOut;
  int error = 0;
  socklen_t size = sizeof error;
  if (::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
    return FetchResultT::kRefused;
  }
  return FetchResultT::kOk;
}

FetchResultT SendAll(const SocketC& socket, std::string_view bytes, Clock::time_point deadline) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error result instead of SIGPIPE.
    const ssize_t sent = ::send(socket.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    } else if (sent < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (!WaitFor(socket.fd(), POLLOUT, deadline)) return FetchResultT::kTimedOut;
    } else {
      return FetchResultT::kRefused;
    }
  }
  return FetchResultT::kOk;
}

// Reads the reply until it is whole, fails, or the deadline passes.
FetchResultT Receive(const SocketC& socket, ReplyReaderC* reader, Clock::time_point deadline) {
  // Each call has a 64 KiB buffer on the stack.
  char buffer[65536];
  ReplyStateT state = ReplyStateT::kMore;
  while (state == ReplyStateT::kMore) {
    const ssize_t got = ::recv(socket.fd(), buffer, sizeof buffer, 0);
    if (got > 0) {
      state = reader->Feed(std::string_view(buffer, static_cast<std::size_t>(got)));
    } else if (got == 0) {
      // End never returns kMore, so the loop stops after the peer closes.
      state = reader->End();
    } else if (errno == EAGAIN || errno == EINTR) {
      if (!WaitFor(socket.fd(), POLLIN, deadline)) return FetchResultT::kTimedOut;
    } else {
      // A read error such as a reset is reported as a bad reply, not as a refused connection.
      return FetchResultT::kBadReply;
    }
  }
  switch (state) {
    case ReplyStateT::kDone:
      return FetchResultT::kOk;
    case ReplyStateT::kTooBig:
      return FetchResultT::kTooBig;
    default:
      return FetchResultT::kBadReply;
  }
}

bool IsRedirect(int status) {
  // 304 and 305 are not followed, and end as kStatus.
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One request: the reply read into the reader.
FetchResultT FetchOnce(const HttpUrlT& url, Clock::time_point deadline, ReplyReaderC* reader) {
  std::uint32_t address = 0;
  if (FetchResultT resolved = ResolveHost(url.host, deadline, &address);
      resolved != FetchResultT::kOk) {
    return resolved;
  }
  SocketC socket;
  if (FetchResultT connected = Connect(socket, address, url.port, deadline);
      connected != FetchResultT::kOk) {
    return connected;
  }
  // The Host field names the port only when it is not 80. "Connection: close" makes the server end
  // the connection, which close framing relies on.
  std::string request = "GET " + url.target + " HTTP/1.1\r\nHost: " + url.host;
  if (url.port != 80) request += ":" + std::to_string(url.port);
  request += "\r\nAccept: */*\r\nConnection: close\r\n\r\n";
  if (FetchResultT sent = SendAll(socket, request, deadline); sent != FetchResultT::kOk) {
    return sent;
  }
  return Receive(socket, reader, deadline);
}

}  // namespace

FetchResultT FetchUrl(std::string_view url, std::chrono::steady_clock::time_point deadline,
                      std::string* body, std::size_t most_body) {
  HttpUrlT current;
  if (!ParseHttpUrl(url, &current)) return FetchResultT::kNotHttp;
  // Each hop gets a new reader and connection. Every lookup, connect and read shares the one
  // deadline.
  for (int redirects = 0;; ++redirects) {
    ReplyReaderC reader(most_body);
    if (FetchResultT fetched = FetchOnce(current, deadline, &reader);
        fetched != FetchResultT::kOk) {
      return fetched;
    }
    if (reader.status() == 200) {
      *body = reader.body();
      return FetchResultT::kOk;
    }
    if (!IsRedirect(reader.status()) || reader.location().empty()) return FetchResultT::kStatus;
    // Five redirects are followed. The sixth redirect reply returns kTooManyRedirects.
    if (redirects == kMostRedirects) return FetchResultT::kTooManyRedirects;
    const std::string& location = reader.location();
    HttpUrlT next;
    if (location.front() == '/' && (location.size() == 1 || location[1] != '/')) {
      // A path of the same server.
      std::string absolute = "http://" + current.host + ":" + std::to_string(current.port);
      absolute += location;
      if (!ParseHttpUrl(absolute, &next)) return FetchResultT::kNotHttp;
    } else if (!ParseHttpUrl(location, &next)) {
      return FetchResultT::kNotHttp;
    }
    current = std::move(next);
  }
}

}  // namespace plat::crl
