// The forked child that runs a body as a process of its own.
#include "platform/testing/child_process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace plat::testing {
namespace {

TEST(RunInForkedChildTest, AnswersTheChildsStatusAndWhatItWroteToEachStream) {
  const pid_t parent = ::getpid();
  // More than a pipe holds, so that the child writes while the parent reads.
  const std::string long_text(300 * 1024, 'x');
  const auto result = RunInForkedChild([&](std::ostream& out, std::ostream& err) {
    out << (::getpid() != parent ? "own process\n" : "same process\n") << long_text;
    err << "a complaint";
    return 3;
  });
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->exit_code, 3);
  EXPECT_EQ(result->out, "own process\n" + long_text);
  EXPECT_EQ(result->err, "a complaint");
}

TEST(RunInForkedChildTest, AChildPastItsTimeOutIsKilledAndAnswersMinusOne) {
  const auto result = RunInForkedChild(
      [](std::ostream& out, std::ostream&) {
        out << "started";
        out.flush();
        std::this_thread::sleep_for(std::chrono::seconds(50));
        return 0;
      },
      std::chrono::milliseconds(200));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->exit_code, -1);
}

}  // namespace
}  // namespace plat::testing
