/*
 * Exercises MSIDbC and the error reports it makes against real packages built in a fresh temporary
 * folder for each test. The fixture builds the suite package, writes raw files and builds
 * Property-table transforms. Each test then opens a package through its Windows path and checks
 * the results in two ways: against msiinfo's reading of the same file, and against the thread's
 * list of reported errors. Reports are cleared in SetUp and TearDown, and often again just before
 * the call under test, so that each count covers only that call's reports.
 */
#include "agent/upgrade/msidb/msi_database.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "agent/upgrade/msidb/testing/suite_packages.h"
#include "agent/upgrade/msidb/testing/transform_file.h"
#include "common/foundation/testing/thread_errors.h"
#include "common/foundation/text_conversions.h"
#include "platform/fs.h"
#include "platform/testing/msi_packages.h"
#include "platform/testing/temp_root.h"

namespace {

using foundation_testing::ClearThreadErrors;
using foundation_testing::ThreadErrorCodes;

// The product code the suite package is built with. GetProperty("ProductCode") must give it back,
// and transforms made from it pass product validation against that package.
constexpr const char* kSuiteCode = "{0D1C2B3A-4958-4677-8695-A4B3C2D1E0F9}";

// Turns the array into UTF-8 strings in the same order, so whole lists can be compared with
// EXPECT_EQ and printed when they differ.
std::vector<std::string> Texts(const StringArrayC& array) {
  std::vector<std::string> texts;
  for (std::uint32_t i = 0; i < array.Count(); ++i) texts.push_back(ToUtf8(*array.At(i)));
  return texts;
}

class MsiDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets its own "msidb-" folder, so the packages and transforms of one test never
    // meet another's.
    folder_ = plat::testing::MakeTempDirectory("msidb-");
    // Reports left on this thread by earlier code would otherwise be counted by ThreadErrorCodes
    // in this test.
    ClearThreadErrors();
  }
  void TearDown() override {
    // Clearing here keeps this test's reports from being seen by the next test that runs on the
    // thread.
    ClearThreadErrors();
    plat::testing::RemoveTree(folder_);
  }

  // The Windows path of a file of the folder, as MSIDbC is given it.
  StringC WindowsPath(const std::string& linux_path) {
    std::u16string path;
    // EXPECT rather than ASSERT because the helper returns a value; when the conversion fails, the
    // empty path is passed on and the test fails when it opens the file.
    EXPECT_TRUE(plat::LinuxPathToWindows(linux_path, &path));
    return FromUtf16(path);
  }

  std::string Suite(const std::string& file = "suite.msi") {
    std::string error;
    // Builds the package with kSuiteCode as its product code and version 6.0.1, which the
    // transforms below are made from.
    const auto package = msidb_testing::BuildSuitePackage(
        folder_, file, {kSuiteCode, "6.0.1", true, "v1"}, &error);
    EXPECT_TRUE(package.has_value()) << error;
    // When the build fails, the expected path is still returned, so the test goes on and fails at
    // opening rather than by reading an empty optional.
    return package.value_or(folder_ + "/" + file);
  }

  std::string WriteFile(const std::string& name, const std::string& bytes) {
    const std::string path = folder_ + "/" + name;
    // The bytes are written unchanged in binary mode, and an empty string gives an empty file. The
    // temporary stream closes at the end of the statement, so the file is complete before it is
    // used.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  // A transform of the package's Property table, made from the product and asking for the
  // product to be validated; the low word of its character count holds the conditions.
  template <typename Change>
  std::string Transform(const std::string& package, const std::string& file,
                        const std::string& made_from, int conditions, Change change) {
    std::string error;
    // The Property table as it stands in the package, used as the base that the change edits.
    std::optional<msidb_testing::TransformTableS> property =
        msidb_testing::DescribeTable(package, "Property", &error);
    EXPECT_TRUE(property.has_value()) << error;
    // Without the table no transform is written; the returned path names no file, so applying it
    // fails.
    if (!property) return folder_ + "/" + file;
    change(&*property);
    msidb_testing::TransformSummaryS summary;
    // Made from product made_from at 6.0.1. With product validation, applying the transform to a
    // package whose ProductCode differs is refused, as the test at 320 shows.
    summary.revision = msidb_testing::TransformRevision(made_from, "6.0.1", made_from, "6.0.1",
                                                        "{3F2E1D0C-B9A8-4776-8564-33221100FFEE}");
    summary.validation = plat::MSITRANSFORM_VALIDATE_PRODUCT;
    // The errors to suppress, for example MSITRANSFORM_ERROR_UPDATEMISSINGROW in the test at 372;
    // 0 suppresses none.
    summary.error_conditions = conditions;
    const std::string path = folder_ + "/" + file;
    EXPECT_TRUE(msidb_testing::WriteTransform(path, summary, {*property}, &error)) << error;
    return path;
  }

  // Fixture members are constructed before SetUp and destroyed after TearDown, so this root spans
  // the whole test.
  plat::testing::TempMachineRoot root_;
  std::string folder_;
};

