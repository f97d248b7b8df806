/*
 * Checks ResolveSourceUrlFromBrowser on one file in a temporary machine root. The origin is stored
 * as an extended attribute on the host file. The same file is then reached through C:, a CD-ROM
 * drive D:, a remote drive E:, its Linux path and a UNC share.
 */
#include "agent/driver_base/agent_build.h"

#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <string>

#include "platform/download_origin.h"
#include "platform/testing/layer_files.h"
#include "platform/testing/temp_root.h"

namespace {

class BrowserOriginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // D: and E: map to the same folder as C:, so only their drive types stop the origin from being
    // read.
    root_.WriteMachineConf("drive_d = " + root_.path() +
                           "/drive_c\ndrive_d_type = cdrom\n"
                           "drive_e = " +
                           root_.path() + "/drive_c\ndrive_e_type = remote\n");
    ASSERT_TRUE(plat::testing::WriteLayerFile("C:\\hello.osd", "<SOFTPKG/>"));
    file_ = root_.path() + "/drive_c/hello.osd";
  }
  void SetOrigin(const std::string& url) {
    // The attribute holds exactly the URL's bytes, with no terminator.
    ASSERT_EQ(::setxattr(file_.c_str(), plat::kOriginUrlAttribute, url.data(), url.size(), 0), 0);
  }
  plat::testing::TempMachineRoot root_;
  std::string file_;
};

TEST_F(BrowserOriginTest, TheRecordedOriginOfAFileOnALocalDrive) {
  EXPECT_EQ(ResolveSourceUrlFromBrowser("C:\\hello.osd"), "");
  SetOrigin("http://127.0.0.1:8080/hello.osd");
  EXPECT_EQ(ResolveSourceUrlFromBrowser("C:\\hello.osd"), "http://127.0.0.1:8080/hello.osd");
  // The same file by its Linux path.
  EXPECT_EQ(ResolveSourceUrlFromBrowser(file_), "http://127.0.0.1:8080/hello.osd");
}

TEST_F(BrowserOriginTest, NoOriginOnACdRomANetworkDriveOrAShare) {
  SetOrigin("http://127.0.0.1:8080/hello.osd");
  EXPECT_EQ(ResolveSourceUrlFromBrowser("D:\\hello.osd"), "");
  EXPECT_EQ(ResolveSourceUrlFromBrowser("E:\\hello.osd"), "");
  EXPECT_EQ(ResolveSourceUrlFromBrowser("\\\\server\\share\\hello.osd"), "");
  EXPECT_FALSE(IsLocalDrivePath("D:\\hello.osd"));
  EXPECT_TRUE(IsLocalDrivePath("c:\\hello.osd"));
  EXPECT_FALSE(IsLocalDrivePath("1:\\hello.osd"));
}

TEST_F(BrowserOriginTest, AnOriginWithControlBytesIsRefused) {
  SetOrigin("http://127.0.0.1/\r\nhello.osd");
  EXPECT_EQ(ResolveSourceUrlFromBrowser("C:\\hello.osd"), "");
}

}  // namespace
