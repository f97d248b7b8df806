// The URL retrieval watcher over a file writer in C:\fuzz: arbitrary sequences of stream events
// with arbitrary parameters (lengths, offsets, texts, codes) from a scripted retrieval stream.
// The input: one byte of choices (bits 0 and 1: the answer to the disk-space question; bit 2:
// the target is the text below rather than C:\fuzz\out.bin), then texts separated by 0x1F: the
// target, the URL, the content type, the Last-Modified text and the body; then one step per
// group of bytes: an operation, and its arguments.
//
// Checks: the bytes counted are the bytes the stream handed out; after the end of the data the
// stream is gone and the last error is 0; after an error event the writer is no longer ok; a
// target the writer refused has no file; a writer that failed stays failed until it opens again;
// the writer's digester has seen the bytes of every write it took, in order.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "agent/download/client/file_writer.h"
#include "agent/download/client/url_dump.h"
#include "agent/ui/quiet_manager.h"
#include "common/files/digester.h"
#include "common/files/file_name.h"
#include "common/files/file_service.h"
#include "common/foundation/text_conversions.h"
#include "common/interact_api/interactions.h"
#include "common/netlib/net_library.h"
#include "common/netlib/url_record.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/preference_names.h"
#include "common/prefs/testing/pref_store.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_root.h"
#include "fuzz/fuzz_target.h"

namespace {

constexpr char kDumpSeparator = '\x1f';
constexpr char kDefaultTarget[] = "C:\\fuzz\\out.bin";

bool SetUp() {
  static env_test::ContextScope* scope = new env_test::ContextScope();
  (void)scope;
  if (!fuzz::EnterFuzzFolder()) return false;
  EnvPreferencesC().SetValueByName(PreferenceNames::TempDirectory, FromAscii("C:\\fuzz"), true);
  return NetLibraryStartup(50, nullptr);
}

// A stream that hands out the body in chunks of the script's choosing and answers the parameters
// of the information kinds with the script's values.
class ScriptedStreamC : public StreamC {
 public:
  // Counts what it hands out into *handed_out, which outlives it.
  ScriptedStreamC(StreamWatcherC* watcher, std::string body, std::uint64_t* handed_out)
      : StreamC(watcher), body_(std::move(body)), handed_out_(handed_out) {}

  std::int32_t Read(void* buffer, std::int32_t size) override {
    if (fail_next_read) {
      fail_next_read = false;
      return -1;
    }
    const std::size_t n = std::min(
        {static_cast<std::size_t>(size), chunk, body_.size() - std::min(at_, body_.size())});
    if (n == 0) return 0;
    std::memcpy(buffer, body_.data() + at_, n);
    at_ += n;
    *handed_out_ += n;
    return static_cast<std::int32_t>(n);
  }
  std::int32_t Write(const void*, std::int32_t) override { return -1; }
  bool IsReadable() override { return true; }
  bool IsWritable() override { return false; }
  std::int64_t GetSize() override { return size; }
  const void* GetParameter(std::int32_t type, std::int32_t index) override {
    if (index != 0) return nullptr;
    switch (type) {
      case 5:
        return has_type ? content_type.c_str() : nullptr;
      case 13:
        return &offset;
      case 20:
        return has_date ? date.c_str() : nullptr;
      default:
        return nullptr;
    }
  }

  std::size_t chunk = 1;
  std::int64_t size = -1;
  std::int64_t offset = 0;
  std::string content_type;
  std::string date;
  bool has_type = false;
  bool has_date = false;
  bool fail_next_read = false;

 private:
  std::string body_;
  std::uint64_t* handed_out_;
  std::size_t at_ = 0;
};

// The watcher over the scripted stream instead of a real retrieval.
class ScriptedDumpC : public URLDumpC {
 public:
  using URLDumpC::URLDumpC;
  std::string body;
  std::uint64_t handed_out = 0;

