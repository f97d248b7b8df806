#include "agent/download/client/base_url.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/download/client/net_prefs.h"
#include "agent/driver_base/command_line_processor.h"
#include "common/appprefs/app_settings.h"
#include "common/appprefs/testing/app_test_util.h"
#include "common/files/file_name.h"
#include "common/files/file_service.h"
#include "common/foundation/arrays.h"
#include "common/foundation/testing/text.h"
#include "common/log/log_manager.h"
#include "common/log/testing/log_test_util.h"
#include "common/netlib/url_record.h"
#include "common/prefs/env_environment.h"
#include "common/prefs/env_param.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/preference_names.h"
#include "common/prefs/testing/pref_store.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/registry.h"
#include "platform/testing/layer_files.h"
#include "platform/testing/planted_files.h"

namespace {

using foundation_testing::S;
using foundation_testing::Utf8;
using ::testing::ElementsAre;

namespace N = PreferenceNames;

// The log is written in the system code page (1252), where the quotation marks are 0x93, 0x94.
std::string Q(const std::string& text) { return "\x93" + text + "\x94"; }

class BaseUrlTest : public ::testing::Test {
 protected:
  // The log manager a test made goes with the test's machine root, so that the next test's lines
  // reach the next test's log.
  void TearDown() override { ReleaseLogManager(true); }

  void Set(const PreferenceNameC& name, const std::string& value) {
    EnvPreferencesC().SetValueByName(name, S(value), true);
  }
  // The raw value, "<unset>" when the store has no such preference.
  std::string Raw(const PreferenceNameC& name) {
    env_EnvironmentI* store = env_GetCurrentStore();
    if (!store->Contains(name.Get())) return "<unset>";
    return Utf8(store->Get(env_EnvOptsC(name.Get(), 0))->GetValue());
  }
  std::vector<std::string> Values(const PreferenceIdC& id) {
    return ValuesOf(env_GetCurrentStore()->Find(id));
  }
  static std::vector<std::string> ValuesOf(KrlEnvParamI* parameter) {
    std::vector<std::string> values;
    if (parameter->IsEmpty()) return values;
    parameter->MoveFirst();
    for (;;) {
      values.push_back(Utf8(parameter->GetValue()));
      if (parameter->IsAtLast()) break;
      parameter->MoveNext();
    }
    return values;
  }

