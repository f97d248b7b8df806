// TraceConsumerFileC: writing lines, counter and timer lines, word patterns and the setters.
#include "common/kitcore/trace_file.h"

#include <cstdarg>
#include <cstring>

#include "common/foundation/arg_list.h"
#include "common/foundation/text_conversions.h"
#include "common/kitcore/trace_file_time.h"
#include "common/kitcore/tracer_channels.h"
#include "platform/sysinfo.h"

namespace {

using Guard = SpinLockGuardM<RecursiveSpinLockC>;

// Four fraction digits and no separators: 20260110T101502.1234Z.
constexpr std::uint32_t kTimeOfDayStampFlags = 4;

// An argument list built from a printf-style format and its arguments.
ArgListC BuildArguments(const char* format, ...) {
  // The same format string is later passed to WriteTraceLine together with this list. It goes
  // through FromSystem8 before MakeArgList reads the values, and va_end runs before the list is
  // returned.
  ArgListC arguments;
  va_list values;
  va_start(values, format);
  MakeArgList(&arguments, FromSystem8(format), values);
  va_end(values);
  return arguments;
}

// "%lu.%04lu" of a count of ticks: whole seconds and ten-thousandths.
std::string SecondsText(std::int64_t ticks, std::int64_t frequency) {
  // Negative tick counts print as 0, as both parts are printed unsigned; callers pass a positive
  // frequency. With frequency 10000 and 23456 ticks the result is "2.3456". With frequency 1000000
  // and 2500000 ticks it is 2 and 500000 × 10000 / 1000000 = 5000, giving "2.5000".
  if (ticks < 0) ticks = 0;
  char text[48];
  std::snprintf(text, sizeof text, "%lu.%04lu", static_cast<unsigned long>(ticks / frequency),
                static_cast<unsigned long>((ticks % frequency) * 10000 / frequency));
  return text;
}

}  // namespace

// Keeps the low 16 bits of the error number under the fixed top bits: error 2 gives 0xE0000002,
// and any bits above 0xFFFF are dropped.
std::uint32_t TraceErrnoStatus(int error_number) {
  return 0xE0000000u | (static_cast<std::uint32_t>(error_number) & 0xFFFFu);
}

TraceConsumerFileC::TraceConsumerFileC(TraceControllerC* controller) : controller_(controller) {}

// Closes without taking the controller's lock, unlike Close.
TraceConsumerFileC::~TraceConsumerFileC() { CloseFile(); }

void TraceConsumerFileC::Close() {
  Guard hold(controller_->Lock());
  CloseFile();
}

// Callers hold the lock or are the destructor. Clearing open_name_ makes OpenFileName report no
// file. The next WriteTraceLine, seeing file_ null, opens a file again.
void TraceConsumerFileC::CloseFile() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  open_name_.clear();
}

// ---- Lines -------------------------------------------------------------------------------------

std::string TraceConsumerFileC::LinePrefix(const char* channel) {
  // Times are relative to the first prefix built, and the frequency is asked for again until it is
  // positive. Parts come in a fixed order: timestamp, delta, pid, thread, channel, then ": " if
  // anything was written. With frequency 1000 and lines at 0, 1000 and 2500 ticks, timestamps with
  // deltas give "2.5000 (+1.5000): " for the third line.
  std::int64_t now = 0;
  controller_->GetTime(&now);
  if (frequency_ <= 0) controller_->GetTimeFrequency(&frequency_);
  if (!first_time_taken_) {
    first_time_taken_ = true;
    first_time_ = now;
  }
  const std::int64_t relative = now - first_time_;
  std::string prefix;
  // Adds the separator only when something precedes it, so the prefix never starts with one.
  const auto separate = [&prefix](const char* separator) {
    if (!prefix.empty()) prefix += separator;
  };
  if (flags_.timestamp && frequency_ > 0) {
    // With timeofday on, the timestamp is the wall-clock date and time with four fraction digits
    // instead of the relative seconds; the delta stays relative.
    prefix += flags_.timeofday ? ToUtf8(DateTimeText(DateTimeC::Now(false), kTimeOfDayStampFlags))
                               : SecondsText(relative, frequency_);
  }
  if (flags_.timedeltas && frequency_ > 0) {
    if (flags_.timestamp) {
      separate(" ");
      prefix += "(";
    }
    prefix += "+" + SecondsText(relative - last_time_, frequency_);
    if (flags_.timestamp) prefix += ")";
  }
  char text[64];
  if (flags_.show_process) {
    separate(", ");
    std::int32_t process_id = 0;
    controller_->GetProcessId(&process_id);
    // Cast through uint32 so a negative id prints as its unsigned value.
    std::snprintf(text, sizeof text, "pid %lu",
                  static_cast<unsigned long>(static_cast<std::uint32_t>(process_id)));
    prefix += text;
  }
  if (flags_.show_threads) {
    separate(", ");
    std::snprintf(text, sizeof text, "thread %lu",
                  static_cast<unsigned long>(plat::GetCurrentThreadId()));
    prefix += text;
  }
  if (flags_.show_class) {
    separate(" ");
    prefix += "(";
    prefix += channel != nullptr ? channel : "";
    prefix += ")";
  }
  if (!prefix.empty()) prefix += ": ";
  // Stored even when deltas are off, so turning them on later measures from the last line written.
  last_time_ = relative;
  return prefix;
}

