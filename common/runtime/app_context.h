// The application context: one record per process with the process's facts (the process
// information record, the application preference set, the trace object, the operating-system
// version). Contexts form a process-wide list and are never removed.
#pragma once

#include <cstdint>
#include <memory>

#include "common/runtime/os_version.h"
#include "platform/module.h"

class ProcessInfoC;
class AppPreferencesC;
class IndentedTraceC;

class AppContextC {
 public:
  AppContextC(const AppContextC&) = delete;
  AppContextC& operator=(const AppContextC&) = delete;

  std::uint32_t ProcessId() const { return process_id_; }
  std::uint32_t CreatingThreadId() const { return thread_id_; }
  AppContextC* Next() const { return next_; }
  const char* Name() const { return "standalone"; }

  // Null until the application's start-up makes it; the context owns it from then on.
  ProcessInfoC* GetProcessInfo() const { return process_info_.get(); }
  void SetProcessInfo(std::unique_ptr<ProcessInfoC> info);

  // The application preference set and the trace object: kept, not released, since a context
  // lives as long as its process.
  AppPreferencesC* GetPreferences() const { return preferences_; }
  void SetPreferences(AppPreferencesC* preferences) { preferences_ = preferences; }
  IndentedTraceC* GetTrace() const { return trace_; }
  void SetTrace(IndentedTraceC* trace) { trace_ = trace; }

  // The module instance handle named by the "hInstance" start-up setting, null otherwise.
  plat::HINSTANCE GetInstance() const { return instance_; }
  void SetInstance(plat::HINSTANCE instance) { instance_ = instance; }

  const OsVersionC& GetOsVersion() const { return *os_version_; }

 private:
  friend AppContextC* GetOrCreateAppContext();
  AppContextC();
  // Contexts live until the process ends.
  ~AppContextC();

  std::uint32_t process_id_ = 0;
  AppContextC* next_ = nullptr;
  std::unique_ptr<ProcessInfoC> process_info_;
  AppPreferencesC* preferences_ = nullptr;
  IndentedTraceC* trace_ = nullptr;
  plat::HINSTANCE instance_ = nullptr;
  std::uint32_t thread_id_ = 0;
  std::unique_ptr<OsVersionC> os_version_;
};

// The context of the calling process: the only one when the list holds exactly one, else
// GetOrCreateAppContext.
AppContextC* GetAppContext();
// The context made by this process (by process id), or null.
AppContextC* FindAppContext();
// FindAppContext, else a new context put in front of the list.
AppContextC* GetOrCreateAppContext();
// The number of contexts in the list.
std::uint32_t AppContextCount();
