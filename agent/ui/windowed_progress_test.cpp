/*
 * Tests the transfer-rate helper and the windowed progress interaction drawn into a main window on
 * a memory desktop. The fixture builds the main window first and the progress second, attaches the
 * progress to the windows, and hands it a clock that reads now_, so a test moves time by changing
 * that one field. Each test sets texts, range and position, calls RefreshProgress, then reads the
 * window title or the screen's rate and bar, or compares a capture with a golden picture.
 */
#include "agent/ui/windowed_progress.h"

#include <gtest/gtest.h>

#include <string>

#include "agent/ui/main_window.h"
#include "agent/ui/string_manager.h"
#include "agent/ui/testing/ui_test_util.h"
#include "platform/testing/ui_pictures.h"
#include "platform/ui.h"

namespace {

// The rate is the bytes moved since the base position divided by the seconds since the base time.
// For example (21480 - 1000) / (100 - 90) = 2048 and 3 / (100 - 98) = 1.5. A zero base time, no
// bytes moved or no whole second elapsed each give 0.
TEST(TransferRateTest, BytesASecondSinceTheBase) {
  struct CaseT {
    std::int64_t start_time;
    std::int64_t start_position;
    std::int64_t position;
    std::int64_t now;
    double rate;
  };
  const CaseT cases[] = {
      {0, 0, 5000, 100, 0},        // no start time
      {90, 5000, 5000, 100, 0},    // nothing since the start
      {100, 0, 5000, 100, 0},      // not a second yet
      {90, 1000, 21480, 100, 2048},
      {98, 0, 3, 100, 1.5},
  };
  for (const CaseT& c : cases) {
    EXPECT_DOUBLE_EQ(TransferRate(c.start_time, c.start_position, c.position, c.now), c.rate);
  }
}

class WindowedProgressTest : public ui_testing::UiLogTest {
 protected:
  void SetUp() override {
    UiLogTest::SetUp();
    // Set up before any window is created, so every window of the test lives on it; TearDown ends
    // it after the windows are gone.
    plat::uitest::UseMemoryDesktop();
    // The string manager is placed in the environment before the main window and the progress are
    // built from that environment.
    env_.string_manager = &strings_;
    main_ = std::make_unique<ngw_MainWindowC>(&env_, nullptr);
    progress_ = std::make_unique<ngw_ProgressInteractionC>(&env_, nullptr);
    // Tests advance now_ to move the clock that the rate and the remaining time are measured
    // against.
    progress_->set_clock([this] { return now_; });
    progress_->AttachWindows();
  }
  void TearDown() override {
    // Destroyed in reverse order of creation: the progress, attached to the main window, goes
    // before it.
    progress_.reset();
    main_.reset();
    plat::MSG message{};
    // Drains messages left for the destroyed windows so none of them reaches the next test.
    while (plat::PeekMessageA(&message, nullptr, 0, 0, plat::PM_REMOVE)) {
    }
    plat::uitest::EndMemoryDesktop();
    UiLogTest::TearDown();
  }
  // Golden pictures of the main window, on the memory desktop with the pinned fonts.
  ::testing::AssertionResult Matches(const char* name) {
    return plat::testing::MatchesGolden(UI_GOLDEN_DIR, name,
                                        plat::testing::CaptureWindow(main_->window()));
  }
  void ShowBanner() {
    const ngi_OutputStringC title("Sample Package");
    const ngi_OutputStringC heading("Veldrane Agent 5.2");
    const ngi_OutputStringC text("Build 42\nCopyright (C) Veldrane");
    progress_->SetPackageTitle(&title);
    progress_->SetHeadingTitle(&heading);
    progress_->SetHeadingText(&text);
  }
  // Reads the main window's caption into a 256-byte buffer, so a longer title comes back cut.
  std::string Title() {
    char title[256] = {};
    plat::GetWindowTextA(main_->window(), title, sizeof title);
    return title;
  }

