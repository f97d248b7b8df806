/*
 * Tests how GetFileService and SetFileService choose between an installed service and the local
 * one. A counting decorator shows that calls reach the installed service, and installing null
 * brings back the local one. A nested ProcessServicesC brings a local service of its own, which
 * SetFileService never keeps installed and which deletes its registered temporary files when its
 * object ends. FoldWin32Error is checked on plain, wide, zero and negative codes.
 */
#include "common/files/file_service.h"

#include <gtest/gtest.h>

#include "common/files/local_file_service.h"
#include "common/files/testing/file_helpers.h"
#include "common/runtime/process_services.h"
#include "platform/testing/temp_root.h"

namespace {

using files_testing::P;

// A decorator that counts the calls it forwards.
class CountingServiceC : public FlnFileServiceC {
 public:
  // Counts the call, then defers to the local service, so results stay those of the file system
  // under the temporary root.
  bool Exists(const FileNameC* path) override {
    ++exists_calls;
    return FlnFileServiceC::Exists(path);
  }
  int exists_calls = 0;
};

TEST(FileServiceTest, DefaultServiceIsTheSameObjectEveryTime) {
  plat::testing::TempMachineRoot root;
  FileServiceI* first = GetFileService();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetFileService(), first);
  EXPECT_NE(dynamic_cast<FlnFileServiceC*>(first), nullptr);
}

TEST(FileServiceTest, InstalledServiceReplacesTheDefaultUntilNullIsInstalled) {
  plat::testing::TempMachineRoot root;
  FileServiceI* local = GetFileService();
  CountingServiceC decorator;
  // Nothing was installed before, so the local service comes back.
  EXPECT_EQ(SetFileService(&decorator), local);
  EXPECT_EQ(GetFileService(), &decorator);
  FileNameC path = P("C:\\");
  EXPECT_TRUE(GetFileService()->Exists(&path));
  EXPECT_EQ(decorator.exists_calls, 1);
  EXPECT_EQ(SetFileService(nullptr), &decorator);
  EXPECT_EQ(GetFileService(), local);
}

TEST(FileServiceTest, TheLocalServiceEndsWithItsProcessObjectAndDeletesItsTemporaryFiles) {
  plat::testing::TempMachineRoot root;
  FileServiceI* outer = GetFileService();
  ASSERT_TRUE(files_testing::WriteFileBytes("C:\\kept.tmp", "x"));
  ASSERT_TRUE(files_testing::WriteFileBytes("C:\\gone.tmp", "x"));
  const FileNameC gone = P("C:\\gone.tmp");
  {
    // While this object lives, GetFileService gives a different local service, the one this object
    // keeps and destroys.
    ProcessServicesC services;
    FileServiceI* inner = GetFileService();
    EXPECT_NE(inner, outer);
    inner->RegisterTempFile(&gone);
    // Installing the local service is installing none: it is not kept past its object.
    EXPECT_EQ(SetFileService(inner), inner);
    EXPECT_EQ(SetFileService(nullptr), inner);
    EXPECT_TRUE(files_testing::PathExists("C:\\gone.tmp"));
  }
  EXPECT_FALSE(files_testing::PathExists("C:\\gone.tmp"));
  EXPECT_TRUE(files_testing::PathExists("C:\\kept.tmp"));
  EXPECT_EQ(GetFileService(), outer);
}

TEST(FileServiceTest, FoldsWin32Errors) {
  EXPECT_EQ(FoldWin32Error(2), 0x80070002u);
  // Only the low 16 bits survive folding: 0x12345 keeps 0x2345.
  EXPECT_EQ(FoldWin32Error(0x12345), 0x80072345u);
  EXPECT_EQ(FoldWin32Error(0), 0u);
  EXPECT_EQ(FoldWin32Error(0xE0CB0003), 0xE0CB0003u);  // negative: passed on unchanged
}

}  // namespace
