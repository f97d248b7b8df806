#include "common/log/log_file_logger.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/files/file_service.h"
#include "common/foundation/arg_list.h"
#include "common/foundation/encoding_names.h"
#include "common/foundation/text_conversions.h"
#include "common/log/log_append_stream.h"
#include "common/log/log_entry.h"
#include "common/log/log_manager.h"
#include "common/log/url_passwords.h"
#include "common/prefs/env_opts.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/preference_names.h"
#include "platform/crt.h"
#include "platform/security.h"

namespace {

// Characters that make a file name unusable for the log.
constexpr char kWildcards[] = "*?<>|";

// The size of the time text buffer, terminator included.
constexpr std::size_t kTimeTextSize = 128;

// The fields that the time's text may show are equal.
bool SameTime(const std::tm& a, const std::tm& b) {
  return a.tm_sec == b.tm_sec && a.tm_min == b.tm_min && a.tm_hour == b.tm_hour &&
         a.tm_mday == b.tm_mday && a.tm_mon == b.tm_mon && a.tm_year == b.tm_year &&
         a.tm_wday == b.tm_wday && a.tm_yday == b.tm_yday && a.tm_isdst == b.tm_isdst;
}

// Every byte of the text is ASCII.
bool IsAscii(const char* text) {
  for (const char* p = text; *p != '\0'; ++p) {
    if (static_cast<unsigned char>(*p) >= 0x80) return false;
  }
  return true;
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
// directory part (the current directory). Each call of the service goes through run (see
// log_LogFileLoggerC::OpenFile); false when run refuses one.
template <typename RunF>
bool EnsureDirectoryOf(FileServiceI* service, const FileNameC& path, RunF run) {
  const FileNameC directory = path.GetParent();
  if (directory.GetText().IsEmpty()) return true;
  bool exists = false;
  if (!run([&] { exists = service->IsDirectory(&directory); })) return false;
  return exists || (run([&] { exists = service->CreateDirectory(&directory, true); }) && exists);
}

// The log's user (SetLogFileUser): a token of the process's own and the folder; none while the
// process logs for itself. The lock is held while a logger opens its file, so that the token
// stays valid meanwhile.
struct LogFileUserT {
  std::mutex lock;
  bool set = false;
  plat::HANDLE token = nullptr;  // null while set: the user's token could not be copied
  StringC folder;
};

LogFileUserT& LogFileUser() {
  static LogFileUserT* user = new LogFileUserT;
  return *user;
}

// For its lifetime the calling thread impersonates the token's user (nothing for a null token);
// then the thread is again who it was before, an impersonation it had included.
class AsLogUserC {
 public:
  explicit AsLogUserC(plat::HANDLE token) {
    if (token == nullptr) return;
    if (!plat::OpenThreadToken(plat::GetCurrentThread(),
                               plat::TOKEN_READ | plat::TOKEN_DUPLICATE | plat::TOKEN_IMPERSONATE,
                               1, &previous_)) {
      previous_ = nullptr;
    }
    impersonating_ = plat::ImpersonateLoggedOnUser(token) != 0;
    failed_ = !impersonating_;
  }
  ~AsLogUserC() {
    if (impersonating_) {
      if (previous_ == nullptr || !plat::ImpersonateLoggedOnUser(previous_)) plat::RevertToSelf();
    }
    if (previous_ != nullptr) plat::CloseHandle(previous_);
  }
  AsLogUserC(const AsLogUserC&) = delete;
  AsLogUserC& operator=(const AsLogUserC&) = delete;

  // A token was given and could not be impersonated: nothing may be done as the process instead.
  bool Failed() const { return failed_; }

 private:
  plat::HANDLE previous_ = nullptr;
  bool impersonating_ = false;
  bool failed_ = false;
};

// The name's last component in the folder.
FileNameC InFolder(const StringC& folder, const FileNameC& name) {
  return FileNameC::FromTwoTexts(folder, name.GetLastComponent());
}

}  // namespace

void SetLogFileUser(plat::HANDLE token, const StringC& folder) {
  LogFileUserT& user = LogFileUser();
  std::lock_guard<std::mutex> lock(user.lock);
  if (user.token != nullptr) plat::CloseHandle(user.token);
  user.set = false;
  user.token = nullptr;
  user.folder = StringC();
  if (folder.IsEmpty()) return;
  // Without a token, or with one that cannot be copied, the folder still names a user whose log
  // must not be the machine's: without a token to impersonate the logger opens nothing.
  user.set = true;
  user.folder = folder;
  plat::HANDLE copy = nullptr;
  if (token != nullptr &&
      plat::DuplicateTokenEx(
          token, plat::TOKEN_READ | plat::TOKEN_DUPLICATE | plat::TOKEN_IMPERSONATE, nullptr,
          plat::SecurityImpersonation, plat::TokenImpersonation, &copy)) {
    user.token = copy;
  }
}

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
  LogFileUserT& user = LogFileUser();
  std::lock_guard<std::mutex> lock(user.lock);
  if (user.set) {
    if (user.token == nullptr) return;
    file_name_ = InFolder(user.folder, file_name_);
  }
  OpenFile(user.token, user.folder);
}

