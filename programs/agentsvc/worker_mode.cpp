#include "programs/agentsvc/worker_mode.h"

#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>

#include "agent/driver/main_run.h"
#include "agent/driver/preference_layers.h"
#include "agent/driver/preference_library.h"
#include "agent/driver/user_interface.h"
#include "agent/driver_base/access_rights.h"
#include "agent/driver_base/agent_build.h"
#include "agent/driver_base/command_line_processor.h"
#include "agent/driver_base/machine_preferences.h"
#include "agent/objectmodel/callouts/agent_classes.h"
#include "agent/objectmodel/objects/class_server.h"
#include "agent/objectmodel/objects/com_registry.h"
#include "agent/objectmodel/objects/com_security.h"
#include "common/foundation/encoding_names.h"
#include "common/foundation/string_handle.h"
#include "common/foundation/text_conversions.h"
#include "common/identity/user_token.h"
#include "common/kit/file_helpers.h"
#include "common/kit/registry_helpers.h"
#include "common/kit/variables.h"
#include "common/kitcore_api/conf_registry.h"
#include "common/kitcore_api/configuration.h"
#include "common/kitcore_api/kitcore.h"
#include "common/log/log_file_logger.h"
#include "common/log/log_manager.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/kit_context.h"
#include "common/prefs/preference_names.h"
#include "common/prefs/reg_key.h"
#include "common/runtime/dyn_load.h"
#include "common/runtime/file_queries.h"
#include "common/runtime/paths.h"
#include "common/runtime/split_text.h"
#include "common/svc_api/service_record.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/security.h"
#include "platform/sync.h"
#include "platform/sysinfo.h"
#include "platform/ui.h"
#include "programs/agentsvc/client_proxy.h"
#include "programs/agentsvc/launcher_file_service.h"
#include "programs/agentsvc/service_pipe.h"

