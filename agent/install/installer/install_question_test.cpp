/*
 * Tests lod_PkgInstallerC's install question, license download and splash image handling against a
 * simulated machine root. The license and splash files sit under C:\pkgs\app, which is registered
 * as the base URL, so the relative HREFs in the test descriptions resolve to them. A scripted
 * manager supplies query answers from a list and records every question and inform report, while
 * the progress interaction comes from the quiet manager it extends. Each test checks the answer,
 * the recorded questions, the step states, the reports or log lines, and that the temporary
 * directory is empty again. ReadTextFileCrLf, ReadCrLfText and ToCrLf are also tested on their
 * own.
 */
#include "agent/install/installer/install_question.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "agent/download/client/base_url.h"
#include "agent/download/client/network_library.h"
#include "agent/install/installer/pkg_installer.h"
#include "agent/install/installer/testing/install_test_util.h"
#include "agent/install/rules/testing/rules_test_util.h"
#include "agent/ui/quiet_manager.h"
#include "common/foundation/testing/text.h"
#include "common/foundation/testing/thread_errors.h"
#include "common/log/log_manager.h"
#include "common/log/testing/log_test_util.h"
#include "common/netlib/net_library.h"
#include "common/netlib/testing/library.h"
#include "common/prefs/kit_context.h"
#include "common/runtime/file_queries.h"
#include "platform/fs.h"

namespace install_question_test {
namespace {

using install_testing::RawPreference;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// The license already has CR LF line ends, so reading it back must return exactly this text.
constexpr char kLicenseText[] = "Terms\r\nMore terms\r\n";
// The line that the quiet manager writes above and below a question's message in the log.
constexpr char kSeparator[] = "----------------";

std::string TextOf(const ngi_OutputStringI* text) {
  return text != nullptr ? text->GetText() : "<none>";
}

// A query that answers from a script and records each question.
class ScriptedQueryC : public ngi_QueryInteractionC {
 public:
  ScriptedQueryC() : ngi_QueryInteractionC(nullptr, nullptr) {}
  struct QuestionT {
    std::uint32_t offered;
    std::int32_t default_answer;
    std::string message, caption, text, link;
  };
  // Records the question, then consumes the first scripted answer. A question the script did not
  // expect fails the test but returns the default, so the run can go on.
  std::int32_t AskScrollableText(std::uint32_t offered, std::int32_t default_answer,
                                 const ngi_OutputStringI* message, const ngi_OutputStringI* caption,
                                 const ngi_OutputStringI* text, const char* link, const HelpTopicC*,
                                 const ngi_OutputStringI*) override {
    asked.push_back({offered, default_answer, TextOf(message), TextOf(caption), TextOf(text),
                     link != nullptr ? link : "<none>"});
    if (answers.empty()) {
      ADD_FAILURE() << "a question the script did not expect: " << TextOf(caption);
      return default_answer;
    }
    const std::int32_t answer = answers.front();
    answers.erase(answers.begin());
    return answer;
  }
  // Answers are used from the front; the tests check the list is empty afterwards to prove every
  // scripted answer was asked for.
  std::vector<std::int32_t> answers;
  std::vector<QuestionT> asked;
};

// The quiet manager with a scripted query and a recording inform; the user can cancel a download
// as it starts.
class ScriptedManagerC : public ngq_InteractionManagerC {
 public:
  ScriptedManagerC() : ngq_InteractionManagerC(nullptr) {}
  // The query and inform come from this object; every other interaction, the progress included, is
  // the quiet manager's own.
  ngi_InteractionI* GetInteraction(std::int32_t id) override {
    if (id == InteractionIdQuery) return &query;
    if (id == InteractionIdInform) return &inform;
    return ngq_InteractionManagerC::GetInteraction(id);
  }
  void PumpMessages() override {
    // The tests set cancel_downloads to make the downloads end as cancelled.
    if (cancel_downloads) Progress()->InvokeCancelHandler();
  }
  ngi_ProgressInteractionC* Progress() {
    return static_cast<ngi_ProgressInteractionC*>(
        ngq_InteractionManagerC::GetInteraction(InteractionIdProgress));
  }

