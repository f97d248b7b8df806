/*
 * Sends the formatted trace text and user messages of a process to a trace file, a console or a
 * message box. Their shared state is one OutputStateT per process-services object, reached through
 * State(), with separate locks for trace output, message output, the console and the file name.
 * Trace text passes from TracePrintf to TraceWrite and then to a sink that adds an elapsed-time
 * prefix and indentation at each line start, before it reaches the file or the console. The first
 * trace write starts the file, and the file's header is written through that same path while the
 * recursive trace lock is still held.
 */
#include "common/appprefs/trace_output.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <vector>

#include "common/appprefs/app_settings.h"
#include "common/appprefs/trace_flags.h"
#include "common/foundation/arg_list.h"
#include "common/foundation/encoding_names.h"
#include "common/foundation/string_handle.h"
#include "common/runtime/app_context.h"
#include "common/runtime/error_report.h"
#include "common/runtime/paths.h"
#include "common/runtime/process_helpers.h"
#include "common/runtime/process_info.h"
#include "common/runtime/process_services.h"
#include "common/runtime/spin_lock.h"
#include "common/runtime/version_banner.h"
#include "platform/console.h"
#include "platform/crt.h"
#include "platform/fs.h"
#include "platform/ui.h"

namespace {

// Used when KRTRACEFILE is unset or empty.
constexpr char kDefaultTraceFileName[] = "krtrace.txt";
constexpr char kUnknown[] = "<unknown>";
// Each tab becomes exactly this many blanks, whatever its column.
constexpr int kTabWidth = 8;
// Indentation beyond this many blanks says nothing more.
constexpr int kMaxIndent = 1024;

// Each message id is paired with the text GetCatalogMessage is given as its default.
constexpr std::uint32_t kMsgConsoleTitle = 0xE0A303ED;
constexpr char kConsoleTitleText[] = "Parcel Steward - Output";
constexpr std::uint32_t kMsgOutputCaption = 0xE0A303EE;
constexpr char kOutputCaptionText[] = "OUTPUT";
constexpr std::uint32_t kMsgTraceFileFailed = 0xE0A303EF;
constexpr char kTraceFileFailedText[] = "Failed to open trace file";

constexpr plat::DWORD kConsoleMode = 8;
constexpr plat::UINT kMessageBoxStyle = plat::MB_TASKMODAL | plat::MB_ICONERROR;

// The output state of a process object, which closes the trace file and frees the console when
// it ends. Trace fields are guarded by the trace lock, message fields by the message lock, the
// console by its own lock; the elapsed-time fields are written only when a trace file starts.
struct OutputStateT {
  // late is fixed when the state is made and is never reset, not even by
  // ResetTraceOutputForTesting.
  explicit OutputStateT(bool late) : late(late) {}
  ~OutputStateT() {
    if (trace_file) std::fclose(trace_file);
    if (console) plat::FreeConsole();
  }
  OutputStateT(const OutputStateT&) = delete;
  OutputStateT& operator=(const OutputStateT&) = delete;

  // Made after its process object began to end (or after the program's ended): its trace text is
  // dropped, since starting the trace file again would empty it.
  const bool late;

  RecursiveSpinLockC trace_lock;
  OutputBufferT trace_buffer;
  std::FILE* trace_file = nullptr;
  bool trace_to_console = false;
  bool open_failure_shown = false;

  RecursiveSpinLockC message_lock;
  OutputBufferT message_buffer;
  bool output_to_console = false;

  std::mutex console_lock;
  bool console_opened = false;
  plat::HANDLE console = nullptr;

  std::mutex name_lock;
  std::optional<std::string> trace_file_name;

