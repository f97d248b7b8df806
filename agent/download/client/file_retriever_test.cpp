#include "agent/download/client/file_retriever.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "agent/download/client/net_prefs.h"
#include "agent/download/client/network_library.h"
#include "agent/ui/quiet_manager.h"
#include "common/files/truncators.h"
#include "common/foundation/testing/text.h"
#include "common/log/log_manager.h"
#include "common/log/testing/log_test_util.h"
#include "common/netlib/net_library.h"
#include "common/netlib/testing/library.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/kit_context.h"
#include "common/prefs/preference_names.h"
#include "common/prefs/testing/fake_client_proxy.h"
#include "common/prefs/trusted_location.h"
#include "common/runtime/file_queries.h"

namespace file_retriever_test {
namespace {

using foundation_testing::S;
using ::testing::ElementsAre;
namespace N = PreferenceNames;

constexpr char kTarget[] = "C:\\dst\\sub\\out.txt";

// The typographic quotes of the log's lines, in the system code page.
std::string Q(const std::string& text) { return "\x93" + text + "\x94"; }

// The retriever's lines of the log (the network library logs lines of its own).
std::vector<std::string> RetrieverLines() {
  std::vector<std::string> lines;
  for (const std::string& line : log_testing::ReadLogTexts()) {
    if (line.rfind("Download", 0) == 0 || line.rfind("  Retrieved", 0) == 0) {
      lines.push_back(line);
    }
  }
  return lines;
}

// The quiet manager, with a cancel by the user during the transfer or without an
// authentication-request interaction when a test asks for it.
class TestManagerC : public ngq_InteractionManagerC {
 public:
  TestManagerC() : ngq_InteractionManagerC(nullptr) {}
  ngi_InteractionI* GetInteraction(std::int32_t id) override {
    if (id == InteractionIdAuthRequest && without_auth) return nullptr;
    ngi_InteractionI* interaction = ngq_InteractionManagerC::GetInteraction(id);
    if (interaction != nullptr) ++taken;
    return interaction;
  }
  void ReleaseInteraction(ngi_InteractionI*) override { ++given_back; }
  void PumpMessages() override {
    ++pumps;
    // The user cancels once the first bytes have arrived.
    if (cancel_on_pump && cancelled_at < 0 && Progress()->GetPosition() > 0) {
      cancelled_at = Progress()->GetPosition();
      Progress()->InvokeCancelHandler();
    }
  }
  ngi_ProgressInteractionC* Progress() {
    return static_cast<ngi_ProgressInteractionC*>(
        ngq_InteractionManagerC::GetInteraction(InteractionIdProgress));
  }

  bool without_auth = false;
  bool cancel_on_pump = false;
  int taken = 0;
  int given_back = 0;
  int pumps = 0;
  std::int64_t cancelled_at = -1;  // the bytes that had arrived when the user cancelled
};

class FileRetrieverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Downloads write below the agent's temporary folder.
    env_.Set("TempDirectory", "C:\\dst");
    // A start of its own: not a second after the last test's stop, and with the library's clock
    // read afresh rather than left at that stop.
    netlib_testing::ForgetLastLibraryStop();
    ASSERT_TRUE(StartNetworkLibrary());
  }
  void TearDown() override {
    StopNetworkLibrary();
    SetEventLoopDone(false);
    ReleaseLogManager(true);
  }
  // Starts the log afresh.
  void ClearLog() {
    ReleaseLogManager(true);
    RemoveFileForced(log_testing::kLogFile, true);
  }
  void Set(const PreferenceNameC& name, const char* value) {
    EnvPreferencesC().SetValueByName(name, S(value), true);
  }
  int Retrieve(const char* url, const char* target = kTarget,
               RetrievalOptionsC options = RetrievalOptionsC()) {
    zud_FileRetrieverC retriever(&manager_);
    return retriever.Retrieve(url, target, nullptr, options);
  }

  log_testing::LogTestEnvironment env_;
  TestManagerC manager_;
};

