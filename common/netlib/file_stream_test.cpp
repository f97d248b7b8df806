#include "common/netlib/file_stream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/files/file_name.h"
#include "common/files/file_service.h"
#include "common/foundation/encoding_names.h"
#include "common/netlib/credentials.h"
#include "common/netlib/http_connection.h"
#include "common/netlib/net_library.h"
#include "common/netlib/testing/host.h"
#include "common/netlib/testing/library.h"
#include "common/netlib/testing/peers.h"
#include "platform/fault.h"
#include "platform/fs.h"
#include "platform/testing/temp_root.h"

namespace {

using netlib_testing::MakeData;

// Every test file gets this time, so every expected date is this one text.
constexpr std::int64_t kModified = 1600000000;  // Sun, 13 Sep 2020 12:26:40 GMT
constexpr char kModifiedText[] = "Sun, 13 Sep 2020 12:26:40 GMT";
// The first offset that no longer fits in 32 bits.
constexpr std::int64_t kFourGiB = std::int64_t{1} << 32;

// Hands out its ranges in the order given, empty ones included, for InputFileC to walk.
class RangesC : public RangeListI {
 public:
  explicit RangesC(std::vector<HttpRangeT> ranges) : ranges_(std::move(ranges)) {}
  std::int32_t Count() const override { return static_cast<std::int32_t>(ranges_.size()); }
  void GetRange(std::int32_t index, std::int64_t* start, std::int64_t* length) const override {
    *start = ranges_[static_cast<std::size_t>(index)].start;
    *length = ranges_[static_cast<std::size_t>(index)].length;
  }

 private:
  std::vector<HttpRangeT> ranges_;
};

// What a retrieval's sink sees: every event in order ("S200", "I20", "I4", "I13", "D" for a
// run of data, "E"), the date, the size and the ranges when they are announced.
class RecorderC : public StreamWatcherC {
 public:
  // The stream is always the file under test, so the cast to StreamC holds.
  void OnStreamEvent(EventStreamC* stream, std::uint32_t event, std::uint32_t code) override {
    auto* file = static_cast<StreamC*>(stream);
    switch (event) {
      case kNetEventStatus:
        events.push_back("S" + std::to_string(code));
        return;
      case kNetEventInformation:
        events.push_back("I" + std::to_string(code));
        if (code == kHttpParamLastModified) {
          // Parameters are read during their event, while current_ still holds the range just
          // announced.
          const auto* text = static_cast<const char*>(file->GetParameter(code, 0));
          date = text != nullptr ? text : "";
        } else if (code == kHttpParamContentLength) {
          size = file->GetSize();
        } else if (code == kHttpParamContentRange) {
          ranges.push_back(*static_cast<const HttpRangeT*>(file->GetParameter(code, 0)));
        }
        return;
      case kNetEventReadable: {
        // One 64 KiB read per readable event. Runs of data fold into one "D", so the list does not
        // depend on how many reads the file takes.
        char buffer[65536];
        const std::int32_t n = file->Read(buffer, sizeof buffer);
        if (n > 0) {
          if (events.empty() || events.back() != "D") events.push_back("D");
          bytes.append(buffer, static_cast<std::size_t>(n));
        }
        return;
      }
      case kNetEventEnd:
      case kNetEventError:
        // End or error stops the loop; done also makes GetWantedEvents answer 0, so nothing more
        // is dispatched before Dispose.
        events.push_back(event == kNetEventEnd ? "E" : "X" + std::to_string(code));
        done = true;
        SetEventLoopDone(true);
        return;
      default:
        return;
    }
  }
  // Writable and closing events are never wanted, so GetSocket only ever dispatches readable
  // events here.
  std::uint32_t GetWantedEvents(EventStreamC*) override {
    return done ? 0
                : kNetEventStatus | kNetEventReadable | kNetEventError | kNetEventEnd |
                      kNetEventInformation;
  }

