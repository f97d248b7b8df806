/*
 * Builds real packages with wixl into a fresh temporary folder and checks ReadPackageProduct and
 * RecordProduct against them. What is read is compared with what msiinfo shows of the same file,
 * and recorded products are checked through msi.dll's own enumeration and property calls. Packages
 * are also changed with msibuild to cover the refusals. Other cases cover a user's own records,
 * files that are not packages, and a package that crashes libmsi. Each test gets its own machine
 * root and package folder from the fixture, and the folder is removed after the test.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/msi.h"
#include "platform/security.h"
#include "platform/testing/child_process.h"
#include "platform/testing/msi_packages.h"
#include "platform/testing/run_program.h"
#include "platform/testing/temp_root.h"

namespace plat {
namespace msi_package_test {
namespace {

using plat::testing::WixlProduct;

// Shared by all tests, so packages built for the same product land on one record; by the header's
// packing rule this code's key is D3C2B1A6F5E416042837495A6B7C8D9E.
constexpr const char* kCode = "{6A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9}";

// On a failed conversion the expectation fails and an empty path is returned, so the read that
// follows fails too rather than reading some other file.
std::u16string WindowsPathOf(const std::string& linux_path) {
  std::u16string path;
  EXPECT_TRUE(LinuxPathToWindows(linux_path, &path));
  return path;
}

// The codes msi.dll's enumeration lists for the calling thread's user.
std::vector<std::string> ListedCodes() {
  std::vector<std::string> codes;
  // 38 characters of a braced code and its NUL, as MsiEnumProductsA writes them.
  char code[39];
  // Stops at the first result other than ERROR_SUCCESS, normally ERROR_NO_MORE_ITEMS one past the
  // last product.
  for (DWORD index = 0; MsiEnumProductsA(index, code) == ERROR_SUCCESS; ++index) {
    codes.push_back(code);
  }
  return codes;
}

std::string ProductInfo(const std::string& code, const char* property) {
  // Up to 256 characters; a longer value gives ERROR_MORE_DATA and so shows up as an error text,
  // not a cut value.
  char value[256] = {};
  DWORD size = sizeof value;
  const UINT result = MsiGetProductInfoA(code.c_str(), property, value, &size);
  // On success size is the value's length without the NUL. An error becomes a text such as "<error
  // 1605>", so a comparison fails showing the code.
  return result == ERROR_SUCCESS ? std::string(value, size)
                                 : "<error " + std::to_string(result) + ">";
}

// The code of the listed product whose name is the name, as a by-name search finds it.
std::string CodeOfName(const std::string& name) {
  for (const std::string& code : ListedCodes()) {
    if (ProductInfo(code, INSTALLPROPERTY_INSTALLEDPRODUCTNAME) == name) return code;
  }
  return "<none>";
}

class MsiPackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // 0755 lets other users, such as nobody in the per-user tests, read and enter the machine
    // root.
    ASSERT_EQ(::chmod(root_.path().c_str(), 0755), 0);
    folder_ = testing::MakeTempDirectory("msi-package-");
  }
  void TearDown() override { testing::RemoveTree(folder_); }

  // A failed wixl build is reported with its message. The expected path is still returned, so the
  // read that follows fails on a missing file instead of the test stopping here.
  std::string Build(const WixlProduct& product, const std::string& file = "product.msi") {
    std::string error;
    const std::optional<std::string> package =
        testing::BuildPackageWithWixl(folder_, file, product, &error);
    EXPECT_TRUE(package.has_value()) << error;
    return package.value_or(folder_ + "/" + file);
  }

  UINT Read(const std::string& linux_path, MsiProductFacts* facts) {
    return ReadPackageProduct(WindowsPathOf(linux_path).c_str(), facts);
  }

  testing::TempMachineRoot root_;
  std::string folder_;
};

TEST_F(MsiPackageTest, ReadsWhatMsiinfoShowsOfTheProperties) {
  // The literal "2.10.3" check keeps the test from passing when ReadPackageProduct and msiinfo
  // agree on a wrong version.
  const std::string package = Build({kCode, "Veldrane Sample Product", "2.10.3"});
  MsiProductFacts facts;
  ASSERT_EQ(Read(package, &facts), ERROR_SUCCESS);
  EXPECT_EQ(facts.code, testing::MsiinfoProperty(package, "ProductCode"));
  EXPECT_EQ(facts.name, testing::MsiinfoProperty(package, "ProductName"));
  EXPECT_EQ(facts.version, testing::MsiinfoProperty(package, "ProductVersion"));
  EXPECT_EQ(facts.version, "2.10.3");
}

TEST_F(MsiPackageTest, ARecordedProductIsFoundByNameAndByCode) {
  const std::string package = Build({kCode, "Veldrane Recorded Product", "4.0.1"});
  MsiProductFacts facts;
  ASSERT_EQ(Read(package, &facts), ERROR_SUCCESS);
  ASSERT_EQ(RecordProduct(facts), ERROR_SUCCESS);
  const std::string code = CodeOfName("Veldrane Recorded Product");
  EXPECT_EQ(code, testing::MsiinfoProperty(package, "ProductCode"));
  EXPECT_EQ(ProductInfo(code, INSTALLPROPERTY_VERSIONSTRING),
            testing::MsiinfoProperty(package, "ProductVersion"));
  // Asks with kCode itself, not the enumerated code, so the record is found by a code given from
  // outside too.
  EXPECT_EQ(ProductInfo(kCode, INSTALLPROPERTY_INSTALLEDPRODUCTNAME), "Veldrane Recorded Product");

  // Recording a newer package of the product replaces the version.
  const std::string newer = Build({kCode, "Veldrane Recorded Product", "4.1"}, "newer.msi");
  ASSERT_EQ(Read(newer, &facts), ERROR_SUCCESS);
  ASSERT_EQ(RecordProduct(facts), ERROR_SUCCESS);
  // One listed code shows the second RecordProduct updated the same record instead of adding
  // another.
  EXPECT_EQ(ListedCodes(), std::vector<std::string>{kCode});
  EXPECT_EQ(ProductInfo(kCode, INSTALLPROPERTY_VERSIONSTRING), "4.1");
}

TEST_F(MsiPackageTest, AUsersProductIsThatUsersOnly) {
  // Recording for another user and acting as nobody need root, so the test fails plainly without
  // them.
  if (::geteuid() != 0 || !UserExists(testing::kNobody)) FAIL() << "needs root and nobody";
  const std::string package = Build({kCode, "Veldrane User Product", "1.0"});
  MsiProductFacts facts;
  ASSERT_EQ(Read(package, &facts), ERROR_SUCCESS);
  ASSERT_EQ(RecordProduct(facts, testing::kNobody), ERROR_SUCCESS);
  // The root is fresh and the record is nobody's only, so the calling thread sees no product at
  // all.
  EXPECT_EQ(ListedCodes(), std::vector<std::string>{});
  {
    // Only while the override holds does the thread's token user become nobody, whose record is
    // then listed.
    ThreadTokenOverride acting(testing::kNobody);
    EXPECT_EQ(CodeOfName("Veldrane User Product"), kCode);
  }
  // nobody may record for itself, not for the machine.
  testing::ChildProcess child([&](const testing::ChildChannel&) {
    // Each exit code names the step that failed: 10 becoming nobody, 11 the machine record not
    // refused, 12 the own record refused.
    if (!testing::BecomeUser()) return 10;
    MsiProductFacts own = facts;
    // A code of its own keeps this record apart from the one recorded for nobody above.
    own.code = "{7A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9}";
    // RecordProduct returns LONG, so the DWORD error is cast for the comparison; a machine record
    // takes an administrator.
    if (RecordProduct(own) != static_cast<LONG>(ERROR_ACCESS_DENIED)) return 11;
    return RecordProduct(own, testing::kNobody) == ERROR_SUCCESS ? 0 : 12;
  });
  EXPECT_EQ(child.Wait(), 0);
}

TEST_F(MsiPackageTest, ThePackageIsOnlyRead) {
  const std::string package = Build({kCode, "Veldrane Untouched", "1.2.3"});
  ASSERT_EQ(::chmod(package.c_str(), 0444), 0);
  // The modification time to the nanosecond, the MD5 of the contents and the folder listing must
  // all come out unchanged. Together they show the file was not written, touched or joined by any
  // file beside it.
  struct stat before;
  ASSERT_EQ(::stat(package.c_str(), &before), 0);
  const std::optional<testing::ProgramResult> sum_before = testing::RunProgram({"md5sum", package});
  ASSERT_TRUE(sum_before.has_value());
  const std::optional<testing::ProgramResult> listing_before =
      testing::RunProgram({"ls", "-A", folder_});
  MsiProductFacts facts;
  ASSERT_EQ(Read(package, &facts), ERROR_SUCCESS);
  struct stat after;
  ASSERT_EQ(::stat(package.c_str(), &after), 0);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(testing::RunProgram({"md5sum", package})->out, sum_before->out);
  EXPECT_EQ(testing::RunProgram({"ls", "-A", folder_})->out, listing_before->out);
}

// msibuild changes the package's Property table as a hostile package could have it.
void Query(const std::string& package, const std::string& sql) {
  // A failed ASSERT here returns only from Query, and its caller goes on; the read that follows
  // then reports the case by name.
  const std::optional<testing::ProgramResult> result =
      testing::RunProgram({"msibuild", package, "-q", sql});
  ASSERT_TRUE(result.has_value());
  ASSERT_EQ(result->exit_code, 0) << sql << ": " << result->err;
}

TEST_F(MsiPackageTest, PropertiesThatDoNotReadRefuseThePackage) {
  const std::string good = Build({kCode, "Veldrane Template", "1.0.0"});
  // 1025 bytes, one past the limit.
  const std::string long_name(kMaxProductTextBytes + 1, 'n');
  const struct {
    const char* name;
    std::string sql;
  } cases[] = {
      {"no name", "DELETE FROM `Property` WHERE `Property`='ProductName'"},
      {"no version", "DELETE FROM `Property` WHERE `Property`='ProductVersion'"},
      {"no code", "DELETE FROM `Property` WHERE `Property`='ProductCode'"},
      {"code", "UPDATE `Property` SET `Value`='not-a-code' WHERE `Property`='ProductCode'"},
      {"version letters", "UPDATE `Property` SET `Value`='1.x' WHERE `Property`='ProductVersion'"},
      {"version dots", "UPDATE `Property` SET `Value`='1..2' WHERE `Property`='ProductVersion'"},
      {"name with a line", "UPDATE `Property` SET `Value`='a\nb' WHERE `Property`='ProductName'"},
      {"name with a tab", "UPDATE `Property` SET `Value`='a\tb' WHERE `Property`='ProductName'"},
      {"long name",
       "UPDATE `Property` SET `Value`='" + long_name + "' WHERE `Property`='ProductName'"},
      {"no table", "DROP TABLE `Property`"},
  };
  for (const auto& c : cases) {
    // Every case starts from a fresh copy of the good package at the same path, so each change is
    // the only one.
    const std::string package = folder_ + "/changed.msi";
    ASSERT_TRUE(testing::RunProgram({"cp", good, package}).has_value());
    Query(package, c.sql);
    MsiProductFacts facts;
    EXPECT_EQ(Read(package, &facts), ERROR_INSTALL_PACKAGE_INVALID) << c.name;
  }
  // A name of any other characters reads (msitools' packages hold those of code page 1252).
  const std::string package = folder_ + "/changed.msi";
  ASSERT_TRUE(testing::RunProgram({"cp", good, package}).has_value());
  Query(package,
        "UPDATE `Property` SET `Value`='Caf\u00e9 \u2013 \u00dcber' WHERE "
        "`Property`='ProductName'");
  MsiProductFacts facts;
  ASSERT_EQ(Read(package, &facts), ERROR_SUCCESS);
  EXPECT_EQ(facts.name, "Caf\u00e9 \u2013 \u00dcber");
  ASSERT_EQ(RecordProduct(facts), ERROR_SUCCESS);
  // msi.dll's calls answer in the system code page, 1252.
  EXPECT_EQ(CodeOfName("Caf\xE9 \x96 \xDC"
                       "ber"),
            kCode);
}

TEST_F(MsiPackageTest, WhatIsNoPackageIsRefused) {
  const std::string good = Build({kCode, "Veldrane Template", "1.0.0"});
  std::ofstream(folder_ + "/text.msi") << "This is no package.\n";
  std::ofstream(folder_ + "/empty.msi");
  {
    std::ifstream in(good, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The first half of a good package's bytes.
    std::ofstream(folder_ + "/cut.msi", std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  }
  ASSERT_EQ(::mkfifo((folder_ + "/fifo.msi").c_str(), 0644), 0);
  ASSERT_EQ(::mkdir((folder_ + "/folder.msi").c_str(), 0755), 0);
  const struct {
    const char* file;
    UINT result;
  } cases[] = {
      {"text.msi", ERROR_INSTALL_PACKAGE_INVALID},
      {"empty.msi", ERROR_INSTALL_PACKAGE_INVALID},
      {"cut.msi", ERROR_INSTALL_PACKAGE_INVALID},
      // Opened without waiting for a writer.
      {"fifo.msi", ERROR_INSTALL_PACKAGE_OPEN_FAILED},
      {"folder.msi", ERROR_INSTALL_PACKAGE_OPEN_FAILED},
      {"missing.msi", ERROR_INSTALL_PACKAGE_OPEN_FAILED},
  };
  for (const auto& c : cases) {
    // The code is preset so that every failing read can be shown to leave *facts as it was.
    MsiProductFacts facts{"unchanged", "", ""};
    EXPECT_EQ(Read(folder_ + "/" + c.file, &facts), c.result) << c.file;
    EXPECT_EQ(facts.code, "unchanged") << c.file;
  }
  MsiProductFacts facts;
  // A null path and a null output are each refused before any file is opened.
  EXPECT_EQ(ReadPackageProduct(nullptr, &facts), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(ReadPackageProduct(u"C:\\x.msi", nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RecordProduct(MsiProductFacts{"{not a code}", "x", "1"}), ERROR_INVALID_PARAMETER);
}

// A package that crashes libmsi (found by fuzzing) is refused, and the caller lives on.
TEST_F(MsiPackageTest, APackageThatCrashesTheReaderIsRefused) {
  // A path fixed at build time.
  const std::string package = MSI_CRASHING_PACKAGE;
  // In a child of the test, so that a reader that crashes its caller fails only this case.
  testing::ChildProcess caller([&](const testing::ChildChannel&) {
    MsiProductFacts facts;
    if (Read(package, &facts) != ERROR_INSTALL_PACKAGE_INVALID) return 1;
    // The next reading works as before.
    return Read(Build({kCode, "Veldrane After", "1.0"}), &facts) == ERROR_SUCCESS ? 0 : 2;
  });
  EXPECT_EQ(caller.Wait(), 0);
}

}  // namespace
}  // namespace msi_package_test
}  // namespace plat
