#include "agent/download/client/url_dump.h"

#include <algorithm>

#include "agent/download/client/file_writer.h"
#include "common/files/file_name.h"
#include "common/files/file_service.h"
#include "common/foundation/encoding_names.h"
#include "common/foundation/string_handle.h"
#include "common/foundation/text_conversions.h"
#include "common/interact_api/interactions.h"
#include "common/interact_api/output_string.h"
#include "common/log/log_manager.h"
#include "common/netlib/http_connection.h"
#include "common/netlib/kerberos_authoriser.h"
#include "common/netlib/ntlm_authoriser.h"
#include "common/netlib/ntlm_share.h"
#include "common/netlib/url_get.h"
#include "common/netlib/url_record.h"
#include "common/prefs/kit_context.h"
#include "common/runtime/os_version.h"

namespace {

constexpr std::size_t kReadBufferSize = 16384;
constexpr char kSuiteName[] = "Harbor Rollout Suite";
constexpr char kSuiteVersion[] = "8.2.2";
constexpr char kPlatformText[] = "Windows x86";
constexpr std::int32_t kFailureLogCategory = 'G';
constexpr std::uint32_t kNetworkFacility = 0x50;
// The HTTP statuses that end a retrieval as 0xE0500000 | status: the HTTP connection takes no
// status outside these. The library's own codes of larger numbers (a connection time-out, a
// refusal by a proxy) are no answer of a web server.
constexpr std::uint32_t kFirstHttpStatus = 100;
constexpr std::uint32_t kLastHttpStatus = 599;
constexpr std::uint32_t kForbidden = 0xE0500193;
constexpr std::uint32_t kNotFound = 0xE0500194;
constexpr std::int32_t kInformKindError = 2;
// The question: yes and no offered, and its answer that declines.
constexpr std::uint32_t kQuestionButtons = 6;
constexpr std::int32_t kQuestionDefault = 4;
constexpr std::int32_t kAnswerNo = 2;
// ERROR_DISK_FULL as a result code: what a download refused for want of space reports.
constexpr std::uint32_t kDiskFull = 0x80070070;
// Information kinds of the retrieval stream.
constexpr std::uint32_t kInfoLength = 4;
constexpr std::uint32_t kInfoContentType = 5;
constexpr std::uint32_t kInfoStartOffset = 13;
constexpr std::uint32_t kInfoTick = 15;
constexpr std::uint32_t kInfoLastModified = 20;
constexpr std::uint32_t kWantedEvents =
    kNetEventStatus | kNetEventReadable | kNetEventError | kNetEventEnd | kNetEventInformation;
static_assert(kWantedEvents == 115);

// The product text: "%s/%s" of the suite's name and version, trailing white space cut.
std::string ProductText() {
  std::string text = std::string(kSuiteName) + "/" + kSuiteVersion;
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.pop_back();
  }
  return text;
}

// The last segment of a URL text: after its last '/' or '\', empty without either.
std::string LastSegment(const std::string& text) {
  const std::size_t at = text.find_last_of("/\\");
  return at == std::string::npos ? std::string() : text.substr(at + 1);
}

}  // namespace

URLDumpC::URLDumpC(zud_FileWriterI* sink, std::unique_ptr<zud_BasicAuthoriserI> basic,
                   ngi_InformInteractionI* inform, ngi_QueryInteractionI* query,
                   ngi_StringManagerI* strings)
    : sink_(sink), basic_(std::move(basic)), inform_(inform), query_(query), strings_(strings) {
  if (basic_ != nullptr) options_.authorisers.Insert(basic_.get(), nullptr, false);
  ntlm_ = std::make_unique<NTLMAuthoriserC>(basic_.get());
  options_.authorisers.Insert(ntlm_.get(), nullptr, false);
  const OsVersionC version;
  if (version.PlatformCode() == OsVersionC::kWin32Nt && version.MajorVersion() >= 5) {
    kerberos_ = std::make_unique<HTTPKerberosAuthoriserC>(basic_.get());
    options_.authorisers.Insert(kerberos_.get(), nullptr, false);
  }
  if (HasRequester()) {
    share_ = std::make_unique<NTLMShareAuthoriserC>();
    options_.authorisers.Insert(share_.get(), nullptr, false);
  }
  buffer_.resize(kReadBufferSize);
  options_.product = ProductText();
  options_.platform = kPlatformText;
}

