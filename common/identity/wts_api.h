// WtsApiC: the Terminal Services functions, bound at run time: kernel32's console-session query
// and wtsapi32's user token, session information, session list and buffer release. The table is
// there only from Windows NT 5.1 on and when both libraries load with every function; otherwise
// every operation answers "not available" (E_NOTIMPL, or -1 for the console session).
#pragma once

#include <cstdint>
#include <memory>

#include "common/runtime/dyn_load.h"
#include "platform/com.h"
#include "platform/terminal_services.h"

class WtsApiC {
 public:
  // Binds the functions now, from the machine's current state (tests make their own tables).
  WtsApiC();
  ~WtsApiC();
  WtsApiC(const WtsApiC&) = delete;
  WtsApiC& operator=(const WtsApiC&) = delete;

  // The process's table, made on first use and kept until the process ends.
  static const WtsApiC& Instance();

  bool IsAvailable() const { return functions_ != nullptr; }

  // The console's session id, or -1 (none, or not available).
  std::int64_t GetActiveConsoleSessionId() const;
  // The connect state of the session (plat::WTS_CURRENT_SESSION: the caller's) into *state
  // (-1 first): 0 or the Win32 error as 0x8007xxxx.
  plat::HRESULT QueryConnectState(plat::HANDLE server, plat::DWORD session, int* state) const;
  // The primary token of the session's user: 0 or 0x8007xxxx.
  plat::HRESULT QueryUserToken(plat::DWORD session, plat::HANDLE* token) const;
  // The sessions of the server, freed with FreeMemory: 0 or 0x8007xxxx. Each entry holds the
  // session id, the window station's name and the connect state (0 = active).
  plat::HRESULT EnumerateSessions(plat::HANDLE server, plat::DWORD reserved, plat::DWORD version,
                                  plat::WTS_SESSION_INFOW** list, plat::DWORD* count) const;
  void FreeMemory(void* buffer) const;

 private:
  struct FunctionsR;
  std::unique_ptr<DynLoadC> kernel32_;
  std::unique_ptr<DynLoadC> wtsapi32_;
  std::unique_ptr<FunctionsR> functions_;
};