TEST_F(FileRetrieverTest, RetrievesLocalSourcesAndFailsOthers) {
  const std::string bytes = "first line\r\nsecond\nthird\r\n\x1a tail";
  ASSERT_TRUE(log_testing::WriteFile("C:\\src\\lic.txt", bytes));
  ASSERT_TRUE(log_testing::WriteFile("C:\\src\\a b.txt", bytes));
  const struct {
    const char* what;
    const char* url;
    int result;
  } cases[] = {
      {"local path", "C:\\src\\lic.txt", kRetrieveDone},
      {"file URL", "file:///C:/src/lic.txt", kRetrieveDone},
      {"file URL, scheme in capitals, escapes", "FILE:///C:/src/a%20b.txt", kRetrieveDone},
      {"missing file", "C:\\src\\none.txt", kRetrieveFailed},
      {"missing file URL", "file:///C:/src/none.txt", kRetrieveFailed},
      {"a directory", "C:\\src", kRetrieveFailed},
      {"unsupported scheme", "http://127.0.0.1:9/lic.txt", kRetrieveFailed},
      {"another unsupported scheme", "ftp://host/lic.txt", kRetrieveFailed},
      // A URL that cannot be used safely names nothing, not the file its path would name.
      {"file URL, port beyond 65535", "file://:65536/C:/src/lic.txt", kRetrieveFailed},
      {"file URL, blank in the user", "file://a b@/C:/src/lic.txt", kRetrieveFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ClearLog();
    RemoveFileForced(kTarget, true);
    EXPECT_EQ(c.result, Retrieve(c.url));
    if (c.result == kRetrieveDone) {
      // The bytes arrive as they are, into a directory made for them.
      EXPECT_EQ(bytes, log_testing::ReadFile(kTarget));
      EXPECT_THAT(RetrieverLines(), ElementsAre("Downloading " + Q(c.url) + " to " + Q(kTarget),
                                                "  Retrieved " + std::to_string(bytes.size()) +
                                                    " bytes starting from offset 0",
                                                "Download OK for " + Q(c.url)));
    } else {
      EXPECT_FALSE(log_testing::FileExists(kTarget));
      EXPECT_THAT(RetrieverLines(), ElementsAre("Downloading " + Q(c.url) + " to " + Q(kTarget),
                                                "Download FAILED for " + Q(c.url)));
    }
  }
  // Every interaction asked for was given back.
  EXPECT_EQ(manager_.taken, manager_.given_back);
}

TEST_F(FileRetrieverTest, AnEmptySourceGivesAnEmptyFile) {
  ASSERT_TRUE(log_testing::WriteFile("C:\\src\\empty.txt", ""));
  ASSERT_TRUE(log_testing::WriteFile(kTarget, "old contents"));
  EXPECT_EQ(kRetrieveDone, Retrieve("C:\\src\\empty.txt"));
  EXPECT_EQ("", log_testing::ReadFile(kTarget));
}

TEST_F(FileRetrieverTest, FailsWithoutPathLibraryOrCredentialsInteraction) {
  ASSERT_TRUE(log_testing::WriteFile("C:\\src\\lic.txt", "text"));
  // No local path: nothing is logged.
  EXPECT_EQ(kRetrieveFailed, Retrieve("C:\\src\\lic.txt", ""));
  EXPECT_EQ(kRetrieveFailed, Retrieve("C:\\src\\lic.txt", nullptr));
  EXPECT_THAT(RetrieverLines(), ElementsAre());

  ClearLog();
  EXPECT_EQ(kRetrieveFailed, Retrieve(nullptr));
  manager_.without_auth = true;
  EXPECT_EQ(kRetrieveFailed, Retrieve("C:\\src\\lic.txt"));
  manager_.without_auth = false;
  StopNetworkLibrary();
  EXPECT_EQ(kRetrieveFailed, Retrieve("C:\\src\\lic.txt"));
  ASSERT_TRUE(StartNetworkLibrary());
  EXPECT_FALSE(log_testing::FileExists(kTarget));
  const std::string source = Q("C:\\src\\lic.txt");
  EXPECT_THAT(
      RetrieverLines(),
      ElementsAre("Downloading " + Q("") + " to " + Q(kTarget), "Download FAILED for " + Q(""),
                  "Downloading " + source + " to " + Q(kTarget), "Download FAILED for " + source,
                  "Downloading " + source + " to " + Q(kTarget), "Download FAILED for " + source));
}

TEST_F(FileRetrieverTest, ShowsWhatIsRetrievedAndFromWhere) {
  ASSERT_TRUE(log_testing::WriteFile("C:\\src\\lic.txt", "0123456789"));
  ngi_ProgressInteractionC* progress = manager_.Progress();
  const struct {
    const char* what;
    const char* title;
    const char* url;
    const char* label;
    std::int32_t count, index;
    std::int64_t file_size, total, done;
    const char* caption;
    const char* status;
    std::int64_t end, position;
    bool last;
  } cases[] = {
      // Without a size the length the source announces becomes the total, and the status
      // names the file.
      {"one file with a label", "Upgrading Foo", "file:///C:/src/lic.txt", "license agreement", 1,
       1, 0, 0, 0, "Upgrading from C:\\src", "Retrieving license agreement\tlic.txt", 10, 10, true},
      {"one file, no label, a size", "Something else", "C:\\src\\lic.txt", "", 1, 1, 10, 0, 0,
       "Installing from C:\\src", "Retrieving 1 file\tlic.txt", 10, 10, true},
      {"a batch, index 0", "Retrieving things", "C:\\src\\lic.txt", "", 3, 0, 0, 100, 40,
       "Retrieving from C:\\src", "Retrieving file 1 of 3", 100, 50, false},
      {"the last of a batch", "Downgrading Foo", "C:\\src\\lic.txt", "part", 2, 2, 10, 30, 20,
       "Downgrading from C:\\src", "Retrieving part 2 of 2\tlic.txt", 30, 30, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ngi_OutputStringC title(c.title);
    progress->SetPackageTitle(&title);
    RetrievalOptionsC options;
    options.SetLabel(c.label);
    options.fileCount = c.count;
    options.fileIndex = c.index;
    options.fileSize = c.file_size;
    options.totalSize = c.total;
    options.doneSize = c.done;
    EXPECT_EQ(kRetrieveDone, Retrieve(c.url, kTarget, options));
    EXPECT_STREQ(c.caption, progress->GetLocationText()->GetText());
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(GetURLTruncator()),
              progress->GetLocationText()->GetFlags());
    EXPECT_STREQ(c.status, progress->GetStatusText()->GetText());
    EXPECT_EQ(1, progress->GetDisplayMode());
    EXPECT_EQ(0, progress->GetRangeStart());
    EXPECT_EQ(c.end, progress->GetRangeEnd());
    EXPECT_EQ(c.position, progress->GetPosition());
    // The cancel handler and the transfer rate stay for the rest of a batch.
    EXPECT_EQ(c.last ? nullptr : &CancelRetrieval, progress->GetCancelHandler());
    EXPECT_EQ(!c.last, progress->GetByteMode());
  }
}

TEST_F(FileRetrieverTest, LongSourceDirectoriesAreShortenedInTheCaption) {
  const char* source = "C:\\a very long directory name\\and another one\\lic.txt";
  ASSERT_TRUE(log_testing::WriteFile(source, "x"));
  EXPECT_EQ(kRetrieveDone, Retrieve(source));
  const std::string caption = manager_.Progress()->GetLocationText()->GetText();
  ASSERT_EQ(0u, caption.find("Installing from "));
  EXPECT_LE(caption.size() - 16, 30u) << caption;
}

TEST_F(FileRetrieverTest, TheUserCanCancel) {
  constexpr std::int64_t kSize = 200000;
  // The most that one loop step reads of a local source.
  constexpr std::int64_t kReadSize = 16384;
  ASSERT_TRUE(log_testing::WriteFile("C:\\src\\lic.txt", std::string(kSize, 'x')));
  manager_.cancel_on_pump = true;
  RetrievalOptionsC options;
  options.fileSize = kSize;
  EXPECT_EQ(kRetrieveCancelled, Retrieve("C:\\src\\lic.txt", kTarget, options));
  EXPECT_TRUE(IsEventLoopDone());
  // Which stream the loop asks first, and whether a second begins during the transfer, decide
  // how many reads come before the first pump that sees bytes; the cancel itself ends the
  // retrieval with the step it came in, so at most that step's one read follows it.
  ASSERT_GT(manager_.cancelled_at, 0);
  const std::int64_t arrived = manager_.Progress()->GetPosition();
  EXPECT_GE(arrived, manager_.cancelled_at);
  EXPECT_LE(arrived, manager_.cancelled_at + kReadSize);
  EXPECT_LT(arrived, kSize);
  EXPECT_THAT(
      RetrieverLines(),
      ElementsAre("Downloading " + Q("C:\\src\\lic.txt") + " to " + Q(kTarget),
                  "  Retrieved " + std::to_string(arrived) + " bytes starting from offset 0",
                  "Download CANCELLED for " + Q("C:\\src\\lic.txt")));
  // The next retrieval starts afresh.
  manager_.cancel_on_pump = false;
  EXPECT_EQ(kRetrieveDone, Retrieve("C:\\src\\lic.txt"));
  EXPECT_EQ(std::string(kSize, 'x'), log_testing::ReadFile(kTarget));
  EXPECT_EQ(nullptr, manager_.Progress()->GetCancelHandler());
}

TEST_F(FileRetrieverTest, EachRetrievalSetsTheRateLimit) {
  Set(N::NetworkSpeed, "1000000");
  Set(N::NetworkHighSpeed, "2000000");
  Set(N::NetworkLowUsage, "50");
  Set(N::NetworkMaxRate, "7");
  ASSERT_TRUE(log_testing::WriteFile("C:\\src\\lic.txt", "x"));
  EXPECT_EQ(kRetrieveDone, Retrieve("C:\\src\\lic.txt"));
  EXPECT_EQ("62500", foundation_testing::Utf8(EnvPreferencesC().GetValueByName(N::NetworkMaxRate)));
  EXPECT_EQ(62500, GetNetworkHost()->GetMaxTransferRate());
  // A percentage out of range keeps the limit there was.
  Set(N::NetworkLowUsage, "101");
  Set(N::NetworkMaxRate, "2048");
  EXPECT_EQ(kRetrieveDone, Retrieve("C:\\src\\lic.txt"));
  EXPECT_EQ("2048", foundation_testing::Utf8(EnvPreferencesC().GetValueByName(N::NetworkMaxRate)));
  EXPECT_EQ(2048, GetNetworkHost()->GetMaxTransferRate());
}

TEST(ComputeNetworkMaxRateTest, LimitsFromSpeedAndUsage) {
  const struct {
    const char *speed, *high_speed, *low_usage, *high_usage;
    std::uint32_t status;
    const char* rate;
  } cases[] = {
      {"1000000", "2000000", "50", "90", 0, "62500"},
      {"1000000", "2000000", "0", "90", 0, "125"},
      // A limit on a link below 800 bits per second is still a limit, never "no limit".
      {"799", "2000000", "50", "90", 0, "1"},
      {"7", "2000000", "0", "90", 0, "1"},
      {"1000000", "500000", "10", "100", 0, "0"},
      {"1000000", "500000", "10", "40", 0, "50000"},
      {"0xF4240", "2000000", "50", "", 0, "62500"},  // the radix follows the prefix
      {"0", "2000000", "50", "50", 0, "before"},
      {"1000000", "0", "50", "50", 0, "before"},
      {"1000000", "2000000", "101", "50", 0x80070057, "before"},
      {"1000000", "2000000", "-1", "50", 0x80070057, "before"},
  };
  for (const auto& c : cases) {
    StringC rate = S("before");
    EXPECT_EQ(c.status, ComputeNetworkMaxRate(S(c.speed), S(c.high_speed), S(c.low_usage),
                                              S(c.high_usage), &rate))
        << c.speed << " " << c.high_speed << " " << c.low_usage << " " << c.high_usage;
    EXPECT_EQ(c.rate, foundation_testing::Utf8(rate)) << c.speed << " " << c.low_usage;
  }
}

TEST(LocalPathOfSourceTest, LocalPathsAndFileUrls) {
  const struct {
    const char* source;
    bool local;
    const char* path;
  } cases[] = {
      {"C:\\a\\b.txt", true, "C:\\a\\b.txt"},
      {"\\\\srv\\share\\x.txt", true, "\\\\srv\\share\\x.txt"},
      {"rel\\x.txt", true, "rel\\x.txt"},
      {"file:///C:/a/b%20c.txt", true, "C:\\a\\b c.txt"},
      {"FILE:///C|/a", true, "C:\\a"},
      {"file://srv/share/x.txt", true, "\\\\srv\\share\\x.txt"},
      {"file://s rv/share/x.txt", false, ""},
      {"file://srv\r\n/share/x.txt", false, ""},
      {"http://host/x.txt", false, ""},
      {"https://host/x.txt", false, ""},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    std::string path;
    EXPECT_EQ(c.local, LocalPathOfSource(c.source, &path)) << c.source;
    EXPECT_EQ(c.path, path) << c.source;
  }
  EXPECT_FALSE(LocalPathOfSource(nullptr, nullptr));
}

TEST(RetrievalOptionsTest, DefaultsAndLabelLimit) {
  RetrievalOptionsC options;
  EXPECT_STREQ("", options.label);
  EXPECT_EQ(1, options.fileCount);
  EXPECT_EQ(1, options.fileIndex);
  EXPECT_EQ(0, options.fileSize);
  EXPECT_EQ(0, options.totalSize);
  EXPECT_EQ(0, options.doneSize);
  options.SetLabel("0123456789012345678901234567890123456789");
  EXPECT_STREQ("0123456789012345678901234567890", options.label);
  options.SetLabel(nullptr);
  EXPECT_STREQ("", options.label);
}

// A run on behalf of a requesting user: local sources are read with that user's rights.

class RequesterRightsTest : public FileRetrieverTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) FAIL() << "needs root to act as another user";
    FileRetrieverTest::SetUp();
    // The machine root is walked by the requester too.
    ASSERT_EQ(::chmod(env_.RootPath().c_str(), 0755), 0);
    proxy_.SetRequesterUser(kNobody);
    GetCurrentContext()->SetClientProxy(&proxy_);
    // The machine trusts the sources' folder; a requester without rights takes nothing else.
    TrustListsC lists;
    lists.AddTrusted(TrustedLocationC::FromText(QVTStringC::FromText("src,file,*,*,C:/src/*")));
    lists.StoreInPreferences(GetCurrentContext()->GetEnvironment());
  }
  void TearDown() override {
    GetCurrentContext()->SetClientProxy(nullptr);
    FileRetrieverTest::TearDown();
  }

  static constexpr plat::UserId kNobody = 65534;
  env_test::FakeClientProxyC proxy_;
};

