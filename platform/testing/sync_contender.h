// Test and benchmark helper: a second process that keeps taking and releasing a named mutex, so
// that the caller's own acquisitions are contended.
#pragma once

#include <string>

namespace plat::testing {

class MutexContender {
 public:
  // Starts the process; it opens the mutex of that name (which must exist) and loops until
  // stopped. An alarm ends it after two minutes if nobody does.
  explicit MutexContender(const std::u16string& name);
  // Stops (kills) the process and reaps it.
  ~MutexContender();
  MutexContender(const MutexContender&) = delete;
  MutexContender& operator=(const MutexContender&) = delete;

  // True once the process has opened the mutex and started looping (waits up to 10 seconds).
  bool started() const { return started_; }

 private:
  int pid_ = -1;
  bool started_ = false;
};

}  // namespace plat::testing
