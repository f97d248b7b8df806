// The console (standard error with the state of the Windows calls) and message boxes.
#include "platform/console.h"

#include <gtest/gtest.h>

#include <string>

namespace plat {
namespace {

// Opens the console for one test and closes it afterwards, since a process has one at a time.
class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(AllocConsole());
    console_ = GetStdHandle(STD_OUTPUT_HANDLE);
    ASSERT_NE(console_, nullptr);
  }
  void TearDown() override { FreeConsole(); }

  HANDLE console_ = nullptr;
};

TEST(ConsoleAbsentTest, WithoutAConsoleTheHandlesAreNullAndWritesFail) {
  EXPECT_EQ(GetStdHandle(STD_OUTPUT_HANDLE), nullptr);
  EXPECT_EQ(GetStdHandle(STD_ERROR_HANDLE), nullptr);
  EXPECT_EQ(GetStdHandle(STD_INPUT_HANDLE), nullptr);
  EXPECT_EQ(GetStdHandle(7), INVALID_HANDLE_VALUE);
  EXPECT_FALSE(SetConsoleTitleA("x"));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  DWORD written = 5;
  EXPECT_FALSE(WriteConsoleA(nullptr, "x", 1, &written, nullptr));
  EXPECT_EQ(written, 0u);
  EXPECT_FALSE(FreeConsole());
}

TEST_F(ConsoleTest, OpensOnceAndKeepsTheTitleAndMode) {
  EXPECT_FALSE(AllocConsole());
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(GetStdHandle(STD_ERROR_HANDLE), console_);

  ASSERT_TRUE(SetConsoleTitleA("Output"));
  char title[16];
  EXPECT_EQ(GetConsoleTitleA(title, sizeof title), 6u);
  EXPECT_STREQ(title, "Output");
  char small[4];
  EXPECT_EQ(GetConsoleTitleA(small, sizeof small), 3u);
  EXPECT_STREQ(small, "Out");

  ASSERT_TRUE(SetConsoleMode(console_, 8));
  DWORD mode = 0;
  ASSERT_TRUE(GetConsoleMode(console_, &mode));
  EXPECT_EQ(mode, 8u);
  EXPECT_FALSE(SetConsoleMode(reinterpret_cast<HANDLE>(0x1234), 8));
}

TEST_F(ConsoleTest, WritesGoToStandardErrorAsUtf8) {
  ::testing::internal::CaptureStderr();
  DWORD written = 0;
  const char text[] = "trace \xE9t\xE9\n";  // Windows-1252 "été"
  const BOOL ok = WriteConsoleA(console_, text, sizeof text - 1, &written, nullptr);
  const std::string output = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ok);
  EXPECT_EQ(written, sizeof text - 1);
  EXPECT_EQ(output, "trace \xC3\xA9t\xC3\xA9\n");
}

TEST_F(ConsoleTest, ScreenBufferAndWindowStayConsistent) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  ASSERT_TRUE(GetConsoleScreenBufferInfo(console_, &info));
  EXPECT_EQ(info.dwSize.X, 80);
  EXPECT_EQ(info.dwSize.Y, 300);
  EXPECT_EQ(info.srWindow.Bottom, 24);

  ASSERT_TRUE(SetConsoleScreenBufferSize(console_, COORD{80, 1000}));
  EXPECT_FALSE(SetConsoleScreenBufferSize(console_, COORD{80, 10}));  // below the window
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  SMALL_RECT window{0, 0, 79, 39};
  ASSERT_TRUE(SetConsoleWindowInfo(console_, 1, &window));
  SMALL_RECT down{0, 10, 0, 10};  // relative: scrolls ten lines down
  ASSERT_TRUE(SetConsoleWindowInfo(console_, 0, &down));
  ASSERT_TRUE(GetConsoleScreenBufferInfo(console_, &info));
  EXPECT_EQ(info.srWindow.Top, 10);
  EXPECT_EQ(info.srWindow.Bottom, 49);

  const SMALL_RECT bad[] = {{0, 0, 80, 10}, {0, 990, 79, 1000}, {0, 0, 79, 60}, {5, 0, 4, 10}};
  for (const SMALL_RECT& rect : bad) {
    EXPECT_FALSE(SetConsoleWindowInfo(console_, 1, &rect));
  }
}

TEST(MessageBoxTest, ReturnsAtOnceAndCanBeCaptured) {
  CaptureMessageBoxesForTesting(true);
  EXPECT_EQ(MessageBoxA(nullptr, "Failed", "OUTPUT", MB_TASKMODAL | MB_ICONERROR), IDOK);
  EXPECT_EQ(MessageBoxA(nullptr, nullptr, nullptr, MB_OK), IDOK);
  std::vector<CapturedMessageBox> boxes = TakeCapturedMessageBoxesForTesting();
  CaptureMessageBoxesForTesting(false);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, "Failed");
  EXPECT_EQ(boxes[0].caption, "OUTPUT");
  EXPECT_EQ(boxes[0].type, 0x2010u);
  EXPECT_EQ(boxes[1].text, "");
  EXPECT_TRUE(TakeCapturedMessageBoxesForTesting().empty());
}

TEST(MessageBoxTest, WritesCaptionAndTextToStandardError) {
  ::testing::internal::CaptureStderr();
  const int answer = MessageBoxA(nullptr,
                                 "Disk \xFC"
                                 "ber",
                                 "OUTPUT", MB_OK);
  const std::string output = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(answer, IDOK);
  EXPECT_EQ(output,
            "OUTPUT: Disk \xC3\xBC"
            "ber\n");
}

}  // namespace
}  // namespace plat