TEST_F(RequesterRightsTest, OnlyWhatTheRequesterMayReadIsRetrieved) {
  ASSERT_TRUE(log_testing::WriteFile("C:\\src\\open.txt", "for everyone"));
  ASSERT_TRUE(log_testing::WriteFile("C:\\src\\secret.txt", "for root alone"));
  const std::string folder = env_.RootPath() + "/drive_c/src";
  ASSERT_EQ(::chmod((env_.RootPath() + "/drive_c").c_str(), 0755), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  ASSERT_EQ(::chmod((folder + "/open.txt").c_str(), 0644), 0);
  ASSERT_EQ(::chmod((folder + "/secret.txt").c_str(), 0600), 0);

  EXPECT_EQ(Retrieve("C:\\src\\open.txt"), kRetrieveDone);
  EXPECT_EQ(log_testing::ReadFile(kTarget), "for everyone");
  RemoveFileForced(kTarget, true);
  EXPECT_EQ(Retrieve("file:///C:/src/secret.txt"), kRetrieveFailed);
  EXPECT_FALSE(log_testing::FileExists(kTarget));
  // Back to the agent's own rights afterwards.
  EXPECT_EQ(::geteuid(), 0u);
  EXPECT_EQ(Retrieve("C:\\src\\open.txt"), kRetrieveDone);
  RemoveFileForced(kTarget, true);

  // A file the requester may read, in a folder the machine does not trust.
  ASSERT_TRUE(log_testing::WriteFile("C:\\mine\\open.txt", "for everyone"));
  ASSERT_EQ(::chmod((env_.RootPath() + "/drive_c/mine").c_str(), 0755), 0);
  ASSERT_EQ(::chmod((env_.RootPath() + "/drive_c/mine/open.txt").c_str(), 0644), 0);
  EXPECT_EQ(Retrieve("C:\\mine\\open.txt"), kRetrieveFailed);
  EXPECT_EQ(Retrieve("C:\\src\\..\\mine\\open.txt"), kRetrieveFailed);
  EXPECT_FALSE(log_testing::FileExists(kTarget));
}

}  // namespace
}  // namespace file_retriever_test
