// The service control manager (advapi32), with the semantics of the Windows calls the system
// relies on: services recorded, started, controlled, queried and deleted, and the dispatcher and
// status reports of a service's own program.
//
// A service is recorded as on Windows, under HKLM\SYSTEM\CurrentControlSet\Services\<name>
// (values Type, Start, ErrorControl, ImagePath, DisplayName, ObjectName; DeleteFlag once it is
// marked for deletion), through the registry area, so only an administrator may create, start,
// control or delete one (ERROR_ACCESS_DENIED otherwise); anyone may open one to query it.
//
// Starting a service runs its ImagePath as a command line (split and looked up as CreateProcessW
// does) as a daemon of the starting process's user: in a session of its own (setsid), with
// standard input from /dev/null and standard output and error appended to
// run/services/<name>.log, in the folder C:\Windows\System32, with the starter's environment,
// the machine root (VELDRANE_ROOT) and a mark (kServiceVariable) naming the service. The daemon's
// pid and start time are written to run/services/<name>.pid before it runs its program, so the
// dispatcher accepts the mark only in the process the manager started: a program started by hand
// (or one that copied the mark) fails with ERROR_FAILED_SERVICE_CONTROLLER_CONNECT (1063).
//
// The status reports of the service (SetServiceStatus) are kept in run/services/<name>.status,
// written whole each time, so another process's QueryServiceStatus sees the last report, check
// point and wait hint. A service whose process has ended without reporting SERVICE_STOPPED is
// stopped with the exit code ERROR_PROCESS_ABORTED (1067); one never started is stopped with
// ERROR_SERVICE_NEVER_STARTED (1077).
//
// Controls reach the service's process as SIGTERM, queued with the control code (sigqueue); the
// dispatcher calls the control handler with it on the dispatcher's thread (the thread that called
// StartServiceCtrlDispatcherA). A SIGTERM from anyone else (kill, systemd) is a stop request.
// ControlService waits until the handler has returned (at most kServiceControlWaitMs, then
// ERROR_SERVICE_REQUEST_TIMEOUT) and answers the status then. SERVICE_CONTROL_SHUTDOWN comes only
// from the machine's shutdown step (ShutDownServices; `vmachine service shutdown`).
//
// A service marked for deletion while it runs is removed when it has stopped: by its dispatcher
// once it reports SERVICE_STOPPED, or by the next call that finds its process ended.
//
// Where systemd runs as PID 1 and the machine root is the system's own (/var/lib/veldrane),
// CreateServiceA also writes a unit file (/etc/systemd/system/veldrane-<name>.service) that starts
// and stops the service through `vmachine service`; DeleteService removes it. A temporary machine
// root never touches the host's systemd.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/fs.h"