  log_testing::LogTestEnvironment log_;
  zud_BaseUrlC base_;
};

TEST_F(BaseUrlTest, TwoCandidatesFailOverInOrder) {
  EXPECT_TRUE(base_.AddRoot(S("http://a/")));
  EXPECT_TRUE(base_.AddRoot(S("http://b/")));
  Set(N::BaseURL_Relative, "packages/x.osd");
  EXPECT_EQ(2, base_.CountCandidateRoots());
  UrlTargetC target("x.osd", nullptr);
  EXPECT_STREQ("http://a/packages/x.osd", base_.GetCurrentBase(&target));
  EXPECT_EQ(1, base_.CountCandidateRoots());
  EXPECT_EQ("http://a/packages/x.osd", Raw(N::BaseURL_Current));
  base_.MarkCurrentAsBad();
  EXPECT_EQ(std::vector<std::string>{"http://a/"}, Values(N::BaseURL_Bad));
  EXPECT_EQ("<unset>", Raw(N::BaseURL_Root));
  EXPECT_EQ("<unset>", Raw(N::BaseURL_Current));
  EXPECT_STREQ("http://b/packages/x.osd", base_.GetCurrentBase(&target));
  EXPECT_EQ(0, base_.CountCandidateRoots());
  // The discarded root never comes back; the root in use is not offered twice.
  EXPECT_FALSE(base_.AddRoot(S("http://a/")));
  EXPECT_FALSE(base_.AddRoot(S("http://b/")));
  EXPECT_FALSE(base_.AddRoot(S("")));
  // No candidate left: an empty root, and the relative path alone.
  base_.MarkCurrentAsBad();
  EXPECT_STREQ("packages/x.osd", base_.GetCurrentBase(&target));
  base_.MarkCurrentAsBad();  // nothing in use: nothing discarded, no warning
  EXPECT_EQ((std::vector<std::string>{"http://a/", "http://b/"}), Values(N::BaseURL_Bad));
  EXPECT_THAT(
      log_testing::ReadLogTexts(),
      ElementsAre(
          "Base URL " + Q("http://a/") + " appended to the list",
          "Base URL " + Q("http://b/") + " appended to the list",
          "Base URL " + Q("http://a/") + " will be used",
          "Unable to access " + Q("http://a/") + "; server has been discarded from failover list",
          "Base URL " + Q("http://b/") + " will be used",
          "Unable to access " + Q("http://b/") + "; server has been discarded from failover list",
          "Base URL " + Q("") + " will be used"));
}

// Which failover lists a root offered leaves in the store: the candidates' list always (unless
// the root is empty), the discarded one unless the root was a candidate or in use.
TEST_F(BaseUrlTest, AnOfferedRootLeavesTheListsItsChecksReached) {
  const auto name = [](const PreferenceIdC& id) {
    return static_cast<const env_EnvOptsC&>(id).GetName();
  };
  const struct {
    const char* what;
    const char* root_in_use;  // BaseURL-Root before the offer
    const char* candidate;    // a candidate before the offer, the discarded list then removed
    const char* discarded;    // a discarded root before the offer
    const char* offered;
    bool added;
    bool good_listed;
    bool bad_listed;
  } cases[] = {
      {"a new root", "", "", "", "http://n/", true, true, true},
      {"the root in use", "http://r/", "", "", "http://r/", false, true, false},
      {"a candidate", "", "http://c/", "", "http://c/", false, true, false},
      {"a discarded root", "", "", "http://d/", "http://d/", false, true, true},
      {"an empty root", "", "", "", "", false, false, false},
  };
  env_EnvironmentI* store = env_GetCurrentStore();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    base_.ClearFailover();
    if (*c.root_in_use != '\0') Set(N::BaseURL_Root, c.root_in_use);
    if (*c.candidate != '\0') {
      store->Get(N::BaseURL_Good)->AddValue(S(c.candidate), false);
      store->Remove(name(N::BaseURL_Bad));
    }
    if (*c.discarded != '\0') store->Get(N::BaseURL_Bad)->AddValue(S(c.discarded), false);
    EXPECT_EQ(base_.AddRoot(S(c.offered)), c.added);
    EXPECT_EQ(store->Contains(name(N::BaseURL_Good)), c.good_listed);
    EXPECT_EQ(store->Contains(name(N::BaseURL_Bad)), c.bad_listed);
  }
}

TEST_F(BaseUrlTest, TargetNameIsAppendedOnlyToABaseEndingWithSlash) {
  const struct {
    const char* relative;
    const char* name;
    const char* base;
  } cases[] = {
      {"", "setup.osd", "http://a/setup.osd"},
      {"packages/", "setup.osd", "http://a/packages/setup.osd"},
      {"packages/other.osd", "setup.osd", "http://a/packages/other.osd"},
      {"packages/", nullptr, "http://a/packages/"},
      // A name beyond ASCII (system code page) comes out in the same bytes.
      {"packages/", "caf\xe9 \x80.osd", "http://a/packages/caf\xe9 \x80.osd"},
  };
  for (const auto& c : cases) {
    base_.ClearFailover();
    base_.AddRoot(S("http://a/"));
    Set(N::BaseURL_Relative, c.relative);
    UrlTargetC target(c.name, nullptr);
    EXPECT_STREQ(c.base, base_.GetCurrentBase(&target)) << c.relative;
  }
  base_.ClearFailover();
  UrlTargetC target("setup.osd", nullptr);
  EXPECT_STREQ("setup.osd", base_.GetCurrentBase(&target));
}

