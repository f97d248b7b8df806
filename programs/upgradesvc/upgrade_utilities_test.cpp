/*
 * Tests for the upgrade utilities: a table of decode cases, then registry writes, deletions and
 * shared-file counts checked against a machine root of the test's own. It also covers the
 * catalogue swap and the program wait, run against a renamed copy of sleep. The registry fixture
 * reads results back through the plain registry calls rather than through the functions under
 * test, so each check stands apart from the code it tests.
 */
#include "programs/upgradesvc/upgrade_utilities.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/foundation/arrays.h"
#include "common/foundation/encoding_names.h"
#include "common/process/process_enumerator.h"
#include "common/runtime/error_report.h"
#include "common/runtime/message_catalog.h"
#include "platform/registry.h"
#include "platform/testing/spawned_program.h"
#include "platform/testing/temp_root.h"

namespace {

// The input may be null; the expected text is held as std::string so that results compare by
// content.
struct DecodeCaseT {
  const char* input;
  std::string decoded;
};

class DecodeArgumentTest : public ::testing::TestWithParam<DecodeCaseT> {};

TEST_P(DecodeArgumentTest, DecodesEveryWholeEscape) {
  // The returned buffer lives until the end of the full expression, so its get() is read before
  // the buffer is freed.
  EXPECT_EQ(std::string(DecodeArgument(GetParam().input).get()), GetParam().decoded);
}

// "%%41": the first '%' is followed by '%' and '4', which is no pair of digits, so it is copied,
// and "%41" then gives 'A'. "%252": "%25" gives '%', and the '2' after it is copied without a
// second decoding.
INSTANTIATE_TEST_SUITE_P(
    Texts, DecodeArgumentTest,
    ::testing::Values(DecodeCaseT{"a%20b", "a b"}, DecodeCaseT{"%41%62", "Ab"},
                      DecodeCaseT{"%2", "%2"}, DecodeCaseT{"%", "%"}, DecodeCaseT{"x%", "x%"},
                      DecodeCaseT{"%g1", "%g1"}, DecodeCaseT{"%1g", "%1g"},
                      DecodeCaseT{"%%41", "%A"}, DecodeCaseT{"%252", "%2"},
                      DecodeCaseT{"", ""}, DecodeCaseT{nullptr, ""}));

// A machine of the test's own, with the shared-file key.
class RegistryValuesTest : public ::testing::Test {
 protected:
  // The value's type and bytes; type 0 when it is missing.
  static std::pair<plat::DWORD, std::vector<std::uint8_t>> Read(const char* path,
                                                                const char* name) {
    plat::HKEY key = nullptr;
    // Opened directly under HKEY_LOCAL_MACHINE with read access, so a missing key reads as a
    // missing value and nothing is created.
    if (plat::RegOpenKeyExA(plat::HKEY_LOCAL_MACHINE, path, 0, plat::KEY_READ, &key) != 0) {
      return {0, {}};
    }
    plat::DWORD type = 0;
    // A value over 256 bytes fails the query and also reads as missing; the vector is cut to the
    // size the query reports.
    std::vector<std::uint8_t> data(256);
    plat::DWORD size = static_cast<plat::DWORD>(data.size());
    const plat::LONG rc = plat::RegQueryValueExA(key, name, nullptr, &type, data.data(), &size);
    plat::RegCloseKey(key);
    if (rc != 0) return {0, {}};
    data.resize(size);
    return {type, data};
  }
  static std::uint32_t Dword(const char* path, const char* name) {
    const auto value = Read(path, name);
    // A fixed number comes back for a missing value, for a value of another type and for one that
    // is not four bytes long; no expectation below compares with it.
    std::uint32_t number = 0xDEADBEEF;
    if (value.first == plat::REG_DWORD && value.second.size() == 4) {
      std::memcpy(&number, value.second.data(), 4);
    }
    return number;
  }
  // Each test gets a fresh fixture, so every test starts from its own machine root.
  plat::testing::TempMachineRoot root_;
};

TEST_F(RegistryValuesTest, ValuesAreWrittenByTheirTypeNames) {
  // "ff" goes through the "%8lx" parse and gives 255; the write creates the missing parts of
  // SOFTWARE\Test\Deep.
  EXPECT_TRUE(SetRegistryValue(true, "HKLM", "SOFTWARE\\Test\\Deep", "count", "DWORD", "ff"));
  EXPECT_EQ(Dword("SOFTWARE\\Test\\Deep", "count"), 255u);
  // Root and type names in lowercase are accepted; "0aFf1" gives 0x0a, 0xff and the lone '1' as
  // 0x01.
  EXPECT_TRUE(SetRegistryValue(true, "hklm", "SOFTWARE\\Test\\Deep", "bytes", "binary", "0aFf1"));
  EXPECT_EQ(Read("SOFTWARE\\Test\\Deep", "bytes"),
            (std::pair<plat::DWORD, std::vector<std::uint8_t>>{plat::REG_BINARY, {0x0a, 0xff, 0x1}}));
  EXPECT_TRUE(SetRegistryValue(true, "HKLM", "SOFTWARE\\Test\\Deep", "text", "EXPAND_SZ", "%x%"));
  EXPECT_EQ(Read("SOFTWARE\\Test\\Deep", "text").first, plat::REG_EXPAND_SZ);
  // Null text under DWORD stores 0.
  EXPECT_TRUE(SetRegistryValue(true, "HKLM", "SOFTWARE\\Test\\Deep", "none", "DWORD", nullptr));
  EXPECT_EQ(Dword("SOFTWARE\\Test\\Deep", "none"), 0u);
  // An unknown root writes nothing.
  EXPECT_FALSE(SetRegistryValue(true, "HKXX", "SOFTWARE\\Test", "v", "SZ", "x"));
}

TEST_F(RegistryValuesTest, WithoutOverwriteAnExistingValueStaysAndAnotherTypeIsReplaced) {
  // The second write has no overwrite, so it returns true and the 7 stays. The third turns the
  // REG_DWORD into a REG_SZ through the delete-then-write path, because "SZ" is no special type
  // name.
  ASSERT_TRUE(SetRegistryValue(true, "HKLM", "SOFTWARE\\Test", "v", "DWORD", "7"));
  EXPECT_TRUE(SetRegistryValue(false, "HKLM", "SOFTWARE\\Test", "v", "DWORD", "9"));
  EXPECT_EQ(Dword("SOFTWARE\\Test", "v"), 7u);
  EXPECT_TRUE(SetRegistryValue(true, "HKLM", "SOFTWARE\\Test", "v", "SZ", "text"));
  EXPECT_EQ(Read("SOFTWARE\\Test", "v").first, plat::REG_SZ);
}

TEST_F(RegistryValuesTest, DeletingTheUnnamedValueOfALastKeyDeletesTheKey) {
  ASSERT_TRUE(SetRegistryValue(true, "HKLM", "SOFTWARE\\Test\\Gone", "v", "SZ", "x"));
  // Deleting "v" leaves Gone without values. The unnamed deletion then writes the empty unnamed
  // value, counts 0 sub keys and 1 value, and removes the key.
  DeleteRegistryValue(false, "HKLM", "SOFTWARE\\Test\\Gone", "v");
  EXPECT_EQ(Read("SOFTWARE\\Test\\Gone", "v").first, 0u);
  DeleteRegistryValue(false, "HKLM", "SOFTWARE\\Test\\Gone", nullptr);
  plat::HKEY key = nullptr;
  EXPECT_NE(plat::RegOpenKeyExA(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\Test\\Gone", 0, plat::KEY_READ,
                                &key),
            0);
  // A key that is not there is not made by the deletion.
  DeleteRegistryValue(true, "HKLM", "SOFTWARE\\Test\\Never", "v");
  EXPECT_NE(plat::RegOpenKeyExA(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\Test\\Never", 0,
                                plat::KEY_READ, &key),
            0);
}

TEST_F(RegistryValuesTest, SharedFileCountsGoDownToTheirDeletion) {
  const char* one = "C:\\Program Files\\Common\\one.dll";
  const char* three = "C:\\Program Files\\Common\\three.dll";
  const char* text = "C:\\Program Files\\Common\\text.dll";
  ASSERT_TRUE(SetRegistryValue(true, "HKLM", kSharedDllsKey, one, "DWORD", "1"));
  ASSERT_TRUE(SetRegistryValue(true, "HKLM", kSharedDllsKey, three, "DWORD", "3"));
  ASSERT_TRUE(SetRegistryValue(true, "HKLM", kSharedDllsKey, text, "SZ", "3"));

  std::uint32_t count = 0;
  // An empty path, a missing value and a REG_SZ value each give false.
  EXPECT_FALSE(GetSharedDllCount("", &count));
  EXPECT_FALSE(GetSharedDllCount("C:\\missing.dll", &count));
  EXPECT_FALSE(GetSharedDllCount(text, &count));
  EXPECT_TRUE(GetSharedDllCount(three, &count));
  EXPECT_EQ(count, 3u);

  // one.dll at 1 drops to 0 and its value is deleted. three.dll at 3 is rewritten as the REG_DWORD
  // 2. text.dll is REG_SZ, so it has no count, and release leaves it as it was.
  EXPECT_EQ(ReleaseSharedDll(one), 0u);
  EXPECT_EQ(Read(kSharedDllsKey, one).first, 0u);
  EXPECT_EQ(ReleaseSharedDll(three), 2u);
  EXPECT_EQ(Dword(kSharedDllsKey, three), 2u);
  EXPECT_EQ(ReleaseSharedDll(text), 0u);
  EXPECT_EQ(Read(kSharedDllsKey, text).first, plat::REG_SZ);
  EXPECT_EQ(ReleaseSharedDll("C:\\missing.dll"), 0u);
}

TEST(InstallEmptyCatalogTest, TheModuleCatalogueIsReplacedByAnEmptyOne) {
  // The second call replaces the empty catalogue of the first. Exchanging in nullptr hands the
  // installed catalogue back to the test, which therefore deletes it, and leaves the module
  // without a catalogue.
  InstallEmptyCatalog();
  InstallEmptyCatalog();
  ErrCatalogC* installed = ExchangeModuleCatalog(nullptr);
  ASSERT_NE(installed, nullptr);
  EXPECT_FALSE(installed->IsOpen());
  delete installed;
}

// A program of a name no other program has, copied from sleep.
class WaitForProgramsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = plat::testing::MakeTempDirectory("upgwait");
    // The copy gets a name no other process is likely to have, so the waits below see only it; a
    // failed copy ends the test in SetUp.
    program_ = folder_ + "/upg62probe";
    ASSERT_EQ(std::system(("cp /bin/sleep '" + program_ + "'").c_str()), 0);
  }
  void TearDown() override { plat::testing::RemoveTree(folder_); }
  std::string folder_;
  std::string program_;
};

TEST_F(WaitForProgramsTest, ARunningProgramIsEndedAndNoneLeftGivesZero) {
  // With nothing of that name running, the first poll lets the call return 0 at once.
  EXPECT_EQ(WaitForProgramsToEnd({"upg62probe.exe"}, 1), 0);
  // Started by a shell that ends at once, so that the system reaps the program when it ends.
  plat::testing::SpawnedProgram shell({"/bin/sh", "-c", "'" + program_ + "' 600 >/dev/null 2>&1 &"});
  ASSERT_TRUE(shell.started());
  EXPECT_EQ(shell.Wait(), 0);
  StringArrayC names;
  names.Add(StringC::FromText("upg62probe.exe", kEncSystem8));
  // Here a true result means the program was not seen in ten looks, as the failure message shows.
  ASSERT_FALSE(ProcessEnumeratorC().PollProcesses(names, 10, true, false, nullptr))
      << "the program did not start";
  // No time to end by itself: it is terminated, and then no longer runs.
  EXPECT_EQ(WaitForProgramsToEnd({"upg62probe.exe"}, 0), 0);
  // FindRunning, with one look, must not see the ended program.
  EXPECT_TRUE(ProcessEnumeratorC().FindRunning(names, 1, true) == false);
}

}  // namespace
