/*
 * Carries out the "service" subcommand. RunServiceCommand picks a verb by its name and its
 * argument count. Each verb opens the service manager and the named service through an Opened
 * object, whose destructor closes both handles on every return path. Status goes to out using the
 * names from StateName. A refusal goes to err through Failed, with its Win32 code and exit status
 * 1, and any name that is printed passes through Shown first. Only a stop then polls the service,
 * until it has stopped or the wait runs out.
 */
#include "programs/vmachine/service_command.h"

#include <chrono>
#include <thread>

#include "platform/error.h"
#include "platform/service.h"
#include "platform/text.h"
#include "programs/vmachine/reg_command.h"

namespace vmachine {
namespace {

// Printed for any verb or argument count that RunServiceCommand does not match, followed by exit
// status 2.
constexpr char kUsageText[] =
    "usage: vmachine service list | query NAME | history NAME | start NAME [ARGS...] |\n"
    "                        stop NAME | interrogate NAME | shutdown\n";

// The longest "stop" waits for the service to stop.
constexpr auto kStopWait = std::chrono::seconds(30);

// Indexes the table by dwCurrentState, so 4 gives "RUNNING" and 1 gives "STOPPED". Both 0 and
// anything past the table, such as 8, give "UNKNOWN" without reading outside the array.
const char* StateName(plat::DWORD state) {
  static const char* const kNames[] = {"UNKNOWN",       "STOPPED", "START_PENDING",
                                       "STOP_PENDING",  "RUNNING", "CONTINUE_PENDING",
                                       "PAUSE_PENDING", "PAUSED"};
  return state < std::size(kNames) ? kNames[state] : "UNKNOWN";
}

// The buffer holds one UTF-16 unit per UTF-8 byte plus the terminator, which is always enough.
// With length -1 the count in written includes the terminator, so "Tool" gives 5 and is trimmed to
// 4. A failed conversion returns 0 and leaves an empty string.
std::string Shown(const std::string& utf8) {
  std::u16string wide(utf8.size() + 1, u'\0');
  const int written = plat::MultiByteToWideChar(plat::CP_UTF8, 0, utf8.c_str(), -1, wide.data(),
                                                static_cast<int>(wide.size()));
  wide.resize(written > 0 ? static_cast<std::size_t>(written) - 1 : 0);
  return Escaped(wide);
}

// Handles of the manager and of one service, closed with the object.
class Opened {
 public:
  // Closes the service before the manager it came from. A handle that was never obtained stays
  // null and is skipped.
  ~Opened() {
    if (service_) plat::CloseServiceHandle(service_);
    if (manager_) plat::CloseServiceHandle(manager_);
  }
  // 0, or the Win32 code of the failure.
  plat::DWORD Open(const std::string& name, plat::DWORD access) {
    // The manager needs only connect access; the rights the caller asks for apply to the service
    // handle.
    manager_ = plat::OpenSCManagerA(nullptr, nullptr, plat::SC_MANAGER_CONNECT);
    if (!manager_) return plat::GetLastError();
    service_ = plat::OpenServiceA(manager_, name.c_str(), access);
    return service_ ? 0 : plat::GetLastError();
  }
  plat::SC_HANDLE service() const { return service_; }

