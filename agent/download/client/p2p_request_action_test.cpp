/*
 * Tests the peer-to-peer request action against a fake download service, plus the free digest and
 * percent-escape helpers. The fake expects scripted requests and sends scripted replies. The
 * fixture registers the action's factory, installs an inform interaction that records what it
 * presents, and runs the action from an "osd" launcher's Install the way a launcher drives it:
 * created by class id, given a mode, initialised with a task the launcher owns, executed over the
 * archive, then terminated. Cases check the stop flag, the service's verdict on the requests it
 * received, the action's "P2P" log lines and the inform reports.
 */
#include "agent/download/client/p2p_request_action.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "agent/download/client/download_service_fake_test_util.h"
#include "agent/objectmodel/objects/archive.h"
#include "agent/objectmodel/objects/com_registry.h"
#include "agent/objectmodel/objects/context.h"
#include "agent/objectmodel/objects/task.h"
#include "agent/objectmodel/objects/testing/object_count.h"
#include "agent/objectmodel/objects/testing/test_launcher.h"
#include "agent/ui/quiet_manager.h"
#include "agent/ui/testing/ui_test_util.h"
#include "common/foundation/arrays.h"
#include "common/foundation/encoding_names.h"
#include "common/foundation/testing/text.h"
#include "common/foundation/testing/thread_errors.h"
#include "common/log/log_manager.h"
#include "common/log/testing/log_test_util.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/kit_context.h"