  // Atomic because AppendElapsedTime also runs for messages, under the message lock rather than
  // the trace lock.
  std::atomic<bool> elapsed_time = false;
  TimeOfDayT start_time{};
};

constinit ProcessServiceKeyT kOutputStateKey{"trace and message output"};

// The state is made on first use; with no current services object, late follows whether the
// program has ended.
OutputStateT& State() {
  return ProcessServicesC::Get<OutputStateT>(kOutputStateKey, [] {
    const ProcessServicesC* current = ProcessServicesC::Current();
    const bool late = current != nullptr ? current->Ending() : ProcessServicesC::ProgramEnded();
    return std::make_unique<ProcessServiceM<OutputStateT>>(late);
  });
}

// Null until a console is opened, and also when its output handle was invalid.
plat::HANDLE ConsoleHandle() {
  OutputStateT& state = State();
  std::lock_guard guard(state.console_lock);
  return state.console;
}

// Converted to system code page bytes for the ANSI console and message box calls.
std::string CatalogText(std::uint32_t id, const char* default_text) {
  StringC text;
  GetCatalogMessage(&text, id, default_text);
  Sys8StringBufC bytes(text);
  return bytes.Text();
}

void AppendElapsedTime(OutputBufferT* buffer) {
  OutputStateT& state = State();
  if (!state.elapsed_time.load()) return;
  TimeOfDayT now{};
  GetTimeOfDay(&now);
  // The microseconds are borrowed across the second: started at 10.900000 and now 12.050000 gives
  // 2 s and -850000 µs, which becomes 1 s and 150000 µs, printed as "(1.150): ".
  std::int64_t seconds = now.seconds - state.start_time.seconds;
  std::int64_t microseconds = now.microseconds - state.start_time.microseconds;
  if (microseconds < 0) {
    microseconds += 1000000;
    seconds -= 1;
  }
  char prefix[64];
  std::snprintf(prefix, sizeof prefix, "(%lu.%03lu): ", static_cast<unsigned long>(seconds),
                static_cast<unsigned long>(microseconds / 1000));
  buffer->bytes += prefix;
}

// The text of a format and its arguments, in the system code page.
std::string FormatText(const char* format, va_list arguments) {
  const StringC format_text = StringC::FromText(format, kEncSystem8);
  ArgListC list;
  // The va_list is read here, so each TraceWrite can format its arguments only once.
  MakeArgList(&list, format_text, arguments);
  Sys8StringBufC bytes(StringC::Format(format_text, list));
  return std::string(bytes.Text(), bytes.Length());
}

// The closing NUL marks the end for TakeBuffered. It leaves at_line_start unchanged, so a text
// without a final '\n' continues the same line on the next call, without a new prefix.
void Feed(OutputSinkT sink, OutputBufferT* buffer, const std::string& text) {
  for (char c : text) sink(buffer, c);
  sink(buffer, '\0');
}

// The buffered text up to its terminating NUL.
std::string TakeBuffered(OutputBufferT* buffer) {
  // The text is cut at the first NUL, so a NUL inside the formatted text ends the output there.
  std::string text(buffer->bytes.c_str());
  buffer->bytes.clear();
  return text;
}

void WriteToConsole(const std::string& text) {
  plat::DWORD written = 0;
  plat::WriteConsoleA(ConsoleHandle(), text.data(), static_cast<plat::DWORD>(text.size()), &written,
                      nullptr);
}

// Called with the trace lock held.
void StartTraceFileLocked() {
  // Reopening with "wt" empties the file, so each start begins a new trace.
  OutputStateT& state = State();
  if (state.trace_file) {
    std::fclose(state.trace_file);
    state.trace_file = nullptr;
  }
  // Any value of KRTRACETIME, even an empty one, turns on the prefixes, timed from this start.
  if (GetEnvironmentSetting("KRTRACETIME") != nullptr) {
    GetTimeOfDay(&state.start_time);
    state.elapsed_time.store(true);
  } else {
    state.elapsed_time.store(false);
  }
  // Makes the first header line get its prefix, even if earlier text stopped in mid-line.
  state.trace_buffer.at_line_start = true;

  const std::string name = GetTraceFileName();
  state.trace_file = plat::crt::OpenPrivateFile(name.c_str(), "wt");
  if (state.trace_file) {
    // Unbuffered, and each write is also flushed, so the text is in the file when the trace call
    // returns.
    std::setvbuf(state.trace_file, nullptr, _IONBF, 0);
    // This re-enters TraceWrite through TracePrintf. The trace lock is recursive and trace_file is
    // already set, so the header does not start the file again.
    WriteTraceFileHeader();
    return;
  }
  // The failure box is shown once per state. trace_file stays null, so each later TraceWrite tries
  // the open again without showing the box.
  if (!state.open_failure_shown) {
    state.open_failure_shown = true;
    OutputMessage("%s", CatalogText(kMsgTraceFileFailed, kTraceFileFailedText).c_str());
  }
}

// "Www Mmm dd hh:mm:ss yyyy\n", as ctime gives the local time.
std::string CurrentTimeText() {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::int64_t seconds = 0;
  std::int32_t milliseconds = 0;
  plat::crt::CurrentTime(&seconds, &milliseconds);
  plat::crt::TimeFields fields{};
  if (!plat::crt::LocalTime64(seconds, &fields)) return std::string(kUnknown) + "\n";
  char text[64];
  // The modulo keeps the table indexes in range; %3d pads the day of the month with blanks the way
  // ctime does.
  std::snprintf(text, sizeof text, "%.3s %.3s%3d %.2d:%.2d:%.2d %d\n", kDays[fields.tm_wday % 7],
                kMonths[fields.tm_mon % 12], fields.tm_mday, fields.tm_hour, fields.tm_min,
                fields.tm_sec, fields.tm_year + 1900);
  return text;
}

}  // namespace