  std::vector<std::string> events;
  std::string date;
  // -2 tells "never announced" apart from the stream's own -1.
  std::int64_t size = -2;
  std::vector<HttpRangeT> ranges;
  std::string bytes;
  bool done = false;
};

class FileStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(netlib_testing::StartLibraryForTest(50, &host_));
    std::filesystem::create_directories(root_.path() + "/drive_c");
  }
  void TearDown() override {
    NetLibraryShutdown();
    // The loop's done flag is reset so that the next test's loop runs.
    SetEventLoopDone(false);
  }

  // A file below C:\ with the content and the modification time.
  void MakeFile(const std::string& name, const std::string& content) {
    std::ofstream(root_.path() + "/drive_c/" + name, std::ios::binary) << content;
    StampFile(name);
  }
  void StampFile(const std::string& name) {
    const FileNameC path(StringC::FromText(("C:\\" + name).c_str(), kEncSystem8));
    // The time is set through the same file service that InputFileC reads it from.
    ASSERT_EQ(0u, GetFileService()->SetModifiedTime(&path, kModified));
  }

  // Retrieves C:\<name> the way a file URL is, with the start offset and client date given.
  std::unique_ptr<RecorderC> Retrieve(const std::string& name, std::int64_t offset = 0,
                                      const char* since = nullptr) {
    auto recorder = std::make_unique<RecorderC>();
    // The stream is made with new because StreamC::Dispose deletes it, and the recorder lives past
    // that deletion.
    auto* file = new InputFileC(("C:\\" + name).c_str(), &options_, recorder.get());
    EXPECT_EQ(0u, file->GetError());
    if (offset != 0) {
      // The offset goes in as the bytes of an int64, which is how SetParameter reads it.
      EXPECT_TRUE(
          file->SetParameter(kHttpParamContentRange, reinterpret_cast<const char*>(&offset)));
    }
    if (since != nullptr) {
      EXPECT_TRUE(file->SetParameter(kHttpParamLastModified, since));
    }
    // Cleared before the run so an earlier stop cannot end this loop, and after it so this stop
    // does not reach the next run.
    SetEventLoopDone(false);
    RunEventLoopUntilDone();
    SetEventLoopDone(false);
    StreamC::Dispose(file);
    return recorder;
  }

  plat::testing::TempMachineRoot root_;
  netlib_testing::RecordingHostC host_{"N10"};
  RequestOptionsC options_;
};

TEST_F(FileStreamTest, WholeFileAnswersTwoHundredWithDateAndSizeFirst) {
  const std::string data = MakeData(200000);
  MakeFile("whole.bin", data);
  const auto got = Retrieve("whole.bin");
  // 200000 bytes take several reads that fold into one "D"; there is no "I13" because there is no
  // offset and no range list.
  const std::vector<std::string> want = {"S200", "I20", "I4", "D", "E"};
  EXPECT_EQ(want, got->events);
  EXPECT_EQ(kModifiedText, got->date);
  EXPECT_EQ(200000, got->size);
  EXPECT_TRUE(data == got->bytes) << got->bytes.size();
}

struct SinceCaseT {
  const char* name;
  const char* since;
  bool modified;
};

class FileSinceTest : public FileStreamTest, public ::testing::WithParamInterface<SinceCaseT> {};