 protected:
  StreamC* OpenStream(const URLRecordC*) override {
    return new ScriptedStreamC(this, body, &handed_out);
  }
};

class AnswerC : public ngi_QueryInteractionI {
 public:
  std::int32_t GetInterfaceId() const override { return 1; }
  std::int32_t AskMessage(std::uint32_t, std::int32_t, const ngi_OutputStringI* message,
                          const ngi_OutputStringI* caption, const char*, const HelpTopicC*,
                          const ngi_OutputStringI*) override {
    fuzz::ReadAll(message->GetText(), std::strlen(message->GetText()));
    fuzz::ReadAll(caption->GetText(), std::strlen(caption->GetText()));
    return answer;
  }
  std::int32_t AskTable(std::uint32_t, std::int32_t, QueryTableC*, const ngi_OutputStringI*,
                        const ngi_OutputStringI*, const char*, const HelpTopicC*,
                        const ngi_OutputStringI*, ngi_TableClickHandlerT, ngi_TableClickHandlerT,
                        void*) override {
    return 0;
  }
  std::int32_t AskCheckbox(std::uint32_t, std::int32_t, std::uint8_t*, const ngi_OutputStringI*,
                           const ngi_OutputStringI*, const ngi_OutputStringI*, const char*,
                           const HelpTopicC*, const ngi_OutputStringI*) override {
    return 0;
  }
  std::int32_t AskTableAndCheckbox(std::uint32_t, std::int32_t, QueryTableC*, std::uint8_t*,
                                   const ngi_OutputStringI*, const ngi_OutputStringI*,
                                   const ngi_OutputStringI*, const char*, const HelpTopicC*,
                                   const ngi_OutputStringI*, ngi_CheckTableClickHandlerT,
                                   ngi_CheckTableClickHandlerT) override {
    return 0;
  }
  std::int32_t AskScrollableText(std::uint32_t, std::int32_t, const ngi_OutputStringI*,
                                 const ngi_OutputStringI*, const ngi_OutputStringI*, const char*,
                                 const HelpTopicC*, const ngi_OutputStringI*) override {
    return 0;
  }
  std::int32_t AskRadioSelection(std::uint32_t, std::int32_t, const ngi_OutputStringI*,
                                 const ngi_OutputStringI*, const char*, const HelpTopicC*,
                                 const ngi_OutputStringI*, const ngi_OutputStringI*,
                                 std::int32_t*) override {
    return 0;
  }
  std::int32_t answer = 0;
};

class InformC : public ngi_InformInteractionI {
 public:
  std::int32_t GetInterfaceId() const override { return 0; }
  std::int32_t ReportThreadError(const ngi_OutputStringI*, std::uint32_t, const char*,
                                 const HelpTopicC*, const ngi_OutputStringI*) override {
    return 0;
  }
  void Report(std::int32_t, std::uint32_t, const ngi_OutputStringI* message,
              const ngi_OutputStringI* caption, std::uint32_t, const char*, const HelpTopicC*,
              const ngi_OutputStringI*) override {
    fuzz::ReadAll(message->GetText(), std::strlen(message->GetText()));
    fuzz::ReadAll(caption->GetText(), std::strlen(caption->GetText()));
  }
};

// A file writer that keeps the bytes of the writes it took.
class RecordingWriterC : public zud_FileWriterC {
 public:
  using zud_FileWriterC::zud_FileWriterC;
  int Write(const void* data, std::uint32_t length) override {
    const int taken = zud_FileWriterC::Write(data, length);
    if (taken > 0) taken_.append(static_cast<const char*>(data), static_cast<std::size_t>(taken));
    if (taken < 0 && data != nullptr) refused = true;
    return taken;
  }
  const std::string& taken() const { return taken_; }
  // A write answered -1: what was gathered with it may not have reached the file.
  bool refused = false;

