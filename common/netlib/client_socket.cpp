/*
 * Connects client TCP sockets and serves them as streams of the event loop, either directly,
 * through "direct" or SOCKS 4 entries of the "Proxy" setting, or through an HTTP CONNECT tunnel to
 * a given proxy. The ClientSocketC constructor calls ConnectViaProxies, and each attempt goes
 * through ConnectWithProgress: it makes the socket non-blocking, sets state_ to kConnecting and
 * runs nested loop steps. During those steps the loop calls GetWantedEvents, GetSocket and
 * Dispatch, and Dispatch moves state_ to kConnected or kFailed. The SOCKS and tunnel handshakes
 * wait the same way in the kAwaitingProxy state, and the first error met across all attempts is
 * the one reported. Bytes read past a tunnel's answer are kept in early_ and handed out by Read
 * before the socket is read again.
 */
#include "common/netlib/client_socket.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "common/netlib/inet_address.h"
#include "common/netlib/net_library.h"
#include "common/runtime/c_text.h"
#include "platform/net.h"

namespace {

constexpr int kTraceSocket = 0;
constexpr int kTraceConnect = 1;
constexpr int kTraceRecvFailure = 3;
constexpr int kTraceSendFailure = 4;
constexpr int kTraceClose = 5;
constexpr int kTraceOptions = 7;
constexpr int kTraceReceivedData = 13;
constexpr int kTraceSentData = 14;

constexpr int kSocketBufferSize = 32768;
constexpr int kIpProtoUdp = 17;
constexpr int kSocksDefaultPort = 1080;
// Compared with GetNetworkError in OpenTunnel, where such a receive is retried rather than treated
// as a failure.
constexpr std::uint32_t kWouldBlockStatus = 0x80072733;
// While a connect is pending, writable or exception ends it; Dispatch's kConnecting case reads
// SO_ERROR on either to tell success from failure.
constexpr std::uint32_t kConnectingEvents =
    kNetEventReadable | kNetEventWritable | kNetEventException | kNetEventError;
constexpr std::uint32_t kAwaitingEvents = kNetEventReadable | kNetEventException;

// A service's port from the system's services database (host order), or -1 when it names none.
int LookUpServicePort(const char* name, const char* protocol) {
  // getservbyname gives the port in network order, hence the conversion before returning.
  const plat::SERVENT* service = plat::getservbyname(name, protocol);
  if (service == nullptr) return -1;
  return plat::NetToHost16(static_cast<std::uint16_t>(service->s_port));
}

// The setsockopt result is not passed back: a failing option is only visible in the kTraceOptions
// trace.
void SetIntOption(std::intptr_t socket, int level, int name, int value, const char* label) {
  const int result =
      plat::setsockopt(socket, level, name, reinterpret_cast<const char*>(&value), sizeof(value));
  if (IsNetTraceOn(kTraceOptions)) {
    NetTracePrint("%.12T: setsockopt(%d, %s, %d) returned %d\n", static_cast<int>(socket), label,
                  value, result);
  }
}

// A text shorter than the prefix is false without comparing; the substring is copied into a
// std::string so CompareTextNoCaseN gets a terminated string, e.g. "SOCKS:gw:1081" matches
// "socks".
bool StartsWithNoCase(std::string_view text, const char* prefix) {
  const std::size_t n = std::strlen(prefix);
  return text.size() >= n &&
         CompareTextNoCaseN(std::string(text.substr(0, n)).c_str(), prefix, n) == 0;
}

// Keeps the first error met.
void KeepFirst(std::uint32_t* first_error, std::uint32_t error) {
  // Zero means no error yet, so after errors A then B the value stays A.
  if (*first_error == 0) *first_error = error;
}

}  // namespace

// ---- SocketC
// -------------------------------------------------------------------------------------

SocketC::SocketC(StreamWatcherC* watcher, std::intptr_t socket)
    : StreamC(watcher), socket_(socket) {
  // Registering here lets the loop poll this stream through GetWantedEvents, GetSocket and
  // Dispatch from the start.
  AddToEventLoop(this);
}

