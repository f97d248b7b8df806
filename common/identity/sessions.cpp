/*
 * Finds a user token through the Terminal Services table. GetConsoleUserToken prefers the active
 * console session, and otherwise takes the first active session in the server's list.
 * GetAnyUserToken falls back to the first listed session, in any state, whose token can be had.
 * SessionListC owns each enumerated list and frees it through the same table.
 */
#include "common/identity/sessions.h"

namespace {

// WTS_CURRENT_SESSION doubles as the marker for no session found.
constexpr plat::DWORD kNoSession = plat::WTS_CURRENT_SESSION;

// Frees a session list at the end of a scope.
class SessionListC {
 public:
  explicit SessionListC(const WtsApiC& wts) : wts_(wts) {}
  ~SessionListC() {
    if (list_) wts_.FreeMemory(list_);
  }
  SessionListC(const SessionListC&) = delete;
  SessionListC& operator=(const SessionListC&) = delete;

  plat::HRESULT Enumerate() {
    return wts_.EnumerateSessions(plat::WTS_CURRENT_SERVER_HANDLE, 0, 1, &list_, &count_);
  }
  plat::WTS_SESSION_INFOW* begin() const { return list_; }
  // With no list, begin and end are both null, so a range loop runs zero times.
  plat::WTS_SESSION_INFOW* end() const { return list_ ? list_ + count_ : list_; }
  bool empty() const { return list_ == nullptr; }

 private:
  const WtsApiC& wts_;
  plat::WTS_SESSION_INFOW* list_ = nullptr;
  plat::DWORD count_ = 0;
};

}  // namespace

plat::HRESULT GetConsoleUserToken(plat::HANDLE* token, const WtsApiC& wts) {
  if (!token) return plat::E_INVALIDARG;
  if (!wts.IsAvailable()) return plat::E_FAIL;
  const std::int64_t console = wts.GetActiveConsoleSessionId();
  plat::DWORD session = console < 0 ? kNoSession : static_cast<plat::DWORD>(console);
  // The state starts as disconnected so that a missing console session (a negative id) goes
  // straight to the enumeration.
  int state = plat::WTSDisconnected;
  if (session != kNoSession) {
    const plat::HRESULT result =
        wts.QueryConnectState(plat::WTS_CURRENT_SERVER_HANDLE, session, &state);
    // A failed state query, such as one for a console id that names no session, is returned as it
    // stands with no fallback.
    if (plat::FAILED(result)) return result;
  }
  if (state != plat::WTSActive) {
    SessionListC sessions(wts);
    const plat::HRESULT result = sessions.Enumerate();
    if (plat::FAILED(result)) return result;
    session = kNoSession;
    for (const plat::WTS_SESSION_INFOW& entry : sessions) {
      if (entry.State == plat::WTSActive) {
        session = entry.SessionId;
        break;
      }
    }
  }
  if (session == kNoSession) return plat::E_FAIL;
  return wts.QueryUserToken(session, token);
}

plat::HRESULT GetAnyUserToken(plat::HANDLE* token, const WtsApiC& wts) {
  if (!token) return plat::E_INVALIDARG;
  if (GetConsoleUserToken(token, wts) == plat::S_OK) return plat::S_OK;
  SessionListC sessions(wts);
  const plat::HRESULT result = sessions.Enumerate();
  if (plat::FAILED(result)) return result;
  if (sessions.empty()) return plat::E_FAIL;
  for (const plat::WTS_SESSION_INFOW& entry : sessions) {
    if (wts.QueryUserToken(entry.SessionId, token) == plat::S_OK) return plat::S_OK;
  }
  return plat::E_FAIL;
}