namespace {

using download_testing::FakeDownloadServiceC;
using foundation_testing::ClearThreadErrors;
using foundation_testing::S;
using foundation_testing::Strings;
using foundation_testing::ThreadErrorCodes;
using foundation_testing::Utf8;
using objects_testing::LiveObjectCount;
using objects_testing::TestLauncherRegistrationC;

// ---- Texts and digests

TEST(DecodePercentEscapesTest, EscapesOfTwoHexDigitsBecomeTheirCharacter) {
  // "%2541" decodes once to "%41" because the search resumes past the escape. "a%2" and "%4" keep
  // a '%' that lacks two following characters. "%e9" becomes the system code page's character,
  // expected here in UTF-8 as U+00E9.
  const struct {
    const char* text;
    const char* decoded;  // UTF-8
  } kCases[] = {
      {"a%20b", "a b"},   {"%41%42", "AB"},
      {"a%2", "a%2"},     {"a%", "a%"},
      {"a%zzb", "a%zzb"}, {"%", "%"},
      {"", ""},           {"%%41", "%%41"},
      {"%2541", "%41"},   {"x%e9y", "x\u00e9y"},
      {"%-1z", "%-1z"},   {"%4", "%4"},
      {"a%4142", "aA42"}, {"%0x1", "%0x1"},
      {"%2g%41", "%2gA"}, {"%41%", "A%"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Utf8(DecodePercentEscapes(S(c.text))), c.decoded) << c.text;
  }
}

// "md5:abc" drops the odd 'c'. "MD5:00" gives algorithm 0 because names match case-sensitively.
// "crc:1234" keeps the bytes under algorithm 0. "md5:a:b" splits at the first ':' and reads the
// pair "a:" as byte 0.
TEST(DigestSpecTest, TheTextGivesTheAlgorithmAndTheBytes) {
  const struct {
    const char* text;
    std::int32_t algorithm;
    std::vector<std::uint8_t> bytes;
  } kCases[] = {
      {"md5:00ff", 1, {0x00, 0xff}},  {"md5:abc", 1, {0xab}},
      {"sha1:0A0b", 2, {0x0a, 0x0b}}, {"sha256:", 3, {}},
      {"MD5:00", 0, {0x00}},          {"crc:1234", 0, {0x12, 0x34}},
      {"md5:zz11", 1, {0x00, 0x11}},  {"md5:a:b", 1, {0x00}},
  };
  for (const auto& c : kCases) {
    DigestSpecC digest;
    digest.Parse(S(c.text));
    EXPECT_EQ(digest.Algorithm(), c.algorithm) << c.text;
    EXPECT_EQ(std::vector<std::uint8_t>(digest.Bytes(), digest.Bytes() + digest.Length()), c.bytes)
        << c.text;
    const DlDigestC request = digest.ForRequest();
    EXPECT_EQ(request.algorithm, c.algorithm);
    // The request's length follows the parsed bytes, including 0 for "sha256:".
    EXPECT_EQ(request.length, c.bytes.size());
  }
  // Without ':' the algorithm stays and the old bytes go.
  DigestSpecC digest;
  digest.Parse(S("sha256:0102030405"));
  digest.Parse(S("ff"));
  EXPECT_EQ(digest.Algorithm(), 3);
  ASSERT_EQ(digest.Length(), 1u);
  EXPECT_EQ(digest.Bytes()[0], 0xff);
}

TEST(DigestSpecTest, NamesAndNumbersMatchExactly) {
  EXPECT_EQ(Utf8(DigestTypeName(1)), "md5");
  EXPECT_EQ(Utf8(DigestTypeName(2)), "sha1");
  EXPECT_EQ(Utf8(DigestTypeName(3)), "sha256");
  EXPECT_EQ(Utf8(DigestTypeName(0)), "unknown");
  EXPECT_EQ(Utf8(DigestTypeName(4)), "unknown");
  EXPECT_EQ(DigestTypeFromName(S("sha256")), 3);
  EXPECT_EQ(DigestTypeFromName(S("Sha1")), 0);
  EXPECT_EQ(DigestTypeFromName(S("md5 ")), 0);
}

// ---- The action

// The quiet manager with an inform that records what it presents.
class RecordingInformManagerC final : public ngq_InteractionManagerC {
 public:
  RecordingInformManagerC() : ngq_InteractionManagerC(nullptr) {}
  // Only the inform interaction is replaced by the recorder; every other id falls through to the
  // quiet manager.
  ngi_InteractionI* GetInteraction(std::int32_t id) override {
    return id == InteractionIdInform ? &inform : ngq_InteractionManagerC::GetInteraction(id);
  }
  ui_testing::RecordingInformC inform;
};

// A time value the given number of seconds before now.
std::int64_t SecondsAgo(std::int64_t seconds) {
  // This uses the real clock, because actions run through the launcher keep the default system
  // clock. With a 60-second time-out, 5 s ago goes on and 3600 s ago stalls.
  return DateTimeC::Now(false).Value().Count() - seconds * kTimeUnitsPerSecond;
}

// What one run of the action over an archive gave.
struct RunT {
  // The fields start at values no run produces, so a launcher that never reaches the action leaves
  // them visibly unset.
  plat::HRESULT initialize = plat::E_UNEXPECTED;
  plat::HRESULT execute = plat::E_UNEXPECTED;
  std::int32_t stop = -1;
};

// A machine root with a temporary folder, a launcher for "osd" archives that runs the action as
// a launcher does (created by class id, initialised with a task it owns, run over its archive,
// terminated), and the download service of the case.
class P2PRequestActionTest : public ::testing::Test {
 protected:
  // The default relative base URL makes request paths fall under "pkgs/app/". C:\temp is created
  // under the machine root so the temporary folder exists.
  void SetUp() override {
    environment_.Set("TempDirectory", "C:\\temp");
    environment_.Set("BaseURL-Relative", "pkgs/app/old.osd");
    std::filesystem::create_directories(environment_.RootPath() + "/drive_c/temp");
    GetCurrentContext()->SetInteractionManager(&manager_);
    GetLogManager();
    // The fixture holds one reference to the context it created, and TearDown releases it.
    context_->AddRef();
    factory_ = new KrlP2PRequestActionFactoryC();
    ASSERT_EQ(GetComRegistry()->RegisterClassObject(CLSID_KrlP2PRequestAction, factory_, &cookie_),
              plat::S_OK);
    // Clearing here keeps set-up errors out of each case's error checks.
    ClearThreadErrors();
  }
  void TearDown() override {
    // Every archive the launcher ran must be released by the end of the case.
    EXPECT_EQ(osd_.Record().alive, 0);
    GetComRegistry()->RevokeClassObject(cookie_);
    factory_->Release();
    context_->Release();
    GetCurrentContext()->SetInteractionManager(nullptr);
    ReleaseLogManager(true);
    ClearThreadErrors();
  }