TEST_F(BaseUrlTest, AddBaseSplitsRootAndRelativePath) {
  URLRecordC url("http://user:pw@server/base/packages/office/setup.osd", nullptr);
  base_.AddBaseUrl(url);
  EXPECT_EQ(std::vector<std::string>{"http://user:pw@server/base/"}, Values(N::BaseURL_Good));
  EXPECT_EQ("packages/office/setup.osd", Raw(N::BaseURL_Relative));
  EXPECT_EQ("packages/office/setup.osd", Raw(N::BaseURL_Current));  // no root in use yet
  // A URL without a recognisable root changes nothing.
  base_.AddBase("office/setup.osd");
  EXPECT_EQ("packages/office/setup.osd", Raw(N::BaseURL_Relative));
}

TEST_F(BaseUrlTest, LocationPreferencesFollowTheRootInUse) {
  base_.AddBase("http://server/base/packages/office/setup.osd");
  base_.SetLocationPreferences();
  EXPECT_EQ("http://server/base/packages/office/setup.osd", Raw(N::InstallURL));
  EXPECT_EQ("http://server/base/packages/office/", Raw(N::BaseURL));
  EXPECT_EQ("http://server/base/", Raw(N::CurrentRootURL));
  EXPECT_EQ("http://server/base/packages/", Raw(N::AllPkgBaseURL));
  EXPECT_STREQ("http://server/base/packages/office/setup.osd", GetInstallUrl());
}

TEST_F(BaseUrlTest, AdjustBasesRelativeMovesTheRelativePath) {
  base_.AddBase("http://server/base/packages/office/setup.osd");
  ASSERT_EQ("http://server/base/", Utf8(base_.GetCurrentRoot()));
  base_.AdjustBasesRelative("../tools/t.osd");
  EXPECT_EQ("packages/tools/t.osd", Raw(N::BaseURL_Relative));
  EXPECT_EQ("http://server/base/packages/tools/t.osd", Raw(N::BaseURL_Current));
  base_.AdjustBasesRelative("/other/o.osd");
  EXPECT_EQ("other/o.osd", Raw(N::BaseURL_Relative));
  base_.AdjustBasesRelative("http://mirror/m/packages/p.osd");
  EXPECT_EQ("<unset>", Raw(N::BaseURL_Root));
  EXPECT_EQ(std::vector<std::string>{"http://mirror/m/"}, Values(N::BaseURL_Good));
  EXPECT_EQ("packages/p.osd", Raw(N::BaseURL_Relative));
}

TEST_F(BaseUrlTest, AdjustBasesRelativeLogsAlsoWhatChangesNothing) {
  base_.AddBase("http://server/base/packages/office/setup.osd");
  ASSERT_EQ("http://server/base/", Utf8(base_.GetCurrentRoot()));
  // An empty reference resolves to the relative path itself.
  base_.AdjustBasesRelative("");
  EXPECT_EQ("packages/office/setup.osd", Raw(N::BaseURL_Relative));
  EXPECT_EQ("http://server/base/packages/office/setup.osd", Raw(N::BaseURL_Current));
  // Nothing to resolve against and nothing to resolve: the relative path stays unset.
  base_.ClearFailover();
  base_.AdjustBasesRelative(nullptr);
  EXPECT_EQ("<unset>", Raw(N::BaseURL_Relative));
  EXPECT_EQ("<unset>", Raw(N::BaseURL_Current));
  // A relative path without one to resolve against is taken as it is, after the raw root.
  Set(N::BaseURL_Root, "$(DownloadRootURL)/");
  base_.AdjustBasesRelative("tools/t.osd");
  EXPECT_EQ("tools/t.osd", Raw(N::BaseURL_Relative));
  EXPECT_EQ("$(DownloadRootURL)/tools/t.osd", Raw(N::BaseURL_Current));
  EXPECT_THAT(log_testing::ReadLogTexts(),
              ElementsAre("Base URL " + Q("http://server/base/") + " appended to the list",
                          "Base URL " + Q("http://server/base/") + " will be used",
                          "Base URL adjusted to " + Q(""), "Base URL adjusted to " + Q(""),
                          "Base URL adjusted to " + Q("tools/t.osd")));
}

struct FailoverStepT {
  const char* operation;  // "AddRoot", "AddBase", "Base" (GetCurrentBase), "Bad", "Adjust"
  const char* argument;   // the root, URL, target name or adjustment
  const char* result;     // AddRoot's answer ("true"/"false") or GetCurrentBase's text
  const char* good;
  const char* bad;
  const char* root;
  const char* current;
  const char* relative;
  std::int32_t candidates;
};