  ngw_WindowEnvC env_;
  ngi_StringManagerC strings_;
  std::unique_ptr<ngw_MainWindowC> main_;
  std::unique_ptr<ngw_ProgressInteractionC> progress_;
  // Starts at 1000, so a rate base at 990 is ten seconds old.
  std::int64_t now_ = 1000;
};

TEST_F(WindowedProgressTest, ARefreshShowsTheScreenTheTitleAndTheRate) {
  const ngi_OutputStringC title("Sample");
  const ngi_OutputStringC status("Downloading setup.msi");
  progress_->SetPackageTitle(&title);
  progress_->SetStatusText(&status);
  progress_->SetRangeEnd(200 * 1024);
  progress_->SetByteMode(true);
  progress_->SetDisplayMode(1);
  // The base is at 990 and now_ is 1000, ten seconds, so the 50 KiB set next gives 51200 / 10 =
  // 5120 bytes a second.
  progress_->SetRateBase(990, 0);
  progress_->SetPosition(50 * 1024);
  progress_->RefreshProgress(false);
  ASSERT_NE(progress_->screen()->window(), nullptr);
  EXPECT_EQ(env_.status_screen, progress_->screen()->window());
  EXPECT_TRUE(plat::IsWindowVisible(main_->window()));
  EXPECT_EQ(Title(), "Parcel Steward - Sample");
  EXPECT_DOUBLE_EQ(progress_->screen()->rate(), 50.0 * 1024 / 10);
  // A quarter of the range (50 of 200 KiB) shows as 2500, so the bar runs on a scale of 10000.
  EXPECT_EQ(progress_->screen()->bar()->position(), 2500u);
  // Minimised, the title shows the percentage.
  plat::SendMessageA(main_->window(), plat::WM_SIZE, plat::SIZE_MINIMIZED, 0);
  progress_->RefreshProgress(false);
  EXPECT_EQ(Title(), "25% of Sample");
  // An empty status text clears the screen's handle.
  const ngi_OutputStringC empty;
  progress_->SetStatusText(&empty);
  progress_->RefreshProgress(false);
  EXPECT_EQ(env_.status_screen, nullptr);
}

TEST_F(WindowedProgressTest, AnEqualRangeGivesZeroPercent) {
  const ngi_OutputStringC title("Sample");
  progress_->SetPackageTitle(&title);
  // With no range end or position set the range is empty, and the minimised title reports 0
  // percent.
  progress_->RefreshProgress(false);
  EXPECT_EQ(Title(), "Parcel Steward - Sample");
  plat::SendMessageA(main_->window(), plat::WM_SIZE, plat::SIZE_MINIMIZED, 0);
  progress_->RefreshProgress(false);
  EXPECT_EQ(Title(), "0% of Sample");
}

// The progress screen at the start, half-way through a download with its rate and remaining time,
// and at the end, with the heading and activity windows above it.
TEST_F(WindowedProgressTest, ProgressScreenAtTheStartHalfWayAndAtTheEnd) {
  ShowBanner();
  // The tasks: the first done, the second running, one file of it.
  const ngi_OutputStringC steps[] = {ngi_OutputStringC("Checking the package"),
                                     ngi_OutputStringC("Downloading"),
                                     ngi_OutputStringC("Installing")};
  // The three tasks go in with 0 as the first argument and the file with 1, each at its own index.
  for (int i = 0; i < 3; ++i) progress_->AddStep(0, &steps[i], i);
  const ngi_OutputStringC file("setup.msi");
  progress_->AddStep(1, &file, 0);
  // Step 0 is selected and given state 1 before step 1 becomes current, and then the file entry
  // (first argument 1) is selected.
  progress_->SelectStep(0, 0);
  progress_->SetCurrentStepState(0, 1);
  progress_->SelectStep(0, 1);
  progress_->SelectStep(1, 0);
  const ngi_OutputStringC status("Downloading C:\\Program Files\\Veldrane\\packages\\setup.msi");
  const ngi_OutputStringC location("http://downloads.example.com/packages/sample/setup.msi");
  progress_->SetStatusText(&status);
  progress_->SetLocationText(&location);
  progress_->SetRangeEnd(3 * 1024 * 1024);
  progress_->SetByteMode(true);
  progress_->SetDisplayMode(1);
  // The base is the current time at position 0, so the first picture has no rate yet; each later
  // refresh comes 12 seconds on.
  progress_->SetRateBase(now_, 0);
  progress_->SetActivityState(1);
  progress_->RefreshProgress(false);
  EXPECT_TRUE(Matches("progress_start"));
  now_ += 12;
  // Half of 3 MiB after 12 seconds: 1572864 / 12 = 131072 bytes a second, with another 1572864
  // bytes to go.
  progress_->SetPosition(3 * 1024 * 1024 / 2);
  progress_->RefreshProgress(false);
  EXPECT_TRUE(Matches("progress_half_way"));
  now_ += 12;
  // At the end, 3145728 bytes over 24 seconds is still 131072 a second, with nothing left.
  progress_->SetPosition(3 * 1024 * 1024);
  progress_->RefreshProgress(false);
  EXPECT_TRUE(Matches("progress_end"));
}

TEST_F(WindowedProgressTest, PercentBarWithAStatusOfTenThousandCharacters) {
  ShowBanner();
  // The status is built to at least 10,000 characters by repeating a fixed pattern. SetByteMode
  // and SetDisplayMode are not called here, and the position is 420 of 1000, 42 percent.
  std::string huge;
  while (huge.size() < 10000) huge += "%s%n\xff\x81\\dir\\";
  const ngi_OutputStringC status(huge.c_str());
  progress_->SetStatusText(&status);
  progress_->SetRangeEnd(1000);
  progress_->SetPosition(420);
  progress_->RefreshProgress(false);
  EXPECT_TRUE(Matches("progress_percent_cut"));
}

}  // namespace

