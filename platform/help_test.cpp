/*
 * Checks the help engine that LoadLibraryA("hhctrl.ocx") exposes as ordinal 14. With help_viewer
 * set in machine.conf, it runs the configured program with %1, %2 and %3 filled in, each as a
 * separate argument. Without a usable viewer, it fails with the expected last error.
 */
#include "platform/help.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/error.h"
#include "platform/module.h"
#include "platform/testing/help_viewer.h"
#include "platform/testing/temp_root.h"

namespace {

using namespace plat;
using HtmlHelpF = HWND (*)(HWND, const char*, UINT, DWORD_PTR);

class HtmlHelpTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(viewer_.ok()); }

  HtmlHelpF LoadEngine() {
    HMODULE engine = LoadLibraryA("hhctrl.ocx");
    if (engine == nullptr) return nullptr;
    return reinterpret_cast<HtmlHelpF>(GetProcAddress(engine, OrdinalName(14)));
  }

  // Declared before viewer_, which is built from root_.path(): members are constructed in
  // declaration order.
  plat::testing::TempMachineRoot root_;
  plat::testing::StubHelpViewer viewer_{root_.path()};
};

TEST_F(HtmlHelpTest, TheViewerGetsTheTopicAsSeparateArguments) {
  root_.WriteMachineConf("help_viewer = " + viewer_.path() + " --command=%2 %3 %1\n");
  HtmlHelpF html_help = LoadEngine();
  ASSERT_NE(html_help, nullptr) << GetLastError();
  HWND window = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x1234));
  // The path's blanks, ';' and '$(x)' reach the viewer unchanged inside one argument, and 15 is
  // HH_HELP_CONTEXT written in decimal.
  EXPECT_EQ(html_help(window, "C:\\Help Files\\a;b $(x).chm", HH_HELP_CONTEXT, 42), window);
  EXPECT_EQ(viewer_.Arguments(),
            "--command=15\n42\n" + root_.path() + "/drive_c/Help Files/a;b $(x).chm\n");
}

TEST_F(HtmlHelpTest, WithoutPlaceholderThePathComesLast) {
  root_.WriteMachineConf("help_viewer = " + viewer_.path() + "\n");
  HtmlHelpF html_help = LoadEngine();
  ASSERT_NE(html_help, nullptr);
  // A null caller still gets a non-null result once the viewer's program runs.
  EXPECT_NE(html_help(nullptr, "C:\\x.chm", HH_DISPLAY_TOPIC, 0), nullptr);
  EXPECT_EQ(viewer_.Arguments(), root_.path() + "/drive_c/x.chm\n");
}

TEST_F(HtmlHelpTest, NoViewerNoEngineAndAMissingViewerIsAnError) {
  root_.WriteMachineConf("");
  SetLastError(0);
  EXPECT_EQ(LoadLibraryA("hhctrl.ocx"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  // Calling HtmlHelpA directly also fails with ERROR_MOD_NOT_FOUND while no viewer is configured.
  EXPECT_EQ(HtmlHelpA(nullptr, "C:\\x.chm", 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);

  root_.WriteMachineConf("help_viewer = " + root_.path() + "/no-such-viewer\n");
  EXPECT_EQ(HtmlHelpA(nullptr, "C:\\x.chm", 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(HtmlHelpA(nullptr, "", 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
