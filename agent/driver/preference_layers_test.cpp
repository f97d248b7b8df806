// The acceptance test of the preference layering: a whole machine (registry keys of the machine,
// the user and their policies, a network preference file, a command line) layered into the
// context's store, which is compared with a golden dump committed beside this file.
//
// The dump lists every preference of the store, then the values of the agent's machine key after
// the layering and of its user key after the user's preferences were flushed: names sorted,
// values raw (unexpanded), option flags where a preference has any. Machine-dependent texts are
// replaced by placeholders: <root> for the temporary machine root, <program-dir> for the test
// program's directory, <user> for the user's name in the folders of the user's profile, and
// <machine> for the whole value of the preferences that describe the machine, the user's account
// or the process (MachineValues).
//
// To regenerate the golden file after an intended change, run the test with
// VELDRANE_UPDATE_GOLDEN=1 in the environment, e.g.
//   VELDRANE_UPDATE_GOLDEN=1 build/agent/driver/driver_test --gtest_filter='PreferenceLayers*'
// and review the difference before committing it.
#include "agent/driver/preference_layers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/driver_base/access_rights.h"
#include "agent/driver_base/agent_build.h"
#include "agent/driver_base/command_line_processor.h"
#include "agent/driver_base/machine_preferences.h"
#include "common/foundation/arrays.h"
#include "common/foundation/testing/text.h"
#include "common/kitcore_api/conf_registry.h"
#include "common/kitcore_api/configuration.h"
#include "common/kitcore_api/kitcore.h"
#include "common/log/log_manager.h"
#include "common/log/testing/log_test_util.h"
#include "common/prefs/computed_names.h"
#include "common/prefs/env_builder.h"
#include "common/prefs/env_environment.h"
#include "common/prefs/env_opts.h"
#include "common/prefs/kit_context.h"
#include "common/prefs/preference_default.h"
#include "common/prefs/testing/fake_client_proxy.h"
#include "common/prefs/testing/pref_store.h"
#include "platform/fs.h"
#include "platform/module.h"
#include "platform/registry.h"
#include "platform/security.h"
#include "platform/sysinfo.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_root.h"