TEST_F(MsiDatabaseTest, ReadsThePackagesPropertiesAsMsiinfoDoes) {
  const std::string package = Suite();
  MSIDbC database(WindowsPath(package), MSIDbC::kOpenReadOnly);
  ASSERT_TRUE(database.IsOk());
  // Each of the four properties must read the same through MSIDbC as through msiinfo on the same
  // file.
  for (const char* name : {"ProductCode", "ProductVersion", "ProductName", "SUITEFLAVOUR"}) {
    const std::optional<std::string> expected = plat::testing::MsiinfoProperty(package, name);
    ASSERT_TRUE(expected.has_value()) << name;
    EXPECT_EQ(ToUtf8(database.GetProperty(FromAscii(name))), *expected) << name;
  }
  EXPECT_EQ(ToUtf8(database.GetProperty(FromAscii("ProductCode"))), kSuiteCode);
  // A property with no row gives empty text and makes no report, so the list checked on the next
  // line stays empty.
  EXPECT_EQ(ToUtf8(database.GetProperty(FromAscii("NoSuchProperty"))), "");
  EXPECT_TRUE(ThreadErrorCodes().empty());
}

TEST_F(MsiDatabaseTest, QueryCollectsTheFirstFieldOfEveryRowAndFetchWholeRows) {
  MSIDbC database(WindowsPath(Suite()), MSIDbC::kOpenReadOnly);
  // The File table of the suite package has three rows; Query keeps only the first column of each.
  StringArrayC* files = database.Query(FromAscii("SELECT `File` FROM `File`"));
  std::vector<std::string> names = Texts(*files);
  // The order of a query's rows is not pinned, so the names are sorted before comparing.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"AgentSvc", "Readme", "UpgraderExe"}));
  // The list is the process's: the next query empties it.
  StringArrayC* none = database.Query(FromAscii("SELECT `File` FROM `File` WHERE `File`='X'"));
  EXPECT_EQ(none, files);
  EXPECT_EQ(none->Count(), 0u);

  // Executing at once lets Fetch read the view's rows without a separate call.
  ASSERT_TRUE(database.OpenView(
      FromAscii("SELECT `Directory`, `Directory_Parent`, `DefaultDir` FROM `Directory` "
                "WHERE `Directory`='SystemDir'"),
      true));
  StringArrayC row;
  ASSERT_TRUE(database.Fetch(&row));
  EXPECT_EQ(Texts(row), (std::vector<std::string>{"SystemDir", "INSTALLDIR", "system"}));
  // The second Fetch finds the end of the rows: it returns false, leaves the row empty and makes
  // no report, as the next two lines check.
  EXPECT_FALSE(database.Fetch(&row));
  EXPECT_EQ(row.Count(), 0u);
  EXPECT_TRUE(ThreadErrorCodes().empty());
}