  ScriptedQueryC query;
  install_testing::RecordingInformC inform;
  bool cancel_downloads = false;
};

// Counts the requests to show the splash image again.
class LogoProgressC : public ngi_ProgressInteractionC {
 public:
  LogoProgressC() : ngi_ProgressInteractionC(nullptr) {}
  void RefreshLogo() override { ++logo_refreshes; }
  int logo_refreshes = 0;
};

// A machine root with the package's files below C:\pkgs\app, whose folder is the current base
// URL, temporary files in C:\temp, and the network library started.
class InstallQuestionTest : public ::testing::Test {
 protected:
  // The "keep" file makes sure C:\temp exists; TemporaryFiles ignores it, so any other name is a
  // file that a download left behind.
  void SetUp() override {
    foundation_testing::ClearThreadErrors();
    env_.Set("TempDirectory", "C:\\temp");
    ASSERT_TRUE(log_testing::WriteFile("C:\\temp\\keep", ""));
    ASSERT_TRUE(log_testing::WriteFile("C:\\pkgs\\app\\lic.txt", kLicenseText));
    ASSERT_TRUE(log_testing::WriteFile("C:\\pkgs\\app\\splash.bmp", "BM splash"));
    // Makes C:\pkgs\app the base that relative HREFs such as "lic.txt" and "splash.bmp" resolve
    // against.
    ASSERT_TRUE(zud_BaseUrlC().AddRoot(foundation_testing::S("file:///C:/pkgs/app/")));
    // Without the second a start waits after the previous case's stop.
    netlib_testing::ForgetLastLibraryStop();
    ASSERT_TRUE(StartNetworkLibrary());
  }
  void TearDown() override {
    StopNetworkLibrary();
    SetEventLoopDone(false);
    ReleaseLogManager(true);
  }

  // The names of the files left in the temporary directory, besides "keep".
  std::vector<std::string> TemporaryFiles() {
    std::vector<std::string> names;
    for (const auto& entry :
         std::filesystem::directory_iterator(env_.RootPath() + "/drive_c/temp")) {
      const std::string name = entry.path().filename().string();
      if (name != "keep") names.push_back(name);
    }
    return names;
  }

  // Every description is kept in documents_, so the pointer returned stays valid for the rest of
  // the test.
  const osd_DocumentI* Description(const std::string& inner) {
    documents_.push_back(
        descriptions_.Load("<SOFTPKG NAME='app' HREF='home.html'>" + inner + "</SOFTPKG>"));
    return documents_.back().get();
  }
  const osd_DocumentI* WithLicense(const char* license = "lic.txt") {
    // The "&#10;" entity puts an LF into the abstract, which the question must show as CR LF.
    // "lic.txt" exists below the base, and any other name is missing.
    return Description(std::string("<ABSTRACT>Line one&#10;Line two</ABSTRACT><LICENSE HREF='") +
                       license + "'/>");
  }

  // The install question with the license step shown in list 1.
  std::int32_t Ask(const osd_DocumentI* description) {
    const ngi_OutputStringC step("Present license agreement");
    ngi_ProgressInteractionC* progress = manager_.Progress();
    // The steps are cleared so that each loop case starts anew. Keys 9 and 11 make the license
    // step the second in list 1, which is why the tests expect current step 1 once it has been
    // selected.
    progress->ClearSteps(1);
    progress->AddStep(1, &step, 9);
    progress->AddStep(1, &step, kLicenseStepKey);
    const ngi_OutputStringC question("Install app?");
    const ngi_OutputStringC heading("Install");
    return installer_.AskInstallQuestion(description, &question, &heading);
  }