// Watchers are told first, then the stream leaves the loop, and only then is the handle closed;
// the qualified call runs the base Close directly.
SocketC::~SocketC() {
  NotifyClosed();
  RemoveFromEventLoop(this);
  SocketC::Close();
}

std::intptr_t SocketC::CreateSocket(int family, int type, int protocol) {
  const plat::SOCKET socket = plat::socket(family, type, protocol);
  if (IsNetTraceOn(kTraceSocket)) {
    NetTracePrint("%.12T: socket() returns %d\n", static_cast<int>(socket));
  }
  if (socket != plat::INVALID_SOCKET) {
    SetIntOption(socket, plat::kSolSocket, plat::kSoSndBuf, kSocketBufferSize, "SO_SNDBUF");
    SetIntOption(socket, plat::kSolSocket, plat::kSoRcvBuf, kSocketBufferSize, "SO_RCVBUF");
    if (protocol != kIpProtoUdp) {
      SetIntOption(socket, plat::kIpProtoTcp, plat::kTcpNoDelay, 1, "TCP_NODELAY");
    }
  }
  return socket;
}

// Returns -1 when the handle is already -1, else the closesocket result; resetting the handle
// makes a second Close leave the socket alone, while Stamp runs either way.
int SocketC::Close() {
  int result = -1;
  if (socket_ != -1) {
    if (IsNetTraceOn(kTraceClose)) {
      NetTracePrint("%.12T: close(%d)\n", static_cast<int>(socket_));
    }
    result = plat::closesocket(socket_);
    socket_ = -1;
  }
  Stamp();
  return result;
}

int SocketC::SetBlocking(bool blocking) {
  // FIONBIO takes nonzero for non-blocking, so blocking maps to 0.
  std::uint32_t value = blocking ? 0 : 1;
  const int result = plat::ioctlsocket(socket_, plat::kFionbio, &value);
  if (IsNetTraceOn(kTraceOptions)) {
    NetTracePrint("%.12T: ioctl(%d, FIONBIO, %d) returns %d\n", static_cast<int>(socket_),
                  blocking ? 0 : 1, result);
  }
  return result;
}

// NoteReceived gets the result even when it is negative; readable_ is cleared so the next
// IsReadable polls the socket again.
int SocketC::Receive(std::intptr_t socket, void* buffer, int size, int flags) {
  const int result = plat::recv(socket, static_cast<char*>(buffer), size, flags);
  if (result < 0 && IsNetTraceOn(kTraceRecvFailure)) {
    NetTracePrint("%.12T: recv(%d, %d) returns %d\n", static_cast<int>(socket), size, result);
  }
  if (result >= 0 && IsNetTraceOn(kTraceReceivedData)) {
    NetTracePrint("Received %d bytes: '%.*s'\n", result, result, static_cast<const char*>(buffer));
  }
  NoteReceived(result);
  readable_ = false;
  return result;
}

int SocketC::Send(std::intptr_t socket, const void* data, int length, int flags) {
  const int result = plat::send(socket, static_cast<const char*>(data), length, flags);
  if (result < 0 && IsNetTraceOn(kTraceSendFailure)) {
    NetTracePrint("%.12T: write(%d, %d) returns %d\n", static_cast<int>(socket), length, result);
  }
  if (result >= 0 && IsNetTraceOn(kTraceSentData)) {
    NetTracePrint("Sent %d bytes: '%.*s'\n", result, result, static_cast<const char*>(data));
  }
  // Only readable_ and writable_ differ between Receive and Send; writable_ is cleared so
  // IsWritable polls again.
  Stamp();
  writable_ = false;
  return result;
}

std::intptr_t SocketC::GetSocket(std::uint32_t) {
  // Returning kNetReadyNow instead of the handle makes the loop handle the stream at once so the
  // timeout error is seen; the wanted events are not looked at.
  if (IsTimedOut()) {
    SetError(kNetInactivityTimeout);
    return kNetReadyNow;
  }
  return socket_;
}

