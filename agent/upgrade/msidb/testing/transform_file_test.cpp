/*
 * Checks the transform writer end to end. The differences between two databases are written as a
 * transform, applied to a copy of the old one and compared again. A hand-built change of the
 * Property table applies, and its summary is read back with msiinfo. A transform large enough for
 * regular streams and a second FAT sector reads back, and rows the writer cannot express are
 * refused. Each test works in its own temporary folder, made in SetUp and removed in TearDown, and
 * builds its packages there from the suite package with the old product code.
 */
#include "agent/upgrade/msidb/testing/transform_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "agent/upgrade/msidb/testing/suite_packages.h"
#include "platform/testing/msi_packages.h"
#include "platform/testing/run_program.h"
#include "platform/testing/temp_root.h"

namespace {

using msidb_testing::TransformTableS;

// Both the old and the new product carry this code (see Summary), so applying a transform must
// leave ProductCode as it is, which the explicit test checks.
constexpr const char* kOldCode = "{0D1C2B3A-4958-4677-8695-A4B3C2D1E0F9}";
constexpr const char* kUpgradeCode = "{3F2E1D0C-B9A8-4776-8564-33221100FFEE}";

class TransformFileTest : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = plat::testing::MakeTempDirectory("mst-"); }
  void TearDown() override { plat::testing::RemoveTree(folder_); }

  // Builds the suite package at the given version. On failure the expectation records the error
  // and the path where the package would be is returned, so the test fails at its next step
  // instead of stopping here.
  std::string Suite(const std::string& file, const std::string& version = "6.0.1") {
    std::string error;
    const auto package =
        msidb_testing::BuildSuitePackage(folder_, file, {kOldCode, version, true, "v1"}, &error);
    EXPECT_TRUE(package.has_value()) << error;
    return package.value_or(folder_ + "/" + file);
  }

  std::string Copy(const std::string& from, const std::string& file) {
    const std::string to = folder_ + "/" + file;
    // Overwrites an existing file of that name, so a test may copy onto a path it has used before.
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    return to;
  }

  // The table as msiinfo exports it (an idt text).
  std::string Export(const std::string& database, const std::string& table) {
    // Serves as a check independent of DiffDatabases, whose own comparison leaves out binary
    // fields and changes of columns.
    const auto exported = plat::testing::RunProgram({"msiinfo", "export", database, table});
    EXPECT_TRUE(exported && exported->exit_code == 0) << (exported ? exported->err : "no msiinfo");
    return exported ? exported->out : std::string();
  }

  // The revision goes from 6.0.1 to 6.0.2 of one product code; validation 0x0001 names the product
  // code, as the summary's field comment describes.
  msidb_testing::TransformSummaryS Summary() {
    msidb_testing::TransformSummaryS summary;
    summary.revision =
        msidb_testing::TransformRevision(kOldCode, "6.0.1", kOldCode, "6.0.2", kUpgradeCode);
    summary.validation = 0x0001;
    return summary;
  }

  plat::testing::TempMachineRoot root_;
  std::string folder_;
};

// Traced for "Property": the marker 0x4840, then P=25 and r=36+17=53 give
// 0x3800+25+(53<<6)=0x4559. "_Tables" has seven characters, so its last one, s=54, stays single as
// 0x4800+54. In "A-b." the hyphen is no name character, so A cannot pair and is written alone, the
// hyphen as itself, and b pairs with the dot after it.
TEST_F(TransformFileTest, TableStreamNamesFoldPairsOfNameCharacters) {
  // Name characters count 0-9, A-Z from 10, a-z from 36, "." 62 and "_" 63; a pair becomes
  // 0x3800 + first + (second << 6), one left alone 0x4800 + it, anything else stays itself.
  const auto pair = [](int first, int second) { return static_cast<char16_t>(0x3800 + first + (second << 6)); };
  const auto single = [](int code) { return static_cast<char16_t>(0x4800 + code); };
  struct CaseS {
    const char* table;
    std::u16string name;
  };
  const CaseS cases[] = {
      {"Property", {0x4840, pair(25, 53), pair(50, 51), pair(40, 53), pair(55, 60)}},
      {"_Tables", {0x4840, pair(63, 29), pair(36, 37), pair(47, 40), single(54)}},
      {"A", {0x4840, single(10)}},
      {"A-b.", {0x4840, single(10), u'-', pair(37, 62)}},
      {"9", {0x4840, single(9)}},
  };
  for (const CaseS& c : cases) {
    EXPECT_EQ(msidb_testing::EncodeTableStreamName(c.table), c.name) << c.table;
  }
}

