#include "agent/download/client/url_dump.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "agent/download/client/file_retriever.h"
#include "agent/download/client/file_writer.h"
#include "agent/download/client/network_library.h"
#include "agent/ui/quiet_manager.h"
#include "common/foundation/text_conversions.h"
#include "common/interact_api/interactions.h"
#include "common/log/log_manager.h"
#include "common/log/testing/log_test_util.h"
#include "common/netlib/net_library.h"
#include "common/netlib/testing/peers.h"
#include "common/runtime/error_report.h"
#include "common/runtime/file_queries.h"
#include "common/runtime/message_catalog.h"
#include "platform/testing/loopback_peer.h"

namespace url_dump_test {
namespace {

using plat::testing::LoopbackPeerC;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::size_t kDataSize = 300000;

// The typographic quotes of the log's lines, in the system code page.
std::string Q(const std::string& text) { return "\x93" + text + "\x94"; }

std::string Sha256(const std::string& linux_path) {
  const std::string line = netlib_testing::Shell("sha256sum '" + linux_path + "'");
  return line.substr(0, line.find(' '));
}

// The log's lines of the retriever and the watcher.
std::vector<std::string> DownloadLines() {
  std::vector<std::string> lines;
  for (const std::string& line : log_testing::ReadLogTexts()) {
    if (line.rfind("Download", 0) == 0 || line.rfind("  Retrieved", 0) == 0 ||
        line.rfind("  Download failure", 0) == 0) {
      lines.push_back(line);
    }
  }
  return lines;
}

// The network library's error texts as the table in the source tree gives them, read here on its
// own: id -> text, each id of a range that has no line of its own given the range's text.
std::map<std::uint32_t, std::string> NetErrorTexts() {
  std::ifstream table(NET_ERROR_TEXTS);
  std::map<std::uint32_t, std::string> texts;
  std::vector<std::pair<std::pair<std::uint32_t, std::uint32_t>, std::string>> ranges;
  std::string line;
  while (std::getline(table, line)) {
    if (line.empty() || line[0] == '#') continue;
    const std::size_t tab = line.find('\t');
    const std::string key = line.substr(0, tab);
    const std::string text = line.substr(tab + 1);
    const std::size_t dash = key.find('-');
    if (dash == std::string::npos) {
      texts[static_cast<std::uint32_t>(std::stoul(key, nullptr, 16))] = text;
    } else {
      ranges.push_back({{static_cast<std::uint32_t>(std::stoul(key.substr(0, dash), nullptr, 16)),
                         static_cast<std::uint32_t>(std::stoul(key.substr(dash + 1), nullptr, 16))},
                        text});
    }
  }
  for (const auto& [range, text] : ranges) {
    for (std::uint32_t id = range.first; id <= range.second; ++id) texts.emplace(id, text);
  }
  return texts;
}

// A table text as the failure line shows it: formatted with the status's number.
std::string FormattedText(std::string text, std::uint32_t number) {
  for (std::size_t at = text.find("%1$d"); at != std::string::npos; at = text.find("%1$d", at)) {
    text.replace(at, 4, std::to_string(number));
  }
  for (std::size_t at = text.find("%%"); at != std::string::npos; at = text.find("%%", at + 1)) {
    text.erase(at, 1);
  }
  return text;
}

// The ids that the generated catalogue file holds, read from its index by the file layout.
std::vector<std::uint32_t> CatalogIds() {
  std::ifstream file(MESSAGE_CATALOG, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const auto at = [&bytes](std::size_t offset) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes.at(offset)));
  };
  std::vector<std::uint32_t> ids;
  if (bytes.compare(0, 8, "openuict") != 0) return ids;
  const std::uint32_t count = at(8) << 24 | at(9) << 16 | at(10) << 8 | at(11);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t entry = 12 + 12 * std::size_t{i};
    const std::uint32_t set = at(entry) << 8 | at(entry + 1);
    const std::uint32_t number =
        at(entry + 4) << 24 | at(entry + 5) << 16 | at(entry + 6) << 8 | at(entry + 7);
    ids.push_back(0xE0000000u | set << 16 | number);
  }
  return ids;
}

