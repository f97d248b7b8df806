#include "agent/desktop/html_help.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/console.h"
#include "platform/testing/temp_root.h"

namespace {

class HtmlHelpLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetHtmlHelpEngine();
    plat::CaptureMessageBoxesForTesting(true);
    fifo_ = root_.path() + "/viewer.fifo";
    ASSERT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
    viewer_ = root_.path() + "/viewer.sh";
    std::ofstream script(viewer_);
    script << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << fifo_ << "'\n";
    script.close();
    ASSERT_EQ(::chmod(viewer_.c_str(), 0755), 0);
  }
  void TearDown() override {
    plat::CaptureMessageBoxesForTesting(false);
    ResetHtmlHelpEngine();
  }

  // What the stub viewer was given, one argument a line (waits for it to write).
  std::string ViewerArguments() {
    const int fd = ::open(fifo_.c_str(), O_RDONLY);
    if (fd < 0) return "<no fifo>";
    std::string text;
    char chunk[256];
    ssize_t got;
    while ((got = ::read(fd, chunk, sizeof chunk)) > 0)
      text.append(chunk, static_cast<size_t>(got));
    ::close(fd);
    return text;
  }

  plat::testing::TempMachineRoot root_;
  std::string fifo_;
  std::string viewer_;
};

TEST_F(HtmlHelpLoaderTest, TheTopicOpensWithContextAndCommandAndTheEngineLoadsOnce) {
  root_.WriteMachineConf("help_viewer = " + viewer_ + " %2 %3 %1\n");
  const StringC file = StringC::FromText("C:\\Doc\\EN\\agent.chm", kEncSystem8);
  EXPECT_EQ(OpenDialogHelp(nullptr, file, 7, 3, nullptr), 0u);
  EXPECT_EQ(ViewerArguments(), "7\n3\n" + root_.path() + "/drive_c/Doc/EN/agent.chm\n");
  // The engine stays loaded: a second request needs no new load.
  root_.WriteMachineConf("help_viewer = " + viewer_ + " %2 %3 %1\nabsent = hhctrl.ocx\n");
  EXPECT_EQ(OpenDialogHelp(nullptr, file, 0, 0, nullptr), 0u);
  EXPECT_EQ(ViewerArguments(), "0\n0\n" + root_.path() + "/drive_c/Doc/EN/agent.chm\n");
  EXPECT_TRUE(plat::TakeCapturedMessageBoxesForTesting().empty());
}

TEST_F(HtmlHelpLoaderTest, WithoutAViewerEveryRequestShowsTheError) {
  root_.WriteMachineConf("");
  const StringC file = StringC::FromText("C:\\Doc\\agent.chm", kEncSystem8);
  EXPECT_EQ(OpenDialogHelp(nullptr, file, 1, 0, nullptr), 126u);
  // Even with a viewer named later: the failed load is remembered.
  root_.WriteMachineConf("help_viewer = " + viewer_ + "\n");
  EXPECT_EQ(OpenDialogHelp(nullptr, file, 1, 0, nullptr), 126u);
  const auto boxes = plat::TakeCapturedMessageBoxesForTesting();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].caption, "Error starting Windows Help");
  EXPECT_EQ(boxes[0].text, "Details unavailable");
  EXPECT_EQ(boxes[0].type, plat::MB_ICONERROR);
  // No help reference: nothing at all.
  EXPECT_EQ(OpenDialogHelp(nullptr, StringC(), 1, 0, nullptr), 0u);
  EXPECT_TRUE(plat::TakeCapturedMessageBoxesForTesting().empty());
}

}  // namespace