std::int32_t SocketC::Read(void* buffer, std::int32_t size) {
  const int n = Receive(socket_, buffer, size, 0);
  // A negative count reports the network error, and 0 means the peer closed, which becomes
  // kNetEventEnd; the count is returned in all cases.
  if (n < 0) ReportNetworkError(0);
  if (n == 0) Dispatch(kNetEventEnd, 0);
  return n;
}

std::int32_t SocketC::Write(const void* data, std::int32_t length) {
  const int n = Send(socket_, data, length, 0);
  // A short write counts as an error too, e.g. 60 bytes sent of 100.
  if (n < length) ReportNetworkError(0);
  return n;
}

bool SocketC::IsReadable() {
  // The cached flag avoids a poll; a zero timeout makes the check not wait, and Receive clears the
  // flag again.
  if (!readable_) readable_ = WaitForSocket(socket_, kNetEventReadable, nullptr, 0) > 0;
  return readable_;
}

bool SocketC::IsWritable() {
  if (!writable_) writable_ = WaitForSocket(socket_, kNetEventWritable, nullptr, 0) > 0;
  return writable_;
}

// ---- InetSocketC
// ---------------------------------------------------------------------------------

InetSocketC::InetSocketC(StreamWatcherC* watcher, std::intptr_t socket) : SocketC(watcher, socket) {
  // Only a negative handle makes a new socket; a given one is used as it is.
  if (socket_ < 0) {
    socket_ = CreateSocket(plat::kAfInet, plat::kSockStream, 0);
    if (socket_ == -1) ReportNetworkError(0);
  }
}

// ---- ClientSocketC
// -------------------------------------------------------------------------------

ClientSocketC::ClientSocketC(InetAddressC* destination, std::uint16_t port, StreamWatcherC* watcher,
                             InetAddressC* proxy, std::uint16_t proxy_port)
    : InetSocketC(watcher, -1),
      port_(port),
      destination_(destination),
      proxy_port_(proxy_port),
      proxy_(proxy) {
  // An error already set here comes from the socket creation in InetSocketC.
  if (GetError() != 0) {
    state_ = kFailed;
    return;
  }
  // With a proxy the TCP connection goes to the proxy, and the destination appears only in the
  // CONNECT line.
  InetAddressC* target = proxy_ != nullptr ? proxy_ : destination_;
  // An unresolved address takes the address object's own error when it has one, else
  // kNetUnknownError.
  if (target == nullptr || target->GetAddress() == plat::kInaddrNone) {
    const std::uint32_t error = target != nullptr ? target->GetError() : 0;
    SetError(error != 0 ? error : kNetUnknownError);
    Close();
    state_ = kFailed;
    return;
  }
  ConnectViaProxies();
}

int ClientSocketC::ConnectWithProgress(std::uint32_t address, std::uint16_t port) {
  if (IsNetTraceOn(kTraceConnect)) {
    plat::IN_ADDR in{address};
    NetTracePrint("%.12T: connect(%s:%d)\n", plat::inet_ntoa(in), static_cast<int>(port));
  }
  // Non-blocking so connect returns at once and completion is learned through Dispatch; the
  // inactivity watch lets GetSocket end a stalled connect with kNetConnectTimeout.
  SetBlocking(false);
  state_ = kConnecting;
  SetParameter(kNetParamInactivityWatch, "True");
  plat::SOCKADDR_IN target{};
  target.sin_family = plat::kAfInet;
  target.sin_port = plat::HostToNet16(port);
  target.sin_addr.S_addr = address;
  const int result =
      plat::connect(socket_, reinterpret_cast<const plat::SOCKADDR*>(&target), sizeof(target));
  SetErrorField(result == 0 ? 0 : GetNetworkError());
  // Only the low 16 bits of the stored error are compared with WSAEWOULDBLOCK; any other failure
  // ends the attempt with connect's own result.
  if (result == 0 || (GetError() & 0xFFFF) == plat::WSAEWOULDBLOCK) {
    if (IsNetTraceOn(kTraceConnect)) NetTracePrint("%.12T: connect in progress\n");
    while (state_ < kConnected && !IsEventLoopDone()) RunEventLoopStep();
    if (IsNetTraceOn(kTraceConnect)) {
      NetTracePrint("%.12T: connect %s\n", state_ == kConnected ? "complete"
                                           : state_ == kFailed  ? "failed"
                                                                : "cancelled");
    }
    if (state_ == kFailed) return -1;
    if (state_ == kConnected) {
      SetParameter(kNetParamInactivityWatch, "False");
      SetBlocking(true);
      return 0;
    }
    SetErrorField(kNetConnectCancelled);
    state_ = kFailed;
    return -1;
  }
  if (IsNetTraceOn(kTraceConnect)) NetTracePrint("%.12T: connect failed\n");
  state_ = kFailed;
  return result;
}

