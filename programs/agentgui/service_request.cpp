/*
 * Lets a user without the machine's rights have the agent's service do the run. It finds the
 * service's program in its registration and sends a launch request over the service's pipe. It
 * then opens a worker pipe named for this process and answers the worker's requests until the
 * worker sends its exit code. Both pipes are accepted only when LocalSystem serves them. The
 * answers supply what only the user's own process has: profile folders, directory and drive, SID,
 * environment, product checks, started programs, file origins and help windows.
 */
#include "programs/agentgui/service_request.h"

#include <chrono>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "agent/desktop/html_help.h"
#include "agent/driver_base/agent_build.h"
#include "common/foundation/text_conversions.h"
#include "common/svc_api/service_record.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/msi.h"
#include "platform/pipe.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/security.h"
#include "platform/shell.h"
#include "platform/sync.h"
#include "platform/sysinfo.h"
#include "platform/terminal_services.h"
#include "programs/agentgui/desktop_services.h"
#include "programs/agentsvc/service_host.h"
#include "programs/agentsvc/service_pipe.h"

namespace {

namespace record_fields = service_record;

// Pause between attempts to open a pipe; OpenServedPipe retries until its patience runs out.
constexpr auto kPipeRetry = std::chrono::milliseconds(20);

// The launch kinds of a program that could not be started, as the worker reads them.
constexpr std::uint32_t kLaunchFailed = 1;
// Also the answer for an empty command line, which is never passed to CreateProcessA.
constexpr std::uint32_t kLaunchNotFound = 4;
constexpr std::uint32_t kLaunchDenied = 7;

// MsiGetProductInfoA's answer for a value longer than the buffer: the product is there.
constexpr plat::UINT kMoreData = 234;

// The folder of this user's profile, whether or not it exists yet (the run makes what it needs).
std::string ShellFolder(int csidl) {
  // Empty when the shell gives no path for the folder id.
  std::u16string path;
  if (!plat::ShellFolderPath(csidl, nullptr, &path)) return std::string();
  return ToSystem8(FromUtf16(path));
}

std::string CurrentDirectory() {
  std::vector<char> buffer(plat::MAX_PATH + 1);
  plat::DWORD length =
      plat::GetCurrentDirectoryA(static_cast<plat::DWORD>(buffer.size()), buffer.data());
  // When the buffer is too small, GetCurrentDirectoryA returns the size it needs, counting the
  // NUL, so one retry with that size is made; a zero length, or one that still does not fit, gives
  // an empty string.
  if (length >= buffer.size()) {
    buffer.resize(length + 1);
    length = plat::GetCurrentDirectoryA(static_cast<plat::DWORD>(buffer.size()), buffer.data());
  }
  return length > 0 && length < buffer.size() ? std::string(buffer.data(), length) : std::string();
}

// The process's environment as a block, the entries that do not fit the field left out.
std::string EnvironmentBlock(std::size_t most) {
  std::string block;
  char* strings = plat::GetEnvironmentStringsA();
  // With no environment the block is a lone terminating NUL.
  if (strings == nullptr) return std::string(1, '\0');
  for (const char* entry = strings; *entry != '\0';) {
    const std::string_view text(entry);
    // The 2 reserves this entry's NUL and the block's final one, so the block never exceeds most.
    // For example, with most 10 and 4 bytes used, a 4-character entry fits (4+4+2=10) but a
    // 5-character one is skipped, while later shorter entries may still be taken.
    if (block.size() + text.size() + 2 <= most) {
      block.append(text);
      block.push_back('\0');
    }
    // Steps past the entry and its NUL whether or not the entry was kept.
    entry += text.size() + 1;
  }
  plat::FreeEnvironmentStringsA(strings);
  block.push_back('\0');
  return block;
}

void AnswerContext(ServiceRecordC* reply) {
  using namespace record_fields::context;
  reply->Start(ServiceRecordCode::ContextReply);
  reply->SetTextAt(kDesktopFolder, ShellFolder(plat::CSIDL_DESKTOPDIRECTORY));
  reply->SetTextAt(kStartMenuFolder, ShellFolder(plat::CSIDL_STARTMENU));
  reply->SetTextAt(kStartupFolder, ShellFolder(plat::CSIDL_STARTUP));
  reply->SetTextAt(kProgramsFolder, ShellFolder(plat::CSIDL_PROGRAMS));
  reply->SetTextAt(kUserSid, plat::CurrentTokenSidText());
  const std::string directory = CurrentDirectory();
  reply->SetTextAt(kCurrentDirectory, directory);
  // Only a drive-letter path gives a drive number; any other path leaves the field unset.
  if (directory.size() >= 2 && directory[1] == ':') {
    // Clearing bit 0x20 upper-cases an ASCII letter, so 'c' and 'C' both give drive 3 ('C' - 'A' +
    // 1).
    const char drive = static_cast<char>(directory[0] & ~0x20);
    if (drive >= 'A' && drive <= 'Z') reply->SetInt32At(kCurrentDrive, drive - 'A' + 1);
  }
  reply->SetTextAt(kUserName, GetCurrentUserName());
  reply->SetBytesAt(kEnvironment, EnvironmentBlock(kEnvironment.size));
  reply->SetTextAt(kAppDataFolder, ShellFolder(plat::CSIDL_APPDATA));
  reply->SetTextAt(kLocalAppDataFolder, ShellFolder(plat::CSIDL_LOCAL_APPDATA));
}

void AnswerEnvironment(const ServiceRecordC& request, ServiceRecordC* reply) {
  using record_fields::environment::kText;
  std::string name;
  request.TextAt(kText, &name);
  reply->Start(ServiceRecordCode::EnvironmentReply);
  std::string value(kText.size, '\0');
  const plat::DWORD length =
      name.empty() ? 0
                   : plat::GetEnvironmentVariableA(name.c_str(), value.data(),
                                                   static_cast<plat::DWORD>(value.size()));
  // An empty name skips the call. A missing variable returns 0, and a value too long for the
  // field-sized buffer returns its needed size, which is not below the buffer's. Both of these
  // give an empty text.
  value.resize(length < value.size() ? length : 0);
  reply->SetTextAt(kText, value);
}

void AnswerProduct(const ServiceRecordC& request, ServiceRecordC* reply) {
  std::string product;
  const bool read = request.TextAt(record_fields::product::kProductCode, &product);
  reply->Start(ServiceRecordCode::ProductInstalledReply);
  // Without a product code the reply carries no installed flag at all.
  if (!read || product.empty()) return;
  // Two bytes are enough: only whether the product answers matters, and a longer name comes back
  // as more data.
  char name[2] = {};
  plat::DWORD size = sizeof name;
  const plat::UINT found = plat::MsiGetProductInfoA(product.c_str(), "ProductName", name, &size);
  reply->SetByteAt(record_fields::product::kInstalled,
                   found == plat::ERROR_SUCCESS || found == kMoreData ? 1 : 0);
}

// Starts the program the worker names, as this user, in the folder it names when that is one;
// waits for its exit code when asked.
void AnswerRunProgram(const ServiceRecordC& request, ServiceRecordC* reply) {
  using namespace record_fields::run_program;
  *reply = request;
  std::string command_line;
  std::string directory;
  request.TextAt(kCommandLine, &command_line);
  // The long directory field is preferred; the short one is read only when the long one is missing
  // or empty.
  if (!request.TextAt(kDirectoryLong, &directory) || directory.empty()) {
    request.TextAt(kDirectory, &directory);
  }
  // The directory is used only when it exists and is a folder; otherwise the program starts in
  // this process's current directory.
  const plat::DWORD attributes = directory.empty() ? plat::INVALID_FILE_ATTRIBUTES
                                                   : plat::GetFileAttributesA(directory.c_str());
  const bool in_folder = attributes != plat::INVALID_FILE_ATTRIBUTES &&
                         (attributes & plat::FILE_ATTRIBUTE_DIRECTORY) != 0;
  plat::STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  plat::PROCESS_INFORMATION started{};
  std::uint32_t result = 0;
  bool ran = false;
  if (command_line.empty()) {
    result = kLaunchNotFound;
  } else if (!plat::CreateProcessA(nullptr, command_line.data(), nullptr, nullptr, 0, 0, nullptr,
                                   in_folder ? directory.c_str() : nullptr, &startup, &started)) {
    // A missing file or path, denied access, and any other error map to the three launch kinds.
    const plat::DWORD error = plat::GetLastError();
    result = error == plat::ERROR_FILE_NOT_FOUND || error == plat::ERROR_PATH_NOT_FOUND
                 ? kLaunchNotFound
             : error == plat::ERROR_ACCESS_DENIED ? kLaunchDenied
                                                  : kLaunchFailed;
  } else {
    ran = true;
    // Without the flag the result stays 0 and the reply is sent at once; with it this thread
    // blocks until the program exits.
    if (request.ByteAt(kWantExitCode) != 0) {
      plat::DWORD exit_code = 0;
      plat::WaitForSingleObject(started.hProcess, plat::INFINITE);
      plat::GetExitCodeProcess(started.hProcess, &exit_code);
      result = exit_code;
    }
    // Both handles from CreateProcessA are closed whether or not the exit code was waited for.
    plat::CloseHandle(started.hThread);
    plat::CloseHandle(started.hProcess);
  }
  // The reply is the request copied with these two fields set, so the worker gets its own fields
  // back with the answer.
  reply->SetByteAt(kStarted, ran ? 1 : 0);
  reply->SetInt32At(kResult, static_cast<std::int32_t>(result));
}

// The origin of a description the user opened: what the browser that downloaded it recorded.
void AnswerFileArgument(const ServiceRecordC& request, ServiceRecordC* reply) {
  using namespace record_fields::file_argument;
  *reply = request;
  std::string argument;
  std::string origin;
  // A missing or empty argument leaves the origin empty.
  if (request.TextAt(kArgument, &argument) && !argument.empty()) {
    origin = ResolveSourceUrlFromBrowser(argument);
  }
  reply->SetTextAt(kResolved, origin);
}

// The help a dialog of the run asks for, opened here on this user's desktop.
void AnswerHelp(const ServiceRecordC& request, ServiceRecordC* reply) {
  using namespace record_fields::help;
  *reply = request;
  std::string file;
  request.TextAt(kHelpFile, &file);
  // Show's result goes back as the status; the command and data are passed through from the
  // request unchanged.
  HtmlHelpLoader help(FromUtf8(file));
  reply->SetInt32At(kStatus, static_cast<std::int32_t>(help.Show(
                                 nullptr, request.UInt32At(kCommand), request.UInt32At(kData))));
}

// Opens the pipe as a client, trying again while it is missing or busy: true once it is open and
// served by the service's account (LocalSystem). A pipe another user serves is closed again at
// once, before anything is sent, and waited on as one that is missing.
bool OpenServedPipe(ServicePipeC* pipe, const std::string& name, std::chrono::milliseconds patience,
                    std::string* why) {
  // Patience bounds the whole loop, including time spent in Open, and at least one attempt is
  // always made.
  const auto give_up = std::chrono::steady_clock::now() + patience;
  for (;;) {
    pipe->Open(name.c_str(), false);
    // When the pipe does not open, an earlier "served by" reason is kept, so a wrong server is
    // reported over a later absence.
    if (pipe->IsOpen()) {
      std::string server;
      // A server user that cannot be read counts as a wrong one.
      if (pipe->GetServerUser(&server) && server == plat::kLocalSystemSid) return true;
      pipe->Close();
      *why = name + " was served by " + (server.empty() ? "an unknown user" : server) +
             ", not by the service's account";
    } else if (why->empty() || why->find("served by") == std::string::npos) {
      *why = name + " did not answer";
    }
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(kPipeRetry);
  }
}

}  // namespace

