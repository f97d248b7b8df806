// log_LogFileLoggerC: the log file writer. It writes one line per entry into the file named by
// the preference "LogFile" and, when it opens the file, moves it aside to "LogFileOld" once it
// has grown past "LogFileSize" bytes.
//
// A line reads "[<time> (<category>, <level>)] <prefix><text>" with the texts of messages
// 0xE0010002 (the strftime format of the time, "%c") and 0xE0010003 (the line) of the log's
// catalogue; the prefix holds the process id and the CPU times as the log's flags ask. Passwords
// of URLs in the text are removed (url_passwords.h).
//
// The file is opened for appending only, and each line goes out in one write under the logger's
// lock: lines from several threads, and from other processes appending to the same file, stay
// whole. Lines taken by WriteHeld wait in the logger (at most kLogHeldBytesLimit bytes) and go
// out together with the next line that Write takes, or at Flush or the logger's end, in one write
// of whole lines.
//
// A log is private to its user: the file is opened as a private file (plat::CreatePrivateFileExW),
// so a new one is readable and writable by its owner alone, an existing one is made so, and a log
// in a folder that other users may change, or a link in the file's place, is refused (the logger
// stays closed) rather than written where another user could read it, stop it or send it
// elsewhere. A worker run for another user sets that user as the log's user (SetLogFileUser):
// its log is then that user's own file in that user's folder, and never the machine's.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>

#include "common/files/file_name.h"
#include "common/files/stream_writer.h"
#include "common/log/log_append_stream.h"
#include "common/log/log_logger.h"
#include "common/runtime/com_string.h"
#include "platform/fs.h"

class log_LogManagerC;

// The user whose run the process logs, when that is not the process's own: file loggers made from
// now on put the log and its old generation into the folder, under the file names (last
// components) of "LogFile" and "LogFileOld", and make the folder, move the old generation aside
// and open the file while impersonating the token's user. So the file is that user's own, and no
// link that the user put into its folders leads the process's writes anywhere the user could not
// write itself; without a token, or with one that cannot be impersonated, the logger stays closed
// (the user's lines never go to the machine's log). The token is duplicated (the caller keeps its
// own). An empty folder goes back to the names of the preferences and the process's own rights.
// Loggers already made keep their file.
void SetLogFileUser(plat::HANDLE token, const StringC& folder);

// The message ids of the log file's texts.
inline constexpr std::uint32_t kLogTimeFormatMessage = 0xE0010002;
inline constexpr std::uint32_t kLogLineMessage = 0xE0010003;
inline constexpr char kLogTimeFormatText[] = "\1\1i\1%%c";
inline constexpr char kLogLineText[] = "\1\1i\1[%1$s (%2$c, %3$d)] %4$s";

// The log file size limit: the value of "LogFileSize" read as a signed 64-bit number; an
// all-digit text is decimal whatever its first digit, anything else as StringC::ToInt64 with the
// radix taken from its prefix.
std::int64_t ParseLogFileSize(const StringC& text);

// The time text of an entry: strftime of the format, where the date and time conversions "%c",
// "%x" and "%X" give the forms of the C run time's default locale ("12/10/26 09:15:02",
// "12/10/26", "09:15:02"). At most 127 bytes; empty when the text would be longer.
QVTStringC FormatLogTime(const char* format, const std::tm& time);

class log_LogFileLoggerC : public log_LoggerC {
 public:
  // Name "default"; the file named by "LogFile" (expanded), opened as described above. The
  // logger stays closed when the name holds one of "*?<>|", its directory cannot be made or the
  // file cannot be opened.
  log_LogFileLoggerC();
  // Closes the file.
  ~log_LogFileLoggerC() override;

  // Writes the entry's line (after the lines held back) when the file is open; failures are not
  // reported.
  void Write(log_LogEntryC* entry) override;
  // Keeps the entry's line back with those already held (see above).
  void WriteHeld(log_LogEntryC* entry) override;
  // Writes the lines held back.
  void Flush() override;
  bool IsOpen() const override;

  // The catalogue text of the id (default: the default text) in the manager's catalogue,
  // formatted with the arguments, which the default text's conversions describe.
  static void FormatCatalogLine(QVTStringC* result, log_LogManagerC* manager, std::uint32_t id,
                                const char* default_text, ...);
  // Closes the writer and the file.
  void CloseFile();

  const FileNameC& GetFileName() const { return file_name_; }

 private:
  void OpenFile(plat::HANDLE user_token, const StringC& user_folder);
  // The line of the entry, written or held back.
  void WriteLine(log_LogEntryC* entry, bool hold);
  // The time format and the line's text of the manager's catalogue, looked up once per manager
  // (a catalogue does not change while it is open).
  void PrepareTexts(log_LogManagerC* manager);

  FileNameC file_name_;
  std::unique_ptr<StreamWriterC> writer_;
  log_AppendStreamC* stream_ = nullptr;  // the writer's stream
  std::mutex write_lock_;
  bool texts_prepared_ = false;
  log_LogManagerC* texts_manager_ = nullptr;
  QVTStringC time_format_;
  StringC line_text_;
  // The line's text is the default one, so a line of ASCII time and category is put together
  // directly rather than through the general formatter.
  bool default_line_text_ = false;
  // The text of the last line's time, and that time.
  bool time_text_made_ = false;
  std::tm time_text_time_{};
  QVTStringC time_text_;
};
