/*
 * Finds the Windows directory from the environment, with fallbacks, and derives the system
 * directory from it. Each of the two results is computed on first use and cached for the whole
 * process behind a double-checked lock. ReadWindowsRoot and SystemDirectoryOf recompute on every
 * call.
 */
#include "common/runtime/system_dirs.h"

#include <atomic>

#include "common/runtime/spin_lock.h"
#include "platform/env.h"
#include "platform/sysinfo.h"

namespace {

bool IsNtPlatform() {
  plat::OSVERSIONINFOA info{};
  info.dwOSVersionInfoSize = sizeof(info);
  // A failing GetVersionExA counts as not NT.
  return plat::GetVersionExA(&info) && info.dwPlatformId == plat::VER_PLATFORM_WIN32_NT;
}

// The variable's value; false when it is unset or empty (an empty root names no directory).
bool ReadVariable(const char* name, std::string* value) {
  const plat::DWORD needed = plat::GetEnvironmentVariableA(name, nullptr, 0);
  // The size query returns 0 for an unset variable and 1 (only the NUL) for an empty one.
  if (needed <= 1) return false;
  std::string text(needed, '\0');
  const plat::DWORD length = plat::GetEnvironmentVariableA(name, text.data(), needed);
  // A result of `needed` or more means the value grew between the two calls.
  if (length == 0 || length >= needed) return false;
  text.resize(length);
  *value = text;
  return true;
}

// A text computed once under its own lock; the check is repeated inside the lock.
const char* ComputeOnce(std::atomic<const std::string*>* cache, SpinLockC* lock,
                        std::string (*compute)()) {
  if (const std::string* text = cache->load(std::memory_order_acquire)) return text->c_str();
  SpinLockGuardM<SpinLockC> guard(*lock);
  // Relaxed suffices here: the lock orders this load after any store made under it.
  const std::string* text = cache->load(std::memory_order_relaxed);
  if (!text) {
    text = new std::string(compute());  // kept until the process ends
    cache->store(text, std::memory_order_release);
  }
  return text->c_str();
}

std::atomic<const std::string*> g_windows_root{nullptr};
SpinLockC g_windows_root_lock;
std::atomic<const std::string*> g_system_directory{nullptr};
SpinLockC g_system_directory_lock;

}  // namespace

std::string ReadWindowsRoot() {
  std::string value;
  if (IsNtPlatform() && ReadVariable("SystemRoot", &value)) return value;
  if (ReadVariable("windir", &value)) return value;
  return "C:\\WINDOWS";
}

std::string SystemDirectoryOf(const std::string& windows_root) {
  std::string directory = windows_root;
  const char last = directory.empty() ? '\0' : directory.back();
  // Example: C:\WINDOWS becomes C:\WINDOWS\SYSTEM32 on NT; a root ending in a colon or a slash
  // gets no added backslash, and an empty root gives just the directory name.
  if (!directory.empty() && last != '\\' && last != '/' && last != ':') directory += '\\';
  directory += IsNtPlatform() ? "SYSTEM32" : "SYSTEM";
  return directory;
}

const char* GetWindowsRoot() {
  return ComputeOnce(&g_windows_root, &g_windows_root_lock, &ReadWindowsRoot);
}

const char* GetSystemDirectoryText() {
  // The lambda calls GetWindowsRoot, which takes the root's own lock while this cache's lock is
  // held, so the two caches need separate locks.
  return ComputeOnce(&g_system_directory, &g_system_directory_lock,
                     [] { return SystemDirectoryOf(GetWindowsRoot()); });
}
