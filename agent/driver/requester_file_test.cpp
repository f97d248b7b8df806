/*
 * Tests the requester-file functions in two fixtures. RequesterFileTest writes files in a machine
 * root and makes C:\work current, which is enough for path making and for both rewrites.
 * RequesterDriveTest adds a drive X: that exists for the user nobody alone and runs the whole
 * remap and the requester-only test inside a worker run. Each case checks the fake proxy's
 * recorded calls, so that every impersonation is paired with a revert, and checks that the process
 * is root (uid 0) again afterwards.
 */
#include "agent/driver/requester_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "agent/driver_base/command_line_processor.h"
#include "common/log/testing/log_test_util.h"
#include "common/netlib/url_record.h"
#include "common/prefs/testing/fake_client_proxy.h"
#include "platform/fs.h"
#include "platform/security.h"
#include "platform/testing/child_process.h"
#include "platform/testing/planted_files.h"
#include "platform/testing/temp_root.h"

namespace {

using Arguments = std::vector<std::string>;
using plat::testing::kNobody;

// The text of the "file" URL of a path.
std::string UrlOfPath(const char* path) {
  URLRecordC record;
  record.SetFromFilePath(path);
  // The returned string copies the text before the temporary buffer from ToText is freed at the
  // end of the statement.
  return record.ToText(true).get();
}

// A requester that cannot be impersonated.
struct RefusingProxyC : env_test::FakeClientProxyC {
  // The base call still records "impersonate" and takes the requester on, so the recorded calls
  // show the attempt even though the code under test sees false.
  bool ImpersonateClient() override {
    FakeClientProxyC::ImpersonateClient();
    return false;
  }
};

// Every impersonation was reverted before the next one and at the end.
bool Balanced(const std::vector<std::string>& calls) {
  // An odd count means a call without its pair, for example {"impersonate", "revert",
  // "impersonate"}. An empty list counts as balanced, which is why callers check for emptiness
  // separately.
  if (calls.size() % 2 != 0) return false;
  for (std::size_t i = 0; i < calls.size(); i += 2) {
    if (calls[i] != "impersonate" || calls[i + 1] != "revert") return false;
  }
  return true;
}

// A machine root with C:\work current, C:\pkgs\shared.osd for everyone and C:\work\here.osd.
class RequesterFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(log_testing::WriteFile("C:\\pkgs\\shared.osd", "shared"));
    ASSERT_TRUE(log_testing::WriteFile("C:\\work\\here.osd", "here"));
    ASSERT_TRUE(plat::SetCurrentDirectoryA("C:\\work"));
  }
  // The process goes back where it was, out of the machine root that ends with the test.
  void TearDown() override { std::filesystem::current_path(started_in_); }

  // started_in_ is declared before env_, so it captures the directory before the environment is
  // built and before SetUp changes it.
  const std::filesystem::path started_in_ = std::filesystem::current_path();
  log_testing::LogTestEnvironment env_;
};

TEST_F(RequesterFileTest, OutsideAWorkerRunNamesAreMadeAbsoluteAgainstTheProcess) {
  const struct {
    const char* name;
    const char* path;
  } cases[] = {
      {"C:\\pkg\\a.osd", "C:\\pkg\\a.osd"},
      {"c:/pkg/a.osd", "c:/pkg/a.osd"},
      {"\\\\server\\share\\a.osd", "\\\\server\\share\\a.osd"},
      {"\\rooted.osd", "\\rooted.osd"},
      {"a.osd", "C:\\work\\a.osd"},
      {"sub/a.osd", "C:\\work\\sub/a.osd"},
      {"C:b.osd", "C:\\work\\b.osd"},
      {"C:", "C:\\work"},
      {"", ""},
  };
  // Rooted names, including UNC paths and "\rooted.osd" with no drive, stay as given. "sub/a.osd"
  // is joined with '\' but keeps its '/'. "C:b.osd" and "C:" use drive C's current directory, and
  // "C:" alone returns that directory with nothing appended. The empty name is returned unchanged.
  for (const auto& c : cases) EXPECT_EQ(MakeRequesterAbsolutePath(c.name), c.path) << c.name;
  // The drive's root needs no second separator.
  ASSERT_TRUE(plat::SetCurrentDirectoryA("C:\\"));
  EXPECT_EQ(MakeRequesterAbsolutePath("a.osd"), "C:\\a.osd");
  EXPECT_EQ(MakeRequesterAbsolutePath("C:a.osd"), "C:\\a.osd");
}