// Holds the lock for the whole line. A file is opened on first use; a nonzero status from
// OpenTraceFile is returned and the line is dropped.
std::uint32_t TraceConsumerFileC::WriteTraceLine(const char* channel, std::int32_t indent,
                                                 const char* format, const ArgListC& arguments) {
  Guard hold(controller_->Lock());
  if (file_ == nullptr) {
    if (const std::uint32_t status = OpenTraceFile()) return status;
  }
  std::string line;
  if (flags_.timestamp || flags_.timedeltas || flags_.show_process || flags_.show_threads ||
      flags_.show_class) {
    line = LinePrefix(channel);
  }
  std::int32_t blanks = indent;
  // A positive max_indent_ wraps deep indents: with 8, indent 10 gives 2 blanks. A zero or
  // negative indent gives none.
  if (max_indent_ > 0) blanks %= max_indent_;
  if (blanks > 0) line.append(static_cast<std::size_t>(blanks), ' ');
  line += ToUtf8(StringC::Format(FromSystem8(format != nullptr ? format : ""), arguments));
  line += '\n';
  // One write per line keeps lines whole; write errors are not reported.
  std::fwrite(line.data(), 1, line.size(), file_);
  // Counts before comparing: with 3 the file is flushed after every third line, and with 1, 0 or a
  // negative value after each line.
  if (++lines_since_flush_ >= flush_frequency_) {
    std::fflush(file_);
    lines_since_flush_ = 0;
  }
  return 0;
}

// Takes the recursive lock, which WriteTraceLine takes again below. A channel whose timer total is
// nonzero is treated as a timer: it gives a timer line when trace_timers is on and nothing
// otherwise, never a counter line.
void TraceConsumerFileC::CounterChanged(const char* channel, std::int32_t indent) {
  Guard hold(controller_->Lock());
  if (!flags_.trace_timers && !flags_.trace_counters) return;
  TraceValuesT* values = nullptr;
  if (controller_->LookupChannel(channel, &values) != 0 || values == nullptr) return;
  const long counter = values->counter.load(std::memory_order_relaxed);
  const std::int64_t total = values->timer_total.load(std::memory_order_relaxed);
  if (total != 0) {
    if (!flags_.trace_timers) return;
    if (frequency_ <= 0) controller_->GetTimeFrequency(&frequency_);
    if (frequency_ <= 0) return;
    // The part below the second in microseconds, whatever the clock's frequency.
    const long seconds = static_cast<long>(total / frequency_);
    // A total of 2500000 ticks at 1000000 per second is 2 seconds and 500000 microseconds, printed
    // as "2.500000". A total of 2500 at 1000 per second gives the same.
    const long microseconds = static_cast<long>((total % frequency_) * 1000000 / frequency_);
    const char* format = "timer %s interval %ld, total %ld.%06ld";
    WriteTraceLine(channel, indent, format,
                   BuildArguments(format, channel, counter, seconds, microseconds));
  } else if (flags_.trace_counters) {
    const char* format = "counter %s now %ld";
    WriteTraceLine(channel, indent, format, BuildArguments(format, channel, counter));
  }
}

// Strips the detail prefix, then compares each '/'-separated part of the name, whole part against
// whole pattern, with every word pattern. The first match enables the channel for this consumer.
// Pattern "net" matches "app/net/send" but not "app/network".
void TraceConsumerFileC::ChannelCreated(const char* channel) {
  Guard hold(controller_->Lock());
  if (word_patterns_.empty() || channel == nullptr || channel[0] == '\0') return;
  int detail = -1;
  const std::string name = SkipTraceDetailPrefix(channel, &detail);
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = name.find('/', start);
    const std::string part =
        name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    for (const std::string& pattern : word_patterns_) {
      if (part == pattern) {
        controller_->EnableChannel(this, channel);
        return;
      }
    }
    if (slash == std::string::npos) return;
    start = slash + 1;
  }
}