 private:
  plat::SC_HANDLE manager_ = nullptr;
  plat::SC_HANDLE service_ = nullptr;
};

// Returns 1 so that each caller can return its result directly as the exit status.
int Failed(std::ostream& err, const std::string& what, plat::DWORD code) {
  err << "vmachine service: " << what << ": error " << code << "\n";
  return 1;
}

void WriteStatus(const plat::SERVICE_STATUS& status, std::ostream& out) {
  out << "state: " << StateName(status.dwCurrentState) << "\ncheck point: " << status.dwCheckPoint
      << "\nwait hint: " << status.dwWaitHint << "\nexit code: " << status.dwWin32ExitCode
      << "\ncontrols accepted: " << status.dwControlsAccepted << "\n";
}

int Query(const std::string& name, std::ostream& out, std::ostream& err) {
  Opened opened;
  if (plat::DWORD error = opened.Open(name, plat::SERVICE_QUERY_STATUS)) {
    return Failed(err, Shown(name), error);
  }
  plat::SERVICE_STATUS status{};
  if (!plat::QueryServiceStatus(opened.service(), &status)) {
    return Failed(err, Shown(name), plat::GetLastError());
  }
  WriteStatus(status, out);
  return 0;
}

// args[1] is the service name, and every later argument is passed to the service in order. The
// call returns 0 once the manager accepts the start, without polling the state afterwards.
int Start(const std::vector<std::string>& args, std::ostream& err) {
  Opened opened;
  if (plat::DWORD error = opened.Open(args[1], plat::SERVICE_START | plat::SERVICE_QUERY_STATUS)) {
    return Failed(err, Shown(args[1]), error);
  }
  std::vector<const char*> arguments;
  for (std::size_t i = 2; i < args.size(); ++i) arguments.push_back(args[i].c_str());
  if (!plat::StartServiceA(opened.service(), static_cast<plat::DWORD>(arguments.size()),
                           arguments.data())) {
    return Failed(err, Shown(args[1]), plat::GetLastError());
  }
  return 0;
}

// The handle always gets stop, interrogate and query rights, because the stop path also re-reads
// the status. For an interrogate, the status printed is the one ControlService filled in.
int Control(const std::string& name, plat::DWORD control, std::ostream& out, std::ostream& err) {
  Opened opened;
  if (plat::DWORD error = opened.Open(
          name, plat::SERVICE_STOP | plat::SERVICE_INTERROGATE | plat::SERVICE_QUERY_STATUS)) {
    return Failed(err, Shown(name), error);
  }
  plat::SERVICE_STATUS status{};
  if (!plat::ControlService(opened.service(), control, &status)) {
    return Failed(err, Shown(name), plat::GetLastError());
  }
  // A stopping service may not have stopped yet, so its status is re-read every 10 ms until it
  // reports STOPPED or kStopWait has passed. A failed re-read ends the loop early.
  if (control == plat::SERVICE_CONTROL_STOP) {
    const auto give_up = std::chrono::steady_clock::now() + kStopWait;
    while (status.dwCurrentState != plat::SERVICE_STOPPED &&
           std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (!plat::QueryServiceStatus(opened.service(), &status)) break;
    }
    // A service still not stopped, after a timeout or a failed re-read, is reported with the
    // request-timeout code, and nothing goes to out.
    if (status.dwCurrentState != plat::SERVICE_STOPPED) {
      return Failed(err, Shown(name), plat::ERROR_SERVICE_REQUEST_TIMEOUT);
    }
  }
  WriteStatus(status, out);
  return 0;
}

}  // namespace

// The exact count matters here: "query" with no name, or with two names, falls through to the
// usage text. An empty args list gives an empty verb and ends the same way.
int RunServiceCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const std::string verb = args.empty() ? std::string() : args[0];
  if (verb == "list" && args.size() == 1) {
    // A service that cannot be opened or queried is left out without any message, and the command
    // still returns 0.
    for (const std::string& name : plat::RecordedServiceNames()) {
      Opened opened;
      plat::SERVICE_STATUS status{};
      if (opened.Open(name, plat::SERVICE_QUERY_STATUS) == 0 &&
          plat::QueryServiceStatus(opened.service(), &status)) {
        out << Shown(name) << "\t" << StateName(status.dwCurrentState) << "\n";
      }
    }
    return 0;
  }
  if (verb == "query" && args.size() == 2) return Query(args[1], out, err);
  if (verb == "history" && args.size() == 2) {
    Opened opened;
    // Opening the service first makes an unknown name fail with its code before any history is
    // read.
    if (plat::DWORD error = opened.Open(args[1], plat::SERVICE_QUERY_STATUS)) {
      return Failed(err, Shown(args[1]), error);
    }
    for (const plat::SERVICE_STATUS& report : plat::ServiceStatusHistory(args[1].c_str())) {
      out << StateName(report.dwCurrentState) << " " << report.dwWin32ExitCode << " "
          << report.dwCheckPoint << " " << report.dwWaitHint << "\n";
    }
    return 0;
  }
  if (verb == "start" && args.size() >= 2) return Start(args, err);
  if (verb == "stop" && args.size() == 2) {
    return Control(args[1], plat::SERVICE_CONTROL_STOP, out, err);
  }
  if (verb == "interrogate" && args.size() == 2) {
    return Control(args[1], plat::SERVICE_CONTROL_INTERROGATE, out, err);
  }
  if (verb == "shutdown" && args.size() == 1) {
    for (const std::string& name : plat::ShutDownServices()) out << Shown(name) << "\n";
    return 0;
  }
  err << kUsageText;
  return 2;
}

}  // namespace vmachine