namespace plat {

struct ServiceManagerTag;
using SC_HANDLE = ServiceManagerTag*;
struct ServiceStatusTag;
using SERVICE_STATUS_HANDLE = ServiceStatusTag*;

// Error codes of this area.
inline constexpr DWORD ERROR_INVALID_SERVICE_CONTROL = 1052;
inline constexpr DWORD ERROR_SERVICE_REQUEST_TIMEOUT = 1053;
inline constexpr DWORD ERROR_SERVICE_ALREADY_RUNNING = 1056;
inline constexpr DWORD ERROR_SERVICE_DISABLED = 1058;
inline constexpr DWORD ERROR_SERVICE_DOES_NOT_EXIST = 1060;
inline constexpr DWORD ERROR_SERVICE_CANNOT_ACCEPT_CTRL = 1061;
inline constexpr DWORD ERROR_SERVICE_NOT_ACTIVE = 1062;
inline constexpr DWORD ERROR_FAILED_SERVICE_CONTROLLER_CONNECT = 1063;
inline constexpr DWORD ERROR_PROCESS_ABORTED = 1067;
inline constexpr DWORD ERROR_SERVICE_MARKED_FOR_DELETE = 1072;
inline constexpr DWORD ERROR_SERVICE_EXISTS = 1073;
inline constexpr DWORD ERROR_SERVICE_NEVER_STARTED = 1077;
inline constexpr DWORD ERROR_SERVICE_NOT_IN_EXE = 1083;

// Access rights of the manager and of a service. Queries need no administrator; every right
// that changes something does.
inline constexpr DWORD SC_MANAGER_CONNECT = 0x0001;
inline constexpr DWORD SC_MANAGER_CREATE_SERVICE = 0x0002;
inline constexpr DWORD SC_MANAGER_ENUMERATE_SERVICE = 0x0004;
inline constexpr DWORD SC_MANAGER_ALL_ACCESS = 0xF003F;
inline constexpr DWORD SERVICE_QUERY_CONFIG = 0x0001;
inline constexpr DWORD SERVICE_CHANGE_CONFIG = 0x0002;
inline constexpr DWORD SERVICE_QUERY_STATUS = 0x0004;
inline constexpr DWORD SERVICE_ENUMERATE_DEPENDENTS = 0x0008;
inline constexpr DWORD SERVICE_START = 0x0010;
inline constexpr DWORD SERVICE_STOP = 0x0020;
inline constexpr DWORD SERVICE_PAUSE_CONTINUE = 0x0040;
inline constexpr DWORD SERVICE_INTERROGATE = 0x0080;
inline constexpr DWORD SERVICE_USER_DEFINED_CONTROL = 0x0100;
inline constexpr DWORD SERVICE_ALL_ACCESS = 0xF01FF;  // DELETE (fs.h) included

// Service types, start types and error controls.
inline constexpr DWORD SERVICE_WIN32_OWN_PROCESS = 0x00000010;
inline constexpr DWORD SERVICE_WIN32_SHARE_PROCESS = 0x00000020;
inline constexpr DWORD SERVICE_INTERACTIVE_PROCESS = 0x00000100;
inline constexpr DWORD SERVICE_BOOT_START = 0;
inline constexpr DWORD SERVICE_SYSTEM_START = 1;
inline constexpr DWORD SERVICE_AUTO_START = 2;
inline constexpr DWORD SERVICE_DEMAND_START = 3;
inline constexpr DWORD SERVICE_DISABLED = 4;
inline constexpr DWORD SERVICE_ERROR_IGNORE = 0;
inline constexpr DWORD SERVICE_ERROR_NORMAL = 1;
inline constexpr DWORD SERVICE_ERROR_SEVERE = 2;
inline constexpr DWORD SERVICE_ERROR_CRITICAL = 3;

// States.
inline constexpr DWORD SERVICE_STOPPED = 1;
inline constexpr DWORD SERVICE_START_PENDING = 2;
inline constexpr DWORD SERVICE_STOP_PENDING = 3;
inline constexpr DWORD SERVICE_RUNNING = 4;
inline constexpr DWORD SERVICE_CONTINUE_PENDING = 5;
inline constexpr DWORD SERVICE_PAUSE_PENDING = 6;
inline constexpr DWORD SERVICE_PAUSED = 7;

// Controls, and the controls a service accepts.
inline constexpr DWORD SERVICE_CONTROL_STOP = 1;
inline constexpr DWORD SERVICE_CONTROL_PAUSE = 2;
inline constexpr DWORD SERVICE_CONTROL_CONTINUE = 3;
inline constexpr DWORD SERVICE_CONTROL_INTERROGATE = 4;
inline constexpr DWORD SERVICE_CONTROL_SHUTDOWN = 5;
inline constexpr DWORD SERVICE_ACCEPT_STOP = 0x1;
inline constexpr DWORD SERVICE_ACCEPT_PAUSE_CONTINUE = 0x2;
inline constexpr DWORD SERVICE_ACCEPT_SHUTDOWN = 0x4;

// The environment variable that marks a process the manager started, with the service's name.
inline constexpr const char* kServiceVariable = "VELDRANE_SERVICE";
// The longest ControlService waits for the service's handler, as Windows does.
inline constexpr DWORD kServiceControlWaitMs = 30000;

struct SERVICE_STATUS {
  DWORD dwServiceType;
  DWORD dwCurrentState;
  DWORD dwControlsAccepted;
  DWORD dwWin32ExitCode;
  DWORD dwServiceSpecificExitCode;
  DWORD dwCheckPoint;
  DWORD dwWaitHint;
};

// QueryServiceStatusEx's one level and its record.
enum SC_STATUS_TYPE { SC_STATUS_PROCESS_INFO = 0 };
struct SERVICE_STATUS_PROCESS {
  DWORD dwServiceType;
  DWORD dwCurrentState;
  DWORD dwControlsAccepted;
  DWORD dwWin32ExitCode;
  DWORD dwServiceSpecificExitCode;
  DWORD dwCheckPoint;
  DWORD dwWaitHint;
  DWORD dwProcessId;
  DWORD dwServiceFlags;
};

// ---- The manager and its services (the controlling side) ---------------------------------------

// OpenSCManagerA: a handle on the local manager (CloseServiceHandle). A machine name other than
// null, empty or the local computer's gives ERROR_BAD_NETPATH, as a remote registry does; a
// database other than null or "ServicesActive" ERROR_INVALID_NAME; a right beyond
// SC_MANAGER_CONNECT and SC_MANAGER_ENUMERATE_SERVICE asked by a caller that is no administrator
// ERROR_ACCESS_DENIED.
SC_HANDLE OpenSCManagerA(const char* machine, const char* database, DWORD access);

// CreateServiceA: records the service and gives a handle on it. ERROR_SERVICE_EXISTS (1073) for a
// name in use (letter case ignored), ERROR_SERVICE_MARKED_FOR_DELETE while one of that name waits
// to be removed, ERROR_INVALID_NAME for an empty name or one holding '/' or '\',
// ERROR_ACCESS_DENIED without SC_MANAGER_CREATE_SERVICE on the manager's handle,
// ERROR_INVALID_PARAMETER for a null or empty image path, a type other than an own-process service
// (SERVICE_WIN32_OWN_PROCESS, optionally interactive) or a start type or error control out of
// range. Only LocalSystem (account null or "LocalSystem") runs services: another account gives
// ERROR_NOT_SUPPORTED. The load-order group, tag, dependencies and password are not used.
SC_HANDLE CreateServiceA(SC_HANDLE manager, const char* name, const char* display_name,
                         DWORD access, DWORD service_type, DWORD start_type, DWORD error_control,
                         const char* image_path, const char* load_order_group, DWORD* tag_id,
                         const char* dependencies, const char* account, const char* password);

// OpenServiceA: a handle on a recorded service (letter case ignored). ERROR_SERVICE_DOES_NOT_EXIST
// (1060) for none, ERROR_ACCESS_DENIED for a right that changes something asked by a caller that
// is no administrator, ERROR_INVALID_HANDLE for a handle that is not a manager's.
SC_HANDLE OpenServiceA(SC_HANDLE manager, const char* name, DWORD access);

// StartServiceA: starts the service's program as a daemon (see the top); the status is then
// SERVICE_START_PENDING, check point 0, wait hint 2000, until the service reports. The arguments
// reach the service's main function after its name. ERROR_SERVICE_ALREADY_RUNNING (1056) while
// its process runs; a process that has been killed and is ending is waited for first (at most ten
// seconds), so that a start right after a kill starts the service again. ERROR_SERVICE_DISABLED,
// ERROR_SERVICE_MARKED_FOR_DELETE, the error of CreateProcessW for a program that cannot be found
// or run, ERROR_ACCESS_DENIED without SERVICE_START.
BOOL StartServiceA(SC_HANDLE service, DWORD argument_count, const char** arguments);

// ControlService: sends the control (SERVICE_CONTROL_STOP, SERVICE_CONTROL_INTERROGATE, or a
// user-defined control 128 to 255) and, once the handler has returned, fills *status with the
// service's status. ERROR_SERVICE_NOT_ACTIVE (1062) when it does not run,
// ERROR_SERVICE_CANNOT_ACCEPT_CTRL (1061) while it is start or stop pending (or has registered no
// handler yet), ERROR_INVALID_SERVICE_CONTROL (1052) for a stop it does not accept,
// ERROR_INVALID_PARAMETER for SERVICE_CONTROL_SHUTDOWN (only the machine sends it), another code
// or a null status, ERROR_SERVICE_REQUEST_TIMEOUT when the handler does not return in time,
// ERROR_ACCESS_DENIED without the right the control needs.
BOOL ControlService(SC_HANDLE service, DWORD control, SERVICE_STATUS* status);

// QueryServiceStatus: the service's last report (see the top). ERROR_INVALID_HANDLE for a
// handle that is not a service's, ERROR_INVALID_PARAMETER for a null status.
BOOL QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status);

