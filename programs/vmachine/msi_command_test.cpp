// "vmachine msi record": a product built with wixl and recorded by the program is found through
// msi.dll's queries by name, with the version msiinfo shows, and by product code.
#include "programs/vmachine/msi_command.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/msi.h"
#include "platform/security.h"
#include "platform/testing/child_process.h"
#include "platform/testing/msi_packages.h"
#include "platform/testing/run_program.h"
#include "platform/testing/temp_root.h"

namespace {

using plat::testing::ProgramResult;

// The product code the package is built with; later tests find the product by this constant, and
// the first test also checks that it matches the ProductCode read from the package itself.
constexpr const char* kProductCode = "{3F2E1D0C-BA98-4765-8432-10FEDCBA9876}";

// Asks msi.dll for one property into a 256-byte buffer: size goes in as the capacity and comes
// back as the length written, so the result is cut to exactly that length. Any result other than
// success becomes "<error N>", so a failed lookup still shows its code in the comparison that
// fails.
std::string InfoOf(const std::string& code, const char* property) {
  char value[256] = {};
  plat::DWORD size = sizeof value;
  const plat::UINT result = plat::MsiGetProductInfoA(code.c_str(), property, value, &size);
  return result == plat::ERROR_SUCCESS ? std::string(value, size)
                                       : "<error " + std::to_string(result) + ">";
}

// The code of the product msi.dll lists under the name, for the calling thread's user.
std::string CodeNamed(const std::string& name) {
  // Room for a braced product code of 38 characters plus its NUL.
  char code[39];
  // Products are enumerated by index from 0 until the call stops returning success; each code is
  // checked by its installed name, and the first match is returned.
  for (plat::DWORD index = 0; plat::MsiEnumProductsA(index, code) == plat::ERROR_SUCCESS; ++index) {
    if (InfoOf(code, plat::INSTALLPROPERTY_INSTALLEDPRODUCTNAME) == name) return code;
  }
  // Stands for "no product of that name is visible to this thread's user", the result the per-user
  // test expects for root.
  return "<none>";
}

class MsiCommandTest : public ::testing::Test {
 protected:
  // Each test gets a newly built package in a fresh folder, so no product record or file is
  // carried over from an earlier test.
  void SetUp() override {
    // A machine and a package folder that nobody may enter, as /var/lib/veldrane is.
    ASSERT_EQ(::chmod(root_.path().c_str(), 0755), 0);
    folder_ = plat::testing::MakeTempDirectory("msi-command-");
    ASSERT_EQ(::chmod(folder_.c_str(), 0755), 0);
    std::string error;
    const std::optional<std::string> package = plat::testing::BuildPackageWithWixl(
        folder_, "sample.msi", {kProductCode, "Veldrane Command Sample", "3.14.15"}, &error);
    ASSERT_TRUE(package.has_value()) << error;
    package_ = *package;
  }
  // Only the package folder is removed here; the machine root is held by root_.
  void TearDown() override { plat::testing::RemoveTree(folder_); }

  // Runs vmachine on the test's machine, as root or (with a prefix such as setpriv) another user.
  ProgramResult Vmachine(const std::vector<std::string>& args,
                         const std::vector<std::string>& prefix = {}) {
    // The prefix comes first so that setpriv, when given, runs env, which sets VELDRANE_ROOT for
    // vmachine; for example: setpriv --reuid=65534 ... env VELDRANE_ROOT=<root> <vmachine> msi
    // record <package>.
    std::vector<std::string> command = prefix;
    command.insert(command.end(), {"env", "VELDRANE_ROOT=" + root_.path(), VMACHINE_PATH, "msi"});
    command.insert(command.end(), args.begin(), args.end());
    const std::optional<ProgramResult> result = plat::testing::RunProgram(command);
    // A program that could not be started fails the test, but a default ProgramResult is returned
    // so that the caller's comparisons still run.
    EXPECT_TRUE(result.has_value());
    return result.value_or(ProgramResult{});
  }

