#include "agent/download/client/uploader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "agent/objectmodel/objects/context.h"
#include "common/files/file_name.h"
#include "common/foundation/encoding_names.h"
#include "common/foundation/testing/thread_errors.h"
#include "common/runtime/error_report.h"
#include "platform/module.h"
#include "platform/testing/temp_root.h"

namespace {

using foundation_testing::ClearThreadErrors;
using foundation_testing::ThreadErrorCodes;
using foundation_testing::ThreadErrors;

constexpr std::uint32_t kInvalidArgument = 0x80070057;
// What the test library answers when it ran with a context that held one reference.
constexpr std::uint32_t kUploaded = 0x2A000002;
constexpr char kNotFound[] = "The specified module could not be found.";

void CopyLibrary(const std::string& directory, const std::string& file_name) {
  std::ifstream in(UPLOADER_TEST_LIBRARY, std::ios::binary);
  std::ofstream out(directory + "/" + file_name, std::ios::binary);
  out << in.rdbuf();
}

// The program's folder as the uploader joins it, with the name after it.
std::string BesideTheProgram(const std::string& name) {
  char path[1024];
  const plat::DWORD length = plat::GetModuleFileNameA(nullptr, path, sizeof path);
  std::string directory(path, length);
  directory.resize(directory.rfind('\\'));
  return directory + "\\" + name;
}

class UploaderTest : public ::testing::Test {
 protected:
  UploaderTest() {
    context_->AddRef();
    ClearThreadErrors();
  }
  ~UploaderTest() override {
    context_->Release();
    ClearThreadErrors();
  }

  plat::testing::TempMachineRoot root_;
  KrlContextC* context_ = new KrlContextC();
  const FileNameC missing_{StringC::FromText("nowhere", kEncAscii)};
};

TEST_F(UploaderTest, NullContextIsAnInvalidArgumentAndLoadsNothing) {
  EXPECT_EQ(UploadWithContext(nullptr, nullptr), kInvalidArgument);
  EXPECT_TRUE(ThreadErrors().empty());
  EXPECT_EQ(plat::GetModuleHandleA(UPLOADER_TEST_LIBRARY), nullptr);
}

TEST_F(UploaderTest, LibraryInTheCommonFolderRunsWithTheContextAndIsUnloaded) {
  EXPECT_EQ(UploadWithContext(context_, nullptr), kUploaded);
  EXPECT_TRUE(ThreadErrors().empty());
  EXPECT_EQ(plat::GetModuleHandleA(UPLOADER_TEST_LIBRARY), nullptr);

  std::unique_ptr<DynLoadC> library = LoadUploaderLibrary(nullptr);
  ASSERT_TRUE(library->IsLoaded());
  EXPECT_NE(library->GetProcAddress(kUploaderEntryName), nullptr);
  EXPECT_NE(plat::GetModuleHandleA(UPLOADER_TEST_LIBRARY), nullptr);
  library.reset();
  EXPECT_EQ(plat::GetModuleHandleA(UPLOADER_TEST_LIBRARY), nullptr);
}

TEST_F(UploaderTest, LibraryOnlyInTheSystemFolderIsFoundOnTheSecondAttemptWithoutAnError) {
  root_.InstallSystemLibrary(UPLOADER_TEST_LIBRARY);
  EXPECT_EQ(UploadWithContext(context_, &missing_), kUploaded);
  EXPECT_TRUE(ThreadErrors().empty());

  // Entries raised before the attempt stay.
  ReportErrorNoArgs(0xE0000001, "\1\1e\1earlier");
  std::unique_ptr<DynLoadC> library = LoadUploaderLibrary(&missing_);
  EXPECT_TRUE(library->IsLoaded());
  EXPECT_EQ(ThreadErrorCodes(), std::vector<std::uint32_t>{0xE0000001});
}

TEST_F(UploaderTest, NoLibraryAnywhereReportsBothAttempts) {
  EXPECT_EQ(UploadWithContext(context_, &missing_), kUploaderLoadFailed);
  const auto errors = ThreadErrors();
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].code, kUploaderLoadFailed);
  EXPECT_EQ(errors[0].text, "Failed to load library " + BesideTheProgram("nowhere/uploader") +
                                ": " + kNotFound);
  EXPECT_EQ(errors[1].code, kUploaderLoadFailed);
  EXPECT_EQ(errors[1].text, std::string("Failed to load library uploader: ") + kNotFound);

  ClearThreadErrors();
  std::unique_ptr<DynLoadC> library = LoadUploaderLibrary(&missing_);
  EXPECT_FALSE(library->IsLoaded());
  EXPECT_EQ(ThreadErrorCodes(),
            (std::vector<std::uint32_t>{kUploaderLoadFailed, kUploaderLoadFailed}));
}

TEST_F(UploaderTest, LibraryWithoutTheEntryReportsTheLookup) {
  const FileNameC directory(StringC::FromText("noentry", kEncAscii));
  EXPECT_EQ(UploadWithContext(context_, &directory), kUploaderEntryMissing);
  const auto errors = ThreadErrors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].code, kUploaderEntryMissing);
  EXPECT_EQ(errors[0].text.rfind("Failed to lookup function UplUploadWithContext: ", 0), 0u)
      << errors[0].text;
}

// The tests run as root: a library of the name in the working folder is never loaded.
TEST_F(UploaderTest, LibraryInTheWorkingFolderIsNeverLoaded) {
  const std::string planted = plat::testing::MakeTempDirectory("veldrane-uploader-");
  for (const char* name : {"libuploader.so", "uploader.so", "uploader.dll", "uploader"}) {
    CopyLibrary(planted, name);
  }
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(planted);
  const std::uint32_t result = UploadWithContext(context_, &missing_);
  std::filesystem::current_path(before);
  EXPECT_EQ(result, kUploaderLoadFailed);
  EXPECT_EQ(ThreadErrorCodes(),
            (std::vector<std::uint32_t>{kUploaderLoadFailed, kUploaderLoadFailed}));
  plat::testing::RemoveTree(planted);
}

}  // namespace
