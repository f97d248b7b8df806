// Test helpers: sockets beneath a TLS stream without a network. PiecesSocketC hands out the
// pieces it was given, one per read, then the end once told; MemoryServerSocketC is connected
// to a TLS server in memory (platform/testing/memory_tls_server.h): what the client writes goes
// to the server, and what the server sends waits to be read, cut into pieces of a given size.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>

#include "common/netlib/event_stream.h"
#include "platform/testing/memory_tls_server.h"

namespace netlib_testing {

class PiecesSocketC : public StreamC {
 public:
  PiecesSocketC() : StreamC(nullptr) {}
  void Add(std::string piece) { pieces_.push_back(std::move(piece)); }
  void End() { ended_ = true; }
  std::size_t Left() const { return pieces_.size(); }

  // A piece (or as much of it as fits), 0 with kNetEventEnd at the end, -1 while nothing waits.
  std::int32_t Read(void* buffer, std::int32_t size) override {
    if (pieces_.empty()) {
      if (ended_) Dispatch(kNetEventEnd, 0);
      return ended_ ? 0 : -1;
    }
    std::string& piece = pieces_.front();
    const std::size_t n = std::min(piece.size(), static_cast<std::size_t>(std::max(size, 0)));
    piece.copy(static_cast<char*>(buffer), n);
    piece.erase(0, n);
    if (piece.empty()) pieces_.pop_front();
    return static_cast<std::int32_t>(n);
  }
  std::int32_t Write(const void*, std::int32_t length) override { return length; }
  bool IsReadable() override { return !pieces_.empty() || ended_; }
  bool IsWritable() override { return true; }

 private:
  std::deque<std::string> pieces_;
  bool ended_ = false;
};

class MemoryServerSocketC : public PiecesSocketC {
 public:
  // Pieces of the given size (0: what the server sends at once is one piece).
  MemoryServerSocketC(plat::testing::MemoryTlsServerC* server, std::size_t piece)
      : server_(server), piece_(piece) {}

  void Queue(const std::string& bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
      const std::size_t n = piece_ == 0 ? bytes.size() - at : std::min(piece_, bytes.size() - at);
      Add(bytes.substr(at, n));
      at += n;
    }
  }
  std::int32_t Write(const void* data, std::int32_t length) override {
    const std::string bytes(static_cast<const char*>(data), static_cast<std::size_t>(length));
    if (server_->Done()) {
      received_ += server_->Receive(bytes);
      Queue(server_->Send(std::string()));  // a new handshake's answers
    } else {
      Queue(server_->Take(bytes));
    }
    return length;
  }
  // The application data the server received.
  const std::string& Received() const { return received_; }

 private:
  plat::testing::MemoryTlsServerC* server_;
  std::size_t piece_;
  std::string received_;
};

}  // namespace netlib_testing
