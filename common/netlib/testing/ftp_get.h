// Test support: one FTP download through the connection table, and what its reader saw.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/netlib/credentials.h"
#include "common/netlib/ftp_connection.h"
#include "common/netlib/net_library.h"
#include "common/netlib/persist.h"
#include "common/netlib/url_record.h"

namespace netlib_testing {

// Compared without printing them: a mismatch shows the sizes and where they first differ.
inline void ExpectBytes(const std::string& want, const std::string& got) {
  std::size_t same = 0;
  while (same < want.size() && same < got.size() && want[same] == got[same]) ++same;
  EXPECT_TRUE(want == got) << "want " << want.size() << " bytes, got " << got.size()
                           << ", equal up to " << same;
}

// Reads a download as a retrieval does: the error, the ends, the size event (and whether it came
// before the first byte), the resume event, and the bytes (kept, or given to the sink).
class FtpWatcherC : public StreamWatcherC {
 public:
  void OnStreamEvent(EventStreamC* stream, std::uint32_t event, std::uint32_t code) override {
    auto* get = static_cast<StreamC*>(stream);
    switch (event) {
      case kNetEventError:
        if (error == 0) error = code;
        SetEventLoopDone(true);
        return;
      case kNetEventEnd:
        ++ends;
        SetEventLoopDone(true);
        return;
      case kNetEventInformation:
        if (code == kFtpParamSizeKnown) {
          size = get->GetSize();
          if (received == 0) size_before_data = true;
        }
        if (code == kFtpParamResume) resumed = true;
        return;
      case kNetEventReadable: {
        char buffer[65536];
        for (;;) {
          const std::int32_t n = get->Read(buffer, sizeof buffer);
          if (n <= 0) break;
          received += n;
          if (sink) {
            sink(buffer, static_cast<std::size_t>(n));
          } else {
            bytes.append(buffer, static_cast<std::size_t>(n));
          }
          if (!get->IsReadable()) break;
        }
        return;
      }
      default:
        return;
    }
  }
  std::uint32_t GetWantedEvents(EventStreamC*) override {
    return kNetEventReadable | kNetEventError | kNetEventEnd | kNetEventInformation;
  }

  std::function<void(const char*, std::size_t)> sink;
  std::uint32_t error = 0;
  int ends = 0;
  std::int64_t size = -1;
  bool size_before_data = false;
  bool resumed = false;
  std::int64_t received = 0;
  std::string bytes;
};

// Downloads the URL (user and password from it) from the offset; the connection is handed back
// and its final reply read before this returns. The connection table's error goes to
// connect_error and, when there is no connection, to the watcher's error.
inline std::unique_ptr<FtpWatcherC> FtpGet(
    RequestOptionsC* options, const std::string& text, std::int64_t offset = 0,
    std::uint32_t* connect_error = nullptr,
    std::function<void(const char*, std::size_t)> sink = nullptr) {
  auto watcher = std::make_unique<FtpWatcherC>();
  watcher->sink = std::move(sink);
  URLRecordC url(text.c_str(), nullptr);
  std::unique_ptr<BasicCredentialC> credential;
  if (url.User() != nullptr) {
    credential = std::make_unique<BasicCredentialC>(url.User(), url.Password());
  }
  std::uint32_t error = 0;
  PersistC* connection = PersistHashTblC::Instance().GetConnection(
      &url, nullptr, nullptr, options, credential.get(), nullptr, &error);
  if (connect_error != nullptr) *connect_error = error;
  if (connection == nullptr) {
    watcher->error = error;
    return watcher;
  }
  auto* get = new FTPGetC(static_cast<FTPC*>(connection), url.Path(), watcher.get());
  if (offset != 0) get->SetParameter(kFtpParamResume, reinterpret_cast<const char*>(&offset));
  SetEventLoopDone(false);
  RunEventLoopUntilDone();
  SetEventLoopDone(false);
  StreamC::Dispose(get);
  // The transfer's final reply, after which the connection is idle again.
  RunEventLoopUntilDone();
  SetEventLoopDone(false);
  return watcher;
}

}  // namespace netlib_testing