TEST_P(FileSinceTest, IfModifiedSinceDecides) {
  const std::string data = MakeData(5000);
  MakeFile("since.bin", data);
  const auto got = Retrieve("since.bin", 0, GetParam().since);
  // An equal or later client date gives a 304 with the date but no size or data; an earlier date
  // or an unparsable text gives the full 200 answer.
  const std::vector<std::string> want =
      GetParam().modified ? std::vector<std::string>{"S200", "I20", "I4", "D", "E"}
                          : std::vector<std::string>{"S304", "I20", "E"};
  EXPECT_EQ(want, got->events);
  EXPECT_EQ(kModifiedText, got->date);
  EXPECT_EQ(GetParam().modified ? data : std::string(), got->bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Dates, FileSinceTest,
    ::testing::Values(SinceCaseT{"equal", kModifiedText, false},
                      SinceCaseT{"later", "Mon, 14 Sep 2020 00:00:00 GMT", false},
                      SinceCaseT{"second_earlier", "Sun, 13 Sep 2020 12:26:39 GMT", true},
                      SinceCaseT{"not_a_date", "yesterday", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileStreamTest, StartOffsetIsAnnouncedAfterTheStatus) {
  const std::string data = MakeData(10000);
  MakeFile("offset.bin", data);
  const auto got = Retrieve("offset.bin", 100);
  // Offset 100 of 10000: one range is announced, with length 9900, and the data starts at byte
  // 100.
  const std::vector<std::string> want = {"S200", "I20", "I4", "I13", "D", "E"};
  EXPECT_EQ(want, got->events);
  ASSERT_EQ(1u, got->ranges.size());
  EXPECT_EQ(100, got->ranges[0].start);
  EXPECT_EQ(9900, got->ranges[0].length);
  EXPECT_TRUE(data.substr(100) == got->bytes) << got->bytes.size();
}

TEST_F(FileStreamTest, EachRangeIsAnnouncedAndTheEndFollowsTheLast) {
  const std::string data = MakeData(100000);
  MakeFile("ranges.bin", data);
  // The second range is larger than one read, the empty one is passed over.
  RangesC ranges({{10, 20}, {500, 0}, {30000, 70000}});
  options_.ranges = &ranges;
  const auto got = Retrieve("ranges.bin");
  // Only two "I13": the empty range at 500 is passed over silently. The 70000-byte range takes two
  // reads (65536, then 4464), which fold into one "D".
  const std::vector<std::string> want = {"S200", "I20", "I4", "I13", "D", "I13", "D", "E"};
  EXPECT_EQ(want, got->events);
  ASSERT_EQ(2u, got->ranges.size());
  EXPECT_EQ(10, got->ranges[0].start);
  EXPECT_EQ(20, got->ranges[0].length);
  EXPECT_EQ(30000, got->ranges[1].start);
  EXPECT_EQ(70000, got->ranges[1].length);
  EXPECT_TRUE(data.substr(10, 20) + data.substr(30000) == got->bytes) << got->bytes.size();
}

// Offsets, ranges and the size past 4 GiB, without reading gigabytes.
TEST_F(FileStreamTest, SparseFileAboveFourGiB) {
  const std::string linux_path = root_.path() + "/drive_c/sparse.bin";
  // 4 GiB + 1 GiB + 4 bytes; only the bytes written at the edge and the tail are stored.
  const std::int64_t size = kFourGiB + (std::int64_t{1} << 30) + 4;
  {
    std::ofstream file(linux_path, std::ios::binary);
    // "EDGE" sits across the 4 GiB line: two bytes below it and two above.
    file.seekp(kFourGiB - 2);
    file << "EDGE";
    file.seekp(size - 4);
    file << "TAIL";
  }
  ASSERT_EQ(static_cast<std::uintmax_t>(size), std::filesystem::file_size(linux_path));
  StampFile("sparse.bin");

  // Offset size - 6 covers the last six bytes: two zero bytes from the hole, then "TAIL".
  const auto tail = Retrieve("sparse.bin", size - 6);
  EXPECT_EQ(size, tail->size);
  ASSERT_EQ(1u, tail->ranges.size());
  EXPECT_EQ(size - 6, tail->ranges[0].start);
  EXPECT_EQ(std::string("\0\0TAIL", 6), tail->bytes);

  // Both ranges start past 32-bit offsets, so the starts recorded must keep all 64 bits.
  RangesC ranges({{kFourGiB - 2, 4}, {size - 4, 4}});
  options_.ranges = &ranges;
  const auto parts = Retrieve("sparse.bin");
  EXPECT_EQ("EDGETAIL", parts->bytes);
  ASSERT_EQ(2u, parts->ranges.size());
  EXPECT_EQ(kFourGiB - 2, parts->ranges[0].start);
  EXPECT_EQ(size - 4, parts->ranges[1].start);
}

TEST_F(FileStreamTest, MissingFileCarriesTheSystemError) {
  InputFileC file("C:/missing.bin", &options_, nullptr);
  EXPECT_EQ(0x80070002u, file.GetError());
  // With no descriptor the file is not readable, and Read answers 0 with no watcher to hear
  // anything.
  EXPECT_FALSE(file.IsReadable());
  char buffer[16];
  EXPECT_EQ(0, file.Read(buffer, sizeof buffer));
}

TEST_F(FileStreamTest, RetrievedFileRefusesWrites) {
  MakeFile("ro.bin", "abc");
  InputFileC file("C:\\ro.bin", &options_, nullptr);
  EXPECT_FALSE(file.IsWritable());
  EXPECT_EQ(-1, file.Write("x", 1));
  EXPECT_EQ(kHttpWriteRefused, file.GetError());
}

TEST_F(FileStreamTest, WrittenFileIsCommittedOnDispose) {
  MakeFile("out.bin", "0123456789");
  // A creation mode opens the file write-only, so it is not readable even though it exists.
  auto* kept = new FileC("C:/out.bin", plat::crt::_S_IREAD | plat::crt::_S_IWRITE, false, &options_,
                         nullptr);
  EXPECT_FALSE(kept->IsReadable());
  EXPECT_TRUE(kept->IsWritable());
  EXPECT_EQ(3, kept->Write("abc", 3));
  // Without truncate the three bytes overwrite the start and the rest stays; the file is read
  // after Dispose has committed and closed it.
  StreamC::Dispose(kept);
  EXPECT_EQ("abc3456789", netlib_testing::ReadFile(root_.path() + "/drive_c/out.bin"));

  auto* emptied = new FileC("C:\\out.bin", plat::crt::_S_IREAD | plat::crt::_S_IWRITE, true,
                            &options_, nullptr);
  EXPECT_EQ(2, emptied->Write("xy", 2));
  StreamC::Dispose(emptied);
  EXPECT_EQ("xy", netlib_testing::ReadFile(root_.path() + "/drive_c/out.bin"));
}

TEST_F(FileStreamTest, FullDiskBecomesTheStreamsError) {
  FileC file("C:\\full.bin", plat::crt::_S_IREAD | plat::crt::_S_IWRITE, true, &options_, nullptr);
  ASSERT_EQ(0u, file.GetError());
  // The fault makes the next write to full.bin fail as a full disk, so Write answers -1 rather
  // than a count.
  plat::fault::ScopedFaultC full(
      {plat::fault::SiteE::kFileWrite, plat::fault::KindE::kNoSpace, "full.bin"});
  EXPECT_EQ(-1, file.Write("abc", 3));
  EXPECT_EQ(0x80070070u, file.GetError());
}

}  // namespace
