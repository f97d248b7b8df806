/*
 * Starts a forked child that opens the named mutex, writes one byte through a pipe, then takes and
 * releases the mutex forever. The constructor waits for that byte, and the destructor kills and
 * reaps the child.
 */
#include "platform/testing/sync_contender.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/sync.h"

namespace plat::testing {

MutexContender::MutexContender(const std::u16string& name) {
  int ready[2];
  if (::pipe(ready) != 0) return;
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(ready[0]);
    ::alarm(120);
    HANDLE mutex = OpenMutexW(MUTEX_ALL_ACCESS, 0, name.c_str());
    if (mutex == nullptr) ::_exit(1);
    char c = 'r';
    if (::write(ready[1], &c, 1) != 1) ::_exit(2);
    for (;;) {
      DWORD result = WaitForSingleObject(mutex, INFINITE);
      if (result != WAIT_OBJECT_0 && result != WAIT_ABANDONED) ::_exit(3);
      ReleaseMutex(mutex);
    }
  }
  ::close(ready[1]);
  if (pid_ > 0) {
    pollfd fd{ready[0], POLLIN, 0};
    char c = 0;
    // The parent closed its write end, so a child that dies first gives end of file: poll returns
    // 1, read returns 0, and started_ stays false.
    started_ = ::poll(&fd, 1, 10000) == 1 && ::read(ready[0], &c, 1) == 1 && c == 'r';
  }
  ::close(ready[0]);
}

MutexContender::~MutexContender() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

}  // namespace plat::testing
