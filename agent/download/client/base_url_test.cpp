#include "agent/download/client/base_url.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "agent/driver_base/command_line_processor.h"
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
    std::vector<std::string> values;
    KrlEnvParamI* parameter = env_GetCurrentStore()->Find(id);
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

}  // namespace
