// Test support: a byte stream that serves a fixed text in chunks of a given size, as a socket
// would hand it out, and swallows what is written to it; and the stack of a buffered stream and
// an HTTP connection over it, for reading response heads and bodies without a network.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>

#include "common/netlib/buffered_stream.h"
#include "common/netlib/credentials.h"
#include "common/netlib/event_stream.h"
#include "common/netlib/http_connection.h"

namespace netlib_testing {

class MemoryStreamC : public StreamC {
 public:
  // Chunk 0 serves everything at once.
  MemoryStreamC(std::string data, std::size_t chunk)
      : StreamC(nullptr), data_(std::move(data)), chunk_(chunk == 0 ? data_.size() + 1 : chunk) {}

  std::int32_t Read(void* buffer, std::int32_t size) override {
    if (at_ >= data_.size()) {
      Dispatch(kNetEventEnd, 0);
      return 0;
    }
    const std::size_t n = std::min({static_cast<std::size_t>(size), chunk_, data_.size() - at_});
    std::memcpy(buffer, data_.data() + at_, n);
    at_ += n;
    return static_cast<std::int32_t>(n);
  }
  std::int32_t Write(const void* data, std::int32_t length) override {
    written.append(static_cast<const char*>(data), static_cast<std::size_t>(length));
    return length;
  }
  bool IsReadable() override { return true; }
  bool IsWritable() override { return true; }

  std::string written;

 private:
  std::string data_;
  std::size_t chunk_;
  std::size_t at_ = 0;
};

// Watches an HTTP connection: records its events and the Location it was told of.
class HeadWatcherC : public StreamWatcherC {
 public:
  void OnStreamEvent(EventStreamC* stream, std::uint32_t event, std::uint32_t code) override {
    if (event == kNetEventStatus) status = code;
    if (event == kNetEventError && error == 0) error = code;
    if (event == kNetEventEnd) ++ends;
    if (event == kNetEventInformation && code == kHttpParamLocation) {
      const void* value = static_cast<StreamC*>(stream)->GetParameter(kHttpParamLocation, 0);
      if (value != nullptr) location = static_cast<const char*>(value);
    }
  }
  std::uint32_t GetWantedEvents(EventStreamC*) override { return 0xFF; }

  std::uint32_t status = 0;
  std::uint32_t error = 0;
  int ends = 0;
  std::string location;
};

// What reading one response gave.
struct ResponseT {
  std::uint32_t status = 0;
  std::uint32_t error = 0;
  int ends = 0;
  std::string location;
  std::string body;
  std::int32_t state = 0;
  std::int64_t length = -1;
};

// Reads the whole response from the bytes, served in chunks of the size.
inline ResponseT ReadResponse(const std::string& bytes, std::size_t chunk) {
  RequestOptionsC options;
  auto* memory = new MemoryStreamC(bytes, chunk);
  auto* buffered = new BufferedStreamC(memory, 512, nullptr);
  HeadWatcherC watcher;
  auto* http = new HTTPC(buffered, nullptr, false, &watcher, nullptr, &options, nullptr, nullptr,
                         "Keep-Alive");
  http->BeginUse();
  http->IsWritable();  // writes the request headers
  // The memory stream is always ready, as a blocking socket would be: the head is read line by
  // line without waiting for readiness.
  while (http->GetState() <= HTTPC::kReadingHeaders && http->ReadResponseLine()) {
  }
  ResponseT result;
  char buffer[700];
  // Each read moves on by at least one byte of the input or ends it, so this loop ends.
  for (std::size_t guard = 0; guard <= bytes.size() + 2; ++guard) {
    const std::int32_t n = http->Read(buffer, sizeof buffer);
    if (n <= 0) break;
    result.body.append(buffer, static_cast<std::size_t>(n));
  }
  result.status = watcher.status;
  result.error = watcher.error;
  result.ends = watcher.ends;
  result.location = watcher.location;
  result.state = http->GetState();
  result.length = http->GetSize();
  http->SetWatcher(nullptr);
  StreamC::Dispose(http);
  return result;
}

}  // namespace netlib_testing