  void Serve(const std::string& steps) {
    // A fresh fake per call, so each case starts from its own script. Start answers the empty text
    // on success.
    service_ = std::make_unique<FakeDownloadServiceC>(environment_.RootPath());
    ASSERT_EQ(service_->Start(steps), "");
  }
  std::string ServiceVerdict() { return service_->Verdict(); }

  // Runs an archive with the attributes through the launcher, whose Install runs the action in
  // the mode.
  RunT Run(std::int32_t mode, const std::vector<std::pair<const char*, const char*>>& attributes) {
    RunT run;
    // The lambda captures run by reference. That is sound because Install calls the lambda before
    // Run returns.
    osd_.Script().on_install = [&](ArchiveLauncherI* launcher, QVTKRContextI* context,
                                   QVTKRLComponentI* archive) {
      void* object = nullptr;
      const plat::HRESULT made = GetComRegistry()->CreateInstance(CLSID_KrlP2PRequestAction,
                                                                  IID_P2PRequestActionI, &object);
      if (plat::FAILED(made)) return made;
      auto* action = static_cast<P2PRequestActionI*>(object);
      action->SetRequestMode(mode);
      auto* task = new KrlTaskC();  // the task the launcher's tree would run the action in
      task->AddRef();
      // The launcher becomes the task's owner, so Initialize finds the logger through the owner's
      // context, as it would in a real tree.
      task->put_Owner(launcher);
      run.initialize = action->Initialize(task, context);
      run.execute = action->Execute(archive, &run.stop);
      // Terminate comes before the last Release, the same order a launcher uses.
      action->Terminate();
      action->Release();
      task->Release();
      return plat::S_OK;
    };
    {
      KrlArchiveC archive(&summary_, nullptr, context_);
      archive.AddRef();
      archive.SetAttribute("archiveType", "osd");
      for (const auto& [name, value] : attributes) archive.SetAttribute(name, value);
      EXPECT_EQ(archive.Install(), plat::S_OK);
    }
    return run;
  }

  // The log lines of the action (category 'N' lines that start "P2P").
  static std::vector<std::string> P2PLogLines() {
    std::vector<std::string> lines;
    for (const std::string& line : log_testing::ReadLogTexts()) {
      // rfind with start 0 tests only the prefix.
      if (line.rfind("P2P", 0) == 0) lines.push_back(line);
    }
    return lines;
  }

