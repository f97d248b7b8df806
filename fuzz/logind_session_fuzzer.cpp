// The login manager's state files that the window layer reads to find the user's graphical
// session: the input is a user record, up to the first NUL byte, and a session record that every
// session id the user record names is given.
//
// Checks: every key is made of letters, digits and '_'; no value holds a line feed; a chosen
// session is one the user record names, whose record gives the user as owner, a graphical type,
// an active state and a display name the layer accepts.
#include <string>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_target.h"
#include "platform/linux/ui_session.h"

namespace {

void CheckRecord(const plat::ui_session::StateRecord& record) {
  for (const auto& [key, value] : record) {
    FUZZ_CHECK(!key.empty());
    for (const char c : key) {
      FUZZ_CHECK((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '_');
    }
    FUZZ_CHECK(value.find('\n') == std::string::npos);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace plat::ui_session;
  FuzzInputC input(data, size);
  const std::string user_text = input.TextUntil('\0');
  const std::string session_text = input.Rest();
  const StateRecord user = ParseStateFile(user_text);
  const StateRecord session = ParseStateFile(session_text);
  CheckRecord(user);
  CheckRecord(session);
  constexpr plat::UserId kUid = 1000;
  std::string asked;
  const std::optional<GraphicalSession> chosen =
      ChooseSession(kUid, user, [&](const std::string& id) -> std::optional<StateRecord> {
        FUZZ_CHECK(!id.empty() && id.find('/') == std::string::npos && id != "." && id != "..");
        asked += id + " ";
        return session;
      });
  if (chosen) {
    FUZZ_CHECK(asked.find(chosen->id + " ") != std::string::npos);
    const std::string& uid = session.at("UID");
    FUZZ_CHECK(!uid.empty() && uid.find_first_not_of("0123456789") == std::string::npos &&
               std::stoull(uid) == kUid);
    FUZZ_CHECK(session.at("TYPE") == "x11" || session.at("TYPE") == "wayland");
    FUZZ_CHECK(session.at("DISPLAY") == chosen->display && IsDisplayName(chosen->display));
    FUZZ_CHECK(session.count("ACTIVE") == 1);
  }
  return 0;
}