namespace {

// Every text of the window at once: 10,000 characters with '%' directives and bytes that do not
// decode in the code page, at the start of the text and throughout.
TEST_F(WindowedProgressTest, EveryTextTenThousandCharactersLongIsDrawnCut) {
  // The same text of at least 10,000 characters feeds every string of the window: titles, status,
  // location and three steps.
  std::string huge;
  while (huge.size() < 10000) huge += "\x81%s%n%d\x8d\x8f\x90\x9d 100% ";
  const ngi_OutputStringC text(huge.c_str());
  progress_->SetPackageTitle(&text);
  progress_->SetHeadingTitle(&text);
  progress_->SetHeadingText(&text);
  progress_->SetStatusText(&text);
  progress_->SetLocationText(&text);
  for (int i = 0; i < 3; ++i) progress_->AddStep(i == 2 ? 1 : 0, &text, i);
  progress_->SelectStep(0, 1);
  progress_->SetRangeEnd(3 * 1024 * 1024);
  progress_->SetByteMode(true);
  progress_->SetDisplayMode(1);
  progress_->SetRateBase(now_, 0);
  progress_->SetActivityState(1);
  // 1 MiB of 3 MiB after 5 seconds gives 1048576 / 5 = 209715.2 bytes a second. The share of 33.3
  // percent is shown as 33 in the minimised title.
  progress_->SetPosition(1024 * 1024);
  now_ += 5;
  progress_->RefreshProgress(false);
  const plat::testing::Picture picture = plat::testing::CaptureWindow(main_->window());
  plat::RECT rect{};
  plat::GetWindowRect(main_->window(), &rect);
  EXPECT_EQ(picture.width, rect.right - rect.left);  // the window keeps its size
  const std::string title = Title();
  // The rfind at position 0 is a starts-with check, and on failure the first 40 characters of the
  // title are printed.
  EXPECT_EQ(title.rfind("Parcel Steward - \x81%s%n%d", 0), 0u) << title.substr(0, 40);
  // Minimised, the title with its percentage keeps the text as it is.
  plat::SendMessageA(main_->window(), plat::WM_SIZE, plat::SIZE_MINIMIZED, 0);
  progress_->RefreshProgress(false);
  EXPECT_EQ(Title().rfind("33% of \x81%s%n%d", 0), 0u);
}

}  // namespace