// The new package is the old one changed by libmsi SQL in three tables: two updates, an insert and
// a delete in Property, a string and an integer column of File, and an integer of Component.
TEST_F(TransformFileTest, TheDifferenceOfTwoDatabasesAppliedToTheOldGivesTheNewRows) {
  const std::string old_package = Suite("old.msi");
  const std::string new_package = Copy(old_package, "new.msi");
  ASSERT_TRUE(msidb_testing::ChangeDatabaseWithLibmsi(
      new_package,
      {"UPDATE `Property` SET `Value` = 'custom' WHERE `Property` = 'SUITEFLAVOUR'",
       "UPDATE `Property` SET `Value` = '6.0.2' WHERE `Property` = 'ProductVersion'",
       "INSERT INTO `Property` (`Property`, `Value`) VALUES ('SUITEREGION', 'north')",
       "DELETE FROM `Property` WHERE `Property` = 'Manufacturer'",
       "UPDATE `File` SET `FileName` = 'liesmich.txt', `FileSize` = 70000 WHERE `File` = 'Readme'",
       "UPDATE `Component` SET `Attributes` = 4 WHERE `Component` = 'Upgrader'"}));

  std::string error;
  const auto changes = msidb_testing::DiffDatabases(old_package, new_package, &error);
  ASSERT_TRUE(changes.has_value()) << error;
  std::vector<std::string> changed_tables;
  for (const TransformTableS& table : *changes) changed_tables.push_back(table.name);
  // Only these three tables may show changes, and in this order.
  EXPECT_EQ(changed_tables, (std::vector<std::string>{"Component", "File", "Property"}));

  const std::string transform = folder_ + "/change.mst";
  ASSERT_TRUE(msidb_testing::WriteTransform(transform, Summary(), *changes, &error)) << error;
  const std::string applied = Copy(old_package, "applied.msi");
  ASSERT_EQ(msidb_testing::ApplyTransform(applied, transform), 0u);

  // Diffing the applied copy against the new package must find nothing; the msiinfo exports then
  // compare the full row text of each changed table, and SUITEREGION checks that the inserted row
  // reads as a property.
  const auto remaining = msidb_testing::DiffDatabases(applied, new_package, &error);
  ASSERT_TRUE(remaining.has_value()) << error;
  EXPECT_TRUE(remaining->empty());
  for (const std::string& table : changed_tables) {
    EXPECT_EQ(Export(applied, table), Export(new_package, table)) << table;
  }
  EXPECT_EQ(plat::testing::MsiinfoProperty(applied, "SUITEREGION"), "north");
}