log_LogFileLoggerC::~log_LogFileLoggerC() { CloseFile(); }

bool log_LogFileLoggerC::IsOpen() const { return writer_ != nullptr; }

void log_LogFileLoggerC::CloseFile() {
  if (writer_) writer_->Close();
  writer_.reset();
  stream_ = nullptr;
}

void log_LogFileLoggerC::OpenFile(plat::HANDLE user_token, const StringC& user_folder) {
  CloseFile();
  EnvPreferencesC preferences;
  FileNameC old_name(preferences.GetValueByName(PreferenceNames::LogFileOld));
  if (user_token != nullptr) old_name = InFolder(user_folder, old_name);
  const std::int64_t size_limit =
      ParseLogFileSize(preferences.GetValueByName(PreferenceNames::LogFileSize));

  FileServiceI* service = GetFileService();
  if (service == nullptr || file_name_.GetText().IsEmpty() || HasWildcards(file_name_.GetText())) {
    return;
  }
  // Each call of the file service runs as the log's user on its own: a file service may end an
  // impersonation of its own when a call fails. A user that cannot be impersonated stops the open.
  const auto as_user = [user_token](auto step) {
    AsLogUserC scope(user_token);
    if (scope.Failed()) return false;
    step();
    return true;
  };
  if (!EnsureDirectoryOf(service, file_name_, as_user)) return;

  // Roll-over, once per start: the grown file becomes the only old generation. When it cannot be
  // moved aside, the log goes on in it rather than lose it.
  bool roll_over = false;
  if (!as_user([&] {
        roll_over = size_limit > 0 && service->GetSize(&file_name_, nullptr) > size_limit &&
                    !HasWildcards(old_name.GetText());
      })) {
    return;
  }
  if (roll_over) {
    (void)EnsureDirectoryOf(service, old_name, as_user);
    if (!as_user([&] { service->Delete(&old_name, false, false); }) ||
        !as_user([&] { service->Rename(&file_name_, &old_name); })) {
      return;
    }
  }

  std::unique_ptr<log_AppendStreamC> stream;
  if (!as_user([&] { stream = log_AppendStreamC::Open(file_name_); })) return;
  if (!stream) return;
  stream_ = stream.get();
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
  time_text_made_ = false;
}

void log_LogFileLoggerC::Write(log_LogEntryC* entry) { WriteLine(entry, false); }

void log_LogFileLoggerC::WriteHeld(log_LogEntryC* entry) { WriteLine(entry, true); }

void log_LogFileLoggerC::Flush() {
  std::lock_guard<std::mutex> lock(write_lock_);
  if (writer_) writer_->Flush();
}

void log_LogFileLoggerC::WriteLine(log_LogEntryC* entry, bool hold) {
  if (entry == nullptr) return;
  std::lock_guard<std::mutex> lock(write_lock_);
  if (!writer_) return;
  stream_->HoldWrites(hold);
  PrepareTexts(entry->Manager());
  const log_LogContextRecordT& context = entry->Context();
  // Lines come many to the second: the time's text is made again only when the time changes.
  const std::tm& time = *context.time;
  if (!time_text_made_ || !SameTime(time, time_text_time_)) {
    time_text_ = FormatLogTime(time_format_.CStr(), time);
    time_text_time_ = time;
    time_text_made_ = true;
  }
  const QVTStringC& time_text = time_text_;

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
    writer_->WriteUtf8(line);
    return;
  }
  // The arguments of the line's text: %1$s the time, %2$c the category, %3$d the level, %4$s the
  // body.
  ArgListC arguments;
  arguments.AddStringArg(FromSystem8(time_text.CStr()))
      .AddInt32Arg(category)
      .AddInt32Arg(entry->Level())
      .AddStringArg(
          StringC::FromBytes(body.data(), static_cast<std::uint32_t>(body.size()), kEncUtf8));
  // One write of the whole line.
  writer_->Write(StringC::Format(line_text_, arguments).ConcatChar('\n'));
}
