// log_LogEntryC: one logged message on its way from the log manager to its loggers. It resolves
// the message text through the manager's catalogue, formats it with the caller's arguments and
// records the time, the process id and the CPU times.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <ctime>

#include "common/log/log_plugin.h"
#include "common/runtime/com_string.h"

class ErrCatalogC;
class log_LogManagerC;

// The severity of an entry until it is formatted (error).
inline constexpr std::int32_t kLogUnformattedSeverity = 4;

// The day of the year (0-365) of a date: the days of the months before it (February has 29 days
// when the year is divisible by 4 and not by 100, or by 400) plus the day of the month less 1.
// year_since_1900 as in std::tm, month 0-11, day_of_month 1-31.
std::int32_t DayOfYear(std::int32_t year_since_1900, std::int32_t month, std::int32_t day_of_month);

// The local time now: every field of std::tm, the daylight flag 1 while daylight-saving time
// applies (else 0) and the day of the year by DayOfYear.
void GetLocalTimeWithDayOfYear(std::tm* time);

class log_LogEntryC {
 public:
  // The entry keeps its own copy of the arguments, so the caller's list must stay valid (not be
  // ended) while the entry lives; the format is the message's default text, also kept by
  // pointer. A null manager (or one whose catalogue is closed) formats from the default text.
  log_LogEntryC(log_LogManagerC* manager, std::int32_t category, std::int32_t level,
                std::uint32_t flags, std::int32_t module, std::int32_t code, const char* format,
                va_list arguments);
  virtual ~log_LogEntryC();
  log_LogEntryC(const log_LogEntryC&) = delete;
  log_LogEntryC& operator=(const log_LogEntryC&) = delete;

  // FormatText, then the context: the time, and with the flags the process id and CPU times.
  // Always true.
  virtual bool Format();
  // The text and severity only: the catalogue's text of the message (default: the format) is
  // formatted with the arguments, which are read by the conversions of the default text, so a
  // catalogue text that differs from it in kind cannot make them be misread.
  void FormatText();

  // Starts a copy of the arguments record for one reader (the copy's list must be ended with
  // va_end by the caller after use). Its format is the text formatted, in the system code page.
  void CopyArguments(log_LogArgumentsRecordT* record);

  // The text of the message: the catalogue's text of the id with the default text (null counts
  // as empty), through the manager's catalogue, or the default text's own when there is no
  // manager or its catalogue is closed; and its severity.
  static StringC LookupMessage(log_LogManagerC* manager, std::uint32_t id, const char* default_text,
                               std::int32_t* severity);

  log_LogManagerC* Manager() const { return manager_; }
  std::int32_t Severity() const { return severity_; }
  std::int32_t Module() const { return module_; }
  std::int32_t Code() const { return code_; }
  // The formatted text, system code page.
  const QVTStringC& Text() const;
  // The same text before its conversion to the system code page.
  const StringC& FormattedText() const { return formatted_; }
  const log_LogContextRecordT& Context() const { return context_; }
  std::int32_t Category() const { return category_; }
  std::int32_t Level() const { return level_; }
  std::uint32_t Flags() const { return context_.flags; }
  // The message id: 0xE0000000 | (set AND 0xFFF) << 16 | (number AND 0xFFFF).
  std::uint32_t MessageId() const;

 private:
  log_LogManagerC* manager_;
  std::int32_t severity_ = kLogUnformattedSeverity;
  std::int32_t module_;
  std::int32_t code_;
  StringC formatted_;
  log_LogContextRecordT context_;
  log_LogArgumentsRecordT arguments_;
  std::int32_t category_;
  std::int32_t level_;
  const char* default_format_;
  std::tm time_{};
  bool text_formatted_ = false;  // FormatText has run
  StringC message_;              // the text formatted: the catalogue's, else the default text
  // The system code page forms of the formatted text and of the message, made when first asked
  // for (an entry is used by one thread at a time).
  mutable QVTStringC text_;
  mutable bool text_made_ = false;
  QVTStringC format_used_;
  bool format_used_made_ = false;
};
