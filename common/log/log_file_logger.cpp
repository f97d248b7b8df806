#include "common/log/log_file_logger.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/files/file_service.h"
#include "common/foundation/arg_list.h"
#include "common/foundation/encoding_names.h"
#include "common/log/log_append_stream.h"
#include "common/log/log_entry.h"
#include "common/log/log_manager.h"
#include "common/log/url_passwords.h"
#include "common/prefs/env_opts.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/preference_names.h"
#include "platform/crt.h"

namespace {

// Characters that make a file name unusable for the log.
constexpr char kWildcards[] = "*?<>|";

// The size of the time text buffer, terminator included.
constexpr std::size_t kTimeTextSize = 128;

// Every byte of the text is ASCII.
bool IsAscii(const char* text) {
  for (const char* p = text; *p != '\0'; ++p) {
    if (static_cast<unsigned char>(*p) >= 0x80) return false;
  }
  return true;
}

// A text of the system code page as a string; ASCII text (such as a time) is taken as it is.
StringC SystemText(const char* text) {
  return StringC::FromText(text, IsAscii(text) ? kEncAscii : kEncSystem8);
}

bool HasWildcards(const StringC& name) {
  const Sys8StringBufC text(name);
  return std::strpbrk(text.Text(), kWildcards) != nullptr;
}

// The date and time conversions of the C run time's default locale, which differ from the
// Linux C library's.
std::string WithRunTimeDateForms(const char* format) {
  std::string out;
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%' || p[1] == '\0') {
      out.push_back(*p);
      continue;
    }
    ++p;
    switch (*p) {
      case 'c':
        out.append("%m/%d/%y %H:%M:%S");
        break;
      case 'x':
        out.append("%m/%d/%y");
        break;
      case 'X':
        out.append("%H:%M:%S");
        break;
      default:
        out.push_back('%');
        out.push_back(*p);
        break;
    }
  }
  return out;
}

// The directory of a path exists, or is made with its parents; true also for a path without a
// directory part (the current directory).
bool EnsureDirectoryOf(FileServiceI* service, const FileNameC& path) {
  const FileNameC directory = path.GetParent();
  if (directory.GetText().IsEmpty()) return true;
  return service->IsDirectory(&directory) || service->CreateDirectory(&directory, true);
}

}  // namespace

std::int64_t ParseLogFileSize(const StringC& text) {
  std::uint32_t status = 0;
  // Numbers in preferences are written in decimal, where a leading 0 is padding.
  if (!text.IsEmpty() && IsAllDigits(text)) return text.ToInt64(&status, 10);
  return text.ToInt64(&status, 0);
}

QVTStringC FormatLogTime(const char* format, const std::tm& time) {
  const plat::crt::TimeFields fields{time.tm_sec,  time.tm_min,  time.tm_hour,
                                     time.tm_mday, time.tm_mon,  time.tm_year,
                                     time.tm_wday, time.tm_yday, time.tm_isdst};
  char buffer[kTimeTextSize];
  const std::size_t length =
      plat::crt::StrFTime(buffer, sizeof buffer, WithRunTimeDateForms(format).c_str(), fields);
  buffer[length < sizeof buffer ? length : 0] = '\0';
  return QVTStringC::FromText(buffer);
}

log_LogFileLoggerC::log_LogFileLoggerC()
    : log_LoggerC(QVTStringC::FromText(kLogDefaultModuleName)) {
  EnvPreferencesC preferences;
  file_name_ = FileNameC(preferences.GetValueByName(PreferenceNames::LogFile));
  OpenFile();
}

log_LogFileLoggerC::~log_LogFileLoggerC() { CloseFile(); }

bool log_LogFileLoggerC::IsOpen() const { return writer_ != nullptr; }

void log_LogFileLoggerC::CloseFile() {
  if (writer_) writer_->Close();
  writer_.reset();
}

void log_LogFileLoggerC::OpenFile() {
  CloseFile();
  EnvPreferencesC preferences;
  const FileNameC old_name(preferences.GetValueByName(PreferenceNames::LogFileOld));
  const std::int64_t size_limit =
      ParseLogFileSize(preferences.GetValueByName(PreferenceNames::LogFileSize));

  FileServiceI* service = GetFileService();
  if (service == nullptr || file_name_.GetText().IsEmpty() || HasWildcards(file_name_.GetText())) {
    return;
  }
  if (!EnsureDirectoryOf(service, file_name_)) return;

  // Roll-over, once per start: the grown file becomes the only old generation. When it cannot be
  // moved aside, the log goes on in it rather than lose it.
  if (size_limit > 0 && service->GetSize(&file_name_, nullptr) > size_limit &&
      !HasWildcards(old_name.GetText())) {
    EnsureDirectoryOf(service, old_name);
    service->Delete(&old_name, false, false);
    service->Rename(&file_name_, &old_name);
  }

  std::unique_ptr<log_AppendStreamC> stream = log_AppendStreamC::Open(file_name_);
  if (!stream) return;
  writer_ = std::make_unique<StreamWriterC>(stream.release(), nullptr, false, true);
}

