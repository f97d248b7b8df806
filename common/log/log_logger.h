// log_LoggerC: the base of the loggers to which the log manager hands its entries: the log file
// writer (log_file_logger.h) and the proxy of a logger library (log_proxy_logger.h).
#pragma once

#include "common/runtime/com_string.h"

class log_LogEntryC;

class log_LoggerC {
 public:
  explicit log_LoggerC(const QVTStringC& name) : name_(name) {}
  virtual ~log_LoggerC() = default;
  log_LoggerC(const log_LoggerC&) = delete;
  log_LoggerC& operator=(const log_LoggerC&) = delete;

  // Writes one formatted entry. Entries written from several threads at once are kept apart.
  virtual void Write(log_LogEntryC* entry) = 0;
  // Takes the entry as Write does, but a logger may keep its line back until its next Write or
  // Flush (or its end), to write several lines at once; here it is written at once.
  virtual void WriteHeld(log_LogEntryC* entry) { Write(entry); }
  // Writes the lines kept back, in their order.
  virtual void Flush() {}
  virtual bool IsOpen() const = 0;
  // The level text this logger wants for the one configured (its filter); here the
  // one configured, unchanged.
  virtual void PreferredLogLevel(QVTStringC* result, const QVTStringC& flag_text) {
    *result = flag_text;
  }

  // The logger's name, by which the log manager tells its loggers apart.
  const QVTStringC& Name() const { return name_; }

 protected:
  QVTStringC name_;
};
