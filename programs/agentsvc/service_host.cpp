#include "programs/agentsvc/service_host.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/foundation/string_handle.h"
#include "common/foundation/text_conversions.h"
#include "common/identity/user_token.h"
#include "common/log/log_escape.h"
#include "common/runtime/error_report.h"
#include "common/runtime/process_services.h"
#include "common/svc_api/service_record.h"
#include "platform/crt.h"
#include "platform/fs.h"
#include "platform/module.h"
#include "platform/process.h"
#include "platform/sync.h"
#include "platform/sysinfo.h"
#include "platform/terminal_services.h"
#include "platform/ui.h"
#include "programs/agentsvc/service_pipe.h"
#include "programs/agentsvc/session_start.h"

namespace {

constexpr plat::DWORD kServiceType =
    plat::SERVICE_WIN32_OWN_PROCESS | plat::SERVICE_INTERACTIVE_PROCESS;
constexpr plat::DWORD kReplacePauseMs = 3000;
// After that pause, how long a stopped service's process is waited for before it is ended, and
// how long its end is waited for then.
constexpr plat::DWORD kServiceEndWaitMs = 10000;
constexpr char kPipePrefix[] = "\\\\.\\pipe\\";
constexpr char kErrorCaption[] = "Parcel Steward error";
constexpr plat::UINT kServiceBoxStyle = plat::MB_ICONERROR | plat::MB_SERVICE_NOTIFICATION;
// How long a stop waits for the pipe thread to end, and how often it wakes the thread's wait
// for a client meanwhile.
constexpr plat::DWORD kThreadEndWaitMs = 5000;
constexpr plat::DWORD kThreadWakeStepMs = 20;
// Between attempts to create the service pipe while another process still holds its name.
constexpr plat::DWORD kPipeRetryMs = 1000;
constexpr plat::DWORD kErrorTimeout = 1460;  // ERROR_TIMEOUT
// Clients of the service pipe read at once, at most, and of one user: a user whose connections
// send nothing, or send slowly, holds up only that user's own further requests.
constexpr std::size_t kMaxClients = 32;
constexpr std::size_t kMaxClientsPerUser = 4;

// What the service's threads share: the dispatcher's thread reports and handles controls, the
// service's main thread waits for the stop, the pipe thread serves clients until it is told to
// end.
struct ServiceHostStateC {
  std::mutex report_lock;
  plat::SERVICE_STATUS_HANDLE status_handle = nullptr;
  plat::DWORD last_state = plat::SERVICE_STOPPED;
  std::atomic<plat::HANDLE> stop_event{nullptr};
  std::atomic<bool> ending{false};
};

ServiceHostStateC& Host() {
  static ServiceHostStateC state;
  return state;
}

bool EqualsIgnoringCase(const std::string& a, const char* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i]; ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return i == a.size() && !b[i];
}

// A line in the service's log (its standard error, which the service manager keeps). What a
// client sent (a pipe name, a program path) is escaped, so that it cannot start a line.
void LogServiceLine(const std::string& line) {
  std::fprintf(stderr, "%s: %s\n", kAgentServiceName, EscapeLogText(line).c_str());
  std::fflush(stderr);
}

std::string CatalogText(std::uint32_t id) {
  StringC text;
  GetCatalogMessage(&text, id, ServiceMessageDefaultText(id));
  Sys8StringBufC buffer(text);
  return buffer.Text();
}

std::string ModulePath() {
  char path[plat::MAX_PATH] = "";
  plat::GetModuleFileNameA(nullptr, path, sizeof path);
  return path;
}

// The folder part of a full Windows path, without its final backslash.
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('\\');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Starts the worker for an accepted request; a failure is shown as the service's box.
void StartWorker(const std::string& service_path, const ServiceLaunchRequestC& request,
                 std::uint32_t client_process) {
  const std::string command_line = BuildWorkerCommandLine(service_path, request);
  plat::STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = plat::STARTF_FORCEOFFFEEDBACK;
  std::u16string desktop = System8ToUtf16(request.desktop);
  if (!request.desktop.empty()) startup.lpDesktop = desktop.data();
  plat::PROCESS_INFORMATION process{};
  const std::uint32_t result = StartProcessInSession(
      request.session, StringC::FromText(command_line.c_str(), "system-8"), startup, &process);
  if (result == kSessionStartOk) {
    LogServiceLine("started worker " + std::to_string(process.dwProcessId) + " for client " +
                   std::to_string(client_process) + " in session " +
                   std::to_string(request.session));
    if (process.hProcess) plat::CloseHandle(process.hProcess);
    if (process.hThread) plat::CloseHandle(process.hThread);
    return;
  }
  const std::string text = CatalogText(result);
  const std::string caption = CatalogText(kMsgServiceErrorCaption);
  plat::MessageBoxA(nullptr, text.c_str(), caption.c_str(), kServiceBoxStyle);
}

