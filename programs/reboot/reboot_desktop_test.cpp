// The real reboot program on an X display of the test's own (Xvfb, no window manager): xdotool
// finds the prompt by its title and presses keys and buttons with real (XTEST) input; xwd's
// picture of the window equals the memory desktop's picture of the same prompt; the exit code and
// the restart journal tell what the program did. Xvfb, xdotool and xwd must be installed (the
// test fails without them).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/foundation/testing/text.h"
#include "common/foundation/text_conversions.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/testing/pref_store.h"
#include "platform/testing/process_test_util.h"
#include "platform/testing/run_program.h"
#include "platform/testing/temp_root.h"
#include "platform/testing/test_paths.h"
#include "platform/testing/ui_pictures.h"
#include "platform/testing/x_display.h"
#include "platform/ui.h"
#include "programs/reboot/message_pump.h"
#include "programs/reboot/reboot_settings.h"
#include "programs/reboot/reboot_window.h"

namespace {

using foundation_testing::S;

constexpr char kTitle[] = "Parcel Steward";
// The prompt of these tests: no countdown, so that its picture does not change while it is taken.
constexpr char kOptions[] = "-n -t 0 -m \"Restart to finish the update.\"";

class RebootDesktopTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* program : {"Xvfb", "xdotool", "xwd"}) {
      ASSERT_TRUE(plat::testing::HaveProgram(program)) << program << " is not installed";
    }
    xvfb_ = new plat::testing::XvfbDisplay("1024x768x24");
    ASSERT_FALSE(xvfb_->name().empty()) << xvfb_->error();
    display_ = new std::string(xvfb_->name());
  }
  static void TearDownTestSuite() {
    delete xvfb_;
    xvfb_ = nullptr;
    delete display_;
    display_ = nullptr;
  }

  void SetUp() override {
    ASSERT_NE(display_, nullptr);
    previous_root_ = std::getenv("VELDRANE_ROOT") ? std::getenv("VELDRANE_ROOT") : "";
    ::setenv("VELDRANE_ROOT", root_.path().c_str(), 1);
    ::setenv("DISPLAY", display_->c_str(), 1);
    root_.WriteMachineConf("workstation = active\nsessions = 0:active\ndisplay = " + *display_ +
                           "\n");
  }
  void TearDown() override {
    // A prompt the test could not end is ended here.
    if (child_.started &&
        plat::WaitForSingleObject(child_.info.hProcess, 0) == plat::WAIT_TIMEOUT) {
      plat::TerminateProcess(child_.info.hProcess, 1);
    }
    if (previous_root_.empty()) {
      ::unsetenv("VELDRANE_ROOT");
    } else {
      ::setenv("VELDRANE_ROOT", previous_root_.c_str(), 1);
    }
  }

  // Starts the program; the prompt's X window id once xdotool finds it.
  std::string StartPrompt(const std::string& arguments) {
    const std::u16string line =
        u"\"" + plat::testing::Widen(REBOOT_PATH) + u"\" " + System8ToUtf16(arguments);
    plat::testing::Start(line, &child_);
    EXPECT_TRUE(child_.started);
    const auto found = plat::testing::RunProgram(
        {"xdotool", "search", "--sync", "--onlyvisible", "--name", kTitle}, "",
        std::chrono::seconds(30));
    EXPECT_TRUE(found && found->exit_code == 0);
    std::string id = found ? found->out : "";
    if (id.find('\n') != std::string::npos) id.resize(id.find('\n'));
    return id;
  }
  std::uint32_t ExitCode() { return child_.ExitCode().value_or(0xFFFFFFFF); }
  bool Xdotool(const std::vector<std::string>& arguments) {
    std::vector<std::string> command = {"xdotool"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const auto result = plat::testing::RunProgram(command);
    return result && result->exit_code == 0;
  }
  std::string Journal() {
    std::ifstream in(root_.path() + "/run/shutdown.journal");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  static plat::testing::XvfbDisplay* xvfb_;
  static std::string* display_;
  plat::testing::TempMachineRoot root_;
  std::string previous_root_;
  plat::testing::StartedChild child_;
};

plat::testing::XvfbDisplay* RebootDesktopTest::xvfb_ = nullptr;
std::string* RebootDesktopTest::display_ = nullptr;

TEST_F(RebootDesktopTest, EnterOnTheDefaultButtonRestarts) {
  const std::string window = StartPrompt("-y -t 600");
  ASSERT_FALSE(window.empty());
  ASSERT_TRUE(Xdotool({"windowfocus", "--sync", window}));
  // The key ends the prompt, so xdotool may find its window gone when it lets the key go: the
  // exit code tells what the prompt did with it.
  Xdotool({"key", "Return"});
  EXPECT_EQ(ExitCode(), 1641u);
  EXPECT_NE(Journal().find("restart"), std::string::npos) << Journal();
}

// No display in machine.conf: the program takes the one of the user's graphical session from the
// login manager's records, and a shutdown signal (SIGTERM, the shutdown's control event) is taken
// by the program's handler, so the prompt stays until it is answered.
TEST_F(RebootDesktopTest, TheUsersGraphicalSessionGivesTheDisplayAndShutdownSignalsAreTaken) {
  const std::string folder = root_.path() + "/logind";
  std::filesystem::create_directories(folder + "/users");
  std::filesystem::create_directories(folder + "/sessions");
  const std::string uid = std::to_string(::geteuid());
  std::ofstream(folder + "/users/" + uid) << "DISPLAY=c7\nSESSIONS=c7\n";
  std::ofstream(folder + "/sessions/c7")
      << "UID=" << uid << "\nTYPE=x11\nACTIVE=1\nSTATE=active\nDISPLAY=" << *display_ << "\n";
  root_.WriteMachineConf("sessions = 0:active\nlogind_folder = " + folder + "\n");
  const std::string window = StartPrompt("-n -t 600");
  ASSERT_FALSE(window.empty());
  ASSERT_EQ(::kill(static_cast<pid_t>(child_.info.dwProcessId), SIGTERM), 0);
  ASSERT_TRUE(Xdotool({"windowfocus", "--sync", window}));
  Xdotool({"key", "Escape"});
  EXPECT_EQ(ExitCode(), 0u);
  EXPECT_EQ(Journal(), "");
}

TEST_F(RebootDesktopTest, EscapeDismissesThePrompt) {
  const std::string window = StartPrompt("-n -t 600");
  ASSERT_FALSE(window.empty());
  ASSERT_TRUE(Xdotool({"windowfocus", "--sync", window}));
  Xdotool({"key", "Escape"});
  EXPECT_EQ(ExitCode(), 0u);
  EXPECT_EQ(Journal(), "");
}

TEST_F(RebootDesktopTest, AClickOnShutdownShutsDown) {
  const std::string window = StartPrompt("-n -t 600 -o RebootShowShutdown=true");
  ASSERT_FALSE(window.empty());
  // The Shutdown button: 85 x 23, its left edge at width - 26 - 3 x 85, 13 above the bottom.
  const auto geometry = plat::testing::RunProgram({"xdotool", "getwindowgeometry", window});
  ASSERT_TRUE(geometry);
  const std::size_t at = geometry->out.find("Geometry: ");
  ASSERT_NE(at, std::string::npos) << geometry->out;
  int width = 0, height = 0;
  ASSERT_EQ(std::sscanf(geometry->out.c_str() + at, "Geometry: %dx%d", &width, &height), 2);
  const int x = width - 26 - 3 * 85 + 42;
  const int y = height - 13 - 23 + 11;
  ASSERT_TRUE(Xdotool({"mousemove", "--window", window, std::to_string(x), std::to_string(y)}));
  // The prompt shows its window before it lays out its buttons, and a click is taken by what lies
  // under it when it comes: one that comes first finds no button and is dropped. So the click is
  // repeated until the prompt ends (beside the buttons a click does nothing).
  for (int click = 0; click < 20; ++click) {
    Xdotool({"click", "1"});
    if (plat::WaitForSingleObject(child_.info.hProcess, 500) == plat::WAIT_OBJECT_0) break;
  }
  EXPECT_EQ(ExitCode(), 1641u);
  EXPECT_NE(Journal().find("shutdown"), std::string::npos) << Journal();
}

TEST_F(RebootDesktopTest, TheDisplayShowsWhatTheMemoryDesktopDraws) {
  // The prompt in this process, on the memory desktop, once its first timer ticks have passed;
  // after them it stays as it is.
  plat::uitest::UseMemoryDesktop();
  plat::testing::Picture drawn;
  {
    env_test::ContextScope scope;
    EnvPreferencesC preferences(&scope.Store());
    SetRebootBuiltInValues(&preferences);
    preferences.SetValueByName(S("IsDefaultYes"), S("false"));
    ASSERT_EQ(ApplyRebootOptions(StringArrayC::FromCommandLine(S(kOptions)), &preferences, nullptr),
              0u);
    plat::uitest::UseFakeClock(1000);
    RebootWindowC prompt(&preferences);
    prompt.Run();
    MessagePumpC pump;
    pump.RunPending();
    for (int step = 0; step < 3; ++step) {
      plat::uitest::AdvanceClock(100);
      pump.RunPending();
    }
    drawn = plat::testing::CaptureWindow(prompt.GetHandle());
  }
  plat::uitest::EndMemoryDesktop();

  // The real program's prompt on the display, looked at until it shows the same (a loaded
  // machine may take a while to get there) or a good while has passed.
  const std::string window = StartPrompt(kOptions);
  ASSERT_FALSE(window.empty());
  const std::string file = root_.path() + "/prompt.xwd";
  plat::testing::Picture shown;
  for (int look = 0; look < 80 && !(shown == drawn); ++look) {
    ::usleep(250000);
    const auto dump = plat::testing::RunProgram({"xwd", "-id", window, "-silent", "-out", file});
    ASSERT_TRUE(dump && dump->exit_code == 0);
    ASSERT_TRUE(plat::testing::ReadXwd(file, &shown));
  }
  ASSERT_TRUE(Xdotool({"windowfocus", "--sync", window}));
  Xdotool({"key", "Escape"});
  EXPECT_EQ(ExitCode(), 0u);
  EXPECT_TRUE(shown == drawn) << "shown " << shown.width << "x" << shown.height << ", drawn "
                              << drawn.width << "x" << drawn.height;
}

}  // namespace
