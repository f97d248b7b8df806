#include "agent/download/client/base_url_interaction.h"

#include <gtest/gtest.h>

#include <string>

#include "agent/download/client/base_url.h"
#include "agent/driver_base/command_line_processor.h"
#include "agent/ui/testing/ui_test_util.h"
#include "common/foundation/testing/text.h"
#include "common/log/log_manager.h"
#include "common/log/testing/log_test_util.h"

namespace base_url_interaction_test {
namespace {

using foundation_testing::S;

class BaseUrlInteractionTest : public ::testing::Test {
 protected:
  void TearDown() override { ReleaseLogManager(true); }
  // Reports one error through the filter; true when it reached the interaction behind it.
  bool Forwarded(bool hide) {
    ui_testing::RecordingInformC shown;
    zud_BaseUrlInteractionC filter(&shown, hide);
    const ngi_OutputStringC message("Cannot connect");
    const ngi_OutputStringC caption("Error");
    filter.Report(InformKindError, 0xE0750002, &message, &caption, 0x80, nullptr, nullptr, nullptr);
    if (shown.reports.empty()) return false;
    EXPECT_EQ(1u, shown.reports.size());
    EXPECT_EQ(InformKindError, shown.reports[0].kind);
    EXPECT_EQ(0xE0750002u, shown.reports[0].status);
    EXPECT_EQ("Cannot connect", shown.reports[0].message);
    EXPECT_EQ("Error", shown.reports[0].caption);
    EXPECT_EQ(0x80u, shown.reports[0].flags);
    return true;
  }

  log_testing::LogTestEnvironment env_;
};

TEST_F(BaseUrlInteractionTest, HidesReportsOnlyWhileOtherRootsRemain) {
  ASSERT_EQ(0, zud_BaseUrlC().CountCandidateRoots());
  EXPECT_TRUE(Forwarded(true));
  EXPECT_TRUE(Forwarded(false));
  ASSERT_TRUE(zud_BaseUrlC().AddRoot(S("http://other/")));
  EXPECT_FALSE(Forwarded(true));
  EXPECT_TRUE(Forwarded(false));
}

TEST_F(BaseUrlInteractionTest, OnlyTheLastRootsErrorReachesTheUser) {
  zud_BaseUrlC failover;
  for (const char* root : {"http://a/", "http://b/", "http://c/"}) {
    ASSERT_TRUE(failover.AddRoot(S(root)));
  }
  ui_testing::RecordingInformC shown;
  zud_BaseUrlInteractionC filter(&shown, true);
  const struct {
    const char* root;
    std::size_t shown;  // reports shown once this root's error is reported
  } walk[] = {{"http://a/", 0}, {"http://b/", 0}, {"http://c/", 1}};
  for (const auto& step : walk) {
    SCOPED_TRACE(step.root);
    UrlTargetC target("x.osd", nullptr);
    EXPECT_EQ(std::string(failover.GetCurrentBase(&target)), std::string(step.root) + "x.osd");
    const ngi_OutputStringC message(step.root);
    filter.Report(InformKindError, 0xE0750002, &message, nullptr, 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(shown.reports.size(), step.shown);
    failover.MarkCurrentAsBad();
  }
  ASSERT_EQ(shown.reports.size(), 1u);
  EXPECT_EQ(shown.reports[0].message, "http://c/");
}

TEST_F(BaseUrlInteractionTest, WithoutAnInteractionBehindReportsGoNowhere) {
  zud_BaseUrlInteractionC nowhere(nullptr, false);
  const ngi_OutputStringC message("m");
  nowhere.Report(InformKindError, 1, &message, nullptr, 0, nullptr, nullptr, nullptr);
  EXPECT_EQ(InteractionIdInform, nowhere.GetInterfaceId());
}

}  // namespace
}  // namespace base_url_interaction_test