IndentedTraceC* GetProcessTrace() {
  AppContextC* context = GetAppContext();
  return context ? context->GetTrace() : nullptr;
}

void AppendOutputChar(OutputBufferT* buffer, char c) {
  // The message sink adds the elapsed-time prefix, which is on only while a trace file started
  // with KRTRACETIME, but no indentation or tab expansion.
  if (buffer->at_line_start && c != '\0' && c != '\n') AppendElapsedTime(buffer);
  buffer->bytes += c;
  if (c != '\0') buffer->at_line_start = c == '\n';
}

void TraceIndentSink(OutputBufferT* buffer, char c) {
  if (buffer->at_line_start && c != '\0' && c != '\n') {
    AppendElapsedTime(buffer);
    if (IndentedTraceC* trace = GetProcessTrace()) {
      // The product is taken in long long so that large depths cannot overflow: depth 3 with
      // multiplier 2 gives 6 blanks, and a negative product gives none.
      const long long blanks =
          static_cast<long long>(trace->Depth()) * static_cast<long long>(trace->DepthMultiplier());
      if (blanks > 0)
        buffer->bytes.append(static_cast<std::size_t>(std::min<long long>(blanks, kMaxIndent)),
                             ' ');
    }
  }
  if (c == '\t') {
    buffer->bytes.append(kTabWidth, ' ');
  } else {
    buffer->bytes += c;
  }
  if (c != '\0') buffer->at_line_start = c == '\n';
}

void TracePrintf(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  TraceWrite(&TraceIndentSink, format, arguments);
  va_end(arguments);
}

void TraceWrite(OutputSinkT sink, const char* format, va_list arguments) {
  // An empty format or a missing sink returns before the state is looked up; a late state drops
  // the text.
  if (format == nullptr || *format == '\0' || sink == nullptr) return;
  OutputStateT& state = State();
  if (state.late) return;
  SpinLockGuardM guard(state.trace_lock);

  // The value is read as the console's line count. Once seen, console tracing stays on for this
  // state until the reset, even if the variable goes away.
  if (const char* lines = GetEnvironmentSetting("KRTRACETOCONSOLE")) {
    OpenOutputConsole(std::atoi(lines));
    state.trace_to_console = true;
  }
  // A file is opened only while console tracing is off, and is retried on each call until it
  // opens.
  if (!state.trace_to_console && state.trace_file == nullptr) StartTraceFileLocked();
  const bool to_console = state.trace_to_console && ConsoleHandle() != nullptr;
  // When console tracing is chosen but no console handle exists, the text is dropped; it does not
  // go to a file.
  if (!to_console && state.trace_file == nullptr) return;

  Feed(sink, &state.trace_buffer, FormatText(format, arguments));
  const std::string text = TakeBuffered(&state.trace_buffer);
  if (to_console) {
    WriteToConsole(text);
  } else if (state.trace_file) {
    std::fputs(text.c_str(), state.trace_file);
    std::fflush(state.trace_file);
  }
}

