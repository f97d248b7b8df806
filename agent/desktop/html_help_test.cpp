/*
 * Drives OpenDialogHelp against a stub help viewer inside a temporary machine root, with message
 * boxes captured instead of shown. Each case resets the process-wide engine record before and
 * after, so a load or a remembered failure never carries over into the next case.
 */
#include "agent/desktop/html_help.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/testing/help_viewer.h"
#include "platform/testing/temp_root.h"
#include "platform/ui.h"

namespace {

class HtmlHelpLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The engine record outlives a case, so it is cleared before the case's configuration is
    // written.
    ResetHtmlHelpEngine();
    plat::CaptureMessageBoxesForTesting(true);
    ASSERT_TRUE(viewer_.ok());
  }
  void TearDown() override {
    plat::CaptureMessageBoxesForTesting(false);
    ResetHtmlHelpEngine();
  }

  plat::testing::TempMachineRoot root_;
  plat::testing::StubHelpViewer viewer_{root_.path()};
};

TEST_F(HtmlHelpLoaderTest, TheTopicOpensWithContextAndCommandAndTheEngineLoadsOnce) {
  // With the viewer's arguments ordered %2 %3 %1, the command and the data come first and the file
  // comes last. That is why the expected output reads 7, 3, then the mapped path.
  root_.WriteMachineConf("help_viewer = " + viewer_.path() + " %2 %3 %1\n");
  const StringC file = StringC::FromText("C:\\Doc\\EN\\agent.chm", kEncSystem8);
  EXPECT_EQ(OpenDialogHelp(nullptr, file, 7, 3, nullptr), 0u);
  EXPECT_EQ(viewer_.Arguments(), "7\n3\n" + root_.path() + "/drive_c/Doc/EN/agent.chm\n");
  // The engine stays loaded: a second request needs no new load.
  root_.WriteMachineConf("help_viewer = " + viewer_.path() + " %2 %3 %1\nabsent = hhctrl.ocx\n");
  EXPECT_EQ(OpenDialogHelp(nullptr, file, 0, 0, nullptr), 0u);
  EXPECT_EQ(viewer_.Arguments(), "0\n0\n" + root_.path() + "/drive_c/Doc/EN/agent.chm\n");
  EXPECT_TRUE(plat::TakeCapturedMessageBoxesForTesting().empty());
}

TEST_F(HtmlHelpLoaderTest, WithoutAViewerEveryRequestShowsTheError) {
  // An empty configuration names no viewer, so the first load fails with 126.
  root_.WriteMachineConf("");
  const StringC file = StringC::FromText("C:\\Doc\\agent.chm", kEncSystem8);
  EXPECT_EQ(OpenDialogHelp(nullptr, file, 1, 0, nullptr), 126u);
  // Even with a viewer named later: the failed load is remembered.
  root_.WriteMachineConf("help_viewer = " + viewer_.path() + "\n");
  EXPECT_EQ(OpenDialogHelp(nullptr, file, 1, 0, nullptr), 126u);
  const auto boxes = plat::TakeCapturedMessageBoxesForTesting();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].caption, "Error starting Windows Help");
  // A null string manager yields the default texts from OpenDialogHelp.
  EXPECT_EQ(boxes[0].text, "Details unavailable");
  EXPECT_EQ(boxes[0].type, plat::MB_ICONERROR);
  // No help reference: nothing at all.
  EXPECT_EQ(OpenDialogHelp(nullptr, StringC(), 1, 0, nullptr), 0u);
  EXPECT_TRUE(plat::TakeCapturedMessageBoxesForTesting().empty());
}

}  // namespace