URLDumpC::~URLDumpC() {
  Stop();
  for (AuthoriserC* authoriser : {static_cast<AuthoriserC*>(share_.get()), kerberos_.get(),
                                  ntlm_.get(), static_cast<AuthoriserC*>(basic_.get())}) {
    if (authoriser != nullptr) options_.authorisers.Remove(authoriser);
  }
}

std::uint32_t URLDumpC::GetWantedEvents(EventStreamC*) { return kWantedEvents; }

void URLDumpC::Start(const char* url, const char* base, const RangeListI* ranges) {
  if (stream_ != nullptr) {
    StreamC::Dispose(stream_);
    stream_ = nullptr;
  }
  url_ = std::make_unique<URLRecordC>(url, base);
  // The text kept (and shown) leaves the password out; the record keeps it for the request.
  const std::unique_ptr<char[]> text = url_->ToText(false);
  if (text == nullptr || text[0] == '\0') {
    url_.reset();
    url_text_.clear();
    return;
  }
  url_text_ = text.get();
  options_.ranges = ranges;
  if (basic_ != nullptr) basic_->AddUrlCredential(*url_);
  stream_ = OpenStream(url_.get());
  if (const std::uint32_t error = stream_->GetError(); error != 0) {
    StreamC::Dispose(stream_);
    stream_ = nullptr;
    ReportFailure(error);
    return;
  }
  if (sink_ != nullptr) {
    const StringC date = sink_->GetModifiedDate();
    if (!date.IsEmpty()) {
      stream_->SetParameter(kHttpParamLastModified, ToSystem8(date).c_str());
    }
  }
}

StreamC* URLDumpC::OpenStream(const URLRecordC* url) {
  return new URLGetC(url, this, &options_, nullptr);
}

void URLDumpC::Stop() {
  if (stream_ == nullptr) return;
  StreamC::Dispose(stream_);
  stream_ = nullptr;
  if (sink_ != nullptr) sink_->Close();
}

void URLDumpC::OnStreamEvent(EventStreamC*, std::uint32_t event, std::uint32_t code) {
  switch (event) {
    case kNetEventReadable:
      if (stream_ != nullptr) OnReadable();
      return;
    case kNetEventError:
      ReportFailure(code);
      Stop();
      return;
    case kNetEventEnd:
      // An empty document still gives its (empty) file, never leaves an older one in place.
      if (bytes_received_ == 0 && stream_ != nullptr && sink_ != nullptr) sink_->Open();
      Stop();
      last_error_ = 0;
      return;
    case kNetEventInformation:
      if (stream_ != nullptr) OnInformation(code);
      return;
    default:
      return;
  }
}

void URLDumpC::OnReadable() {
  const std::int32_t n = stream_->Read(buffer_.data(), static_cast<std::int32_t>(buffer_.size()));
  if (stream_ == nullptr) return;
  if (n > 0) {
    bytes_received_ += static_cast<std::uint64_t>(n);
    if (sink_ == nullptr || sink_->Open() != 1) {
      Stop();
      return;
    }
    if (sink_->Write(buffer_.data(), static_cast<std::uint32_t>(n)) < n) Stop();
  } else if (n == 0) {
    Stop();
  }
}

void URLDumpC::OnInformation(std::uint32_t kind) {
  switch (kind) {
    case kInfoLength:
      OnLengthKnown();
      return;
    case kInfoContentType: {
      const auto* text = static_cast<const char*>(stream_->GetParameter(kInfoContentType, 0));
      if (text != nullptr) {
        content_type_ = text;
      } else {
        content_type_.reset();
      }
      return;
    }
    case kInfoStartOffset: {
      const void* value = stream_->GetParameter(kInfoStartOffset, 0);
      // Every source names the offset as the 64-bit value its parameter points at.
      std::int64_t offset = 0;
      if (value != nullptr) offset = *static_cast<const std::int64_t*>(value);
      if (sink_ != nullptr) sink_->SetOffset(offset);
      if (bytes_received_ != 0) {
        ++start_count_;
      } else {
        first_start_offset_ = offset;
        start_count_ = 1;
      }
      return;
    }
    case kInfoTick:
      if (sink_ != nullptr && sink_->GetProgress() != nullptr) {
        sink_->GetProgress()->RefreshProgress(true);
      }
      return;
    case kInfoLastModified: {
      const auto* text = static_cast<const char*>(stream_->GetParameter(kInfoLastModified, 0));
      if (text != nullptr && sink_ != nullptr) {
        sink_->SetModifiedDate(StringC::FromText(text, kEncSystem8));
      }
      return;
    }
    default:
      return;
  }
}