bool ClientSocketC::AwaitProxyAnswer(std::uint32_t* first_error) {
  state_ = kAwaitingProxy;
  while (state_ <= kAwaitingProxy && !IsEventLoopDone()) RunEventLoopStep();
  if (state_ <= kAwaitingProxy) {
    KeepFirst(first_error, kNetConnectCancelled);
    return false;
  }
  if (state_ != kConnected) {
    KeepFirst(first_error, GetError());
    return false;
  }
  return true;
}

bool ClientSocketC::TrySocks(const std::string& entry, std::uint32_t* first_error, bool* tried) {
  std::string host;
  std::string port_text;
  // The entry reads "socks:host:port" and the text before the first colon is not used, e.g.
  // "socks:gw:1081" gives host "gw" and port 1081, while "socks:gw" looks up the "socks" service
  // and falls back to 1080.
  const std::size_t colon = entry.find(':');
  if (colon != std::string::npos) {
    const std::size_t second = entry.find(':', colon + 1);
    host = entry.substr(colon + 1,
                        second == std::string::npos ? std::string::npos : second - colon - 1);
    if (second != std::string::npos) port_text = entry.substr(second + 1);
  }
  if (port_text.empty()) port_text = "socks";
  int port = ServicePort(port_text.c_str(), "tcp");
  if (port == -1) port = kSocksDefaultPort;

  // The address object exists only to resolve the host and is disposed of at once.
  InetAddressC* server = new InetAddressC(host.c_str());
  const std::uint32_t server_address = server->GetAddress();
  StreamC::Dispose(server);
  if (server_address == plat::kInaddrNone) {
    KeepFirst(first_error, kNetSocksHostUnknown);
    return false;
  }
  *tried = true;
  if (ConnectWithProgress(server_address, static_cast<std::uint16_t>(port)) != 0) {
    KeepFirst(first_error, GetError());
    Close();
    return false;
  }
  SetParameter(kNetParamInactivityWatch, "True");
  std::uint8_t request[kSocksRequestSize];
  // The request carries the destination's port and address, not the SOCKS server's.
  BuildSocksRequest(plat::HostToNet16(port_), destination_->GetAddress(), request);
  if (Send(socket_, request, sizeof(request), 0) < 0) {
    KeepFirst(first_error, GetNetworkError());
    Close();
    return false;
  }
  std::uint8_t answer[kSocksAnswerSize];
  std::size_t have = 0;
  bool failed = false;
  // A close (n == 0) leaves the answer short, and IsSocksAnswerGranted then rejects it.
  while (have < sizeof(answer)) {
    if (!AwaitProxyAnswer(first_error)) {
      failed = true;
      break;
    }
    const int n = Receive(socket_, answer + have, static_cast<int>(sizeof(answer) - have), 0);
    if (n < 0) failed = true;
    if (n <= 0) break;
    have += static_cast<std::size_t>(n);
  }
  if (failed) {
    KeepFirst(first_error, GetNetworkError());
    Close();
    return false;
  }
  if (!IsSocksAnswerGranted(answer, have)) {
    KeepFirst(first_error, kNetProxyRefused);
    Close();
    return false;
  }
  SetParameter(kNetParamInactivityWatch, "False");
  return true;
}

