/*
 * Checks the progress interaction's state rules: position clamping and saturating advance, what
 * ResetProgress clears, step list capacity, selecting, finishing and locking steps, banner
 * composition, the tray tip, and consistency under concurrent writers. The tray tests substitute a
 * manager whose GetInteraction hands out a tray icon that records every tip and icon id. The
 * concurrency test runs eight writer threads against one reader that checks each Snapshot against
 * the set of texts that could have been written.
 */
#include "agent/ui/progress_interaction.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "agent/ui/string_manager.h"
#include "agent/ui/testing/ui_test_util.h"

namespace {

TEST(ProgressPositionTest, PositionsAreClampedEndFirst) {
  struct Case {
    std::int64_t start, end, value, expected;
  };
  // The cases share one object and each sets start, then end, then position. {-5, -1, 0} clamps to
  // the end, -1, and {10, 5, 7} ends at the start, 10, because the start is applied last.
  const Case cases[] = {
      {10, 5, 7, 10}, {0, 100, -3, 0}, {0, 100, 250, 100}, {0, 100, 42, 42}, {-5, -1, 0, -1},
  };
  ngi_ProgressInteractionC progress(nullptr);
  for (const Case& c : cases) {
    progress.SetRangeStart(c.start);
    progress.SetRangeEnd(c.end);
    progress.SetPosition(c.value);
    EXPECT_EQ(progress.GetPosition(), c.expected) << c.start << " " << c.end << " " << c.value;
  }
}

// The range start stays at its default 0 throughout.
TEST(ProgressPositionTest, AdvancingStopsAtTheEndEvenForHugeDeltas) {
  ngi_ProgressInteractionC progress(nullptr);
  progress.SetRangeEnd(1000);
  progress.SetPosition(990);
  // 990 + 50 = 1040 is clamped to the end, 1000.
  progress.AdvancePosition(50);
  EXPECT_EQ(progress.GetPosition(), 1000);
  progress.AdvancePosition(INT64_MAX);
  EXPECT_EQ(progress.GetPosition(), 1000);
  // 1000 + INT64_MIN does not overflow. The very negative sum is clamped to the start, 0.
  progress.AdvancePosition(INT64_MIN);
  EXPECT_EQ(progress.GetPosition(), 0);
  progress.SetPosition(500);
  progress.ResetPosition();
  EXPECT_EQ(progress.GetPosition(), 0);
}

TEST(ProgressResetTest, ResetClearsRangeHandlerAndBlanksTheStatus) {
  ngi_ProgressInteractionC progress(nullptr);
  progress.SetRangeEnd(10);
  progress.SetPosition(4);
  static int cancels = 0;
  progress.SetCancelHandler([] { ++cancels; });
  progress.InvokeCancelHandler();
  EXPECT_EQ(cancels, 1);
  const ngi_OutputStringC status("Downloading");
  progress.SetStatusText(&status);
  progress.ResetProgress();
  EXPECT_EQ(progress.GetRangeEnd(), 0);
  EXPECT_EQ(progress.GetPosition(), 0);
  EXPECT_EQ(progress.GetCancelHandler(), nullptr);
  // A status that had text is blanked to a single space rather than emptied.
  EXPECT_STREQ(progress.GetStatusText()->GetText(), " ");
  progress.InvokeCancelHandler();
  // The reset removed the handler, so invoking it again does nothing.
  EXPECT_EQ(cancels, 1);
  const ngi_OutputStringC empty;
  progress.SetStatusText(&empty);
  progress.ResetProgress();
  // An empty status stays empty through a reset.
  EXPECT_STREQ(progress.GetStatusText()->GetText(), "");
}

TEST(ProgressStepsTest, AListKeepsTenSteps) {
  ngi_ProgressInteractionC progress(nullptr);
  // Eleven steps are added, so the last one (key 110) is dropped.
  for (std::int32_t key = 0; key < 11; ++key) {
    const ngi_OutputStringC text(("step " + std::to_string(key)).c_str(), 0);
    progress.AddStep(1, &text, 100 + key);
  }
  EXPECT_EQ(progress.GetStepCount(1), 10);
  EXPECT_EQ(progress.GetStepCount(0), 0);
  EXPECT_EQ(progress.GetStepKey(1, 9), 109);
  EXPECT_STREQ(progress.GetStepText(1, 9)->GetText(), "step 9");
  // Index 10 is out of range, so it gives key -1, the shared empty text and state 0.
  EXPECT_EQ(progress.GetStepKey(1, 10), -1);
  EXPECT_STREQ(progress.GetStepText(1, 10)->GetText(), "");
  EXPECT_EQ(progress.GetStepState(1, 10), 0);
  // List 2 does not exist and counts as empty.
  EXPECT_EQ(progress.GetStepCount(2), 0);
}

TEST(ProgressStepsTest, SelectingFinishingAndMarkingSteps) {
  ngi_ProgressInteractionC progress(nullptr);
  const ngi_OutputStringC text("Download");
  progress.AddStep(0, &text, 7);
  progress.AddStep(0, &text, 8);
  // Finishing with no current step leaves the list unfinished.
  progress.FinishCurrentStep(0);
  EXPECT_FALSE(progress.IsCurrentStepFinished(0));
  // An unknown key fails and leaves no current step.
  EXPECT_FALSE(progress.SelectStep(0, 9));
  EXPECT_EQ(progress.GetCurrentStep(0), -1);
  EXPECT_TRUE(progress.SelectStep(0, 8));
  EXPECT_EQ(progress.GetCurrentStep(0), 1);
  progress.SetCurrentStepState(0, 3);
  EXPECT_EQ(progress.GetStepState(0, 1), 3);
  progress.FinishCurrentStep(0);
  EXPECT_TRUE(progress.IsCurrentStepFinished(0));
  // Selecting another step clears the finished flag.
  EXPECT_TRUE(progress.SelectStep(0, 7));
  EXPECT_FALSE(progress.IsCurrentStepFinished(0));
  progress.ClearSteps(0);
  EXPECT_EQ(progress.GetStepCount(0), 0);
  EXPECT_EQ(progress.GetCurrentStep(0), -1);
}

TEST(ProgressStepsTest, LockedStepsDoNotChange) {
  ngi_ProgressInteractionC progress(nullptr);
  const ngi_OutputStringC text("Install");
  progress.AddStep(0, &text, 1);
  // Two locks and one release leave the count at 1, so the add, select and clear below are all
  // refused.
  progress.LockSteps(false);
  progress.LockSteps(false);
  progress.LockSteps(true);
  progress.AddStep(0, &text, 2);
  EXPECT_FALSE(progress.SelectStep(0, 1));
  progress.ClearSteps(0);
  EXPECT_EQ(progress.GetStepCount(0), 1);
  // The second release brings the count to 0 and step changes work again.
  progress.LockSteps(true);
  EXPECT_TRUE(progress.SelectStep(0, 1));
}

TEST(ProgressBannerTest, BuildNumberAndDefaultsMakeTheHeading) {
  struct Case {
    const char* name;
    const char* version;
    const char* build;
    const char* copyright;
    const char* title;
    const char* text;
  };
  const Case cases[] = {
      {"Agent", "5.1", "Unbranded-77", "(c) Maker", "Agent 5.1", "Unbranded Build\n(c) Maker"},
      {"Agent", "5.1", "1234", "(c) Maker", "Agent 5.1", "Build 1234\n(c) Maker"},
      {"", "", "", "", "Harbor Rollout Suite 4.0", "\nCopyright (c) Veldrane Corp"},
  };
  for (const Case& c : cases) {
    const ProductBannerT banner = ComposeProductBanner(c.name, c.version, c.build, c.copyright);
    EXPECT_EQ(banner.title, c.title);
    EXPECT_EQ(banner.text, c.text);
  }
}

// A manager whose tray icon records the tips it is given.
class RecordingTrayC : public ngi_TrayIconInteractionC {
 public:
  std::int32_t SetTip(const StringC& tip, std::int32_t icon_id) override {
    // The tip is turned back into plain text so the tests can compare strings.
    tips.push_back(Sys8StringBufC(tip).Text());
    ids.push_back(icon_id);
    return 0;
  }
  std::vector<std::string> tips;
  std::vector<std::int32_t> ids;
};

class TrayManagerC : public ui_testing::FakeWindowedManagerC {
 public:
  explicit TrayManagerC(int* deletions) : FakeWindowedManagerC(deletions) {}
  ngi_InteractionI* GetInteraction(std::int32_t id) override {
    // Only the tray icon id is answered by the recorder. Every other id, and the released count
    // checked below, come from the fake manager.
    return id == InteractionIdTrayIcon ? &recording : FakeWindowedManagerC::GetInteraction(id);
  }
  RecordingTrayC recording;
};

TEST(ProgressTrayTipTest, TheHeadingTitleBecomesTheTrayTip) {
  int deletions = 0;
  TrayManagerC manager(&deletions);
  ngi_ProgressInteractionC progress(&manager);
  const ngi_OutputStringC title("Installing");
  progress.SetHeadingTitle(&title);
  const std::string long_title(100, 'x');
  const ngi_OutputStringC long_one(long_title.c_str());
  progress.SetHeadingTitle(&long_one);
  ASSERT_EQ(manager.recording.tips.size(), 2u);
  EXPECT_EQ(manager.recording.tips[0], "Veldrane - Installing");
  // The 100-character title is cut so that prefix plus title is 63 characters: 11 + 52.
  EXPECT_EQ(manager.recording.tips[1], "Veldrane - " + std::string(52, 'x'));
  EXPECT_EQ(manager.recording.ids, (std::vector<std::int32_t>{1, 1}));
  // Each of the two SetHeadingTitle calls releases the tray interaction once.
  EXPECT_EQ(manager.released, 2);
  // Only the tip is shortened. The stored title keeps all 100 characters.
  EXPECT_STREQ(progress.GetHeadingTitle()->GetText(), long_title.c_str());
}

TEST(ProgressTrayTipTest, TheTipIsCutAtSixtyThreeCharactersWhateverTheTitleHolds) {
  struct Case {
    std::string title;
    std::string tip;
  };
  const Case cases[] = {
      {"", "Veldrane - "},
      {std::string(52, 'a'), "Veldrane - " + std::string(52, 'a')},
      {std::string(53, 'a'), "Veldrane - " + std::string(52, 'a')},
      {"50% %s %n", "Veldrane - 50% %s %n"},
  };
  int deletions = 0;
  TrayManagerC manager(&deletions);
  ngi_ProgressInteractionC progress(&manager);
  for (const Case& c : cases) {
    const ngi_OutputStringC title(c.title.c_str());
    progress.SetHeadingTitle(&title);
    ASSERT_FALSE(manager.recording.tips.empty());
    EXPECT_EQ(manager.recording.tips.back(), c.tip);
  }
  // Without a title object there is no tip to set.
  progress.SetHeadingTitle(nullptr);
  // The count is still four, one tip for each case.
  EXPECT_EQ(manager.recording.tips.size(), 4u);
}

TEST(ProgressBannerTest, VersionValuesAreShownAsTheyStand) {
  ngi_StringManagerC strings;
  ngi_ProgressInteractionC progress(nullptr);
  const ProductBannerT banner =
      ComposeProductBanner("Agent 100%", "5.1 %s", "%d%n", "(c) 50% Maker %1$s");
  progress.ShowBanner(&strings, banner);
  // Percent directives in the name and version are shown as they are, with no argument
  // substituted.
  EXPECT_STREQ(progress.GetHeadingTitle()->GetText(), "Agent 100% 5.1 %s");
  // The build "%d%n" still gets the "Build " prefix and is not read as a format.
  EXPECT_STREQ(progress.GetHeadingText()->GetText(), "Build %d%n\n(c) 50% Maker %1$s");
  // Without a string manager the texts are set directly.
  progress.ShowBanner(nullptr, banner);
  EXPECT_STREQ(progress.GetHeadingTitle()->GetText(), "Agent 100% 5.1 %s");
}

TEST(ProgressConcurrencyTest, EightThreadsSetWhileOneReadsWholeTexts) {
  constexpr int kWriters = 8;
  constexpr int kRounds = 400;
  ngi_ProgressInteractionC progress(nullptr);
  progress.SetRangeStart(0);
  progress.SetRangeEnd(1000);
  // Each writer's texts are one character repeated, of a length of its own: a torn or mixed read
  // shows as a text that is none of them.
  std::set<std::string> written = {"", " "};
  auto text_of = [](int writer, int round) {
    // Writer w writes lengths from 40 + 7w to 52 + 7w in the character 'a' + w. The lengths can
    // overlap, but the characters tell writers apart.
    return std::string(static_cast<std::size_t>(40 + writer * 7 + round % 13),
                       static_cast<char>('a' + writer));
  };
  for (int writer = 0; writer < kWriters; ++writer) {
    for (int round = 0; round < kRounds; ++round) written.insert(text_of(writer, round));
  }
  std::atomic<int> running{kWriters};
  std::vector<std::thread> writers;
  for (int writer = 0; writer < kWriters; ++writer) {
    writers.emplace_back([&, writer] {
      for (int round = 0; round < kRounds; ++round) {
        const std::string text = text_of(writer, round);
        const ngi_OutputStringC value(text.c_str());
        progress.SetStatusText(&value);
        progress.SetHeadingTitle(&value);
        progress.SetLocationText(&value);
        // Positions start at -100 and are pushed forward by writer * 100, so clamping at both ends
        // is exercised.
        progress.SetPosition(round * 5 - 100);
        progress.AdvancePosition(writer * 100);
        progress.AddStep(writer % 2, &value, round);
        progress.SelectStep(writer % 2, round);
        progress.SetCurrentStepState(writer % 2, static_cast<std::uint8_t>(writer));
        if (round % 17 == 0) progress.ClearSteps(writer % 2);
        if (round % 29 == 0) progress.ResetProgress();
        // The range end is restored every round because ResetProgress sets it back to 0.
        progress.SetRangeEnd(1000);
      }
      --running;
    });
  }
  int reads = 0;
  // The reader takes at least one snapshot even if every writer has already finished.
  while (running.load() > 0 || reads == 0) {
    const ngi_ProgressSnapshotT snapshot = progress.Snapshot();
    ++reads;
    EXPECT_EQ(written.count(snapshot.status_text), 1u) << snapshot.status_text;
    EXPECT_EQ(written.count(snapshot.heading_title), 1u) << snapshot.heading_title;
    EXPECT_EQ(written.count(snapshot.location_text), 1u) << snapshot.location_text;
    EXPECT_GE(snapshot.position, snapshot.range_start);
    // The end is only ever set to 1000 or reset to 0, so no position above 1000 can be valid.
    EXPECT_LE(snapshot.position, 1000);
    for (int list = 0; list < 2; ++list) {
      EXPECT_LE(snapshot.steps[list].size(), 10u);
      EXPECT_GE(snapshot.current_step[list], -1);
      // The current index must fit the copied list, which proves the steps and the index were
      // copied together.
      EXPECT_LT(snapshot.current_step[list], static_cast<int>(snapshot.steps[list].size()));
      for (const auto& step : snapshot.steps[list]) {
        EXPECT_EQ(written.count(step.text), 1u) << step.text;
      }
    }
    // Reading stops at the first failure so that one fault does not flood the output.
    if (::testing::Test::HasFailure()) break;
  }
  // The writers are joined before the final counts are checked.
  for (std::thread& writer : writers) writer.join();
  EXPECT_GT(reads, 0);
  EXPECT_LE(progress.GetStepCount(0), 10);
  EXPECT_LE(progress.GetStepCount(1), 10);
}

}  // namespace
