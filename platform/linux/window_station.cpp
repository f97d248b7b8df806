// Window stations, desktops and cursors of a session without a desktop.
#include "platform/window_station.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "platform/linux/fs_internal.h"

namespace plat {
namespace {

enum class Kind { kStation, kDesktop };

// The pseudo handles of the process's station and of every thread's desktop: a tag in the high
// bits, far from the handle table's values.
constexpr std::uintptr_t kUserObjectTag = std::uintptr_t{0x57A7} << 48;
HANDLE const kProcessStation = reinterpret_cast<HANDLE>(kUserObjectTag | 1);
HANDLE const kThreadDesktop = reinterpret_cast<HANDLE>(kUserObjectTag | 2);

constexpr char kDesktopName[] = "Default";

// A handle opened on the station or its desktop.
class UserObject : public fs::HandleObject {
 public:
  explicit UserObject(Kind kind) : kind(kind) {}
  const Kind kind;
};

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
std::optional<Kind> KindOf(HANDLE handle) {
  if (handle == kProcessStation) return Kind::kStation;
  if (handle == kThreadDesktop) return Kind::kDesktop;
  if (handle == nullptr) return std::nullopt;
  const auto object = std::dynamic_pointer_cast<UserObject>(fs::LookUpHandle(handle));
  if (!object) return std::nullopt;
  return object->kind;
}

BOOL Close(HANDLE handle, Kind kind, HANDLE pseudo) {
  if (handle == pseudo) return Fail(ERROR_BUSY);
  if (KindOf(handle) != kind || !fs::RemoveHandle(handle)) return Fail(ERROR_INVALID_HANDLE);
  return 1;
}

HANDLE Open(const char* name, const std::string& existing, Kind kind) {
  if (name == nullptr) return FailHandle(ERROR_INVALID_PARAMETER);
  if (!fs::NamesEqualNoCase(name, existing)) return FailHandle(ERROR_FILE_NOT_FOUND);
  return fs::AddHandle(std::make_shared<UserObject>(kind));
}

// The system cursors: a record each, whose address is the handle.
struct SystemCursor {
  std::uintptr_t id;
};
constexpr SystemCursor kCursors[] = {{32512}, {32514}, {32650}};

thread_local HCURSOR t_cursor = nullptr;

}  // namespace

HWINSTA GetProcessWindowStation() { return kProcessStation; }

BOOL SetProcessWindowStation(HWINSTA station) {
  if (KindOf(station) != Kind::kStation) return Fail(ERROR_INVALID_HANDLE);
  return 1;
}

HWINSTA OpenWindowStationA(const char* name, BOOL, DWORD) {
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

HDESK OpenInputDesktop(DWORD, BOOL, DWORD) { return FailHandle(ERROR_INVALID_FUNCTION); }

BOOL CloseDesktop(HDESK desktop) { return Close(desktop, Kind::kDesktop, kThreadDesktop); }

BOOL GetUserObjectInformationA(HANDLE object, int index, void* info, DWORD length, DWORD* needed) {
  const std::optional<Kind> kind = KindOf(object);
  if (!kind) return Fail(ERROR_INVALID_HANDLE);
  if (index == UOI_NAME) {
    const std::string name = *kind == Kind::kStation ? StationName() : kDesktopName;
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
    *static_cast<USEROBJECTFLAGS*>(info) = USEROBJECTFLAGS{0, 0, 0};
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
