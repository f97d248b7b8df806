#include "agent/download/client/download_service_client.h"

#include <cstring>

#include "common/confvar/conf_var.h"
#include "common/confvar/conf_var_schema.h"
#include "common/files/file_name.h"
#include "common/foundation/arg_list.h"
#include "common/foundation/arrays.h"
#include "common/foundation/encoding_names.h"
#include "common/kitcore_api/error_buffer.h"
#include "common/kitcore_api/tracer.h"
#include "common/process/named_pipe.h"
#include "common/runtime/error_report.h"
#include "platform/sysinfo.h"

namespace {

constinit TraceChannelC g_trace("Distribution/Download/Client");

constexpr std::uint32_t kPipeBufferSize = 8192;

constexpr std::size_t kMaxPathBytes = 1024;
constexpr std::size_t kMaxDigestBytes = 32;
constexpr std::size_t kMaxRootUrlBytes = 1024;
constexpr std::size_t kMaxActivityNameBytes = 1023;
constexpr std::size_t kMaxErrorTextBytes = 8192;

// Offsets in a record.
constexpr std::size_t kTypeAt = 4;
constexpr std::size_t kLengthAt = 8;
constexpr std::size_t kTextAt = 10;
constexpr std::size_t kDigestAlgorithmAt = 1034;
constexpr std::size_t kDigestLengthAt = 1036;
constexpr std::size_t kDigestAt = 1038;
constexpr std::size_t kExpectedSizeAt = 1072;
constexpr std::size_t kValueAt = 1080;
constexpr std::size_t kGzipAt = 1082;
constexpr std::size_t kConnectionWindowsAt = 1083;
constexpr std::size_t kActivityWantedAt = 1084;
constexpr std::size_t kActivityWantedAgainAt = 1085;
// An error entry.
constexpr std::size_t kEntryCodeAt = 8;
constexpr std::size_t kEntrySeverityAt = 12;
constexpr std::size_t kEntryTextLengthAt = 16;
constexpr std::size_t kEntryTextAt = 18;
// An activity report.
constexpr std::size_t kActivityNameLengthAt = 10;
constexpr std::size_t kActivityNameAt = 12;
constexpr std::size_t kActivityTotalAt = 1040;
constexpr std::size_t kActivityDoneAt = 1048;
constexpr std::size_t kActivityFirstTimeAt = 1056;
constexpr std::size_t kActivitySecondTimeAt = 1064;
constexpr std::size_t kActivityValue32At = 1076;
constexpr std::size_t kActivityValue16At = 1080;

constexpr char kBadParameterText[] =
    "\1\1e\1Disconnecting from service client\1Invalid service command parameter value %2$d "
    "received for parameter '%1$s'";
constexpr char kNoResponseText[] = "\1\1e\1Service response not received";
constexpr char kBadResponseText[] = "\1\1e\1Invalid service response %d received";
constexpr char kBadResponseValueText[] =
    "\1\1e\1Invalid service response parameter value %2$d received for parameter '%1$s'";

// Little-endian fields of a record.
template <typename T>
T Load(const std::uint8_t* record, std::size_t at) {
  T value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    value |= static_cast<T>(static_cast<std::uint64_t>(record[at + i]) << (8 * i));
  }
  return value;
}

template <typename T>
void Store(std::uint8_t* record, std::size_t at, T value) {
  const auto bits = static_cast<std::uint64_t>(value);
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    record[at + i] = static_cast<std::uint8_t>(bits >> (8 * i));
  }
}

std::uint16_t TypeOf(const std::uint8_t* record) { return Load<std::uint16_t>(record, kTypeAt); }

std::uint32_t ReportParameter(std::uint32_t code, const char* text, const char* name,
                              std::size_t value) {
  ArgListC arguments;
  arguments.AddStringArg(StringC::FromText(name, kEncAscii))
      .AddInt32Arg(static_cast<std::int32_t>(value));
  return ReportError(code, text, arguments);
}

std::uint32_t ReportBadResponse(std::uint16_t type) {
  ArgListC arguments;
  arguments.AddInt32Arg(type);
  return ReportError(kDlServiceBadResponse, kBadResponseText, arguments);
}

// A text's UTF-8 bytes, held while the object lives.
class Utf8TextC {
 public:
  explicit Utf8TextC(const StringC& text)
      : text_(text), bytes_(text_.GetUTF8Buffer()), length_(text_.UTF8Length()) {}
  ~Utf8TextC() { text_.ReleaseUTF8Buffer(bytes_); }
  Utf8TextC(const Utf8TextC&) = delete;
  Utf8TextC& operator=(const Utf8TextC&) = delete;

  const char* bytes() const { return bytes_; }
  std::size_t length() const { return length_; }

 private:
  StringC text_;
  const char* bytes_;
  std::size_t length_;
};

StringC PipeNameFromSchema() { return BuildConfVarSchema().downloader_PipeName.GetValue(); }

}  // namespace

