// The parts of a multi-range (206) answer: part heads with boundary, Content-Type and
// Content-Range lines, and the Content-Range values themselves. The first byte chooses: even
// reads the rest as one Content-Range value, odd as the body of a 206 answer to a GET of three
// ranges, cut into pieces of that byte's size.
//
// Checks: a parsed range has a start of at least 0 and a length of at least 1 that is
// last - first + 1 of a value that reads back the same; every part announced is delivered with
// no more bytes than its length, and all parts together with no more than the body holds.
#include <algorithm>
#include <string>
#include <vector>

#include "common/netlib/credentials.h"
#include "common/netlib/http_method.h"
#include "common/netlib/testing/memory_stream.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_target.h"

namespace {

class ThreeRangesC : public RangeListI {
 public:
  std::int32_t Count() const override { return 3; }
  void GetRange(std::int32_t index, std::int64_t* start, std::int64_t* length) const override {
    *start = index * 100;
    *length = 10;
  }
};

class PartWatcherC : public StreamWatcherC {
 public:
  void OnStreamEvent(EventStreamC* stream, std::uint32_t event, std::uint32_t code) override {
    auto* get = static_cast<StreamC*>(stream);
    if (event == kNetEventInformation && code == kHttpParamContentRange) {
      const auto* range = static_cast<const HttpRangeT*>(get->GetParameter(13, 0));
      FUZZ_CHECK(range != nullptr);
      lengths.push_back(range->length);
      counts.push_back(0);
    }
    if (event == kNetEventReadable) {
      char buffer[97];
      for (std::int32_t n; (n = get->Read(buffer, sizeof buffer)) > 0;) {
        fuzz::ReadAll(buffer, static_cast<std::size_t>(n));
        FUZZ_CHECK(!counts.empty());
        counts.back() += n;
        total += n;
      }
    }
  }
  std::uint32_t GetWantedEvents(EventStreamC*) override { return 0xFF; }

  std::vector<std::int64_t> lengths;
  std::vector<std::int64_t> counts;
  std::int64_t total = 0;
};

void CheckContentRange(const std::string& text) {
  const auto range = ParseContentRange(text.c_str());
  if (!range) return;
  FUZZ_CHECK(range->start >= 0 && range->length >= 1);
  const std::string again = "bytes " + std::to_string(range->start) + "-" +
                            std::to_string(range->start + range->length - 1);
  const auto back = ParseContentRange(again.c_str());
  FUZZ_CHECK(back && back->start == range->start && back->length == range->length);
}

void CheckParts(const std::string& body, std::size_t piece) {
  const std::string answer =
      "HTTP/1.1 206 Partial Content\r\nConnection: keep-alive\r\n"
      "Content-Type: multipart/byteranges; boundary=B\r\n"
      "Content-Length: " +
      std::to_string(body.size()) + "\r\n\r\n" + body;
  ThreeRangesC ranges;
  RequestOptionsC options;
  options.ranges = &ranges;
  auto* memory = new netlib_testing::MemoryStreamC(answer, piece);
  auto* buffered = new BufferedStreamC(memory, 512, nullptr);
  auto* http = new HTTPC(buffered, nullptr, false, nullptr, nullptr, &options, nullptr, nullptr,
                         "Keep-Alive");
  http->BeginUse();
  PartWatcherC watcher;
  auto* get = new HTTPGetC(http, "host", "/file", &watcher);
  http->IsWritable();
  while (http->GetState() <= HTTPC::kReadingHeaders && http->ReadResponseLine()) {
  }
  // Every step reads at least a line or a byte, or the answer has ended.
  for (std::size_t guard = 0; guard <= answer.size() + 2; ++guard) {
    if (http->GetState() != HTTPC::kReadingBody) break;
    get->OnStreamEvent(http, kNetEventReadable, 0);
  }
  FUZZ_CHECK(watcher.lengths.size() == watcher.counts.size());
  for (std::size_t i = 0; i < watcher.counts.size(); ++i) {
    FUZZ_CHECK(watcher.counts[i] <= std::max<std::int64_t>(watcher.lengths[i], 0));
  }
  FUZZ_CHECK(watcher.total <= static_cast<std::int64_t>(body.size()));
  StreamC::Dispose(get);
  http->SetWatcher(nullptr);
  StreamC::Dispose(http);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  if ((data[0] & 1) == 0) {
    CheckContentRange(rest);
  } else {
    CheckParts(rest, data[0] >> 1);
  }
  return 0;
}