// The change is built by hand from DescribeTable's columns with Update, Insert and Delete, and is
// applied to the suite package itself rather than to a copy.
TEST_F(TransformFileTest, AnExplicitChangeOfRowsAppliesAndNamesItsProductsInTheSummary) {
  const std::string package = Suite("suite.msi");
  std::string error;
  std::optional<TransformTableS> property = msidb_testing::DescribeTable(package, "Property", &error);
  ASSERT_TRUE(property.has_value()) << error;
  EXPECT_EQ(property->column_names, (std::vector<std::string>{"Property", "Value"}));
  EXPECT_EQ(property->keys, (std::vector<bool>{true, false}));
  property->Update({"SUITEFLAVOUR"}, {{"Value", "custom"}});
  property->Insert({"SUITEREGION", "north"});
  property->Delete({"Manufacturer"});
  const std::string transform = folder_ + "/explicit.mst";
  ASSERT_TRUE(msidb_testing::WriteTransform(transform, Summary(), {*property}, &error)) << error;

  const auto info = plat::testing::RunProgram({"msiinfo", "suminfo", transform});
  ASSERT_TRUE(info && info->exit_code == 0) << (info ? info->err : "msiinfo missing");
  // msiinfo reads the written summary stream, so finding the revision text there shows that the
  // compound file and its summary parse outside this writer.
  EXPECT_NE(info->out.find(Summary().revision), std::string::npos) << info->out;

  ASSERT_EQ(msidb_testing::ApplyTransform(package, transform), 0u);
  EXPECT_EQ(plat::testing::MsiinfoProperty(package, "SUITEFLAVOUR"), "custom");
  EXPECT_EQ(plat::testing::MsiinfoProperty(package, "SUITEREGION"), "north");
  EXPECT_EQ(plat::testing::MsiinfoProperty(package, "Manufacturer"), std::nullopt);
  // ProductCode keeps the old code because Summary's revision names the same code for both
  // products.
  EXPECT_EQ(plat::testing::MsiinfoProperty(package, "ProductCode"), kOldCode);
}

TEST_F(TransformFileTest, StreamsPastTheMiniStreamAndSeveralFatSectorsReadBack) {
  // Enough rows that the row stream, the string pool and its data each pass 4096 bytes, and a
  // value of 70,000 bytes (a long string of the pool) that needs a second allocation sector.
  const std::string package = Suite("suite.msi");
  std::string error;
  std::optional<TransformTableS> property = msidb_testing::DescribeTable(package, "Property", &error);
  ASSERT_TRUE(property.has_value()) << error;
  // 700 rows of short text push the Property row stream and the string pool past the 4096-byte
  // mini-stream limit of compound files, so they must be stored in regular sectors.
  constexpr int kRows = 700;
  for (int i = 0; i < kRows; ++i) {
    property->Insert({"P" + std::to_string(i), "value number " + std::to_string(i)});
  }
  const std::string long_value(70000, 'w');
  property->Insert({"LONGVALUE", long_value});
  const std::string transform = folder_ + "/large.mst";
  ASSERT_TRUE(msidb_testing::WriteTransform(transform, Summary(), {*property}, &error)) << error;
  // 128 sectors of 512 bytes: one FAT sector of 128 entries addresses no more, so a larger file
  // needs a second FAT sector.
  EXPECT_GT(std::filesystem::file_size(transform), 128u * 512u);

  ASSERT_EQ(msidb_testing::ApplyTransform(package, transform), 0u);
  const std::string exported = Export(package, "Property");
  // The first, second, middle and last rows, as msiinfo writes them: a tab between fields and CRLF
  // after each row.
  for (int i : {0, 1, kRows / 2, kRows - 1}) {
    EXPECT_NE(exported.find("P" + std::to_string(i) + "\tvalue number " + std::to_string(i) + "\r\n"),
              std::string::npos)
        << i;
  }
  EXPECT_NE(exported.find("LONGVALUE\t" + long_value + "\r\n"), std::string::npos);
}

TEST_F(TransformFileTest, BinaryFieldsAndKeylessRowsAreRefused) {
  TransformTableS table;
  table.name = "Binary";
  table.column_names = {"Name", "Data"};
  table.column_types = {"s72", "v0"};
  table.keys = {true, false};
  // Column type "v0" is the binary kind, so WriteTransform must refuse the table and name binary
  // in its error.
  table.Insert({"Icon", "bytes"});
  std::string error;
  EXPECT_FALSE(
      msidb_testing::WriteTransform(folder_ + "/binary.mst", Summary(), {table}, &error));
  EXPECT_NE(error.find("binary"), std::string::npos);

  // The same table with both columns as strings, so the refusal can only come from an insert that
  // holds one field for two columns.
  TransformTableS short_row = table;
  short_row.column_types = {"s72", "s72"};
  short_row.rows = {{msidb_testing::TransformOp::kInsert, {"only the key"}, {}}};
  error.clear();
  EXPECT_FALSE(
      msidb_testing::WriteTransform(folder_ + "/short.mst", Summary(), {short_row}, &error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