std::uint32_t ParseDownloadActivity(const std::uint8_t* record, DownloadActivityC* activity) {
  const std::uint16_t type = TypeOf(record);
  const std::uint16_t name_length = Load<std::uint16_t>(record, kActivityNameLengthAt);
  if (type != kDlReplyActivity || name_length > kMaxActivityNameBytes) {
    return ReportBadResponse(type);
  }
  activity->name = StringC::FromBytes(record + kActivityNameAt, name_length, kEncUtf8);
  activity->total = Load<std::int64_t>(record, kActivityTotalAt);
  activity->done = Load<std::int64_t>(record, kActivityDoneAt);
  activity->value32 = Load<std::uint32_t>(record, kActivityValue32At);
  activity->value16 = Load<std::uint16_t>(record, kActivityValue16At);
  activity->first_time =
      DateTimeC::FromValue(TimeValueC(Load<std::int64_t>(record, kActivityFirstTimeAt)), false);
  activity->second_time =
      DateTimeC::FromValue(TimeValueC(Load<std::int64_t>(record, kActivitySecondTimeAt)), false);
  ArgListC arguments;
  arguments.AddStringArg(activity->name)
      .AddInt32Arg(static_cast<std::int32_t>(activity->done))
      .AddInt32Arg(static_cast<std::int32_t>(activity->total));
  g_trace.Write("Received activity '%S' (%d of %d)", arguments);
  return 0;
}

DownloadServiceClientC::DownloadServiceClientC() : DownloadServiceClientC(PipeNameFromSchema()) {}

DownloadServiceClientC::DownloadServiceClientC(const StringC& pipe_name)
    : pipe_(std::make_unique<NamedPipeC>(pipe_name, kPipePumpMessages, kPipeBufferSize)) {
  if (pipe_->IsOpen()) {
    input_ = pipe_.get();
    output_ = pipe_.get();
  }
}

DownloadServiceClientC::DownloadServiceClientC(InputStreamC* input, OutputStreamC* output)
    : input_(input), output_(output) {}

DownloadServiceClientC::~DownloadServiceClientC() = default;

void DownloadServiceClientC::Disconnect() {
  input_ = nullptr;
  output_ = nullptr;
  // A connection that failed cannot flush; that is no news beside the failure itself.
  const ErrBufMarkC keep_errors;
  pipe_.reset();
}

std::uint32_t DownloadServiceClientC::Fail(std::uint32_t status) {
  Disconnect();
  return status;
}

std::uint32_t DownloadServiceClientC::WriteRecord(const RecordT& record) {
  if (output_ == nullptr || output_->Write(record, kDlServiceRecordSize) != 0) {
    return Fail(ReportErrorNoArgs(kDlServiceNoResponse, kNoResponseText));
  }
  return 0;
}

std::uint32_t DownloadServiceClientC::ReadRecord(RecordT* record) {
  // The service's single write may arrive in pieces: a record counts only once it is whole.
  std::size_t have = 0;
  while (input_ != nullptr && have < kDlServiceRecordSize) {
    const std::int32_t got =
        input_->Read(*record + have, static_cast<std::uint32_t>(kDlServiceRecordSize - have));
    if (got <= 0) break;
    have += static_cast<std::size_t>(got);
  }
  if (have < kDlServiceRecordSize) {
    return Fail(ReportErrorNoArgs(kDlServiceNoResponse, kNoResponseText));
  }
  return 0;
}

std::uint32_t DownloadServiceClientC::FillFileRequest(std::uint16_t type, const FileNameC& path,
                                                      const DlDigestC& digest,
                                                      std::int64_t expected_size,
                                                      RecordT* record) const {
  // Cleared first: a byte the type does not name never carries this process's memory.
  std::memset(*record, 0, kDlServiceRecordSize);
  if (digest.length > kMaxDigestBytes) {
    return ReportParameter(kDlServiceBadParameter, kBadParameterText, "digest_length",
                           digest.length);
  }
  const Utf8TextC text(path.GetText());
  if (text.length() > kMaxPathBytes) {
    return ReportParameter(kDlServiceBadParameter, kBadParameterText, "path_length", text.length());
  }
  Store<std::uint16_t>(*record, kTypeAt, type);
  Store<std::uint16_t>(*record, kDigestAlgorithmAt, digest.algorithm);
  Store<std::uint16_t>(*record, kDigestLengthAt, static_cast<std::uint16_t>(digest.length));
  if (digest.length > 0) std::memcpy(*record + kDigestAt, digest.bytes, digest.length);
  Store<std::uint16_t>(*record, kLengthAt, static_cast<std::uint16_t>(text.length()));
  if (text.length() > 0) std::memcpy(*record + kTextAt, text.bytes(), text.length());
  Store<std::int64_t>(*record, kExpectedSizeAt, expected_size);
  return 0;
}

