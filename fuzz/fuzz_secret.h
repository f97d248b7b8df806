// The saved-password watch of the targets that run outside texts against the preferences: a
// password planted in the saved-credentials preference, new for every input, and a capture of
// every log line (all categories and levels) and every trace line (every channel) the code writes,
// so that a target checks that none of them, and none of its results, holds the password.
//
// The password changes with every plant, so the fuzzer cannot learn it from the comparisons and
// put it into an input; a leak does not depend on its value, so a crash input reproduces.
#pragma once

#include <string>
#include <string_view>

class env_EnvironmentI;

namespace fuzz {

class SecretWatchC {
 public:
  // Starts the capture (once per process: the log instance and the trace consumer stay).
  SecretWatchC();

  // Sets a new password as the raw value of ServerAuthentication in the store and forgets the
  // lines captured so far.
  void Plant(env_EnvironmentI* store);
  const std::string& Password() const { return password_; }

  // Aborts, naming what, when the text holds the password.
  void CheckText(const char* what, std::string_view text) const;
  // Checks every log and trace line captured since the last plant or check, then forgets them.
  void CheckOutput();

 private:
  std::string password_;
};

}  // namespace fuzz