TEST_F(MsiDatabaseTest, ABadQueryIsReportedAndClearsTheOkFlag) {
  MSIDbC database(WindowsPath(Suite()), MSIDbC::kOpenReadOnly);
  // A syntax error is reported once, as the folded ERROR_BAD_QUERY_SYNTAX, and clears the flag.
  EXPECT_FALSE(database.OpenView(FromAscii("SELECT FROM WHERE"), true));
  EXPECT_FALSE(database.IsOk());
  EXPECT_EQ(ThreadErrorCodes(), std::vector<std::uint32_t>{FoldMsiError(plat::ERROR_BAD_QUERY_SYNTAX)});
  // The flag is not sticky: the next OpenView sets it from its own result, so a good query brings
  // it back to true.
  EXPECT_TRUE(database.OpenView(FromAscii("SELECT `File` FROM `File`"), true));
  EXPECT_TRUE(database.IsOk());
}

TEST_F(MsiDatabaseTest, APropertyNameThatCouldEndItsQuotesIsRefused) {
  MSIDbC database(WindowsPath(Suite()), MSIDbC::kOpenReadOnly);
  // The quote is refused before any query runs. The result is empty, and the one report is the
  // folded ERROR_INVALID_PARAMETER.
  EXPECT_EQ(ToUtf8(database.GetProperty(FromAscii("x' OR Property<>'"))), "");
  EXPECT_FALSE(database.IsOk());
  EXPECT_EQ(ThreadErrorCodes(), std::vector<std::uint32_t>{FoldMsiError(plat::ERROR_INVALID_PARAMETER)});
}

struct BadFileCase {
  const char* name;
  std::uint32_t folded;
};

