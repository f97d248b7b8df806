// log_LogDynamicProxyLoggerC: a logger library named in "LogModules", bound through its four
// exports (log_plugin.h).
#pragma once

#include <memory>
#include <mutex>

#include "common/log/log_logger.h"
#include "common/log/log_plugin.h"
#include "common/runtime/com_string.h"
#include "common/runtime/dyn_load.h"

class log_LogDynamicProxyLoggerC : public log_LoggerC {
 public:
  // Loads the library by the name as given (no ".dll" appended), binds the exports that it has
  // and calls KrlLogInitialize when present. The name is the logger's name.
  explicit log_LogDynamicProxyLoggerC(const QVTStringC& library_name);
  // KrlLogFinalize when present, then the library is unloaded.
  ~log_LogDynamicProxyLoggerC() override;

  // KrlLog with the entry, when the library has it; one call at a time.
  void Write(log_LogEntryC* entry) override;
  // The library is loaded.
  bool IsOpen() const override;
  // The library's answer to KrlLogPreferedLogLevel when it has the export (and answers), else
  // the flag text unchanged.
  void PreferredLogLevel(QVTStringC* result, const QVTStringC& flag_text) override;

 private:
  std::unique_ptr<DynLoadC> library_;
  KrlLogInitializeF initialize_ = nullptr;
  KrlLogFinalizeF finalize_ = nullptr;
  KrlLogPreferedLogLevelF preferred_level_ = nullptr;
  KrlLogF log_ = nullptr;
  // Recursive: a library that logs through the manager from inside KrlLog reaches itself again.
  std::recursive_mutex call_lock_;
};