  log_testing::LogTestEnvironment environment_;
  RecordingInformManagerC manager_;
  TestLauncherRegistrationC osd_{"osd", {}};
  KrlContextC* context_ = new KrlContextC();
  PkgSummaryC summary_;
  KrlP2PRequestActionFactoryC* factory_ = nullptr;
  plat::DWORD cookie_ = 0;
  std::unique_ptr<FakeDownloadServiceC> service_;
};

constexpr char kMd5Text[] = "00112233445566778899aabbccddeeff";

TEST_F(P2PRequestActionTest, EachModeAsksTheServiceForTheArchivesFile) {
  environment_.Set("NetworkTimeout", "60");
  environment_.Set("IgnoreConnectionWindows", "true");
  // Every mode expects the decoded path in backslash form, algorithm 1 and the MD5 bytes, and the
  // size 5000 read from "xferSize".
  const std::string file = R"("path": "pkgs\\app\\new one.cab", "alg": 1, "digest": ")" +
                           std::string(kMd5Text) + R"(", "size": 5000)";
  const struct {
    std::int32_t mode;
    std::string steps;
    std::vector<std::string> log;
  } kCases[] = {
      {0,
       R"([{"op": "expect", "type": 513, )" + file + R"(}, {"op": "reply", "type": 256}])",
       {"P2P check request for URL pkgs/app/new one.cab"}},
      {1,
       R"([{"op": "expect", "type": 512, )" + file +
           R"(, "windows": 1}, {"op": "reply", "type": 256}])",
       {"P2P get (sync=0) request for URL pkgs/app/new one.cab"}},
      {2,
       R"([{"op": "expect", "type": 512, )" + file +
           R"(, "windows": 1, "activity": 1},
           {"op": "reply", "type": 260, "name": "Fetching", "total": 5000, "done": 10,
            "second": )" +
           std::to_string(SecondsAgo(5)) + R"(},
           {"op": "expect", "type": 517, )" +
           file + R"(, "windows": 1, "activity": 1},
           {"op": "reply", "type": 256}])",
       {"P2P get (sync=1) request for URL pkgs/app/new one.cab"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.mode);
    Serve(c.steps);
    // Only the lines this case adds are compared; earlier cases' lines are taken from the log
    // first.
    const std::vector<std::string> log_before = P2PLogLines();
    const RunT run =
        Run(c.mode, {{"href", "new%20one.cab"}, {"MD5", kMd5Text}, {"xferSize", "5000"}});
    EXPECT_EQ(run.initialize, plat::S_OK);
    EXPECT_EQ(run.execute, plat::S_OK);
    EXPECT_EQ(run.stop, 0);
    EXPECT_EQ(ServiceVerdict(), "ok");
    std::vector<std::string> expected = log_before;
    // The order matches Execute: the digest line, then the size line, then the request line.
    expected.push_back(std::string("P2P expected MD5 digest is ") + kMd5Text);
    expected.push_back("P2P expected transfer size is 5000 (compression=0)");
    expected.insert(expected.end(), c.log.begin(), c.log.end());
    EXPECT_EQ(P2PLogLines(), expected);
    // A request that succeeds adds no errors, so nothing is presented.
    EXPECT_TRUE(manager_.inform.reports.empty());
  }
}

TEST_F(P2PRequestActionTest, TheRequestPathAndDigestFollowTheArchivesAttributes) {
  const struct {
    const char* relative;
    std::vector<std::pair<const char*, const char*>> attributes;
    const char* expect;  // the request's fields
  } kCases[] = {
      {"pkgs/app/old.osd",
       {{"href", "new.cab"}, {"MD5", "00ff"}},
       R"("path": "pkgs\\app\\new.cab", "alg": 1, "digest": "00ff")"},
      {"base", {{"href", "new.cab"}}, R"("path": "basenew.cab")"},
      {"pkgs/",
       {{"href", ""}, {"stageName", "C:\\temp\\here.osd"}, {"xferSize", "x"}},
       R"("path": "pkgs")"},
      {"a/b/",
       {{"href", "c%41.cab"}, {"MD5", "abc"}, {"xferSize", "0x10"}},
       R"("path": "a\\b\\cA.cab", "alg": 1, "digest": "ab", "size": 16)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.relative);
    environment_.Set("BaseURL-Relative", c.relative);
    ASSERT_TRUE(log_testing::WriteFile("C:\\temp\\here.osd", "<softpkg/>"));
    Serve(std::string(R"([{"op": "expect", "type": 513, )") + c.expect +
          R"(}, {"op": "reply", "type": 256}])");
    const RunT run = Run(kP2PModeCheck, c.attributes);
    EXPECT_EQ(run.stop, 0);
    EXPECT_EQ(ServiceVerdict(), "ok");
  }
}

TEST_F(P2PRequestActionTest, AStalledSyncGetStopsTheTaskThoughTheGetReturnsZero) {
  environment_.Set("NetworkTimeout", "60");
  // An activity an hour old against a 60-second time-out makes OnActivity end the get. The get
  // still returns 0, and the stop comes from the time-out flag.
  Serve(R"([{"op": "expect", "type": 512, "path": "pkgs\\app\\a.cab", "activity": 1},
            {"op": "reply", "type": 260, "name": "Waiting", "second": )" +
        std::to_string(SecondsAgo(3600)) + R"(},
            {"op": "eof"}])");
  const RunT run = Run(kP2PModeSyncGet, {{"href", "a.cab"}});
  EXPECT_EQ(run.execute, plat::S_OK);
  EXPECT_EQ(run.stop, 1);
  EXPECT_EQ(ServiceVerdict(), "ok");
  ASSERT_EQ(manager_.inform.reports.size(), 1u);
  EXPECT_EQ(manager_.inform.reports[0].status, kP2PSyncTimedOut);
  EXPECT_EQ(manager_.inform.reports[0].kind, InformKindError);
  // The log shows status 0 because PresentErrors logs before it turns the status into an error.
  EXPECT_EQ(P2PLogLines().back(), "P2P request returned error 0");
}

