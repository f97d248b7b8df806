// The agent's whole preference layering at start-up (BuildPreferenceLayers) on a realistic
// machine: the built-in and computed defaults, 50 registry values spread over every machine, user
// and policy key the layering reads (with locks, locations and symbols), a network preference
// file and a command line; the agent's machine key is written back by every run, as at every
// start-up. The target is a layering in under 20 ms.
//
// And the whole start of a run up to its interaction manager, as the entry does it at every
// logon: the application runtime started, a typical command line parsed, the layering of that
// machine, and the interaction manager set up (and torn down again for the next round). The
// target is under 25 ms.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "agent/driver/preference_layers.h"
#include "agent/driver/preference_library.h"
#include "agent/driver/user_interface.h"
#include "agent/driver_base/command_line_processor.h"
#include "bench/bench_run.h"
#include "common/foundation/encoding_names.h"
#include "common/kitcore_api/conf_registry.h"
#include "common/kitcore_api/configuration.h"
#include "common/kitcore_api/kitcore.h"
#include "common/prefs/kit_context.h"
#include "platform/fs.h"
#include "platform/registry.h"
#include "platform/testing/temp_root.h"

namespace {

StringC S(const std::string& text) { return StringC::FromText(text.c_str(), kEncUtf8); }

struct ValueC {
  plat::HKEY root;
  std::string key;  // below the suite's base or policy base key
  std::string name;
  std::string text;
};

// A private machine, planted once for the run.
class LayeringMachine {
 public:
  LayeringMachine() {
    root_.WriteMachineConf("system_code_page = 1252\n");
    const plat::HKEY m = plat::HKEY_LOCAL_MACHINE;
    const plat::HKEY u = plat::HKEY_CURRENT_USER;
    const std::string base = "Software\\Veldrane Corp\\Veldrane";
    const std::string policy = "Software\\Policies\\Veldrane Corp\\Veldrane";
    const std::string agent = "\\Launcher\\CurrentVersion";
    const std::string common = "\\Common";
    const std::string security = "\\Dorozaze Ridiv\\CurrentVersion";
    const std::vector<ValueC> values = {
        // HKLM component keys and their policies: 20 values.
        {m, base, "InstallDir", "C:\\Program Files\\Veldrane"},
        {m, base, "TOLVInstallDir", "C:\\Program Files\\Veldrane\\"},
        {m, base, "Version", "8.5.0.1200"},
        {m, base, "ProductLanguage", "en"},
        {m, base, "NetworkTimeout", "45"},
        {m, policy, "UserInteractionLevel", "Auto"},
        {m, policy, "UserInteractionLevelFixed", "True"},
        {m, policy, "RebootIfRequired", "True"},
        {m, base + common, "PolicyRefreshPeriod", "3600"},
        {m, base + common, "PolicyPackageRefreshPeriod", "7200"},
        {m, base + common, "SaveAllUserSymbols", "True"},
        {m, base + common, "ApplyPolicy", "True"},
        {m, base + common, "DownloadPolicy", "True"},
        {m, policy + common, "AllowPeerToPeer", "False"},
        {m, policy + common, "AllowPeerToPeerFixed", "True"},
        {m, base + security, "ScanType", "Quick"},
        {m, base + security, "MalwareScan", "True"},
        {m, base + security, "QuarantinePeriod", "14"},
        {m, policy + security, "ScanMemory", "True"},
        {m, policy + security, "ScanRegistry", "False"},
        // The agent's machine key and policy: 18 values.
        {m, base + agent, "GlobalConfigSource", "C:\\Config\\global.ini"},
        {m, base + agent, "LogLevel", "4"},
        {m, base + agent, "LogLevelFixed", "True"},
        {m, base + agent, "LogFile", "C:\\Logs\\launcher.log"},
        {m, base + agent, "CacheDirectory", "C:\\Cache"},
        {m, base + agent, "ServerAuthentication", "machine-cred"},
        {m, base + agent, "MachineId", "asset-42"},
        {m, base + agent, "UseTrustDatabase", "True"},
        {m, base + agent + "\\TrustedLocations\\corp", "Protocol", "https"},
        {m, base + agent + "\\TrustedLocations\\corp", "Host", "corp.example.com"},
        {m, base + agent + "\\TrustedLocations\\corp", "Port", "443"},
        {m, base + agent + "\\TrustedLocations\\corp", "Directory", "/packages"},
        {m, base + agent + "\\ExcludedLocations\\old", "Host", "old.example.com"},
        {m, base + agent + "\\Symbols", "SiteCode", "HQ"},
        {m, base + agent + "\\Symbols", "SiteCodeFixed", "True"},
        {m, base + agent + "\\Symbols", "Region", "EMEA"},
        {m, policy + agent, "NetworkRetries", "5"},
        {m, policy + agent, "ConnectionAttempts", "3"},
        // The user's keys: 12 values.
        {u, base, "UserInteractionLevel", "Full"},
        {u, base, "ShowIcon", "True"},
        {u, policy, "RenotifyTimeout", "120"},
        {u, base + common, "ScanProfile", "user"},
        {u, base + common, "Locale", "en-GB"},
        {u, policy + common, "PostponeByDefault", "True"},
        {u, base + agent, "ServerAuthentication", "user-cred"},
        {u, base + agent, "LogLevel", "9"},
        {u, base + agent, "PromptOnInstallCompletion", "True"},
        {u, base + agent + "\\Symbols", "Floor", "3"},
        {u, policy + agent, "PostponeUserInteractionLevel", "Auto"},
        {u, policy + agent, "UITimeoutWait", "60"},
    };
    ConfRegistryI* registry = GetConfiguration(1)->GetRegistry();
    for (const ValueC& value : values) {
      if (registry->WriteString(value.root, S(value.key), S(value.name), S(value.text)) != 0) {
        std::abort();
      }
    }

    plat::CreateDirectoryW(u"C:\\Config", nullptr);
    std::ofstream(root_.path() + "/drive_c/Config/global.ini", std::ios::binary)
        << "[Launcher]\r\nLogLevel=2\r\nCacheDirectory=C:\\NetCache\r\nNetworkTimeout=60\r\n"
           "UserInteractionLevel=Status\r\nRebootIfRequired=False\r\nVerifyFilesSigned=True\r\n"
           "VerifyFilesSignedFxd=True\r\nTrustDatabase=C:\\Config\\trust.db\r\n"
           "[Environment]\r\nhttp_proxy=http://proxy.example.com:8080\r\n"
           "no_proxy=localhost\r\n"
           "[Symbols]\r\nCampus=North\r\nRegion=Global\r\n"
           "[TrustLocation:files]\r\nProtocol=https\r\nHost=files.example.com\r\nPort=443\r\n"
           "Directory=/pkg\r\n"
           "[ExcludeLocation:bad]\r\nHost=bad.example.com\r\n";

    const char* const command_line[] = {
        "agent",           "-o", "LogLevel=7", "-o", "noexec=Yes", "-o",
        "Deadline=Friday", "-q", "status",     "-i", "pkg"};
    command_line_ = std::make_unique<zud_CommandLineProcessorC>(
        static_cast<std::int32_t>(std::size(command_line)), command_line);
  }

