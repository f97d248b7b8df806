// The service control manager's controlling side: records under
// HKLM\SYSTEM\CurrentControlSet\Services, handles, queries, controls and deletion.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include "platform/linux/fs_internal.h"
#include "platform/linux/scoped_key.h"
#include "platform/linux/security_internal.h"
#include "platform/linux/service_internal.h"
#include "platform/machine.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/security.h"

namespace plat {
namespace service {
namespace {

// Each service's record is a subkey of this key under HKEY_LOCAL_MACHINE, named by the service's
// name as given.
constexpr char16_t kServicesKey[] = u"SYSTEM\\CurrentControlSet\\Services";
constexpr char kSystemRoot[] = "/var/lib/veldrane";

std::u16string KeyPath(const std::string& name_utf8) {
  return std::u16string(kServicesKey) + u"\\" + fs::FromUtf8(name_utf8);
}

LONG OpenKey(const std::string& name_utf8, REGSAM rights, ScopedKey* key) {
  return RegOpenKeyExW(HKEY_LOCAL_MACHINE, KeyPath(name_utf8).c_str(), 0, rights, key->out());
}

// Yields nothing when the value is missing, is not REG_DWORD or is not exactly four bytes, so
// callers pick their default with value_or: ReadRecord takes SERVICE_DEMAND_START for a missing or
// malformed Start.
std::optional<DWORD> ReadDword(HKEY key, const char16_t* value) {
  DWORD type = 0, data = 0, size = sizeof data;
  if (RegQueryValueExW(key, value, nullptr, &type, reinterpret_cast<std::uint8_t*>(&data), &size) !=
          ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof data) {
    return std::nullopt;
  }
  return data;
}

// Two queries: the first learns the size in bytes, the second fills the buffer. Any failure, or a
// type other than REG_SZ or REG_EXPAND_SZ, gives an empty string.
std::u16string ReadText(HKEY key, const char16_t* value) {
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key, value, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ)) {
    return {};
  }
  // One extra character beyond the reported size keeps the text null-terminated even when the
  // stored value lacks a terminator. For example, 10 bytes give 5 characters plus 1.
  std::u16string text(size / sizeof(char16_t) + 1, u'\0');
  if (RegQueryValueExW(key, value, nullptr, &type, reinterpret_cast<std::uint8_t*>(text.data()),
                       &size) != ERROR_SUCCESS) {
    return {};
  }
  // Cuts at the first null, which drops the stored terminator and anything after it.
  text.resize(std::char_traits<char16_t>::length(text.c_str()));
  return text;
}

LONG WriteDword(HKEY key, const char16_t* value, DWORD data) {
  return RegSetValueExW(key, value, 0, REG_DWORD, reinterpret_cast<const std::uint8_t*>(&data),
                        sizeof data);
}

// The size includes the terminating null: "abc" is written as 8 bytes.
LONG WriteText(HKEY key, const char16_t* value, DWORD type, const std::u16string& text) {
  return RegSetValueExW(key, value, 0, type, reinterpret_cast<const std::uint8_t*>(text.c_str()),
                        static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
}

// The unit file of a service where the host's systemd should know it; empty otherwise.
std::string UnitPath(const std::string& stem) {
  // A unit file is used only for the machine at the system root and only when process 1 is
  // systemd; any other root or init leaves systemd out of it.
  if (MachineRoot() != kSystemRoot) return {};
  std::ifstream init("/proc/1/comm");
  std::string command;
  if (!std::getline(init, command) || command != "systemd") return {};
  return "/etc/systemd/system/veldrane-" + stem + ".service";
}

// The manager's and a service's handles.
class ManagerObject : public fs::HandleObject {
 public:
  // The rights asked at open. Only CreateServiceA consults them, for SC_MANAGER_CREATE_SERVICE.
  explicit ManagerObject(DWORD rights) : access(rights) {}
  const DWORD access;
};

class ServiceObject : public fs::HandleObject {
 public:
  ServiceObject(std::string service_name, std::string file_stem, DWORD rights)
      : name(std::move(service_name)), stem(std::move(file_stem)), access(rights) {}
  // The registry record is found by name; the files under run/services are found by stem.
  const std::string name;  // UTF-8, as opened
  const std::string stem;
  const DWORD access;
};

BOOL Fail(DWORD error) { return fs::Fail(error); }

SC_HANDLE FailHandle(DWORD error) {
  SetLastError(error);
  return nullptr;
}

// Null for an unknown handle and also for a handle of another kind, since the cast fails.
// ServiceOf behaves the same way, and CloseServiceHandle relies on both.
std::shared_ptr<ManagerObject> ManagerOf(SC_HANDLE handle) {
  return std::dynamic_pointer_cast<ManagerObject>(
      fs::LookUpHandle(reinterpret_cast<HANDLE>(handle)));
}

std::shared_ptr<ServiceObject> ServiceOf(SC_HANDLE handle) {
  return std::dynamic_pointer_cast<ServiceObject>(
      fs::LookUpHandle(reinterpret_cast<HANDLE>(handle)));
}

// Whether rights change something, which only an administrator may do.
bool ChangesSomething(DWORD access, DWORD harmless) {
  // True when any bit remains outside the harmless set and READ_CONTROL. For example, with
  // harmless SC_MANAGER_CONNECT|SC_MANAGER_ENUMERATE_SERVICE, access 0x00020005 masks to 0
  // (false), while SC_MANAGER_CREATE_SERVICE (0x2) remains (true).
  return (access & ~harmless & ~(0x00020000u /* READ_CONTROL */)) != 0;
}

// A marked service whose daemon has ended goes now. True when it went.
bool SweepIfEnded(const std::string& name, const std::string& stem) {
  // A marked service whose daemon still runs stays; only its end lets a later call remove it.
  if (!MarkedForDeletion(name) || ServiceActive(stem)) return false;
  RemoveService(name);
  return true;
}

// The text of a name of an "A" call in UTF-8; false when it cannot convert.
bool NameOf(const char* name, std::string* utf8) {
  std::u16string wide;
  // Fails on a null name as well as on text that cannot convert.
  if (!name || !fs::AnsiToWide(name, &wide)) return false;
  *utf8 = fs::ToUtf8(wide);
  return true;
}

// Sends the control to the daemon and waits until its handler has returned. 0 or an error code.
DWORD SendControl(const std::string& stem, DWORD control, SERVICE_STATUS* status) {
  bool runs = false;
  // Two separate checks: CurrentStatus says whether the daemon runs, and DaemonRuns fills id with
  // the pid that the signal needs.
  StoredStatus stored = CurrentStatus(stem, &runs);
  DaemonId id;
  const DWORD state = stored.status.dwCurrentState;
  if (!runs || !DaemonRuns(stem, &id) || state == SERVICE_STOPPED) {
    return ERROR_SERVICE_NOT_ACTIVE;
  }
  // A control needs a registered handler and a settled state; while starting or stopping, none is
  // accepted.
  if (!stored.connected || state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING) {
    return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
  }
  const DWORD accepted = stored.status.dwControlsAccepted;
  // Only stop, shutdown and pause/continue are checked against dwControlsAccepted; interrogate and
  // user-defined codes (128 to 255) always pass this check.
  if ((control == SERVICE_CONTROL_STOP && !(accepted & SERVICE_ACCEPT_STOP)) ||
      (control == SERVICE_CONTROL_SHUTDOWN && !(accepted & SERVICE_ACCEPT_SHUTDOWN)) ||
      ((control == SERVICE_CONTROL_PAUSE || control == SERVICE_CONTROL_CONTINUE) &&
       !(accepted & SERVICE_ACCEPT_PAUSE_CONTINUE))) {
    return ERROR_INVALID_SERVICE_CONTROL;
  }
  // The request's number rides with the code, so the handler's return is known by it.
  static std::mt19937 numbers{std::random_device{}()};
  // The generator is shared by every caller and by every thread, so drawing from it takes the
  // lock.
  static std::mutex numbers_lock;
  std::uint32_t request = 0;
  {
    std::lock_guard guard(numbers_lock);
    // The request number is in 1 to 0x7FFFFE and never 0. Shifted left by 8 it stays below
    // 0x7FFFFF00, so the int is positive.
    request = 1 + numbers() % 0x7FFFFE;
  }
  sigval value{};
  // The control sits in the low byte. For example, request 5 with SERVICE_CONTROL_STOP (1) gives
  // 0x501.
  value.sival_int = static_cast<int>((request << 8) | (control & 0xFF));
  // The value rides on a queued SIGTERM. EPERM maps to ERROR_ACCESS_DENIED; any other failure,
  // such as a pid that has just gone, maps to ERROR_SERVICE_NOT_ACTIVE.
  if (::sigqueue(id.pid, SIGTERM, value) != 0) {
    return errno == EPERM ? ERROR_ACCESS_DENIED : ERROR_SERVICE_NOT_ACTIVE;
  }
  const auto give_up =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kServiceControlWaitMs);
  // Polls every 5 ms until this request's number appears among the handled numbers or the daemon
  // has ended. An ended daemon counts as success, and the reported status is then the stopped one
  // from CurrentStatus.
  for (;;) {
    stored = CurrentStatus(stem, &runs);
    if (std::find(stored.handled.begin(), stored.handled.end(), request) != stored.handled.end() ||
        !runs) {
      break;
    }
    if (std::chrono::steady_clock::now() >= give_up) return ERROR_SERVICE_REQUEST_TIMEOUT;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Filled only on success, from the last poll.
  if (status) *status = stored.status;
  return 0;
}

}  // namespace

void RemoveService(const std::string& name_utf8) {
  const std::string stem = FileStem(name_utf8);
  // The record goes even when the name gives no stem; the files need a stem to be found.
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, KeyPath(name_utf8).c_str());
  if (stem.empty()) return;
  const std::string base = MachinePath("run/services") + "/" + stem;
  ::unlink((base + ".pid").c_str());
  ::unlink((base + ".status").c_str());
  const std::string unit = UnitPath(stem);
  if (!unit.empty()) ::unlink(unit.c_str());
}