class FailoverWalkTest : public BaseUrlTest {
 protected:
  std::string Joined(const PreferenceIdC& id) {
    std::string joined;
    for (const std::string& value : Values(id)) joined += (joined.empty() ? "" : "|") + value;
    return joined;
  }
  std::string Run(const FailoverStepT& step) {
    const std::string operation = step.operation;
    if (operation == "AddRoot") return base_.AddRoot(S(step.argument)) ? "true" : "false";
    if (operation == "AddBase") base_.AddBase(step.argument);
    if (operation == "Bad") base_.MarkCurrentAsBad();
    if (operation == "Adjust") base_.AdjustBasesRelative(step.argument);
    if (operation == "Base") {
      UrlTargetC target(step.argument, nullptr);
      return base_.GetCurrentBase(&target);
    }
    return "";
  }
  void Walk(const std::vector<FailoverStepT>& steps) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
      const FailoverStepT& step = steps[i];
      SCOPED_TRACE("step " + std::to_string(i + 1) + ": " + step.operation + " " +
                   (step.argument != nullptr ? step.argument : "<null>"));
      EXPECT_EQ(Run(step), step.result);
      EXPECT_EQ(Joined(N::BaseURL_Good), step.good);
      EXPECT_EQ(Joined(N::BaseURL_Bad), step.bad);
      EXPECT_EQ(Raw(N::BaseURL_Root), step.root);
      EXPECT_EQ(Raw(N::BaseURL_Current), step.current);
      EXPECT_EQ(Raw(N::BaseURL_Relative), step.relative);
      EXPECT_EQ(base_.CountCandidateRoots(), step.candidates);
    }
  }
};

TEST_F(FailoverWalkTest, MarkingBadUntilNoCandidateRemains) {
  const std::string u = "<unset>";
  Walk({
      {"AddBase", "http://a/base/packages/x.osd", "", "http://a/base/", "", u.c_str(),
       "packages/x.osd", "packages/x.osd", 1},
      {"AddRoot", "http://b/", "true", "http://a/base/|http://b/", "", u.c_str(), "packages/x.osd",
       "packages/x.osd", 2},
      {"AddRoot", "ftp://c/", "true", "http://a/base/|http://b/|ftp://c/", "", u.c_str(),
       "packages/x.osd", "packages/x.osd", 3},
      {"Base", "x.osd", "http://a/base/packages/x.osd", "http://b/|ftp://c/", "", "http://a/base/",
       "http://a/base/packages/x.osd", "packages/x.osd", 2},
      // Asked again, the root in use stays.
      {"Base", "x.osd", "http://a/base/packages/x.osd", "http://b/|ftp://c/", "", "http://a/base/",
       "http://a/base/packages/x.osd", "packages/x.osd", 2},
      {"Bad", nullptr, "", "http://b/|ftp://c/", "http://a/base/", u.c_str(), u.c_str(),
       "packages/x.osd", 2},
      {"AddRoot", "http://a/base/", "false", "http://b/|ftp://c/", "http://a/base/", u.c_str(),
       u.c_str(), "packages/x.osd", 2},
      {"Base", "x.osd", "http://b/packages/x.osd", "ftp://c/", "http://a/base/", "http://b/",
       "http://b/packages/x.osd", "packages/x.osd", 1},
      {"AddRoot", "http://b/", "false", "ftp://c/", "http://a/base/", "http://b/",
       "http://b/packages/x.osd", "packages/x.osd", 1},
      {"Bad", nullptr, "", "ftp://c/", "http://a/base/|http://b/", u.c_str(), u.c_str(),
       "packages/x.osd", 1},
      {"Base", "x.osd", "ftp://c/packages/x.osd", "", "http://a/base/|http://b/", "ftp://c/",
       "ftp://c/packages/x.osd", "packages/x.osd", 0},
      {"Bad", nullptr, "", "", "http://a/base/|http://b/|ftp://c/", u.c_str(), u.c_str(),
       "packages/x.osd", 0},
      // No candidate left: an empty root and the relative path alone.
      {"Base", "x.osd", "packages/x.osd", "", "http://a/base/|http://b/|ftp://c/", "",
       "packages/x.osd", "packages/x.osd", 0},
      {"Bad", nullptr, "", "", "http://a/base/|http://b/|ftp://c/", u.c_str(), u.c_str(),
       "packages/x.osd", 0},
      // A discarded root never comes back; a new one does.
      {"AddRoot", "ftp://c/", "false", "", "http://a/base/|http://b/|ftp://c/", u.c_str(),
       u.c_str(), "packages/x.osd", 0},
      {"AddRoot", "http://d/", "true", "http://d/", "http://a/base/|http://b/|ftp://c/", u.c_str(),
       u.c_str(), "packages/x.osd", 1},
  });
}

