/*
 * Converts bytes with iconv in two ways. RunIconv spawns the iconv program with stdin and stdout
 * redirected to files in a temporary folder, and reads the output file back only after a zero
 * exit. IconvConverter keeps an iconv_open descriptor and converts in memory, closing the
 * descriptor when destroyed.
 */
#include "platform/testing/iconv_tool.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "platform/testing/temp_root.h"

extern char** environ;

namespace plat::testing {

std::optional<std::string> RunIconv(std::string_view from, std::string_view to,
                                    std::string_view bytes) {
  const std::string dir = MakeTempDirectory("veldrane-iconv-");
  const std::string in_path = dir + "/in";
  const std::string out_path = dir + "/out";
  {
    std::ofstream in(in_path, std::ios::binary);
    in.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  std::string from_arg(from), to_arg(to);
  // posix_spawnp takes non-const char* arguments, hence the local arrays and the copies of from
  // and to.
  char iconv_name[] = "iconv";
  char f_flag[] = "-f";
  char t_flag[] = "-t";
  char* argv[] = {iconv_name, f_flag, from_arg.data(), t_flag, to_arg.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  // iconv's messages about bad input go to /dev/null rather than into the test output.
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "iconv", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  std::optional<std::string> result;
  if (rc == 0) {
    int status = 0;
    // The child is checked every 2 ms for at most 30 seconds. One still running is killed and
    // reaped, and the result stays empty.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    pid_t done = 0;
    while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (done == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    } else if (done == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
      std::ifstream out(out_path, std::ios::binary);
      result = std::string(std::istreambuf_iterator<char>(out), std::istreambuf_iterator<char>());
    }
  }
  // The folder is removed on every path, including a failed spawn or a nonzero exit.
  RemoveTree(dir);
  return result;
}

}  // namespace plat::testing

#include <iconv.h>

namespace plat::testing {

IconvConverter::IconvConverter(const char* from, const char* to) {
  // iconv_open takes the target encoding first.
  iconv_t cd = ::iconv_open(to, from);
  if (cd != reinterpret_cast<iconv_t>(-1)) handle_ = cd;
}

IconvConverter::~IconvConverter() {
  if (handle_) ::iconv_close(static_cast<iconv_t>(handle_));
}

long IconvConverter::Convert(const char* input, std::size_t length, char* output,
                             std::size_t capacity) {
  if (!handle_) return -1;
  iconv_t cd = static_cast<iconv_t>(handle_);
  ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* in = const_cast<char*>(input);
  char* out = output;
  std::size_t in_left = length, out_left = capacity;
  // An output too small for the whole input or an invalid sequence gives -1, and any partial
  // output is not reported.
  if (::iconv(cd, &in, &in_left, &out, &out_left) == static_cast<std::size_t>(-1)) return -1;
  // The answer is bytes used: capacity 10 with 4 left gives 6.
  return static_cast<long>(capacity - out_left);
}

}  // namespace plat::testing
