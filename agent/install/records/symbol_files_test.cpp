/*
 * Tests the symbol file writers on a C: drive kept under the test environment's root: each test
 * sets preferences in the current store with option flags, calls SavePersistentSymbols or
 * SaveSymbolToFile, and checks the files left behind. The oracle tests read the result with
 * Python's configparser, so the layout is checked by a reader other than the writer's own. The
 * other tests check which file a run and a commit choose, that an unreadable file is kept, and
 * that nothing is written without a place or a name.
 */
#include "agent/install/records/symbol_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "common/files/file_name.h"
#include "common/files/file_service.h"
#include "common/log/testing/log_test_util.h"
#include "common/prefs/env_environment.h"
#include "common/prefs/env_opts.h"
#include "common/prefs/kit_context.h"
#include "platform/fs.h"
#include "platform/testing/run_program.h"
#include "platform/testing/test_paths.h"

namespace {

// The two paths below are this directory joined with the default names pkg.sym and stg.sym.
constexpr char kSymbolDirectory[] = "C:\\cache\\pkg00001";
constexpr char kPkgSym[] = "C:\\cache\\pkg00001\\pkg.sym";
constexpr char kStgSym[] = "C:\\cache\\pkg00001\\stg.sym";

// A symbol file as another run left it: a section of its own and a symbol.
constexpr char kEarlierFile[] =
    "\r\n[Launcher]\r\n\r\nServer=http://depot/\r\n\r\n[Symbols]\r\n\r\nOld=kept\r\nColour=red\r\n";

// Prints each section of the file as configparser reads it (keys keep their case), one line
// "[section]" and one line "key=value" per entry.
constexpr char kConfigParserDump[] = R"(
import configparser, sys
parser = configparser.ConfigParser(
    delimiters=('=',), comment_prefixes=(';',), inline_comment_prefixes=None,
    strict=True, empty_lines_in_values=False, interpolation=None, default_section='\x00none')
parser.optionxform = str
with open(sys.argv[1], encoding='cp1252', newline=None) as f:
    parser.read_file(f)
for section in parser.sections():
    print('[' + section + ']')
    for key, value in parser.items(section, raw=True):
        print(key + '=' + value)
)";

// env_ is a member, so each test builds its own environment; the last test relies on that when it
// expects no pkg.sym, although earlier tests wrote one.
class SymbolFilesTest : public ::testing::Test {
 protected:
  // Sets a preference of the current store with the option flags.
  static void SetPreference(const char* name, const char* value, std::int32_t flags) {
    env_EnvironmentC* store = GetCurrentContext()->GetEnvironment();
    // Flags 0x30 set both bits that make a preference persistent; 0x10 or 0x20 alone, as in the
    // first oracle test, does not.
    store->Get(env_EnvOptsC(StringC::FromText(name, "system-8"), flags))
        ->SetValue(StringC::FromText(value, "system-8"));
  }

  // Gives tests that start with no symbol file a package directory to write into.
  static bool MakeDirectory(const char* path) {
    const FileNameC directory(StringC::FromText(path, "system-8"));
    return GetFileService()->CreateDirectory(&directory, true);
  }

  // The Linux path of a file on drive C:.
  std::string LinuxPath(const std::string& windows_path) const {
    // substr(3) drops "C:\"; for example "C:\cache\pkg00001\pkg.sym" becomes the root path
    // followed by "/drive_c/cache/pkg00001/pkg.sym".
    std::string path = env_.RootPath() + "/drive_c/" + windows_path.substr(3);
    for (char& c : path) {
      if (c == '\\') c = '/';
    }
    return path;
  }

  log_testing::LogTestEnvironment env_;
};

class SymbolFilesOracleTest : public SymbolFilesTest {
 protected:
  void SetUp() override {
    // FAIL rather than a skip, so a machine without python3 reports the oracle tests as failed
    // instead of passing them silently.
    if (!plat::testing::HaveProgram("python3")) FAIL() << "python3 is not installed";
  }