// Errors the service sends are presented through the inform interaction; a warning leaves the
// request's status as it is, an error makes it one.
TEST_F(P2PRequestActionTest, AnErrorEntryFromTheServiceReachesTheInformInteraction) {
  // The severity the fake sends decides how the inform interaction presents the entry. In the
  // third case the status is non-zero, so even a warning stops the task.
  const struct {
    const char* name;
    std::uint32_t code;
    std::int32_t severity;
    std::int32_t kind;
    std::int32_t stop;
    const char* log;
  } kCases[] = {
      {"a warning after success", 0, 3, InformKindWarning, 0, "P2P request returned warning 0"},
      {"an error after success", 0, 4, InformKindError, 1, "P2P request returned error 0"},
      {"a failure with a warning", 0xE0010203, 3, InformKindWarning, 1,
       "P2P request returned warning 0xe0010203"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    manager_.inform.reports.clear();
    Serve(R"([{"op": "expect", "type": 513, "path": "pkgs\\app\\x.cab"},
              {"op": "reply", "type": 257, "count": 1},
              {"op": "reply", "type": 258, "code": )" +
          std::to_string(c.code) + R"(, "severity": )" + std::to_string(c.severity) +
          R"(, "text": "Disk nearly full"}])");
    const RunT run = Run(kP2PModeCheck, {{"href", "x.cab"}});
    EXPECT_EQ(run.stop, c.stop);
    EXPECT_EQ(ServiceVerdict(), "ok");
    ASSERT_EQ(manager_.inform.reports.size(), 1u);
    EXPECT_EQ(manager_.inform.reports[0].kind, c.kind);
    EXPECT_EQ(manager_.inform.reports[0].status, c.code);
    EXPECT_EQ(manager_.inform.reports[0].message, "Disk nearly full");
    EXPECT_EQ(P2PLogLines().back(), c.log);
    // Presenting takes the errors out of the thread's buffer.
    EXPECT_TRUE(ThreadErrorCodes().empty());
  }
}

TEST_F(P2PRequestActionTest, WithoutAServiceTheRequestFailsAndItsErrorIsPresented) {
  // No fake is started, so the client cannot reach a service and the get's failure is the
  // presented error.
  const RunT run = Run(kP2PModeGet, {{"href", "a.cab"}});
  EXPECT_EQ(run.execute, plat::S_OK);
  EXPECT_EQ(run.stop, 1);
  ASSERT_EQ(manager_.inform.reports.size(), 1u);
  EXPECT_EQ(manager_.inform.reports[0].status, kDlServiceNoResponse);
}

// The time-out of one get is not reported by the requests after it.
TEST_F(P2PRequestActionTest, ACheckAfterAStalledGetIsNotStopped) {
  environment_.Set("NetworkTimeout", "60");
  Serve(R"([{"op": "expect", "type": 512, "path": "pkgs\\app\\a.cab", "activity": 1},
            {"op": "reply", "type": 260, "name": "Waiting", "second": )" +
        std::to_string(SecondsAgo(3600)) + R"(},
            {"op": "expect", "type": 513, "path": "pkgs\\app\\a.cab"},
            {"op": "reply", "type": 256}])");
  // The action is made directly, not through the launcher, so one object runs both requests.
  auto* action = new KrlP2PRequestActionC();
  action->AddRef();
  auto* component = new KrlComponentC();
  component->AddRef();
  component->SetAttribute("href", "a.cab");
  // With no task there is no owner and no logger, so Log writes nothing.
  EXPECT_EQ(action->Initialize(nullptr, context_), plat::S_OK);
  std::int32_t stop = -1;
  action->SetRequestMode(kP2PModeSyncGet);
  EXPECT_EQ(action->Execute(component, &stop), plat::S_OK);
  EXPECT_EQ(stop, 1);
  action->SetRequestMode(kP2PModeCheck);
  // Execute resets timed_out_ first, so the earlier stall does not stop this check.
  EXPECT_EQ(action->Execute(component, &stop), plat::S_OK);
  EXPECT_EQ(stop, 0);
  // A null stop pointer is refused before anything else is done.
  EXPECT_EQ(action->Execute(component, nullptr), plat::E_INVALIDARG);
  action->Terminate();
  action->Release();
  component->Release();
  EXPECT_EQ(ServiceVerdict(), "ok");
}