bool URLDumpC::OnLengthKnown() {
  content_length_ = stream_->GetSize();
  if (sink_ == nullptr) return true;
  const FileNameC target(StringC::FromText(sink_->GetTargetName(), kEncSystem8));
  const std::int64_t free_space = GetFileService()->GetFreeSpace(&target);
  if (free_space < content_length_) {
    const long needed = static_cast<long>((content_length_ - free_space + 1023) / 1024);
    ngi_OutputStringC text;
    FormatMessageById(strings_, &text, 0, kOutOfDiskSpace, kOutOfDiskSpaceText, needed);
    ngi_OutputStringC title;
    FormatMessageById(strings_, &title, 0, kOutOfDiskSpaceTitle, kOutOfDiskSpaceTitleText);
    // Where nobody answers (a quiet run, or no questions at all), going on would fill the disk
    // before the download fails: the question then takes the answer that stops, and the refusal
    // is reported as the disk being full.
    const bool person = query_ != nullptr && query_->AsksAPerson(kQuestionButtons);
    std::int32_t answer = person ? kQuestionDefault : kAnswerNo;
    if (query_ != nullptr) {
      answer = query_->AskMessage(kQuestionButtons, answer, &text, &title, nullptr, nullptr,
                                  nullptr);
    }
    if (answer == kAnswerNo) {
      if (person) {
        sink_->Fail(nullptr);
      } else {
        ReportFailure(kDiskFull);
      }
      Stop();
      return false;
    }
  }
  ngi_ProgressInteractionI* progress = sink_->GetProgress();
  if (progress != nullptr && progress->GetRangeEnd() <= 0) {
    progress->SetRangeEnd(std::max<std::int64_t>(content_length_, 0));
    const ngi_OutputStringC* current = progress->GetStatusText();
    std::string activity =
        current != nullptr && current->GetText() != nullptr ? current->GetText() : "";
    activity = activity.substr(0, activity.find('\t'));
    activity += "\t" + LastSegment(url_text_);
    const ngi_OutputStringC status(activity.c_str(), current != nullptr ? current->GetFlags() : 0);
    progress->SetStatusText(&status);
  }
  return true;
}

void URLDumpC::ReportFailure(std::uint32_t code) {
  last_error_ = code;
  const std::uint32_t facility = (code >> 16) & 0xFFF;
  const std::uint32_t number = code & 0xFFFF;
  if (strings_ != nullptr) {
    ngi_OutputStringC error_text;
    if (facility == kNetworkFacility) {
      FormatMessageByFacility(strings_, &error_text, 0, kNetworkFacility, number,
                              "{Re}%1$d Unrecognized error", static_cast<int>(number));
    } else {
      FormatMessageById(strings_, &error_text, 0, code, "{Re}%1$lX Unrecognized system error",
                        static_cast<unsigned long>(code));
    }
    const char* text = error_text.GetText() != nullptr ? error_text.GetText() : "";
    GetLogManager()->LogMessage(kFailureLogCategory, 0, kDownloadFailure, kDownloadFailureText,
                                text);
    if (inform_ != nullptr && code != kCancelledByUser) {
      std::uint32_t id = kNetworkError;
      const char* default_text = kNetworkErrorText;
      if (facility == kNetworkFacility && number >= kFirstHttpStatus && number <= kLastHttpStatus) {
        id = code == kForbidden ? kWebServerForbidden
                                : (code == kNotFound ? kWebServerNotFound : kWebServerError);
        default_text = kWebServerErrorText;
      }
      ngi_OutputStringC message;
      FormatMessageById(strings_, &message, 0, id, default_text, text);
      ngi_OutputStringC error_word;
      FormatMessageById(strings_, &error_word, 0, kErrorHeading, kErrorHeadingText);
      ngi_OutputStringC heading;
      FormatMessageByFacility(strings_, &heading, 0, 0, 0, "%s (s%dm%d)",
                              error_word.GetText() != nullptr ? error_word.GetText() : "",
                              static_cast<int>((id >> 16) & 0xFFF), static_cast<int>(id & 0xFFFF));
      inform_->Report(kInformKindError, code, &message, &heading, 0, nullptr, nullptr, nullptr);
    }
  }
  if (sink_ != nullptr) sink_->Fail(nullptr);
}