  // What configparser reads from the file.
  std::string ConfigParserDump(const char* windows_path) const {
    const auto result = plat::testing::RunProgram(
        {"python3", "-X", "utf8", "-c", kConfigParserDump, LinuxPath(windows_path)}, "",
        std::chrono::seconds(60));
    // A failed run returns a marker string, so the EXPECT_EQ that follows shows python's error
    // output in place of the dump.
    if (!result || result->exit_code != 0) {
      return "<python3 failed: " + (result ? result->err : std::string("not started")) + ">";
    }
    return result->out;
  }
};

// Expected: [Launcher] is kept, Old is kept, Colour is replaced in place with a value that still
// holds " = ", and InstallDir and PolicyType are appended; OnlySaved, OnlyUser and Plain lack a
// persistence bit, and TwoLines is refused.
TEST_F(SymbolFilesOracleTest, ConfigParserReadsThePersistentSymbolsAndTheRestOfTheFile) {
  ASSERT_TRUE(log_testing::WriteFile(kPkgSym, kEarlierFile));
  SetPreference("InstallDir", "C:\\Program Files\\Editor", 0x30);
  SetPreference("Colour", "deep blue = navy", 0x30);
  SetPreference("OnlySaved", "no", 0x10);
  SetPreference("OnlyUser", "no", 0x20);
  SetPreference("Plain", "no", 0);
  SetPreference("TwoLines", "first\nsecond", 0x30);  // no file line can hold it
  SetPreference("PolicyType", "Mandatory", 0);
  SavePersistentSymbols(nullptr, kSymbolDirectory, true);
  EXPECT_EQ(ConfigParserDump(kPkgSym),
            "[Launcher]\n"
            "Server=http://depot/\n"
            "[Symbols]\n"
            "Old=kept\n"
            "Colour=deep blue = navy\n"
            "InstallDir=C:\\Program Files\\Editor\n"
            "PolicyType=Mandatory\n");
}

// An empty PolicyType must add no key, so the new file holds only the persistent Server.
TEST_F(SymbolFilesOracleTest, AnEmptyPolicyTypeIsNotWritten) {
  ASSERT_TRUE(MakeDirectory(kSymbolDirectory));
  SetPreference("Server", "depot", 0x30);
  SetPreference("PolicyType", "", 0);
  SavePersistentSymbols(nullptr, kSymbolDirectory, true);
  EXPECT_EQ(ConfigParserDump(kPkgSym), "[Symbols]\nServer=depot\n");
}

TEST_F(SymbolFilesOracleTest, OneSymbolIsSetAndTheRestIsKept) {
  ASSERT_TRUE(MakeDirectory(kSymbolDirectory));
  SaveSymbolToFile(kPkgSym, "PolicyName", "Office");
  EXPECT_EQ(ConfigParserDump(kPkgSym), "[Symbols]\nPolicyName=Office\n");
  ASSERT_TRUE(log_testing::WriteFile(kPkgSym, kEarlierFile));
  // "colour" replaces the stored "Colour" and keeps its spelling, so keys are matched without
  // regard to case.
  SaveSymbolToFile(kPkgSym, "colour", "green");
  SaveSymbolToFile(kPkgSym, "Removable", "True");
  EXPECT_EQ(
      ConfigParserDump(kPkgSym),
      "[Launcher]\nServer=http://depot/\n[Symbols]\nOld=kept\nColour=green\nRemovable=True\n");
}

struct SymbolFileCaseT {
  std::uint32_t run_flags;
  const char* file_name;
  bool committed;
  const char* written;  // the file name that gets the symbols
};

