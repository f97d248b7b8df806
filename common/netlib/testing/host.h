// Test support of the network library's tests: a host interface that records its trace lines
// (the format only) and answers settings and its time-out from what the test gives, and
// connected TCP sockets over 127.0.0.1.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "common/appprefs/trace_flags.h"
#include "common/netlib/net_library.h"
#include "platform/net.h"

namespace netlib_testing {

class RecordingHostC : public NetIfC {
 public:
  explicit RecordingHostC(const char* trace_flags = nullptr, bool* deleted = nullptr)
      : deleted_(deleted) {
    trace_.Parse(trace_flags, true);
  }
  ~RecordingHostC() override {
    if (deleted_ != nullptr) *deleted_ = true;
  }

  TraceC* GetTrace() override { return &trace_; }
  void TracePrint(const char* format, va_list arguments) override {
    // The host's time stamp is not printf's: it is written as "T".
    std::string printable = format;
    for (std::size_t at; (at = printable.find("%.12T")) != std::string::npos;) {
      printable.replace(at, 5, "T");
    }
    char text[1024];
    std::vsnprintf(text, sizeof text, printable.c_str(), arguments);
    lines_.push_back(text);
  }
  const char* GetSetting(const char* name) override {
    auto it = settings_.find(name);
    return it != settings_.end() ? it->second.c_str() : nullptr;
  }
  std::int32_t GetInactivityTimeout() override { return timeout_; }
  std::int32_t GetMaxTransferRate() override { return rate_; }

  void SetSetting(const std::string& name, const std::string& value) { settings_[name] = value; }
  void SetTimeout(std::int32_t seconds) { timeout_ = seconds; }
  void SetRate(std::int32_t bytes_per_second) { rate_ = bytes_per_second; }
  // The trace lines so far, the time stamp as "T".
  const std::vector<std::string>& Lines() const { return lines_; }

 private:
  TraceC trace_;
  bool* deleted_;
  std::map<std::string, std::string> settings_;
  std::int32_t timeout_ = 30;
  std::int32_t rate_ = -1;
  std::vector<std::string> lines_;
};

// Connected pairs of TCP sockets over 127.0.0.1: the near end, which the library waits on, and
// the far end, which the test writes to. Needs Winsock started; closes every socket at its end.
class LoopbackPairsC {
 public:
  struct PairT {
    plat::SOCKET near_end = plat::INVALID_SOCKET;
    plat::SOCKET far_end = plat::INVALID_SOCKET;
  };

  explicit LoopbackPairsC(int count) {
    const plat::SOCKET listener = plat::socket(plat::kAfInet, plat::kSockStream, 0);
    plat::SOCKADDR_IN address{};
    address.sin_family = plat::kAfInet;
    address.sin_addr.S_addr = plat::HostToNet32(plat::kInaddrLoopback);
    int length = sizeof address;
    ok_ = listener != plat::INVALID_SOCKET &&
          plat::bind(listener, Generic(&address), sizeof address) == 0 &&
          plat::listen(listener, count) == 0 &&
          plat::getsockname(listener, Generic(&address), &length) == 0;
    for (int i = 0; ok_ && i < count; ++i) {
      PairT pair;
      pair.near_end = plat::socket(plat::kAfInet, plat::kSockStream, 0);
      ok_ = pair.near_end != plat::INVALID_SOCKET &&
            plat::connect(pair.near_end, Generic(&address), sizeof address) == 0;
      if (ok_) pair.far_end = plat::accept(listener, nullptr, nullptr);
      ok_ = ok_ && pair.far_end != plat::INVALID_SOCKET;
      pairs_.push_back(pair);
    }
    if (listener != plat::INVALID_SOCKET) plat::closesocket(listener);
  }
  ~LoopbackPairsC() {
    for (const PairT& pair : pairs_) {
      if (pair.near_end != plat::INVALID_SOCKET) plat::closesocket(pair.near_end);
      if (pair.far_end != plat::INVALID_SOCKET) plat::closesocket(pair.far_end);
    }
  }
  LoopbackPairsC(const LoopbackPairsC&) = delete;
  LoopbackPairsC& operator=(const LoopbackPairsC&) = delete;

  // Whether every pair is connected.
  bool ok() const { return ok_; }
  int size() const { return static_cast<int>(pairs_.size()); }
  plat::SOCKET Near(int index) const { return pairs_[index].near_end; }
  // Gives the near end of the pair a byte to read.
  bool MakeReadable(int index) const { return plat::send(pairs_[index].far_end, "x", 1, 0) == 1; }

 private:
  static plat::SOCKADDR* Generic(plat::SOCKADDR_IN* address) {
    return reinterpret_cast<plat::SOCKADDR*>(address);
  }

  bool ok_ = false;
  std::vector<PairT> pairs_;
};

}  // namespace netlib_testing
