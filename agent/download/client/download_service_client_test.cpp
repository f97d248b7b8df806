/*
 * Runs DownloadServiceClientC against a scripted fake service in a child process. Each test gives
 * Serve a JSON list of steps: the fake compares every request record byte for byte with the step
 * it expects, sends the replies described, and ServiceVerdict reports whether every step held.
 * Serve must come before the client is built, because the client connects in its constructor.
 * Thread errors are cleared around each test and checked as code, severity and text.
 */
#include "agent/download/client/download_service_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "agent/download/client/download_service_fake_test_util.h"
#include "common/files/file_name.h"
#include "common/foundation/arrays.h"
#include "common/foundation/testing/text.h"
#include "common/foundation/testing/thread_errors.h"
#include "platform/testing/pipe_client.h"
#include "platform/testing/run_program.h"
#include "platform/testing/spawned_program.h"
#include "platform/testing/temp_root.h"

namespace {

using download_testing::FakeDownloadServiceC;
using foundation_testing::ClearThreadErrors;
using foundation_testing::RecordedErrorT;
using foundation_testing::S;
using foundation_testing::Strings;
using foundation_testing::ThreadErrorCodes;
using foundation_testing::ThreadErrorParts;
using foundation_testing::Utf8;

// Lowercase hex, two digits per byte with the high nibble first, so {0x5a} gives "5a". This is the
// form the fake's "digest" field is parsed from.
std::string Hex(const std::vector<std::uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

// Records every activity it receives. When stop_after is not negative it asks the get to stop once
// that many have come: with 1, the first call stores one entry, 1 < 1 is false, and it returns
// false. The default of -1 never stops.
class RecordingActivity : public DLClientActivityI {
 public:
  explicit RecordingActivity(int stop_after = -1) : stop_after_(stop_after) {}
  bool OnActivity(const DownloadActivityC& activity) override {
    seen.push_back(activity);
    return stop_after_ < 0 || static_cast<int>(seen.size()) < stop_after_;
  }
  std::vector<DownloadActivityC> seen;

 private:
  int stop_after_;
};

class DownloadServiceClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(plat::testing::HaveProgram(plat::testing::Python()))
        << "the fake service needs python3";
    // Errors left on this thread by an earlier test would otherwise show up in ThreadErrorParts
    // and ThreadErrorCodes.
    ClearThreadErrors();
  }
  void TearDown() override { ClearThreadErrors(); }

  // Starts the fake service with the steps (a JSON array) and waits until it listens.
  void Serve(const std::string& steps) {
    // Each call starts a new fake under the test's root, so a test that serves again (the looped
    // cases) gets a fresh process and socket.
    service_ = std::make_unique<FakeDownloadServiceC>(root_.path());
    // Start returns "" once the fake listens, and otherwise the fake's first line or a reason it
    // did not start.
    ASSERT_EQ(service_->Start(steps), "");
  }
  // What the service said at its end: "ok" when every step held.
  std::string ServiceVerdict() { return service_->Verdict(); }

  static FileNameC Path(const std::string& text) { return FileNameC(S(text)); }

  plat::testing::TempMachineRoot root_;
  std::unique_ptr<FakeDownloadServiceC> service_;
};

// Fields of the get request, which each continue record must repeat unchanged. The size of
// 5000000000 needs more than 32 bits, and "activity": 1 marks that a callback is given.
constexpr char kGetFields[] =
    R"("path": "pkg\\a.cab", "alg": 1, "digest": "00112233445566778899aabbccddeeff",
       "size": 5000000000, "value": 0, "gzip": 1, "windows": 1, "activity": 1)";

// The MD5 bytes whose hex form is the "digest" in kGetFields.
constexpr std::uint8_t kMd5[] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};