// The generated catalogue as the module catalogue, found as the error report finds it in the
// common directory: "allcat.%L.cat", whose last name tried is allcat.cat.
void BindGeneratedCatalog() {
  std::string pattern =
      "Z:" + std::filesystem::path(MESSAGE_CATALOG).parent_path().string() + "/allcat.%L.cat";
  for (char& c : pattern) {
    if (c == '/') c = '\\';
  }
  delete ExchangeModuleCatalog(new ErrCatalogC(FromSystem8(pattern)));
}

// nginx with a file of known bytes, its requests' user agents in the access log.
LoopbackPeerC* Nginx() {
  static constexpr char kFormat[] = "  log_format agents '$request|$status|$http_user_agent';\n";
  LoopbackPeerC* peer =
      LoopbackPeerC::Shared(plat::testing::NginxPeer("nginx", std::string(), kFormat, "agents"));
  if (peer == nullptr) return nullptr;
  const std::string www = peer->place().folder + "/www";
  if (!std::filesystem::exists(www + "/data.bin")) {
    std::ofstream(www + "/data.bin", std::ios::binary) << netlib_testing::MakeData(kDataSize);
    std::ofstream(www + "/empty.bin", std::ios::binary);
    std::filesystem::resize_file(
        (std::ofstream(www + "/big.bin", std::ios::binary), www + "/big.bin"), 10 << 20);
  }
  return peer;
}

std::string Served(const std::string& name) { return Nginx()->place().folder + "/www/" + name; }

std::string HttpUrl(const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(Nginx()->port()) + path;
}

// Announces 100000 bytes of body, sends 5000 and closes.
LoopbackPeerC* ShortStub() {
  static constexpr char kScript[] = R"PY(
import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(('127.0.0.1', int(sys.argv[1])))
s.listen(16)
while True:
    c, _ = s.accept()
    data = b''
    while b'\r\n\r\n' not in data:
        chunk = c.recv(4096)
        if not chunk:
            break
        data += chunk
    if data:
        c.sendall(b'HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n' + b'y' * 5000)
    c.close()
)PY";
  return LoopbackPeerC::Shared(plat::testing::PythonStubPeer("short", kScript));
}

// The questions and reports of a retrieval.
class QueryC : public ngi_QueryInteractionI {
 public:
  std::int32_t GetInterfaceId() const override { return InteractionIdQuery; }
  std::int32_t AskMessage(std::uint32_t offered, std::int32_t default_answer,
                          const ngi_OutputStringI* message, const ngi_OutputStringI* caption,
                          const char*, const HelpTopicC*, const ngi_OutputStringI*) override {
    asked.push_back({offered, default_answer, message->GetText(), caption->GetText()});
    return answer;
  }
  bool AsksAPerson(std::uint32_t) override { return true; }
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

  struct AskedT {
    std::uint32_t offered;
    std::int32_t default_answer;
    std::string message, caption;
  };
  std::vector<AskedT> asked;
  std::int32_t answer = 3;
};

class InformC : public ngi_InformInteractionI {
 public:
  std::int32_t GetInterfaceId() const override { return InteractionIdInform; }
  std::int32_t ReportThreadError(const ngi_OutputStringI*, std::uint32_t, const char*,
                                 const HelpTopicC*, const ngi_OutputStringI*) override {
    return 0;
  }
  void Report(std::int32_t kind, std::uint32_t status, const ngi_OutputStringI* message,
              const ngi_OutputStringI* caption, std::uint32_t, const char*, const HelpTopicC*,
              const ngi_OutputStringI*) override {
    reports.push_back({kind, status, message->GetText(), caption->GetText()});
  }
  struct ReportT {
    std::int32_t kind;
    std::uint32_t status;
    std::string message, caption;
  };
  std::vector<ReportT> reports;
};

class ManagerC : public ngq_InteractionManagerC {
 public:
  ManagerC() : ngq_InteractionManagerC(nullptr) {}
  ngi_InteractionI* GetInteraction(std::int32_t id) override {
    if (id == InteractionIdQuery) return &query;
    return ngq_InteractionManagerC::GetInteraction(id);
  }
  QueryC query;
};

class RetrievalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.Set("TempDirectory", "C:\\dl");
    BindGeneratedCatalog();
    ASSERT_TRUE(StartNetworkLibrary());
  }
  void TearDown() override {
    StopNetworkLibrary();
    SetEventLoopDone(false);
    ReleaseLogManager(true);
    ForgetModuleCatalogForTesting();
  }
  void ClearLog() {
    ReleaseLogManager(true);
    RemoveFileForced(log_testing::kLogFile, true);
  }
  int Retrieve(const std::string& url, const char* target) {
    zud_FileRetrieverC retriever(&manager_);
    return retriever.Retrieve(url.c_str(), target, &inform_, RetrievalOptionsC());
  }
  std::string Linux(const std::string& below_c) const {
    return env_.RootPath() + "/drive_c/" + below_c;
  }

  log_testing::LogTestEnvironment env_;
  ManagerC manager_;
  InformC inform_;
};

TEST_F(RetrievalTest, HttpAndFtpFilesArriveWhole) {
  ASSERT_NE(nullptr, Nginx());
  LoopbackPeerC* ftp = LoopbackPeerC::Shared(netlib_testing::VsftpdPeer("vsftpd"));
  ASSERT_NE(nullptr, ftp);
  std::filesystem::copy_file(Served("data.bin"), ftp->place().folder + "/pub/data.bin",
                             std::filesystem::copy_options::overwrite_existing);
  const std::string ftp_url = "ftp://127.0.0.1:" + std::to_string(ftp->port()) + "/data.bin";
  for (const std::string& url : {HttpUrl("/data.bin"), ftp_url}) {
    SCOPED_TRACE(url);
    ClearLog();
    EXPECT_EQ(kRetrieveDone, Retrieve(url, "C:\\dl\\sub\\data.bin"));
    EXPECT_EQ(Sha256(Served("data.bin")), Sha256(Linux("dl/sub/data.bin")));
    EXPECT_THAT(DownloadLines(), ::testing::ElementsAre(
                                     "Downloading " + Q(url) + " to " + Q("C:\\dl\\sub\\data.bin"),
                                     "  Retrieved 300000 bytes starting from offset 0",
                                     "Download OK for " + Q(url)));
    EXPECT_TRUE(inform_.reports.empty());
  }
  // The request names the product and the platform.
  const auto lines = netlib_testing::AccessLog(Nginx());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ("Harbor Rollout Suite/8.2.2 (Windows x86)", lines.back().at(2));
}

TEST_F(RetrievalTest, AnEmptyDocumentReplacesTheOldFile) {
  ASSERT_NE(nullptr, Nginx());
  ASSERT_TRUE(log_testing::WriteFile("C:\\dl\\empty.bin", "stale"));
  EXPECT_EQ(kRetrieveDone, Retrieve(HttpUrl("/empty.bin"), "C:\\dl\\empty.bin"));
  EXPECT_EQ("", log_testing::ReadFile("C:\\dl\\empty.bin"));
}

TEST_F(RetrievalTest, NotFoundIsLoggedAndShownUnderItsHeading) {
  ASSERT_NE(nullptr, Nginx());
  EXPECT_EQ(kRetrieveFailed, Retrieve(HttpUrl("/none.bin"), "C:\\dl\\none.bin"));
  const std::string url = HttpUrl("/none.bin");
  EXPECT_THAT(DownloadLines(),
              ::testing::ElementsAre("Downloading " + Q(url) + " to " + Q("C:\\dl\\none.bin"),
                                     "  Download failure: The web server has no file at this "
                                     "address (HTTP status 404, Not Found).",
                                     "Download FAILED for " + Q(url)));
  ASSERT_EQ(1u, inform_.reports.size());
  const InformC::ReportT& report = inform_.reports[0];
  EXPECT_EQ(2, report.kind);
  EXPECT_EQ(0xE0500194u, report.status);
  EXPECT_EQ("Error (s107m855)", report.caption);
  EXPECT_THAT(report.message,
              HasSubstr("returned the following HTTP error message:\n\n\tThe web server has no "
                        "file at this address (HTTP status 404, Not Found).\n\n"));
  EXPECT_FALSE(log_testing::FileExists("C:\\dl\\none.bin"));
}

TEST_F(RetrievalTest, ABodyCutShortFailsTheRetrieval) {
  LoopbackPeerC* stub = ShortStub();
  ASSERT_NE(nullptr, stub);
  const std::string url = "http://127.0.0.1:" + std::to_string(stub->port()) + "/file.bin";
  EXPECT_EQ(kRetrieveFailed, Retrieve(url, "C:\\dl\\short.bin"));
  const std::vector<std::string> lines = DownloadLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ("Download FAILED for " + Q(url), lines.back());
  EXPECT_THAT(lines, Not(::testing::Contains(HasSubstr("Download OK"))));
}