TEST_F(FailoverWalkTest, RootsStayRawAndOnlyAddBaseExpandsTheRootInUse) {
  Set(N::DownloadRootURL, "http://mirror/m/");
  const std::string u = "<unset>";
  Walk({
      {"AddBase", "$(DownloadRootURL)/packages/x.osd", "", "$(DownloadRootURL)/", "", u.c_str(),
       "packages/x.osd", "packages/x.osd", 1},
      // The root in use and the current URL keep the reference as it stands.
      {"Base", "x.osd", "$(DownloadRootURL)/packages/x.osd", "", "", "$(DownloadRootURL)/",
       "$(DownloadRootURL)/packages/x.osd", "packages/x.osd", 0},
      {"Adjust", "tools/t.osd", "", "", "", "$(DownloadRootURL)/",
       "$(DownloadRootURL)/packages/tools/t.osd", "packages/tools/t.osd", 0},
      // AddBase reads the root in use through the accessor, with its reference expanded.
      {"AddBase", "http://other/packages/y.osd", "", "http://other/", "", "$(DownloadRootURL)/",
       "http://mirror/m//packages/y.osd", "packages/y.osd", 1},
      // A root the candidates hold only as a reference is another text than its expansion.
      {"AddRoot", "http://mirror/m//", "true", "http://other/|http://mirror/m//", "",
       "$(DownloadRootURL)/", "http://mirror/m//packages/y.osd", "packages/y.osd", 2},
      {"AddRoot", "$(DownloadRootURL)/", "false", "http://other/|http://mirror/m//", "",
       "$(DownloadRootURL)/", "http://mirror/m//packages/y.osd", "packages/y.osd", 2},
  });
}

TEST_F(BaseUrlTest, RemoveValueTakesTheFirstEqualValueWhereverTheCursorIs) {
  KrlEnvParamI* list = env_GetCurrentStore()->Get(env_EnvOptsC(S("TestList"), 1));
  for (const char* value : {"a", "b", "a", "c"}) list->AddValue(S(value), false);
  list->MoveToEnd();
  base_.RemoveValue(list, S("a"));
  EXPECT_THAT(ValuesOf(list), ElementsAre("b", "a", "c"));
  list->MoveToEnd();
  base_.RemoveValue(list, S("x"));  // absent: nothing removed
  base_.RemoveValue(list, S("c"));
  EXPECT_THAT(ValuesOf(list), ElementsAre("b", "a"));
  // The cursor of the candidates does not decide what is a candidate.
  ASSERT_TRUE(base_.AddRoot(S("http://a/")));
  ASSERT_TRUE(base_.AddRoot(S("http://b/")));
  env_GetCurrentStore()->Get(N::BaseURL_Good)->MoveToEnd();
  EXPECT_FALSE(base_.AddRoot(S("http://a/")));
  env_GetCurrentStore()->Get(N::BaseURL_Good)->MoveToEnd();
  UrlTargetC target("x.osd", nullptr);
  EXPECT_STREQ("http://a/x.osd", base_.GetCurrentBase(&target));
}

// For its lifetime: the failover's trace lines on ("ZudTrace" B) and the kit trace writing to a
// file of the test's machine root, named by the agent's key; the process's trace as it was
// afterwards.
class TracedFailoverScope {
 public:
  static constexpr char kTraceFile[] = "C:\\trace\\zud.txt";

