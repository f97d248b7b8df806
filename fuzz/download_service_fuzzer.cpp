// The download-service client's reading of replies and its parsing of activity reports. The
// input's first byte picks the exchange (a get with a callback, one whose callback stops, a get
// without one, a check, root URLs, or an activity record parsed alone); the rest becomes the
// service's replies: whole records of each reply type with fields from the input, records of any
// type, a record cut short, in any order, arriving in pieces of any size, the stream ending or
// its read failing at the end.
//
// Checks: every request written is one whole record of a request type; a result is 0, the code
// of an error entry the service sent, or a client status whose entry is the newest of the
// thread's buffer; after a reply that is missing or refused the client is disconnected, and a
// later exchange writes nothing and gives "no response"; an activity's name is readable.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "agent/download/client/download_service_client.h"
#include "common/files/file_name.h"
#include "common/files/file_stream.h"
#include "common/foundation/arrays.h"
#include "common/foundation/encoding_names.h"
#include "common/kitcore_api/error_buffer.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_target.h"

namespace {

constexpr std::size_t kSize = kDlServiceRecordSize;

void Put16(std::vector<std::uint8_t>& r, std::size_t at, std::uint16_t v) {
  r[at] = static_cast<std::uint8_t>(v);
  r[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void PutBytes(std::vector<std::uint8_t>& r, std::size_t at, const std::string& bytes,
              std::size_t room) {
  std::memcpy(r.data() + at, bytes.data(), std::min(bytes.size(), room));
}

// The service's replies, handed out in pieces whose sizes come from the input.
class ReplyStreamC : public InputStreamC {
 public:
  ReplyStreamC(std::vector<std::uint8_t> data, std::vector<std::uint32_t> pieces, bool fail_at_end)
      : data_(std::move(data)), pieces_(std::move(pieces)), fail_at_end_(fail_at_end) {}
  std::int32_t Read(void* buffer, std::uint32_t count) override {
    if (position_ >= data_.size()) return fail_at_end_ ? -1 : 0;
    std::size_t n = std::min<std::size_t>(count, data_.size() - position_);
    if (!pieces_.empty()) n = std::min<std::size_t>(n, pieces_[reads_++ % pieces_.size()]);
    std::memcpy(buffer, data_.data() + position_, n);
    position_ += n;
    return static_cast<std::int32_t>(n);
  }
  std::int64_t GetLength() override { return -1; }

 private:
  std::vector<std::uint8_t> data_;
  std::vector<std::uint32_t> pieces_;
  bool fail_at_end_;
  std::size_t position_ = 0;
  std::size_t reads_ = 0;
};

class RequestSinkC : public OutputStreamC {
 public:
  std::uint32_t Write(const void* data, std::uint32_t count) override {
    FUZZ_CHECK(count == kSize);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    const std::uint16_t type = static_cast<std::uint16_t>(bytes[4] | bytes[5] << 8);
    FUZZ_CHECK(type == kDlRequestGet || type == kDlRequestCheck || type == kDlRequestRootCount ||
               type == kDlRequestRootUrl || type == kDlRequestContinue);
    ++writes;
    return 0;
  }
  std::uint32_t Flush() override { return 0; }
  std::uint32_t SetLength(std::int64_t) override { return 0; }
  int writes = 0;
};

class ActivitySinkC : public DLClientActivityI {
 public:
  explicit ActivitySinkC(int stop_after) : stop_after_(stop_after) {}
  bool OnActivity(const DownloadActivityC& activity) override {
    const char* name = activity.name.GetUTF8Buffer();
    fuzz::ReadAll(name, activity.name.UTF8Length());
    activity.name.ReleaseUTF8Buffer(name);
    ++calls_;
    return stop_after_ < 0 || calls_ < stop_after_;
  }

 private:
  int stop_after_;
  int calls_ = 0;
};

// One reply record (or the start of one) from the input; the entry codes sent go to codes.
std::vector<std::uint8_t> Reply(FuzzInputC& in, std::set<std::uint32_t>* codes, bool* last) {
  std::vector<std::uint8_t> r(kSize, 0);
  for (std::size_t i = 0; i < 4; ++i) r[i] = in.Byte();
  switch (in.Below(6)) {
    case 0:
      Put16(r, 4, kDlReplyDone);
      break;
    case 1:
      Put16(r, 4, kDlReplyErrors);
      Put16(r, 8, static_cast<std::uint16_t>(in.Below(4)));
      break;
    case 2: {
      Put16(r, 4, kDlReplyErrorEntry);
      const std::uint32_t code = 0xE0000000u | in.Word16();
      codes->insert(code);
      std::memcpy(r.data() + 8, &code, 4);
      r[12] = in.Below(6);
      const std::uint16_t length = in.Word16();
      Put16(r, 16, length);
      PutBytes(r, 18, in.TextUntil('\0'), kSize - 18);
      break;
    }
    case 3: {
      Put16(r, 4, kDlReplyActivity);
      Put16(r, 10, static_cast<std::uint16_t>(in.Word16() % 1100));
      PutBytes(r, 12, in.TextUntil('\0'), 1028);
      for (std::size_t at = 1040; at < 1082; ++at) r[at] = in.Byte();
      break;
    }
    case 4:
      Put16(r, 4, in.Word16());
      break;
    default:
      Put16(r, 4, in.Word16());
      r.resize(in.Word16() % kSize);
      *last = true;
      break;
  }
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInputC in(data, size);
  const std::uint8_t op = in.Byte() % 6;
  ErrBufI* errors = GetThreadErrorBuffer(2);
  const std::uint32_t mark = errors->GetMark();

  if (op == 5) {
    std::vector<std::uint8_t> record(kSize, 0);
    const std::string rest = in.Rest();
    std::memcpy(record.data(), rest.data(), std::min(rest.size(), kSize));
    DownloadActivityC activity;
    const std::uint32_t status = ParseDownloadActivity(record.data(), &activity);
    FUZZ_CHECK(status == 0 || status == kDlServiceBadResponse);
    const char* name = activity.name.GetUTF8Buffer();
    fuzz::ReadAll(name, activity.name.UTF8Length());
    activity.name.ReleaseUTF8Buffer(name);
    errors->Recover(mark);
    return 0;
  }

  const bool fail_at_end = in.Bool();
  std::vector<std::uint32_t> pieces;
  for (std::uint32_t i = in.Below(4); i > 0; --i) pieces.push_back(1 + in.Word16() % kSize);
  std::vector<std::uint8_t> stream;
  std::set<std::uint32_t> codes;
  bool last = false;
  for (int i = 0; i < 12 && !in.Empty() && !last; ++i) {
    const std::vector<std::uint8_t> reply = Reply(in, &codes, &last);
    stream.insert(stream.end(), reply.begin(), reply.end());
  }
  ReplyStreamC replies(std::move(stream), std::move(pieces), fail_at_end);
  RequestSinkC requests;
  DownloadServiceClientC client(&replies, &requests);
  client.SetDoneWait(0);

  const FileNameC path(StringC::FromText("pkg/file.cab", kEncAscii));
  const std::uint8_t digest[16] = {1, 2, 3};
  std::uint32_t status = 0;
  switch (op) {
    case 0:
    case 1: {
      ActivitySinkC activity(op == 0 ? -1 : 2);
      status = client.Get(path, {kDlDigestMd5, digest, 16}, 1234, 0, true, false, &activity);
      break;
    }
    case 2:
      status = client.Get(path, {}, 0, 0, false, true, nullptr);
      break;
    case 3:
      status = client.Check(path, {kDlDigestMd5, digest, 16}, 0);
      break;
    default: {
      StringArrayC urls;
      urls.Add(StringC::FromText("http://a.example/", kEncAscii));
      urls.Add(StringC::FromText("http://b/", kEncAscii));
      status = client.SetRootUrls(urls);
      break;
    }
  }

  const bool client_status = status == kDlServiceNoResponse || status == kDlServiceBadResponse ||
                             status == kDlServiceBadResponseValue;
  FUZZ_CHECK(status == 0 || client_status || codes.count(status) == 1);
  if (client_status) {
    FUZZ_CHECK(!client.IsConnected());
    const std::uint32_t count = errors->GetCount();
    FUZZ_CHECK(count > 0 && errors->GetEntry(count - 1)->GetCode() == status);
    const int writes = requests.writes;
    FUZZ_CHECK(client.Check(path, {}, 0) == kDlServiceNoResponse);
    FUZZ_CHECK(requests.writes == writes);
  }
  errors->Recover(mark);
  return 0;
}