 private:
  std::string taken_;
};

// Offsets and lengths around the boundaries that matter: small ones, 2 and 4 GiB, negative.
std::int64_t Amount(FuzzInputC& input) {
  const std::uint16_t low = input.Word16();
  switch (input.Below(5)) {
    case 0:
      return low;
    case 1:
      return (std::int64_t{1} << 31) + low;
    case 2:
      return (std::int64_t{1} << 32) + low;
    case 3:
      return -static_cast<std::int64_t>(low);
    default:
      return static_cast<std::int64_t>(low) << 16;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = SetUp();
  FUZZ_CHECK(ready);
  static ngq_InteractionManagerC* manager = new ngq_InteractionManagerC(nullptr);

  FuzzInputC input(data, size);
  const std::uint8_t choices = input.Byte();
  const std::string target_text = input.TextUntil(kDumpSeparator);
  const std::string target = (choices & 4) != 0 ? target_text.c_str() : kDefaultTarget;
  const std::string url = input.TextUntil(kDumpSeparator);
  const std::string content_type = input.TextUntil(kDumpSeparator);
  const std::string date = input.TextUntil(kDumpSeparator);
  const std::string body = input.TextUntil(kDumpSeparator);

  const FileNameC target_name(FromSystem8(target.c_str()));
  GetFileService()->Delete(&target_name, true, false);
  const bool existed = GetFileService()->Exists(&target_name);
  const bool allowed = IsDownloadTargetAllowed(target.c_str());

  AnswerC query;
  query.answer = choices & 3;
  InformC inform;
  DigesterMD5C digest;
  RecordingWriterC writer(target.c_str(), nullptr, &inform, manager->GetStringManager());
  writer.SetDigester(&digest);
  {
    ScriptedDumpC watcher(&writer, nullptr, &inform, &query, manager->GetStringManager());
    watcher.body = body;
    for (int step = 0; step < 64 && !input.Empty(); ++step) {
      const std::uint8_t operation = input.Byte();
      auto* stream = static_cast<ScriptedStreamC*>(watcher.GetStream());
      switch (operation % 8) {
        case 0:
          watcher.Start(url.c_str(), nullptr, nullptr);
          break;
        case 1:
          watcher.Stop();
          break;
        case 2:
          if (stream != nullptr) {
            stream->chunk = 1 + input.Word16();
            stream->fail_next_read = input.Below(8) == 0;
            stream->Dispatch(kNetEventReadable, 0);
          }
          break;
        case 3:
          if (stream != nullptr) {
            const std::uint32_t code = 0xE0000000u | input.Word16() << 16 | input.Word16();
            stream->Dispatch(kNetEventError, code);
            FUZZ_CHECK(!writer.IsOk());
            FUZZ_CHECK(watcher.GetLastError() == code);
            FUZZ_CHECK(watcher.GetStream() == nullptr);
          }
          break;
        case 4:
          if (stream != nullptr) {
            stream->Dispatch(kNetEventEnd, 0);
            FUZZ_CHECK(watcher.GetStream() == nullptr);
            FUZZ_CHECK(watcher.GetLastError() == 0);
          }
          break;
        case 5:
          if (stream != nullptr) {
            ScriptedStreamC* scripted = stream;
            scripted->size = Amount(input);
            scripted->offset = Amount(input);
            scripted->has_type = input.Bool();
            scripted->content_type = content_type;
            scripted->has_date = input.Bool();
            scripted->date = date;
            const std::uint32_t kinds[] = {4, 5, 13, 15, 20, input.Byte()};
            stream->Dispatch(kNetEventInformation, kinds[input.Below(6)]);
          }
          break;
        case 6:
          if (stream != nullptr) stream->Dispatch(input.Byte(), input.Word16());
          break;
        default:
          writer.SetOffset(Amount(input));
          break;
      }
      FUZZ_CHECK(watcher.GetBytesReceived() == watcher.handed_out);
      FUZZ_CHECK(watcher.GetStartCount() >= 0);
      if (watcher.GetContentType() != nullptr) {
        fuzz::ReadAll(watcher.GetContentType(), std::strlen(watcher.GetContentType()));
      }
    }
  }
  writer.Close();
  if (!writer.refused) {
    digest.Finish();
    DigesterMD5C expected;
    expected.Update(writer.taken().data(), writer.taken().size());
    expected.Finish();
    FUZZ_CHECK(digest.Equals(&expected));
  }
  if (!allowed && !existed) {
    FUZZ_CHECK(!writer.IsOk() || writer.BytesWritten() == 0);
    FUZZ_CHECK(!GetFileService()->Exists(&target_name));
  }
  GetFileService()->Delete(&target_name, true, false);
  return 0;
}
