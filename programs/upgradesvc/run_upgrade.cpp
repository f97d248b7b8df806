/*
 * Runs the upgrade agent. It splits the command line, initialises the application and keeps a
 * window-less interaction manager current for the rest of the run. It builds preference layers
 * that leave out the user's hive for privileged work, then lets DetectUpgradeMode choose the mode
 * bits that decide which steps of "setup.ini" work the UpgradeWorkI is handed, and in what order.
 * Note logs each failing step and keeps the first failure as the exit code. UpgradeWorkC's patch
 * and reschedule methods wrap library calls, passing lambdas that reach back to this program's
 * preferences, pipe and program waiting.
 */
#include "programs/upgradesvc/run_upgrade.h"

#include <clocale>
#include <cstring>
#include <memory>

#include "agent/describe/lines/self_update.h"
#include "agent/install/installer/find_existing.h"
#include "agent/install/pkgcache/cache_directories.h"
#include "agent/install/records/install_text.h"
#include "agent/install/records/launch_request.h"
#include "agent/upgrade/legacy/legacy_removal.h"
#include "agent/ui/windowless_manager.h"
#include "common/appprefs/app_startup.h"
#include "common/files/file_name.h"
#include "common/files/file_service.h"
#include "common/foundation/encoding_names.h"
#include "common/foundation/string_handle.h"
#include "common/identity/user_token.h"
#include "common/kit/file_helpers.h"
#include "common/kit/kit_trace.h"
#include "common/log/log_manager.h"
#include "common/prefs/computed_names.h"
#include "common/prefs/default_builder.h"
#include "common/prefs/env_environment.h"
#include "common/prefs/env_msw_preferences.h"
#include "common/prefs/kit_context.h"
#include "common/prefs/registry_layer_builders.h"
#include "common/prefs/registry_locations.h"
#include "common/runtime/app_context.h"
#include "common/runtime/com_string.h"
#include "common/runtime/paths.h"
#include "common/runtime/process_info.h"
#include "common/runtime/split_text.h"
#include "programs/upgradesvc/upgrade_pipe.h"
#include "programs/upgradesvc/upgrade_utilities.h"

namespace {

constexpr int kApplicationNumber = 301;
// The key of the former product, read as a machine layer.
constexpr char kFormerProductKey[] = "SOFTWARE\\Qalvern Tessor Group\\Korrimat\\Launcher\\CurrentVersion";

// The positional %1$s and %2$08X take the arguments that LogMessage is given after the text, in
// order.
constexpr char kInstallingPackageText[] = "\1\1i\1Installing MSI package '%1$s'...";
constexpr char kNoPackageNameText[] =
    "\1\1i\1Could not find PackageName value in Startup section of %1$s";
constexpr char kWorkFailedText[] = "\1\1i\1The upgrade step %1$s failed: 0x%2$08X";

// Converts narrow text into a StringC in the system's 8-bit encoding.
StringC Text(const char* text) { return StringC::FromText(text, kEncSystem8); }

// Keeps the trailing separator, so "C:\Setup\stage.idx" gives "C:\Setup\"; a path with no
// separator gives an empty string.
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Adds a backslash only when the folder lacks a trailing separator: "C:\P" and "x" give "C:\P\x",
// and an empty folder gives the name alone.
std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  const char last = folder.back();
  return last == '\\' || last == '/' ? folder + name : folder + "\\" + name;
}

}  // namespace

void BuildUpgradePreferences(env_EnvironmentI* store, bool privileged_work) {
  // Every LoadComponent call gets this empty separator.
  const StringC separator;
  env_EnvDefaultBuilderC(env_PlainRunIdentityServices()).Build(store);
  EnvMSWPreferencesC accessor(store);
  accessor.LoadComponent(Components::Common, true, separator);
  if (!privileged_work) accessor.LoadComponent(Components::Common, false, separator);
  // The former product's key is read as a local-machine layer only, even for work that is not
  // privileged.
  env_EnvWinLocalMachineBuilderC(Text(kFormerProductKey)).Build(store);
  const StringC agent_key = GetComponentRegistryKey(Components::InstallationAgent);
  env_EnvWinLocalMachineBuilderC(agent_key).Build(store);
  if (!privileged_work) env_EnvWinCurrentUserBuilderC(agent_key).Build(store);
  accessor.LoadComponent(Components::Upgrader, true, separator);
  if (!privileged_work) accessor.LoadComponent(Components::Upgrader, false, separator);
}