TEST_F(MsiDatabaseTest, FilesThatAreNoDatabaseGiveClearErrors) {
  const std::string package = Suite();
  std::string bytes;
  {
    std::ifstream in(package, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // With more than 8192 bytes, half the file is over 4096 bytes, so the two truncated copies
  // differ.
  ASSERT_GT(bytes.size(), 8192u);
  const std::string text = WriteFile("text.msi", "This is no installer database.\n");
  const std::string empty = WriteFile("empty.msi", "");
  const std::string truncated = WriteFile("truncated.msi", bytes.substr(0, 4096));
  const std::string half = WriteFile("half.msi", bytes.substr(0, bytes.size() / 2));
  // Six paths: a text file, an empty file, two truncations of a real package, a file that does not
  // exist, and the folder itself.
  for (const std::string& path : {text, empty, truncated, half, folder_ + "/missing.msi",
                                  folder_}) {
    ClearThreadErrors();
    MSIDbC database(WindowsPath(path), MSIDbC::kOpenReadOnly);
    EXPECT_FALSE(database.IsOk()) << path;
    const std::vector<std::uint32_t> codes = ThreadErrorCodes();
    ASSERT_EQ(codes.size(), 1u) << path;
    // The open gives one of these two statuses depending on the file, so either is accepted.
    EXPECT_TRUE(codes[0] == FoldMsiError(plat::ERROR_OPEN_FAILED) ||
                codes[0] == FoldMsiError(plat::ERROR_INSTALL_PACKAGE_INVALID))
        << path << " " << std::hex << codes[0];
    // Later operations fail on the missing handle and report in turn.
    EXPECT_EQ(ToUtf8(database.GetProperty(FromAscii("ProductCode"))), "") << path;
    // GetProperty on the unopened database adds one report, for two in all.
    EXPECT_EQ(ThreadErrorCodes().size(), 2u) << path;
  }
}

TEST_F(MsiDatabaseTest, TransactedChangesReachTheFileWhenTheObjectGoes) {
  const std::string package = Suite();
  {
    // Transacted: the UPDATE made through OpenView is committed by the destructor at the end of
    // this block, and msiinfo then sees it.
    MSIDbC database(WindowsPath(package), MSIDbC::kOpenTransact);
    ASSERT_TRUE(database.IsOk());
    EXPECT_TRUE(database.OpenView(
        FromAscii("UPDATE `Property` SET `Value`='special' WHERE `Property`='SUITEFLAVOUR'"), true));
  }
  EXPECT_EQ(plat::testing::MsiinfoProperty(package, "SUITEFLAVOUR"), "special");
  // Read-only: nothing is written.
  {
    // Read-only: the destructor's commit writes nothing, so the value stays "special".
    MSIDbC database(WindowsPath(package), MSIDbC::kOpenReadOnly);
    database.OpenView(
        FromAscii("UPDATE `Property` SET `Value`='other' WHERE `Property`='SUITEFLAVOUR'"), true);
  }
  EXPECT_EQ(plat::testing::MsiinfoProperty(package, "SUITEFLAVOUR"), "special");
}

TEST_F(MsiDatabaseTest, AnEmptyTransformListAppliesNothingAndSucceeds) {
  MSIDbC database(WindowsPath(Suite()), MSIDbC::kOpenTransact);
  // A bad query clears the flag first, so the test shows that ApplyTransforms sets the flag
  // itself.
  database.OpenView(FromAscii("SELECT FROM"), true);  // the flag goes false first
  // An empty list applies nothing, so nothing fails: the result is false and the flag is set back
  // to true.
  EXPECT_FALSE(database.ApplyTransforms(StringArrayC()));
  EXPECT_TRUE(database.IsOk());
}

TEST_F(MsiDatabaseTest, AMissingTransformStopsTheListAndIsReported) {
  MSIDbC database(WindowsPath(Suite()), MSIDbC::kOpenTransact);
  StringArrayC transforms;
  transforms.Add(WindowsPath(folder_ + "/missing.mst"));
  transforms.Add(WindowsPath(folder_ + "/also-missing.mst"));
  ClearThreadErrors();
  // True means a transform failed, and the flag takes the opposite value.
  EXPECT_TRUE(database.ApplyTransforms(transforms));
  EXPECT_FALSE(database.IsOk());
  // A summary failure: the status and the transform's message, no error record.
  EXPECT_EQ(ThreadErrorCodes(), (std::vector<std::uint32_t>{FoldMsiError(plat::ERROR_OPEN_FAILED),
                                                           kMsiTransformFailedMessage}));
  const auto errors = foundation_testing::ThreadErrors();
  // The transform-failed message names the transform file.
  EXPECT_NE(errors.back().text.find("missing.mst could not be applied to"), std::string::npos)
      << errors.back().text;
}

TEST_F(MsiDatabaseTest, ATransformForAnotherProductIsRefusedWithItsErrorText) {
  // Made from another product, and asking for the product to be validated.
  const std::string other_code = "{99999999-8888-7777-6666-555555555555}";
  const std::string package = Suite();
  // Conditions 0 suppress nothing; the transform is made from another product and asks for the
  // product to be validated.
  const std::string transform = Transform(package, "other.mst", other_code, 0, [](auto* property) {
    property->Update({"SUITEFLAVOUR"}, {{"Value", "custom"}});
  });
  {
    MSIDbC database(WindowsPath(package), MSIDbC::kOpenTransact);
    StringArrayC transforms;
    transforms.Add(WindowsPath(transform));
    ClearThreadErrors();
    EXPECT_TRUE(database.ApplyTransforms(transforms));
    EXPECT_FALSE(database.IsOk());
    // Three reports in order: the folded status, the text of the error record, then the
    // transform-failed message.
    EXPECT_EQ(ThreadErrorCodes(),
              (std::vector<std::uint32_t>{FoldMsiError(plat::ERROR_INSTALL_TRANSFORM_FAILURE),
                                          kMsiErrorRecordMessage, kMsiTransformFailedMessage}));
    const auto errors = foundation_testing::ThreadErrors();
    ASSERT_EQ(errors.size(), 3u);
    // The record's text is the table's template for 2746 with its fields filled in, followed by "
    // (code 2746)" from MsiErrorTemplate.
    EXPECT_NE(errors[1].text.find("Expected product " + other_code +
                                  ", found product {0D1C2B3A-4958-4677-8695-A4B3C2D1E0F9}. (code "
                                  "2746)"),
              std::string::npos)
        << errors[1].text;
    EXPECT_NE(errors[2].text.find("other.mst could not be applied to"), std::string::npos);
  }
  // Closing commits: nothing of the transform is in the package.
  EXPECT_EQ(plat::testing::MsiinfoProperty(package, "SUITEFLAVOUR"), "standard");
}

TEST_F(MsiDatabaseTest, ATransformForThisProductChangesTheRowsAndClosingKeepsThem) {
  const std::string package = Suite();
  const std::string own = Transform(package, "own.mst", kSuiteCode, 0, [](auto* property) {
    property->Update({"SUITEFLAVOUR"}, {{"Value", "custom"}});
  });
  const std::string region = Transform(package, "region.mst", kSuiteCode, 0, [](auto* property) {
    property->Insert({"SUITEREGION", "north"});
  });
  {
    MSIDbC database(WindowsPath(package), MSIDbC::kOpenTransact);
    StringArrayC transforms;
    transforms.Add(WindowsPath(own));
    transforms.Add(WindowsPath(region));
    // Both transforms are applied in order: false means none failed, the flag stays true and
    // nothing is reported.
    EXPECT_FALSE(database.ApplyTransforms(transforms));
    EXPECT_TRUE(database.IsOk());
    EXPECT_TRUE(ThreadErrorCodes().empty());
    // The change can be seen through the same object before anything is committed.
    EXPECT_EQ(ToUtf8(database.GetProperty(FromAscii("SUITEFLAVOUR"))), "custom");
  }
  // After the destructor's commit, the changes from both transforms are in the file.
  EXPECT_EQ(plat::testing::MsiinfoProperty(package, "SUITEFLAVOUR"), "custom");
  EXPECT_EQ(plat::testing::MsiinfoProperty(package, "SUITEREGION"), "north");
}

TEST_F(MsiDatabaseTest, ARowThatIsNotThereFailsTheTransformUnlessItsConditionsSuppressIt) {
  const std::string package = Suite();
  const auto change = [](auto* property) {
    // The update of a missing row comes first, ahead of the update that would succeed.
    property->Update({"NOSUCHPROPERTY"}, {{"Value", "x"}});
    property->Update({"SUITEFLAVOUR"}, {{"Value", "custom"}});
  };
  const std::string strict = Transform(package, "strict.mst", kSuiteCode, 0, change);
  // The low word of the character count: the errors to suppress (an update of a missing row).
  const std::string lenient =
      Transform(package, "lenient.mst", kSuiteCode, plat::MSITRANSFORM_ERROR_UPDATEMISSINGROW, change);
  {
    MSIDbC database(WindowsPath(package), MSIDbC::kOpenTransact);
    StringArrayC transforms;
    transforms.Add(WindowsPath(strict));
    transforms.Add(WindowsPath(lenient));  // not tried after the first failure
    ClearThreadErrors();
    // The strict transform fails with three reports, and the lenient one is never tried.
    EXPECT_TRUE(database.ApplyTransforms(transforms));
    const auto errors = foundation_testing::ThreadErrors();
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_NE(errors[1].text.find("Transform: Cannot update row that does not exist. Table: "
                                  "Property. (code 2254)"),
              std::string::npos)
        << errors[1].text;
    EXPECT_NE(errors[2].text.find("strict.mst could not be applied"), std::string::npos);
    // Nothing of the failed transform can be seen, not even its update of an existing row.
    EXPECT_EQ(ToUtf8(database.GetProperty(FromAscii("SUITEFLAVOUR"))), "standard");
  }
  // The commit at the end of the block wrote nothing of the strict transform, so this database
  // starts again from "standard" and applies only the lenient transform.
  MSIDbC database(WindowsPath(package), MSIDbC::kOpenTransact);
  StringArrayC transforms;
  transforms.Add(WindowsPath(lenient));
  ClearThreadErrors();
  // With the missing-row update suppressed, the transform succeeds and makes no report.
  EXPECT_FALSE(database.ApplyTransforms(transforms));
  EXPECT_TRUE(ThreadErrorCodes().empty());
  EXPECT_EQ(ToUtf8(database.GetProperty(FromAscii("SUITEFLAVOUR"))), "custom");
  // Suppressing the error does not create the row: the property is still absent.
  EXPECT_EQ(ToUtf8(database.GetProperty(FromAscii("NOSUCHPROPERTY"))), "");
}

TEST_F(MsiDatabaseTest, AFileThatIsNoTransformIsRefusedWithoutHarm) {
  // A package of summary information alone passes the summary and the validation, then holds
  // no transform's tables; a truncated transform is no compound file at all.
  std::string error;
  const auto summary_only = msidb_testing::BuildSummaryOnlyFile(
      folder_, "summary.mst", ";1033",
      std::string(kSuiteCode) + "6.0.1;" + kSuiteCode + "6.0.1;{3F2E1D0C-B9A8-4776-8564-33221100FFEE}",
      &error, 0x00010000);
  ASSERT_TRUE(summary_only.has_value()) << error;
  const std::string package = Suite();
  const std::string whole = Transform(package, "whole.mst", kSuiteCode, 0, [](auto* property) {
    property->Update({"SUITEFLAVOUR"}, {{"Value", "custom"}});
  });
  std::ifstream in(whole, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string truncated = WriteFile("truncated.mst", bytes.substr(0, bytes.size() / 2));
  for (const std::string& transform : {*summary_only, truncated}) {
    MSIDbC database(WindowsPath(package), MSIDbC::kOpenTransact);
    StringArrayC transforms;
    transforms.Add(WindowsPath(transform));
    ClearThreadErrors();
    // The test does not pin whether the summary-only file fails. It requires only that the result
    // and the flag agree, and that the truncated file fails.
    const bool failed = database.ApplyTransforms(transforms);
    EXPECT_EQ(failed, !database.IsOk());
    if (transform == truncated) {
      EXPECT_TRUE(failed);
    }
    // Whether or not the transform failed, the row is unchanged.
    EXPECT_EQ(ToUtf8(database.GetProperty(FromAscii("SUITEFLAVOUR"))), "standard") << transform;
    if (failed) {
      // On failure, the last report is the transform-failed message.
      EXPECT_EQ(ThreadErrorCodes().back(), kMsiTransformFailedMessage) << transform;
    }
  }
  EXPECT_EQ(plat::testing::MsiinfoProperty(package, "SUITEFLAVOUR"), "standard");
}

TEST_F(MsiDatabaseTest, TableStreamsThatDoNotFitTheDatabaseAreRefusedWithTheirCode) {
  const std::string package = Suite();
  std::string error;
  const std::optional<msidb_testing::TransformTableS> property =
      msidb_testing::DescribeTable(package, "Property", &error);
  ASSERT_TRUE(property.has_value()) << error;
  // A copy of the Property description whose stream bytes are replaced by the given raw bytes.
  const auto raw = [&property](const std::string& bytes) {
    msidb_testing::TransformTableS table = *property;
    table.raw_stream = bytes;
    return table;
  };
  // A table that the database does not have, given one row.
  msidb_testing::TransformTableS missing_table = *property;
  missing_table.name = "NoSuchTable";
  missing_table.Insert({"A", "B"});
  // A transform of the _Columns table, given one row.
  msidb_testing::TransformTableS columns_table = *property;
  columns_table.name = "_Columns";
  columns_table.Insert({"A", "B"});
  struct CaseS {
    const char* what;
    msidb_testing::TransformTableS table;
    const char* code;
  };
  const CaseS cases[] = {
      {"a row of three columns", raw(std::string("\x01\x03\x00\x00\x00\x00\x00\x00", 8)), "(code 2246)"},
      {"a row cut short", raw(std::string("\x01\x02\x00\x00\x00", 5)), "(code 2246)"},
      {"a string the pool lacks", raw(std::string("\x01\x02\x77\x77\x00\x00", 6)), "(code 2246)"},
      {"a mask past the columns", raw(std::string("\x04\x00\x00\x00", 4)), "(code 2246)"},
      {"a table the database lacks", missing_table, "(code 2226)"},
      {"a change of columns", columns_table, "(code 2226)"},
  };
  // One database serves every case, which shows that a refused transform leaves it usable for the
  // next one.
  MSIDbC database(WindowsPath(package), MSIDbC::kOpenTransact);
  for (const CaseS& c : cases) {
    // A default summary; these transforms are written without the product fields the Transform
    // helper sets.
    msidb_testing::TransformSummaryS summary;
    // Each case overwrites the same file before it is applied.
    const std::string path = folder_ + "/broken.mst";
    ASSERT_TRUE(msidb_testing::WriteTransform(path, summary, {c.table}, &error)) << error;
    StringArrayC transforms;
    transforms.Add(WindowsPath(path));
    ClearThreadErrors();
    EXPECT_TRUE(database.ApplyTransforms(transforms)) << c.what;
    const auto errors = foundation_testing::ThreadErrors();
    // Each case gives three reports; the second holds the record text with the expected code.
    ASSERT_EQ(errors.size(), 3u) << c.what;
    EXPECT_NE(errors[1].text.find(c.code), std::string::npos) << c.what << ": " << errors[1].text;
  }
  // None of the six cases changed the row.
  EXPECT_EQ(ToUtf8(database.GetProperty(FromAscii("SUITEFLAVOUR"))), "standard");
}

TEST_F(MsiDatabaseTest, PatchSummaryCodesAreSplitAsThePatchRulesRead) {
  std::string error;
  const auto patch = msidb_testing::BuildSummaryOnlyFile(
      folder_, "patch.msp", " {AAAAAAAA-0000-0000-0000-000000000001} ;\t{AAAAAAAA-0000-0000-0000-000000000002};",
      "{BBBBBBBB-0000-0000-0000-000000000001}{BBBBBBBB-0000-0000-0000-000000000002}"
      "{BBBBBBBB-0000-0000-0000-000000000003}",
      &error);
  ASSERT_TRUE(patch.has_value()) << error;
  MSIDbC database(WindowsPath(*patch), MSIDbC::kOpenPatchFile);
  ASSERT_TRUE(database.IsOk());
  EXPECT_TRUE(database.IsPatch());
  // The patch code is the first code in braces in the revision number.
  EXPECT_EQ(ToUtf8(database.GetPatchCode()), "{BBBBBBBB-0000-0000-0000-000000000001}");
  // The result is not empty, so GetPatchCode sets the flag to true.
  EXPECT_TRUE(database.IsOk());
  const auto obsoleted = database.GetObsoletedPatchCodes();
  ASSERT_NE(obsoleted, nullptr);
  // Once each "}{" becomes "};{", the split at ";" gives three codes, and every code after the
  // first is obsoleted.
  EXPECT_EQ(Texts(*obsoleted), (std::vector<std::string>{"{BBBBBBBB-0000-0000-0000-000000000002}",
                                                        "{BBBBBBBB-0000-0000-0000-000000000003}"}));
  const auto targets = database.GetTargetProductCodes();
  ASSERT_NE(targets, nullptr);
  // The pieces are trimmed of blanks and tabs, and the trailing ";" leaves an empty last piece,
  // which is kept.
  EXPECT_EQ(Texts(*targets), (std::vector<std::string>{"{AAAAAAAA-0000-0000-0000-000000000001}",
                                                      "{AAAAAAAA-0000-0000-0000-000000000002}", ""}));
  // A patch's properties come from MsiPatchMetadata, which this file lacks: empty, reported.
  ClearThreadErrors();
  EXPECT_EQ(ToUtf8(database.GetProperty(FromAscii("ProductCode"))), "");
  EXPECT_FALSE(database.IsOk());
}

TEST_F(MsiDatabaseTest, ASingleRevisionCodeHasNoObsoletedCodes) {
  std::string error;
  const auto patch = msidb_testing::BuildSummaryOnlyFile(
      folder_, "single.msp", "", "{CCCCCCCC-0000-0000-0000-000000000001}", &error);
  ASSERT_TRUE(patch.has_value()) << error;
  MSIDbC database(WindowsPath(*patch), MSIDbC::kOpenPatchFile);
  // A single code has no "}{" to split at, so the revision number gives just the patch code.
  EXPECT_EQ(ToUtf8(database.GetPatchCode()), "{CCCCCCCC-0000-0000-0000-000000000001}");
  const auto obsoleted = database.GetObsoletedPatchCodes();
  ASSERT_NE(obsoleted, nullptr);
  // No code follows the first, so the list is empty but not null.
  EXPECT_EQ(obsoleted->Count(), 0u);
}

}  // namespace
