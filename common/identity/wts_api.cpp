/*
 * Implements WtsApiC by loading kernel32 and wtsapi32 at construction and binding five functions
 * into one table, kept only when every lookup succeeds, so each method checks a single pointer
 * before calling through it. Instance builds one table on first use and never destroys it, and
 * every method is const, so callers share it without further setup. Failures of the bound calls
 * come back as the thread's last Win32 error wrapped as an HRESULT.
 */
#include "common/identity/wts_api.h"

#include <cstring>

#include "common/foundation/encoding_names.h"
#include "common/runtime/os_version.h"

// Each slot's type comes from the platform declaration through decltype, so Bind's cast gives it
// exactly the signature the wrappers call with.
struct WtsApiC::FunctionsR {
  decltype(&plat::WTSGetActiveConsoleSessionId) get_console_session;
  decltype(&plat::WTSQueryUserToken) query_user_token;
  decltype(&plat::WTSQuerySessionInformationW) query_session_information;
  decltype(&plat::WTSEnumerateSessionsW) enumerate_sessions;
  decltype(&plat::WTSFreeMemory) free_memory;
};

namespace {

// A null result marks a missing name; the constructor's all-or-nothing check relies on it.
template <typename Function>
Function Bind(const DynLoadC& library, const char* name) {
  return reinterpret_cast<Function>(library.GetProcAddress(name));
}

// Called right after the failed call, before anything else can change the thread's last error.
plat::HRESULT LastError() { return plat::HRESULT_FROM_WIN32(plat::GetLastError()); }

}  // namespace

WtsApiC::WtsApiC() {
  // Before NT 5.1 nothing is loaded and functions_ stays null, so every method answers not
  // available.
  if (!IsNt51OrLater(GetOsVersion())) return;
  kernel32_ = std::make_unique<DynLoadC>(StringC::FromText("kernel32.dll", kEncAscii), false);
  wtsapi32_ = std::make_unique<DynLoadC>(StringC::FromText("wtsapi32.dll", kEncAscii), false);
  // Filled in a local first and copied into functions_ only when complete, so a partial table is
  // never visible.
  FunctionsR functions{};
  functions.get_console_session =
      Bind<decltype(functions.get_console_session)>(*kernel32_, "WTSGetActiveConsoleSessionId");
  functions.query_user_token =
      Bind<decltype(functions.query_user_token)>(*wtsapi32_, "WTSQueryUserToken");
  functions.query_session_information = Bind<decltype(functions.query_session_information)>(
      *wtsapi32_, "WTSQuerySessionInformationW");
  functions.enumerate_sessions =
      Bind<decltype(functions.enumerate_sessions)>(*wtsapi32_, "WTSEnumerateSessionsW");
  functions.free_memory = Bind<decltype(functions.free_memory)>(*wtsapi32_, "WTSFreeMemory");
  if (functions.get_console_session && functions.query_user_token &&
      functions.query_session_information && functions.enumerate_sessions &&
      functions.free_memory) {
    functions_ = std::make_unique<FunctionsR>(functions);
  }
}

WtsApiC::~WtsApiC() = default;

const WtsApiC& WtsApiC::Instance() {
  // Never deleted, so the table and its libraries stay valid for callers running during process
  // exit; the function-local static is initialised once even when threads race on first use.
  static const WtsApiC* const instance = new WtsApiC;
  return *instance;
}

std::int64_t WtsApiC::GetActiveConsoleSessionId() const {
  if (!functions_) return -1;
  const plat::DWORD session = functions_->get_console_session();
  // The console query gives WTS_CURRENT_SESSION's value when no session is attached; that and a
  // missing table both map to -1, and every real id fits in the 64-bit result.
  return session == plat::WTS_CURRENT_SESSION ? -1 : static_cast<std::int64_t>(session);
}

plat::HRESULT WtsApiC::QueryConnectState(plat::HANDLE server, plat::DWORD session,
                                         int* state) const {
  if (!functions_) return plat::E_NOTIMPL;
  // Set before the query so a failure leaves -1; the missing-table return above leaves it
  // untouched.
  if (state) *state = -1;
  plat::WCHAR* buffer = nullptr;
  plat::DWORD bytes = 0;
  if (!functions_->query_session_information(server, session, plat::WTSConnectState, &buffer,
                                             &bytes)) {
    return LastError();
  }
  // The state is the first 16-bit word of the answer; an answer too short for it tells nothing.
  plat::HRESULT result = plat::E_FAIL;
  if (buffer && bytes >= sizeof(std::uint16_t)) {
    std::uint16_t word = 0;
    // memcpy reads the word without relying on the buffer's type; for example bytes = 4 yields the
    // state from the first two, while bytes = 1 gives E_FAIL with state still -1.
    std::memcpy(&word, buffer, sizeof word);
    if (state) *state = word;
    result = plat::S_OK;
  }
  // Freed on the short-answer path too, since the successful query allocated it.
  if (buffer) functions_->free_memory(buffer);
  return result;
}

plat::HRESULT WtsApiC::QueryUserToken(plat::DWORD session, plat::HANDLE* token) const {
  if (!functions_) return plat::E_NOTIMPL;
  return functions_->query_user_token(session, token) ? plat::S_OK : LastError();
}

plat::HRESULT WtsApiC::EnumerateSessions(plat::HANDLE server, plat::DWORD reserved,
                                         plat::DWORD version, plat::WTS_SESSION_INFOW** list,
                                         plat::DWORD* count) const {
  if (!functions_) return plat::E_NOTIMPL;
  return functions_->enumerate_sessions(server, reserved, version, list, count) ? plat::S_OK
                                                                                : LastError();
}

void WtsApiC::FreeMemory(void* buffer) const {
  // Without a table there is nothing to free, because every buffer comes from the bound functions.
  if (functions_) functions_->free_memory(buffer);
}
