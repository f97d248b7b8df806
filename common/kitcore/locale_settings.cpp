/*
 * Reads locale settings as text or numbers, picking the wide or the ANSI call by platform, and
 * answers platform questions from GetVersionExA. The NT facts are worked out on first use and kept
 * in atomics that hold -1 until decided. The 9x check asks again on each call.
 * ForgetLocalePlatformFactsForTesting puts the atomics back to -1, so the next call reads the
 * version again.
 */
#include "common/kitcore/locale_settings.h"

#include <atomic>
#include <vector>

#include "platform/sysinfo.h"

namespace {

constexpr int kSettingUnits = 1024;

// GetVersionExA needs the size field set before the call, so the struct is zeroed and sized first.
bool ReadVersion(plat::OSVERSIONINFOA* info) {
  *info = {};
  info->dwOSVersionInfoSize = sizeof *info;
  return plat::GetVersionExA(info) != 0;
}

// -1 until decided, then 0 or 1.
std::atomic<int> g_is_nt{-1};
std::atomic<int> g_is_nt4{-1};
std::atomic<int> g_is_nt6{-1};

// NT with a major version above the one given, decided once into the cache.
bool IsNtAbove(std::atomic<int>* cache, plat::DWORD major) {
  int known = cache->load(std::memory_order_acquire);
  // Two threads may both see -1 and both read the version; they store the same answer, so the
  // cache stays consistent.
  if (known < 0) {
    plat::OSVERSIONINFOA info;
    known = ReadVersion(&info) && info.dwPlatformId == plat::VER_PLATFORM_WIN32_NT &&
                    info.dwMajorVersion > major
                ? 1
                : 0;
    cache->store(known, std::memory_order_release);
  }
  return known == 1;
}

}  // namespace

StringC ReadLocaleText(std::uint32_t lcid, plat::LCTYPE type) {
  if (IsWindowsNtPlatform()) {
    std::vector<char16_t> buffer(kSettingUnits);
    if (plat::GetLocaleInfoW(lcid, type, buffer.data(), kSettingUnits) <= 0) return StringC();
    // The last unit is forced to NUL so the text ends inside the buffer, whatever the call wrote.
    buffer.back() = u'\0';
    return StringC::FromWideText(buffer.data());
  }
  std::vector<char> buffer(kSettingUnits);
  if (plat::GetLocaleInfoA(lcid, type, buffer.data(), kSettingUnits) <= 0) return StringC();
  buffer.back() = '\0';
  return StringC::FromText(buffer.data(), kEncSystem8);
}

std::int32_t ReadLocaleNumber(std::uint32_t lcid, plat::LCTYPE type) {
  // Language ids are hexadecimal text: "0407" reads as 0x407 (1031) in base 16, where base 10
  // would give 407.
  const int radix =
      type == plat::LOCALE_ILANGUAGE || type == plat::LOCALE_IDEFAULTLANGUAGE ? 16 : 10;
  std::uint32_t status = 0;
  const std::int32_t value = ReadLocaleText(lcid, type).ToInt32(&status, radix);
  // Any nonzero parse status gives 0 rather than a partial value.
  return status == 0 ? value : 0;
}

std::int32_t GroupingCode(const StringC& grouping) {
  if (grouping == StringC::FromText("3;2;0", kEncAscii)) return 32;
  return 3;  // "3;0" and anything else
}

bool IsWindowsNtPlatform() {
  int known = g_is_nt.load(std::memory_order_acquire);
  if (known < 0) {
    plat::OSVERSIONINFOA info;
    known = ReadVersion(&info) && info.dwPlatformId == plat::VER_PLATFORM_WIN32_NT ? 1 : 0;
    g_is_nt.store(known, std::memory_order_release);
  }
  return known == 1;
}

bool IsWindowsNt4OrLater() { return IsNtAbove(&g_is_nt4, 3); }

bool IsWindowsNt6OrLater() { return IsNtAbove(&g_is_nt6, 5); }

bool IsWindows9xPlatform() {
  plat::OSVERSIONINFOA info;
  return ReadVersion(&info) && info.dwPlatformId != plat::VER_PLATFORM_WIN32_NT;
}

void ForgetLocalePlatformFactsForTesting() {
  g_is_nt.store(-1, std::memory_order_release);
  g_is_nt4.store(-1, std::memory_order_release);
  g_is_nt6.store(-1, std::memory_order_release);
}