// QueryServiceStatusEx with SC_STATUS_PROCESS_INFO: the status as QueryServiceStatus gives it,
// with the id of the service's process while it runs and has not reported SERVICE_STOPPED (0
// otherwise) and no flags. ERROR_INVALID_LEVEL for another level, ERROR_INSUFFICIENT_BUFFER (with
// *bytes_needed the size) for a buffer smaller than SERVICE_STATUS_PROCESS,
// ERROR_INVALID_PARAMETER for a null buffer or null bytes_needed, ERROR_INVALID_HANDLE for a
// handle that is not a service's, ERROR_ACCESS_DENIED without SERVICE_QUERY_STATUS.
BOOL QueryServiceStatusEx(SC_HANDLE service, SC_STATUS_TYPE level, std::uint8_t* buffer, DWORD size,
                          DWORD* bytes_needed);

// DeleteService: removes the service's record at once when it does not run, else marks it for
// deletion (see the top). ERROR_SERVICE_MARKED_FOR_DELETE (1072) when it is marked already,
// ERROR_ACCESS_DENIED without the DELETE right (or SERVICE_ALL_ACCESS).
BOOL DeleteService(SC_HANDLE service);

// CloseServiceHandle: closes a handle of the manager or of a service; ERROR_INVALID_HANDLE for
// anything else.
BOOL CloseServiceHandle(SC_HANDLE handle);