TEST_F(RetrievalTest, AConnectionThatFailsShowsTheNetworkErrorText) {
  const plat::testing::ClosedLoopbackPortC closed;
  ASSERT_GT(closed.port(), 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(closed.port()) + "/x.bin";
  EXPECT_EQ(kRetrieveFailed, Retrieve(url, "C:\\dl\\x.bin"));
  ASSERT_EQ(1u, inform_.reports.size());
  EXPECT_EQ(0x8007274Du, inform_.reports[0].status);
  EXPECT_THAT(DownloadLines(),
              ::testing::Contains("  Download failure: No connection could be made because the "
                                  "target machine actively refused it."));
  EXPECT_EQ("Error (s107m858)", inform_.reports[0].caption);
  EXPECT_THAT(inform_.reports[0].message,
              HasSubstr("The following network error occurred while retrieving"));
}

TEST_F(RetrievalTest, TargetsOutsideTheAgentsFoldersGetNothing) {
  ASSERT_NE(nullptr, Nginx());
  const std::string outside = env_.RootPath() + "-elsewhere";
  std::filesystem::create_directories(outside);
  std::string on_z = "Z:" + outside + "/made/data.bin";
  for (char& c : on_z) {
    if (c == '/') c = '\\';
  }
  for (const std::string& target : {on_z, std::string("C:\\dl\\..\\windows\\data.bin")}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(kRetrieveFailed, Retrieve(HttpUrl("/data.bin"), target.c_str()));
  }
  EXPECT_TRUE(std::filesystem::is_empty(outside));
  EXPECT_FALSE(std::filesystem::exists(Linux("windows")));
}

TEST_F(RetrievalTest, ThePasswordOfAUrlStaysOutOfTheLog) {
  ASSERT_NE(nullptr, Nginx());
  const std::string port = std::to_string(Nginx()->port());
  EXPECT_EQ(kRetrieveDone,
            Retrieve("http://alice:Se3cret@127.0.0.1:" + port + "/data.bin", "C:\\dl\\data.bin"));
  const std::string log = log_testing::ReadFile(log_testing::kLogFile);
  EXPECT_THAT(log, Not(HasSubstr("Se3cret")));
  EXPECT_THAT(
      DownloadLines(),
      ::testing::Contains("Download OK for " + Q("http://alice@127.0.0.1:" + port + "/data.bin")));
}

// Two ranges of one request: the bytes land at their offsets and count as two starts.
class TwoRangesC : public RangeListI {
 public:
  std::int32_t Count() const override { return 2; }
  void GetRange(std::int32_t index, std::int64_t* start, std::int64_t* length) const override {
    *start = index == 0 ? 1000 : 200000;
    *length = index == 0 ? 500 : 7000;
  }
};

TEST_F(RetrievalTest, RangesAreWrittenAtTheirOffsetsAndCounted) {
  ASSERT_NE(nullptr, Nginx());
  ASSERT_TRUE(log_testing::WriteFile("C:\\dl\\ranges.bin", std::string(kDataSize, '\0')));
  zud_FileWriterC writer("C:\\dl\\ranges.bin", nullptr, nullptr, nullptr);
  TwoRangesC ranges;
  {
    URLDumpC watcher(&writer, nullptr, nullptr, nullptr, nullptr);
    watcher.Start(HttpUrl("/data.bin").c_str(), nullptr, &ranges);
    ASSERT_NE(nullptr, watcher.GetStream());
    RunEventLoopUntilDone();
    EXPECT_EQ(nullptr, watcher.GetStream());
    EXPECT_EQ(0u, watcher.GetLastError());
    EXPECT_EQ(2, watcher.GetStartCount());
    EXPECT_EQ(1000, watcher.GetFirstStartOffset());
    EXPECT_EQ(7500u, watcher.GetBytesReceived());
  }
  EXPECT_TRUE(writer.IsOk());
  const std::string served = netlib_testing::ReadFile(Served("data.bin"));
  const std::string got = log_testing::ReadFile("C:\\dl\\ranges.bin");
  ASSERT_EQ(kDataSize, got.size());
  EXPECT_EQ(served.substr(1000, 500), got.substr(1000, 500));
  EXPECT_EQ(served.substr(200000, 7000), got.substr(200000, 7000));
  EXPECT_EQ(std::string(1000, '\0'), got.substr(0, 1000));
}

TEST_F(RetrievalTest, AFailureCancelledByTheUserIsLoggedButNotShown) {
  zud_FileWriterC writer("C:\\dl\\c.bin", nullptr, nullptr, nullptr);
  ngq_InteractionManagerC quiet(nullptr);
  {
    URLDumpC watcher(&writer, nullptr, &inform_, nullptr, quiet.GetStringManager());
    watcher.OnStreamEvent(nullptr, kNetEventError, kCancelledByUser);
    EXPECT_EQ(kCancelledByUser, watcher.GetLastError());
    // A URL that yields no text starts nothing.
    watcher.Start("", nullptr, nullptr);
    EXPECT_EQ(nullptr, watcher.GetStream());
  }
  EXPECT_FALSE(writer.IsOk());
  EXPECT_TRUE(inform_.reports.empty());
  EXPECT_THAT(DownloadLines(),
              ::testing::ElementsAre("  Download failure: The transfer was cancelled: the user "
                                     "cancelled it, or no user name and password that the server "
                                     "accepts could be given."));
}

TEST_F(RetrievalTest, EveryCodeOfTheNetworkTableIsLoggedWithItsText) {
  const std::map<std::uint32_t, std::string> texts = NetErrorTexts();
  // The library's codes and the HTTP statuses 100 to 599.
  ASSERT_GT(texts.size(), 500u);
  ngq_InteractionManagerC quiet(nullptr);
  std::vector<std::string> expected;
  {
    URLDumpC watcher(nullptr, nullptr, nullptr, nullptr, quiet.GetStringManager());
    for (const auto& [id, text] : texts) {
      watcher.OnStreamEvent(nullptr, kNetEventError, id);
      EXPECT_EQ(id, watcher.GetLastError());
      expected.push_back("  Download failure: " + FormattedText(text, id & 0xFFFF));
    }
  }
  EXPECT_EQ(expected, DownloadLines());
  EXPECT_EQ("  Download failure: The web server refused the request (HTTP status 499).",
            expected.at(std::distance(texts.begin(), texts.find(0xE05001F3))));
}

TEST_F(RetrievalTest, TheCatalogueHoldsTheTableAndNothingElse) {
  std::vector<std::uint32_t> table;
  for (const auto& entry : NetErrorTexts()) table.push_back(entry.first);
  EXPECT_EQ(table, CatalogIds());
  // Messages outside the network library's set keep their default texts.
  const struct {
    std::uint32_t id;
    const char* default_text;
    const char* shown;
  } kOthers[] = {
      {kDownloadFailure, kDownloadFailureText, "  Download failure: %1$s"},
      {kErrorHeading, kErrorHeadingText, "Error"},
      {kNetworkError, kNetworkErrorText, kNetworkErrorText + 4},
      {0xE0510194, "{Re}%1$d Unrecognized error", "%1$d Unrecognized error"},
  };
  for (const auto& other : kOthers) {
    StringC text;
    GetCatalogMessage(&text, other.id, other.default_text);
    EXPECT_EQ(other.shown, ToUtf8(text)) << std::hex << other.id;
  }
}

TEST_F(RetrievalTest, CodesOutsideTheTableKeepTheirDefaultTexts) {
  const std::map<std::uint32_t, std::string> texts = NetErrorTexts();
  ngq_InteractionManagerC quiet(nullptr);
  std::vector<std::string> expected;
  {
    URLDumpC watcher(nullptr, nullptr, nullptr, nullptr, quiet.GetStringManager());
    for (const std::uint32_t id : {0xE0500001u, 0xE0500005u, 0xE0500258u, 0xE050FFFFu}) {
      ASSERT_EQ(0u, texts.count(id));
      watcher.OnStreamEvent(nullptr, kNetEventError, id);
      expected.push_back("  Download failure: " + std::to_string(id & 0xFFFF) +
                         " Unrecognized error");
    }
  }
  EXPECT_EQ(expected, DownloadLines());
}

TEST_F(RetrievalTest, ALibraryCodeAbove599IsShownAsANetworkError) {
  zud_FileWriterC writer("C:\\dl\\t.bin", nullptr, nullptr, nullptr);
  ngq_InteractionManagerC quiet(nullptr);
  {
    URLDumpC watcher(&writer, nullptr, &inform_, nullptr, quiet.GetStringManager());
    // A connection that timed out, and a proxy's refusal: no web server answered.
    watcher.OnStreamEvent(nullptr, kNetEventError, 0xE050274C);
    watcher.OnStreamEvent(nullptr, kNetEventError, 0xE050274D);
    // A status of the web server's.
    watcher.OnStreamEvent(nullptr, kNetEventError, 0xE05001F7);
  }
  ASSERT_EQ(3u, inform_.reports.size());
  EXPECT_EQ("Error (s107m858)", inform_.reports[0].caption);
  EXPECT_THAT(inform_.reports[0].message,
              HasSubstr("network error occurred while retrieving the application:\n\n\tThe "
                        "connection timed out: the server or the proxy server did not answer in "
                        "time.\n\n"));
  EXPECT_EQ("Error (s107m858)", inform_.reports[1].caption);
  EXPECT_THAT(inform_.reports[1].message, HasSubstr("\tThe proxy server refused the connection."));
  EXPECT_EQ("Error (s107m857)", inform_.reports[2].caption);
  EXPECT_THAT(inform_.reports[2].message,
              HasSubstr("HTTP error message:\n\n\tThe web server is unavailable for now (HTTP "
                        "status 503, Service Unavailable).\n\n"));
}

// A small volume: 4 MB of tmpfs, and a file of 10 MB.
class DiskSpaceTest : public RetrievalTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) FAIL() << "needs root to mount a tmpfs";
    RetrievalTest::SetUp();
    std::filesystem::create_directories(Linux("small"));
    ASSERT_EQ(0, ::mount("tmpfs", Linux("small").c_str(), "tmpfs", 0, "size=4m"))
        << std::strerror(errno);
    mounted_ = true;
    env_.Set("CacheDirectory", "C:\\small");
  }
  void TearDown() override {
    if (mounted_) ::umount2(Linux("small").c_str(), MNT_DETACH);
    RetrievalTest::TearDown();
  }
  bool mounted_ = false;
};