  plat::testing::TempMachineRoot root_;
  std::string folder_;
  std::string package_;
};

TEST_F(MsiCommandTest, RecordsThePackagesProductForTheMachine) {
  const ProgramResult result = Vmachine({"record", package_});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const std::string code = plat::testing::MsiinfoProperty(package_, "ProductCode").value_or("");
  const std::string name = plat::testing::MsiinfoProperty(package_, "ProductName").value_or("");
  const std::string version =
      plat::testing::MsiinfoProperty(package_, "ProductVersion").value_or("");
  // The output must be exactly the three lines, in this order, each value equal to what msiinfo
  // reads from the package's Property table.
  EXPECT_EQ(result.out, "ProductCode: " + code + "\nProductName: " + name +
                            "\nProductVersion: " + version + "\n");
  // Enumeration as the test's own user finds a product recorded for the machine.
  EXPECT_EQ(CodeNamed("Veldrane Command Sample"), code);
  EXPECT_EQ(InfoOf(code, plat::INSTALLPROPERTY_VERSIONSTRING), version);
  EXPECT_EQ(InfoOf(kProductCode, plat::INSTALLPROPERTY_INSTALLEDPRODUCTNAME),
            "Veldrane Command Sample");
}

TEST_F(MsiCommandTest, TakesTheWindowsPathOfThePackageToo) {
  std::u16string windows;
  ASSERT_TRUE(plat::LinuxPathToWindows(package_, &windows));
  const std::string path(windows.begin(), windows.end());
  // The package lives on the Linux file system, so its Windows path must start with drive Z:; this
  // confirms that the command is given a drive-letter path and not the Linux one.
  ASSERT_EQ(path.rfind("Z:\\", 0), 0u) << path;
  const ProgramResult result = Vmachine({"record", path});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(InfoOf(kProductCode, plat::INSTALLPROPERTY_VERSIONSTRING), "3.14.15");
}

TEST_F(MsiCommandTest, RecordsForOneUserWithItsSid) {
  // Root is needed so that setpriv can switch to nobody and so that the records can be written for
  // another user.
  if (::geteuid() != 0 || !plat::UserExists(plat::testing::kNobody) ||
      !plat::testing::HaveProgram("setpriv")) {
    FAIL() << "needs root, nobody and setpriv";
  }
  const std::string sid = plat::SidTextOfUid(plat::testing::kNobody);
  const ProgramResult result = Vmachine({"record", "--user", sid, package_});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  // A record made for nobody's SID is not visible to the test's own user.
  EXPECT_EQ(CodeNamed("Veldrane Command Sample"), "<none>");
  {
    // Within this block the calling thread acts as nobody, so msi.dll's enumeration reads nobody's
    // records.
    plat::ThreadTokenOverride acting(plat::testing::kNobody);
    EXPECT_EQ(CodeNamed("Veldrane Command Sample"), kProductCode);
  }
  // nobody may record for itself, but neither for the machine nor for root.
  const std::vector<std::string> as_nobody = {"setpriv", "--reuid=65534", "--regid=65534",
                                              "--clear-groups"};
  const ProgramResult machine = Vmachine({"record", package_}, as_nobody);
  EXPECT_EQ(machine.exit_code, 1);
  // Win32 error 5 is access denied: nobody may not write the machine's records.
  EXPECT_NE(machine.err.find("error 5\n"), std::string::npos) << machine.err;
  const ProgramResult root_user =
      Vmachine({"record", "--user", plat::SidTextOfUid(0), package_}, as_nobody);
  EXPECT_EQ(root_user.exit_code, 1) << root_user.err;
  // Recording again for its own SID succeeds, and it still stays invisible to root.
  EXPECT_EQ(Vmachine({"record", "--user", sid, package_}, as_nobody).exit_code, 0);
  EXPECT_EQ(CodeNamed("Veldrane Command Sample"), "<none>");
}

TEST_F(MsiCommandTest, RefusesWhatIsNoPackageAndWrongCommandLines) {
  // A file that exists but is not a package fails with 1620, and a missing file fails with 1619;
  // neither case prints anything on out.
  std::ofstream(folder_ + "/text.msi") << "no package\n";
  const ProgramResult text = Vmachine({"record", folder_ + "/text.msi"});
  EXPECT_EQ(text.exit_code, 1);
  EXPECT_NE(text.err.find("error 1620"), std::string::npos) << text.err;
  const ProgramResult missing = Vmachine({"record", folder_ + "/missing.msi"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.err.find("error 1619"), std::string::npos) << missing.err;
  EXPECT_EQ(text.out + missing.out, "");

  // Each command line here must end with exit code 2: no subcommand, no package, an unknown
  // subcommand, --user with no SID, a SID the test expects to be refused as a usage error, and one
  // argument too many.
  const std::vector<std::vector<std::string>> usage = {
      {},
      {"record"},
      {"list"},
      {"record", "--user"},
      {"record", "--user", "S-1-5-21-1-2-3-4", package_},
      {"record", package_, "extra"},
  };
  for (const std::vector<std::string>& args : usage) {
    // The last argument identifies the failing case in the message.
    EXPECT_EQ(Vmachine(args).exit_code, 2) << (args.empty() ? "" : args.back());
  }
  char code[39];
  // None of the refused runs left a product behind for the test's user.
  EXPECT_EQ(plat::MsiEnumProductsA(0, code), plat::ERROR_NO_MORE_ITEMS);
}

}  // namespace