bool ClientSocketC::OpenTunnel(std::uint32_t* first_error) {
  const char* host = destination_->GetHostText();
  // E.g. destination "example.org" and port 443 give "CONNECT example.org:443 HTTP/1.0" followed
  // by an empty line.
  const std::string request = std::string("CONNECT ") + (host != nullptr ? host : "") + ":" +
                              std::to_string(port_) + " HTTP/1.0\r\n\r\n";
  SetParameter(kNetParamInactivityWatch, "True");
  // Blocking while sending, then non-blocking again for the answer, which is read only after
  // AwaitProxyAnswer saw it readable.
  SetBlocking(true);
  if (Send(socket_, request.data(), static_cast<int>(request.size()), 0) < 0) {
    KeepFirst(first_error, GetNetworkError());
    Close();
    return false;
  }
  SetBlocking(false);
  auto answer = std::make_unique<TunnelAnswerC>();
  bool failed = false;
  // Ends when the header ended or the 4096-byte buffer is full; a would-block receive just waits
  // again.
  while (answer->Room() > 0 && !answer->Ended()) {
    if (!AwaitProxyAnswer(first_error)) {
      failed = true;
      break;
    }
    const int n = Receive(socket_, answer->Free(), static_cast<int>(answer->Room()), 0);
    if (n == 0) break;
    if (n < 0) {
      if (GetNetworkError() == kWouldBlockStatus) continue;
      failed = true;
      break;
    }
    answer->Take(static_cast<std::size_t>(n));
  }
  if (failed) KeepFirst(first_error, GetNetworkError());
  const std::uint32_t verdict = answer->Verdict();
  if (failed || verdict != 0) {
    KeepFirst(first_error, verdict);
    Close();
    return false;
  }
  // Whatever arrived after the header already belongs to the peer, e.g. 50 bytes taken with a
  // 39-byte header leave 11 bytes in early_.
  early_.assign(answer->Data() + answer->HeaderSize(), answer->Size() - answer->HeaderSize());
  SetBlocking(true);
  SetParameter(kNetParamInactivityWatch, "False");
  return true;
}

std::int32_t ClientSocketC::Read(void* buffer, std::int32_t size) {
  // Buffered bytes never mix with socket data in one call, e.g. 11 buffered and size 4 returns 4
  // and keeps 7.
  if (early_.empty() || size <= 0) return SocketC::Read(buffer, size);
  const std::size_t n = std::min(early_.size(), static_cast<std::size_t>(size));
  early_.copy(static_cast<char*>(buffer), n);
  early_.erase(0, n);
  return static_cast<std::int32_t>(n);
}

bool ClientSocketC::IsReadable() { return !early_.empty() || SocketC::IsReadable(); }