namespace {

namespace ctx = service_record::context;

constexpr char kArgumentSeparators[] = " \t\n";
constexpr std::size_t kProgramNameSize = 260;

void ShowWorkerError(const char* text) {
  plat::MessageBoxA(nullptr, text, kWorkerErrorCaption, plat::MB_OK | plat::MB_ICONERROR);
}

void SetPreference(const StringC& name, const std::string& value) {
  EnvPreferencesC(GetCurrentContext()->GetEnvironment()).SetValueByName(name, FromSystem8(value));
}

// The process id at the end of the pipe name: the decimal digits before its end, the first
// character never among them; 0 when there are none. Nothing when the number is too large.
std::optional<std::uint32_t> PipeNameProcessId(const std::string& pipe_name) {
  std::size_t start = pipe_name.size();
  while (start > 1 && std::isdigit(static_cast<unsigned char>(pipe_name[start - 1]))) --start;
  std::uint64_t id = 0;
  for (std::size_t i = start; i < pipe_name.size(); ++i) {
    id = id * 10 + static_cast<std::uint64_t>(pipe_name[i] - '0');
    if (id > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(id);
}

// Until it is told that the requester has connected: a requester that never connects to the
// worker's pipe ends the worker (-1) after kRequesterConnectTimeoutMs, so that no request leaves
// a worker of the service waiting for good.
class RequesterConnectWatchC {
 public:
  RequesterConnectWatchC()
      : connected_(plat::CreateEventW(nullptr, 1, 0, nullptr)), watch_([this] {
          if (connected_ != nullptr &&
              plat::WaitForSingleObject(connected_, kRequesterConnectTimeoutMs) ==
                  plat::WAIT_TIMEOUT) {
            // The main thread is still waiting on the pipe, a service of the process object:
            // ending the services here would pull it from under that wait. Nothing of the run
            // has started, so the process's own end is all there is to do.
            plat::ExitProcess(static_cast<plat::UINT>(-1));
          }
        }) {}
  ~RequesterConnectWatchC() {
    Connected();
    watch_.join();
    if (connected_ != nullptr) plat::CloseHandle(connected_);
  }
  RequesterConnectWatchC(const RequesterConnectWatchC&) = delete;
  RequesterConnectWatchC& operator=(const RequesterConnectWatchC&) = delete;

  void Connected() {
    if (connected_ != nullptr) plat::SetEvent(connected_);
  }

 private:
  plat::HANDLE connected_;
  std::thread watch_;
};

// Waits until the process named at the end of the pipe name has connected, as the kernel tells,
// not merely a process of that id that is older than the worker. Any other client, of any user,
// is disconnected unheard and the wait goes on, so that whoever connects first keeps no requester
// from its worker (the connect watch bounds the wait). False when the pipe fails.
bool WaitForRequester(ServicePipeC* pipe, std::optional<std::uint32_t> requester) {
  for (;;) {
    pipe->WaitForClient();
    std::uint32_t client = 0;
    if (!pipe->GetClientProcessId(&client)) return false;
    if (requester && client == *requester) return true;
    pipe->Disconnect();
  }
}

std::uint64_t Ticks(const plat::FILETIME& time) {
  return static_cast<std::uint64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime;
}

std::optional<std::uint64_t> CreationTicks(plat::HANDLE process) {
  plat::FILETIME created{}, exited{}, kernel{}, user{};
  if (!plat::GetProcessTimes(process, &created, &exited, &kernel, &user)) return std::nullopt;
  return Ticks(created);
}

// The program's name (its file name without ".exe") and directory, from its path: the kit's
// module directory, the build's program name and the preferences ProgramName and ProgramPath.
void SetProgramFacts(const std::string& program_path) {
  std::string copy = program_path;
  char name[kProgramNameSize] = "";
  if (GetBaseNameWithoutSuffix(copy.data(), name, sizeof name, ".exe") == nullptr) name[0] = '\0';
  copy = program_path;
  std::string directory(copy.size() + 2, '\0');
  if (GetDirectoryPart(copy.data(), directory.data(), directory.size()) == nullptr) {
    directory.clear();
  }
  directory.resize(std::strlen(directory.c_str()));
  SetModuleDirectory(directory.c_str());
  AgentBuildSettingsC build = GetAgentBuild();
  build.program_name = name;
  SetAgentBuild(build);
  SetPreference(PreferenceNames::ProgramName, name);
  SetPreference(PreferenceNames::ProgramPath, directory);
}

// The requester's context as the reply gives it. The reply comes from another user's program:
// every text must end within its field and the environment block within its own.
struct RequesterContextT {
  std::string desktop, start_menu, startup, programs;
  std::string sid, directory, account, app_data, local_app_data;
  std::int32_t drive = 0;
  std::string_view environment;
};

std::optional<RequesterContextT> TakeContextReply(const ServiceRecordC& reply) {
  if (!reply.Is(ServiceRecordCode::ContextReply)) return std::nullopt;
  RequesterContextT context;
  const std::pair<ServiceRecordField, std::string*> texts[] = {
      {ctx::kDesktopFolder, &context.desktop},
      {ctx::kStartMenuFolder, &context.start_menu},
      {ctx::kStartupFolder, &context.startup},
      {ctx::kProgramsFolder, &context.programs},
      {ctx::kUserSid, &context.sid},
      {ctx::kCurrentDirectory, &context.directory},
      {ctx::kUserName, &context.account},
      {ctx::kAppDataFolder, &context.app_data},
      {ctx::kLocalAppDataFolder, &context.local_app_data},
  };
  for (const auto& [field, text] : texts) {
    if (!reply.TextAt(field, text)) return std::nullopt;
  }
  context.environment = reply.BytesAt(ctx::kEnvironment);
  std::vector<std::string> entries;
  if (!SplitEnvironmentBlock(context.environment, &entries)) return std::nullopt;
  context.drive = reply.Int32At(ctx::kCurrentDrive);
  return context;
}

// The reply's SID must be the one of the user the kernel reports at the pipe's other end, and the
// account is that user's: the reply is another user's record, and a worker that believed it
// would take another user's hive as HKCU and another user's cache as its requester's own.
bool ConfirmRequesterIdentity(ClientProxyC* proxy, RequesterContextT* context) {
  if (!proxy->ImpersonateClient()) return false;
  std::optional<std::string> sid;
  if (const plat::PSID user = GetCurrentUserSid()) sid = plat::SidTextOfSid(user);
  StringC account;
  StringC domain;
  const plat::HRESULT found = GetUserAndDomainName(&account, &domain);
  const bool named = (found == 0 || found == 1) && !account.IsEmpty();
  proxy->Revert();
  if (!sid || !StringEqualsIgnoreCase(FromSystem8(*sid), FromSystem8(context->sid)) || !named)
    return false;
  context->account = Sys8StringBufC(account).Text();
  return true;
}

// Folders, account and SID of the requester: the kit's registry paths, the registry wrapper and
// kitcore's registry object all take HKCU as the requester's hive from now on.
void ApplyRequesterContext(const RequesterContextT& context) {
  SetPreference(PreferenceNames::szUserDesktopKey, context.desktop);
  SetPreference(PreferenceNames::szUserStartMenuKey, context.start_menu);
  SetPreference(PreferenceNames::szUserStartupKey, context.startup);
  SetPreference(PreferenceNames::szUserProgramKey, context.programs);
  SetRequesterAccountName(context.account);
  SetRequesterSid(context.sid.c_str());
  (void)SetUserSidForCurrentUser(context.sid.c_str());
  if (ConfigurationI* configuration = GetConfiguration(1)) {
    (void)configuration->GetRegistry()->MapCurrentUser(FromSystem8(context.sid));
  }
}

// Each agent argument in double quotes followed by a blank (quotes inside are not escaped).
std::string AgentArgumentText(const std::vector<std::string>& arguments) {
  std::string text;
  for (std::size_t i = 4; i < arguments.size(); ++i) text += "\"" + arguments[i] + "\" ";
  return text;
}

// The agent-argument text split again: the program path, then its arguments (none: the path
// alone).
std::vector<std::string> ArgumentVector(const std::string& program_path, const std::string& text) {
  std::vector<std::string> vector{program_path};
  std::string buffer = text;
  int count = 0;
  const int found = SplitQuotedArguments(&count, nullptr, 0, kArgumentSeparators, buffer.data());
  if (found <= 0) return vector;
  std::vector<char*> pieces(static_cast<std::size_t>(found) + 1);
  count = 0;
  if (SplitQuotedArguments(&count, pieces.data(), pieces.size(), kArgumentSeparators,
                           buffer.data()) < 0) {
    return vector;
  }
  for (int i = 0; i < count; ++i) vector.emplace_back(pieces[static_cast<std::size_t>(i)]);
  return vector;
}

// The requester's drive (1 for A: to 26 for Z:; any other number leaves the drive) and
// directory, taken on as the requester: nothing is changed when it cannot be impersonated.
void EnterRequesterDirectory(ServicePipeC* pipe, const RequesterContextT& context) {
  if (!pipe->ImpersonateClient()) return;
  if (context.drive >= 1 && context.drive <= 26) (void)plat::crt::_chdrive(context.drive);
  (void)ChangeDirectory(context.directory.c_str());
  (void)pipe->Revert();
}

// A run for another user than the service's own account logs into that user's own temporary
// folder, "C:\Users\<account>\AppData\Local\Temp\Veldrane", under the log's file names
// (launcher.log, launcher.old by default): where the user finds it, and where no other user, nor
// the service's own runs, read or write. The log is opened as the user (SetLogFileUser); the
// profile's folders are made first, as the user, where they are missing; without the user's
// token the run logs nothing. A requester under the service's own account logs where the
// preferences say.
void UseRequesterLog(plat::HANDLE token, const RequesterContextT& context) {
  const plat::PSID self = GetCurrentUserSid();
  const std::optional<std::string> own_sid = self ? plat::SidTextOfSid(self) : std::nullopt;
  if (own_sid && StringEqualsIgnoreCase(FromSystem8(*own_sid), FromSystem8(context.sid))) return;
  std::u16string account = WideStringBufC(FromSystem8(context.account)).Text();
  DynLoadC userenv(StringC::FromText("userenv.dll", kEncAscii), false);
  if (auto load = reinterpret_cast<decltype(&plat::LoadUserProfileW)>(
          userenv.GetProcAddress("LoadUserProfileW"));
      load != nullptr && token != nullptr) {
    plat::PROFILEINFOW profile{};
    profile.dwSize = sizeof profile;
    profile.lpUserName = account.data();
    (void)load(token, &profile);
  }
  SetLogFileUser(token,
                 FromSystem8("C:\\Users\\" + context.account + "\\AppData\\Local\\Temp\\Veldrane"));
  // A manager made before now writes where the machine's log is.
  ReleaseLogManager(true);
}

// The main run with everything a worker run sets up around it (steps after the context reply);
// its exit code.
int RunForRequester(const std::string& program_path, const std::vector<std::string>& arguments,
                    ServicePipeC* pipe, ClientProxyC* proxy, const RequesterContextT& context) {
  InitPreferenceLibrary(program_path.c_str());

  auto* file_service = new LauncherFileServiceC(GetFileService());
  file_service->AddRef();
  (void)file_service->TakeRequesterToken(proxy);
  (void)SetFileService(file_service);
  UseRequesterLog(file_service->Token(), context);

  const std::string agent_arguments = AgentArgumentText(arguments);
  EnterRequesterDirectory(pipe, context);
  const std::vector<std::string> vector = ArgumentVector(program_path, agent_arguments);
  std::vector<const char*> pointers;
  for (const std::string& argument : vector) pointers.push_back(argument.c_str());
  pointers.push_back(nullptr);
  zud_CommandLineProcessorC processor(static_cast<std::int32_t>(vector.size()), pointers.data());

  // Checked with the rest of the reply.
  // A requester that may not choose where the worker writes keeps the worker's own TMP.
  (void)SetRequesterEnvironment(context.environment, !RequesterLimitedToMachinePreferences());
  BuildPreferenceLayers(&processor, WorkerRunIdentityServices());
  // A log manager made while the layers were read (a failed registry read of the defaults logs)
  // knows none of the log's settings: the run's manager is made afresh from the layered ones.
  ReleaseLogManager(true);
  SetPreference(PreferenceNames::AppDataFolder, context.app_data);
  SetPreference(PreferenceNames::LocalAppDataFolder, context.local_app_data);
  if (EnvPreferencesC().GetBoolByName(PreferenceNames::LowProfile, false)) {
    (void)plat::SetPriorityClass(plat::GetCurrentProcess(), plat::IDLE_PRIORITY_CLASS);
  }
  SetUpUserInterface();
  auto class_server = std::make_unique<ComServerC>(GetAgentClassList());
  SetCurrentClassServer(class_server.get());

  const int exit_code = RunInstallationAgent(agent_arguments, &processor, vector);

  SetCurrentClassServer(nullptr);
  class_server.reset();
  TearDownUserInterface();
  (void)SetFileService(nullptr);
  file_service->Release();
  return exit_code;
}

// Steps 2 to 24 of the worker: from the program path to the client proxy's end.
int RunWorker(const std::vector<std::string>& arguments) {
  std::string program_path = arguments[2];
  if (std::unique_ptr<char[]> long_path = GetLongPathText(arguments[2].c_str());
      long_path != nullptr && long_path[0] != '\0') {
    program_path = long_path.get();
  }
  SetProgramFacts(program_path);

  const std::string& pipe_name = arguments[3];
  if (!IsRequesterProcessAlive(pipe_name)) return -1;

  ServicePipeC& pipe = GetServicePipe();
  pipe.Open(pipe_name.c_str(), true);
  if (!pipe.IsOpen()) {
    ShowWorkerError(kCannotConnectText);
    return -1;
  }
  {
    RequesterConnectWatchC watch;
    if (!WaitForRequester(&pipe, PipeNameProcessId(pipe_name))) return -1;
  }
  ClientProxyC proxy(&pipe);
  // The current context is the process's outermost one here, and again when the run is over.
  KRContextC* kit_context = GetCurrentContext();
  kit_context->SetClientProxy(&proxy);

  ServiceRecordC record;
  record.Start(ServiceRecordCode::ContextRequest);
  (void)proxy.Write(record);
  // A reply that did not come whole, or is not a context reply with every field ended within
  // itself, is no context to run with.
  std::optional<RequesterContextT> context;
  if (proxy.Read(&record)) context = TakeContextReply(record);
  if (context && !ConfirmRequesterIdentity(&proxy, &*context)) context.reset();
  int exit_code = -1;
  if (!context) {
    ShowWorkerError(kInvalidInformationText);
    pipe.Disconnect();
  } else {
    ApplyRequesterContext(*context);
    exit_code = RunForRequester(program_path, arguments, &pipe, &proxy, *context);
    record.Start(ServiceRecordCode::ExitCodeNotice);
    record.SetInt32At(service_record::exit_code::kExitCode, exit_code);
    (void)proxy.Write(record);
    // The disconnection first lets the requester read the notice (within the pipe's bound), so
    // no pause is needed to let it arrive.
    pipe.Disconnect();
  }
  kit_context->SetClientProxy(nullptr);
  return exit_code;
}

}  // namespace

bool IsRequesterProcessAlive(const std::string& pipe_name) {
  if (pipe_name.empty()) return false;
  const std::optional<std::uint32_t> id = PipeNameProcessId(pipe_name);
  if (!id) return false;
  const plat::HANDLE process = plat::OpenProcess(plat::PROCESS_QUERY_INFORMATION, 0, *id);
  if (process == nullptr) return false;
  plat::DWORD exit_code = 0;
  bool alive = plat::GetExitCodeProcess(process, &exit_code) && exit_code == plat::STILL_ACTIVE;
  if (alive) {
    const std::optional<std::uint64_t> requester = CreationTicks(process);
    const std::optional<std::uint64_t> self = CreationTicks(plat::GetCurrentProcess());
    alive = requester && self && *requester < *self;
  }
  plat::CloseHandle(process);
  return alive;
}

void InitComSecurity() {
  plat::IAccessControl* access_control = nullptr;
  if (plat::FAILED(CreateDcomAccessControl(&access_control)) || access_control == nullptr) return;
  ComAccessListC everyone(u"*", plat::TRUSTEE_IS_GROUP);
  if (plat::SUCCEEDED(access_control->SetAccessRights(everyone.Access()))) {
    (void)InitializeComSecurity(access_control, plat::RPC_C_AUTHN_LEVEL_CONNECT,
                                plat::RPC_C_IMP_LEVEL_IDENTIFY);
  }
  access_control->Release();
}

void SaveUserPreferences() { FlushContextPreferences(); }

int RunWorkerMode(std::vector<std::string> arguments) {
  if (arguments.size() < 4) return -1;
  (void)InitializeComRegistry(nullptr, -1);
  InitComSecurity();
  const int exit_code = RunWorker(arguments);
  (void)UninitializeComRegistry();
  SaveUserPreferences();
  delete GetCurrentContext();
  return exit_code;
}
