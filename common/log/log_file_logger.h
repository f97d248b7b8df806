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
// whole.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "common/files/file_name.h"
#include "common/files/stream_writer.h"
#include "common/log/log_logger.h"
#include "common/runtime/com_string.h"

class log_LogManagerC;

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

  // Writes the entry's line when the file is open; failures are not reported.
  void Write(log_LogEntryC* entry) override;
  bool IsOpen() const override;

  // The catalogue text of the id (default: the default text) in the manager's catalogue,
  // formatted with the arguments, which the default text's conversions describe.
  static void FormatCatalogLine(QVTStringC* result, log_LogManagerC* manager, std::uint32_t id,
                                const char* default_text, ...);
  // Closes the writer and the file.
  void CloseFile();

  const FileNameC& GetFileName() const { return file_name_; }

 private:
  void OpenFile();
  // The time format and the line's text of the manager's catalogue, looked up once per manager
  // (a catalogue does not change while it is open).
  void PrepareTexts(log_LogManagerC* manager);

  FileNameC file_name_;
  std::unique_ptr<StreamWriterC> writer_;
  std::mutex write_lock_;
  bool texts_prepared_ = false;
  log_LogManagerC* texts_manager_ = nullptr;
  QVTStringC time_format_;
  StringC line_text_;
  // The line's text is the default one, so a line of ASCII time and category is put together
  // directly rather than through the general formatter.
  bool default_line_text_ = false;
};