TEST_F(RequesterFileTest, TheTextGetsTheQuotedOptionBeforeTheLastWholeWordOfTheName) {
  const std::string url = UrlOfPath("C:\\a.osd");
  const struct {
    const char* label;
    const char* name;
    std::string text;
    std::string rewritten;
  } cases[] = {
      {"plain", "C:\\a.osd", "-o A=1 C:\\a.osd", "-o A=1 \"-r\" " + url},
      {"quoted", "C:\\My Files\\a.osd", "-o A=1 \"C:\\My Files\\a.osd\"",
       "-o A=1 \"-r\" \"file:///C:/My%20Files/a.osd\""},
      {"twice", "C:\\a.osd", "C:\\a.osd\tC:\\a.osd", "C:\\a.osd\t\"-r\" " + url},
      {"inside other words", "C:\\a.osd", "C:\\a.osd xC:\\a.osd C:\\a.osd.bak -o=C:\\a.osd",
       "\"-r\" " + url + " xC:\\a.osd C:\\a.osd.bak -o=C:\\a.osd"},
      {"only inside a word", "C:\\a.osd", "-oX=C:\\a.osd", "-oX=C:\\a.osd"},
      {"absent", "C:\\b.osd", "-o A=1 C:\\a.osd", "-o A=1 C:\\a.osd"},
      {"empty name", "", "-o A=1 C:\\a.osd", "-o A=1 C:\\a.osd"},
      {"empty text", "C:\\a.osd", "", ""},
  };
  // In "quoted", the word starts at the opening quote, so the quote stays between "-r" and the URL
  // and the closing quote follows it. In "inside other words", the later occurrences are preceded
  // by 'x' or '=' or followed by '.', so only the first one counts as a word.
  for (const auto& c : cases) {
    EXPECT_EQ(RewriteCommandLineText(c.name, c.text), c.rewritten) << c.label;
  }
  // A name with a NUL names no file.
  EXPECT_EQ(RewriteCommandLineText(std::string("a\0b", 3), std::string("x a\0b", 5)),
            std::string("x a\0b", 5));
}

TEST_F(RequesterFileTest, TheVectorGetsTheOptionAndURLInPlaceOfTheFirstEqualArgument) {
  const std::string url = UrlOfPath("C:\\a.osd");
  const struct {
    const char* label;
    const char* name;
    Arguments arguments;
    Arguments rewritten;
  } cases[] = {
      {"once",
       "C:\\a.osd",
       {"agentsvc", "-o", "A=1", "C:\\a.osd"},
       {"agentsvc", "-o", "A=1", "-r", url}},
      {"twice",
       "C:\\a.osd",
       {"agentsvc", "C:\\a.osd", "C:\\a.osd"},
       {"agentsvc", "-r", url, "C:\\a.osd"}},
      {"absent", "C:\\a.osd", {"agentsvc", "c:\\a.osd"}, {"agentsvc", "c:\\a.osd"}},
      {"empty name", "", {"agentsvc", "", "x"}, {"agentsvc", "", "x"}},
      {"empty vector", "C:\\a.osd", {}, {}},
  };
  // Names must match exactly, so "c:\a.osd" does not match "C:\a.osd". In "twice", only the first
  // match is replaced and the vector grows by one element.
  for (const auto& c : cases) {
    EXPECT_EQ(RewriteArgumentVector(c.name, c.arguments), c.rewritten) << c.label;
  }
}