bool MarkedForDeletion(const std::string& name_utf8) {
  ScopedKey key;
  if (OpenKey(name_utf8, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
  return ReadDword(key.get(), u"DeleteFlag").value_or(0) != 0;
}

// False only when the key cannot be opened. Missing values take defaults, and a missing or
// non-string ImagePath gives an empty path.
bool ReadRecord(const std::string& name_utf8, Record* record) {
  ScopedKey key;
  if (OpenKey(name_utf8, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
  record->type = ReadDword(key.get(), u"Type").value_or(SERVICE_WIN32_OWN_PROCESS);
  record->start = ReadDword(key.get(), u"Start").value_or(SERVICE_DEMAND_START);
  record->image_path = ReadText(key.get(), u"ImagePath");
  record->marked = ReadDword(key.get(), u"DeleteFlag").value_or(0) != 0;
  return true;
}

// The name and stem of a service handle with the rights asked; null with the error otherwise.
std::shared_ptr<ServiceObject> ServiceWithRights(SC_HANDLE handle, DWORD rights, DWORD* error) {
  std::shared_ptr<ServiceObject> service = ServiceOf(handle);
  if (!service) {
    *error = ERROR_INVALID_HANDLE;
    return nullptr;
  }
  if ((service->access & rights) != rights) {
    *error = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  return service;
}

}  // namespace service

using service::Fail;
using service::FailHandle;

SC_HANDLE OpenSCManagerA(const char* machine, const char* database, DWORD access) {
  std::u16string machine_name;
  if (machine && *machine) {
    // Only the local computer's own name is accepted as a machine name; null or empty means local.
    if (!fs::AnsiToWide(machine, &machine_name) || !IsLocalComputerName(machine_name.c_str())) {
      return FailHandle(ERROR_BAD_NETPATH);
    }
  }
  // Only the "ServicesActive" database is known, compared without regard to case.
  if (database && *database && !fs::NamesEqualNoCase(database, "ServicesActive")) {
    return FailHandle(ERROR_INVALID_NAME);
  }
  // Connecting and enumerating need no administrator; any other right does.
  if (service::ChangesSomething(access, SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE) &&
      !IsCurrentTokenAdministrator()) {
    return FailHandle(ERROR_ACCESS_DENIED);
  }
  return reinterpret_cast<SC_HANDLE>(
      fs::AddHandle(std::make_shared<service::ManagerObject>(access)));
}

SC_HANDLE CreateServiceA(SC_HANDLE manager, const char* name, const char* display_name,
                         DWORD access, DWORD service_type, DWORD start_type, DWORD error_control,
                         const char* image_path, const char* /*load_order_group*/, DWORD* tag_id,
                         const char* /*dependencies*/, const char* account,
                         const char* /*password*/) {
  std::shared_ptr<service::ManagerObject> scm = service::ManagerOf(manager);
  if (!scm) return FailHandle(ERROR_INVALID_HANDLE);
  if (!(scm->access & SC_MANAGER_CREATE_SERVICE)) return FailHandle(ERROR_ACCESS_DENIED);
  std::string name_utf8, display_utf8, image_utf8;
  if (!service::NameOf(name, &name_utf8)) return FailHandle(ERROR_INVALID_NAME);
  const std::string stem = service::FileStem(name_utf8);
  if (stem.empty()) return FailHandle(ERROR_INVALID_NAME);
  // The interactive bit is ignored for the check but kept in the stored Type.
  const DWORD kind = service_type & ~SERVICE_INTERACTIVE_PROCESS;
  // A service must have a non-empty program path and run in its own process, and its start and
  // error-control values must lie within their ranges.
  if (!service::NameOf(image_path, &image_utf8) || image_utf8.empty() ||
      kind != SERVICE_WIN32_OWN_PROCESS || start_type > SERVICE_DISABLED ||
      error_control > SERVICE_ERROR_CRITICAL) {
    return FailHandle(ERROR_INVALID_PARAMETER);
  }
  // Only LocalSystem, or no account at all, is accepted; a password is never read.
  if (account && *account && !fs::NamesEqualNoCase(account, "LocalSystem") &&
      !fs::NamesEqualNoCase(account, ".\\LocalSystem")) {
    return FailHandle(ERROR_NOT_SUPPORTED);
  }
  // A missing display name, or one that cannot convert, falls back to the service name.
  if (!display_name || !service::NameOf(display_name, &display_utf8)) display_utf8 = name_utf8;
  if (!IsCurrentTokenAdministrator()) return FailHandle(ERROR_ACCESS_DENIED);
  // Sweeping first lets the name of an ended, marked service be reused at once.
  service::SweepIfEnded(name_utf8, stem);
  {
    ScopedKey existing;
    if (service::OpenKey(name_utf8, KEY_QUERY_VALUE, &existing) == ERROR_SUCCESS) {
      const bool marked = service::ReadDword(existing.get(), u"DeleteFlag").value_or(0) != 0;
      return FailHandle(marked ? ERROR_SERVICE_MARKED_FOR_DELETE : ERROR_SERVICE_EXISTS);
    }
  }
  ScopedKey key;
  DWORD disposition = 0;
  LONG rc =
      RegCreateKeyExW(HKEY_LOCAL_MACHINE, service::KeyPath(name_utf8).c_str(), 0, nullptr,
                      REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, key.out(), &disposition);
  if (rc != ERROR_SUCCESS) return FailHandle(static_cast<DWORD>(rc));
  // Another creator may have made the key between the check above and this call; a key that
  // already existed is refused.
  if (disposition != REG_CREATED_NEW_KEY) return FailHandle(ERROR_SERVICE_EXISTS);
  const LONG results[] = {
      service::WriteDword(key.get(), u"Type", service_type),
      service::WriteDword(key.get(), u"Start", start_type),
      service::WriteDword(key.get(), u"ErrorControl", error_control),
      service::WriteText(key.get(), u"ImagePath", REG_EXPAND_SZ, fs::FromUtf8(image_utf8)),
      service::WriteText(key.get(), u"DisplayName", REG_SZ, fs::FromUtf8(display_utf8)),
      service::WriteText(key.get(), u"ObjectName", REG_SZ, u"LocalSystem"),
  };
  // Any failed write removes the half-written record, so a record exists only with all six values.
  for (LONG result : results) {
    if (result != ERROR_SUCCESS) {
      service::RemoveService(name_utf8);
      return FailHandle(static_cast<DWORD>(result));
    }
  }
  if (tag_id) *tag_id = 0;
  const std::string unit = service::UnitPath(stem);
  if (!unit.empty()) {
    // The unit text receives the machine root so that systemd's commands act on the same root.
    std::ofstream out(unit, std::ios::trunc);
    out << ServiceUnitText(name_utf8, MachineRoot());
  }
  return reinterpret_cast<SC_HANDLE>(
      fs::AddHandle(std::make_shared<service::ServiceObject>(name_utf8, stem, access)));
}

SC_HANDLE OpenServiceA(SC_HANDLE manager, const char* name, DWORD access) {
  if (!service::ManagerOf(manager)) return FailHandle(ERROR_INVALID_HANDLE);
  std::string name_utf8;
  if (!service::NameOf(name, &name_utf8)) return FailHandle(ERROR_INVALID_NAME);
  const std::string stem = service::FileStem(name_utf8);
  // A name with no stem cannot have been created, so it reads as absent.
  if (stem.empty()) return FailHandle(ERROR_SERVICE_DOES_NOT_EXIST);
  // Query and interrogate rights are open to anyone; wider rights need an administrator.
  if (service::ChangesSomething(access, SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS |
                                            SERVICE_ENUMERATE_DEPENDENTS | SERVICE_INTERROGATE) &&
      !IsCurrentTokenAdministrator()) {
    return FailHandle(ERROR_ACCESS_DENIED);
  }
  // Sweeping deletes the record, which is kept to administrators.
  if (IsCurrentTokenAdministrator()) service::SweepIfEnded(name_utf8, stem);
  ScopedKey key;
  if (service::OpenKey(name_utf8, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
    return FailHandle(ERROR_SERVICE_DOES_NOT_EXIST);
  }
  return reinterpret_cast<SC_HANDLE>(
      fs::AddHandle(std::make_shared<service::ServiceObject>(name_utf8, stem, access)));
}

BOOL ControlService(SC_HANDLE handle, DWORD control, SERVICE_STATUS* status) {
  DWORD rights = 0;
  // Each control maps to the right it needs. SERVICE_CONTROL_SHUTDOWN and unknown codes map to
  // none and are refused here; only ShutDownServices sends shutdown.
  if (control == SERVICE_CONTROL_STOP) {
    rights = SERVICE_STOP;
  } else if (control == SERVICE_CONTROL_INTERROGATE) {
    rights = SERVICE_INTERROGATE;
  } else if (control == SERVICE_CONTROL_PAUSE || control == SERVICE_CONTROL_CONTINUE) {
    rights = SERVICE_PAUSE_CONTINUE;
  } else if (control >= 128 && control <= 255) {
    rights = SERVICE_USER_DEFINED_CONTROL;
  }
  if (rights == 0 || !status) return Fail(ERROR_INVALID_PARAMETER);
  DWORD error = 0;
  auto service = service::ServiceWithRights(handle, rights, &error);
  if (!service) return Fail(error);
  // Interrogating is the only control open to non-administrators.
  if (rights != SERVICE_INTERROGATE && !IsCurrentTokenAdministrator()) {
    return Fail(ERROR_ACCESS_DENIED);
  }
  error = service::SendControl(service->stem, control, status);
  return error ? Fail(error) : 1;
}

BOOL StartServiceA(SC_HANDLE handle, DWORD argument_count, const char** arguments) {
  DWORD error = 0;
  auto service = service::ServiceWithRights(handle, SERVICE_START, &error);
  if (!service) return Fail(error);
  if (!IsCurrentTokenAdministrator()) return Fail(ERROR_ACCESS_DENIED);
  if (argument_count > 0 && !arguments) return Fail(ERROR_INVALID_PARAMETER);
  service::Record record;
  // A record missing now was deleted through another handle, so it reads as marked for deletion.
  if (!service::ReadRecord(service->name, &record)) return Fail(ERROR_SERVICE_MARKED_FOR_DELETE);
  if (record.marked) return Fail(ERROR_SERVICE_MARKED_FOR_DELETE);
  if (record.start == SERVICE_DISABLED) return Fail(ERROR_SERVICE_DISABLED);
  // Waiting first lets a start right after a kill see the service stopped instead of failing as
  // already running.
  service::WaitForEndingDaemon(service->stem);
  if (service::ServiceActive(service->stem)) return Fail(ERROR_SERVICE_ALREADY_RUNNING);
  // The command line starts with the service's name as its program name, as the dispatcher's
  // arguments variable expects.
  std::vector<std::u16string> words = {fs::FromUtf8(service->name)};
  for (DWORD i = 0; i < argument_count; ++i) {
    std::u16string word;
    if (!arguments[i] || !fs::AnsiToWide(arguments[i], &word)) {
      return Fail(ERROR_INVALID_PARAMETER);
    }
    words.push_back(std::move(word));
  }
  error = service::LaunchDaemon(service->name, service->stem, record,
                                argument_count > 0 ? fs::ToUtf8(JoinCommandLine(words)) : "");
  return error ? Fail(error) : 1;
}

BOOL QueryServiceStatus(SC_HANDLE handle, SERVICE_STATUS* status) {
  if (!status) return Fail(ERROR_INVALID_PARAMETER);
  // Unlike QueryServiceStatusEx, no SERVICE_QUERY_STATUS right is required.
  std::shared_ptr<service::ServiceObject> service = service::ServiceOf(handle);
  if (!service) return Fail(ERROR_INVALID_HANDLE);
  bool runs = false;
  *status = service::CurrentStatus(service->stem, &runs).status;
  // The status is taken before any sweep, so a swept service still answers with its final state.
  if (!runs && IsCurrentTokenAdministrator()) service::SweepIfEnded(service->name, service->stem);
  return 1;
}

BOOL QueryServiceStatusEx(SC_HANDLE handle, SC_STATUS_TYPE level, std::uint8_t* buffer, DWORD size,
                          DWORD* bytes_needed) {
  if (!buffer || !bytes_needed) return Fail(ERROR_INVALID_PARAMETER);
  DWORD error = 0;
  auto service = service::ServiceWithRights(handle, SERVICE_QUERY_STATUS, &error);
  if (!service) return Fail(error);
  if (level != SC_STATUS_PROCESS_INFO) return Fail(ERROR_INVALID_LEVEL);
  *bytes_needed = sizeof(SERVICE_STATUS_PROCESS);
  if (size < sizeof(SERVICE_STATUS_PROCESS)) return Fail(ERROR_INSUFFICIENT_BUFFER);
  bool runs = false;
  const SERVICE_STATUS status = service::CurrentStatus(service->stem, &runs).status;
  service::DaemonId id;
  SERVICE_STATUS_PROCESS answer{};
  answer.dwServiceType = status.dwServiceType;
  answer.dwCurrentState = status.dwCurrentState;
  answer.dwControlsAccepted = status.dwControlsAccepted;
  answer.dwWin32ExitCode = status.dwWin32ExitCode;
  answer.dwServiceSpecificExitCode = status.dwServiceSpecificExitCode;
  answer.dwCheckPoint = status.dwCheckPoint;
  answer.dwWaitHint = status.dwWaitHint;
  // The process id stays 0 unless the daemon runs and has not reported that it stopped.
  if (runs && status.dwCurrentState != SERVICE_STOPPED && service::DaemonRuns(service->stem, &id)) {
    answer.dwProcessId = static_cast<DWORD>(id.pid);
  }
  std::memcpy(buffer, &answer, sizeof answer);
  if (!runs && IsCurrentTokenAdministrator()) service::SweepIfEnded(service->name, service->stem);
  return 1;
}

BOOL DeleteService(SC_HANDLE handle) {
  DWORD error = 0;
  auto service = service::ServiceWithRights(handle, DELETE, &error);
  if (!service) return Fail(error);
  if (!IsCurrentTokenAdministrator()) return Fail(ERROR_ACCESS_DENIED);
  {
    ScopedKey key;
    // KEY_SET_VALUE is opened as well so that the deletion mark can be written through the same
    // key.
    if (service::OpenKey(service->name, KEY_QUERY_VALUE | KEY_SET_VALUE, &key) != ERROR_SUCCESS) {
      // Gone already: deleted through another handle.
      return Fail(ERROR_SERVICE_MARKED_FOR_DELETE);
    }
    if (service::ReadDword(key.get(), u"DeleteFlag").value_or(0) != 0) {
      return Fail(ERROR_SERVICE_MARKED_FOR_DELETE);
    }
    // A running service is only marked; the sweep in a later call of an administrator removes it
    // once its daemon has ended.
    if (service::ServiceActive(service->stem)) {
      const LONG rc = service::WriteDword(key.get(), u"DeleteFlag", 1);
      return rc == ERROR_SUCCESS ? 1 : Fail(static_cast<DWORD>(rc));
    }
  }
  // Removal happens outside the block so that the open key is closed before its tree is deleted.
  service::RemoveService(service->name);
  return 1;
}

BOOL CloseServiceHandle(SC_HANDLE handle) {
  // Either kind of handle closes; any other handle fails.
  if (!service::ManagerOf(handle) && !service::ServiceOf(handle)) {
    return Fail(ERROR_INVALID_HANDLE);
  }
  fs::RemoveHandle(reinterpret_cast<HANDLE>(handle));
  return 1;
}

std::vector<std::string> RecordedServiceNames() {
  std::vector<std::string> names;
  ScopedKey key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, service::kServicesKey, 0, KEY_ENUMERATE_SUB_KEYS,
                    key.out()) != ERROR_SUCCESS) {
    return names;
  }
  // Enumerates until the first failure, which normally is the end of the subkeys.
  for (DWORD index = 0;; ++index) {
    WCHAR name[kMaxKeyNameLength + 1];
    DWORD length = kMaxKeyNameLength + 1;
    if (RegEnumKeyExW(key.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS) {
      break;
    }
    // On success length holds the number of characters without the null.
    names.push_back(fs::ToUtf8(std::u16string_view(name, length)));
  }
  // Services removed by a sweep leave the list; only an administrator sweeps.
  std::erase_if(names, [](const std::string& name) {
    const std::string stem = service::FileStem(name);
    return !stem.empty() && IsCurrentTokenAdministrator() && service::SweepIfEnded(name, stem);
  });
  // The order compares folded names, matching the case-insensitive names.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return fs::FoldedName(a) < fs::FoldedName(b);
  });
  return names;
}

std::vector<SERVICE_STATUS> ServiceStatusHistory(const char* name) {
  std::string name_utf8;
  if (!service::NameOf(name, &name_utf8)) return {};
  {
    ScopedKey key;
    // The record must exist; a status file left without a record gives no history.
    if (service::OpenKey(name_utf8, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return {};
  }
  service::StoredStatus stored;
  const std::string stem = service::FileStem(name_utf8);
  if (stem.empty() || !service::ReadStatus(stem, &stored)) return {};
  return stored.history;
}

// Services are reached one after another, each waiting up to the control timeout. The result lists
// the services whose handler returned from SERVICE_CONTROL_SHUTDOWN or whose daemon ended
// meanwhile.
std::vector<std::string> ShutDownServices() {
  std::vector<std::string> reached;
  for (const std::string& name : RecordedServiceNames()) {
    const std::string stem = service::FileStem(name);
    SERVICE_STATUS status{};
    if (!stem.empty() && service::SendControl(stem, SERVICE_CONTROL_SHUTDOWN, &status) == 0) {
      reached.push_back(name);
    }
  }
  return reached;
}

std::string ServiceUnitText(const std::string& name, const std::string& machine_root) {
  // Backslash and double quote are escaped inside double quotes: a"b becomes "a\"b". The
  // Description keeps the raw name.
  std::string quoted = "\"";
  for (char c : name) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += "\"";
  // PIDFile names the same pid file that the start writes, and Type=forking matches a start whose
  // first process exits after forking the daemon.
  return "[Unit]\nDescription=" + name +
         " (Veldrane service)\n\n[Service]\nType=forking\nEnvironment=VELDRANE_ROOT=" +
         machine_root + "\nPIDFile=" + machine_root + "/run/services/" + service::FileStem(name) +
         ".pid\nExecStart=vmachine service start " + quoted + "\nExecStop=vmachine service stop " +
         quoted + "\n\n[Install]\nWantedBy=multi-user.target\n";
}

}  // namespace plat