// One client of the service pipe, with its request as read within the time allowed (null when
// none came whole): the request is checked and served. Anything else than a launch request is
// dropped without a word.
void ServeClient(ServicePipeC* pipe, const ServiceRecordC* read, const std::string& service_path,
                 const std::string& program_folder) {
  if (!read) {
    if (!Host().ending) {
      LogServiceLine("launch request refused: no whole record came within ten seconds");
    }
    return;
  }
  const ServiceRecordC& record = *read;
  if (!record.Is(ServiceRecordCode::LaunchRequest)) return;
  std::uint32_t client = 0;
  plat::DWORD session = 0;
  if (!pipe->GetClientProcessId(&client)) {
    LogServiceLine("launch request refused: the client's process is not known");
    return;
  }
  if (!plat::ProcessIdToSessionId(client, &session)) {
    LogServiceLine("launch request refused: the session of client " + std::to_string(client) +
                   " is not known");
    return;
  }
  ServiceLaunchRequestC request;
  const std::string refusal = CheckLaunchRequest(record, client, session, program_folder, &request);
  if (!refusal.empty()) {
    LogServiceLine("launch request of client " + std::to_string(client) + " refused: " + refusal);
    return;
  }
  StartWorker(service_path, request, client);
}

// The clients being served, by user, within the bounds above.
class ClientCountC {
 public:
  // Counts a client of the user in, unless it would pass a bound: false then.
  bool Enter(const std::string& user) {
    std::lock_guard guard(lock_);
    const auto found = by_user_.find(user);
    const std::size_t of_user = found == by_user_.end() ? 0 : found->second;
    if (total_ >= kMaxClients || of_user >= kMaxClientsPerUser) return false;
    ++by_user_[user];
    ++total_;
    return true;
  }
  void Leave(const std::string& user) {
    std::lock_guard guard(lock_);
    if (--by_user_[user] == 0) by_user_.erase(user);
    if (--total_ == 0) idle_.notify_all();
  }
  // Returns once no client is being served.
  void WaitUntilIdle() {
    std::unique_lock guard(lock_);
    idle_.wait(guard, [this] { return total_ == 0; });
  }

 private:
  std::mutex lock_;
  std::condition_variable idle_;
  std::map<std::string, std::size_t> by_user_;
  std::size_t total_ = 0;
};

constinit ProcessServiceKeyT kClientCountKey{"service clients"};

// Serves a client on a thread of its own, counted against its user; the client is disconnected
// at once when its user has as many being served as the bounds allow, or the thread cannot
// start. Requests are read side by side; their checks and the workers' starts take one at a time.
void ServeAside(ServicePipeC* listening, ClientCountC* clients, const std::string& service_path,
                const std::string& program_folder) {
  static std::mutex serve_lock;
  std::string user;
  if (!listening->GetClientUser(&user)) {
    std::uint32_t process = 0;
    if (!listening->GetClientProcessId(&process)) {
      listening->Disconnect();
      return;
    }
    user = "process " + std::to_string(process);
  }
  if (!clients->Enter(user)) {
    listening->Disconnect();
    return;
  }
  auto pipe = std::make_shared<ServicePipeC>();
  listening->HandOverTo(pipe.get());
  try {
    std::thread([pipe, clients, user, service_path, program_folder] {
      ServiceRecordC record;
      const bool read =
          pipe->ReadRecordWithin(&record, kLaunchRequestWaitMs, Host().stop_event.load());
      {
        std::lock_guard guard(serve_lock);
        ServeClient(pipe.get(), read ? &record : nullptr, service_path, program_folder);
      }
      pipe->Disconnect();
      pipe->Close();
      clients->Leave(user);
    }).detach();
  } catch (const std::system_error&) {
    pipe->Disconnect();
    clients->Leave(user);
  }
}

