// The machine facts of the default builder: program directory, browser, operating system and its
// edition, architecture.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "common/foundation/testing/text.h"
#include "common/kitcore_api/conf_registry.h"
#include "common/kitcore_api/configuration.h"
#include "common/kitcore_api/kitcore.h"
#include "common/prefs/computed_names.h"
#include "common/prefs/default_builder.h"
#include "common/prefs/preference_defaults.h"
#include "common/prefs/preference_names.h"
#include "common/prefs/testing/pref_store.h"
#include "common/prefs/testing/prefs_machine_test_util.h"
#include "common/runtime/dyn_load.h"
#include "platform/registry.h"
#include "platform/sysinfo.h"
#include "platform/testing/temp_root.h"

namespace {

using env_test::StoredValue;
using foundation_testing::S;
using foundation_testing::Utf8;
using ::testing::MatchesRegex;

using env_test::Registry;

constexpr const char* kBrowserKey = "http\\shell\\open\\command";
constexpr const char* kBaseKey = "Software\\Veldrane Corp\\Veldrane";

// The module file name the program directory is asked from, chosen by a test: a view of the
// test's own text, which outlives the source's use. A name that does not fit is cut to size - 1
// characters and reported as size, as the layer does.
struct FakeModuleName {
  static inline std::u16string_view name;
  static plat::DWORD Get(plat::WCHAR* buffer, plat::DWORD size) {
    if (name.empty()) return 0;
    const std::size_t copied = std::min<std::size_t>(name.size(), size - 1);
    std::copy_n(name.data(), copied, buffer);
    buffer[copied] = u'\0';
    return name.size() >= size ? size : static_cast<plat::DWORD>(name.size());
  }
};

class ComputedDefaultsTest : public ::testing::Test {
 protected:
  ComputedDefaultsTest() { ResetComputedPreferenceDefaultsForTesting(); }
  ~ComputedDefaultsTest() override { ResetComputedPreferenceDefaultsForTesting(); }

