#include "agent/download/client/base_url_interaction.h"

#include <gtest/gtest.h>

#include "agent/download/client/base_url.h"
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

TEST_F(BaseUrlInteractionTest, WithoutAnInteractionBehindReportsGoNowhere) {
  zud_BaseUrlInteractionC nowhere(nullptr, false);
  const ngi_OutputStringC message("m");
  nowhere.Report(InformKindError, 1, &message, nullptr, 0, nullptr, nullptr, nullptr);
  EXPECT_EQ(InteractionIdInform, nowhere.GetInterfaceId());
}

}  // namespace
}  // namespace base_url_interaction_test
