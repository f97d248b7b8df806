// How the locale objects read the platform's locale data, and the facts about the platform they
// decide once per process.
#pragma once

#include <cstdint>

#include "common/foundation/string_handle.h"
#include "platform/locale.h"

// A setting as text: GetLocaleInfoW with room for 1024 characters on the Windows NT platform,
// else GetLocaleInfoA with 1024 bytes read in the system code page. A failure, or an answer that
// does not fit, gives an empty text.
StringC ReadLocaleText(std::uint32_t lcid, plat::LCTYPE type);

// A setting as a number: its text in base 10, or base 16 for LOCALE_ILANGUAGE and
// LOCALE_IDEFAULTLANGUAGE; 0 when it is not one.
std::int32_t ReadLocaleNumber(std::uint32_t lcid, plat::LCTYPE type);

// The group-size code of a grouping text: "3;0" gives 3, "3;2;0" gives 32, anything else 3.
std::int32_t GroupingCode(const StringC& grouping);

// The platform id of GetVersionExA is Windows NT. Decided on the first call and kept.
bool IsWindowsNtPlatform();
// Windows NT with a major version above 3. Decided on the first call and kept.
bool IsWindowsNt4OrLater();
// Windows NT with a major version above 5. Decided on the first call and kept.
bool IsWindowsNt6OrLater();
// The Windows 9x platform (what the high bit of GetVersion tells); asked each time.
bool IsWindows9xPlatform();

// For tests: forgets the facts decided once, so that a changed machine.conf is read again.
// Kept: the facts are the process's, decided once for every caller of the free functions above.
void ForgetLocalePlatformFactsForTesting();