  log_testing::LogTestEnvironment env_;
  rules_testing::DescriptionsC descriptions_;
  std::vector<rules_testing::DocumentT> documents_;
  ScriptedManagerC manager_;
  lod_PkgInstallerC installer_{&manager_, SymbolSetC()};
};

// Each case lists the scripted answers, the expected result, whether the license question comes,
// and the license step's state afterwards.
TEST_F(InstallQuestionTest, ScriptedAnswersDecideTheInstall) {
  const struct {
    const char* what;
    std::vector<std::int32_t> answers;
    std::int32_t result;
    bool license_asked;
    int step_state;  // of the license step afterwards; -1: the step was not shown
  } cases[] = {
      {"Yes, and the license accepted", {QueryAnswerYes, QueryAnswerYes}, QueryAnswerYes, true, 1},
      {"No", {QueryAnswerNo}, QueryAnswerNo, false, -1},
      {"Cancel", {QueryAnswerCancel}, QueryAnswerCancel, false, -1},
      {"Yes, and the license refused", {QueryAnswerYes, QueryAnswerNo}, QueryAnswerNo, true, 0},
      {"Yes, and the license question cancelled",
       {QueryAnswerYes, QueryAnswerCancel},
       QueryAnswerCancel,
       true,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // One fixture serves every case, so the record of questions is cleared each time.
    manager_.query.asked.clear();
    manager_.query.answers = c.answers;
    EXPECT_EQ(c.result, Ask(WithLicense()));
    EXPECT_THAT(manager_.query.answers, IsEmpty());
    ASSERT_EQ(c.license_asked ? 2u : 1u, manager_.query.asked.size());
    const ScriptedQueryC::QuestionT& first = manager_.query.asked[0];
    // 534 is kInstallQuestionStyle, whose default answer is Yes.
    EXPECT_EQ(534u, first.offered);
    EXPECT_EQ(QueryAnswerYes, first.default_answer);
    EXPECT_EQ("Install app?", first.message);
    EXPECT_EQ("Install", first.caption);
    EXPECT_EQ("Line one\r\nLine two", first.text);
    // The description's HREF, "home.html", resolved against the base.
    EXPECT_EQ("file:///C:/pkgs/app/home.html", first.link);
    if (c.license_asked) {
      const ScriptedQueryC::QuestionT& second = manager_.query.asked[1];
      // 550 is kLicenseQuestionStyle: the license is refused unless the user agrees, and the
      // question has no message or link of its own.
      EXPECT_EQ(550u, second.offered);
      EXPECT_EQ(QueryAnswerNo, second.default_answer);
      EXPECT_EQ("<none>", second.message);
      EXPECT_EQ("Do you agree to these license conditions?", second.caption);
      // The license's own CR LF line ends are kept.
      EXPECT_EQ(kLicenseText, second.text);
      EXPECT_EQ("<none>", second.link);
    }
    ngi_ProgressInteractionC* progress = manager_.Progress();
    if (c.step_state < 0) {
      // After No or Cancel to the install question, the license step is never selected.
      EXPECT_EQ(-1, progress->GetCurrentStep(1));
    } else {
      EXPECT_EQ(1, progress->GetCurrentStep(1));
      EXPECT_TRUE(progress->IsCurrentStepFinished(1));
      EXPECT_EQ(c.step_state, progress->GetStepState(1, 1));
    }
    // Every download leaves the activity idle, and no case reports anything or leaves a temporary
    // file.
    EXPECT_EQ(0, progress->GetActivityState());
    EXPECT_THAT(manager_.inform.reports, IsEmpty());
    EXPECT_THAT(TemporaryFiles(), IsEmpty());
  }
}

TEST_F(InstallQuestionTest, WithoutLicenseOneQuestionAndTheStepSucceeds) {
  manager_.query.answers = {QueryAnswerYes};
  // An empty description has no abstract and no license: the question shows empty text, there is
  // no second question, and the step is still marked succeeded.
  EXPECT_EQ(QueryAnswerYes, Ask(Description("")));
  ASSERT_EQ(1u, manager_.query.asked.size());
  EXPECT_EQ("", manager_.query.asked[0].text);
  EXPECT_TRUE(manager_.Progress()->IsCurrentStepFinished(1));
  EXPECT_EQ(1, manager_.Progress()->GetStepState(1, 1));
}

TEST_F(InstallQuestionTest, AFailedLicenseDownloadIsReportedAndCancels) {
  manager_.query.answers = {QueryAnswerYes};
  // "missing.txt" does not exist below the base, so the download fails and the install answer
  // becomes Cancel.
  EXPECT_EQ(QueryAnswerCancel, Ask(WithLicense("missing.txt")));
  EXPECT_EQ(1u, manager_.query.asked.size());
  // The retrieval reports the missing file (the last base URL hides nothing), then the question
  // reports that the agreement could not be had.
  ASSERT_EQ(2u, manager_.inform.reports.size());
  EXPECT_EQ(0x80070002u, manager_.inform.reports[0].status);
  EXPECT_THAT(manager_.inform.reports[0].text,
              ::testing::HasSubstr("network error occurred while retrieving"));
  EXPECT_EQ((install_testing::RecordingInformC::ReportT{
                kLicenseNotRetrieved, "The license agreement cannot be retrieved"}),
            manager_.inform.reports[1]);
  // The failure still marks the license step failed and finishes it.
  EXPECT_EQ(0, manager_.Progress()->GetStepState(1, 1));
  EXPECT_TRUE(manager_.Progress()->IsCurrentStepFinished(1));
  EXPECT_THAT(TemporaryFiles(), IsEmpty());
}

TEST_F(InstallQuestionTest, ACancelledLicenseDownloadCancelsSilently) {
  manager_.query.answers = {QueryAnswerYes};
  manager_.cancel_downloads = true;
  // A cancelled download gives the same Cancel as a failed one, but without any report.
  EXPECT_EQ(QueryAnswerCancel, Ask(WithLicense()));
  EXPECT_THAT(manager_.inform.reports, IsEmpty());
  EXPECT_THAT(TemporaryFiles(), IsEmpty());
}

TEST_F(InstallQuestionTest, SomeRunsAndPackageTypesAreNotAsked) {
  const struct {
    const char* level;
    const char* type;
    bool asked;
  } cases[] = {
      {"Quiet", "", false},         {"Auto", "", false},
      {"quiet", "", true},          {"Full", "Policy", false},
      {"", "PolicyProfile", false}, {"", "application", true},
      {"", "PACKAGE", true},        {"", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.level) + "/" + c.type);
    env_.Set("UserInteractionLevel", c.level);
    env_.Set("PkgType", c.type);
    manager_.query.asked.clear();
    // An asked case needs two answers: one for the install question and one for the license
    // question.
    manager_.query.answers = c.asked ? std::vector<std::int32_t>{QueryAnswerYes, QueryAnswerYes}
                                     : std::vector<std::int32_t>{};
    // The log is released and deleted so that each case reads only its own lines.
    ReleaseLogManager(true);
    RemoveFileForced(log_testing::kLogFile, true);
    EXPECT_EQ(QueryAnswerYes, Ask(WithLicense()));
    EXPECT_EQ(c.asked ? 2u : 0u, manager_.query.asked.size());
    // Unasked, no license is downloaded either.
    const std::vector<std::string> log = log_testing::ReadLogTexts();
    if (c.asked) {
      EXPECT_THAT(log, Contains(HasSubstr("Download OK for")));
    } else {
      // An unasked run must not even start the license download.
      EXPECT_THAT(log, Not(Contains(HasSubstr("Downloading"))));
    }
  }
}

// Uses the plain quiet manager, whose query answers by itself and writes the question to the log.
class QuietManagerQuestionTest : public InstallQuestionTest {
 protected:
  ngq_InteractionManagerC quiet_{nullptr};
  lod_PkgInstallerC quiet_installer_{&quiet_, SymbolSetC()};
};

TEST_F(QuietManagerQuestionTest, TheQuietManagerAnswersYesAndLogsTheQuestion) {
  const ngi_OutputStringC question("Install app?");
  const ngi_OutputStringC heading("Install");
  EXPECT_EQ(QueryAnswerYes, quiet_installer_.AskInstallQuestion(
                                Description("<ABSTRACT>a</ABSTRACT>"), &question, &heading));
  const std::vector<std::string> log = log_testing::ReadLogTexts();
  const std::vector<std::string> expected = {"QUERY: Install", kSeparator, "Install app?",
                                             kSeparator, "RESPONSE: Yes"};
  EXPECT_THAT(log, ::testing::IsSupersetOf(expected));
  // Beyond being present, the five lines must appear in this order, one after another, starting at
  // the query heading.
  const auto query = std::find(log.begin(), log.end(), "QUERY: Install");
  ASSERT_NE(log.end(), query);
  ASSERT_GE(log.end() - query, 5);
  EXPECT_EQ(expected, std::vector<std::string>(query, query + 5));
}

TEST_F(InstallQuestionTest, LicenseTextOnlyWhereOneIsToBeShown) {
  std::unique_ptr<char[]> text;
  EXPECT_EQ(kNoLicense, installer_.RetrieveLicenseText(Description(""), &text));
  EXPECT_EQ(nullptr, text);
  // An empty license HREF counts as no license at all.
  EXPECT_EQ(kNoLicense, installer_.RetrieveLicenseText(WithLicense(""), &text));
  EXPECT_EQ(kLicenseRetrieved, installer_.RetrieveLicenseText(WithLicense(), &text));
  ASSERT_NE(nullptr, text);
  EXPECT_STREQ(kLicenseText, text.get());
  // Without a buffer for the text, the license is still downloaded and the result is the same.
  EXPECT_EQ(kLicenseRetrieved, installer_.RetrieveLicenseText(WithLicense(), nullptr));
  // Runs that install without staging show no license.
  const std::uint32_t flags = GetCurrentContext()->GetRunFlags();
  GetCurrentContext()->SetRunFlags(KRContextC::kRunFlagInstall);
  EXPECT_EQ(kNoLicense, installer_.RetrieveLicenseText(WithLicense(), &text));
  EXPECT_EQ(nullptr, text);
  GetCurrentContext()->SetRunFlags(KRContextC::kRunFlagInstall | KRContextC::kRunFlagStage);
  EXPECT_EQ(kLicenseRetrieved, installer_.RetrieveLicenseText(WithLicense(), &text));
  GetCurrentContext()->SetRunFlags(flags);
  EXPECT_THAT(TemporaryFiles(), IsEmpty());
}

TEST(ReadTextFileCrLfTest, TextModeLinesComeBackWithCrLf) {
  log_testing::LogTestEnvironment env;
  const struct {
    const char* what;
    std::string bytes;
    const char* text;
  } cases[] = {
      {"CR LF kept", "a\r\nb\r\n", "a\r\nb\r\n"},
      {"LF made CR LF", "a\nb", "a\r\nb"},
      {"a lone CR stays", "a\rb\r", "a\rb\r"},
      {"empty", "", ""},
      {"Ctrl-Z ends the text",
       "ab\r\n\x1a"
       "cd",
       "ab\r\n"},
      {"only line ends", "\n\n\n", "\r\n\r\n\r\n"},
  };
  for (const auto& c : cases) {
    // The same file is rewritten for each case.
    ASSERT_TRUE(log_testing::WriteFile("C:\\texts\\t.txt", c.bytes));
    std::unique_ptr<char[]> text = lod_PkgInstallerC::ReadTextFileCrLf("C:\\texts\\t.txt");
    ASSERT_NE(nullptr, text) << c.what;
    EXPECT_STREQ(c.text, text.get()) << c.what;
  }
  EXPECT_EQ(nullptr, lod_PkgInstallerC::ReadTextFileCrLf("C:\\texts\\missing.txt"));
  // A directory is not a regular file, so it gives null just as a missing file does.
  EXPECT_EQ(nullptr, lod_PkgInstallerC::ReadTextFileCrLf("C:\\texts"));
  EXPECT_EQ(nullptr, lod_PkgInstallerC::ReadTextFileCrLf(nullptr));
}

TEST(ReadTextFileCrLfTest, AFileThatGrewIsCutAtTheEndOfTheRoom) {
  log_testing::LogTestEnvironment env;
  ASSERT_TRUE(log_testing::WriteFile("C:\\texts\\grown.txt", std::string(100, '\n')));
  std::FILE* file = plat::crt::fopen("C:\\texts\\grown.txt", "rt");
  ASSERT_NE(nullptr, file);
  // The size taken before the file grew to 100 line feeds: room for 23 bytes.
  std::unique_ptr<char[]> text = ReadCrLfText(file, 10);
  std::fclose(file);
  std::string expected;
  for (int i = 0; i < 11; ++i) expected += "\r\n";
  EXPECT_EQ(expected, std::string(text.get()));
}

// Unlike the file reader, ToCrLf drops a lone CR and turns null into an empty text.
TEST(ToCrLfTest, CrDroppedLfDoubled) {
  const struct {
    const char* text;
    const char* converted;
  } cases[] = {
      {nullptr, ""},      {"", ""},
      {"a\nb", "a\r\nb"}, {"a\r\nb\r\n", "a\r\nb\r\n"},
      {"a\rb", "ab"},     {"\n\n", "\r\n\r\n"},
      {"plain", "plain"},
  };
  for (const auto& c : cases) {
    std::unique_ptr<char[]> converted = lod_PkgInstallerC::ToCrLf(c.text);
    ASSERT_NE(nullptr, converted);
    EXPECT_STREQ(c.converted, converted.get()) << (c.text != nullptr ? c.text : "(null)");
  }
}

TEST_F(InstallQuestionTest, TheSplashImageIsDownloadedPlacedAndShown) {
  LogoProgressC progress;
  const QVTStringC path = installer_.RetrieveSplashScreen(
      Description("<Veldrane:Splash HREF='splash.bmp'/>"), &progress);
  ASSERT_FALSE(path.IsEmpty());
  // The temporary image is named in C:\temp with the "BMP" prefix.
  EXPECT_EQ(0u, std::string(path.CStr()).find("C:\\temp\\BMP")) << path.CStr();
  EXPECT_EQ("BM splash", log_testing::ReadFile(path.CStr()));
  EXPECT_EQ(path.CStr(), RawPreference("SplashScreenFile"));
  // One refresh comes from the download; PlaceSplashScreen adds the second.
  EXPECT_EQ(1, progress.logo_refreshes);
  EXPECT_EQ(0, progress.GetActivityState());

  // The application directory has no trailing backslash, so JoinPath adds one.
  LaunchRequestC request = LaunchRequestC::FromRecord("app", "C:\\apps\\app", QVTStringC(), nullptr,
                                                      LaunchPolicyT(), false, false);
  installer_.PlaceSplashScreen(path, &request, &progress);
  // The image is moved, not copied, so nothing is left in the temporary directory.
  EXPECT_FALSE(log_testing::FileExists(path.CStr()));
  EXPECT_EQ("BM splash", log_testing::ReadFile("C:\\apps\\app\\tmp.bmp"));
  EXPECT_EQ("C:\\apps\\app\\tmp.bmp", RawPreference("SplashScreenFile"));
  EXPECT_EQ(2, progress.logo_refreshes);
  // An empty path places nothing.
  installer_.PlaceSplashScreen(QVTStringC(), &request, &progress);
  EXPECT_EQ(2, progress.logo_refreshes);
}

TEST_F(InstallQuestionTest, AnUnavailableSplashImageLeavesNothingBehind) {
  LogoProgressC progress;
  // No splash location: nothing happens at all.
  EXPECT_TRUE(installer_.RetrieveSplashScreen(Description(""), &progress).IsEmpty());
  // Without a splash HREF the preference is never written and stays unset.
  EXPECT_EQ("<missing>", RawPreference("SplashScreenFile"));
  EXPECT_EQ(0, progress.logo_refreshes);
  // A failed download: the preference is emptied, and no temporary file stays.
  EXPECT_TRUE(
      installer_.RetrieveSplashScreen(Description("<Veldrane:Splash HREF='none.bmp'/>"), &progress)
          .IsEmpty());
  // A failed download writes an empty path and still refreshes the logo once.
  EXPECT_EQ("", RawPreference("SplashScreenFile"));
  EXPECT_EQ(1, progress.logo_refreshes);
  EXPECT_THAT(TemporaryFiles(), IsEmpty());
  // A cancelled one: the same.
  manager_.cancel_downloads = true;
  EXPECT_TRUE(
      installer_
          .RetrieveSplashScreen(Description("<Veldrane:Splash HREF='splash.bmp'/>"), &progress)
          .IsEmpty());
  EXPECT_EQ("", RawPreference("SplashScreenFile"));
  EXPECT_THAT(TemporaryFiles(), IsEmpty());
}

TEST_F(InstallQuestionTest, TheCachedSplashImageIsFoundInTheApplicationDirectory) {
  LogoProgressC progress;
  // This directory ends in a backslash, so JoinPath adds none before "pkg.bmp".
  LaunchRequestC request = LaunchRequestC::FromRecord("app", "C:\\apps\\app\\", QVTStringC(),
                                                      nullptr, LaunchPolicyT(), false, false);
  // No image exists yet.
  EXPECT_FALSE(installer_.UseCachedSplashScreen(&request, &progress));
  ASSERT_TRUE(log_testing::WriteFile("C:\\apps\\app\\pkg.bmp", "BM"));
  // Without a progress interaction only the file is looked at.
  EXPECT_TRUE(installer_.UseCachedSplashScreen(&request, nullptr));
  EXPECT_EQ("<missing>", RawPreference("SplashScreenFile"));
  EXPECT_TRUE(installer_.UseCachedSplashScreen(&request, &progress));
  EXPECT_EQ("C:\\apps\\app\\pkg.bmp", RawPreference("SplashScreenFile"));
  EXPECT_EQ(1, progress.logo_refreshes);
  // From the cache the image has the staged name.
  installer_.SetSourceFromCache(true);
  env_.Set("StagedPrefix", "staged");
  // With the source from the cache, only "staged.bmp" counts; the "pkg.bmp" already there is
  // ignored.
  EXPECT_FALSE(installer_.UseCachedSplashScreen(&request, &progress));
  ASSERT_TRUE(log_testing::WriteFile("C:\\apps\\app\\staged.bmp", "BM"));
  EXPECT_TRUE(installer_.UseCachedSplashScreen(&request, &progress));
  EXPECT_EQ("C:\\apps\\app\\staged.bmp", RawPreference("SplashScreenFile"));
  // A request without an application directory has no image.
  LaunchRequestC nowhere = LaunchRequestC::FromRecord("app", nullptr, QVTStringC(), nullptr,
                                                      LaunchPolicyT(), false, false);
  EXPECT_FALSE(installer_.UseCachedSplashScreen(&nowhere, &progress));
}

}  // namespace
}  // namespace install_question_test
