// TraceConsumerFileC: the control variables and the trace control file.
#include <cstdio>
#include <cstring>
#include <limits>

#include "common/kitcore/trace_file.h"
#include "common/kitcore/tracer_channels.h"
#include "platform/fs.h"

namespace {

using Guard = SpinLockGuardM<RecursiveSpinLockC>;

// A line of the control file is read in pieces of at most this many characters.
constexpr std::size_t kControlLineLength = 255;

// The six ASCII white-space characters; used to trim control-file lines and the name and value
// around "=".
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Both strings must end together: the loop stops at the first NUL of either, so "timestamp" never
// matches "timestampx" or "time". Only A to Z are folded.
bool EqualsIgnoringCase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(*a) != lower(*b)) return false;
  }
  return *a == *b;
}

// The value of a control variable's text: a digit gives the decimal number the text starts with
// (held at the largest int32), F/N give 0, T/Y give 1; false for anything else.
bool ParseControlValue(const char* text, std::int32_t* value) {
  // A null or empty text has no first digit or letter and so is invalid; a leading sign, as in
  // "-5", is invalid too.
  if (text == nullptr) return false;
  const char first = text[0];
  if (first >= '0' && first <= '9') {
    std::int64_t number = 0;
    for (const char* c = text; *c >= '0' && *c <= '9'; ++c) {
      number = number * 10 + (*c - '0');
      // Clamping inside the loop keeps the 64-bit sum from overflowing however many digits follow,
      // so "99999999999" gives 2147483647.
      if (number > std::numeric_limits<std::int32_t>::max()) {
        number = std::numeric_limits<std::int32_t>::max();
      }
    }
    *value = static_cast<std::int32_t>(number);
    return true;
  }
  if (first == 'F' || first == 'N' || first == 'f' || first == 'n') {
    *value = 0;
    return true;
  }
  if (first == 'T' || first == 'Y' || first == 't' || first == 'y') {
    *value = 1;
    return true;
  }
  return false;
}

std::string TrimRight(std::string text) {
  while (!text.empty() && IsBlank(text.back())) text.pop_back();
  return text;
}

std::string TrimLeft(const std::string& text) {
  std::size_t start = 0;
  while (start < text.size() && IsBlank(text[start])) ++start;
  return text.substr(start);
}

}  // namespace

// A null name is refused before the lock is taken. Once the name is known, the call returns 0 even
// when the value is rejected.
std::uint32_t TraceConsumerFileC::SetTraceControlVariable(const char* name, const char* value) {
  if (name == nullptr) return kTraceNoSuchVariable;
  Guard hold(controller_->Lock());
  // A null value stores an empty pattern; the lock is recursive, so setters called while it is
  // held may take it again.
  if (EqualsIgnoringCase(name, "filename")) return SetFileName(value != nullptr ? value : "");

  // The name picks a member pointer, either one of the eight flags or one of the three numbers
  // below; the two lists share no name, so at most one pointer is set.
  std::uint8_t FlagsT::*flag = nullptr;
  if (EqualsIgnoringCase(name, "timeofday")) {
    flag = &FlagsT::timeofday;
  } else if (EqualsIgnoringCase(name, "timestamp")) {
    flag = &FlagsT::timestamp;
  } else if (EqualsIgnoringCase(name, "timedeltas")) {
    flag = &FlagsT::timedeltas;
  } else if (EqualsIgnoringCase(name, "trace_timers")) {
    flag = &FlagsT::trace_timers;
  } else if (EqualsIgnoringCase(name, "trace_counters")) {
    flag = &FlagsT::trace_counters;
  } else if (EqualsIgnoringCase(name, "show_process")) {
    flag = &FlagsT::show_process;
  } else if (EqualsIgnoringCase(name, "show_threads")) {
    flag = &FlagsT::show_threads;
  } else if (EqualsIgnoringCase(name, "show_class")) {
    flag = &FlagsT::show_class;
  }
  std::int32_t TraceConsumerFileC::*number = nullptr;
  if (EqualsIgnoringCase(name, "flush_freq")) {
    number = &TraceConsumerFileC::flush_frequency_;
  } else if (EqualsIgnoringCase(name, "max_indent")) {
    number = &TraceConsumerFileC::max_indent_;
  } else if (EqualsIgnoringCase(name, "max_detail")) {
    number = &TraceConsumerFileC::max_detail_;
  }
  if (flag == nullptr && number == nullptr) return kTraceNoSuchVariable;

  std::int32_t parsed = 0;
  if (!ParseControlValue(value, &parsed)) return 0;  // an invalid value changes nothing
  if (number != nullptr) {
    // Numbers are stored as parsed with no range check, so flush_freq 0 and max_indent 0 are kept
    // as given.
    this->*number = parsed;
  } else if (flag == &FlagsT::timeofday) {
    // timeofday goes through its setter, which also turns timestamp on; the other flags are
    // written directly. For example 257 & 0xFF gives 1 and 256 gives 0.
    SetTimeOfDay(static_cast<std::uint8_t>(parsed & 0xFF));
  } else {
    flags_.*flag = static_cast<std::uint8_t>(parsed & 0xFF);
  }
  return 0;
}

void TraceConsumerFileC::HandleChannelSetting(const std::string& setting) {
  if (!setting.empty() && setting[0] == '*') {
    std::size_t start = 1;
    if (setting.size() > 1 && setting[1] == '/') start = 2;
    word_patterns_.push_back(setting.substr(start));
    return;
  }
  // The text goes to the controller as it is, so "3,Detailed" arrives with its prefix and creates
  // that channel with detail 3.
  controller_->EnableChannel(this, setting.c_str());
}

void TraceConsumerFileC::HandleControlLine(std::string line) {
  // The comment is cut before trimming, so "  +Spaced   # note" becomes "+Spaced"; the trailing
  // line feed and carriage return that fgets keeps are trimmed as well.
  const std::size_t comment = line.find('#');
  if (comment != std::string::npos) line.erase(comment);
  line = TrimLeft(TrimRight(std::move(line)));
  if (line.empty()) return;
  if (line[0] == '-') {
    // The rest is not trimmed again: "- Off" disables a channel named " Off".
    controller_->DisableChannel(this, line.c_str() + 1);
  } else if (line[0] == '+') {
    // The "+" test comes before the "=" test, so "+a=b" names a channel rather than setting a
    // variable.
    HandleChannelSetting(line.substr(1));
  } else if (const std::size_t equals = line.find('='); equals != std::string::npos) {
    // The whole-line trim already removed blanks left of the name and right of the value; only the
    // blanks around "=" remain to strip.
    const std::string name = TrimRight(line.substr(0, equals));
    const std::string value = TrimLeft(line.substr(equals + 1));
    // Names that are not control variables are ignored.
    SetTraceControlVariable(name.c_str(), value.c_str());
  } else {
    HandleChannelSetting(line);
  }
}

// The lock is held over the whole file, so lines dispatched by the tracer see either none or all
// of its settings.
std::uint32_t TraceConsumerFileC::LoadControlFile(const char* file_name) {
  Guard hold(controller_->Lock());
  if (file_name == nullptr) return TraceErrnoStatus(kInvalidArgumentErrno);
  std::FILE* file = plat::crt::fopen(file_name, "r");
  if (file == nullptr) return TraceErrnoStatus(plat::crt::GetErrno());
  char piece[kControlLineLength + 1];
  while (std::fgets(piece, sizeof piece, file) != nullptr) HandleControlLine(piece);
  std::fclose(file);
  return 0;
}