// Waits the time unless the service is stopped meanwhile.
void PauseUnlessStopped(plat::DWORD milliseconds) {
  if (plat::HANDLE stop = Host().stop_event.load()) {
    plat::WaitForSingleObject(stop, milliseconds);
  } else {
    plat::Sleep(milliseconds);
  }
}

}  // namespace

void PipeWorkerThread() {
  const std::string service_path = ModulePath();
  const std::string program_folder = FolderOf(GetModuleLongPath(nullptr).get());
  ServicePipeC& pipe = GetServicePipe();
  // Outlives the threads that serve clients (they leave it as their last step): the process
  // object keeps it.
  ClientCountC& clients = ProcessServicesC::Get<ClientCountC>(kClientCountKey);
  bool told = false;
  while (!Host().ending) {
    if (!pipe.IsOpen()) {
      // Another process may hold the name a little longer (the service being replaced).
      pipe.Open(kServicePipeName, true);
      if (!pipe.IsOpen()) {
        if (!told) LogServiceLine("cannot create the service pipe; trying again");
        told = true;
        PauseUnlessStopped(kPipeRetryMs);
        continue;
      }
    }
    pipe.WaitForClient();
    if (Host().ending) break;
    // The client is served beside this thread, which listens again at once with a further
    // instance of the pipe.
    ServeAside(&pipe, &clients, service_path, program_folder);
    if (!pipe.IsOpen()) pipe.Open(kServicePipeName, true);
  }
  // The clients' reads end with the stop.
  clients.WaitUntilIdle();
}

namespace {

// Ends the pipe thread, which has been told to (the stop event and the ending flag): a thread
// waiting for a client is woken by a connection of our own. 0 once it has ended, else the error
// it is reported with (it then ends with the process).
plat::DWORD EndPipeWorkerThread(std::thread* thread, plat::HANDLE ended) {
  for (plat::DWORD waited = 0; waited < kThreadEndWaitMs; waited += kThreadWakeStepMs) {
    if (plat::WaitForSingleObject(ended, kThreadWakeStepMs) == plat::WAIT_OBJECT_0) {
      thread->join();
      return 0;
    }
    ServicePipeC waker;
    waker.Open(kServicePipeName, false);
  }
  thread->detach();
  return kErrorTimeout;
}

void ReportFailedStart(plat::DWORD error) {
  ReportServiceStatus(plat::SERVICE_STOP_PENDING, error, 0, 1000);
  ReportServiceStatus(plat::SERVICE_STOPPED, error, 0, 0);
}

int ShowEntryError(const char* text) {
  plat::MessageBoxA(nullptr, text, kErrorCaption, plat::MB_ICONERROR);
  return -1;
}

}  // namespace

AgentsvcModeC ChooseAgentsvcMode(const std::vector<std::string>& arguments) {
  AgentsvcModeC mode;
  if (arguments.size() >= 4 && EqualsIgnoringCase(arguments[1], "-launch")) {
    mode.worker = true;
    return mode;
  }
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (arguments[i] == "-register") {
      mode.register_service = true;
      break;
    }
    if (arguments[i] == "-unregister") {
      mode.unregister_service = true;
      break;
    }
  }
  return mode;
}

int RunServiceMode(const std::vector<std::string>& arguments) {
  const AgentsvcModeC mode = ChooseAgentsvcMode(arguments);
  // Only the service itself serves the pipe: a pipe name is one process's here, and a program
  // that registers would hold it while the service it starts wants it.
  if (!mode.register_service && !mode.unregister_service) {
    GetServicePipe().Open(kServicePipeName, true);
  }
  const std::string image_path = "\"" + (arguments.empty() ? std::string() : arguments[0]) + "\"";
  if (mode.unregister_service) {
    if (RemoveAgentService(image_path, kAgentServiceName, true) != 0) {
      return ShowEntryError("Could not remove the installation agent service");
    }
    return 0;
  }
  if (StartAgentService(image_path, kAgentServiceName, mode.register_service) != 0) {
    return ShowEntryError("Could not start the installation agent service");
  }
  return 0;
}