TEST_F(DownloadServiceClientTest, AGetReportsEachActivityAndContinuesUntilDone) {
  // The exchange runs: get (512), activity (260), continue (517), activity, continue, then done
  // (256). The first activity sets every field, including a non-ASCII name, so each one is checked
  // after decoding.
  Serve(std::string("[") +                                         //
        R"({"op": "expect", "type": 512, )" + kGetFields + "}," +  //
        R"({"op": "reply", "type": 260, "name": "Fetching \u00e9t\u00e9", "total": 300,
            "done": 100, "first": 116444736000000000, "second": 116444736010000000,
            "value32": 3735928559, "value16": 4660},)" +           //
        R"({"op": "expect", "type": 517, )" +
        kGetFields + "}," +  //
        R"({"op": "reply", "type": 260, "name": "Sharing", "total": 300, "done": 300},)" +
        R"({"op": "expect", "type": 517, )" + kGetFields + "}," +  //
        R"({"op": "reply", "type": 256}])");
  DownloadServiceClientC client;
  ASSERT_TRUE(client.IsConnected());
  RecordingActivity activity;
  const auto start = std::chrono::steady_clock::now();
  // The digest initializer is {algorithm, bytes, length}; 16 bytes fits within the 32 that can be
  // sent.
  EXPECT_EQ(client.Get(Path("pkg\\a.cab"), {kDlDigestMd5, kMd5, 16}, 5000000000LL, 0, true, true,
                       &activity),
            0u);
  // A get that saw activity and ended with done pauses for done_wait_ms_, which is 250 ms unless
  // SetDoneWait changed it.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
  EXPECT_EQ(ServiceVerdict(), "ok");
  ASSERT_EQ(activity.seen.size(), 2u);
  EXPECT_EQ(Utf8(activity.seen[0].name), "Fetching \u00e9t\u00e9");
  EXPECT_EQ(activity.seen[0].total, 300);
  EXPECT_EQ(activity.seen[0].done, 100);
  EXPECT_EQ(activity.seen[0].value32, 3735928559u);
  EXPECT_EQ(activity.seen[0].value16, 4660);
  // The times are compared as raw counts, exactly as sent in the record.
  EXPECT_EQ(activity.seen[0].first_time.Value().Count(), 116444736000000000);
  EXPECT_EQ(activity.seen[0].second_time.Value().Count(), 116444736010000000);
  EXPECT_EQ(Utf8(activity.seen[1].name), "Sharing");
  // A successful get leaves nothing in the thread's error buffer.
  EXPECT_TRUE(ThreadErrorCodes().empty());
}

TEST_F(DownloadServiceClientTest, ACallbackThatStopsEndsTheGetWithoutAnotherRecord) {
  // The callback stops after the first activity. The fake's eof step then fails if any further
  // byte arrives, so no continue record may be sent, and Get still returns 0.
  Serve(R"([{"op": "expect", "type": 512, "path": "b", "activity": 1},
            {"op": "reply", "type": 260, "name": "x"},
            {"op": "eof"}])");
  {
    // The client is destroyed at the end of this scope, before the verdict. This closes the
    // connection so the fake's eof read ends empty instead of waiting out its 30 s timeout.
    DownloadServiceClientC client;
    RecordingActivity activity(1);
    EXPECT_EQ(client.Get(Path("b"), {}, 0, 0, false, false, &activity), 0u);
    EXPECT_EQ(activity.seen.size(), 1u);
  }
  EXPECT_EQ(ServiceVerdict(), "ok");
}

TEST_F(DownloadServiceClientTest, ACheckGivesTheServicesResultAndItsErrorEntries) {
  // Three checks. The first carries a 32-byte SHA-256 digest, the most that is accepted, and gets
  // done. The second gets an error header with two entries. The third gets an error header with a
  // count of 0.
  Serve(R"([{"op": "expect", "type": 513, "path": "c\\d.msi", "alg": 3, "digest": ")" +
        Hex(std::vector<std::uint8_t>(32, 0x5a)) + R"(", "size": 77},
            {"op": "reply", "type": 256},
            {"op": "expect", "type": 513, "path": "c\\d.msi"},
            {"op": "reply", "type": 257, "count": 2},
            {"op": "reply", "type": 258, "code": 3792240641, "severity": 3,
             "text": "First\u0001because"},
            {"op": "reply", "type": 258, "code": 3792240642, "severity": 4, "text": "Second"},
            {"op": "expect", "type": 513, "path": "c\\d.msi"},
            {"op": "reply", "type": 257, "count": 0}])");
  DownloadServiceClientC client;
  const std::vector<std::uint8_t> sha256(32, 0x5a);
  EXPECT_EQ(client.Check(Path("c\\d.msi"), {kDlDigestSha256, sha256.data(), 32}, 77), 0u);
  // With two entries, the result is the second entry's code, 3792240642, and both entries are
  // added to the thread buffer.
  EXPECT_EQ(client.Check(Path("c\\d.msi"), {}, 0), 3792240642u);
  // The first text, which has a U+0001 inside, is expected back as "First|because|".
  EXPECT_EQ(ThreadErrorParts(), (std::vector<RecordedErrorT>{{3792240641u, 3, "First|because|"},
                                                             {3792240642u, 4, "Second"}}));
  ClearThreadErrors();
  // An error header with a count of 0 gives 0 and records nothing.
  EXPECT_EQ(client.Check(Path("c\\d.msi"), {}, 0), 0u);
  EXPECT_EQ(ServiceVerdict(), "ok");
}

