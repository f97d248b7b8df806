/*
 * Builds one log entry's text and context. The constructor keeps a va_copy of the caller's
 * arguments. FormatText takes the catalogue's text, or else the default text, and fills it with
 * values read by the default text's conversions, escaping them first when needed. Format then adds
 * the local time and, as the flags ask, the process id and CPU times. Text and CopyArguments
 * derive system code page forms lazily. FormatText resets their cached flags, so a new formatting
 * is picked up.
 */
#include "common/log/log_entry.h"

#include "common/foundation/arg_list.h"
#include "common/foundation/encoding_names.h"
#include "common/log/log_escape.h"
#include "common/log/log_manager.h"
#include "common/runtime/message_catalog.h"
#include "common/runtime/message_text.h"
#include "platform/crt.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/sysinfo.h"

namespace {

// CPU time of a FILETIME count (100 ns units) in milliseconds, cut to 32 bits.
std::uint32_t Milliseconds(const plat::FILETIME& time) {
  // 100 ns units divided by 10000 give milliseconds: 25,000,000 units become 2500.
  return static_cast<std::uint32_t>(plat::FileTimeToUInt64(time) / 10000);
}

// The texts among the arguments escaped for a log line (log_escape.h), or false when none needs
// it. Every value that goes into a message goes through here; the message's own text, from the
// program or its catalogue, is the agent's and keeps its line breaks.
bool EscapeTextArguments(const ArgListC& list, ArgListC* escaped) {
  bool needed = false;
  // The first pass stops at the first string or text that needs escaping, so the common case
  // copies nothing.
  for (std::int32_t i = 0; i < list.Count() && !needed; ++i) {
    const ArgListC::ArgC* argument = list.At(i);
    if (argument->tag == ArgListC::kTagString) {
      const UTF8StringBufC bytes(argument->string);
      needed = NeedsLogEscape(std::string_view(bytes.Text(), bytes.Length()));
    } else if (argument->tag == ArgListC::kTagText && argument->value.text != nullptr) {
      needed = NeedsLogEscape(argument->value.text);
    }
  }
  // On false, escaped stays empty and the caller formats with the original list.
  if (!needed) return false;
  for (std::int32_t i = 0; i < list.Count(); ++i) {
    const ArgListC::ArgC* argument = list.At(i);
    if (argument->tag == ArgListC::kTagString) {
      escaped->AddStringArg(EscapeLogString(argument->string));
    } else if (argument->tag == ArgListC::kTagText && argument->value.text != nullptr) {
      escaped->AddTextArg(EscapeLogText(argument->value.text).c_str());
    } else {
      // Values of other kinds, and a null text (which reads as such), as they are.
      ArgListC::ArgC* copy = escaped->NewArgRecord(argument->tag);
      copy->value = argument->value;
      copy->string = argument->string;
    }
  }
  return true;
}

}  // namespace

std::int32_t DayOfYear(std::int32_t year_since_1900, std::int32_t month,
                       std::int32_t day_of_month) {
  static constexpr std::int32_t kDaysBefore[12] = {0,   31,  59,  90,  120, 151,
                                                   181, 212, 243, 273, 304, 334};
  // A month outside 0-11 would index past the table, so it yields 0.
  if (month < 0 || month > 11) return 0;
  const std::int32_t year = year_since_1900 + 1900;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // Worked example: March 1 (month 2, day 1) gives 59 + 0 + 1 - 1 = 59 in 2026 and 60 in 2024.
  // 1900 is not a leap year and 2000 is.
  return kDaysBefore[month] + (leap && month > 1 ? 1 : 0) + day_of_month - 1;
}

void GetLocalTimeWithDayOfYear(std::tm* time) {
  std::int64_t seconds = 0;
  std::int32_t milliseconds = 0;
  plat::crt::CurrentTime(&seconds, &milliseconds);
  plat::crt::TimeFields fields{};
  plat::crt::LocalTime64(seconds, &fields);
  *time = std::tm{};
  time->tm_sec = fields.tm_sec;
  time->tm_min = fields.tm_min;
  time->tm_hour = fields.tm_hour;
  time->tm_mday = fields.tm_mday;
  time->tm_mon = fields.tm_mon;
  time->tm_year = fields.tm_year;
  time->tm_wday = fields.tm_wday;
  // A negative "unknown" daylight flag becomes 0.
  time->tm_isdst = fields.tm_isdst > 0 ? 1 : 0;
  // The day of the year is computed from the other fields, not copied.
  time->tm_yday = DayOfYear(fields.tm_year, fields.tm_mon, fields.tm_mday);
}

