// The process tracer's control file (".trace"): the input is the file, loaded by a tracer's
// Initialize as a program's start-up loads it. The tracer then creates the channels the file's
// lines name and a few of its own, and writes, indents, counts and times through them into a
// trace file in the fuzz machine root (whatever file name the control file gave).
//
// Checks: no channel setting, control variable or file name pattern reads or writes out of
// bounds or overflows; an expanded file name fits a path; the indent depth comes back to zero.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/foundation/arg_list.h"
#include "common/kitcore/trace_file.h"
#include "common/kitcore/tracer_process.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_root.h"
#include "fuzz/fuzz_target.h"
#include "platform/fs.h"

namespace {

constexpr const char* kOwnChannels[] = {
    "Agent", "Agent/Download", "Agent/Download/Http", "2,Agent/Download/Http/Proxy",
    "0,Net", "Net/Socket"};
// Lines of the file used as channel names, at most.
constexpr int kMaxFileChannels = 8;

void Exercise(TracerC* tracer, const char* channel) {
  TracerI& api = *tracer;
  // A fresh handle per call, so that each looks the channel up by its text.
  TraceValuesT* handle = nullptr;
  api.IsEnabled(channel, &handle);
  handle = nullptr;
  if (api.Enter(channel, &handle)) api.Leave();
  handle = nullptr;
  api.Write(channel, &handle, "%s", MakeTextArgList("a line"));
  handle = nullptr;
  api.AddToCounter(channel, &handle, 3);
  api.SubtractFromCounter(channel, &handle, 1);
  if (api.StartTimer(channel, &handle)) api.StopTimer(channel, &handle);
  std::int32_t counter = 0;
  std::int64_t total = 0, frequency = 0;
  api.GetCounterValues(channel, &handle, &counter, &total, &frequency);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string control = fuzz::WriteInputFile("agent.trace", text);
  const std::string trace = fuzz::InputPath("agent.trc");
  {
    TracerC tracer;
    FUZZ_CHECK(tracer.Initialize("agent", control.c_str(), "fuzz") == 0);
    TraceConsumerFileC* file = tracer.FileConsumer();

    // The file name pattern the control file gave, expanded as the consumer would.
    for (unsigned attempt = 0; attempt < 3; ++attempt) {
      bool unique = false;
      const std::string name = ExpandTraceFilePattern(file->FileNamePattern(), attempt, 4242, 2024,
                                                      2, 29, 23, 59, 59, &unique);
      FUZZ_CHECK(name.size() <= 260);
    }
    // Lines go to the fuzz root, not to where the control file points.
    file->SetFileName(trace.c_str());

    for (const char* channel : kOwnChannels) Exercise(&tracer, channel);
    std::size_t start = 0;
    for (int i = 0; i < kMaxFileChannels && start < text.size(); ++i) {
      std::size_t end = text.find('\n', start);
      if (end == std::string_view::npos) end = text.size();
      const std::string line(text.substr(start, end - start));
      Exercise(&tracer, line.c_str());
      start = end + 1;
    }
    FUZZ_CHECK(tracer.IndentDepth() == 0);
  }
  const std::u16string wide(trace.begin(), trace.end());
  plat::DeleteFileW(wide.c_str());
  return 0;
}