namespace {

// The window-less interaction manager in the current context for the run; the one before it
// comes back afterwards.
class RunInteractionC {
 public:
  // The previous manager is saved before this one is installed, and context_ is kept so the
  // destructor restores it on the same context even after RunUpgrade pushes and pops a copy.
  // Copying is deleted so that the restore happens once.
  RunInteractionC() : manager_(kWindowedInteractionLevel) {
    context_ = GetCurrentContext();
    previous_ = context_->GetInteractionManager();
    context_->SetInteractionManager(&manager_);
  }
  ~RunInteractionC() { context_->SetInteractionManager(previous_); }
  RunInteractionC(const RunInteractionC&) = delete;
  RunInteractionC& operator=(const RunInteractionC&) = delete;

 private:
  // Declared first, so it exists before the constructor body installs it and is still alive when
  // the destructor body puts previous_ back.
  ngi_InteractionManagerC manager_;
  KRContextC* context_ = nullptr;
  ngi_InteractionManagerI* previous_ = nullptr;
};

// Takes the step's result; the first failure is kept.
void Note(std::uint32_t* first_failure, const char* step, std::uint32_t result) {
  // Zero is success and is not logged.
  if (result == 0) return;
  GetLogManager()->LogMessage('G', 0, kWorkFailedMessage, kWorkFailedText, step, result);
  // Later failures are logged but never replace the first: install 0x80070643 followed by user
  // 0x80004005 exits with 0x80070643.
  if (*first_failure == 0) *first_failure = result;
}

// The installation agent's application folder, where its description and contents file are set
// aside before the install.
std::string AgentApplicationFolder() {
  // Uses the installed self-update package's directory when one is found and non-empty. Otherwise
  // it joins the default folder to ProgramPath, which RunUpgrade stores without a trailing
  // separator, so JoinPath adds one.
  LaunchRequestC request;
  FindInstalledApplication(&request, QVTStringC::FromText(kSelfUpdatePackageId));
  if (request.GetApplicationDirectory() && *request.GetApplicationDirectory()) {
    return request.GetApplicationDirectory();
  }
  return JoinPath(PreferenceValue("ProgramPath"), kDefaultAgentApplicationFolder);
}

// Renames within one folder, for example pkg.osd to tmp.osd.
void SetAside(const std::string& folder, const char* from, const char* to) {
  const FileNameC source(Text(JoinPath(folder, from).c_str()));
  const FileNameC target(Text(JoinPath(folder, to).c_str()));
  // A file that is not there has nothing to set aside.
  (void)GetFileService()->Rename(&source, &target);
}

}  // namespace

std::uint32_t UpgradeWorkC::ApplyPatches(const std::string& interaction_level,
                                         const PatchListC& patches, UpgradePipeC* pipe) {
  SuitePatchServicesS services;
  services.is_patch_applied = [](const std::string& product, const std::string& patch) {
    return IsPatchApplied(product.c_str(), patch.c_str());
  };
  // Patches are the privileged work: the store holds no value of the user's hive.
  services.privileged_preference = [](const char* name) { return PreferenceValue(name); };
  // The pipe is captured by value and may be null, in which case no end record is sent.
  services.send_end_record = [pipe](std::int32_t last_exit_code) {
    if (pipe) pipe->SendEndRecord(last_exit_code);
  };
  return ApplySuitePatches(interaction_level, patches, services);
}

// Only the waiting service is set, and WaitForProgramsToEnd's result is dropped.
LegacyServicesS UpgradeLegacyServices() {
  LegacyServicesS services;
  services.wait_for_programs_to_end = [](const std::vector<std::string>& programs,
                                         std::uint32_t passes) {
    (void)WaitForProgramsToEnd(programs, passes);
  };
  return services;
}

