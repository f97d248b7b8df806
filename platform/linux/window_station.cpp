// Window stations, desktops and cursors of a session without a desktop.
#include "platform/window_station.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "platform/linux/fs_internal.h"
#include "platform/linux/ui_session.h"
#include "platform/machine.h"
#include "platform/terminal_services.h"

namespace plat {
namespace {

enum class Kind { kStation, kDesktop };

// The pseudo handles of the process's own station, of "WinSta0" and of every thread's desktop: a
// tag in the high bits, far from the handle table's values.
constexpr std::uintptr_t kUserObjectTag = std::uintptr_t{0x57A7} << 48;
HANDLE const kProcessStation = reinterpret_cast<HANDLE>(kUserObjectTag | 1);
HANDLE const kThreadDesktop = reinterpret_cast<HANDLE>(kUserObjectTag | 2);
HANDLE const kInteractiveStationPseudo = reinterpret_cast<HANDLE>(kUserObjectTag | 3);

constexpr char kDesktopName[] = "Default";
constexpr char kInteractiveStation[] = "WinSta0";
constexpr char kWinlogonDesktop[] = "Winlogon";

// A handle opened on a station or a desktop: its kind, whether it is (of) "WinSta0", its name.
class UserObject : public fs::HandleObject {
 public:
  UserObject(Kind kind, bool interactive, std::string name)
      : kind(kind), interactive(interactive), name(std::move(name)) {}
  const Kind kind;
  const bool interactive;
  const std::string name;
};

// Whether the process has made "WinSta0" its station (SetProcessWindowStation).
std::atomic<bool> g_interactive_station{false};

// The workstation state of machine.conf's "workstation" (active, locked or none), else that of
// the process's user's graphical session (active, locked, or no user without one).
using Workstation = ui_session::Workstation;
Workstation WorkstationState() {
  const std::optional<std::string> value = MachineConfValue("workstation");
  if (!value) return ui_session::SessionWorkstation();
  if (fs::NamesEqualNoCase(*value, "active")) return Workstation::kActive;
  if (fs::NamesEqualNoCase(*value, "locked")) return Workstation::kLocked;
  return Workstation::kNoUser;
}

// Whether the calling thread's user may open "WinSta0": an administrator, or the user of the
// console's session.
bool MayOpenInteractiveStation() {
  if (IsCurrentTokenAdministrator()) return true;
  WCHAR* name = nullptr;
  DWORD bytes = 0;
  if (!WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, WTSGetActiveConsoleSessionId(),
                                   WTSUserName, &name, &bytes)) {
    return false;
  }
  const std::string user = fs::ToUtf8(std::u16string_view(name));
  WTSFreeMemory(name);
  return !user.empty() && user == AccountNameOfUid(CurrentTokenUid());
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return 0;
}

HANDLE FailHandle(DWORD error) {
  SetLastError(error);
  return nullptr;
}

// Named after the logon session of the process's user (numbered as CurrentTokenLogonId numbers
// them: uid + 1000), as Windows names the station of a service's logon session. The thread's
// token does not count: impersonating does not move a process to another station.
std::string StationName() {
  char text[64];
  std::snprintf(text, sizeof text, "Service-0x0-%x$", static_cast<unsigned>(::geteuid()) + 1000);
  return text;
}

// What a handle stands for, if it is a station's or a desktop's.
std::shared_ptr<const UserObject> ObjectOf(HANDLE handle) {
  if (handle == kProcessStation) {
    return std::make_shared<UserObject>(Kind::kStation, false, StationName());
  }
  if (handle == kInteractiveStationPseudo) {
    return std::make_shared<UserObject>(Kind::kStation, true, kInteractiveStation);
  }
  if (handle == kThreadDesktop) {
    return std::make_shared<UserObject>(Kind::kDesktop, false, kDesktopName);
  }
  if (handle == nullptr) return nullptr;
  return std::dynamic_pointer_cast<UserObject>(fs::LookUpHandle(handle));
}

std::optional<Kind> KindOf(HANDLE handle) {
  const std::shared_ptr<const UserObject> object = ObjectOf(handle);
  if (!object) return std::nullopt;
  return object->kind;
}

BOOL Close(HANDLE handle, Kind kind, HANDLE pseudo) {
  if (handle == pseudo || (kind == Kind::kStation && handle == kInteractiveStationPseudo)) {
    return Fail(ERROR_BUSY);
  }
  if (KindOf(handle) != kind || !fs::RemoveHandle(handle)) return Fail(ERROR_INVALID_HANDLE);
  return 1;
}

HANDLE Open(const char* name, const std::string& existing, Kind kind) {
  if (name == nullptr) return FailHandle(ERROR_INVALID_PARAMETER);
  if (!fs::NamesEqualNoCase(name, existing)) return FailHandle(ERROR_FILE_NOT_FOUND);
  return fs::AddHandle(std::make_shared<UserObject>(kind, false, existing));
}

// The system cursors: a record each, whose address is the handle.
struct SystemCursor {
  std::uintptr_t id;
};
constexpr SystemCursor kCursors[] = {{32512}, {32514}, {32650}};

thread_local HCURSOR t_cursor = nullptr;

}  // namespace