  TracedFailoverScope() {
    std::string value;
    if (ReadProcessEnvironmentVariable("ZudTrace", &value)) saved_flags_ = value;
    plat::CreateDirectoryW(u"C:\\trace", nullptr);
    plat::testing::SetPermissionBits("C:\\trace", 0700);
    plat::HKEY key = nullptr;
    if (plat::RegCreateKeyExA(plat::HKEY_LOCAL_MACHINE, env_test::kAgentKey, 0, nullptr, 0,
                              plat::KEY_ALL_ACCESS, nullptr, &key, nullptr) == 0) {
      plat::RegSetValueExA(key, "TraceFile", 0, plat::REG_SZ,
                           reinterpret_cast<const std::uint8_t*>(kTraceFile), sizeof kTraceFile);
      plat::RegCloseKey(key);
    }
    app_testing::DropAppContextObjects();
    plat::SetEnvironmentVariableA("ZudTrace", "B");
    InitZudTrace();
  }
  ~TracedFailoverScope() {
    app_testing::DropAppContextObjects();
    plat::SetEnvironmentVariableA("ZudTrace", saved_flags_ ? saved_flags_->c_str() : nullptr);
    InitZudTrace();
  }
  TracedFailoverScope(const TracedFailoverScope&) = delete;
  TracedFailoverScope& operator=(const TracedFailoverScope&) = delete;

  // The trace text so far.
  static std::string Text() { return plat::testing::ReadLayerFile(kTraceFile); }

 private:
  std::optional<std::string> saved_flags_;
};

TEST_F(BaseUrlTest, NoLogOrTraceLineShowsAPassword) {
  std::string trace_text;
  {
    TracedFailoverScope traced;
    base_.AddBaseUrl(URLRecordC("ftp://user:secret1@host/base/packages/a.osd", nullptr));
    EXPECT_TRUE(base_.AddRoot(S("http://mirror:secret2@m/base/")));
    UrlTargetC target("a.osd", "http://t:secret3@target/");
    EXPECT_STREQ("ftp://user:secret1@host/base/packages/a.osd", base_.GetCurrentBase(&target));
    base_.MarkCurrentAsBad();
    EXPECT_STREQ("http://mirror:secret2@m/base/packages/a.osd", base_.GetCurrentBase(&target));
    // The candidates keep their passwords: the retrieval needs them.
    EXPECT_EQ(std::vector<std::string>{"ftp://user:secret1@host/base/"}, Values(N::BaseURL_Bad));
    base_.AdjustBasesRelative("http://other:secret4@o/base/packages/b.osd");
    base_.GetCurrentRoot();
    trace_text = TracedFailoverScope::Text();
  }
  EXPECT_EQ("http://other:secret4@o/base/", Raw(N::BaseURL_Root));
  // The lines name every root, without its password.
  const std::vector<std::string> log = log_testing::ReadLogTexts();
  std::string log_text;
  for (const std::string& line : log) log_text += line + "\n";
  for (const std::string* text : {&log_text, &trace_text}) {
    EXPECT_EQ(text->find("secret"), std::string::npos) << *text;
    EXPECT_NE(text->find("ftp://user@host/base/"), std::string::npos) << *text;
    EXPECT_NE(text->find("http://mirror@m/base/"), std::string::npos) << *text;
    EXPECT_NE(text->find("http://other@o/base/"), std::string::npos) << *text;
  }
  EXPECT_NE(trace_text.find("zud_BaseUrlC::GetCurrentBase(a.osd,http://t@target/)"),
            std::string::npos);
  EXPECT_NE(trace_text.find("zud_BaseUrlC::MarkCurrentAsBad() --> ftp://user@host/base/"),
            std::string::npos);
  EXPECT_NE(trace_text.find("\tBaseAdded --> http://mirror@m/base/"), std::string::npos);
  EXPECT_NE(
      trace_text.find("zud_BaseUrlC::AdjustBasesRelative(http://other@o/base/packages/b.osd)"),
      std::string::npos);
}

}  // namespace