std::uint32_t DownloadServiceClientC::Get(const FileNameC& path, const DlDigestC& digest,
                                          std::int64_t expected_size, std::uint16_t value,
                                          bool gzip, bool ignore_connection_windows,
                                          DLClientActivityI* callback) {
  RecordT request;
  std::uint32_t status = FillFileRequest(kDlRequestGet, path, digest, expected_size, &request);
  if (status != 0) return status;
  Store<std::uint16_t>(request, kValueAt, value);
  request[kGzipAt] = gzip ? 1 : 0;
  request[kConnectionWindowsAt] = ignore_connection_windows ? 1 : 0;
  request[kActivityWantedAt] = callback != nullptr ? 1 : 0;
  request[kActivityWantedAgainAt] = request[kActivityWantedAt];

  RecordT reply;
  bool go_on = true;
  while (go_on) {
    if ((status = WriteRecord(request)) != 0) return status;
    if ((status = ReadRecord(&reply)) != 0) return status;
    const std::uint16_t type = TypeOf(reply);
    if (type == kDlReplyDone) break;
    if (type == kDlReplyErrors) return ReadErrorEntries(Load<std::uint16_t>(reply, kLengthAt));
    if (type != kDlReplyActivity || callback == nullptr) return Fail(ReportBadResponse(type));
    DownloadActivityC activity;
    if ((status = ParseDownloadActivity(reply, &activity)) != 0) return Fail(status);
    go_on = callback->OnActivity(activity);
    Store<std::uint16_t>(request, kTypeAt, kDlRequestContinue);
  }
  if (callback != nullptr && go_on) plat::Sleep(done_wait_ms_);
  return 0;
}

std::uint32_t DownloadServiceClientC::Check(const FileNameC& path, const DlDigestC& digest,
                                            std::int64_t expected_size) {
  RecordT request;
  std::uint32_t status = FillFileRequest(kDlRequestCheck, path, digest, expected_size, &request);
  if (status != 0) return status;
  if ((status = WriteRecord(request)) != 0) return status;
  return ReadResult();
}

std::uint32_t DownloadServiceClientC::SetRootUrls(const StringArrayC& urls) {
  for (std::uint32_t i = 0; i < urls.Count(); ++i) {
    const Utf8TextC text(*urls.At(i));
    if (text.length() > kMaxRootUrlBytes) {
      return ReportParameter(kDlServiceBadParameter, kBadParameterText, "rootURL_length",
                             text.length());
    }
  }
  RecordT request;
  std::memset(request, 0, sizeof request);
  Store<std::uint16_t>(request, kTypeAt, kDlRequestRootCount);
  Store<std::uint16_t>(request, kLengthAt, static_cast<std::uint16_t>(urls.Count()));
  std::uint32_t status = WriteRecord(request);
  if (status != 0) return status;
  for (std::uint32_t i = 0; i < urls.Count(); ++i) {
    const Utf8TextC text(*urls.At(i));
    std::memset(request, 0, sizeof request);
    Store<std::uint16_t>(request, kTypeAt, kDlRequestRootUrl);
    Store<std::uint16_t>(request, kLengthAt, static_cast<std::uint16_t>(text.length()));
    if (text.length() > 0) std::memcpy(request + kTextAt, text.bytes(), text.length());
    if ((status = WriteRecord(request)) != 0) return status;
  }
  return ReadResult();
}

std::uint32_t DownloadServiceClientC::ReadResult() {
  RecordT reply;
  const std::uint32_t status = ReadRecord(&reply);
  if (status != 0) return status;
  const std::uint16_t type = TypeOf(reply);
  if (type == kDlReplyDone) return 0;
  if (type == kDlReplyErrors) return ReadErrorEntries(Load<std::uint16_t>(reply, kLengthAt));
  return Fail(ReportBadResponse(type));
}

std::uint32_t DownloadServiceClientC::ReadErrorEntries(std::uint16_t count) {
  std::uint32_t result = 0;
  RecordT entry;
  for (std::uint16_t i = 0; i < count; ++i) {
    const std::uint32_t status = ReadRecord(&entry);
    if (status != 0) return status;
    const std::uint16_t type = TypeOf(entry);
    if (type != kDlReplyErrorEntry) return Fail(ReportBadResponse(type));
    const std::uint16_t length = Load<std::uint16_t>(entry, kEntryTextLengthAt);
    if (length > kMaxErrorTextBytes) {
      return Fail(ReportParameter(kDlServiceBadResponseValue, kBadResponseValueText, "text_length",
                                  length));
    }
    result = Load<std::uint32_t>(entry, kEntryCodeAt);
    GetThreadErrorBuffer(2)->AddError(result, Load<std::int32_t>(entry, kEntrySeverityAt),
                                      StringC::FromBytes(entry + kEntryTextAt, length, kEncUtf8));
  }
  return result;
}