HWINSTA GetProcessWindowStation() {
  return g_interactive_station ? kInteractiveStationPseudo : kProcessStation;
}

BOOL SetProcessWindowStation(HWINSTA station) {
  const std::shared_ptr<const UserObject> object = ObjectOf(station);
  if (!object || object->kind != Kind::kStation) return Fail(ERROR_INVALID_HANDLE);
  g_interactive_station = object->interactive;
  return 1;
}

HWINSTA OpenWindowStationA(const char* name, BOOL, DWORD) {
  if (name != nullptr && fs::NamesEqualNoCase(name, kInteractiveStation) &&
      WorkstationState() != Workstation::kNoUser) {
    if (!MayOpenInteractiveStation()) return FailHandle(ERROR_ACCESS_DENIED);
    return fs::AddHandle(std::make_shared<UserObject>(Kind::kStation, true, kInteractiveStation));
  }
  return Open(name, StationName(), Kind::kStation);
}

BOOL CloseWindowStation(HWINSTA station) { return Close(station, Kind::kStation, kProcessStation); }

HDESK GetThreadDesktop(DWORD thread_id) {
  const std::string task = "/proc/self/task/" + std::to_string(thread_id);
  if (thread_id == 0 || ::access(task.c_str(), F_OK) != 0) {
    return FailHandle(ERROR_INVALID_PARAMETER);
  }
  return kThreadDesktop;
}

HDESK OpenDesktopA(const char* name, DWORD, BOOL, DWORD) {
  return Open(name, kDesktopName, Kind::kDesktop);
}

HDESK OpenInputDesktop(DWORD, BOOL, DWORD) {
  const Workstation state = WorkstationState();
  if (!g_interactive_station || state == Workstation::kNoUser) {
    return FailHandle(ERROR_INVALID_FUNCTION);
  }
  return fs::AddHandle(std::make_shared<UserObject>(
      Kind::kDesktop, true, state == Workstation::kLocked ? kWinlogonDesktop : kDesktopName));
}

BOOL CloseDesktop(HDESK desktop) { return Close(desktop, Kind::kDesktop, kThreadDesktop); }

BOOL GetUserObjectInformationA(HANDLE object, int index, void* info, DWORD length, DWORD* needed) {
  const std::shared_ptr<const UserObject> record = ObjectOf(object);
  if (!record) return Fail(ERROR_INVALID_HANDLE);
  if (index == UOI_NAME) {
    const std::string& name = record->name;
    const DWORD size = static_cast<DWORD>(name.size() + 1);
    if (needed != nullptr) *needed = size;
    if (info == nullptr || length < size) return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(info, name.c_str(), size);
    return 1;
  }
  if (index == UOI_FLAGS) {
    if (needed != nullptr) *needed = sizeof(USEROBJECTFLAGS);
    if (info == nullptr || length < sizeof(USEROBJECTFLAGS)) {
      return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    const bool visible = record->kind == Kind::kStation && record->interactive;
    *static_cast<USEROBJECTFLAGS*>(info) = USEROBJECTFLAGS{0, 0, visible ? WSF_VISIBLE : 0};
    return 1;
  }
  return Fail(ERROR_INVALID_PARAMETER);
}

BOOL GetUserObjectSecurity(HANDLE object, SECURITY_INFORMATION* requested, void* descriptor,
                           DWORD length, DWORD* needed) {
  if (!KindOf(object)) return Fail(ERROR_INVALID_HANDLE);
  if (requested == nullptr || needed == nullptr || *requested != DACL_SECURITY_INFORMATION) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  *needed = sizeof(SECURITY_DESCRIPTOR);
  if (descriptor == nullptr || length < sizeof(SECURITY_DESCRIPTOR)) {
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  auto* record = static_cast<SECURITY_DESCRIPTOR*>(descriptor);
  if (!InitializeSecurityDescriptor(record, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorDacl(record, 1, nullptr, 0)) {
    return 0;
  }
  return 1;
}

DWORD SetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE type, SECURITY_INFORMATION information, PSID,
                      PSID, ACL*, ACL*) {
  if (type != SE_WINDOW_OBJECT || information != DACL_SECURITY_INFORMATION) {
    return ERROR_INVALID_PARAMETER;
  }
  return KindOf(handle) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

HCURSOR LoadCursorA(HINSTANCE module, const char* name) {
  const auto id = reinterpret_cast<std::uintptr_t>(name);
  if (module == nullptr) {
    for (const SystemCursor& cursor : kCursors) {
      if (cursor.id == id) {
        return reinterpret_cast<HCURSOR>(const_cast<SystemCursor*>(&cursor));
      }
    }
  }
  SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
  return nullptr;
}

HCURSOR SetCursor(HCURSOR cursor) {
  const HCURSOR previous = t_cursor;
  t_cursor = cursor;
  return previous;
}

}  // namespace plat