bool ClientSocketC::ConnectViaProxies() {
  InetAddressC* target_host = proxy_ != nullptr ? proxy_ : destination_;
  const std::uint32_t target = target_host->GetAddress();
  const std::uint16_t target_port = proxy_ != nullptr ? proxy_port_ : port_;
  std::uint32_t first_error = 0;
  bool tried = false;
  bool connected = false;

  if (proxy_ == nullptr) {
    // The setting is only used without an explicit proxy; it is a comma-separated list such as
    // "socks:gw,direct", tried in order until one connects.
    const char* setting = GetNetSetting("Proxy");
    const std::string entries = setting != nullptr ? setting : "";
    std::size_t at = 0;
    // Allowing at == size visits a trailing empty entry, which matches neither prefix and is
    // skipped.
    while (setting != nullptr && !connected && at <= entries.size()) {
      std::size_t end = entries.find(',', at);
      if (end == std::string::npos) end = entries.size();
      const std::string entry = entries.substr(at, end - at);
      at = end + 1;
      const bool is_direct = StartsWithNoCase(entry, "direct");
      const bool is_socks = StartsWithNoCase(entry, "socks");
      if (!is_direct && !is_socks) continue;
      // A failed attempt closes the socket, so each later entry needs a new one.
      if (socket_ == -1) {
        socket_ = CreateSocket(plat::kAfInet, plat::kSockStream, 0);
        if (socket_ == -1) {
          KeepFirst(&first_error, GetNetworkError());
          break;
        }
      }
      if (is_direct) {
        tried = true;
        if (ConnectWithProgress(target, target_port) == 0) {
          connected = true;
        } else {
          KeepFirst(&first_error, GetError());
          Close();
        }
      } else {
        connected = TrySocks(entry, &first_error, &tried);
      }
    }
  }
  if (socket_ != -1 && connected) {
    Dispatch(kNetEventStatus, 0);
    return true;
  }
  // The fallback direct connect runs only when no entry was tried: no setting, no matching entry,
  // or only unknown SOCKS hosts; once an entry was tried and failed, there is no fallback.
  if (!tried) {
    bool ok = true;
    if (socket_ == -1) {
      socket_ = CreateSocket(plat::kAfInet, plat::kSockStream, 0);
      if (socket_ == -1) {
        KeepFirst(&first_error, GetNetworkError());
        ok = false;
      }
    }
    if (ok && ConnectWithProgress(target, target_port) != 0) {
      KeepFirst(&first_error, GetError());
      ok = false;
    }
    // With an explicit proxy the connect reached the proxy, and the tunnel to the destination
    // still has to be opened.
    if (ok && proxy_ != nullptr) ok = OpenTunnel(&first_error);
    if (ok) {
      Dispatch(kNetEventStatus, 0);
      return true;
    }
  }
  state_ = kFailed;
  ReportNetworkError(first_error);
  return false;
}

std::uint32_t ClientSocketC::ReadSocketError(bool exception) {
  std::int32_t value = 0;
  int length = sizeof(value);
  const int result = plat::getsockopt(socket_, plat::kSolSocket, plat::kSoError,
                                      reinterpret_cast<char*>(&value), &length);
  // An exception event means the connect failed, so even a failed query or an SO_ERROR of 0 counts
  // as refused.
  if (exception && (result != 0 || value == 0)) return kNetConnectionRefused;
  if (result != 0) return GetNetworkError();
  return value > 0 ? NetErrorStatus(value) : 0;
}

std::uint32_t ClientSocketC::GetWantedEvents() {
  switch (state_) {
    case kNotStarted:
      // A readable event in this state is what Dispatch takes as the signal to start connecting.
      return kNetEventReadable;
    case kConnecting:
      return kConnectingEvents;
    case kAwaitingProxy:
      return kAwaitingEvents;
    default:
      return EventStreamC::GetWantedEvents();
  }
}

std::intptr_t ClientSocketC::GetSocket(std::uint32_t wanted) {
  if (IsTimedOut()) {
    // A timeout while connecting or awaiting a proxy is a connect timeout, else an inactivity
    // timeout; either way the state becomes kFailed.
    const bool waiting = state_ == kConnecting || state_ == kAwaitingProxy;
    SetError(waiting ? kNetConnectTimeout : kNetInactivityTimeout);
    state_ = kFailed;
    return kNetReadyNow;
  }
  if (state_ == kNotStarted) return kNetNoSocket;
  if (state_ == kConnected && !early_.empty() && (wanted & kNetEventReadable) != 0) {
    // The kernel no longer holds these bytes, so no wait would report them.
    const std::size_t before = early_.size();
    MarkReadable();
    EventStreamC::Dispatch(kNetEventReadable, 0);
    // If the handler took some of the buffered bytes, the loop is asked to come back at once;
    // otherwise the socket itself is waited on.
    if (early_.size() != before) return kNetReadyNow;
  }
  return SocketC::GetSocket(wanted);
}

