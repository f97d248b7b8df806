// Settings of the application: lookups in the application preference set of the process's
// context (app_preferences.h), with the process environment as a fall-back once the preference
// files allow it.
//
// Without a set (before InitApplication) they answer from the environment alone, and only when it
// is allowed.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

class AppPreferencesC;
struct ProcessServiceKeyT;

// The context's preference set, or null.
AppPreferencesC* GetAppPreferences();
// GetValue(section, key, null) of the context's set; null without one. Note the order.
const char* GetAppPreference(const char* key, const char* section);
// The value of the name in section "Environment" (which, when allowed, falls back to the process
// environment), or without a set the process environment when allowed; null when neither has
// it. The text belongs to the calling thread and stays valid until its next call or its end.
const char* GetEnvironmentSetting(const char* name);

// The process environment variable's value (in the system code page); false when it is not set.
bool ReadProcessEnvironmentVariable(const char* name, std::string* value);

// Whether the process environment may answer environment settings (set once, never cleared).
bool IsEnvironmentAllowed();
void AllowEnvironment();
// True for the first caller in the process: it prints the preference diagnostics header.
bool TakeDiagnosticsHeaderTurn();
// For tests: clears both flags. They are the process's, not a process object's, as the
// application context whose preference set decides them is (app_context.h): a process object
// that a test makes inside the program's sees what the program allowed. So a test that starts the
// application afresh clears them with the context's preference set.
void ResetAppSettingFlagsForTesting();

// The calling thread's buffer behind GetEnvironmentSetting, kept in a fiber-local slot so that
// FreePerThreadText releases it when the thread ends.
class PerThreadTextC {
 public:
  PerThreadTextC();
  ~PerThreadTextC();
  PerThreadTextC(const PerThreadTextC&) = delete;
  PerThreadTextC& operator=(const PerThreadTextC&) = delete;

  // The calling thread's buffer, made on first use; null when the slot is not available (the
  // process is ending).
  static PerThreadTextC* ForThisThread();
  // The same in a slot of the caller's own (a constinit key at namespace scope), for texts that
  // must not share a buffer with GetEnvironmentSetting's.
  static PerThreadTextC* ForThisThread(const ProcessServiceKeyT& key);
  // The number of buffers alive in the process.
  static int LiveCount();

  // Grows the buffer to at least size bytes (never shrinks).
  void Reserve(std::size_t size);
  // Copies the text with its NUL into the buffer; returns the buffer.
  const char* Assign(const std::string& text);
  std::size_t Capacity() const { return capacity_; }

 private:
  std::size_t capacity_ = 0;
  std::unique_ptr<char[]> buffer_;
};

// The clean-up callback of the slot: deletes a thread's buffer.
void FreePerThreadText(void* text);