void OutputMessage(const char* format, ...) {
  if (format == nullptr || *format == '\0') return;
  OutputStateT& state = State();
  SpinLockGuardM guard(state.message_lock);

  // Same rule as KRTRACETOCONSOLE, but it turns console output on for messages.
  if (const char* lines = GetEnvironmentSetting("KROUTPUTTOCONSOLE")) {
    OpenOutputConsole(std::atoi(lines));
    state.output_to_console = true;
  }
  va_list arguments;
  va_start(arguments, format);
  const std::string formatted = FormatText(format, arguments);
  va_end(arguments);
  Feed(&AppendOutputChar, &state.message_buffer, formatted);
  std::string text = TakeBuffered(&state.message_buffer);

  const bool console_open = ConsoleHandle() != nullptr;
  // The trailing newline is dropped only when no console exists, so a message box does not end in
  // an empty line.
  if (!console_open && !text.empty() && text.back() == '\n') text.pop_back();
  // A console opened only for tracing does not carry messages: output_to_console must also be set,
  // or the message box is used.
  if (state.output_to_console && console_open) {
    WriteToConsole(text);
  } else {
    plat::MessageBoxA(nullptr, text.c_str(),
                      CatalogText(kMsgOutputCaption, kOutputCaptionText).c_str(), kMessageBoxStyle);
  }
}

void OpenOutputConsole(int lines) {
  OutputStateT& state = State();
  std::lock_guard guard(state.console_lock);
  if (state.console_opened) return;
  // Marked before the attempt, so a failed AllocConsole or an invalid handle is never retried; the
  // line counts of later calls are ignored.
  state.console_opened = true;
  plat::AllocConsole();
  plat::SetConsoleTitleA(CatalogText(kMsgConsoleTitle, kConsoleTitleText).c_str());
  state.console = plat::GetStdHandle(plat::STD_OUTPUT_HANDLE);
  if (state.console == plat::INVALID_HANDLE_VALUE) state.console = nullptr;
  if (state.console == nullptr) return;
  plat::SetConsoleMode(state.console, kConsoleMode);

  plat::CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!plat::GetConsoleScreenBufferInfo(state.console, &info)) return;
  // The buffer only grows: a line count below the current height leaves the buffer and window as
  // they are.
  if (lines < info.dwSize.Y) return;
  // Capped at the largest SHORT. For 3000 lines with a 300-line buffer and a 60-row largest
  // window, the buffer becomes 3000 lines and the window shows 60 rows from its current top.
  const plat::SHORT height = static_cast<plat::SHORT>(std::min(lines, 0x7FFF));
  if (!plat::SetConsoleScreenBufferSize(state.console, plat::COORD{info.dwSize.X, height})) return;
  // The window shows as many of the lines as the console allows: it must lie inside the buffer
  // and may be no taller than the largest window.
  plat::GetConsoleScreenBufferInfo(state.console, &info);
  const int rows = std::min<int>(height, info.dwMaximumWindowSize.Y);
  plat::SMALL_RECT window{info.srWindow.Left, info.srWindow.Top, info.srWindow.Right,
                          static_cast<plat::SHORT>(info.srWindow.Top + rows - 1)};
  plat::SetConsoleWindowInfo(state.console, 1, &window);
}

