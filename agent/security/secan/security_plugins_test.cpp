/*
 * Drives SecurityPatchInformationC::RunPlugins and LoadPatchInformation against test modules
 * copied under the test environment's root, and checks which modules are called, in what order,
 * and what is logged. Each test module reports its call through Clear with a marked kinds value,
 * which RecordingAnalysisC stores as a number in calls instead of clearing. SetUp points the
 * machine's install directory at C:\Veldrane\, so the plug-in directory is the one kPluginDir
 * names, and Put maps such Windows paths onto drive_c under the root. The numbers expected in
 * calls follow the module a file was copied from; for example, the failing module records 5 before
 * it fails.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "agent/objectmodel/objects/context.h"
#include "agent/security/secan/security_patch_information.h"
#include "agent/security/secan/testing/secan_test_util.h"
#include "platform/module.h"
#include "platform/testing/run_program.h"

namespace {

using secan_testing::LoggedT;

// The status the run is expected to pass back from the failing module; the cast keeps the bit
// pattern, which is negative as an int32, so RunPlugins stops after it.
constexpr std::int32_t kPluginFailure = static_cast<std::int32_t>(0x80004005u);
// The plug-in directory that SetUp's install directory yields, with its trailing backslash, so
// kPluginDir + name is the full path RunPlugins logs.
constexpr char kPluginDir[] = "C:\\Veldrane\\SecurityAnalysis\\Plugins\\";

// Records the plug-ins' calls (Clear with their mark) instead of clearing.
class RecordingAnalysisC : public SecurityPatchInformationC {
 public:
  // Only a kinds value whose upper 16 bits equal the mark counts as a plug-in call, and its low
  // byte is recorded; for example, 0x5EC00003 records 3. Any other value clears as the base class
  // does.
  std::int32_t Clear(std::uint32_t kinds) override {
    if ((kinds & 0xFFFF0000u) == 0x5EC00000u) {
      calls.push_back(static_cast<int>(kinds & 0xFF));
      return 0;
    }
    return SecurityPatchInformationC::Clear(kinds);
  }

  // Marks in call order; tests sort them where the directory lister decides the order.
  std::vector<int> calls;
};

class SecurityPluginTest : public secan_testing::SecanTest {
 protected:
  void SetUp() override {
    SecanTest::SetUp();
    SetMachinePreference("TOLVInstallDir", "C:\\Veldrane\\");
    SetPreference("PkgCacheDirectory", "");
  }

  // Copies the module to the Windows path (a directory of the machine root's drive C).
  void Put(const char* module, const std::string& windows_path) {
    ASSERT_EQ(windows_path.rfind("C:\\", 0), 0u) << windows_path;
    std::string relative = windows_path.substr(3);
    std::replace(relative.begin(), relative.end(), '\\', '/');
    const std::filesystem::path target =
        std::filesystem::path(env_.RootPath()) / "drive_c" / relative;
    std::filesystem::create_directories(target.parent_path());
    // copy_file with default options fails if the target exists, so each call needs a path not
    // used before in the test.
    std::filesystem::copy_file(module, target);
  }
  void PutPlugin(const char* module, const std::string& name) { Put(module, kPluginDir + name); }

  // The log lines of the run, with the category, level and ids of the plug-in lines checked.
  std::vector<std::string> PluginLines() const {
    std::vector<std::string> lines;
    for (const LoggedT& line : Logged()) {
      // Keeps only the three ids of the skipped, loading and failure lines, whose texts appear in
      // the expectations below; refusal lines with later ids are left out.
      if (line.id < 0xE16C000D || line.id > 0xE16C000F) continue;
      EXPECT_EQ(line.category, 'G');
      EXPECT_EQ(line.level, 0);
      lines.push_back(line.text);
    }
    return lines;
  }

  RecordingAnalysisC analysis_;
};

// With kinds 0x02, mbsa is skipped and logged because its kinds lack that bit, while office has it
// and runs. custom is not in the known table, so it runs whatever the kinds; the result is one
// skip line and two loading lines.
TEST_F(SecurityPluginTest, KnownPluginsRunOnlyForTheirKinds) {
  PutPlugin(SECAN_TEST_PLUGIN_1, "mbsa.dll");
  PutPlugin(SECAN_TEST_PLUGIN_2, "office.dll");
  PutPlugin(SECAN_TEST_PLUGIN_3, "custom.dll");
  SetMachinePreference("SecurityPlugins", "*");
  EXPECT_EQ(analysis_.RunPlugins(0x02), 0);
  // The star's order comes from the directory lister, so the calls are sorted before comparing.
  std::vector<int> calls = analysis_.calls;
  std::sort(calls.begin(), calls.end());
  EXPECT_EQ(calls, (std::vector<int>{2, 3}));
  const std::vector<std::string> lines = PluginLines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       std::string("Skipped '") + kPluginDir + "mbsa.dll' plugin"),
            1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       std::string("Loading plugin '") + kPluginDir + "office.dll'"),
            1);
  EXPECT_EQ(lines.size(), 3u);
}

// Each known name runs with a kinds value holding one of its bits, and is skipped with the other
// bits of 0x1F; for example, 0x1D lacks only office's 0x02. Names match whole and regardless of
// case, so MBSA.DLL is skipped, while other.dll and mbsa2.dll are unknown and run even with kinds
// 0.
TEST_F(SecurityPluginTest, KindsDecideWhichKnownPluginsRun) {
  const struct {
    const char* file_name;
    std::uint32_t kinds;
    bool runs;
  } cases[] = {
      {"mbsa.dll", 0x01, true},     {"mbsa.dll", 0x10, true},    {"MBSA.DLL", 0x02, false},
      {"office.dll", 0x02, true},   {"Office.dll", 0x1D, false}, {"malware.dll", 0x04, true},
      {"malware.dll", 0x1B, false}, {"ldevmgr.dll", 0x08, true}, {"ldevmgr.dll", 0x17, false},
      {"other.dll", 0x00, true},    {"mbsa2.dll", 0x00, true},
  };
  int index = 0;
  for (const auto& c : cases) {
    // A directory per case keeps copy_file from meeting an earlier file and makes the list hold
    // one path.
    const std::string path = "C:\\case" + std::to_string(index++) + "\\" + c.file_name;
    Put(SECAN_TEST_PLUGIN_1, path);
    SetMachinePreference("SecurityPlugins", path.c_str());
    // A fresh analysis per case, so calls counts only this run.
    RecordingAnalysisC analysis;
    EXPECT_EQ(analysis.RunPlugins(c.kinds), 0);
    EXPECT_EQ(analysis.calls.size(), c.runs ? 1u : 0u) << c.file_name << " " << c.kinds;
  }
}

// extra.dll is both listed and in the directory, so the star adds only a.dll and b.DLL. The
// extension test ignores case, notes.txt has another extension, and x.dll is a directory.
TEST_F(SecurityPluginTest, TheStarTakesTheDirectoryFilesNotListedOtherwise) {
  PutPlugin(SECAN_TEST_PLUGIN_1, "extra.dll");
  PutPlugin(SECAN_TEST_PLUGIN_2, "a.dll");
  PutPlugin(SECAN_TEST_PLUGIN_3, "b.DLL");
  PutPlugin(SECAN_TEST_PLUGIN_4, "notes.txt");
  std::filesystem::create_directories(std::filesystem::path(env_.RootPath()) /
                                      "drive_c/Veldrane/SecurityAnalysis/Plugins/x.dll");
  SetMachinePreference("SecurityPlugins", "extra.dll;*");
  EXPECT_EQ(analysis_.RunPlugins(0x1F), 0);
  ASSERT_EQ(analysis_.calls.size(), 3u);
  EXPECT_EQ(analysis_.calls[0], 1);  // the listed entry first, and only once
  std::vector<int> rest(analysis_.calls.begin() + 1, analysis_.calls.end());
  std::sort(rest.begin(), rest.end());
  EXPECT_EQ(rest, (std::vector<int>{2, 3}));

  RecordingAnalysisC again;
  // Blanks around entries are dropped and the second star adds nothing. The one star expands to
  // extra.dll and a.dll, then the named b.DLL runs in its own place, making 3 calls.
  SetMachinePreference("SecurityPlugins", " * ; * ;b.DLL");
  EXPECT_EQ(again.RunPlugins(0x1F), 0);
  ASSERT_EQ(again.calls.size(), 3u);
  EXPECT_EQ(again.calls.back(), 3);  // b.dll is named, so the star leaves it to its own place
}

// A rooted entry is used as it is, and a relative one, even with a subdirectory, is joined to the
// plug-in directory. missing.dll and \none.dll yield no call and no line, since the loading line
// comes only after a library loads and exports the entry.
TEST_F(SecurityPluginTest, RootedEntriesStandAndOthersGoBelowThePluginDirectory) {
  Put(SECAN_TEST_PLUGIN_1, "C:\\Tools\\scan.dll");
  PutPlugin(SECAN_TEST_PLUGIN_2, "tools\\scan.dll");
  SetMachinePreference("SecurityPlugins", "C:\\Tools\\scan.dll;tools\\scan.dll;missing.dll;\\none.dll");
  EXPECT_EQ(analysis_.RunPlugins(0x1F), 0);
  EXPECT_EQ(analysis_.calls, (std::vector<int>{1, 2}));
  EXPECT_EQ(PluginLines(), (std::vector<std::string>{
                               "Loading plugin 'C:\\Tools\\scan.dll'",
                               std::string("Loading plugin '") + kPluginDir + "tools\\scan.dll'"}));
}

// noexport.dll loads without the export and is passed over without a line. first runs, then second
// fails and the loop stops before third, so the run returns the failure and its code appears in
// hex.
TEST_F(SecurityPluginTest, AFailingPluginEndsTheRun) {
  PutPlugin(SECAN_TEST_PLUGIN_1, "first.dll");
  PutPlugin(SECAN_TEST_PLUGIN_FAILING, "second.dll");
  PutPlugin(SECAN_TEST_PLUGIN_3, "third.dll");
  PutPlugin(SECAN_TEST_PLUGIN_NO_EXPORT, "noexport.dll");
  SetMachinePreference("SecurityPlugins", "noexport.dll;first.dll;second.dll;third.dll");
  EXPECT_EQ(analysis_.RunPlugins(0), kPluginFailure);
  EXPECT_EQ(analysis_.calls, (std::vector<int>{1, 5}));
  const std::string dir = kPluginDir;
  EXPECT_EQ(PluginLines(),
            (std::vector<std::string>{
                "Loading plugin '" + dir + "first.dll'", "Loading plugin '" + dir + "second.dll'",
                "Plugin '" + dir + "second.dll' returned failure code 0x80004005"}));
  // A load returns the failure and still counts its kinds as loaded.
  RecordingAnalysisC loading;
  EXPECT_EQ(loading.LoadPatchInformation(0x01, false), kPluginFailure);
  EXPECT_EQ(loading.GetLoadedKinds(), 0x01u);
}

// Neither an empty value nor one of blanks and separators gives an entry, so a.dll in the
// directory never runs.
TEST_F(SecurityPluginTest, NoPluginsRunWithoutEntries) {
  PutPlugin(SECAN_TEST_PLUGIN_1, "a.dll");
  for (const char* value : {"", " ; ;"}) {
    SetMachinePreference("SecurityPlugins", value);
    EXPECT_EQ(analysis_.RunPlugins(0x1F), 0);
    EXPECT_TRUE(analysis_.calls.empty()) << value;
  }
  // A star over a missing directory adds nothing.
  SetMachinePreference("TOLVInstallDir", "C:\\Elsewhere\\");
  // The plug-in directory under the new install directory does not exist, so the star expands to
  // nothing and is dropped.
  SetMachinePreference("SecurityPlugins", "*");
  EXPECT_EQ(analysis_.RunPlugins(0x1F), 0);
  EXPECT_TRUE(analysis_.calls.empty());
}

// Each test module keeps the context it is given and hands it out through SecanTestPluginContext.
// The test relies on loading the same path again reaching the module already loaded, and compares
// only the pointers.
TEST_F(SecurityPluginTest, ThePluginsOfARunShareOneNewContext) {
  PutPlugin(SECAN_TEST_PLUGIN_1, "one.dll");
  PutPlugin(SECAN_TEST_PLUGIN_2, "two.dll");
  SetMachinePreference("SecurityPlugins", "one.dll;two.dll");
  ASSERT_EQ(analysis_.RunPlugins(0), 0);
  auto context_of = [](const std::string& path) -> KrlContextC* {
    plat::HMODULE module = plat::LoadLibraryA(path.c_str());
    if (module == nullptr) return nullptr;
    auto get = reinterpret_cast<KrlContextC* (*)()>(
        plat::GetProcAddress(module, "SecanTestPluginContext"));
    return get != nullptr ? get() : nullptr;
  };
  KrlContextC* first = context_of(std::string(kPluginDir) + "one.dll");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(context_of(std::string(kPluginDir) + "two.dll"), first);
}

// mbsa is known for kind 0x01, so a second load of that kind does not run it again, while custom
// runs on every load. With the second argument true, both run again.
TEST_F(SecurityPluginTest, LoadsRunAKnownPluginOncePerKindAndOthersEveryTime) {
  PutPlugin(SECAN_TEST_PLUGIN_1, "mbsa.dll");
  PutPlugin(SECAN_TEST_PLUGIN_2, "custom.dll");
  SetMachinePreference("SecurityPlugins", "mbsa.dll;custom.dll");
  ASSERT_EQ(analysis_.LoadPatchInformation(0x01, false), 0);
  ASSERT_EQ(analysis_.LoadPatchInformation(0x01, false), 0);
  EXPECT_EQ(analysis_.calls, (std::vector<int>{1, 2, 2}));
  ASSERT_EQ(analysis_.LoadPatchInformation(0x01, true), 0);
  EXPECT_EQ(analysis_.calls, (std::vector<int>{1, 2, 2, 1, 2}));
}

// Only the machine's SecurityPlugins is read, so the user-level value naming evil.dll must not run
// it. A line with id 0xE16C0010 that names the preference is expected.
TEST_F(SecurityPluginTest, APluginListOfTheUsersLayersIsNotUsed) {
  PutPlugin(SECAN_TEST_PLUGIN_3, "custom.dll");
  PutPlugin(SECAN_TEST_PLUGIN_1, "evil.dll");
  SetMachinePreference("SecurityPlugins", "custom.dll");
  SetPreference("SecurityPlugins", "evil.dll");
  EXPECT_EQ(analysis_.RunPlugins(kSecurityKindsAll), 0);
  EXPECT_EQ(analysis_.calls, std::vector<int>{3});
  bool refused = false;
  for (const LoggedT& line : Logged()) {
    if (line.id != 0xE16C0010) continue;
    refused = true;
    EXPECT_NE(line.text.find("SecurityPlugins"), std::string::npos) << line.text;
  }
  EXPECT_TRUE(refused);
}

// open is made writable by everyone and theirs.dll is given another owner with chown. Both are
// refused with id 0xE16C0011 lines in list order, and only fine.dll runs.
TEST_F(SecurityPluginTest, APluginOthersCouldChangeIsNotLoaded) {
  PutPlugin(SECAN_TEST_PLUGIN_1, "open\\one.dll");
  PutPlugin(SECAN_TEST_PLUGIN_2, "theirs.dll");
  PutPlugin(SECAN_TEST_PLUGIN_3, "fine.dll");
  const std::filesystem::path dir =
      std::filesystem::path(env_.RootPath()) / "drive_c/Veldrane/SecurityAnalysis/Plugins";
  std::filesystem::permissions(dir / "open", std::filesystem::perms::all);
  const auto changed =
      plat::testing::RunProgram({"chown", "nobody", (dir / "theirs.dll").string()});
  ASSERT_TRUE(changed.has_value() && changed->exit_code == 0);
  SetMachinePreference("SecurityPlugins", "open\\one.dll;theirs.dll;fine.dll");
  EXPECT_EQ(analysis_.RunPlugins(kSecurityKindsAll), 0);
  EXPECT_EQ(analysis_.calls, std::vector<int>{3});
  std::vector<std::string> refused;
  for (const LoggedT& line : Logged()) {
    if (line.id == 0xE16C0011) refused.push_back(line.text);
  }
  EXPECT_EQ(refused, (std::vector<std::string>{
                         std::string("\"") + kPluginDir +
                             "open\\one.dll\" is not loaded: users other than root could have "
                             "put or changed it",
                         std::string("\"") + kPluginDir +
                             "theirs.dll\" is not loaded: users other than root could have put "
                             "or changed it"}));
}

}  // namespace