// ---- Setters -----------------------------------------------------------------------------------

std::uint32_t TraceConsumerFileC::SetTimestamp(std::uint8_t value) {
  Guard hold(controller_->Lock());
  flags_.timestamp = value;
  return 0;
}

std::uint32_t TraceConsumerFileC::SetTimeDeltas(std::uint8_t value) {
  Guard hold(controller_->Lock());
  flags_.timedeltas = value;
  return 0;
}

std::uint32_t TraceConsumerFileC::SetTraceTimers(std::uint8_t value) {
  Guard hold(controller_->Lock());
  flags_.trace_timers = value;
  return 0;
}

std::uint32_t TraceConsumerFileC::SetTraceCounters(std::uint8_t value) {
  Guard hold(controller_->Lock());
  flags_.trace_counters = value;
  return 0;
}

// Closing here makes the next line open a file under the new pattern; a null pattern is stored as
// empty.
std::uint32_t TraceConsumerFileC::SetFileName(const char* pattern) {
  Guard hold(controller_->Lock());
  pattern_ = pattern != nullptr ? pattern : "";
  CloseFile();
  return 0;
}

// The value is not checked; WriteTraceLine flushes after each line when it is 0 or negative.
std::uint32_t TraceConsumerFileC::SetFlushFrequency(std::int32_t lines) {
  Guard hold(controller_->Lock());
  flush_frequency_ = lines;
  return 0;
}

std::uint32_t TraceConsumerFileC::SetMaxIndent(std::int32_t indent) {
  Guard hold(controller_->Lock());
  max_indent_ = indent;
  return 0;
}

std::uint32_t TraceConsumerFileC::SetMaxDetail(std::int32_t detail) {
  Guard hold(controller_->Lock());
  max_detail_ = detail;
  return 0;
}

void TraceConsumerFileC::GetMaxDetail(std::int32_t* detail) {
  Guard hold(controller_->Lock());
  if (detail != nullptr) *detail = max_detail_;
}

void TraceConsumerFileC::SetShowProcess(std::uint8_t value) {
  Guard hold(controller_->Lock());
  flags_.show_process = value;
}

void TraceConsumerFileC::SetShowThreads(std::uint8_t value) {
  Guard hold(controller_->Lock());
  flags_.show_threads = value;
}

// The time of day appears only as the timestamp, so turning it on turns timestamps on. Turning it
// off leaves timestamps as they are.
void TraceConsumerFileC::SetTimeOfDay(std::uint8_t value) {
  Guard hold(controller_->Lock());
  flags_.timeofday = value;
  if (value != 0) flags_.timestamp = 1;
}

void TraceConsumerFileC::SetShowClass(std::uint8_t value) {
  Guard hold(controller_->Lock());
  flags_.show_class = value;
}

// ---- Inspection --------------------------------------------------------------------------------

std::string TraceConsumerFileC::OpenFileName() {
  // open_name_ is empty while no file is open. This and the other getters return copies made under
  // the lock.
  Guard hold(controller_->Lock());
  return open_name_;
}

std::string TraceConsumerFileC::FileNamePattern() {
  Guard hold(controller_->Lock());
  return pattern_;
}

std::vector<std::string> TraceConsumerFileC::WordPatterns() {
  Guard hold(controller_->Lock());
  return word_patterns_;
}

std::int32_t TraceConsumerFileC::FlushFrequency() {
  Guard hold(controller_->Lock());
  return flush_frequency_;
}

std::int32_t TraceConsumerFileC::MaxIndent() {
  Guard hold(controller_->Lock());
  return max_indent_;
}

// Unknown names give false, the same result as a flag that is off.
bool TraceConsumerFileC::Flag(const char* name) {
  Guard hold(controller_->Lock());
  const struct {
    const char* name;
    std::uint8_t value;
  } flags[] = {{"timeofday", flags_.timeofday},           {"timestamp", flags_.timestamp},
               {"timedeltas", flags_.timedeltas},         {"trace_timers", flags_.trace_timers},
               {"trace_counters", flags_.trace_counters}, {"show_class", flags_.show_class},
               {"show_process", flags_.show_process},     {"show_threads", flags_.show_threads}};
  for (const auto& flag : flags) {
    if (std::strcmp(flag.name, name) == 0) return flag.value != 0;
  }
  return false;
}