TEST_F(DiskSpaceTest, TheUserIsAskedAndNoStopsTheRetrieval) {
  ASSERT_NE(nullptr, Nginx());
  manager_.query.answer = 2;
  EXPECT_EQ(kRetrieveFailed, Retrieve(HttpUrl("/big.bin"), "C:\\small\\big.bin"));
  ASSERT_EQ(1u, manager_.query.asked.size());
  const QueryC::AskedT& asked = manager_.query.asked[0];
  EXPECT_EQ(6u, asked.offered);
  EXPECT_EQ(4, asked.default_answer);
  EXPECT_EQ(
      "Out of disk space.\nYou need to free 6144 KB before continuing.\n\nDo you wish to "
      "continue?",
      asked.message);
  EXPECT_EQ("Insufficient disk space", asked.caption);

  // Going on fills the volume: the failed write fails the retrieval.
  manager_.query.answer = 3;
  ClearLog();
  EXPECT_EQ(kRetrieveFailed, Retrieve(HttpUrl("/big.bin"), "C:\\small\\big.bin"));
  EXPECT_EQ(2u, manager_.query.asked.size());
  EXPECT_THAT(DownloadLines(), Not(::testing::Contains(HasSubstr("Download OK"))));
}

// In a quiet run nobody answers the question: its default would fill the volume, so the run's
// own quiet manager is asked with the answer that stops, and the refusal says why.
TEST_F(DiskSpaceTest, AQuietRunRefusesWhatTheDiskCannotHoldBeforeWritingIt) {
  ASSERT_NE(nullptr, Nginx());
  ngq_InteractionManagerC quiet(nullptr);
  zud_FileRetrieverC retriever(&quiet);
  EXPECT_EQ(kRetrieveFailed, retriever.Retrieve(HttpUrl("/big.bin").c_str(), "C:\\small\\big.bin",
                                                &inform_, RetrievalOptionsC()));
  std::error_code error;
  EXPECT_EQ(0u, std::filesystem::exists(Linux("small/big.bin"))
                    ? std::filesystem::file_size(Linux("small/big.bin"), error)
                    : 0u);
  EXPECT_THAT(DownloadLines(),
              ::testing::Contains("  Download failure: There is not enough space on the disk."));
  ASSERT_EQ(1u, inform_.reports.size());
  EXPECT_EQ(0x80070070u, inform_.reports[0].status);
  const std::string log = log_testing::ReadFile(log_testing::kLogFile);
  EXPECT_THAT(log, HasSubstr("You need to free 6144 KB before continuing."));
}