log_LogEntryC::log_LogEntryC(log_LogManagerC* manager, std::int32_t category, std::int32_t level,
                             std::uint32_t flags, std::int32_t module, std::int32_t code,
                             const char* format, va_list arguments)
    : manager_(manager),
      module_(module),
      code_(code),
      context_{&time_, category, level, flags, 0, 0, 0},
      category_(category),
      level_(level),
      default_format_(format) {
  arguments_.format = format;
  // The entry reads only its own copy, so it can be formatted more than once; the destructor's
  // va_end pairs with this call.
  va_copy(arguments_.arguments, arguments);
}

log_LogEntryC::~log_LogEntryC() { va_end(arguments_.arguments); }

std::uint32_t log_LogEntryC::MessageId() const {
  // Only the low 12 bits of the module and the low 16 of the code survive: module 0x1001 with code
  // 0x10002 gives 0xE0010002.
  return 0xE0000000u | (static_cast<std::uint32_t>(module_) & 0xFFFu) << 16 |
         (static_cast<std::uint32_t>(code_) & 0xFFFFu);
}

bool log_LogEntryC::Format() {
  FormatText();
  // Resetting first means a failed GetProcessTimes, or a cleared flag, leaves zeros rather than
  // values from an earlier Format.
  context_.process_id = 0;
  context_.user_milliseconds = 0;
  context_.kernel_milliseconds = 0;
  GetLocalTimeWithDayOfYear(&time_);
  context_.time = &time_;
  if (context_.flags & kLogFlagProcessId) context_.process_id = plat::GetCurrentProcessId();
  if (context_.flags & kLogFlagCpuTimes) {
    plat::FILETIME creation{}, exit{}, kernel{}, user{};
    if (plat::GetProcessTimes(plat::GetCurrentProcess(), &creation, &exit, &kernel, &user)) {
      context_.user_milliseconds = Milliseconds(user);
      context_.kernel_milliseconds = Milliseconds(kernel);
    }
  }
  return true;
}

StringC log_LogEntryC::LookupMessage(log_LogManagerC* manager, std::uint32_t id,
                                     const char* default_text, std::int32_t* severity) {
  if (default_text == nullptr) default_text = "";
  StringC message;
  *severity = kDefaultMessageSeverity;
  // The catalogue's text wins whenever the manager supplies it, and its severity comes with it.
  if (manager != nullptr && manager->GetCatalogMessage(id, default_text, &message, severity)) {
    return message;
  }
  if (*default_text != '\0') {
    // An empty default text yields an empty message with the default severity.
    message = SelectMessageVariant(default_text, severity, nullptr);
  }
  return message;
}

void log_LogEntryC::FormatText() {
  const char* default_text = default_format_ != nullptr ? default_format_ : "";
  std::int32_t severity = kDefaultMessageSeverity;
  StringC default_string;
  // The catalogue call also returns the default text as a string. Only the fallback has to build
  // it, as UTF-8 when it carries the message marker, else in the system code page.
  if (manager_ == nullptr ||
      !manager_->GetCatalogMessage(MessageId(), default_text, &message_, &severity,
                                   &default_string)) {
    message_ = LookupMessage(nullptr, MessageId(), default_text, &severity);
    default_string =
        StringC::FromText(default_text, HasMessageMarker(default_text) ? kEncUtf8 : kEncSystem8);
  }
  // These invalidate the lazily made forms of an earlier formatting.
  format_used_made_ = false;
  text_made_ = false;

  // The caller passed the values that its default text declares; they are read by those
  // conversions, whatever the catalogue's text asks for.
  ArgListC list;
  va_list values;
  // A fresh copy each time leaves arguments_ unread for later calls and for CopyArguments.
  va_copy(values, arguments_.arguments);
  MakeArgList(&list, default_string, values);
  va_end(values);
  ArgListC escaped;
  formatted_ = StringC::Format(message_, EscapeTextArguments(list, &escaped) ? escaped : list);
  severity_ = severity;
  text_formatted_ = true;
}

const QVTStringC& log_LogEntryC::Text() const {
  if (!text_made_) {
    // Made on the first call only; later calls return the cached form until FormatText runs again.
    text_ = QVTStringC::FromStringC(formatted_);
    text_made_ = true;
  }
  return text_;
}

void log_LogEntryC::CopyArguments(log_LogArgumentsRecordT* record) {
  if (text_formatted_ && !format_used_made_) {
    format_used_ = QVTStringC::FromStringC(message_);
    format_used_made_ = true;
  }
  // Before formatting the record names the caller's format; after it, the text actually formatted.
  record->format = text_formatted_ ? format_used_.CStr() : arguments_.format;
  va_copy(record->arguments, arguments_.arguments);
}
