/*
 * Answers the workstation-state questions declared in sessions.h. IsShellRunning reads Winlogon's
 * shell value and asks the process enumerator whether that program runs. IsInputDesktopActive
 * compares the input desktop's name with the calling thread's desktop name. GetDesktopState
 * combines the two, checking the input desktop first, so the shell matters only when the input
 * desktop is elsewhere. Outside the NT family both checks answer true at once.
 */
#include <cstring>
#include <string>

#include "common/foundation/arrays.h"
#include "common/foundation/encoding_names.h"
#include "common/identity/sessions.h"
#include "common/kitcore_api/configuration.h"
#include "common/kitcore_api/kitcore.h"
#include "common/process/process_enumerator.h"
#include "common/runtime/os_version.h"
#include "platform/sysinfo.h"
#include "platform/window_station.h"

namespace {

constexpr char kWinlogonKey[] = "Software\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon";
constexpr char kInteractiveStation[] = "WinSta0";
constexpr plat::DWORD kNameBufferSize = 100;

// The case folding covers ASCII only: the lengths must match first, then each byte is compared
// with A to Z lowered, and all other bytes must be equal.
bool EqualNoCase(const std::string& a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool IsNtFamily() { return GetOsVersion().PlatformCode() == OsVersionC::kWin32Nt; }

// The object's name (UOI_NAME) or the empty text when it cannot be read.
std::string NameOf(plat::HANDLE object) {
  char name[kNameBufferSize] = {};
  plat::DWORD needed = 0;
  if (!object ||
      !plat::GetUserObjectInformationA(object, plat::UOI_NAME, name, sizeof name, &needed)) {
    return std::string();
  }
  // GetUserObjectInformationA need not leave the buffer terminated when the name fills it, so the
  // last byte is forced to NUL; a null handle or a failed call gives the empty text.
  name[sizeof name - 1] = '\0';
  return name;
}

}  // namespace

bool IsShellRunning() {
  if (!IsNtFamily()) return true;
  ConfigurationI* configuration = GetConfiguration(1);
  if (!configuration) return false;
  StringC shell;
  // A failed read (a nonzero result) and an empty value both count as no shell running, and no
  // process is looked for.
  if (configuration->GetRegistry()->ReadString(
          plat::HKEY_LOCAL_MACHINE, StringC::FromText(kWinlogonKey, kEncAscii),
          StringC::FromText("shell", kEncAscii), &shell) != 0 ||
      shell.IsEmpty()) {
    return false;
  }
  StringArrayC names;
  names.Add(shell);
  ProcessEnumeratorC enumerator;
  return enumerator.FindRunning(names, 1, true);
}

bool IsInputDesktopActive(const WtsApiC& wts) {
  if (!IsNtFamily()) return true;
  if (wts.IsAvailable()) {
    int state = -1;
    if (wts.QueryConnectState(plat::WTS_CURRENT_SERVER_HANDLE, plat::WTS_CURRENT_SESSION, &state) ==
            plat::S_OK &&
        state != plat::WTSActive) {
      return false;
    }
  }

  // The input desktop belongs to the interactive station: look from there.
  const plat::HWINSTA noted = plat::GetProcessWindowStation();
  const std::string station = NameOf(noted);
  bool switched = false;
  // An unreadable station name (empty) or one already equal to WinSta0, in any case, leaves the
  // station as it is; the opened station handle is closed right after the switch is tried.
  if (!station.empty() && !EqualNoCase(station, kInteractiveStation)) {
    const plat::HWINSTA interactive =
        plat::OpenWindowStationA(kInteractiveStation, 0, plat::WINSTA_ENUMDESKTOPS);
    if (interactive) {
      switched = plat::SetProcessWindowStation(interactive) != 0;
      plat::CloseWindowStation(interactive);
    }
  }

  std::string input;
  if (const plat::HDESK desktop = plat::OpenInputDesktop(0, 0, plat::DESKTOP_READOBJECTS)) {
    input = NameOf(desktop);
    plat::CloseDesktop(desktop);
  }
  // This name is read while the process is still on WinSta0; the original station is put back only
  // when the switch happened.
  const std::string own = NameOf(plat::GetThreadDesktop(plat::GetCurrentThreadId()));

  if (switched) plat::SetProcessWindowStation(noted);
  // Letter case matters here, as it does on Windows.
  return input.size() == own.size() && input == own;
}

int GetDesktopState(const WtsApiC& wts) {
  if (IsInputDesktopActive(wts)) return kDesktopActive;
  if (IsShellRunning()) return kDesktopShellOnly;
  return kDesktopNoUser;
}