// A stream that announces a length and a start offset of the test's choosing and has no data.
class AnnouncingStreamC : public StreamC {
 public:
  explicit AnnouncingStreamC(StreamWatcherC* watcher) : StreamC(watcher) {}
  std::int32_t Read(void*, std::int32_t) override { return 0; }
  std::int32_t Write(const void*, std::int32_t) override { return -1; }
  bool IsReadable() override { return true; }
  bool IsWritable() override { return false; }
  std::int64_t GetSize() override { return size; }
  const void* GetParameter(std::int32_t type, std::int32_t index) override {
    return type == 13 && index == 0 ? &offset : nullptr;
  }
  std::int64_t size = 0;
  std::int64_t offset = 0;
};

class AnnouncingDumpC : public URLDumpC {
 public:
  using URLDumpC::URLDumpC;
  AnnouncingStreamC* made = nullptr;

 protected:
  StreamC* OpenStream(const URLRecordC*) override { return made = new AnnouncingStreamC(this); }
};

TEST_F(DiskSpaceTest, LengthsAndOffsetsBeyond4GiBKeepAllTheirBits) {
  constexpr std::int64_t kFourGiB = std::int64_t{1} << 32;
  ngi_ProgressInteractionI* progress =
      static_cast<ngi_ProgressInteractionI*>(manager_.GetInteraction(InteractionIdProgress));
  progress->SetRangeEnd(0);
  zud_FileWriterC writer("C:\\small\\huge.bin", progress, nullptr, nullptr);
  manager_.query.answer = 2;
  {
    AnnouncingDumpC watcher(&writer, nullptr, nullptr, &manager_.query,
                            manager_.GetStringManager());
    watcher.Start("http://127.0.0.1:1/dir/huge.bin", nullptr, nullptr);
    ASSERT_NE(nullptr, watcher.made);
    watcher.made->offset = kFourGiB + 5;
    watcher.made->Dispatch(kNetEventInformation, 13);
    EXPECT_EQ(1, watcher.GetStartCount());
    EXPECT_EQ(kFourGiB + 5, watcher.GetFirstStartOffset());
    EXPECT_EQ(kFourGiB + 5, writer.GetOffset());
    // 4 GiB and 10 MiB on 4 MiB free: 4 GiB and 6 MiB are missing.
    watcher.made->size = kFourGiB + (10 << 20);
    watcher.made->Dispatch(kNetEventInformation, 4);
    EXPECT_EQ(kFourGiB + (10 << 20), watcher.GetContentLength());
    EXPECT_EQ(nullptr, watcher.GetStream());
  }
  ASSERT_EQ(1u, manager_.query.asked.size());
  EXPECT_THAT(manager_.query.asked[0].message, HasSubstr("free 4200448 KB before"));
  EXPECT_FALSE(writer.IsOk());

  // Going on: the progress takes the whole length as its total, and the status names the file.
  manager_.query.answer = 3;
  zud_FileWriterC second("C:\\small\\huge.bin", progress, nullptr, nullptr);
  const ngi_OutputStringC status("Retrieving 1 file\told name");
  progress->SetStatusText(&status);
  {
    AnnouncingDumpC watcher(&second, nullptr, nullptr, &manager_.query,
                            manager_.GetStringManager());
    watcher.Start("http://127.0.0.1:1/dir/huge.bin", nullptr, nullptr);
    watcher.made->size = kFourGiB + (10 << 20);
    watcher.made->Dispatch(kNetEventInformation, 4);
    EXPECT_NE(nullptr, watcher.GetStream());
  }
  EXPECT_EQ(kFourGiB + (10 << 20), progress->GetRangeEnd());
  EXPECT_STREQ("Retrieving 1 file\thuge.bin", progress->GetStatusText()->GetText());
}

}  // namespace
}  // namespace url_dump_test
