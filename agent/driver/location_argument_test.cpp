#include "agent/driver/location_argument.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "common/log/testing/log_test_util.h"
#include "common/netlib/url_record.h"
#include "platform/fs.h"

namespace {

// The text of the "file" URL of a path.
std::string FileUrl(const char* path) {
  URLRecordC record;
  record.SetFromFilePath(path);
  return record.ToText(true).get();
}

std::string Resolved(const char* text) {
  URLRecordC record;
  return ResolveLocationArgument(&record, text)->ToText(true).get();
}

class LocationArgumentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    started_in_ = std::filesystem::current_path();
    drive_d_ = env_.RootPath() + "/drive_d";
    std::filesystem::create_directories(drive_d_ + "/dwork");
    env_.WriteMachineConf("drive_d = " + drive_d_ + "\n");
    std::filesystem::create_directories(env_.RootPath() + "/drive_c/work/sub");
    // D: was left at D:\dwork; C:\work is current.
    ASSERT_TRUE(plat::SetCurrentDirectoryA("D:\\dwork"));
    ASSERT_TRUE(plat::SetCurrentDirectoryA("C:\\work"));
  }

  // The process goes back where it was, out of the machine root that ends with the test.
  void TearDown() override { std::filesystem::current_path(started_in_); }

  std::filesystem::path started_in_;
  log_testing::LogTestEnvironment env_;
  std::string drive_d_;
};

TEST_F(LocationArgumentTest, RelativePathsBecomeAbsoluteAgainstTheirDrive) {
  const struct {
    const char* text;
    const char* path;
  } cases[] = {
      {"C:\\pkg\\a.osd", "C:\\pkg\\a.osd"},
      {"\\\\server\\share\\a.osd", "\\\\server\\share\\a.osd"},
      {"a.osd", "C:\\work\\a.osd"},
      {"sub\\..\\..\\a.osd", "C:\\a.osd"},
      {"D:a.osd", "D:\\dwork\\a.osd"},
      {"c:b.osd", "C:\\work\\b.osd"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Resolved(c.text), FileUrl(c.path)) << c.text;
    EXPECT_EQ(plat::crt::_getdrive(), 3) << c.text;  // C: stays current
  }
  ASSERT_TRUE(plat::SetCurrentDirectoryA("C:\\work\\sub"));
  EXPECT_EQ(Resolved("..\\a.osd"), FileUrl("C:\\work\\a.osd"));
}

TEST_F(LocationArgumentTest, ADriveThatCannotBeSelectedUsesTheCurrentOne) {
  // Q: is not mapped: the rest is resolved against the current directory of the current drive.
  EXPECT_EQ(Resolved("Q:a.osd"), FileUrl("C:\\work\\a.osd"));
  EXPECT_EQ(plat::crt::_getdrive(), 3);
}

}  // namespace