// Holding the machine's rights here means the process token's SID is LocalSystem's.
bool HoldsTheMachinesRights() { return plat::CurrentTokenSidText() == plat::kLocalSystemSid; }

// Reads the service's ImagePath from its registration. An unreadable key, a non-string type, an
// empty value or an unclosed quote gives an empty string.
std::string AgentServiceProgram() {
  const std::string key_name =
      std::string("SYSTEM\\CurrentControlSet\\Services\\") + kAgentServiceName;
  plat::HKEY key = nullptr;
  if (plat::RegOpenKeyExA(plat::HKEY_LOCAL_MACHINE, key_name.c_str(), 0, plat::KEY_READ, &key) !=
      0) {
    return std::string();
  }
  // 1024 bytes bound the read; a longer ImagePath fails the query and gives an empty string.
  std::string value(1024, '\0');
  plat::DWORD type = 0;
  plat::DWORD size = static_cast<plat::DWORD>(value.size());
  const plat::LONG read = plat::RegQueryValueExA(
      key, "ImagePath", nullptr, &type, reinterpret_cast<std::uint8_t*>(value.data()), &size);
  plat::RegCloseKey(key);
  if (read != 0 || (type != plat::REG_SZ && type != plat::REG_EXPAND_SZ)) return std::string();
  value.resize(std::min<std::size_t>(size, value.size()));
  // The size read may count a trailing NUL, so the value is also cut at its first NUL.
  value.resize(value.find('\0') == std::string::npos ? value.size() : value.find('\0'));
  // The program is the first word: quoted, or up to the first blank.
  const std::size_t start = value.find_first_not_of(" \t");
  if (start == std::string::npos) return std::string();
  std::string program;
  if (value[start] == '"') {
    const std::size_t end = value.find('"', start + 1);
    if (end == std::string::npos) return std::string();
    program = value.substr(start + 1, end - start - 1);
  } else {
    // With no blank after the word, npos minus start still takes the rest of the value.
    program = value.substr(start, value.find_first_of(" \t", start) - start);
  }
  // The registration names the program as Windows does, "agentsvc.exe", for the file "agentsvc":
  // the service takes only a path that names its file.
  constexpr std::string_view kSuffix = ".exe";
  // The suffix is tried only when the named file is missing. For example, a missing
  // dir\agentsvc.exe beside an existing dir\agentsvc gives dir\agentsvc; or-ing 0x20 makes the
  // suffix compare ignore case.
  if (program.size() > kSuffix.size() &&
      plat::GetFileAttributesA(program.c_str()) == plat::INVALID_FILE_ATTRIBUTES) {
    std::string bare = program.substr(0, program.size() - kSuffix.size());
    std::string suffix = program.substr(bare.size());
    for (char& c : suffix) c = static_cast<char>(c | 0x20);
    if (suffix == kSuffix &&
        plat::GetFileAttributesA(bare.c_str()) != plat::INVALID_FILE_ATTRIBUTES) {
      program = std::move(bare);
    }
  }
  return program;
}

