/*
 * Tests reading the download origin URL in two ways. One path goes through a real extended
 * attribute on a file that the layer maps from a Windows path; the other feeds raw values straight
 * to the parser, from a table of values that must be taken or refused. A last test checks
 * GetDriveTypeA against drive mappings written into machine.conf.
 */
#include "platform/download_origin.h"

#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <string>

#include "platform/fs.h"
#include "platform/testing/layer_files.h"
#include "platform/testing/temp_root.h"

namespace {

using namespace plat;

class DownloadOriginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The file is written through the layer at C:\hello.osd, and its Linux path under the
    // temporary root's drive_c is kept so that setxattr can reach it directly.
    ASSERT_TRUE(plat::testing::WriteLayerFile("C:\\hello.osd", "<SOFTPKG/>"));
    file_ = root_.path() + "/drive_c/hello.osd";
  }
  void SetAttribute(const std::string& value) {
    // Flags 0 create or replace the attribute, and the value goes in with its explicit size, so a
    // trailing NUL in it is stored too.
    ASSERT_EQ(::setxattr(file_.c_str(), kOriginUrlAttribute, value.data(), value.size(), 0), 0);
  }
  plat::testing::TempMachineRoot root_;
  std::string file_;
};

TEST_F(DownloadOriginTest, TheAttributeGivesTheUrl) {
  // url starts out non-empty so the test shows that a refused query clears it to "" rather than
  // leaving it as it was.
  std::string url = "left";
  EXPECT_FALSE(QueryDownloadOriginUrl("C:\\hello.osd", &url));
  EXPECT_EQ(url, "");
  SetAttribute("http://127.0.0.1:8080/hello.osd");
  // The upper-case spelling still finds the file because each path component is matched without
  // regard to case.
  ASSERT_TRUE(QueryDownloadOriginUrl("C:\\HELLO.OSD", &url));
  EXPECT_EQ(url, "http://127.0.0.1:8080/hello.osd");
  EXPECT_FALSE(QueryDownloadOriginUrl("C:\\missing.osd", &url));
}

TEST_F(DownloadOriginTest, AnAttributeLongerThanAUrlIsRefused) {
  // Longer than any URL; as much as one extended attribute on a common file system takes.
  SetAttribute("http://x/" + std::string(3000, 'a'));
  std::string url;
  EXPECT_FALSE(QueryDownloadOriginUrl("C:\\hello.osd", &url));
}

TEST(OriginUrlAttributeTest, TakesOnlyPrintableUrlsOfBoundedLength) {
  struct Case {
    std::string raw;
    bool taken;
    const char* url;
  };
  const Case kCases[] = {
      {"http://a/b.osd", true, "http://a/b.osd"},
      {std::string("http://a/b.osd\0", 15), true, "http://a/b.osd"},
      {"", false, ""},
      {std::string("\0", 1), false, ""},
      {"http://a/\nb", false, ""},
      {"http://a/\x1b[31m", false, ""},
      {"http://a/\x7f", false, ""},
      {"http://a/ b", false, ""},
      {"http://a/\xc3\xa9", false, ""},
      {std::string("http://a\0/b", 11), false, ""},
      {"h" + std::string(kMostOriginUrlBytes - 1, 'x'), true, nullptr},
      {"h" + std::string(kMostOriginUrlBytes, 'x'), false, ""},
      {"http://x/" + std::string(100 * 1024, 'a'), false, ""},
  };
  for (const Case& c : kCases) {
    std::string url;
    EXPECT_EQ(ParseOriginUrlAttribute(c.raw, &url), c.taken) << c.raw;
    if (c.url) {
      EXPECT_EQ(url, c.url) << c.raw;
    }
  }
}

TEST(DriveTypeTest, EachKindOfDrive) {
  plat::testing::TempMachineRoot root;
  // D is typed cdrom by its _type key, E is mapped for user 0 only and so reads as remote, F has
  // no type and is fixed, and Q is not mapped at all.
  root.WriteMachineConf(
      "drive_d = /tmp\ndrive_d_type = cdrom\ndrive_e = /tmp\ndrive_e_user = 0\n"
      "drive_f = /tmp\n");
  EXPECT_EQ(GetDriveTypeA("C:\\"), DRIVE_FIXED);
  EXPECT_EQ(GetDriveTypeA("d:\\"), DRIVE_CDROM);
  EXPECT_EQ(GetDriveTypeA("E:\\"), DRIVE_REMOTE);
  EXPECT_EQ(GetDriveTypeA("F:\\"), DRIVE_FIXED);
  EXPECT_EQ(GetDriveTypeA("Q:\\"), DRIVE_NO_ROOT_DIR);
  EXPECT_EQ(GetDriveTypeA("\\\\server\\share\\"), DRIVE_REMOTE);
  // "x" names no drive root, so it gets DRIVE_NO_ROOT_DIR like an unmapped letter.
  EXPECT_EQ(GetDriveTypeA("x"), DRIVE_NO_ROOT_DIR);
}

}  // namespace