std::uint32_t UpgradeWorkC::RescheduleMachine() {
  ::RescheduleMachine(UpgradeLegacyServices());
  // Always 0, so this step never becomes the exit code.
  return 0;
}

std::uint32_t UpgradeWorkC::RescheduleUser(const std::vector<std::string>& arguments) {
  RescheduleUserAgent(arguments, UpgradeLegacyServices());
  // Always 0, whatever RescheduleUserAgent does with the arguments.
  return 0;
}

std::vector<std::string> SplitUpgradeCommandLine(const std::string& program_path,
                                                 const char* command_line) {
  // Element 0 is the program path, so a null command line or a failed split leaves a single
  // element, and RunUpgrade then exits with 1.
  std::vector<std::string> arguments{program_path};
  std::vector<char> text;
  if (command_line) text.assign(command_line, command_line + std::strlen(command_line));
  // The terminator gives the splitter a valid string even when the command line is null or empty.
  text.push_back('\0');
  // Every piece takes at least one character and its separator, so this always suffices.
  std::vector<char*> pieces(text.size() + 1, nullptr);
  int count = 0;
  if (SplitQuotedArguments(&count, pieces.data(), pieces.size(), " \t\n", text.data()) < 0) {
    return arguments;
  }
  // The pieces point into text, so they are copied into strings before text goes away.
  for (int i = 0; i < count; ++i) arguments.emplace_back(pieces[static_cast<std::size_t>(i)]);
  return arguments;
}

// Only element 3 can override: a patch or service restart marker forces privileged work and a user
// restart marker forbids it. Any other marker, or none at all, falls back to privileged == 1.
bool DoesPrivilegedWork(const std::vector<std::string>& arguments, int privileged) {
  if (arguments.size() >= 4) {
    const std::string& marker = arguments[3];
    if (marker == kPatchRestartMarker || marker == kServiceRestartMarker) return true;
    if (marker == kUserRestartMarker) return false;
  }
  return privileged == 1;
}

