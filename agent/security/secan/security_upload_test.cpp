/*
 * Tests how SecurityPatchInformationC writes, optionally gzips, places and hands over its analysis
 * document, and how it empties earlier results and compresses files. UploadResults ends in the
 * test uploader library, whose entry calls SecanTestUploaderCall. That function records the
 * preferences it was given, and the permissions of the temporary "VLD" folders, into whatever
 * g_uploader_call points at. The fixture sets the upload preferences and points g_uploader_call at
 * its own uploader_ in SetUp, then clears it in TearDown. Outputs are checked with xmllint, gzip
 * and zcat, and fault injection forces write failures.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "agent/download/client/upload_directory.h"
#include "agent/objectmodel/objects/component.h"
#include "agent/objectmodel/objects/context.h"
#include "agent/security/secan/security_patch_information.h"
#include "agent/security/secan/testing/secan_test_util.h"
#include "common/files/file_name.h"
#include "common/files/testing/file_tree.h"
#include "common/foundation/testing/text.h"
#include "platform/fault.h"
#include "platform/fs.h"
#include "platform/testing/run_program.h"
#include "platform/text.h"

namespace {

using foundation_testing::S;
using foundation_testing::Utf8;

// What the test uploader library was handed; the fixture owns it.
struct UploaderCallT {
  // Counted on every entry, even one with a null context, so a count of 0 proves the upload
  // stopped before reaching the uploader.
  int calls = 0;
  // Keyed by SourceFile, SourceRemove and UploadRule; an attribute without a value is stored as
  // "".
  std::map<std::string, std::string> preferences;
  // The permissions of the upload's folders in the temporary directory while the uploader runs.
  std::vector<std::filesystem::perms> temporary_folders;
};
// Null outside a test, so a stray call returns -3 instead of writing into a fixture that no longer
// exists.
UploaderCallT* g_uploader_call = nullptr;
// What the test uploader returns: a success code the upload must pass on as it is.
constexpr std::int32_t kUploaderStatus = 0x2A;

// Looks the attribute up with a newly allocated BSTR key, expects status 0 and returns "" when no
// value comes back; both BSTRs are freed before returning.
std::string Item(QVTAttributeCollectionI* collection, const char* name) {
  const WideStringBufC wide(S(name));
  plat::BSTR key = plat::SysAllocString(wide.Text());
  plat::BSTR value = nullptr;
  EXPECT_EQ(collection->get_Item(key, &value), 0);
  std::string text = value != nullptr ? Utf8(StringC::FromWideText(value)) : std::string();
  plat::SysFreeString(key);
  plat::SysFreeString(value);
  return text;
}

}  // namespace

// Exported with C linkage and default visibility so the uploader library can resolve it from the
// test program. Each negative result names where it stopped: -3 no record, -1 null context, -2 no
// preferences, -4 no temporary path. On success it returns kUploaderStatus, which UploadResults
// must pass through.
extern "C" __attribute__((visibility("default"))) std::int32_t SecanTestUploaderCall(
    QVTKRContextI* context) {
  if (g_uploader_call == nullptr) return -3;
  UploaderCallT& call = *g_uploader_call;
  // Incremented before the context check so even a malformed call is seen.
  ++call.calls;
  if (context == nullptr) return -1;
  QVTAttributeCollectionI* preferences = nullptr;
  if (context->get_Preferences(&preferences) != 0 || preferences == nullptr) return -2;
  // Only these three names are read; any other preference the upload sets goes unrecorded.
  for (const char* name : {"SourceFile", "SourceRemove", "UploadRule"}) {
    call.preferences[name] = Item(preferences, name);
  }
  preferences->Release();
  // MAX_PATH + 1 characters leave room for the terminating NUL; GetTempPathW returning 0 means
  // failure.
  char16_t temp[plat::MAX_PATH + 1] = {};
  if (plat::GetTempPathW(plat::MAX_PATH + 1, temp) == 0) return -4;
  // The agent sees Windows paths, so the temporary directory is mapped to its Linux location
  // before it is listed.
  const std::string temp_directory = files_testing::LinuxPathOf(Utf8(StringC::FromWideText(temp)));
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(temp_directory, error)) {
    // rfind at position 0 is a prefix test: "VLD1" is recorded, "xVLD" is not.
    if (entry.path().filename().string().rfind("VLD", 0) != 0) continue;
    // symlink_status reads a link's own mode, not its target's.
    call.temporary_folders.push_back(entry.symlink_status().permissions());
  }
  return kUploaderStatus;
}

namespace {

// Creates any missing parent folders first so tests can plant files anywhere; binary mode writes
// the text byte for byte.
void WriteFile(const std::string& windows_path, const std::string& text) {
  const std::filesystem::path path = files_testing::LinuxPathOf(windows_path);
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// symlink_status counts a link as present even when it dangles, so a kept link still reports true.
bool Exists(const std::string& windows_path) {
  std::error_code error;
  return std::filesystem::symlink_status(files_testing::LinuxPathOf(windows_path), error).type() !=
         std::filesystem::file_type::not_found;
}

class SecurityUploadTest : public secan_testing::SecanTest {
 protected:
  // With ServerLocation unset and MachineId "M", the SecurityAnalysis rule expands to
  // "/SecurityAnalysis/M at <time>.msa". CompressMSA "False" makes the default upload a plain
  // .msa.
  void SetUp() override {
    SecanTest::SetUp();
    // Set before any upload runs, so the uploader's call lands in this test's record.
    g_uploader_call = &uploader_;
    SetPreference("SecurityPlugins", "");
    SetPreference("PkgCacheDirectory", "");
    SetPreference("MachineId", "M");
    SetPreference("MachineUploadDirectory", "C:\\Uploads");
    SetPreference("UserUploadDirectory", "C:\\UserUploads");
    SetPreference("MachineSecurityAnalysisDirectory", "C:\\Analysis");
    SetPreference("SecurityAnalysisFile", "local.msa");
    SetPreference("SecurityAnalysis",
                  "$(ServerLocation)/SecurityAnalysis/$(MachineId) at $(DataTime).msa");
    SetPreference("CompressMSA", "False");
  }

  // Cleared before the base TearDown, so no later call can reach this fixture's record.
  void TearDown() override {
    g_uploader_call = nullptr;
    SecanTest::TearDown();
  }

  // The upload file's Windows path as the uploader was told it.
  std::string SourceFile() const {
    // Returns "" when the uploader never ran, so suffix checks below compare against an empty
    // name.
    const auto found = uploader_.preferences.find("SourceFile");
    return found != uploader_.preferences.end() ? found->second : std::string();
  }

  UploaderCallT uploader_;
  SecurityPatchInformationC analysis_;
};

TEST_F(SecurityUploadTest, TheDefaultRuleUploadsTheDocumentUnderTheMachineUploadDirectory) {
  // The uploader's status of 0x2A must come back unchanged.
  ASSERT_EQ(analysis_.UploadResults(), kUploaderStatus);
  ASSERT_EQ(uploader_.calls, 1);
  const std::string date_time = Preference("DateTime");
  // The generated DateTime has 15 characters with 'T' at index 8; it replaces $(DataTime) in the
  // rule.
  ASSERT_EQ(date_time.size(), 15u) << date_time;
  EXPECT_EQ(date_time[8], 'T');
  const std::string expected = "C:\\Uploads\\SecurityAnalysis\\M at " + date_time + ".msa";
  EXPECT_EQ(SourceFile(), expected);
  EXPECT_EQ(uploader_.preferences["SourceRemove"], "True");
  EXPECT_EQ(uploader_.preferences["UploadRule"], "SecurityAnalysis");
  EXPECT_EQ(Preference("ServerLocation"), "");
  // The document was made in a folder that only the agent's user may enter.
  ASSERT_EQ(uploader_.temporary_folders.size(), 1u);
  // Masking with perms::all drops the special bits; owner_all is mode 0700.
  EXPECT_EQ(uploader_.temporary_folders[0] & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);

  const std::string upload = files_testing::LinuxPathOf(expected);
  const std::string document = secan_testing::ReadLinuxFile(upload);
  EXPECT_NE(document.find("<SecurityAnalysis>"), std::string::npos);
  // The file was made private and kept that mode through the moves.
  const auto permissions = std::filesystem::status(upload).permissions();
  // Mode 0600: the owner may read and write, nobody else has any access.
  EXPECT_EQ(permissions & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // The local copy holds the same document.
  EXPECT_EQ(secan_testing::ReadLinuxFile(files_testing::LinuxPathOf("C:\\Analysis\\local.msa")),
            document);
  // --nonet keeps xmllint off the network; if the program is missing, the test fails instead of
  // passing silently.
  auto checked = plat::testing::RunProgram({"xmllint", "--noout", "--nonet", upload});
  ASSERT_TRUE(checked.has_value()) << "xmllint is not installed";
  EXPECT_EQ(checked->exit_code, 0) << checked->err;
}

TEST_F(SecurityUploadTest, CompressedUploadsAreGzipFilesOfTheDocument) {
  // Each spelling must turn compression on; uploader_ is reset every round so SourceFile reflects
  // only this round.
  for (const char* setting : {"True", "Yes", "yes"}) {
    SCOPED_TRACE(setting);
    uploader_ = UploaderCallT();
    SetPreference("CompressMSA", setting);
    ASSERT_EQ(analysis_.UploadResults(), kUploaderStatus);
    const std::string source = SourceFile();
    // ".msa.gz" is 7 characters long, hence size() - 7.
    ASSERT_EQ(source.substr(source.size() - 7), ".msa.gz") << source;
    const std::string upload = files_testing::LinuxPathOf(source);
    auto tested = plat::testing::RunProgram({"gzip", "-t", upload});
    ASSERT_TRUE(tested.has_value());
    EXPECT_EQ(tested->exit_code, 0) << tested->err;
    auto unpacked = plat::testing::RunProgram({"zcat", upload});
    ASSERT_TRUE(unpacked.has_value());
    EXPECT_EQ(unpacked->out,
              secan_testing::ReadLinuxFile(files_testing::LinuxPathOf("C:\\Analysis\\local.msa")));
    // "-" makes xmllint read the unpacked document from standard input.
    auto checked = plat::testing::RunProgram({"xmllint", "--noout", "--nonet", "-"}, unpacked->out);
    ASSERT_TRUE(checked.has_value());
    EXPECT_EQ(checked->exit_code, 0) << checked->err;
  }
}

TEST_F(SecurityUploadTest, AnUnclearCompressionSettingUploadsPlainText) {
  // A value that is neither a yes nor a true spelling leaves compression off.
  SetPreference("CompressMSA", "maybe");
  ASSERT_EQ(analysis_.UploadResults(), kUploaderStatus);
  EXPECT_EQ(SourceFile().substr(SourceFile().size() - 4), ".msa");
}

TEST_F(SecurityUploadTest, TheRuleDecidesTheFileAndTheDirectory) {
  const struct {
    const char* rule;
    const char* upload_directory;
    const char* expected;
  } cases[] = {
      {"flat.msa", "", "C:\\Uploads\\flat.msa"},
      {"srv/a/b/deep.msa", "", "C:\\Uploads\\a\\b\\deep.msa"},
      {"$(ServerLocation)/SecurityAnalysis/x.msa", "C:\\Chosen",
       "C:\\Chosen\\SecurityAnalysis\\x.msa"},
  };
  // "flat.msa" has no folder, so it lands in C:\Uploads. In "srv/a/b/deep.msa" the first segment
  // is dropped, leaving a\b. A nonempty UploadDirectory replaces C:\Uploads as the base.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    uploader_ = UploaderCallT();
    SetPreference("SecurityAnalysis", c.rule);
    SetPreference("UploadDirectory", c.upload_directory);
    ASSERT_EQ(analysis_.UploadResults(), kUploaderStatus);
    EXPECT_EQ(SourceFile(), c.expected);
    EXPECT_TRUE(Exists(c.expected));
  }
}

TEST_F(SecurityUploadTest, TheUploadDirectoryFollowsTheKindAndTheServerPath) {
  const struct {
    const char* kind;
    const char* upload_directory;
    const char* server_path;
    const char* expected;
  } cases[] = {
      {"Machine", "", "/SecurityAnalysis/M at x.msa", "C:\\Uploads\\SecurityAnalysis"},
      {"machine", "", "no-slash.msa", "C:\\Uploads"},
      {"User", "", "/SecurityAnalysis/x.msa", "C:\\UserUploads\\SecurityAnalysis"},
      {"", "", "a/b/c/d.msa", "C:\\Uploads\\b\\c"},  // the tests run as root: LocalSystem
      {"User", "C:\\Chosen", "/x/y.msa", "C:\\Chosen\\x"},
      {"Machine", "", "", "C:\\Uploads"},
  };
  // "Machine" and "machine" both select MachineUploadDirectory, and "" does too because the tests
  // run as root. The first path segment is dropped: "a/b/c/d.msa" gives b\c, and "/x/y.msa" gives
  // x. A path with no folder, or an empty path, gives the base alone.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server_path);
    SetPreference("UploadDirectory", c.upload_directory);
    FileNameC out;
    // Comparing addresses checks that the function returns a reference to its out argument.
    EXPECT_EQ(&ResolveUploadDirectory(&out, S(c.kind), S(c.server_path)), &out);
    EXPECT_EQ(Utf8(out.GetText()), c.expected);
  }
}

TEST_F(SecurityUploadTest, ARuleThatLeavesTheUploadDirectoryUploadsNothing) {
  // Both rules climb above the upload directory through "..": the result is 0x80070005, the
  // uploader is never called and no folder is made outside.
  for (const char* rule : {"/../../Elsewhere/x.msa", "srv/a/../../../Elsewhere/x.msa"}) {
    SCOPED_TRACE(rule);
    SetPreference("SecurityAnalysis", rule);
    EXPECT_EQ(analysis_.UploadResults(), static_cast<std::int32_t>(0x80070005u));
    EXPECT_EQ(uploader_.calls, 0);
    EXPECT_FALSE(Exists("C:\\Elsewhere"));
  }
}

TEST_F(SecurityUploadTest, AUserDefinedDataTimeIsUsedAsItIs) {
  // A user-set DataTime is substituted verbatim, even text that is not a time.
  SetPreference("DataTime", "noon");
  ASSERT_EQ(analysis_.UploadResults(), kUploaderStatus);
  EXPECT_EQ(SourceFile(), "C:\\Uploads\\SecurityAnalysis\\M at noon.msa");
}

TEST_F(SecurityUploadTest, AnUploadDirectoryOfTheUsersChoiceIsNotEmptied) {
  WriteFile("C:\\Chosen\\SecurityAnalysis\\old.msa", "old");
  SetPreference("UploadDirectory", "C:\\Chosen");
  // A folder the user chose is never emptied, so old.msa survives the upload.
  ASSERT_EQ(analysis_.UploadResults(), kUploaderStatus);
  EXPECT_TRUE(Exists("C:\\Chosen\\SecurityAnalysis\\old.msa"));
}

TEST_F(SecurityUploadTest, EmptyingTheUploadDirectoryRemovesOnlyEarlierResults) {
  const std::string dir = "C:\\Uploads\\SecurityAnalysis\\";
  WriteFile(dir + "old.msa", "old");
  WriteFile(dir + "older.MSA.gz", "older");
  WriteFile(dir + "notes.txt", "keep");
  WriteFile(dir + "sub\\inner.msa", "keep");
  WriteFile("C:\\Elsewhere\\target.msa", "keep");
  std::filesystem::create_symlink(files_testing::LinuxPathOf("C:\\Elsewhere\\target.msa"),
                                  files_testing::LinuxPathOf(dir + "link.msa"));
  // Only files directly in the folder whose names end in .msa or .msa.gz, in any letter case, are
  // removed. Other names, subfolders and symlinks stay, and a link's target is left unchanged.
  ASSERT_EQ(analysis_.ClearUploadDirectory(), 0);
  EXPECT_FALSE(Exists(dir + "old.msa"));
  EXPECT_FALSE(Exists(dir + "older.MSA.gz"));
  EXPECT_TRUE(Exists(dir + "notes.txt"));
  EXPECT_TRUE(Exists(dir + "sub\\inner.msa"));
  EXPECT_TRUE(Exists(dir + "link.msa"));
  EXPECT_EQ(secan_testing::ReadLinuxFile(files_testing::LinuxPathOf("C:\\Elsewhere\\target.msa")),
            "keep");
}

TEST_F(SecurityUploadTest, ADirectoryOutsideTheMachineUploadsOrOpenToOthersIsNotEmptied) {
  // A rule that climbs out of the upload directory.
  WriteFile("C:\\Other\\victim.msa", "keep");
  SetPreference("SecurityAnalysis", "srv/../../Other/x.msa");
  // A rule that climbs out leaves the outside folder alone, and the call still returns 0.
  ASSERT_EQ(analysis_.ClearUploadDirectory(), 0);
  EXPECT_TRUE(Exists("C:\\Other\\victim.msa"));

  // A directory that others may write: what lies there may be anybody's.
  SetPreference("SecurityAnalysis", "/SecurityAnalysis/x.msa");
  const std::string dir = "C:\\Uploads\\SecurityAnalysis\\";
  WriteFile(dir + "planted.msa", "keep");
  // perms::all is mode 0777: a folder anyone can write is not emptied, and the call still returns
  // 0.
  std::filesystem::permissions(files_testing::LinuxPathOf("C:\\Uploads\\SecurityAnalysis"),
                               std::filesystem::perms::all);
  ASSERT_EQ(analysis_.ClearUploadDirectory(), 0);
  EXPECT_TRUE(Exists(dir + "planted.msa"));
}

TEST_F(SecurityUploadTest, AFailedCompressionUploadsTheDocumentUncompressed) {
  SetPreference("CompressMSA", "True");
  // A no-space fault on writing the compressed file makes the upload fall back to the plain .msa
  // while still returning the uploader's status.
  plat::fault::ScopedFaultC full_disk(
      {plat::fault::SiteE::kFileWrite, plat::fault::KindE::kNoSpace, "VLD.msa.gz", 0, -1});
  ASSERT_EQ(analysis_.UploadResults(), kUploaderStatus);
  EXPECT_GT(full_disk.Hits(), 0);
  EXPECT_EQ(SourceFile().substr(SourceFile().size() - 4), ".msa");
}

TEST_F(SecurityUploadTest, CompressionFailsWhenTheDestinationCannotBeWrittenWhole) {
  WriteFile("C:\\In\\doc.msa", std::string(10000, 'x'));
  const FileNameC source{S("C:\\In\\doc.msa")};
  // (A short write is written on by the C stream until all is out: no failure.)
  for (const auto kind : {plat::fault::KindE::kNoSpace, plat::fault::KindE::kIoError}) {
    // The kind number goes into the target name so each round writes a fresh file, since an
    // existing target is refused.
    const FileNameC target{S("C:\\Out\\doc" + std::to_string(static_cast<int>(kind)) + ".gz")};
    SCOPED_TRACE(static_cast<int>(kind));
    plat::fault::ScopedFaultC fault({plat::fault::SiteE::kFileWrite, kind, "Out", 10, -1});
    // Each write failure at the "Out" site must make CompressResultFile return 0x80004005.
    EXPECT_EQ(analysis_.CompressResultFile(source, target), static_cast<std::int32_t>(0x80004005u));
  }
  // A missing source, or a destination that exists already (it may be anybody's).
  EXPECT_EQ(
      analysis_.CompressResultFile(FileNameC(S("C:\\In\\none.msa")), FileNameC(S("C:\\Out\\x.gz"))),
      static_cast<std::int32_t>(0x80004005u));
  WriteFile("C:\\Out\\planted.gz", "theirs");
  EXPECT_EQ(analysis_.CompressResultFile(source, FileNameC(S("C:\\Out\\planted.gz"))),
            static_cast<std::int32_t>(0x80004005u));
  EXPECT_EQ(secan_testing::ReadLinuxFile(files_testing::LinuxPathOf("C:\\Out\\planted.gz")),
            "theirs");
  // A target that does not exist yet succeeds with 0, and zcat must give back all 10000 bytes.
  EXPECT_EQ(analysis_.CompressResultFile(source, FileNameC(S("C:\\Out\\good.gz"))), 0);
  auto unpacked =
      plat::testing::RunProgram({"zcat", files_testing::LinuxPathOf("C:\\Out\\good.gz")});
  ASSERT_TRUE(unpacked.has_value());
  EXPECT_EQ(unpacked->out, std::string(10000, 'x'));
}

TEST_F(SecurityUploadTest, AFailedDocumentUploadsNothing) {
  // A failed write of the document itself gives a negative result, no uploader call, no local copy
  // and no SourceFile preference.
  plat::fault::ScopedFaultC full_disk(
      {plat::fault::SiteE::kFileWrite, plat::fault::KindE::kNoSpace, "VLD", 0, -1});
  EXPECT_LT(analysis_.UploadResults(), 0);
  EXPECT_GT(full_disk.Hits(), 0);
  EXPECT_EQ(uploader_.calls, 0);
  EXPECT_FALSE(Exists("C:\\Analysis\\local.msa"));
  EXPECT_FALSE(HasPreference("SourceFile"));
}

}  // namespace