// Each record is cleared before it is filled: a shorter URL after a longer one leaves nothing of
// the longer one, and nothing of earlier requests shows in any record.
TEST_F(DownloadServiceClientTest, RootUrlsSendTheCountThenOneWholeRecordPerUrl) {
  // One 514 record carries the count, then one 515 record per URL, and a single done answers the
  // whole set. An empty array still sends a count of 0 and waits for done.
  Serve(R"([{"op": "expect", "type": 514, "count": 2},
            {"op": "expect", "type": 515, "url": "http://a.example/very/long/root/"},
            {"op": "expect", "type": 515, "url": "http://b/"},
            {"op": "reply", "type": 256},
            {"op": "expect", "type": 514, "count": 0},
            {"op": "reply", "type": 256}])");
  DownloadServiceClientC client;
  EXPECT_EQ(client.SetRootUrls(Strings({"http://a.example/very/long/root/", "http://b/"})), 0u);
  EXPECT_EQ(client.SetRootUrls(StringArrayC()), 0u);
  EXPECT_EQ(ServiceVerdict(), "ok");
}

// Parameters past their limits are refused before anything is written: the service sees the
// requests that follow them as the next records.
TEST_F(DownloadServiceClientTest, ParametersPastTheirLimitsSendNothing) {
  // 1024 bytes is the longest path accepted: the text starts at byte 10, and the digest fields
  // begin at byte 1034.
  const std::string path1024(1024, 'p');
  Serve(R"([{"op": "expect", "type": 513, "path": ")" + path1024 + R"("},
            {"op": "reply", "type": 256},
            {"op": "expect", "type": 513, "path": "last"},
            {"op": "reply", "type": 256}])");
  DownloadServiceClientC client;
  EXPECT_EQ(client.Check(Path(path1024), {}, 0), 0u);
  // A 1025-byte path is refused before anything is written, so the next record the fake sees is
  // the "last" check.
  EXPECT_EQ(client.Check(Path(path1024 + "p"), {}, 0), kDlServiceBadParameter);
  const std::vector<std::uint8_t> digest33(33, 1);
  EXPECT_EQ(
      client.Get(Path("x"), {kDlDigestSha256, digest33.data(), 33}, 0, 0, false, false, nullptr),
      kDlServiceBadParameter);
  // The first URL is valid but the second is too long. The whole call is refused before even the
  // count record is sent, so the service never gets a partial set.
  EXPECT_EQ(client.SetRootUrls(Strings({"http://ok/", "h" + std::string(1024, 'u')})),
            kDlServiceBadParameter);
  // Each refusal adds one entry of severity 4 naming the offending length, even though the
  // connection stays open, as the final Check shows.
  EXPECT_EQ(ThreadErrorParts(),
            (std::vector<RecordedErrorT>{
                {kDlServiceBadParameter, 4,
                 "Disconnecting from service client|Invalid service command parameter value "
                 "1025 received for parameter 'path_length'|"},
                {kDlServiceBadParameter, 4,
                 "Disconnecting from service client|Invalid service command parameter value 33 "
                 "received for parameter 'digest_length'|"},
                {kDlServiceBadParameter, 4,
                 "Disconnecting from service client|Invalid service command parameter value "
                 "1025 received for parameter 'rootURL_length'|"}}));
  // After three refusals the connection still works, and this request is the fake's second
  // expected record.
  EXPECT_EQ(client.Check(Path("last"), {}, 0), 0u);
  EXPECT_EQ(ServiceVerdict(), "ok");
}

TEST_F(DownloadServiceClientTest, ARecordSentInPiecesIsReadWhole) {
  // The activity reply arrives in 1000-byte pieces 0.3 s apart (nine pieces for 8216 bytes), and
  // done arrives in pieces 0.01 s apart. ReadRecord has to gather these short reads into one
  // record.
  Serve(R"([{"op": "expect", "type": 512, "path": "p", "activity": 1},
            {"op": "reply", "type": 260, "name": "slow", "done": 5, "piece": 1000, "gap": 0.3},
            {"op": "expect", "type": 517, "path": "p", "activity": 1},
            {"op": "reply", "type": 256, "piece": 1000}])");
  DownloadServiceClientC client;
  RecordingActivity activity;
  EXPECT_EQ(client.Get(Path("p"), {}, 0, 0, false, false, &activity), 0u);
  ASSERT_EQ(activity.seen.size(), 1u);
  EXPECT_EQ(Utf8(activity.seen[0].name), "slow");
  EXPECT_EQ(ServiceVerdict(), "ok");
}