namespace {

using env_test::ValuesOf;
using foundation_testing::S;
using foundation_testing::Utf8;

constexpr char kGoldenFile[] = VELDRANE_DRIVER_SOURCE_DIR "/preference_layers_golden.txt";

constexpr char kBase[] = "Software\\Veldrane Corp\\Veldrane";
constexpr char kPolicyBase[] = "Software\\Policies\\Veldrane Corp\\Veldrane";
constexpr char kCommon[] = "\\Common";
constexpr char kSecurityAgent[] = "\\Dorozaze Ridiv\\CurrentVersion";
constexpr char kAgent[] = "\\Launcher\\CurrentVersion";
constexpr char kAgentKey[] = "Software\\Veldrane Corp\\Veldrane\\Launcher\\CurrentVersion";
// A user without administrator rights: the machine hive is read-only to it.
constexpr plat::UserId kPlainUser = 4242;

// The registry layers, in the order the layering applies them.
struct RegistryLayerC {
  const char* tag;  // the value the layer gives the preferences it sets
  plat::HKEY root;
  std::string key;
};

std::vector<RegistryLayerC> RegistryLayers() {
  const plat::HKEY m = plat::HKEY_LOCAL_MACHINE;
  const plat::HKEY u = plat::HKEY_CURRENT_USER;
  const std::string base = kBase;
  const std::string policy = kPolicyBase;
  return {
      {"hklm-root", m, base},
      {"hklm-root-policy", m, policy},
      {"hklm-common", m, base + kCommon},
      {"hklm-common-policy", m, policy + kCommon},
      {"hklm-security", m, base + kSecurityAgent},
      {"hklm-security-policy", m, policy + kSecurityAgent},
      {"hklm-agent", m, base + kAgent},
      {"hklm-agent-policy", m, policy + kAgent},
      {"hkcu-root", u, base},
      {"hkcu-root-policy", u, policy},
      {"hkcu-common", u, base + kCommon},
      {"hkcu-common-policy", u, policy + kCommon},
      {"hkcu-agent", u, base + kAgent},
      {"hkcu-agent-policy", u, policy + kAgent},
  };
}

// The precedence ladder: the preference of rung i is set by the network preference file, by the
// first i registry layers and, for the last rung, by the command line; so each rung's final value
// names the layer that overrode all before it. Every name is one of the main preference names,
// which every kind of layer reads.
constexpr const char* kLadder[] = {
    "MBSACmdLine",      // the network preference file
    "MBSAPATH",         // hklm-root
    "MSSECUREPath",     // hklm-root-policy
    "MBSA2CmdLine",     // hklm-common
    "MBSA2PATH",        // hklm-common-policy
    "WSUSSCANPath",     // hklm-security
    "QChainPath",       // hklm-security-policy
    "RebootPath",       // hklm-agent
    "RebootCmdLine",    // hklm-agent-policy
    "PostponePath",     // hkcu-root
    "PostponeCmdLine",  // hkcu-root-policy
    "RebootPreCommand",  "RebootPostCommand", "SecurityProductsPath",
    "MsiSourceLocation",  // hkcu-agent-policy
    "SplashScreenFile",   // the command line
};
constexpr int kLadderSize = static_cast<int>(std::size(kLadder));

// Values that describe the machine, its user or the process: dumped as <machine>.
bool IsMachineValue(std::string_view name) {
  // clang-format off
  constexpr std::string_view kNames[] = {
      // the process and the machine
      "PID", "OS", "OSVERSION", "Architecture", "ComputerName", "ComputerDNSName", "MachineName",
      // the account the test runs as
      "UserName", "UserId", "AdminUser", "SystemUser", "UserDomain", "UserNTDomain",
      "OSUserLogonDomain", "LogonServer",
      // the user-interface locale
      "Language", "Locale", "MSLocaleID",
  };
  // clang-format on
  return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

// The record of the command line "agent" followed by the arguments.
std::unique_ptr<zud_CommandLineProcessorC> CommandLine(std::vector<const char*> arguments) {
  arguments.insert(arguments.begin(), "agent");
  return std::make_unique<zud_CommandLineProcessorC>(static_cast<std::int32_t>(arguments.size()),
                                                     arguments.data());
}

ConfRegistryI* Registry() { return GetConfiguration(1)->GetRegistry(); }

void WriteString(plat::HKEY root, const std::string& key, const std::string& name,
                 const std::string& text) {
  ASSERT_EQ(Registry()->WriteString(root, S(key), S(name), S(text)), 0u) << key << " " << name;
}

void WriteLocation(plat::HKEY root, const std::string& key, const char* list, const char* name,
                   const char* protocol, const char* host, const char* port,
                   const char* directory) {
  const std::string path = key + "\\" + list + "\\" + name;
  WriteString(root, path, "Protocol", protocol);
  WriteString(root, path, "Host", host);
  WriteString(root, path, "Port", port);
  WriteString(root, path, "Directory", directory);
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Entries sorted by name without regard to letter case (then exactly), for a stable dump.
void SortEntries(std::vector<std::pair<std::string, std::string>>* entries) {
  std::sort(entries->begin(), entries->end(), [](const auto& a, const auto& b) {
    const std::string la = Lower(a.first);
    const std::string lb = Lower(b.first);
    return la != lb ? la < lb : a.first < b.first;
  });
}

class PreferenceLayersTest : public ::testing::Test {
 protected:
  PreferenceLayersTest() {
    machine_.WriteMachineConf("system_code_page = 1252\n");
    ResetComputedPreferenceDefaultsForTesting();
    // A fresh, empty outermost store for the context of the run.
    GetCurrentContext()->SetEnvironment(nullptr);
  }
  ~PreferenceLayersTest() override {
    KRContextC* context = GetCurrentContext();
    delete context->GetSaveBuilder();
    context->SetSaveBuilder(nullptr);
    context->SetEnvironment(nullptr);
    ResetComputedPreferenceDefaultsForTesting();
  }

  static env_EnvironmentC* Store() { return GetCurrentContext()->GetEnvironment(); }
  static std::string Value(const std::string& name) {
    return env_test::StoredValue(Store(), S(name), "<absent>");
  }

  // The machine: every layer's keys, a network preference file and a command line.
  void PlantMachine() {
    const std::vector<RegistryLayerC> layers = RegistryLayers();
    const std::string& agent_key = layers[6].key;

    // The network preference file, named by the agent's machine key.
    plat::CreateDirectoryW(u"C:\\Config", nullptr);
    std::string file = "[Launcher]\r\n";
    for (const char* rung : kLadder) file += std::string(rung) + "=file\r\n";
    file +=
        "UninstallString=file-locked\r\nUninstallStringFxd=True\r\n"
        "MsiUninstallArgs=file\r\nLogLevel=2\r\nServerAuthentication=file-cred\r\n"
        "[Environment]\r\nhttp_proxy=http://proxy.file:8080\r\n"
        "[Symbols]\r\nCampus=file\r\nRegion=file\r\n"
        "[TrustLocation:files]\r\nProtocol=https\r\nHost=files.example.com\r\nPort=443\r\n"
        "Directory=/pkg\r\n"
        "[ExcludeLocation:bad]\r\nHost=bad.example.com\r\n";
    std::ofstream(machine_.path() + "/drive_c/Config/global.ini", std::ios::binary) << file;

    // The ladder, and the values every layer tries to change past a lock.
    for (std::size_t layer = 0; layer < layers.size(); ++layer) {
      const RegistryLayerC& l = layers[layer];
      for (int rung = static_cast<int>(layer) + 1; rung < kLadderSize; ++rung) {
        WriteString(l.root, l.key, kLadder[rung], l.tag);
      }
      WriteString(l.root, l.key, "UninstallString", l.tag);
      WriteString(l.root, l.key, "UninstallStringFixed", "False");
      if (layer >= 3) WriteString(l.root, l.key, "MsiUninstallArgs", l.tag);
    }

    // hklm-root: a companion reading False locks nothing.
    WriteString(layers[0].root, layers[0].key, "AllowRebootIfServer", "hklm-root");
    WriteString(layers[0].root, layers[0].key, "AllowRebootIfServerFixed", "False");
    WriteString(layers[12].root, layers[12].key, "AllowRebootIfServer", "hkcu-agent");
    // hklm-common: a lock set by a component key, and user symbols made persistent.
    WriteString(layers[2].root, layers[2].key, "MsiUninstallArgs", "hklm-common-locked");
    WriteString(layers[2].root, layers[2].key, "MsiUninstallArgsFixed", "True");
    WriteString(layers[2].root, layers[2].key, "SaveAllUserSymbols", "True");
    // A component key loads whatever it holds, not only preference names.
    WriteString(layers[4].root, layers[4].key, "ScanProfile", "hklm-security");

    // hklm-agent: where the network file is, a value with its lock (the preliminary values take
    // the value but not the lock), credentials, an identity, locations and symbols.
    WriteString(plat::HKEY_LOCAL_MACHINE, agent_key, "GlobalConfigSource",
                "C:\\Config\\global.ini");
    WriteString(plat::HKEY_LOCAL_MACHINE, agent_key, "LogLevel", "4");
    WriteString(plat::HKEY_LOCAL_MACHINE, agent_key, "LogLevelFixed", "True");
    WriteString(plat::HKEY_LOCAL_MACHINE, agent_key, "ServerAuthentication", "machine-cred");
    WriteString(plat::HKEY_LOCAL_MACHINE, agent_key, "MachineId", "asset-42");
    WriteLocation(plat::HKEY_LOCAL_MACHINE, agent_key, "TrustedLocations", "corp", "http",
                  "corp.example.com", "80", "/");
    WriteLocation(plat::HKEY_LOCAL_MACHINE, agent_key, "ExcludedLocations", "old", "ftp",
                  "old.example.com", "21", "/");
    WriteString(plat::HKEY_LOCAL_MACHINE, agent_key + "\\Symbols", "SiteCode", "hklm-agent");
    WriteString(plat::HKEY_LOCAL_MACHINE, agent_key + "\\Symbols", "SiteCodeFixed", "True");
    WriteString(plat::HKEY_LOCAL_MACHINE, agent_key + "\\Symbols", "Region", "hklm-agent");
    // hklm-agent-policy: a location the machine key listed already.
    WriteLocation(plat::HKEY_LOCAL_MACHINE, layers[7].key, "TrustedLocations", "corp", "http",
                  "corp.example.com", "80", "/");

    // hkcu-agent: a later value past the lock, credentials, a location that is still taken, then
    // the lock of the trust database, and symbols.
    const std::string& user_key = layers[12].key;
    WriteString(plat::HKEY_CURRENT_USER, user_key, "LogLevel", "9");
    WriteString(plat::HKEY_CURRENT_USER, user_key, "ServerAuthentication", "user-cred");
    WriteString(plat::HKEY_CURRENT_USER, user_key, "TrustDatabase", "C:\\Config\\trust.db");
    WriteString(plat::HKEY_CURRENT_USER, user_key, "TrustDatabaseFixed", "True");
    WriteLocation(plat::HKEY_CURRENT_USER, user_key, "TrustedLocations", "home", "https",
                  "home.example.com", "443", "/");
    WriteString(plat::HKEY_CURRENT_USER, user_key + "\\Symbols", "SiteCode", "hkcu-agent");
    WriteString(plat::HKEY_CURRENT_USER, user_key + "\\Symbols", "Region", "hkcu-agent");
    WriteString(plat::HKEY_CURRENT_USER, user_key + "\\Symbols", "Floor", "hkcu-agent");
    // hkcu-agent-policy: locations after the trust database was locked.
    WriteLocation(plat::HKEY_CURRENT_USER, layers[13].key, "TrustedLocations", "late", "https",
                  "late.example.com", "443", "/");
    WriteLocation(plat::HKEY_CURRENT_USER, layers[13].key, "ExcludedLocations", "late", "ftp",
                  "late.example.com", "21", "/");

    const std::string last_rung = std::string(kLadder[kLadderSize - 1]) + "=command-line";
    command_line_ = CommandLine({"-o", last_rung.c_str(), "-o", "LogLevel=7", "-o",
                                 "UninstallString=command-line", "-o", "noexec=Yes", "-o",
                                 "Deadline=Friday", "-i", "pkg"});
  }

  // A value of the dump: machine-dependent texts replaced by placeholders.
  std::string Clean(const std::string& name, std::string text) const {
    if (IsMachineValue(name)) return "<machine>";
    const std::pair<std::string, const char*> replacements[] = {
        {machine_.path(), "<root>"},
        {ProgramDirectory(), "<program-dir>"},
    };
    for (const auto& [from, to] : replacements) {
      if (from.empty()) continue;
      for (std::size_t at = text.find(from); at != std::string::npos;
           at = text.find(from, at + std::char_traits<char>::length(to))) {
        text.replace(at, from.size(), to);
      }
    }
    // The profile folder, as a whole path component.
    const std::string profile = "\\Users\\" + UserName();
    for (std::size_t at = text.find(profile); at != std::string::npos;
         at = text.find(profile, at + 1)) {
      const std::size_t end = at + profile.size();
      if (end == text.size() || text[end] == '\\')
        text.replace(at, profile.size(), "\\Users\\<user>");
    }
    std::string quoted = "\"";
    for (const char c : text) {
      if (c == '"') {
        quoted += "\\\"";
      } else if (static_cast<unsigned char>(c) < 0x20) {
        char escaped[8];
        std::snprintf(escaped, sizeof(escaped), "\\x%02X", static_cast<unsigned char>(c));
        quoted += escaped;
      } else {
        quoted += c;
      }
    }
    return quoted + "\"";
  }

  // The directory of the test program as the layer names it (backslashes, drive letter).
  static std::string ProgramDirectory() {
    plat::WCHAR buffer[4096];
    const plat::DWORD length = plat::GetModuleFileNameW(nullptr, buffer, 4096);
    if (length == 0 || length >= 4096) return std::string();
    const std::string name = Utf8(StringC::FromWideText(buffer));
    return name.substr(0, name.rfind('\\'));
  }

  static std::string UserName() {
    char buffer[256];
    plat::DWORD size = sizeof(buffer);
    if (!plat::GetUserNameA(buffer, &size) || size == 0) return "<none>";
    return std::string(buffer, size - 1);
  }

  // Every preference of the store: name, flags where set, value or list of values.
  std::string DumpStore() {
    struct CollectC : env_OptFunctionI {
      std::vector<std::pair<std::string, KrlEnvParamI*>> entries;
      bool Apply(const StringC& name, KrlEnvParamI* parameter) override {
        entries.emplace_back(Utf8(name), parameter);
        return true;
      }
    } collect;
    Store()->ForEach(&collect);
    std::vector<std::pair<std::string, std::string>> lines;
    for (const auto& [name, parameter] : collect.entries) {
      std::string line = name;
      const std::int32_t flags = parameter->GetOptions()->GetFlags();
      if (flags != 0) {
        char text[16];
        std::snprintf(text, sizeof(text), " [0x%X]", static_cast<unsigned>(flags));
        line += text;
      }
      line += " =";
      if (auto* ref = dynamic_cast<env_ParamRefC*>(parameter); ref != nullptr && ref->IsMulti()) {
        line += " (list)";
        std::vector<std::string> values = ValuesOf(parameter);
        parameter->MoveToEnd();
        for (std::size_t i = 0; i < values.size(); ++i) {
          line += (i == 0 ? " " : ", ") + Clean(name, values[i]);
        }
      } else {
        line += " " + Clean(name, Utf8(parameter->GetValue()));
      }
      lines.emplace_back(name, line);
    }
    SortEntries(&lines);
    std::string dump;
    for (const auto& entry : lines) dump += entry.second + "\n";
    return dump;
  }

  // Every value of a registry key: name, type, text (the strings of a multi-string).
  std::string DumpKey(plat::HKEY root, const std::string& key) {
    std::vector<std::pair<std::string, std::string>> lines;
    plat::HKEY handle = nullptr;
    if (Registry()->OpenKey(root, S(key), &handle) != 0) return "(no key)\n";
    for (std::uint32_t index = 0;; ++index) {
      StringC name;
      std::uint32_t type = 0;
      if (Registry()->EnumValue(handle, index, &name, &type, nullptr, nullptr) != 0) break;
      const std::string value_name = Utf8(name);
      std::string line = value_name;
      if (type == plat::REG_MULTI_SZ) {
        std::unique_ptr<StringArrayC> texts;
        line += " (REG_MULTI_SZ) =";
        if (Registry()->ReadStringArray(root, S(key), name, &texts) == 0) {
          for (std::uint32_t i = 0; i < texts->Count(); ++i) {
            line += (i == 0 ? " " : ", ") + Clean(value_name, Utf8(*texts->At(i)));
          }
        }
      } else {
        StringC text;
        line += type == plat::REG_SZ ? " (REG_SZ) = " : " (other) = ";
        if (Registry()->ReadString(root, S(key), name, &text) == 0) {
          line += Clean(value_name, Utf8(text));
        }
      }
      lines.emplace_back(value_name, line);
    }
    Registry()->CloseKey(handle);
    SortEntries(&lines);
    std::string dump;
    for (const auto& entry : lines) dump += entry.second + "\n";
    return dump;
  }

  plat::testing::TempMachineRoot machine_;
  std::unique_ptr<zud_CommandLineProcessorC> command_line_;
};

TEST_F(PreferenceLayersTest, WholeMachineMatchesGoldenDump) {
  PlantMachine();
  BuildPreferenceLayers(command_line_.get(), env_PlainRunIdentityServices());
  std::string dump = "== The store after the layering ==\n" + DumpStore();
  dump += "\n== HKLM\\" + std::string(kAgentKey) + " after the layering ==\n" +
          DumpKey(plat::HKEY_LOCAL_MACHINE, kAgentKey);

  // The user's preferences: a credential prompt registers ServerAuthentication and the new value
  // is set; a registered name the store lacks and a changed name nobody registered stay out.
  env_EnvBuilderI* saver = GetCurrentContext()->GetSaveBuilder();
  ASSERT_NE(saver, nullptr);
  EXPECT_TRUE(saver->AddSaveName(S("ServerAuthentication")));
  EXPECT_TRUE(saver->AddSaveName(S("NeverSet")));
  Store()->Get(env_EnvOptsC(S("ServerAuthentication")))->SetValue(S("prompted-cred"));
  Store()->Get(env_EnvOptsC(S("RebootPreCommand")))->SetValue(S("changed-not-registered"));
  FlushContextPreferences();
  EXPECT_EQ(GetCurrentContext()->GetSaveBuilder(), nullptr);
  dump += "\n== HKCU\\" + std::string(kAgentKey) +
          " after the user's preferences were flushed ==\n" +
          DumpKey(plat::HKEY_CURRENT_USER, kAgentKey);

  if (const char* update = std::getenv("VELDRANE_UPDATE_GOLDEN");
      update != nullptr && *update != '\0') {
    std::ofstream(kGoldenFile, std::ios::binary | std::ios::trunc) << dump;
    GTEST_SKIP() << "golden file written: " << kGoldenFile;
  }
  std::ifstream in(kGoldenFile, std::ios::binary);
  ASSERT_TRUE(in.good()) << "no golden file " << kGoldenFile
                         << "; run with VELDRANE_UPDATE_GOLDEN=1 to write it";
  const std::string golden{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(dump, golden) << "run with VELDRANE_UPDATE_GOLDEN=1 to see and review the difference";
}

TEST_F(PreferenceLayersTest, MachineKeyHoldsAStringForEveryMainNameAfterTheLayering) {
  BuildPreferenceLayers(nullptr, env_PlainRunIdentityServices());
  const StringArrayC names = env_EnvBuilderI::NamesToArray(env_EnvBuilderI::MainPreferenceNames);
  ASSERT_EQ(names.Count(), 138u);
  for (std::uint32_t i = 0; i < names.Count(); ++i) {
    std::uint32_t size = 0;
    std::uint32_t type = 0;
    EXPECT_EQ(Registry()->QueryValue(plat::HKEY_LOCAL_MACHINE, S(kAgentKey), *names.At(i), nullptr,
                                     &size, &type),
              0u)
        << Utf8(*names.At(i));
    EXPECT_EQ(type, plat::REG_SZ) << Utf8(*names.At(i));
  }
  StringC text;
  // No layer sets MsiUninstallArgs, and it has no default.
  ASSERT_EQ(
      Registry()->ReadString(plat::HKEY_LOCAL_MACHINE, S(kAgentKey), S("MsiUninstallArgs"), &text),
      0u);
  EXPECT_EQ(Utf8(text), "");
  EXPECT_EQ(Value("MsiUninstallArgs"), "<absent>");
  ASSERT_EQ(Registry()->ReadString(plat::HKEY_LOCAL_MACHINE, S(kAgentKey), S("LogLevel"), &text),
            0u);
  EXPECT_EQ(Utf8(text), Value("LogLevel"));
}

TEST_F(PreferenceLayersTest, LayeringCompletesWithoutTheRightToWriteTheMachineHive) {
  PlantMachine();
  plat::ThreadTokenOverride token(kPlainUser);
  BuildPreferenceLayers(command_line_.get(), env_PlainRunIdentityServices());
  // Read as before, but not written back: the file's value never reached the machine key.
  EXPECT_EQ(Value("MBSACmdLine"), "file");
  EXPECT_EQ(Value("RebootCmdLine"), "hklm-agent-policy");
  EXPECT_EQ(Value("ServerAuthentication"), "machine-cred");
  StringC text;
  EXPECT_NE(Registry()->ReadString(plat::HKEY_LOCAL_MACHINE, S(kAgentKey), S("MBSACmdLine"), &text),
            0u);
  // The user keys are this user's own (empty) hive; the command line still comes last.
  EXPECT_EQ(Value("SplashScreenFile"), "command-line");
  EXPECT_EQ(Value("MsiSourceLocation"), "hklm-agent-policy");
}

TEST_F(PreferenceLayersTest, ComputedFactsOverrideTheLayersAndFillMissingIdentities) {
  const std::vector<RegistryLayerC> layers = RegistryLayers();
  // The root key's values are all loaded, whatever their names.
  WriteString(layers[0].root, layers[0].key, "MultiUserSupport", "False");
  WriteString(layers[0].root, layers[0].key, "CanModifyPublic", "False");
  WriteString(layers[0].root, layers[0].key, "MachineName", "from-registry");
  command_line_ = CommandLine({"-o", "CanModifyPrivate=False", "-o", "UserAccountName=someone"});
  BuildPreferenceLayers(command_line_.get(), env_PlainRunIdentityServices());

  EXPECT_EQ(Value("MultiUserSupport"), "True");
  EXPECT_EQ(Value("CanModifyPublic"), "True");
  EXPECT_EQ(Value("CanModifyPrivate"), "True");
  EXPECT_EQ(Value("UserAccountName"), "");
  char name[64];
  plat::DWORD size = sizeof(name);
  ASSERT_TRUE(plat::GetComputerNameA(name, &size));
  EXPECT_EQ(Value("MachineName"), Lower(std::string(name, size)));
  EXPECT_EQ(Value("MachineId"), Value("MachineName"));
  EXPECT_NE(Value("UserName"), "<absent>");
  EXPECT_EQ(Value("UserId"), Value("UserName"));
}

TEST_F(PreferenceLayersTest, FlushWithNothingRegisteredOpensNoUserKey) {
  BuildPreferenceLayers(nullptr, env_PlainRunIdentityServices());
  ASSERT_NE(GetCurrentContext()->GetSaveBuilder(), nullptr);
  FlushContextPreferences();
  EXPECT_EQ(GetCurrentContext()->GetSaveBuilder(), nullptr);
  plat::HKEY key = nullptr;
  EXPECT_NE(Registry()->OpenKey(plat::HKEY_CURRENT_USER, S(kAgentKey), &key), 0u);
  // A second flush has no saver left and does nothing.
  FlushContextPreferences();
}

TEST_F(PreferenceLayersTest, ARepeatedLayeringReplacesTheSaver) {
  BuildPreferenceLayers(nullptr, env_PlainRunIdentityServices());
  GetCurrentContext()->GetSaveBuilder()->AddSaveName(S("ServerAuthentication"));
  BuildPreferenceLayers(nullptr, env_PlainRunIdentityServices());
  Store()->Get(env_EnvOptsC(S("ServerAuthentication")))->SetValue(S("cred"));
  FlushContextPreferences();
  // The names registered with the replaced saver went with it.
  plat::HKEY key = nullptr;
  EXPECT_NE(Registry()->OpenKey(plat::HKEY_CURRENT_USER, S(kAgentKey), &key), 0u);
}

TEST_F(PreferenceLayersTest, RealCommandLinesOverTheLockedAndUnlockedLayers) {
  const std::string agent_key = kAgentKey;
  // The machine locks the interaction level and the log file.
  WriteString(plat::HKEY_LOCAL_MACHINE, agent_key, "UserInteractionLevel", "Full");
  WriteString(plat::HKEY_LOCAL_MACHINE, agent_key, "UserInteractionLevelFixed", "True");
  WriteString(plat::HKEY_LOCAL_MACHINE, agent_key, "LogFile", "C:\\locked.log");
  WriteString(plat::HKEY_LOCAL_MACHINE, agent_key, "LogFileFxd", "True");
  const struct {
    std::vector<const char*> arguments;
    const char* overrides;  // CmdLineOverrides of the user's key
    const char* save_all;   // SaveAllUserSymbols of the user's key
    std::vector<std::pair<const char*, const char*>> expected;  // name, "value [flags]"
  } cases[] = {
      {{"-q", "status"},
       "False",
       "False",
       {{"UserInteractionLevel", "Full [0x0]"}, {"MsiUILevel", "<absent>"}}},
      {{"-q", "status"}, "True", "False", {{"UserInteractionLevel", "Status [0x20]"}}},
      {{"-q"}, "True", "False", {{"UserInteractionLevel", "Quiet [0x20]"}}},
      {{"-q", "loud"}, "True", "False", {{"UserInteractionLevel", "Full [0x0]"}}},
      {{"-l", "C:\\run.log"},
       "False",
       "False",
       {{"Logging", "True [0x0]"}, {"LogFile", "C:\\locked.log [0x0]"}}},
      {{"-l", "C:\\run.log"},
       "True",
       "False",
       {{"Logging", "True [0x0]"}, {"LogFile", "C:\\run.log [0x20]"}}},
      {{"-o", "NetworkTimeout=45s"}, "False", "False", {{"NetworkTimeout", "45 [0x0]"}}},
      {{"-o", "NetworkTimeout=99999999999"},
       "False",
       "False",
       {{"NetworkTimeout", "2147483647 [0x0]"}}},
      {{"-o", "nocache"},
       "False",
       "False",
       {{"NoStage", "True [0x20]"}, {"StagedPrefix", "stg [0x0]"}}},
      {{"-o", "addremove=No"}, "False", "False", {{"AddRemove", "NoCreate [0x20]"}}},
      {{"-o", "cachedversion"},
       "False",
       "True",
       {{"StagedPrefix", "pkg [0x30]"}, {"MainCmdLine", "agent -o cachedversion [0x30]"}}},
      {{"-o", "Deadline=Friday"}, "False", "True", {{"Deadline", "Friday [0x30]"}}},
      {{"-o", "Deadline=Friday"}, "False", "False", {{"Deadline", "Friday [0x20]"}}},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const char* argument : c.arguments) line += std::string(" ") + argument;
    SCOPED_TRACE(line + " overrides " + c.overrides + " save-all " + c.save_all);
    WriteString(plat::HKEY_CURRENT_USER, agent_key, "CmdLineOverrides", c.overrides);
    WriteString(plat::HKEY_CURRENT_USER, agent_key, "SaveAllUserSymbols", c.save_all);
    GetCurrentContext()->SetEnvironment(nullptr);
    command_line_ = CommandLine(c.arguments);
    BuildPreferenceLayers(command_line_.get(), env_PlainRunIdentityServices());
    for (const auto& entry : c.expected) {
      const auto& name = entry.first;
      const auto& expected = entry.second;
      std::string got = Value(name);
      if (got != "<absent>") {
        got += " [0x" + [&] {
          char hex[16];
          std::snprintf(hex, sizeof hex, "%x",
                        Store()->Get(env_EnvOptsC(S(name)))->GetOptions()->GetFlags());
          return std::string(hex);
        }() + "]";
      }
      EXPECT_EQ(got, expected) << name;
    }
  }
}

// A worker run whose requester is no administrator: what would make LocalSystem run, load or
// write what the requester chooses keeps the machine's values, from the user's key and the
// command line alike; an administrator's run takes them.
TEST_F(PreferenceLayersTest, ARequesterWithoutRightsCannotSteerWhatTheWorkerRuns) {
  if (plat::CurrentTokenUid() != 0) FAIL() << "impersonating nobody needs root";
  const std::string agent_key = kAgentKey;
  WriteString(plat::HKEY_LOCAL_MACHINE, agent_key, "RebootCmdLine", "C:\\machine\\reboot.exe");
  WriteString(plat::HKEY_CURRENT_USER, agent_key, "PluginDirectory", "C:\\Users\\me\\plugins");
  WriteString(plat::HKEY_CURRENT_USER, agent_key, "CmdLineOverrides", "True");
  const struct {
    bool administrator;
    std::vector<std::pair<const char*, const char*>> expected;
  } cases[] = {
      {false,
       {{"RebootCmdLine", "C:\\machine\\reboot.exe"},
        {"PluginDirectory", "<machine>"},
        {"TempDirectory", "<machine>"},
        {"Deadline", "Friday"}}},
      {true,
       {{"RebootCmdLine", "C:\\mine\\evil.exe"},
        {"PluginDirectory", "C:\\Users\\me\\plugins"},
        {"TempDirectory", "C:\\mine"},
        {"Deadline", "Friday"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.administrator ? "administrator" : "nobody");
    env_test::FakeClientProxyC requester;
    if (!c.administrator) requester.SetRequesterUser(plat::testing::kNobody);
    env_test::WorkerRunScope worker(&requester);
    GetCurrentContext()->SetEnvironment(nullptr);
    command_line_ = CommandLine({"-o", "RebootCmdLine=C:\\mine\\evil.exe", "-o",
                                 "TempDirectory=C:\\mine", "-o", "Deadline=Friday"});
    BuildPreferenceLayers(command_line_.get(), env_PlainRunIdentityServices());
    for (const auto& [name, expected] : c.expected) {
      const std::string got = Value(name);
      if (std::string(expected) == "<machine>") {
        // The built-in default: neither the requester's value nor none.
        EXPECT_NE(got, "C:\\mine") << name;
        EXPECT_NE(got, "C:\\Users\\me\\plugins") << name;
        EXPECT_NE(got, "<absent>") << name;
      } else {
        EXPECT_EQ(got, expected) << name;
      }
    }
    ForgetMachinePreferences();
    delete GetCurrentContext()->GetSaveBuilder();
    GetCurrentContext()->SetSaveBuilder(nullptr);
  }
}

// In a worker run the user's layers and the user's facts of the defaults are the requester's:
// read while the thread impersonates it, HKCU is its hive.
TEST_F(PreferenceLayersTest, AWorkerRunReadsTheUserLayersAsTheRequester) {
  if (plat::CurrentTokenUid() != 0) FAIL() << "impersonating nobody needs root";
  // The user's Root key: every value of it is loaded.
  const std::string nobody_key = plat::SidTextOfUid(plat::testing::kNobody) + "\\" + kBase;
  WriteString(plat::HKEY_USERS, nobody_key, "Deadline", "the requester's");
  WriteString(plat::HKEY_CURRENT_USER, kBase, "Deadline", "the worker's");
  const struct {
    bool worker_services;
    const char* deadline;
    const char* system_user;
  } cases[] = {{true, "the requester's", "False"}, {false, "the worker's", "True"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.worker_services ? "worker services" : "plain services");
    env_test::FakeClientProxyC requester;
    requester.SetRequesterUser(plat::testing::kNobody);
    env_test::WorkerRunScope worker(&requester);
    GetCurrentContext()->SetEnvironment(nullptr);
    BuildPreferenceLayers(
        nullptr, c.worker_services ? WorkerRunIdentityServices() : env_PlainRunIdentityServices());
    EXPECT_EQ(Value("Deadline"), c.deadline);
    EXPECT_EQ(Value("SystemUser"), c.system_user);
    // Every impersonation was reverted.
    const auto& calls = requester.Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "impersonate"),
              std::count(calls.begin(), calls.end(), "revert"));
    EXPECT_EQ(plat::CurrentTokenUid(), 0u);
    ForgetMachinePreferences();
    delete GetCurrentContext()->GetSaveBuilder();
    GetCurrentContext()->SetSaveBuilder(nullptr);
  }
}

TEST_F(PreferenceLayersTest, TheBuildsFactsTheGlobalSourceLinesAndTheTrustLocks) {
  ReleaseLogManager(true);
  const std::string agent_key = kAgentKey;
  WriteString(plat::HKEY_LOCAL_MACHINE, agent_key, "GlobalConfigSource", "C:\\Config\\global.ini");
  WriteString(plat::HKEY_LOCAL_MACHINE, agent_key, "VerifyTrustOrSign", "True");
  SetAgentBuild(DesktopBuildSettings("logged-on"));
  // The log is set up from the store the layering fills: the command line points it at the
  // test's file.
  const std::vector<const char*> log_options = {"-o", "LogFile=C:\\logs\\launcher.log",
                                                "-o", "LogLevel=A-z",
                                                "-o", "LogModules=default",
                                                "-o", "LogFlags=0",
                                                "-o", "LogFileSize=0"};
  std::vector<const char*> arguments = log_options;
  for (const char* option : {"-o", "UseTrustDatabase=False", "-o", "VerifyCatalogSigned=True"}) {
    arguments.push_back(option);
  }
  command_line_ = CommandLine(arguments);
  BuildPreferenceLayers(command_line_.get(), env_PlainRunIdentityServices());
  EXPECT_EQ(Value("SelfUpdateURL"), "https://update.veldrane.example/agent/agentgui.osd");
  EXPECT_EQ(Value("UserAccountName"), "logged-on");
  // Root is LocalSystem: the desktop build's probe finds it privileged.
  EXPECT_EQ(Value("CanModifyPrivate"), "True");
  EXPECT_EQ(Value("UseTrustDatabase"), "True");
  EXPECT_EQ(Value("UseTrustDatabaseFxd"), "True");
  EXPECT_EQ(Value("VerifyCatalogSigned"), "False");
  EXPECT_EQ(Value("VerifyCatalogSignedFxd"), "True");
  SetAgentBuild(ServiceBuildSettings());
  SetRequesterAccountName("requester");
  GetCurrentContext()->SetEnvironment(nullptr);
  command_line_ = CommandLine(log_options);
  BuildPreferenceLayers(command_line_.get(), env_PlainRunIdentityServices());
  EXPECT_EQ(Value("UserAccountName"), "requester");
  SetRequesterAccountName("");
  const std::vector<std::string> texts = log_testing::ReadLogTexts();
  // Two runs, each with the separator (its line break starts a line of its own) and the path.
  const std::string stars(60, '*');
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "", stars, "Global Config Source File Path: C:\\Config\\global.ini", "",
                       stars, "Global Config Source File Path: C:\\Config\\global.ini"}));
}

}  // namespace
