/*
 * Checks the install's pure helpers against tables of inputs and expected texts, and checks
 * MergeTransforms against a package built into C:\Setup of a temporary machine root. Key roots,
 * success codes, quoting and the command line need no machine; only the merge tests do.
 */
#include "agent/upgrade/suite/suite_install.h"

#include <gtest/gtest.h>

#include <string>

#include "agent/upgrade/msidb/msi_database.h"
#include "agent/upgrade/msidb/testing/suite_packages.h"
#include "common/foundation/testing/thread_errors.h"
#include "common/foundation/text_conversions.h"
#include "common/kit/kit_path_text.h"
#include "platform/fs.h"
#include "platform/testing/temp_root.h"

namespace {

struct KeyRootCase {
  const char* full;
  const char* missing;
  const char* root;
};

// The root keeps the text before the missing part plus that part's first key: for
// "A\B\CurrentVersion" it is "SOFTWARE\A". A missing part that does not occur, or that is empty,
// gives empty.
TEST(SuiteInstallTest, TheCreatedKeyRootIsTheTopMostKeyMade) {
  const KeyRootCase cases[] = {
      {"SOFTWARE\\A\\B\\CurrentVersion", "CurrentVersion", "SOFTWARE\\A\\B\\CurrentVersion"},
      {"SOFTWARE\\A\\B\\CurrentVersion", "B\\CurrentVersion", "SOFTWARE\\A\\B"},
      {"SOFTWARE\\A\\B\\CurrentVersion", "A\\B\\CurrentVersion", "SOFTWARE\\A"},
      {"SOFTWARE\\A\\B\\CurrentVersion", "Elsewhere", ""},
      {"SOFTWARE\\A", "", ""},
  };
  for (const KeyRootCase& c : cases) {
    EXPECT_EQ(GetCreatedKeyRoot(c.full, c.missing), c.root) << c.missing;
  }
}

TEST(SuiteInstallTest, SuccessCodesAreZero1641And3010) {
  for (std::uint32_t code : {0u, 1641u, 3010u}) EXPECT_TRUE(IsMsiexecSuccess(code)) << code;
  // 3011 sits next to 3010 yet fails, and an already folded code is no success.
  for (std::uint32_t code : {1u, 1603u, 1618u, 3011u, 0x80070643u}) {
    EXPECT_FALSE(IsMsiexecSuccess(code)) << code;
  }
}

struct QuoteCase {
  const char* argument;
  const char* quoted;
};

TEST(SuiteInstallTest, ArgumentsAreQuotedByTheRunTimesRules) {
  const QuoteCase cases[] = {
      {"PROP=1", "\"PROP=1\""},
      {"a b", "\"a b\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\dir\\", "\"C:\\dir\\\\\""},
      {"", "\"\""},
  };
  for (const QuoteCase& c : cases) EXPECT_EQ(QuoteCommandLineArgument(c.argument), c.quoted);
}

TEST(SuiteInstallTest, TheCommandLineHasItsPiecesInOrderAndEachExtraWordQuoted) {
  MsiexecCommandS command;
  command.package = "C:\\Setup\\suite.msi";
  command.ui_switch = "/qn";
  command.log_file = "C:\\Temp\\upgrader.log";
  command.properties = "ALLUSERS=1 REINSTALL=ALL REINSTALLMODE=vomus ";
  // The properties go in as given, trailing blank kept, while each extra word is quoted on its
  // own, so the ampersand stays one argument instead of chaining a command, and "B=two words"
  // stays one word.
  command.extra_arguments = "TARGET=x & calc.exe \"B=two words\"";
  EXPECT_EQ(BuildMsiexecCommandLine(command),
            "msiexec /i \"C:\\Setup\\suite.msi\" /qn /l*v \"C:\\Temp\\upgrader.log-msi\" "
            "ALLUSERS=1 REINSTALL=ALL REINSTALLMODE=vomus \"TARGET=x\" \"&\" \"calc.exe\" "
            "\"B=two words\"");
  // Without a log file or extra arguments, both pieces are left out and the line ends with the
  // properties as given.
  command.log_file.clear();
  command.extra_arguments.clear();
  EXPECT_EQ(BuildMsiexecCommandLine(command),
            "msiexec /i \"C:\\Setup\\suite.msi\" /qn ALLUSERS=1 REINSTALL=ALL REINSTALLMODE=vomus ");
}

class SuiteMergeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder is made through the platform layer; the package is then built at its host path.
    ASSERT_TRUE(plat::CreateDirectoryW(u"C:\\Setup", nullptr));
    std::string error;
    const auto built = msidb_testing::BuildSuitePackage(
        root_.path() + "/drive_c/Setup", "suite.msi",
        {"{0D1C2B3A-4958-4677-8695-A4B3C2D1E0F9}", "6.0.2", true, "v2"}, &error);
    ASSERT_TRUE(built.has_value()) << error;
  }
  plat::testing::TempMachineRoot root_;
};

TEST_F(SuiteMergeTest, AMissingTransformFailsTheMergeAndMakesNoCopy) {
  StringArrayC transforms;
  transforms.Add(FromAscii("missing.mst"));
  std::unique_ptr<FileNameC> merged;
  const FileNameC package = kit_internal::PathOfText("C:\\Setup\\suite.msi");
  // A missing transform fails the merge and leaves merged null; a null out-pointer is refused as
  // well.
  EXPECT_FALSE(MergeTransforms(package, transforms, "C:\\Setup", &merged));
  EXPECT_EQ(merged, nullptr);
  EXPECT_FALSE(MergeTransforms(package, transforms, "C:\\Setup", nullptr));
}

TEST_F(SuiteMergeTest, AnEmptyListMakesACopyOfThePackageBesideIt) {
  std::unique_ptr<FileNameC> merged;
  const FileNameC package = kit_internal::PathOfText("C:\\Setup\\suite.msi");
  // An empty list still yields a copy, named msi followed by something unique, in the package's
  // folder.
  ASSERT_TRUE(MergeTransforms(package, StringArrayC(), "C:\\Setup", &merged));
  ASSERT_NE(merged, nullptr);
  const std::string copy = ToSystem8(merged->GetText());
  EXPECT_EQ(copy.rfind("C:\\Setup\\msi", 0), 0u) << copy;
  // The copy, opened read-only, still has the package's version.
  MSIDbC database(merged->GetText(), MSIDbC::kOpenReadOnly);
  EXPECT_EQ(ToUtf8(database.GetProperty(FromAscii("ProductVersion"))), "6.0.2");
  // Errors recorded during the test are cleared.
  foundation_testing::ClearThreadErrors();
}

}  // namespace