// Before kConnected, events drive the connect instead of reaching the watcher: readable starts it,
// writable or exception settles it, and readable while awaiting a proxy ends that wait. Other
// events are dropped except errors, which go on when the state is kNotStarted or a watcher exists.
void ClientSocketC::Dispatch(std::uint32_t event, std::uint32_t code) {
  switch (state_) {
    case kNotStarted:
      if (event == kNetEventReadable) {
        state_ = kConnecting;
        ConnectViaProxies();
      } else if (event == kNetEventError) {
        state_ = kFailed;
        EventStreamC::Dispatch(event, code);
      }
      return;
    case kConnecting:
      if (event == kNetEventWritable || event == kNetEventException) {
        const std::uint32_t error = ReadSocketError(event == kNetEventException);
        SetErrorField(error);
        if (error != 0) {
          SetError(error);
          state_ = kFailed;
        } else {
          state_ = kConnected;
        }
      } else if (event == kNetEventError && GetWatcher() != nullptr) {
        EventStreamC::Dispatch(event, code);
      }
      return;
    case kAwaitingProxy:
      if (event == kNetEventReadable) state_ = kConnected;
      return;
    default:
      EventStreamC::Dispatch(event, code);
  }
}

// ---- Helpers
// -------------------------------------------------------------------------------------

int ServicePort(const char* text, const char* protocol) {
  if (text == nullptr) return -1;
  // E.g. "1081" gives 1081, "socks" is looked up, and "x" parses as 0 and gives -1.
  if (*text >= '0' && *text <= '9') return static_cast<int>(std::strtol(text, nullptr, 10));
  const int port = LookUpServicePort(text, protocol);
  if (port >= 0) return port;
  const long value = std::strtol(text, nullptr, 10);
  return value != 0 ? static_cast<int>(value) : -1;
}

void BuildSocksRequest(std::uint16_t port_net, std::uint32_t address_net,
                       std::uint8_t request[kSocksRequestSize]) {
  // SOCKS 4 layout: version 4, command 1 (connect), port at bytes 2-3, address at 4-7, the user id
  // "netlib" at 8-13 and its terminating zero at 14.
  request[0] = 4;
  request[1] = 1;
  std::memcpy(request + 2, &port_net, 2);
  std::memcpy(request + 4, &address_net, 4);
  std::memcpy(request + 8, "netlib", 6);
  request[14] = 0;
}

bool IsSocksAnswerGranted(const std::uint8_t* answer, std::size_t length) {
  // The length may be below 8 when the server closed early, and such an answer is never granted.
  return length >= kSocksAnswerSize && answer[0] == 0 && answer[1] == 'Z';
}

bool TunnelAnswerC::Take(std::size_t count) {
  // Only new bytes are scanned while the header is open: each '\n' counts down, '\r' is skipped,
  // and any other byte restarts the count, so "OK\r\n\r\n" reaches 0 at the last '\n' and the
  // header ends right after it.
  for (std::size_t i = 0; i < count && line_ends_ > 0; ++i) {
    const char c = buffer_[size_ + i];
    if (c == '\n') {
      if (--line_ends_ == 0) header_size_ = size_ + i + 1;
    } else if (c != '\r') {
      line_ends_ = 2;
    }
  }
  // Bytes after the header's end are counted but not scanned.
  size_ += count;
  return line_ends_ > 0 && size_ < kCapacity;
}

std::uint32_t TunnelAnswerC::Verdict() const {
  // Twelve bytes cover "HTTP/1.x 200"; bytes 7 and 8 are not checked, so "HTTP/1.1 200 Connection
  // established" followed by an empty line gives 0.
  if (line_ends_ != 0 || size_ < 12) return kNetProxyRefused;
  if (std::memcmp(buffer_, "HTTP/1.", 7) != 0 || std::memcmp(buffer_ + 9, "200", 3) != 0) {
    return kNetProxyRefused;
  }
  return 0;
}