  const zud_UserOptionsProcessorI* command_line() const { return command_line_.get(); }

 private:
  plat::testing::TempMachineRoot root_;
  std::unique_ptr<zud_CommandLineProcessorC> command_line_;
};

LayeringMachine& Machine() { return bench::ForTheRun<LayeringMachine>(); }

void BM_BuildPreferenceLayers(benchmark::State& state) {
  const zud_UserOptionsProcessorI* command_line = Machine().command_line();
  KRContextC* context = GetCurrentContext();
  for (auto _ : state) {
    state.PauseTiming();
    context->SetEnvironment(nullptr);  // a new, empty store, as at start-up
    state.ResumeTiming();
    BuildPreferenceLayers(command_line, env_PlainRunIdentityServices());
    state.PauseTiming();
    FlushContextPreferences();  // nothing registered: only deletes the saver
    state.ResumeTiming();
  }
  state.counters["preferences"] = context->GetEnvironment()->GetCount();
}
BENCHMARK(BM_BuildPreferenceLayers)->Unit(benchmark::kMillisecond);

void BM_StartUpToInteractionManager(benchmark::State& state) {
  Machine();
  KRContextC* context = GetCurrentContext();
  const char* const arguments[] = {"C:\\Program Files\\Veldrane\\agentsvc.exe",
                                   "-o",
                                   "LogLevel=7",
                                   "-o",
                                   "noexec=Yes",
                                   "-o",
                                   "Deadline=Friday",
                                   "-q",
                                   "status",
                                   "-i",
                                   "pkg"};
  for (auto _ : state) {
    state.PauseTiming();
    context->SetEnvironment(nullptr);  // a new, empty store, as at start-up
    state.ResumeTiming();
    InitPreferenceLibrary(arguments[0]);
    zud_CommandLineProcessorC command_line(static_cast<std::int32_t>(std::size(arguments)),
                                           arguments);
    BuildPreferenceLayers(&command_line, env_PlainRunIdentityServices());
    SetUpUserInterface();
    benchmark::DoNotOptimize(GetCurrentInteractionManager());
    state.PauseTiming();
    TearDownUserInterface();
    FlushContextPreferences();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_StartUpToInteractionManager)->Unit(benchmark::kMillisecond);

}  // namespace

BENCH_MAIN();