// A worker run for nobody, whose drive X: (machine.conf) exists for nobody alone and holds
// X:\pkg.osd and X:\sub\pkg.osd; X:'s current directory is X:\sub.
class RequesterDriveTest : public RequesterFileTest {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp skips the test body; TearDown still runs with folder_ empty.
    if (plat::CurrentTokenUid() != 0 || !plat::UserExists(kNobody)) {
      FAIL() << "needs root and the user nobody";
    }
    RequesterFileTest::SetUp();
    folder_ = plat::testing::MakeTempDirectory("requester-drive-");
    // Drive X: maps to the temporary folder for nobody only, so the worker cannot reach
    // X:\pkg.osd.
    env_.WriteMachineConf("drive_x = " + folder_ + "\ndrive_x_user = nobody\n");
    std::filesystem::create_directory(folder_ + "/sub");
    std::ofstream(folder_ + "/pkg.osd") << "root";
    std::ofstream(folder_ + "/sub/pkg.osd") << "sub";
    const struct {
      const char* name;
      unsigned mode;
    } owned[] = {{"", 0700}, {"/sub", 0700}, {"/pkg.osd", 0600}, {"/sub/pkg.osd", 0600}};
    // Each entry is owned by nobody and carries only owner bits: 0700 for directories, 0600 for
    // files.
    for (const auto& o : owned) {
      const std::string path = "Z:" + folder_ + o.name;
      ASSERT_TRUE(plat::testing::SetOwner(path, kNobody, kNobody)) << path;
      ASSERT_TRUE(plat::testing::SetPermissionBits(path, o.mode)) << path;
    }
    requester_.SetRequesterUser(kNobody);
    // The drive's current directory is set as the requester, who alone has the drive.
    ASSERT_TRUE(requester_.ImpersonateClient());
    const bool changed = plat::SetCurrentDirectoryW(u"X:\\sub") != 0;
    // The revert comes before the assertion, so a failed change cannot leave the process running
    // as nobody.
    requester_.Revert();
    ASSERT_TRUE(changed);
    // X:'s current directory is kept separately from the process's, so C:\work is made current
    // again.
    ASSERT_TRUE(plat::SetCurrentDirectoryA("C:\\work"));
    ASSERT_EQ(plat::CurrentTokenUid(), 0u);
  }
  void TearDown() override {
    // The base TearDown restores the starting directory before the folder is removed.
    RequesterFileTest::TearDown();
    if (!folder_.empty()) plat::testing::RemoveTree(folder_);
  }

  std::string folder_;
  env_test::FakeClientProxyC requester_;
};

