// Shared pieces of the file-system tests: a fixture with its own machine root, small helpers on
// layer handles, and a second process that holds a file open.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "platform/error.h"
#include "platform/fs.h"
#include "platform/testing/layer_files.h"
#include "platform/testing/temp_root.h"

namespace plat::fs_test {

// A test with its own machine root; the Linux working directory is put back afterwards, since
// SetCurrentDirectoryW changes it.
class FsTest : public ::testing::Test {
 protected:
  FsTest() {
    char buffer[4096];
    if (::getcwd(buffer, sizeof buffer)) saved_cwd_ = buffer;
  }
  ~FsTest() override {
    if (!saved_cwd_.empty() && ::chdir(saved_cwd_.c_str()) != 0) ADD_FAILURE() << "chdir back";
  }

  // The Linux path of a place below drive C ("Windows/System32").
  std::string OnDriveC(const std::string& relative) const {
    return root_.path() + "/drive_c" + (relative.empty() ? "" : "/" + relative);
  }

  // Creates (or replaces) a file with the content; fails the test when it cannot.
  static void MakeFile(const std::u16string& path, const std::string& content) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << "error " << GetLastError();
    DWORD written = 0;
    ASSERT_TRUE(
        WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr));
    ASSERT_EQ(written, content.size());
    ASSERT_TRUE(CloseHandle(file));
  }

  // The whole content of a file, read through the layer.
  static std::string ReadWhole(const std::u16string& path) {
    std::string content;
    if (!plat::testing::ReadLayerFile(path, &content)) {
      return "<error " + std::to_string(GetLastError()) + ">";
    }
    return content;
  }

  plat::testing::TempMachineRoot root_;
  std::string saved_cwd_;
};

// A forked child process that runs `hold` (which opens something and reports whether that
// worked), tells the parent, and keeps what it opened until the parent releases it or 20 seconds
// pass. Every wait is bounded; the child is killed if it does not end.
class HoldingChild {
 public:
  explicit HoldingChild(const std::function<bool()>& hold) {
    int ready[2], release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      char answer = hold() ? 'Y' : 'N';
      if (::write(ready[1], &answer, 1) != 1) ::_exit(3);
      struct pollfd wait_for_release {
        release[0], POLLIN, 0
      };
      ::poll(&wait_for_release, 1, 20000);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_fd_ = release[1];
    if (pid_ < 0) {
      ::close(ready[0]);
      return;
    }
    struct pollfd wait_for_ready {
      ready[0], POLLIN, 0
    };
    char answer = 0;
    if (::poll(&wait_for_ready, 1, 20000) == 1 && ::read(ready[0], &answer, 1) == 1) {
      held_ = answer == 'Y';
    }
    ::close(ready[0]);
  }

  ~HoldingChild() { Release(); }

  // True when the child reported that its hold succeeded.
  bool held() const { return held_; }

  // Lets the child end and waits for it (at most 20 seconds, then kills it). True when it exited
  // normally.
  bool Release() {
    if (release_fd_ >= 0) {
      ::close(release_fd_);
      release_fd_ = -1;
    }
    if (pid_ <= 0) return false;
    int status = 0;
    for (int i = 0; i < 2000; ++i) {
      pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        pid_ = -1;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
      }
      ::usleep(10000);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return false;
  }

 private:
  pid_t pid_ = -1;
  int release_fd_ = -1;
  bool held_ = false;
};

}  // namespace plat::fs_test
