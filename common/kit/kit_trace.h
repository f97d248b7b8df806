// The kit's trace: a trace file of its own with letter-and-bit trace flags, belonging to the
// application context, and the lookup of agent settings that may come from the installation
// agent's registry key or from the application preferences.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

#include "common/appprefs/trace_flags.h"

class AppContextC;

// An agent setting: the REG_SZ value of that name in the installation agent's key (a value of
// another type is ignored), else the application preference "KR" + name in upper case ("TraceFile"
// looks for KRTRACEFILE) of section "Environment"; null when neither has it. The text is valid
// until the next registry read or setting lookup of the calling thread.
const char* GetEnvironmentWithFallback(const char* name);

class krk_TraceC : public IndentedTraceC {
 public:
  // Depth 0. Opens the file named by the setting "TraceFile" for writing, emptying it ("-" names
  // no file), as a private file: never through a symbolic link, only in a directory that only
  // the process's user can write. Then sets the flags from the setting "Trace"; a flag text
  // that cannot be parsed is reported in the trace file.
  krk_TraceC();
  ~krk_TraceC() override;

  // Nothing without a trace file; otherwise the format (system code page) filled from the
  // arguments by the argument-list formatter, written as it stands and flushed.
  void WriteV(const char* format, va_list arguments);
  void Printf(const char* format, ...);

  const char* FlagText() const { return flag_text_.empty() ? nullptr : flag_text_.c_str(); }
  const char* FileName() const { return file_name_.empty() ? nullptr : file_name_.c_str(); }
  bool HasFile() const { return file_ != nullptr; }

 private:
  std::string flag_text_;
  std::string file_name_;
  std::FILE* file_ = nullptr;
};

// The application context's kit trace, made and stored in the context on the first call. Null
// when the context holds a trace object of another kind.
krk_TraceC* GetKitTrace();

// The trace-object initialiser for InitApplication: gives the context a kit trace when it has
// none; true.
bool InitKitTrace(AppContextC* context);