int RunUpgrade(plat::HINSTANCE instance, const char* command_line, UpgradeWorkI* work,
               UpgradePipeC* pipe) {
  std::setlocale(LC_TIME, "");
  const std::unique_ptr<char[]> module_path = GetModuleLongPath(instance);
  const std::string program_path = module_path ? module_path.get() : "";
  std::vector<std::string> arguments = SplitUpgradeCommandLine(program_path, command_line);
  // Needs the stage path and the agent path after the program path; with fewer, the run ends
  // before any initialisation.
  if (arguments.size() < 3) return 1;

  // Sized to the whole path plus its terminator so that any base name fits; if extraction fails,
  // the name stays "upgrader".
  std::vector<char> base_name(program_path.size() + 1);
  std::string program_name = "upgrader";
  {
    std::vector<char> path(program_path.begin(), program_path.end());
    path.push_back('\0');
    if (GetBaseNameWithoutSuffix(path.data(), base_name.data(), base_name.size(), ".exe")) {
      program_name = base_name.data();
    }
  }
  {
    // Builds a null-terminated argument vector for InitApplication from strings that stay
    // unchanged and in scope for the call, with the instance handle written as an integer.
    std::vector<std::string> texts = {program_path, "-zoz",
                                      "hInstance=" + std::to_string(reinterpret_cast<std::intptr_t>(
                                                         instance))};
    std::vector<char*> vector;
    for (std::string& text : texts) vector.push_back(text.data());
    vector.push_back(nullptr);
    int count = static_cast<int>(texts.size());
    const AppInitFunctionT initialisers[] = {&InitKitTrace};
    AppContextC* context = InitApplication(&count, vector.data(), program_name.c_str(),
                                           kApplicationNumber, initialisers, 1);
    const std::string folder = FolderOf(program_path);
    // The program directory is set only when there is a context with process information and the
    // path has a folder.
    if (context && context->GetProcessInfo() && !folder.empty()) {
      context->GetProcessInfo()->SetProgramDirectory(folder.c_str());
    }
    if (!folder.empty()) SetModuleDirectory(folder.c_str());
  }

  const RunInteractionC interaction;
  const int privileged = CheckPrivilegedInstance();
  KRContextC* context = GetCurrentContext();
  // The privileged check is read once and decides both the preference layers here and the mode
  // below.
  BuildUpgradePreferences(context->GetEnvironment(), DoesPrivilegedWork(arguments, privileged));
  SetRawPreference("LogModules", "default");
  SetRawPreference("LogMsgCatPath", "krlog-hide.cat");
  SetRawPreference("UIMsgCatPath", "launcher-hide.cat");
  InstallEmptyCatalog();
  // Stored without its trailing separator, so "C:\Prog\" becomes "C:\Prog"; a lone one-character
  // folder is kept as it is.
  std::string program_folder = FolderOf(program_path);
  if (program_folder.size() > 1) program_folder.pop_back();
  SetRawPreference("ProgramPath", program_folder);

  // DetectUpgradeMode takes the arguments by pointer, and the bits it returns select which of the
  // steps below run.
  const std::uint32_t mode = DetectUpgradeMode(&arguments, privileged, pipe);

  const std::string setup_path = SetupIniPath(arguments[1]);
  // arguments[1] is the stage path, and "setup.ini" is looked up from it.
  const SetupSettingsC settings = ReadSetupSettings(setup_path, (mode & kModeInstall) != 0);
  PatchListC patches;
  // Only install mode takes the patches that "setup.ini" names; each is joined to the stage folder
  // and paired with an empty package name.
  if (mode & kModeInstall) {
    for (const std::string& name : settings.patches) {
      patches.paths.push_back(JoinPath(FolderOf(arguments[1]), name));
      patches.packages.emplace_back();
    }
  }
  if (mode & (kModeInstall | kModePatch)) AddPackagePatches(&patches);

  std::uint32_t first_failure = 0;
  // The install's raw preferences and cache directories are set between PushCopy and Pop, so the
  // patches and the machine reschedule run after the copy is popped. The order is install,
  // patches, machine, and then the user step below.
  if (mode & kModeInstall) {
    if (!settings.package_name_given) {
      GetLogManager()->LogMessage('G', 0, kNoPackageNameMessage, kNoPackageNameText,
                                  setup_path.c_str());
    }
    GetLogManager()->LogMessage('G', 0, kInstallingPackageMessage, kInstallingPackageText,
                                settings.package_name.c_str());
    KRContextC* copy = GetCurrentContext()->PushCopy();
    PreparePackageCacheDirectories(true);
    SetRawPreference("InstallerSetUserDomain", "True");
    SetRawPreference("InstallProfile", "Launcher");
    SuiteInstallC install;
    install.package_folder = FolderOf(arguments[1]);
    install.package_name = settings.package_name;
    install.interaction_level = settings.interaction_level;
    for (const std::string& name : settings.transforms) {
      install.transforms.push_back(name);
    }
    install.application_folder = AgentApplicationFolder();
    SetAside(install.application_folder, "pkg.osd", "tmp.osd");
    SetAside(install.application_folder, "pkg.krc", "tmp.krc");
    Note(&first_failure, "suite install", work->InstallSuite(install));
    copy->Pop();
    Note(&first_failure, "patches", work->ApplyPatches(settings.interaction_level, patches, pipe));
    Note(&first_failure, "machine reschedule", work->RescheduleMachine());
  }
  if (mode & kModePatch) {
    Note(&first_failure, "patches", work->ApplyPatches(settings.interaction_level, patches, pipe));
  }
  // The user restart comes last and receives the full, possibly adjusted argument vector.
  if (mode & kModeUserRestart) {
    Note(&first_failure, "user restart", work->RescheduleUser(arguments));
  }
  // Failure codes with the high bit set come out negative as an int; callers cast them back.
  return static_cast<int>(first_failure);
}