void log_LogFileLoggerC::FormatCatalogLine(QVTStringC* result, log_LogManagerC* manager,
                                           std::uint32_t id, const char* default_text, ...) {
  va_list arguments;
  va_start(arguments, default_text);
  {
    log_LogEntryC entry(manager, -1, -1, 0, static_cast<std::int32_t>((id >> 16) & 0xFFF),
                        static_cast<std::int32_t>(id & 0xFFFF), default_text, arguments);
    entry.FormatText();
    *result = entry.Text();
  }
  va_end(arguments);
}

void log_LogFileLoggerC::PrepareTexts(log_LogManagerC* manager) {
  if (texts_prepared_ && texts_manager_ == manager) return;
  FormatCatalogLine(&time_format_, manager, kLogTimeFormatMessage, kLogTimeFormatText);
  std::int32_t severity = 0;
  line_text_ = log_LogEntryC::LookupMessage(manager, kLogLineMessage, kLogLineText, &severity);
  default_line_text_ =
      line_text_ == log_LogEntryC::LookupMessage(nullptr, kLogLineMessage, kLogLineText, &severity);
  texts_manager_ = manager;
  texts_prepared_ = true;
}

void log_LogFileLoggerC::Write(log_LogEntryC* entry) {
  if (entry == nullptr) return;
  std::lock_guard<std::mutex> lock(write_lock_);
  if (!writer_) return;
  PrepareTexts(entry->Manager());
  const log_LogContextRecordT& context = entry->Context();
  const QVTStringC time_text = FormatLogTime(time_format_.CStr(), *context.time);

  // The prefix in braces: the process id, then (after ": " when both are there) the CPU times.
  char prefix[96] = "";
  const std::uint32_t flags = context.flags & (kLogFlagProcessId | kLogFlagCpuTimes);
  if (flags != 0) {
    std::size_t length = 0;
    length += std::snprintf(prefix + length, sizeof prefix - length, "{");
    if (flags & kLogFlagProcessId) {
      length += std::snprintf(prefix + length, sizeof prefix - length, "%lu",
                              static_cast<unsigned long>(context.process_id));
    }
    if (flags & kLogFlagCpuTimes) {
      length += std::snprintf(prefix + length, sizeof prefix - length, "%s%lu.%03luU+%lu.%03luK",
                              (flags & kLogFlagProcessId) ? ": " : "",
                              static_cast<unsigned long>(context.user_milliseconds / 1000),
                              static_cast<unsigned long>(context.user_milliseconds % 1000),
                              static_cast<unsigned long>(context.kernel_milliseconds / 1000),
                              static_cast<unsigned long>(context.kernel_milliseconds % 1000));
    }
    std::snprintf(prefix + length, sizeof prefix - length, "} ");
  }
  // The body goes into the line as it is, without a round trip through the system code page
  // (which gives the same characters: the file is written in that code page).
  std::string body(prefix);
  const UTF8StringBufC text(entry->FormattedText());
  body.append(text.Text(), text.Length());
  body = HideUrlPasswordsInBytes(body);

  const std::int32_t category = entry->Category();
  if (default_line_text_ && category >= 0x20 && category < 0x7F && IsAscii(time_text.CStr())) {
    // "[<time> (<category>, <level>)] <body>" and the line end, in UTF-8.
    std::string line;
    line.reserve(body.size() + 48);
    line.push_back('[');
    line.append(time_text.CStr(), static_cast<std::size_t>(time_text.Length()));
    line.append(" (");
    line.push_back(static_cast<char>(category));
    line.append(", ");
    line.append(std::to_string(entry->Level()));
    line.append(")] ");
    line.append(body);
    line.push_back('\n');
    writer_->Write(
        StringC::FromBytes(line.data(), static_cast<std::uint32_t>(line.size()), kEncUtf8));
    return;
  }
  // The arguments of the line's text: %1$s the time, %2$c the category, %3$d the level, %4$s the
  // body.
  ArgListC arguments;
  arguments.AddStringArg(SystemText(time_text.CStr()))
      .AddInt32Arg(category)
      .AddInt32Arg(entry->Level())
      .AddStringArg(
          StringC::FromBytes(body.data(), static_cast<std::uint32_t>(body.size()), kEncUtf8));
  // One write of the whole line.
  writer_->Write(StringC::Format(line_text_, arguments).ConcatChar('\n'));
}