std::string GetTraceFileName() {
  OutputStateT& state = State();
  std::lock_guard guard(state.name_lock);
  // The name is chosen once per state; a later change to KRTRACEFILE counts only after
  // ResetTraceOutputForTesting.
  if (!state.trace_file_name) {
    const char* name = GetEnvironmentSetting("KRTRACEFILE");
    state.trace_file_name = name != nullptr && *name != '\0' ? name : kDefaultTraceFileName;
  }
  return *state.trace_file_name;
}

// Restarting empties the file and writes a new header; nothing happens for a late state.
void StartTraceFile() {
  OutputStateT& state = State();
  if (state.late) return;
  SpinLockGuardM guard(state.trace_lock);
  StartTraceFileLocked();
}

void WriteTraceFileHeader() {
  TracePrintf("%s for %s trace file\n",
              Sys8StringBufC(GetVersionBannerText(kBannerNameVersion)).Text(),
              Sys8StringBufC(GetVersionBannerText(kBannerPlatform)).Text());
  TracePrintf("%s\n\n", Sys8StringBufC(GetVersionBannerText(kBannerCopyright)).Text());
  TracePrintf("Trace generated on %s on %s", kUnknown, CurrentTimeText().c_str());

  const char* directory = GetProgramDirectory();
  const char* file_name = GetProgramFileName();
  std::string joined = directory ? directory : kUnknown;
  std::vector<char> buffer(joined.begin(), joined.end());
  buffer.push_back('\0');
  const std::string name = file_name ? file_name : kUnknown;
  // Sized for the directory, the name, one separator and the NUL. If JoinPath fails, the directory
  // alone (or "<unknown>") is shown.
  std::vector<char> out(joined.size() + name.size() + 2);
  if (JoinPath(buffer.data(), name.c_str(), out.data(), out.size())) joined = out.data();
  TracePrintf("Application: %s\n", joined.c_str());
  const char* windows = GetWindowsDirectoryText();
  TracePrintf("Preferences directory: %s\n", windows ? windows : kUnknown);
  const char* start = GetStartDirectory();
  TracePrintf("Working directory: %s\n", start ? start : kUnknown);

  TracePrintf("Environment:\n");
  bool any = false;
  // Only these three switches are listed; KRTRACEFILE and KRTRACETIME are not shown.
  for (const char* switch_name : {"KRTRACE", "KROUTPUTTOCONSOLE", "KRTRACETOCONSOLE"}) {
    if (const char* value = GetEnvironmentSetting(switch_name)) {
      const std::string copy = value;  // the next lookup reuses the thread's text
      TracePrintf("\t%s=%s\n", switch_name, copy.c_str());
      any = true;
    }
  }
  if (!any) TracePrintf("\t(none)\n");
  // No preference is listed: the list of (section, key) pairs to show is empty.
  TracePrintf("Preferences:\n");
  TracePrintf("\t(none)\n");
  TracePrintf("\n");
}

// Takes the same arguments as TracePrintf and ignores them, so it can stand where tracing is off.
void NullTrace(const char* /*format*/, ...) {}

void ResetTraceOutputForTesting() {
  // Each group is cleared under its own lock; the console is freed and the file name forgotten, so
  // the next trace reads KRTRACEFILE again. late and start_time keep their values.
  OutputStateT& state = State();
  {
    SpinLockGuardM guard(state.trace_lock);
    if (state.trace_file) std::fclose(state.trace_file);
    state.trace_file = nullptr;
    state.trace_to_console = false;
    state.open_failure_shown = false;
    state.trace_buffer = OutputBufferT();
    state.elapsed_time.store(false);
  }
  {
    SpinLockGuardM guard(state.message_lock);
    state.output_to_console = false;
    state.message_buffer = OutputBufferT();
  }
  {
    std::lock_guard guard(state.console_lock);
    if (state.console) plat::FreeConsole();
    state.console = nullptr;
    state.console_opened = false;
  }
  std::lock_guard guard(state.name_lock);
  state.trace_file_name.reset();
}
