// TCP streams: SocketC wraps one socket as a stream the event loop waits on, InetSocketC makes a
// TCP/IPv4 socket with the library's options, and ClientSocketC connects it to a host directly,
// through the entries of the "Proxy" setting (direct, or a SOCKS 4 server), or through an HTTP
// proxy's CONNECT tunnel.
//
// Connecting is synchronous for the caller: it runs nested loop steps until the connect, the
// SOCKS answer or the tunnel answer has arrived, then reports kNetEventStatus. After a connect the
// socket is blocking again, and reads and writes are only done once the loop reported it ready.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/netlib/event_stream.h"

class InetAddressC;

// Status codes of the sockets.
inline constexpr std::uint32_t kNetInactivityTimeout = 0xE0500013;
inline constexpr std::uint32_t kNetConnectTimeout = 0xE050274C;
inline constexpr std::uint32_t kNetProxyRefused = 0xE050274D;
inline constexpr std::uint32_t kNetConnectionRefused = 0x8007274D;
inline constexpr std::uint32_t kNetConnectCancelled = 0xE0500015;
inline constexpr std::uint32_t kNetSocksHostUnknown = 0xE0500003;

class SocketC : public StreamC {
 public:
  // Joins the event loop; the socket may be -1.
  SocketC(StreamWatcherC* watcher, std::intptr_t socket);
  ~SocketC() override;

  // A new socket with the send and receive buffers at 32768 bytes and, unless UDP, no Nagle
  // delay (a failing option is only traced); -1 on failure.
  static std::intptr_t CreateSocket(int family, int type, int protocol);

  virtual int Close();
  // Blocking on or off; the ioctlsocket result.
  int SetBlocking(bool blocking);
  // One recv or send, traced, stamping the stream and clearing its readiness flag.
  int Receive(std::intptr_t socket, void* buffer, int size, int flags);
  int Send(std::intptr_t socket, const void* data, int length, int flags);

  std::intptr_t GetSocket(std::uint32_t wanted) override;
  std::int32_t Read(void* buffer, std::int32_t size) override;
  std::int32_t Write(const void* data, std::int32_t length) override;
  bool IsReadable() override;
  bool IsWritable() override;

  std::intptr_t Handle() const { return socket_; }

 protected:
  std::intptr_t socket_;
};

class InetSocketC : public SocketC {
 public:
  // A negative socket: a new TCP socket is made; when that fails the handle stays -1 and the
  // network error is reported.
  InetSocketC(StreamWatcherC* watcher, std::intptr_t socket);
};

class ClientSocketC final : public InetSocketC {
 public:
  enum StateE : std::int32_t {
    kNotStarted = 0,
    kConnecting = 1,
    kAwaitingProxy = 4,
    kConnected = 5,
    kFailed = 6,
  };

  // Connects at once. The object always exists: success or failure shows in its state and
  // error, and in the events its watcher hears. A proxy host (not owned, nor is the destination)
  // asks for a CONNECT tunnel through it to the destination.
  ClientSocketC(InetAddressC* destination, std::uint16_t port, StreamWatcherC* watcher,
                InetAddressC* proxy, std::uint16_t proxy_port);

  std::int32_t GetState() const { return state_; }

  std::uint32_t GetWantedEvents() override;
  std::intptr_t GetSocket(std::uint32_t wanted) override;
  void Dispatch(std::uint32_t event, std::uint32_t code) override;
  // The bytes a tunnel's peer sent along with the proxy's answer come first.
  std::int32_t Read(void* buffer, std::int32_t size) override;
  bool IsReadable() override;

 private:
  bool ConnectViaProxies();
  // One connect attempt waiting in nested loop steps: 0 or a negative result.
  int ConnectWithProgress(std::uint32_t address, std::uint16_t port);
  // Runs loop steps while the proxy's answer is awaited; true when it can be read.
  bool AwaitProxyAnswer(std::uint32_t* first_error);
  bool TrySocks(const std::string& entry, std::uint32_t* first_error, bool* tried);
  bool OpenTunnel(std::uint32_t* first_error);
  std::uint32_t ReadSocketError(bool exception);

  std::int32_t state_ = kNotStarted;
  std::uint16_t port_;
  InetAddressC* destination_;
  std::uint16_t proxy_port_;
  InetAddressC* proxy_;
  std::string early_;  // the peer's first bytes, read with the tunnel's answer
};

// A port number from text: the decimal value of a text beginning with a digit, else the
// service's port, else the text's decimal value when not 0, else -1.
int ServicePort(const char* text, const char* protocol);

// The 15-byte SOCKS 4 connect request (port and address in network order).
inline constexpr std::size_t kSocksRequestSize = 15;
inline constexpr std::size_t kSocksAnswerSize = 8;
void BuildSocksRequest(std::uint16_t port_net, std::uint32_t address_net,
                       std::uint8_t request[kSocksRequestSize]);
// Whole and granted: 0 then 'Z'; the other six bytes are not looked at.
bool IsSocksAnswerGranted(const std::uint8_t* answer, std::size_t length);

// Reads a CONNECT tunnel's answer into 4096 bytes until its header ends (two line ends with
// nothing but '\r' between them).
class TunnelAnswerC {
 public:
  static constexpr std::size_t kCapacity = 4096;
  char* Free() { return buffer_ + size_; }
  std::size_t Room() const { return kCapacity - size_; }
  // Takes the count just received into Free(); true while more is wanted.
  bool Take(std::size_t count);
  bool Ended() const { return line_ends_ == 0; }
  // The bytes of the header (all taken while it has not ended); what was taken after it already
  // belongs to the tunnel's peer.
  std::size_t HeaderSize() const { return Ended() ? header_size_ : size_; }
  std::size_t Size() const { return size_; }
  const char* Data() const { return buffer_; }
  // 0 for an ended header of at least 12 bytes that begins "HTTP/1." with "200" at 9 to 11;
  // else kNetProxyRefused.
  std::uint32_t Verdict() const;

 private:
  char buffer_[kCapacity];
  std::size_t size_ = 0;
  std::size_t header_size_ = 0;
  int line_ends_ = 2;
};
