// The trace file: the tracer's default consumer. It writes every line of the channels enabled for
// it as one text line to a file whose name it builds from a pattern, prefixed with time stamps,
// process, thread and channel as its control variables ask; it reads the trace control file for
// itself and turns counter and timer changes into lines.
//
// Control variables (names without regard to letter case; "timeofday" on also turns
// "timestamp" on):
//   timeofday, timestamp, timedeltas, trace_timers, trace_counters, show_process, show_threads,
//   show_class   flags, 0
//   filename     the file name pattern, "/tmp/%p%t.trc"
//   flush_freq   the file is flushed after this many lines, 1
//   max_indent   the indent depth is taken modulo this value when above 0, 16
//   max_detail   the consumer's level in the tracer once the control file is loaded, 9
// A value is read by its first character: a digit gives the number the text starts with; F, N,
// f, n give 0; T, Y, t, y give 1; anything else is invalid and changes nothing ("filename" takes
// any text). Flags keep the low 8 bits of the number.
//
// The control file: lines of at most 255 characters (longer ones are read in pieces); "#" starts
// a comment; "-channel" disables a channel, "+channel" or a line without "=" enables it,
// "name = value" sets a control variable; a channel setting "*word" (or "*/word") enables every
// channel created afterwards that has the word as one of its parts.
//
// The file name pattern: "%d" the local date (YYYYMMDD), "%t" the local time (hhmmss), "%p" the
// process id, "%u" a unique name (nothing on the first attempt, then 1, 2, ...; the file must be
// new), "%_" followed by a code letter adds "_" before that code from the second attempt on; a
// "%" before any other character is dropped. Up to 100 attempts are made.
//
// The file is opened so that no other user can send the lines elsewhere: without following a
// link, in a directory only the process's user (or root) can write, created with permissions for
// the user only, or, existing, a plain file of the user, appended to. A directory others can
// write to (the Linux /tmp among them) is refused, and the consumer stops.
//
// All state is guarded by the controller's lock, which the tracer holds while it dispatches.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/foundation/string_handle.h"
#include "common/kitcore_api/tracer.h"

class TraceControllerC;

inline constexpr char kDefaultTraceFilePattern[] = "/tmp/%p%t.trc";

// The run time's error number for an invalid argument (EINVAL), also given for a file name that
// does not fit a path.
inline constexpr int kInvalidArgumentErrno = 22;

// The status of a failed C run-time call: 0xE0000000 | (errno & 0xFFFF).
std::uint32_t TraceErrnoStatus(int error_number);

// The name of one attempt of a file name pattern, with the process id and the local time given;
// *unique tells whether the pattern asks for a new file. Empty when the name would not fit a path
// of 260 characters.
std::string ExpandTraceFilePattern(const std::string& pattern, unsigned attempt,
                                   std::uint32_t process_id, int year, int month, int day, int hour,
                                   int minute, int second, bool* unique);

class TraceConsumerFileC final : public TraceDefaultConsumerI {
 public:
  // The controller gives the clock, the process id and the channels; its lock guards this
  // consumer's state.
  explicit TraceConsumerFileC(TraceControllerC* controller);
  ~TraceConsumerFileC();
  TraceConsumerFileC(const TraceConsumerFileC&) = delete;
  TraceConsumerFileC& operator=(const TraceConsumerFileC&) = delete;

  std::uint32_t WriteTraceLine(const char* channel, std::int32_t indent, const char* format,
                               const ArgListC& arguments) override;
  void CounterChanged(const char* channel, std::int32_t indent) override;
  void ChannelCreated(const char* channel) override;

  std::uint32_t SetTraceControlVariable(const char* name, const char* value) override;
  std::uint32_t SetTimestamp(std::uint8_t value) override;
  std::uint32_t SetTimeDeltas(std::uint8_t value) override;
  std::uint32_t SetTraceTimers(std::uint8_t value) override;
  std::uint32_t SetTraceCounters(std::uint8_t value) override;
  std::uint32_t SetFileName(const char* pattern) override;
  std::uint32_t SetFlushFrequency(std::int32_t lines) override;
  std::uint32_t SetMaxIndent(std::int32_t indent) override;
  std::uint32_t SetMaxDetail(std::int32_t detail) override;

  // Reads a control file (a Windows path) into this consumer's settings and the tracer's
  // channels; the C run time's error status when it cannot be opened (nothing changes then).
  std::uint32_t LoadControlFile(const char* file_name);
  void GetMaxDetail(std::int32_t* detail);
  void SetShowProcess(std::uint8_t value);
  void SetShowThreads(std::uint8_t value);
  void SetTimeOfDay(std::uint8_t value);
  void SetShowClass(std::uint8_t value);
  // Opens the file of the pattern (see above); 0, or the error status of the last attempt.
  std::uint32_t OpenTraceFile();
  // Flushes and closes the file; the next line opens it again.
  void Close();

  // For tests and diagnostics: the name of the open file (empty when none), the pattern, the
  // word patterns and the numeric settings.
  std::string OpenFileName();
  std::string FileNamePattern();
  std::vector<std::string> WordPatterns();
  std::int32_t FlushFrequency();
  std::int32_t MaxIndent();
  bool Flag(const char* name);

 private:
  struct FlagsT {
    std::uint8_t timeofday = 0;
    std::uint8_t timestamp = 0;
    std::uint8_t timedeltas = 0;
    std::uint8_t trace_counters = 0;
    std::uint8_t trace_timers = 0;
    std::uint8_t show_class = 0;
    std::uint8_t show_process = 0;
    std::uint8_t show_threads = 0;
  };

  void CloseFile();
  // The time stamp, delta, process, thread and channel prefix of a line (with its ": ").
  std::string LinePrefix(const char* channel);
  void HandleControlLine(std::string line);
  void HandleChannelSetting(const std::string& setting);

  TraceControllerC* controller_;
  std::FILE* file_ = nullptr;
  std::string open_name_;
  std::string pattern_ = kDefaultTraceFilePattern;
  FlagsT flags_;
  // Clock readings: the first prefixed line's, and the relative time of the previous one.
  bool first_time_taken_ = false;
  std::int64_t first_time_ = 0;
  std::int64_t last_time_ = 0;
  std::int64_t frequency_ = 0;  // 0: not asked yet
  std::int32_t flush_frequency_ = 1;
  std::int32_t lines_since_flush_ = 0;
  std::int32_t max_indent_ = 16;
  std::int32_t max_detail_ = kMaxTraceLevel;
  std::vector<std::string> word_patterns_;
};