// ---- The service's side ------------------------------------------------------------------------

using LPSERVICE_MAIN_FUNCTIONA = void (*)(DWORD argument_count, char** arguments);
using LPHANDLER_FUNCTION = void (*)(DWORD control);
using LPHANDLER_FUNCTION_EX = DWORD (*)(DWORD control, DWORD event_type, void* event_data,
                                        void* context);

struct SERVICE_TABLE_ENTRYA {
  char* lpServiceName;
  LPSERVICE_MAIN_FUNCTIONA lpServiceProc;
};

// StartServiceCtrlDispatcherA: in the process the manager started for a service, runs the main
// function of the table's entry of that name (for an own-process service, the first entry when
// none has it) on a new thread with the service's name and the start arguments, and delivers
// controls to the registered handler on the calling thread until the service reports
// SERVICE_STOPPED (or its main function returns without a handler); then TRUE. A SIGTERM that
// arrives while the dispatcher runs is a control (see the top); afterwards SIGTERM ends the
// process again. ERROR_FAILED_SERVICE_CONTROLLER_CONNECT (1063) in a process the manager did not
// start, ERROR_SERVICE_ALREADY_RUNNING for a second call, ERROR_INVALID_PARAMETER for a null or
// empty table.
BOOL StartServiceCtrlDispatcherA(const SERVICE_TABLE_ENTRYA* table);

// RegisterServiceCtrlHandlerA / ExA: the handler of the dispatcher's service and a status handle
// for SetServiceStatus. ERROR_SERVICE_NOT_IN_EXE (1083) outside a running dispatcher or for
// another service's name, ERROR_INVALID_PARAMETER for a null handler.
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerA(const char* name, LPHANDLER_FUNCTION handler);
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerExA(const char* name, LPHANDLER_FUNCTION_EX handler,
                                                    void* context);

// SetServiceStatus: the service's report, kept for queries (see the top); SERVICE_STOPPED also
// ends the dispatcher, even when the report cannot be kept (ERROR_ACCESS_DENIED: its machine root
// is gone, say). ERROR_INVALID_HANDLE for a handle that is not the registered one,
// ERROR_INVALID_DATA for a state out of range or a null status.
BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, const SERVICE_STATUS* status);

// ---- The machine's tool ----------------------------------------------------------------------

// The names of the recorded services, as recorded, sorted without regard to case.
std::vector<std::string> RecordedServiceNames();

// The status reports of the service's last run, oldest first (at most the last 64), for the tool
// and for tests; empty for a service that is not recorded or has not reported.
std::vector<SERVICE_STATUS> ServiceStatusHistory(const char* name);

// The machine's shutdown step: SERVICE_CONTROL_SHUTDOWN to every running service that accepts it,
// waiting for each handler as ControlService does. The names of the services it reached.
std::vector<std::string> ShutDownServices();

// The text of a systemd unit that starts and stops the service through vmachine (what
// CreateServiceA writes where systemd runs; see the top).
std::string ServiceUnitText(const std::string& name, const std::string& machine_root);

}  // namespace plat