  plat::testing::TempMachineRoot root_;
};

TEST_F(ComputedDefaultsTest, BrowserCommandGivesTheBrowsersPath) {
  const struct {
    const char* command;  // null: nothing registered
    const char* browser_exe;
    const char* browser;
  } cases[] = {
      {nullptr, "netscape.exe", "Netscape"},
      {"\"C:\\Program Files\\Internet Explorer\\iexplore.exe\" -nohome",
       "C:\\Program Files\\Internet Explorer\\iexplore.exe", "MSIE"},
      {"C:\\PROGRA~1\\INTERN~1\\IEXPLORE.EXE -nohome", "C:\\PROGRA~1\\INTERN~1\\IEXPLORE.EXE",
       "MSIE"},
      {"\"C:\\Program Files\\Mozilla Firefox\\firefox.EXE\" -osint -url \"%1\"",
       "C:\\Program Files\\Mozilla Firefox\\firefox.EXE", "Netscape"},
      {"\"C:\\Browsers\\viewer.exe\"", "C:\\Browsers\\viewer.exe", "Netscape"},
      // One quote after ".exe" stays; the second one goes with the rest.
      {"\"C:\\Browsers\\viewer.exe\"\" x", "C:\\Browsers\\viewer.exe", "Netscape"},
      // A lone opening quote: the path runs to the end.
      {"\"C:\\Program Files\\Opera\\opera.exe", "C:\\Program Files\\Opera\\opera.exe", "Netscape"},
      {"\"C:\\Program Files\\Opera\\opera.exe -newwindow", "C:\\Program Files\\Opera\\opera.exe",
       "Netscape"},
      {"\"C:\\Browsers\\run browser\" %1", "C:\\Browsers\\run browser", "Netscape"},
      {"C:\\browser.cmd %1", "C:\\browser.cmd %1", "Netscape"},
      // Nothing left of the command: the defaults stay.
      {"\"", "netscape.exe", "Netscape"},
      {"", "netscape.exe", "Netscape"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command ? c.command : "<none>");
    ResetComputedPreferenceDefaultsForTesting();
    if (c.command) {
      ASSERT_EQ(
          Registry()->WriteString(plat::HKEY_CLASSES_ROOT, S(kBrowserKey), StringC(), S(c.command)),
          0u);
    } else {
      (void)Registry()->DeleteKey(plat::HKEY_CLASSES_ROOT, S("http"), true);
    }
    env_EnvironmentC store;
    env_EnvDefaultBuilderC(env_IdentityServicesC()).BuildValues(&store);
    EXPECT_EQ(StoredValue(&store, PreferenceNames::BROWSEREXE), c.browser_exe);
    EXPECT_EQ(StoredValue(&store, PreferenceNames::BROWSER), c.browser);
  }
}

TEST_F(ComputedDefaultsTest, BrowserPathOfACommandLine) {
  EXPECT_EQ(Utf8(BrowserPathFromCommand(S("\"C:\\a b\\x.exe\" /y"))), "C:\\a b\\x.exe");
  EXPECT_EQ(Utf8(BrowserPathFromCommand(S("x.ExE"))), "x.ExE");
  EXPECT_EQ(Utf8(BrowserPathFromCommand(S("\"\""))), "");
  EXPECT_EQ(Utf8(BrowserPathFromCommand(S("\"C:\\\xc3\xa9t\xc3\xa9\\b.exe\" -x"))),
            "C:\\\xc3\xa9t\xc3\xa9\\b.exe");
  EXPECT_EQ(Utf8(BrowserPathFromCommand(StringC())), "");
}

TEST_F(ComputedDefaultsTest, ProgramPathFromTheModuleElseFromInstallDir) {
  const std::u16string long_name = u"C:\\" + std::u16string(4100, u'a') + u"\\agent.exe";
  const std::u16string fitting = u"C:\\" + std::u16string(4080, u'b') + u"\\agent.exe";
  const struct {
    const char* label;
    std::u16string module;
    const char* install_dir;  // null: no value
    std::string program_path;
    std::string plugin_directory;
  } cases[] = {
      {"module with a directory", u"C:\\Program Files\\Veldrane\\agent.exe", "D:\\Other",
       "C:\\Program Files\\Veldrane", "C:\\Program Files\\Veldrane\\plugins"},
      {"module at a drive root", u"C:\\agent.exe", nullptr, "C:\\", "C:\\plugins"},
      {"UNC module", u"\\\\server\\share\\agent.exe", nullptr, "\\\\server\\share",
       "\\\\server\\share\\plugins"},
      {"module without backslash", u"agent.exe", "D:\\Veldrane", "D:\\Veldrane/bin",
       "D:\\Veldrane/bin\\plugins"},
      {"no module name", u"", "D:\\Veldrane", "D:\\Veldrane/bin", "D:\\Veldrane/bin\\plugins"},
      {"module name too long", long_name, "D:\\Veldrane", "D:\\Veldrane/bin",
       "D:\\Veldrane/bin\\plugins"},
      {"module name just fitting", fitting, "D:\\Veldrane", "C:\\" + std::string(4080, 'b'),
       "C:\\" + std::string(4080, 'b') + "\\plugins"},
      {"neither", u"agent.exe", nullptr, "C:\\PROGRA~1\\KORRIMAT\\LAUNCHER",
       "C:\\PROGRA~1\\KORRIMAT\\LAUNCHER\\plugins"},
      {"empty InstallDir", u"agent.exe", "", "C:\\PROGRA~1\\KORRIMAT\\LAUNCHER",
       "C:\\PROGRA~1\\KORRIMAT\\LAUNCHER\\plugins"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ResetComputedPreferenceDefaultsForTesting();
    FakeModuleName::name = c.module;
    if (c.install_dir) {
      ASSERT_EQ(Registry()->WriteString(plat::HKEY_LOCAL_MACHINE, S(kBaseKey),
                                        PreferenceNames::InstallDir, S(c.install_dir)),
                0u);
    } else {
      (void)Registry()->DeleteValue(plat::HKEY_LOCAL_MACHINE, S(kBaseKey),
                                    PreferenceNames::InstallDir);
    }
    env_EnvironmentC store;
    env_EnvDefaultBuilderC(env_IdentityServicesC(), &FakeModuleName::Get).BuildValues(&store);
    EXPECT_EQ(StoredValue(&store, PreferenceNames::ProgramPath), c.program_path);
    EXPECT_EQ(StoredValue(&store, PreferenceNames::PluginDirectory), c.plugin_directory);
  }
}

TEST_F(ComputedDefaultsTest, OsNamesByPlatformCode) {
  const struct {
    std::uint32_t code;
    const char* name;
  } cases[] = {{0, nullptr},    {1, "DOS"},    {2, "Win31"}, {3, "Win95"}, {4, "WinNT"},
               {5, "Mac OS X"}, {6, "OS/2"},   {7, "AIX"},   {8, nullptr}, {9, "HP-UX"},
               {10, "Linux"},   {11, "SunOS"}, {12, nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const char* name = OsNameOfPlatformCode(c.code);
    if (c.name == nullptr) {
      EXPECT_EQ(name, nullptr);
    } else {
      ASSERT_NE(name, nullptr);
      EXPECT_STREQ(name, c.name);
    }
  }
}

TEST_F(ComputedDefaultsTest, OsVersionIsTwoNumbersAndTwoZeros) {
  StringC name = S("unknown");
  StringC version;
  GetOsNameAndVersion(&name, &version);
  EXPECT_EQ(Utf8(name), "WinNT");
  EXPECT_THAT(Utf8(version), MatchesRegex("[0-9]+,[0-9]+,0,0"));
  EXPECT_EQ(Utf8(version), "5,1,0,0");
}

TEST_F(ComputedDefaultsTest, OsEditionFromTheVersionRecord) {
  const struct {
    const char* conf;
    const char* service_pack;
    const char* service_pack_version;
    const char* type;
    const char* level;
    const char* controller;
    const char* terminal;
    const char* back_office;
    const char* small_business;
  } cases[] = {
      {"", "", "0.0", "Workstation", "Professional", "False", "False", "False", "False"},
      {"os_suite_mask = 512\n", "", "0.0", "Workstation", "Home", "False", "False", "False",
       "False"},
      {"os_service_pack = 3\nos_suite_mask = 16\n", "Service Pack 3", "3.0", "Workstation",
       "Professional", "False", "True", "False", "False"},
      {"os_product_type = server\n", "", "0.0", "Server", "Standard", "False", "False", "False",
       "False"},
      {"os_product_type = server\nos_suite_mask = 130\n", "", "0.0", "Server", "Datacenter",
       "False", "False", "False", "False"},
      {"os_product_type = server\nos_suite_mask = 2\n", "", "0.0", "Server", "Enterprise", "False",
       "False", "False", "False"},
      {"os_product_type = server\nos_suite_mask = 1024\n", "", "0.0", "Server", "Web", "False",
       "False", "False", "False"},
      {"os_product_type = server\nos_suite_mask = 512\n", "", "0.0", "Server", "Standard", "False",
       "False", "False", "False"},
      {"os_product_type = server\nos_suite_mask = 5\n", "", "0.0", "Server", "Standard", "False",
       "False", "True", "True"},
      {"os_product_type = server\nos_suite_mask = 32\nos_service_pack = 1.2\n", "Service Pack 1.2",
       "1.2", "Server", "Standard", "False", "False", "False", "True"},
      {"os_product_type = domain_controller\n", "", "0.0", "Server", "Standard", "True", "False",
       "False", "False"},
      // Without the extended record: the service-pack text only.
      {"os_version_info_ex = 0\nos_service_pack = 6\nos_product_type = server\n", "Service Pack 6",
       "", "", "", "False", "False", "False", "False"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.conf);
    root_.WriteMachineConf(c.conf);
    env_EnvironmentC store;
    env_EnvDefaultBuilderC::SetOsEditionValues(&store);
    namespace N = PreferenceNames;
    EXPECT_EQ(store.GetCount(), 8);
    EXPECT_EQ(StoredValue(&store, N::OsServicePackString), c.service_pack);
    EXPECT_EQ(StoredValue(&store, N::OsServicePackVersion), c.service_pack_version);
    EXPECT_EQ(StoredValue(&store, N::OsType), c.type);
    EXPECT_EQ(StoredValue(&store, N::MswServerLevel), c.level);
    EXPECT_EQ(StoredValue(&store, N::MswDomainController), c.controller);
    EXPECT_EQ(StoredValue(&store, N::MswTerminalServer), c.terminal);
    EXPECT_EQ(StoredValue(&store, N::MswBackOfficeServer), c.back_office);
    EXPECT_EQ(StoredValue(&store, N::MswSmallBusinessServer), c.small_business);
  }
}

TEST_F(ComputedDefaultsTest, ArchitectureNames) {
  const struct {
    std::uint16_t architecture;
    const char* name;
  } cases[] = {{0, "i386"},    {6, "ia64"},     {9, "x86_64"},
               {5, "unknown"}, {12, "unknown"}, {0xFFFF, "unknown"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.architecture);
    EXPECT_STREQ(ArchitectureNameOf(c.architecture), c.name);
  }
}

TEST_F(ComputedDefaultsTest, ArchitectureAsksTheNativeSystemFirst) {
  plat::SYSTEM_INFO native{}, process{};
  plat::GetNativeSystemInfo(&native);
  plat::GetSystemInfo(&process);
  const struct {
    const char* conf;
    std::string architecture;
  } cases[] = {
      {"", ArchitectureNameOf(native.wProcessorArchitecture)},
      {"absent = kernel32.dll!GetNativeSystemInfo\n",
       ArchitectureNameOf(process.wProcessorArchitecture)},
      {"absent = kernel32.dll!GetNativeSystemInfo, kernel32.dll!GetSystemInfo\n", "i386"},
      {"absent = kernel32.dll\n", "i386"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.conf);
    root_.WriteMachineConf(c.conf);
    env_EnvironmentC store;
    env_EnvDefaultBuilderC::BuildArchitectureValue(&store);
    EXPECT_EQ(StoredValue(&store, PreferenceNames::Architecture), c.architecture);
  }
}

}  // namespace
