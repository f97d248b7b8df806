// TraceConsumerFileC: the file name pattern and opening the trace file.
#include <cstdio>

#include "common/kitcore/trace_file.h"
#include "common/kitcore/tracer_channels.h"
#include "common/runtime/timestamp.h"
#include "platform/fs.h"
#include "platform/sysinfo.h"

namespace {

using Guard = SpinLockGuardM<RecursiveSpinLockC>;

// Attempts differ only through the %u and %_ codes; without them all 100 attempts open the same
// name.
constexpr unsigned kOpenAttempts = 100;

}  // namespace

// Codes are expanded in one pass from left to right; *unique is cleared first and set only by a
// "%u" code, whatever the attempt.
std::string ExpandTraceFilePattern(const std::string& pattern, unsigned attempt,
                                   std::uint32_t process_id, int year, int month, int day, int hour,
                                   int minute, int second, bool* unique) {
  *unique = false;
  std::string name;
  char text[32];
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') {
      name += pattern[i];
      continue;
    }
    if (++i == pattern.size()) break;  // a final "%" is dropped
    char code = pattern[i];
    // "%_" only puts "_" before the next code on attempts after the first; a "%_" at the very end
    // adds at most that "_".
    if (code == '_') {
      if (attempt > 0) name += '_';
      if (++i == pattern.size()) break;
      code = pattern[i];
    }
    switch (code) {
      case 'd':
        std::snprintf(text, sizeof text, "%04d%02d%02d", year, month, day);
        name += text;
        break;
      case 't':
        std::snprintf(text, sizeof text, "%02d%02d%02d", hour, minute, second);
        name += text;
        break;
      case 'p':
        std::snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(process_id));
        name += text;
        break;
      // Attempt 0 adds nothing, so "trace%u.log" gives "trace.log", then "trace1.log",
      // "trace2.log" and so on.
      case 'u':
        *unique = true;
        if (attempt > 0) name += std::to_string(attempt);
        break;
      // Any other character stands for itself, so "%%" yields a single "%".
      default:
        name += code;
        break;
    }
  }
  // The name, with its NUL, must fit a path of MAX_PATH characters.
  if (name.size() >= plat::MAX_PATH) return std::string();
  return name;
}

std::uint32_t TraceConsumerFileC::OpenTraceFile() {
  Guard hold(controller_->Lock());
  // Any open file is closed first, even when every attempt then fails.
  CloseFile();
  // One clock reading serves all attempts, so %d and %t stay fixed while %u counts up.
  const DateTimeC now = DateTimeC::Now(true);
  const std::uint32_t process_id = plat::GetCurrentProcessId();
  int error = kInvalidArgumentErrno;
  for (unsigned attempt = 0; attempt < kOpenAttempts; ++attempt) {
    bool unique = false;
    const std::string name =
        ExpandTraceFilePattern(pattern_, attempt, process_id, now.Year(), now.Month(), now.Day(),
                               now.Hour(), now.Minute(), now.Second(), &unique);
    // A name too long for a path counts as EINVAL, and the next attempts are still made.
    if (name.empty()) {
      error = kInvalidArgumentErrno;
      continue;
    }
    // Text mode: each line feed reaches the file as CR LF. A unique name must be a new file.
    std::FILE* file = plat::crt::OpenPrivateFile(name.c_str(), unique ? "axt" : "at");
    if (file != nullptr) {
      file_ = file;
      open_name_ = name;
      lines_since_flush_ = 0;
      return 0;
    }
    // Only the last failure's errno is kept for the returned status.
    error = plat::crt::GetErrno();
  }
  return TraceErrnoStatus(error);
}