bool InstallOrRunService(const std::string& image_path, const std::string& name, bool install) {
  if (!install) {
    std::string service_name = name;
    const plat::SERVICE_TABLE_ENTRYA table[] = {{service_name.data(), AgentServiceMain},
                                                {nullptr, nullptr}};
    return plat::StartServiceCtrlDispatcherA(table) != 0;
  }
  if (image_path.empty() || name.empty()) return false;
  plat::SC_HANDLE manager = plat::OpenSCManagerA(nullptr, nullptr, plat::SC_MANAGER_CREATE_SERVICE);
  if (!manager) return false;
  StopAndDeleteService(manager, name);
  plat::SC_HANDLE service =
      plat::CreateServiceA(manager, name.c_str(), name.c_str(), plat::SERVICE_ALL_ACCESS,
                           kServiceType, plat::SERVICE_AUTO_START, plat::SERVICE_ERROR_NORMAL,
                           image_path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
  if (!service) {
    plat::CloseServiceHandle(manager);
    return false;
  }
  const bool started = plat::StartServiceA(service, 0, nullptr) != 0;
  plat::CloseServiceHandle(service);
  plat::CloseServiceHandle(manager);
  return started;
}

bool UninstallService(const std::string& image_path, const std::string& name, bool remove) {
  if (!remove) return true;
  if (image_path.empty() || name.empty()) return false;
  plat::SC_HANDLE manager = plat::OpenSCManagerA(nullptr, nullptr, plat::SC_MANAGER_CREATE_SERVICE);
  if (!manager) return false;
  StopAndDeleteService(manager, name);
  plat::CloseServiceHandle(manager);
  return true;
}

namespace {

// The id of the service's process while it runs; 0 when none.
plat::DWORD ServiceProcessId(plat::SC_HANDLE service) {
  plat::SERVICE_STATUS_PROCESS status{};
  plat::DWORD needed = 0;
  if (!plat::QueryServiceStatusEx(service, plat::SC_STATUS_PROCESS_INFO,
                                  reinterpret_cast<std::uint8_t*>(&status), sizeof status,
                                  &needed)) {
    return 0;
  }
  return status.dwProcessId;
}

// A handle on the service's process while it runs, else null. The id is asked again once the
// handle is open: only when the service still names it is the handle its process's, and not a
// later process's that took the id of one that had ended.
plat::HANDLE OpenServiceProcess(plat::SC_HANDLE service) {
  const plat::DWORD id = ServiceProcessId(service);
  if (id == 0) return nullptr;
  plat::HANDLE process = plat::OpenProcess(plat::SYNCHRONIZE | plat::PROCESS_TERMINATE, 0, id);
  if (process && ServiceProcessId(service) != id) {
    plat::CloseHandle(process);
    return nullptr;
  }
  return process;
}

// Waits for the end of a stopped service's process, and ends it when it does not end in time
// (one that cannot report its stop, say): a removed service leaves no process behind, and a
// replaced one no process that holds the service's pipe.
void EndServiceProcess(plat::HANDLE process) {
  if (!process) return;
  if (plat::WaitForSingleObject(process, kServiceEndWaitMs) != plat::WAIT_OBJECT_0 &&
      plat::TerminateProcess(process, plat::ERROR_PROCESS_ABORTED)) {
    plat::WaitForSingleObject(process, kServiceEndWaitMs);
  }
  plat::CloseHandle(process);
}

}  // namespace

void StopAndDeleteService(plat::SC_HANDLE manager, const std::string& name) {
  plat::SC_HANDLE service = plat::OpenServiceA(manager, name.c_str(), plat::SERVICE_ALL_ACCESS);
  if (!service) return;
  // Held from before the stop, so that the process waited for is the one stopped.
  plat::HANDLE process = OpenServiceProcess(service);
  plat::SERVICE_STATUS status{};
  if (!plat::QueryServiceStatus(service, &status)) status.dwCurrentState = plat::SERVICE_STOPPED;
  if (status.dwCurrentState != plat::SERVICE_STOPPED &&
      status.dwCurrentState != plat::SERVICE_STOP_PENDING) {
    plat::ControlService(service, plat::SERVICE_CONTROL_STOP, &status);
  }
  plat::Sleep(kReplacePauseMs);
  EndServiceProcess(process);
  plat::DeleteService(service);
  plat::CloseServiceHandle(service);
}

int StartAgentService(const std::string& image_path, const std::string& name, bool install) {
  return InstallOrRunService(image_path, name, install) ? 0 : 1;
}

int RemoveAgentService(const std::string& image_path, const std::string& name, bool remove) {
  return UninstallService(image_path, name, remove) ? 0 : 1;
}

void AgentServiceMain(plat::DWORD /*count*/, char** /*arguments*/) {
  ServiceHostStateC& host = Host();
  InstallOutOfMemoryHandler();
  plat::SERVICE_STATUS_HANDLE status =
      plat::RegisterServiceCtrlHandlerA(kAgentServiceName, AgentServiceControlHandler);
  if (!status) {
    ReportFailedStart(plat::GetLastError());
    return;
  }
  {
    std::lock_guard guard(host.report_lock);
    host.status_handle = status;
  }
  ReportServiceStatus(plat::SERVICE_START_PENDING, 0, 1, 3000);
  plat::HANDLE stop_event = plat::CreateEventA(nullptr, 1, 0, nullptr);
  if (!stop_event) {
    ReportFailedStart(plat::GetLastError());
    return;
  }
  host.ending = false;
  host.stop_event = stop_event;
  ReportServiceStatus(plat::SERVICE_START_PENDING, 0, 2, 6000);
  // The thread's end, as a waitable object: a thread here is no handle to wait on.
  plat::HANDLE thread_ended = plat::CreateEventA(nullptr, 1, 0, nullptr);
  std::thread thread;
  try {
    if (thread_ended) {
      thread = std::thread([thread_ended] {
        PipeWorkerThread();
        plat::SetEvent(thread_ended);
      });
    }
  } catch (const std::system_error&) {
  }
  if (!thread.joinable()) {
    const plat::DWORD error = thread_ended ? plat::ERROR_NOT_ENOUGH_MEMORY : plat::GetLastError();
    host.stop_event = nullptr;
    plat::CloseHandle(stop_event);
    if (thread_ended) plat::CloseHandle(thread_ended);
    ReportFailedStart(error);
    return;
  }
  ReportServiceStatus(plat::SERVICE_RUNNING, 0, 0, 0);

  const plat::HANDLE handles[] = {stop_event, thread_ended};
  const plat::DWORD wait = plat::WaitForMultipleObjects(2, handles, 0, plat::INFINITE);
  const plat::DWORD wait_error = wait == plat::WAIT_FAILED ? plat::GetLastError() : 0;
  plat::DWORD exit_code = 0;
  if (wait != plat::WAIT_FAILED) ReportServiceStatus(plat::SERVICE_STOP_PENDING, 0, 2, 3000);
  host.ending = true;
  plat::SetEvent(stop_event);
  // The thread is told to end and waited for (a bounded wait) before the last report, since the
  // dispatcher, and with it the process, may end as soon as that report is made.
  const plat::DWORD end_error = EndPipeWorkerThread(&thread, thread_ended);
  if (wait == plat::WAIT_OBJECT_0) exit_code = end_error;
  host.stop_event = nullptr;
  plat::CloseHandle(stop_event);
  if (!end_error) plat::CloseHandle(thread_ended);
  if (wait == plat::WAIT_FAILED) {
    ReportFailedStart(wait_error);
  } else {
    ReportServiceStatus(plat::SERVICE_STOPPED, exit_code, 0, 0);
  }
}

void AgentServiceControlHandler(plat::DWORD control) {
  if (control == plat::SERVICE_CONTROL_STOP || control == plat::SERVICE_CONTROL_SHUTDOWN) {
    RequestServiceStop();
    return;
  }
  plat::DWORD state;
  {
    std::lock_guard guard(Host().report_lock);
    state = Host().last_state;
  }
  ReportServiceStatus(state, 0, 0, 0);
}

void RequestServiceStop() {
  ReportServiceStatus(plat::SERVICE_STOP_PENDING, 0, 1, 3000);
  // The pipe thread sees the flag before the event wakes it: what it was waiting for was not
  // refused, the service ends.
  Host().ending = true;
  if (plat::HANDLE event = Host().stop_event.load()) plat::SetEvent(event);
}

plat::DWORD ReportServiceStatus(plat::DWORD state, plat::DWORD exit_code, plat::DWORD check_point,
                                plat::DWORD wait_hint) {
  ServiceHostStateC& host = Host();
  std::lock_guard guard(host.report_lock);
  plat::SERVICE_STATUS status{};
  status.dwServiceType = kServiceType;
  status.dwCurrentState = state;
  status.dwControlsAccepted = state == plat::SERVICE_START_PENDING
                                  ? 0
                                  : plat::SERVICE_ACCEPT_STOP | plat::SERVICE_ACCEPT_SHUTDOWN;
  status.dwWin32ExitCode = exit_code;
  status.dwServiceSpecificExitCode = 0;
  status.dwCheckPoint = check_point;
  status.dwWaitHint = wait_hint;
  plat::SetServiceStatus(host.status_handle, &status);
  host.last_state = state;
  return exit_code;
}

void OutOfMemoryHandler() {
  GetServicePipe().ReleaseSpareMemory();
  StringC caption;
  StringC text;
  std::int32_t severity = 0;
  FormatCatalogMessage(&caption, &severity, kMsgOutOfMemoryCaption,
                       ServiceMessageDefaultText(kMsgOutOfMemoryCaption), ArgListC());
  FormatCatalogMessage(&text, &severity, kMsgLowOnMemory,
                       ServiceMessageDefaultText(kMsgLowOnMemory), ArgListC());
  Sys8StringBufC caption_text(caption);
  Sys8StringBufC message_text(text);
  plat::MessageBoxA(nullptr, message_text.Text(), caption_text.Text(), kServiceBoxStyle);
  ExitProgram(1);
}

void InstallOutOfMemoryHandler() {
  plat::crt::SetNewHandler([](std::size_t) -> int { OutOfMemoryHandler(); });
}

bool IsWorkerPipeNameOf(const std::string& name, std::uint32_t process_id) {
  const std::size_t prefix = sizeof kPipePrefix - 1;
  if (name.size() <= prefix || !EqualsIgnoringCase(name.substr(0, prefix), kPipePrefix)) {
    return false;
  }
  for (std::size_t i = prefix; i < name.size(); ++i) {
    const char c = name[i];
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
    if (!allowed) return false;
  }
  std::size_t digits = name.size();
  while (digits > prefix && name[digits - 1] >= '0' && name[digits - 1] <= '9') --digits;
  return name.substr(digits) == std::to_string(process_id);
}

std::string CheckLaunchRequest(const ServiceRecordC& record, std::uint32_t client_process,
                               std::uint32_t client_session, const std::string& program_folder,
                               ServiceLaunchRequestC* request) {
  namespace launch = service_record::launch;
  const struct {
    ServiceRecordField field;
    std::string* text;
    const char* name;
  } fields[] = {{launch::kPipeName, &request->pipe_name, "pipe name"},
                {launch::kProgramPath, &request->program_path, "program path"},
                {launch::kArguments, &request->arguments, "arguments"},
                {launch::kDesktop, &request->desktop, "desktop"}};
  for (const auto& field : fields) {
    if (!record.TextAt(field.field, field.text)) {
      return std::string("the ") + field.name + " field is not ended inside the field";
    }
  }
  request->session = record.UInt32At(launch::kSessionId);
  if (!IsWorkerPipeNameOf(request->pipe_name, client_process)) {
    return "the pipe name \"" + request->pipe_name + "\" is not one of client " +
           std::to_string(client_process);
  }
  // The program path becomes the worker's own: only a file in the service's folder will do.
  std::u16string full;
  const std::u16string given = System8ToUtf16(request->program_path);
  bool in_folder = !request->program_path.empty() &&
                   request->program_path.find('"') == std::string::npos &&
                   plat::FullWindowsPath(given, &full);
  if (in_folder) {
    const std::size_t slash = full.find_last_of(u'\\');
    const StringC folder = StringC::FromWideText(full.substr(0, slash).c_str());
    in_folder =
        slash != std::u16string::npos && slash + 1 < full.size() &&
        StringEqualsIgnoreCase(folder, StringC::FromText(program_folder.c_str(), "system-8"));
  }
  if (in_folder) {
    const plat::DWORD attributes = plat::GetFileAttributesW(full.c_str());
    in_folder = attributes != plat::INVALID_FILE_ATTRIBUTES &&
                !(attributes & plat::FILE_ATTRIBUTE_DIRECTORY);
  }
  if (!in_folder) {
    return "the program path \"" + request->program_path +
           "\" names no file in the service's folder";
  }
  if (request->session != client_session) {
    return "session " + std::to_string(request->session) + " is not the client's (" +
           std::to_string(client_session) + ")";
  }
  return std::string();
}

std::string BuildWorkerCommandLine(const std::string& service_path,
                                   const ServiceLaunchRequestC& request) {
  return "\"" + service_path + "\" -launch \"" + request.program_path + "\" \"" +
         request.pipe_name + "\" " + request.arguments;
}