// Returns false for any code no Answer function handles, leaving the reply untouched.
bool AnswerWorkerRequest(const ServiceRecordC& request, ServiceRecordC* reply) {
  switch (static_cast<ServiceRecordCode>(request.Code())) {
    case ServiceRecordCode::ContextRequest:
      AnswerContext(reply);
      return true;
    case ServiceRecordCode::EnvironmentRequest:
      AnswerEnvironment(request, reply);
      return true;
    case ServiceRecordCode::ProductInstalledRequest:
      AnswerProduct(request, reply);
      return true;
    case ServiceRecordCode::RunProgramRequest:
      AnswerRunProgram(request, reply);
      return true;
    case ServiceRecordCode::FileArgumentRequest:
      AnswerFileArgument(request, reply);
      return true;
    case ServiceRecordCode::HelpRequest:
      AnswerHelp(request, reply);
      return true;
    default:
      return false;
  }
}

// Each failure returns with ran false and why_not set; only an exit code notice from the worker
// sets ran.
ServiceRunC RequestRunFromService(const std::string& arguments,
                                  std::chrono::milliseconds patience) {
  ServiceRunC run;
  const std::string program = AgentServiceProgram();
  if (program.empty()) {
    run.why_not = std::string("the agent's service (") + kAgentServiceName +
                  ") is not registered on this machine";
    return run;
  }
  // The worker pipe's name carries this process's id, so each requesting process waits on a pipe
  // of its own.
  const std::string worker_pipe =
      "\\\\.\\pipe\\QvtDesktop" + std::to_string(plat::GetCurrentProcessId());
  auto record = std::make_unique<ServiceRecordC>();
  record->Start(ServiceRecordCode::LaunchRequest);
  using namespace record_fields::launch;
  // SetTextAt returns false when a text does not fit its field, and either overflow here ends the
  // request.
  if (!record->SetTextAt(kArguments, arguments) || !record->SetTextAt(kProgramPath, program)) {
    run.why_not = "the arguments are too long for a request to the service";
    return run;
  }
  record->SetTextAt(kPipeName, worker_pipe);
  plat::DWORD session = 0;
  plat::ProcessIdToSessionId(plat::GetCurrentProcessId(), &session);
  record->SetInt32At(kSessionId, static_cast<std::int32_t>(session));
  {
    ServicePipeC service;
    if (!OpenServedPipe(&service, kServicePipeName, patience, &run.why_not)) return run;
    if (!service.WriteRecord(*record)) {
      run.why_not = "the service did not take the request";
      return run;
    }
  }
  // The service pipe's reason is cleared so that the wait on the worker pipe does not keep a stale
  // "served by" text.
  run.why_not.clear();
  ServicePipeC worker;
  if (!OpenServedPipe(&worker, worker_pipe, patience, &run.why_not)) {
    run.why_not = "no worker came (" + run.why_not + "); see the service's log";
    return run;
  }
  auto reply = std::make_unique<ServiceRecordC>();
  // The same record is reused for each read, and each request is answered on the worker pipe until
  // the notice comes or the pipe fails.
  while (worker.ReadRecord(record.get())) {
    if (record->Is(ServiceRecordCode::ExitCodeNotice)) {
      run.ran = true;
      run.exit_code = record->Int32At(record_fields::exit_code::kExitCode);
      return run;
    }
    // A request no requester answers gets no answer; the worker's read then ends with the pipe.
    if (!AnswerWorkerRequest(*record, reply.get())) break;
    if (!worker.WriteRecord(*reply)) break;
  }
  // Reached when a read or write fails or an unknown request ends the loop.
  run.why_not = "the worker ended before it sent the run's exit code";
  return run;
}