TEST_F(RequesterDriveTest, AFileOnlyTheRequesterReadsIsGivenAsARetrieveURL) {
  enum ProxyE { kRequester, kRefusing, kNone };
  const std::string root_url = UrlOfPath("X:\\pkg.osd");
  ASSERT_EQ(root_url, "file:///X:/pkg.osd");
  const std::string sub_url = UrlOfPath("X:\\sub\\pkg.osd");
  const struct {
    const char* label;
    ProxyE proxy;
    std::string text;
    Arguments arguments;
    bool remapped;
    std::string out_text;
    Arguments out_arguments;
    // In "readable by the worker", the absolute path is found before any impersonation. In
    // "relative, readable by the worker", impersonation happens only to read the current
    // directory. "with -r" and "no file" stop at the processor checks, and "no worker run" has no
    // requester.
    bool tested;  // the requester was impersonated at all
  } cases[] = {
      {"requester's drive",
       kRequester,
       "-o A=1 \"X:\\pkg.osd\"",
       {"agentsvc", "-o", "A=1", "X:\\pkg.osd"},
       true,
       "-o A=1 \"-r\" \"" + root_url + "\"",
       {"agentsvc", "-o", "A=1", "-r", root_url},
       true},
      {"drive-relative, against the requester's X:\\sub",
       kRequester,
       "X:pkg.osd",
       {"agentsvc", "X:pkg.osd"},
       true,
       "\"-r\" " + sub_url,
       {"agentsvc", "-r", sub_url},
       true},
      {"named twice",
       kRequester,
       "X:\\pkg.osd X:\\pkg.osd",
       {"agentsvc", "X:\\pkg.osd", "X:\\pkg.osd"},
       true,
       "X:\\pkg.osd \"-r\" " + root_url,
       {"agentsvc", "-r", root_url, "X:\\pkg.osd"},
       true},
      {"readable by the worker",
       kRequester,
       "C:\\pkgs\\shared.osd",
       {"agentsvc", "C:\\pkgs\\shared.osd"},
       false,
       "C:\\pkgs\\shared.osd",
       {"agentsvc", "C:\\pkgs\\shared.osd"},
       false},
      {"relative, readable by the worker",
       kRequester,
       "here.osd",
       {"agentsvc", "here.osd"},
       false,
       "here.osd",
       {"agentsvc", "here.osd"},
       true},
      {"with -r",
       kRequester,
       "-r http://h/a.osd X:\\pkg.osd",
       {"agentsvc", "-r", "http://h/a.osd", "X:\\pkg.osd"},
       false,
       "-r http://h/a.osd X:\\pkg.osd",
       {"agentsvc", "-r", "http://h/a.osd", "X:\\pkg.osd"},
       false},
      {"missing",
       kRequester,
       "X:\\none.osd",
       {"agentsvc", "X:\\none.osd"},
       false,
       "X:\\none.osd",
       {"agentsvc", "X:\\none.osd"},
       true},
      {"no file",
       kRequester,
       "-o A=1",
       {"agentsvc", "-o", "A=1"},
       false,
       "-o A=1",
       {"agentsvc", "-o", "A=1"},
       false},
      {"requester refused",
       kRefusing,
       "X:\\pkg.osd",
       {"agentsvc", "X:\\pkg.osd"},
       false,
       "X:\\pkg.osd",
       {"agentsvc", "X:\\pkg.osd"},
       true},
      {"no worker run",
       kNone,
       "X:\\pkg.osd",
       {"agentsvc", "X:\\pkg.osd"},
       false,
       "X:\\pkg.osd",
       {"agentsvc", "X:\\pkg.osd"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A new refusing proxy is made for each case. requester_, by contrast, keeps the calls made in
    // SetUp and in earlier cases.
    RefusingProxyC refusing;
    // It takes the requester on all the same, so that a file tested after the refusal is found.
    refusing.SetRequesterUser(kNobody);
    env_test::FakeClientProxyC* proxy = c.proxy == kRefusing ? &refusing : &requester_;
    std::unique_ptr<env_test::WorkerRunScope> worker;
    if (c.proxy != kNone) worker = std::make_unique<env_test::WorkerRunScope>(proxy);
    // Only calls made after this point are compared, because requester_'s list keeps growing
    // across cases.
    const std::size_t before = proxy->Calls().size();

    std::vector<const char*> vector;
    // The processor receives pointers into c.arguments, which outlive it.
    for (const std::string& argument : c.arguments) vector.push_back(argument.c_str());
    const zud_CommandLineProcessorC processor(static_cast<std::int32_t>(vector.size()),
                                              vector.data());
    // The outputs are preset so the checks show they are overwritten even when nothing is
    // remapped.
    std::string out_text = "<unset>";
    Arguments out_arguments = {"<unset>"};
    EXPECT_EQ(RemapRequesterFileArgument(c.text, c.arguments, processor, &out_text, &out_arguments),
              c.remapped);
    EXPECT_EQ(out_text, c.out_text);
    EXPECT_EQ(out_arguments, c.out_arguments);

    std::vector<std::string> calls = proxy->Calls();
    calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(before));
    if (c.proxy == kRefusing) {
      // Nothing was taken on, so nothing is reverted; the file is not tested as the requester.
      EXPECT_EQ(calls, std::vector<std::string>({"impersonate"}));
      // The refusal still took the requester on, so the test reverts it here to get back to root.
      refusing.Revert();
    } else if (c.tested) {
      EXPECT_FALSE(calls.empty());
      EXPECT_TRUE(Balanced(calls)) << testing::PrintToString(calls);
    } else {
      EXPECT_EQ(calls, std::vector<std::string>()) << "no impersonation at all";
    }
    EXPECT_EQ(plat::CurrentTokenUid(), 0u);
  }
}

TEST_F(RequesterDriveTest, OnlyTheRequestersFilesAreRequesterOnly) {
  const env_test::WorkerRunScope worker(&requester_);
  const struct {
    const char* name;
    bool requester_only;
  } cases[] = {
      {"X:\\pkg.osd", true}, {"x:/sub/pkg.osd", true},         {"X:pkg.osd", true},
      {"X:\\sub", false},    {"X:\\none.osd", false},          {"C:\\pkgs\\shared.osd", false},
      {"here.osd", false},   {"C:\\pkgs\\missing.osd", false}, {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsRequesterOnlyFile(c.name), c.requester_only) << c.name;
    EXPECT_EQ(plat::CurrentTokenUid(), 0u) << c.name;
  }
  // Balanced is checked over all the cases together: every impersonation made by
  // IsRequesterOnlyFile and MakeRequesterAbsolutePath was reverted.
  EXPECT_TRUE(Balanced(requester_.Calls())) << testing::PrintToString(requester_.Calls());
  // Made absolute against the requester's current directory of X:.
  EXPECT_EQ(MakeRequesterAbsolutePath("X:pkg.osd"), "X:\\sub\\pkg.osd");
  // The directory comes back as the drive reports it, so "x:" yields "X:\sub" with an uppercase
  // letter.
  EXPECT_EQ(MakeRequesterAbsolutePath("x:"), "X:\\sub");
}

}  // namespace
