// The agent's side of the peer-to-peer download service: fixed-size records over a local named
// pipe. A request is filled, written whole, and the replies are read whole; error entries from
// the service land in the calling thread's error buffer, activity reports go to a callback.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/foundation/string_handle.h"
#include "common/runtime/timestamp.h"

class FileNameC;
class InputStreamC;
class NamedPipeC;
class OutputStreamC;
class StringArrayC;

// Status codes of the download-service client.
inline constexpr std::uint32_t kDlServiceBadParameter = 0xE18C0003;
inline constexpr std::uint32_t kDlServiceNoResponse = 0xE18C0005;
inline constexpr std::uint32_t kDlServiceBadResponse = 0xE18C0006;
inline constexpr std::uint32_t kDlServiceBadResponseValue = 0xE18C0007;

// Every request and every reply is one record of exactly this many bytes.
inline constexpr std::size_t kDlServiceRecordSize = 8216;

// Record types.
inline constexpr std::uint16_t kDlReplyDone = 0x100;
inline constexpr std::uint16_t kDlReplyErrors = 0x101;
inline constexpr std::uint16_t kDlReplyErrorEntry = 0x102;
inline constexpr std::uint16_t kDlReplyActivity = 0x104;
inline constexpr std::uint16_t kDlRequestGet = 0x200;
inline constexpr std::uint16_t kDlRequestCheck = 0x201;
inline constexpr std::uint16_t kDlRequestRootCount = 0x202;
inline constexpr std::uint16_t kDlRequestRootUrl = 0x203;
inline constexpr std::uint16_t kDlRequestContinue = 0x205;

// Digest algorithms of a request.
inline constexpr std::uint16_t kDlDigestNone = 0;
inline constexpr std::uint16_t kDlDigestMd5 = 1;
inline constexpr std::uint16_t kDlDigestSha1 = 2;
inline constexpr std::uint16_t kDlDigestSha256 = 3;

// One activity report as the callback receives it; it lives for that one call.
struct DownloadActivityC {
  StringC name;
  std::int64_t total = 0;
  std::int64_t done = 0;
  std::uint32_t value32 = 0;  // passed on unread
  std::uint16_t value16 = 0;  // passed on unread
  DateTimeC first_time;
  DateTimeC second_time;
};

// Receives the activity of a get; false stops the get (which then returns 0 at once).
class DLClientActivityI {
 public:
  virtual bool OnActivity(const DownloadActivityC& activity) = 0;

 protected:
  ~DLClientActivityI() = default;
};

// The digest of a requested file: an algorithm and its bytes (at most 32 are sent).
struct DlDigestC {
  std::uint16_t algorithm = kDlDigestNone;
  const std::uint8_t* bytes = nullptr;
  std::uint32_t length = 0;
};

// Fills the activity from an activity record (kDlServiceRecordSize bytes): 0, or
// kDlServiceBadResponse (reported) when the record is not one or its name is too long.
std::uint32_t ParseDownloadActivity(const std::uint8_t* record, DownloadActivityC* activity);

class DownloadServiceClientC {
 public:
  // Opens the pipe named by the registry-schema value PipeName of section Downloader.
  DownloadServiceClientC();
  // Opens the pipe of that name ("\\.\pipe\" is put before a name without it).
  explicit DownloadServiceClientC(const StringC& pipe_name);
  // Talks over the given streams, which the caller keeps alive (a service in memory).
  DownloadServiceClientC(InputStreamC* input, OutputStreamC* output);
  ~DownloadServiceClientC();
  DownloadServiceClientC(const DownloadServiceClientC&) = delete;
  DownloadServiceClientC& operator=(const DownloadServiceClientC&) = delete;

  // Whether there is a connection: false when the pipe did not open and after a failed exchange.
  bool IsConnected() const { return input_ != nullptr; }

  // Asks the service to provide the file; with a callback, activity is reported to it while the
  // service works. Each returns 0, or a status whose message is in the thread's error buffer.
  std::uint32_t Get(const FileNameC& path, const DlDigestC& digest, std::int64_t expected_size,
                    std::uint16_t value, bool gzip, bool ignore_connection_windows,
                    DLClientActivityI* callback);
  // Asks whether the service can provide the file.
  std::uint32_t Check(const FileNameC& path, const DlDigestC& digest, std::int64_t expected_size);
  // Tells the service the root URLs under which relative paths are found.
  std::uint32_t SetRootUrls(const StringArrayC& urls);

  // The pause after a get with activity that the service finished (250 ms), which gives the
  // service time to let its file go; tests and measurements that do not wait for that shorten it.
  void SetDoneWait(std::uint32_t milliseconds) { done_wait_ms_ = milliseconds; }

 private:
  using RecordT = std::uint8_t[kDlServiceRecordSize];

  std::uint32_t FillFileRequest(std::uint16_t type, const FileNameC& path, const DlDigestC& digest,
                                std::int64_t expected_size, RecordT* record) const;
  // One whole record each way; a failure ends the connection and gives kDlServiceNoResponse.
  std::uint32_t WriteRecord(const RecordT& record);
  std::uint32_t ReadRecord(RecordT* record);
  std::uint32_t ReadResult();
  std::uint32_t ReadErrorEntries(std::uint16_t count);
  // After a broken exchange nothing more of that connection is read or written.
  std::uint32_t Fail(std::uint32_t status);
  void Disconnect();

  std::unique_ptr<NamedPipeC> pipe_;
  InputStreamC* input_ = nullptr;
  OutputStreamC* output_ = nullptr;
  std::uint32_t done_wait_ms_ = 250;
};