TEST_F(P2PRequestActionTest, AnUnknownModeAsksNothingAndGoesOn) {
  Serve(R"([{"op": "eof"}])");
  // Mode 7 falls into the switch's default branch and sends nothing; with no errors the stop flag
  // is 0.
  const RunT run = Run(7, {{"href", "a.cab"}});
  EXPECT_EQ(run.stop, 0);
  EXPECT_EQ(ServiceVerdict(), "ok");
}

TEST_F(P2PRequestActionTest, TheRootUrlsReachTheService) {
  // The fake expects the URL count first, then each URL in the order given.
  Serve(R"([{"op": "expect", "type": 514, "count": 2},
            {"op": "expect", "type": 515, "url": "http://a.example/pkgs/"},
            {"op": "expect", "type": 515, "url": "http://b/"},
            {"op": "reply", "type": 256}])");
  void* object = nullptr;
  ASSERT_EQ(
      GetComRegistry()->CreateInstance(CLSID_KrlP2PRequestAction, IID_P2PRequestActionI, &object),
      plat::S_OK);
  auto* action = static_cast<P2PRequestActionI*>(object);
  // The fake is already running when the action is created, so the client connects.
  EXPECT_EQ(action->IsServiceAvailable(), plat::S_OK);
  EXPECT_EQ(action->SetRootUrls(Strings({"http://a.example/pkgs/", "http://b/"})), plat::S_OK);
  action->Release();
  EXPECT_EQ(ServiceVerdict(), "ok");
}