TEST_F(SymbolFilesTest, TheRunAndTheCommitChooseTheFile) {
  // 0xFFFFFFCF has both the stage and install bits, so pkg.sym; 0x41 and 0x11 show that other bits
  // do not matter; uncommitted always means tmp.sym; a given name overrides both.
  const SymbolFileCaseT cases[] = {
      {0xFFFFFFCF, nullptr, true, "pkg.sym"},    {0x01, nullptr, true, "stg.sym"},
      {0x41, nullptr, true, "stg.sym"},          {0x11, nullptr, true, "stg.sym"},
      {0x03, nullptr, true, "pkg.sym"},          {0x02, nullptr, true, "pkg.sym"},
      {0x00, nullptr, true, "pkg.sym"},          {0x01, nullptr, false, "tmp.sym"},
      {0x02, nullptr, false, "tmp.sym"},         {0x01, "policy.sym", true, "policy.sym"},
      {0x02, "policy.sym", false, "policy.sym"},
  };
  const char* const kNames[] = {"pkg.sym", "stg.sym", "tmp.sym", "policy.sym"};
  // A new layer clears the persistence bit of what it copies: the symbols go into the new one.
  KRContextC* context = GetCurrentContext()->PushCopy();
  SetPreference("Server", "depot", 0x30);
  int index = 0;
  for (const SymbolFileCaseT& c : cases) {
    // Each case gets its own directory, so files from earlier cases cannot change the result.
    const std::string directory = "C:\\cache\\pkg0010" + std::to_string(index++);
    const std::string earlier = "[Symbols]\r\nEarlier=" + directory + "\r\n";
    for (const char* name : kNames) {
      // All four names are written first, so a write to the wrong file shows up as changed
      // content.
      ASSERT_TRUE(log_testing::WriteFile((directory + "\\" + name).c_str(), earlier));
    }
    context->SetRunFlags(c.run_flags);
    SavePersistentSymbols(c.file_name, directory.c_str(), c.committed);
    for (const char* name : kNames) {
      const std::string content = log_testing::ReadFile((directory + "\\" + name).c_str());
      if (std::string(name) == c.written) {
        EXPECT_NE(content.find("Server=depot"), std::string::npos) << name << " " << c.run_flags;
        // Earlier= surviving shows that the file was merged, not replaced.
        EXPECT_NE(content.find("Earlier="), std::string::npos) << name;
      } else {
        EXPECT_EQ(content, earlier) << name << " " << c.run_flags;
      }
    }
  }
  context->Pop();
}

TEST_F(SymbolFilesTest, AFileThatCannotBeReadIsLeftAsItIs) {
  ASSERT_TRUE(log_testing::WriteFile(kStgSym, kEarlierFile));
  KRContextC* context = GetCurrentContext()->PushCopy();
  context->SetRunFlags(0x01);
  SetPreference("Server", "depot", 0x30);
  // Another process holds the file open without letting anyone read it, but lets it be replaced.
  const std::u16string path = plat::testing::Widen(kStgSym);
  // GENERIC_READ without FILE_SHARE_READ makes every read open fail, while write and delete
  // sharing would still let a rename replace the file; the unchanged content shows that both calls
  // gave up before saving.
  plat::HANDLE holder = plat::CreateFileW(path.c_str(), plat::GENERIC_READ,
                                          plat::FILE_SHARE_WRITE | plat::FILE_SHARE_DELETE, nullptr,
                                          plat::OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, plat::INVALID_HANDLE_VALUE);
  SavePersistentSymbols(nullptr, kSymbolDirectory, true);
  SaveSymbolToFile(kStgSym, "PolicyName", "Office");
  plat::CloseHandle(holder);
  context->Pop();
  EXPECT_EQ(log_testing::ReadFile(kStgSym), kEarlierFile);
}

TEST_F(SymbolFilesTest, NothingIsWrittenWithoutAPlaceOrAName) {
  SetPreference("Server", "depot", 0x30);
  SavePersistentSymbols(nullptr, nullptr, true);
  SavePersistentSymbols("pkg.sym", "", true);
  SaveSymbolToFile(nullptr, "PolicyName", "Office");
  SaveSymbolToFile("", "PolicyName", "Office");
  SaveSymbolToFile(kPkgSym, nullptr, "Office");
  SaveSymbolToFile(kPkgSym, "", "Office");
  EXPECT_FALSE(log_testing::FileExists(kPkgSym));
  // "C:\pkg.sym" is where an empty directory joined with a name would have put the file.
  EXPECT_FALSE(log_testing::FileExists("C:\\pkg.sym"));
}

}  // namespace