// A service that goes away before a whole reply has come gives "Service response not received",
// never a reply of type 0, and so does every exchange after it.
TEST_F(DownloadServiceClientTest, AServiceThatGoesAwayGivesNoResponse) {
  // Ways the fake can leave after the first check request: cut 4108 sends half of the 8216 bytes,
  // "" closes with no reply, and cut 8 sends only the header, with type 0.
  const struct {
    const char* name;
    const char* after_request;
  } kCases[] = {
      {"half a record, then closed", R"({"op": "reply", "type": 256, "cut": 4108}, )"},
      {"closed at once", ""},
      {"just the header, then closed", R"({"op": "reply", "type": 0, "cut": 8}, )"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ClearThreadErrors();
    Serve(std::string(R"([{"op": "expect", "type": 513, "path": "q"}, )") + c.after_request +
          R"({"op": "close"}])");
    DownloadServiceClientC client;
    // The first failure ends the connection. The second Check fails at once without writing, yet
    // records the same error again.
    EXPECT_EQ(client.Check(Path("q"), {}, 0), kDlServiceNoResponse);
    EXPECT_FALSE(client.IsConnected());
    EXPECT_EQ(client.Check(Path("q"), {}, 0), kDlServiceNoResponse);
    EXPECT_EQ(ThreadErrorParts(), (std::vector<RecordedErrorT>{
                                      {kDlServiceNoResponse, 4, "Service response not received"},
                                      {kDlServiceNoResponse, 4, "Service response not received"}}));
    // An "ok" here shows the fake received the whole request before it closed.
    EXPECT_EQ(ServiceVerdict(), "ok");
  }
}

TEST_F(DownloadServiceClientTest, WithoutAServiceEveryExchangeGivesNoResponse) {
  // No Serve ran, so nothing listens and the constructor's open fails.
  DownloadServiceClientC client;
  EXPECT_FALSE(client.IsConnected());
  // Clears whatever the failed open may have recorded, so that only the errors of the two
  // exchanges are counted.
  ClearThreadErrors();
  EXPECT_EQ(client.SetRootUrls(Strings({"http://a/"})), kDlServiceNoResponse);
  RecordingActivity activity;
  EXPECT_EQ(client.Get(Path("a"), {}, 0, 0, false, false, &activity), kDlServiceNoResponse);
  EXPECT_EQ(ThreadErrorCodes(),
            (std::vector<std::uint32_t>{kDlServiceNoResponse, kDlServiceNoResponse}));
  // Get fails before any reply, so the callback is never called.
  EXPECT_TRUE(activity.seen.empty());
}

// A reply the client refuses ends the connection: what the service sent after it is never taken
// for the answer of a later exchange.
TEST_F(DownloadServiceClientTest, ARefusedReplyClosesTheConnection) {
  // Each case gives the replies after a get, whether a callback is passed, and the status and text
  // expected for the refusal.
  const struct {
    const char* name;
    const char* replies;
    bool callback;
    std::uint32_t code;
    const char* text;
  } kCases[] = {
      {"activity name of 1024 bytes",
       R"({"op": "reply", "type": 260, "name_length": 1024}, {"op": "reply", "type": 256}, )", true,
       kDlServiceBadResponse, "Invalid service response 260 received"},
      {"activity without a callback", R"({"op": "reply", "type": 260, "name": "x"}, )", false,
       kDlServiceBadResponse, "Invalid service response 260 received"},
      {"a record of type 0", R"({"op": "reply", "type": 0}, )", true, kDlServiceBadResponse,
       "Invalid service response 0 received"},
      {"error text of 8193 bytes",
       R"({"op": "reply", "type": 257, "count": 2},
          {"op": "reply", "type": 258, "code": 1, "severity": 4, "text": "t", "text_length": 8193},
          {"op": "reply", "type": 258, "code": 2, "severity": 4, "text": "later"}, )",
       true, kDlServiceBadResponseValue,
       "Invalid service response parameter value 8193 received for parameter 'text_length'"},
      {"an error entry of another type",
       R"({"op": "reply", "type": 257, "count": 1}, {"op": "reply", "type": 256}, )", true,
       kDlServiceBadResponse, "Invalid service response 256 received"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ClearThreadErrors();
    // Every case ends with eof. The client must write nothing after refusing, and the later Check,
    // now disconnected, writes nothing either.
    Serve(std::string(R"([{"op": "expect", "type": 512, "path": "r", "activity": )") +
          (c.callback ? "1" : "0") + "}, " + c.replies + R"({"op": "eof"}])");
    DownloadServiceClientC client;
    RecordingActivity activity;
    EXPECT_EQ(client.Get(Path("r"), {}, 0, 0, false, false, c.callback ? &activity : nullptr),
              c.code);
    // After a refusal, the next exchange gives kDlServiceNoResponse without touching the pipe.
    EXPECT_EQ(client.Check(Path("r"), {}, 0), kDlServiceNoResponse);
    EXPECT_EQ(ThreadErrorParts(), (std::vector<RecordedErrorT>{
                                      {c.code, 4, c.text},
                                      {kDlServiceNoResponse, 4, "Service response not received"}}));
    // A refused activity record never reaches the callback.
    EXPECT_TRUE(activity.seen.empty());
    EXPECT_EQ(ServiceVerdict(), "ok");
  }
}

}  // namespace