TEST_F(P2PRequestActionTest, TheActionsViews) {
  const std::int32_t objects_before = LiveObjectCount();
  auto* action = new KrlP2PRequestActionC();
  action->AddRef();
  // No fake runs in this case, so the client is not connected.
  EXPECT_EQ(static_cast<P2PRequestActionI*>(action)->IsServiceAvailable(), plat::E_FAIL);
  const struct {
    const plat::IID* iid;
    void* expected;
  } kViews[] = {
      {&plat::IID_IUnknown, static_cast<QVTKRLActionI*>(static_cast<KrlUIActionC*>(action))},
      {&IID_QVTKRLActionI, static_cast<QVTKRLActionI*>(static_cast<KrlUIActionC*>(action))},
      {&IID_P2PRequestActionI, static_cast<P2PRequestActionI*>(action)},
  };
  for (const auto& view : kViews) {
    void* found = nullptr;
    EXPECT_EQ(action->QueryInterface(*view.iid, &found), plat::S_OK);
    EXPECT_EQ(found, view.expected);
    static_cast<plat::IUnknown*>(found)->Release();
    // Through the P2PRequestActionI view the same answers.
    found = nullptr;
    EXPECT_EQ(static_cast<P2PRequestActionI*>(action)->QueryInterface(*view.iid, &found),
              plat::S_OK);
    EXPECT_EQ(found, view.expected);
    static_cast<plat::IUnknown*>(found)->Release();
  }
  void* collection = nullptr;
  EXPECT_EQ(action->QueryInterface(IID_QVTAttributeCollectionI, &collection), plat::S_OK);
  QVTAttributeCollectionI* attributes = nullptr;
  action->get_Attributes(&attributes);
  EXPECT_EQ(collection, attributes);
  attributes->Release();
  static_cast<plat::IUnknown*>(collection)->Release();
  void* dispatch = nullptr;
  EXPECT_EQ(action->QueryInterface(plat::IID_IDispatch, &dispatch), plat::S_OK);
  static_cast<plat::IUnknown*>(dispatch)->Release();
  EXPECT_EQ(action->QueryInterface(IID_P2PRequestActionI, nullptr), plat::E_INVALIDARG);
  // A non-null starting value shows that a refused query clears the out-pointer.
  void* none = &collection;
  EXPECT_EQ(action->QueryInterface(IID_QVTKRLTaskI, &none), plat::E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  action->Release();
  // Through the factory, as the set-up makes it: nothing is left once it is let go.
  void* made = nullptr;
  EXPECT_EQ(factory_->CreateInstance(nullptr, IID_P2PRequestActionI, &made), plat::S_OK);
  static_cast<P2PRequestActionI*>(made)->Release();
  // Back to the starting live-object count: the factory-made action and its client are freed.
  EXPECT_EQ(LiveObjectCount(), objects_before);
}

// The stall is measured against the action's clock: an activity exactly the time-out old goes
// on, one a second older stops the get; without a time-out nothing stops it.
TEST_F(P2PRequestActionTest, AnActivityOlderThanTheTimeOutStopsTheGet) {
  // A fixed clock makes the ages exact. It is static so the capture-less lambda below can use it
  // and still convert to a function pointer.
  static const DateTimeC kNow = DateTimeC::FromFields(2026, 3, 1, 12, 0, 0, false);
  const struct {
    const char* timeout;
    std::int64_t age_seconds;  // -1: no second time
    bool goes_on;
  } kCases[] = {
      {"60", 60, true}, {"60", 61, false},   {"0", 100000, true},   {"-5", 100000, true},
      {"60", -1, true}, {"0x3c", 61, false}, {"60s", 100000, true}, {"1", 0, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.timeout) + " " + std::to_string(c.age_seconds));
    ClearThreadErrors();
    environment_.Set("NetworkTimeout", c.timeout);
    auto* action = new KrlP2PRequestActionC();
    action->AddRef();
    ClearThreadErrors();  // the client's failed connection
    action->SetClock([] { return kNow; });
    EXPECT_EQ(action->Initialize(nullptr, context_), plat::S_OK);
    DownloadActivityC activity;
    if (c.age_seconds >= 0) {
      activity.second_time = DateTimeC::FromValue(
          TimeValueC(kNow.Value().Count() - c.age_seconds * kTimeUnitsPerSecond), false);
    }
    EXPECT_EQ(action->OnActivity(activity), c.goes_on);
    EXPECT_EQ(ThreadErrorCodes(), c.goes_on ? std::vector<std::uint32_t>{}
                                            : std::vector<std::uint32_t>{kP2PSyncTimedOut});
    action->Terminate();
    action->Release();
  }
}

}  // namespace
