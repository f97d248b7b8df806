// National-language support and message tables, with the semantics of the Windows calls the
// system relies on: locale data (GetLocaleInfo, GetDateFormatW), the thread's locale, the
// user-interface languages, ConvertDefaultLocale, the languages of a module's resources, and
// FormatMessage over the system's and the modules' message tables.
//
// Locales are Windows locale identifiers (LCIDs). The layer knows a fixed set of them (the table
// in platform/linux/locale_table.cpp: language and country codes, Windows language
// abbreviations, code pages, date and time pictures); their names, separators, signs, currency
// symbols, week rules and measurement system come from the glibc locale of the same language and
// country (tools/setup installs the ones the tests use). When that glibc locale is not installed,
// those items fall back to the C.UTF-8 locale's values. Any other LCID fails with
// ERROR_INVALID_PARAMETER.
//
// machine.conf (see platform/machine.h) gives what Linux cannot: the locale of the user and of
// the system (locale, default 0409) and the user-interface language of the system and of the user
// (ui_language, user_ui_language, default 0409), all as hexadecimal numbers.
//
// Message tables:
// - The system's (FORMAT_MESSAGE_FROM_SYSTEM): our own table of English texts for the Win32 codes
//   the system raises and a few HRESULTs; an HRESULT of the Win32 facility (0x8007xxxx) gives the
//   text of its Win32 code. Texts keep their insert markers ("%1") and end in "\r\n", as stored on
//   Windows.
// - A module's (FORMAT_MESSAGE_FROM_HMODULE): the catalogue file "<name>.msg" beside the module's
//   file, where <name> is the module's Windows file name without its suffix ("kitcore" for
//   libkitcore.so, "agentsvc" for the program agentsvc), in the system's own "openuict" catalogue
//   format; a message id is found under the set id >> 16 and the number id & 0xFFFF. These tables
//   have one language, which every language id finds. The built-in system libraries have none.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "platform/error.h"
#include "platform/module.h"
#include "platform/text.h"

namespace plat {

using WORD = std::uint16_t;
using LCID = std::uint32_t;
using LANGID = std::uint16_t;
using LCTYPE = std::uint32_t;

// Error codes of this area.
inline constexpr DWORD ERROR_MR_MID_NOT_FOUND = 317;
inline constexpr DWORD ERROR_RESOURCE_NAME_NOT_FOUND = 1814;
inline constexpr DWORD ERROR_RESOURCE_LANG_NOT_FOUND = 1815;

// ---- Identifiers ------------------------------------------------------------------------------

// A LANGID is a primary language (low 10 bits) and a sublanguage (high 6 bits); an LCID holds the
// LANGID in its low 16 bits and a sort identifier above it (always 0 here).
constexpr LANGID MAKELANGID(WORD primary, WORD sub) {
  return static_cast<LANGID>((sub << 10) | primary);
}
constexpr WORD PRIMARYLANGID(LANGID language) { return language & 0x3FF; }
constexpr WORD SUBLANGID(LANGID language) { return language >> 10; }
constexpr LCID MAKELCID(LANGID language, WORD sort) {
  return (static_cast<LCID>(sort) << 16) | language;
}
constexpr LANGID LANGIDFROMLCID(LCID locale) { return static_cast<LANGID>(locale & 0xFFFF); }

inline constexpr WORD LANG_NEUTRAL = 0x00;
inline constexpr WORD LANG_ENGLISH = 0x09;
inline constexpr WORD LANG_GERMAN = 0x07;
inline constexpr WORD SUBLANG_NEUTRAL = 0x00;
inline constexpr WORD SUBLANG_DEFAULT = 0x01;
inline constexpr WORD SUBLANG_SYS_DEFAULT = 0x02;

inline constexpr LCID LOCALE_NEUTRAL = 0x0000;
inline constexpr LCID LOCALE_INVARIANT = 0x007F;
inline constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
inline constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;

// ---- Locale data ------------------------------------------------------------------------------

// Flags combined with an LCTYPE.
inline constexpr LCTYPE LOCALE_NOUSEROVERRIDE = 0x80000000;
inline constexpr LCTYPE LOCALE_USE_CP_ACP = 0x40000000;

// The items GetLocaleInfo answers, with their documented numbers. Texts unless the name starts
// with I (a number given as text).
inline constexpr LCTYPE LOCALE_ILANGUAGE = 0x0001;         // LANGID, 4 hexadecimal digits
inline constexpr LCTYPE LOCALE_SENGLANGUAGE = 0x1001;      // "German"
inline constexpr LCTYPE LOCALE_SABBREVLANGNAME = 0x0003;   // "DEU"
inline constexpr LCTYPE LOCALE_SNATIVELANGNAME = 0x0004;   // "Deutsch"
inline constexpr LCTYPE LOCALE_SCOUNTRY = 0x0006;          // "Germany"
inline constexpr LCTYPE LOCALE_SENGCOUNTRY = 0x1002;       // "Germany"
inline constexpr LCTYPE LOCALE_SNATIVECTRYNAME = 0x0008;   // "Deutschland"
inline constexpr LCTYPE LOCALE_IDEFAULTLANGUAGE = 0x0009;  // LANGID, 4 hexadecimal digits
inline constexpr LCTYPE LOCALE_IDEFAULTCODEPAGE = 0x000B;  // OEM code page
inline constexpr LCTYPE LOCALE_IDEFAULTANSICODEPAGE = 0x1004;
inline constexpr LCTYPE LOCALE_SLIST = 0x000C;
inline constexpr LCTYPE LOCALE_IMEASURE = 0x000D;  // 0 metric, 1 U.S.
inline constexpr LCTYPE LOCALE_SDECIMAL = 0x000E;
inline constexpr LCTYPE LOCALE_STHOUSAND = 0x000F;
inline constexpr LCTYPE LOCALE_SGROUPING = 0x0010;  // "3;0"
inline constexpr LCTYPE LOCALE_IDIGITS = 0x0011;
inline constexpr LCTYPE LOCALE_ILZERO = 0x0012;
inline constexpr LCTYPE LOCALE_INEGNUMBER = 0x1010;
inline constexpr LCTYPE LOCALE_SNATIVEDIGITS = 0x0013;
inline constexpr LCTYPE LOCALE_SCURRENCY = 0x0014;
inline constexpr LCTYPE LOCALE_SINTLSYMBOL = 0x0015;
inline constexpr LCTYPE LOCALE_SMONDECIMALSEP = 0x0016;
inline constexpr LCTYPE LOCALE_SMONTHOUSANDSEP = 0x0017;
inline constexpr LCTYPE LOCALE_SMONGROUPING = 0x0018;
inline constexpr LCTYPE LOCALE_ICURRDIGITS = 0x0019;
inline constexpr LCTYPE LOCALE_ICURRENCY = 0x001B;  // 0 "$1.1", 1 "1.1$", 2 "$ 1.1", 3 "1.1 $"
inline constexpr LCTYPE LOCALE_INEGCURR = 0x001C;   // 0 to 15
inline constexpr LCTYPE LOCALE_SDATE = 0x001D;
inline constexpr LCTYPE LOCALE_STIME = 0x001E;
inline constexpr LCTYPE LOCALE_SSHORTDATE = 0x001F;
inline constexpr LCTYPE LOCALE_SLONGDATE = 0x0020;
inline constexpr LCTYPE LOCALE_STIMEFORMAT = 0x1003;
inline constexpr LCTYPE LOCALE_IDATE = 0x0021;   // short date order: 0 M-D-Y, 1 D-M-Y, 2 Y-M-D
inline constexpr LCTYPE LOCALE_ILDATE = 0x0022;  // long date order, the same values
inline constexpr LCTYPE LOCALE_ITIME = 0x0023;   // 0 12-hour, 1 24-hour
inline constexpr LCTYPE LOCALE_ICENTURY = 0x0024;
inline constexpr LCTYPE LOCALE_ITLZERO = 0x0025;
inline constexpr LCTYPE LOCALE_IDAYLZERO = 0x0026;
inline constexpr LCTYPE LOCALE_IMONLZERO = 0x0027;
inline constexpr LCTYPE LOCALE_S1159 = 0x0028;             // AM designator
inline constexpr LCTYPE LOCALE_S2359 = 0x0029;             // PM designator
inline constexpr LCTYPE LOCALE_ICALENDARTYPE = 0x1009;     // 1 Gregorian
inline constexpr LCTYPE LOCALE_IFIRSTDAYOFWEEK = 0x100C;   // 0 Monday ... 6 Sunday
inline constexpr LCTYPE LOCALE_IFIRSTWEEKOFYEAR = 0x100D;  // 0 has 1 January, 1 first full
                                                           // week, 2 first four-day week
inline constexpr LCTYPE LOCALE_SDAYNAME1 = 0x002A;         // Monday; 2 to 7 follow
inline constexpr LCTYPE LOCALE_SDAYNAME7 = 0x0030;         // Sunday
inline constexpr LCTYPE LOCALE_SABBREVDAYNAME1 = 0x0031;   // 2 to 7 follow
inline constexpr LCTYPE LOCALE_SABBREVDAYNAME7 = 0x0037;
inline constexpr LCTYPE LOCALE_SMONTHNAME1 = 0x0038;  // 2 to 12 follow
inline constexpr LCTYPE LOCALE_SMONTHNAME12 = 0x0043;
inline constexpr LCTYPE LOCALE_SMONTHNAME13 = 0x100E;       // empty: Gregorian years have 12 months
inline constexpr LCTYPE LOCALE_SABBREVMONTHNAME1 = 0x0044;  // 2 to 12 follow
inline constexpr LCTYPE LOCALE_SABBREVMONTHNAME12 = 0x004F;
inline constexpr LCTYPE LOCALE_SABBREVMONTHNAME13 = 0x100F;
inline constexpr LCTYPE LOCALE_SPOSITIVESIGN = 0x0050;
inline constexpr LCTYPE LOCALE_SNEGATIVESIGN = 0x0051;
inline constexpr LCTYPE LOCALE_IPOSSIGNPOSN = 0x0052;
inline constexpr LCTYPE LOCALE_INEGSIGNPOSN = 0x0053;
inline constexpr LCTYPE LOCALE_SISO639LANGNAME = 0x0059;   // "de"
inline constexpr LCTYPE LOCALE_SISO3166CTRYNAME = 0x005A;  // "DE"
inline constexpr LCTYPE LOCALE_SNATIVECURRNAME = 0x1008;   // "Euro"

// GetLocaleInfoW: the item (with LOCALE_NOUSEROVERRIDE allowed, and ignored: there are no user
// overrides) into data. size 0 asks for the characters needed with the NUL; otherwise returns the
// characters written with the NUL. 0 with ERROR_INVALID_PARAMETER for an unknown locale or a null
// buffer with a size, ERROR_INVALID_FLAGS for an item not listed above, ERROR_INSUFFICIENT_BUFFER
// when the text does not fit. The default identifiers (0, 0x400, 0x800, a LANGID with a neutral
// sublanguage) are converted first (ConvertDefaultLocale).
int GetLocaleInfoW(LCID locale, LCTYPE type, WCHAR* data, int size);
// The same in bytes, converted into the locale's ANSI code page, or the system's with
// LOCALE_USE_CP_ACP.
int GetLocaleInfoA(LCID locale, LCTYPE type, char* data, int size);

// True for an LCID the layer has data for (after ConvertDefaultLocale).
BOOL IsValidLocale(LCID locale, DWORD flags);

// The LCID a default identifier stands for: LOCALE_SYSTEM_DEFAULT the system's locale,
// LOCALE_USER_DEFAULT and LOCALE_NEUTRAL the user's, a LANGID with SUBLANG_NEUTRAL the default
// country of its language (0x0007 gives 0x0407), SUBLANG_DEFAULT and SUBLANG_SYS_DEFAULT with a
// neutral primary language the user's or the system's; any other value unchanged.
LCID ConvertDefaultLocale(LCID locale);

// The locales of the user and of the system (machine.conf "locale"), and their LANGIDs.
LCID GetUserDefaultLCID();
LCID GetSystemDefaultLCID();
LANGID GetUserDefaultLangID();
LANGID GetSystemDefaultLangID();

// The calling thread's locale: the user's until SetThreadLocale changes it. SetThreadLocale
// fails with ERROR_INVALID_PARAMETER for a locale the layer has no data for.
LCID GetThreadLocale();
BOOL SetThreadLocale(LCID locale);

// The user-interface languages (machine.conf "ui_language" for the system, "user_ui_language",
// else the system's, for the user). Bound at run time by the system (kernel32.dll's exports), so
// machine.conf can make them absent.
LANGID GetSystemDefaultUILanguage();
LANGID GetUserDefaultUILanguage();
// The calling thread's user-interface language (the user's until set). SetThreadUILanguage
// returns the language set; 0 restores the user's; a language the layer has no locale for fails
// and returns 0. Also bound at run time (kernel32.dll).
LANGID GetThreadUILanguage();
LANGID SetThreadUILanguage(LANGID language);

// ---- Dates ------------------------------------------------------------------------------------

struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;      // 1 to 12
  WORD wDayOfWeek;  // 0 Sunday; not read by GetDateFormatW
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};

inline constexpr DWORD DATE_SHORTDATE = 0x1;
inline constexpr DWORD DATE_LONGDATE = 0x2;
inline constexpr DWORD DATE_YEARMONTH = 0x8;

// GetDateFormatW: the date in the format picture (null: the locale's short date, or its long date
// with DATE_LONGDATE; a picture together with one of those flags fails with ERROR_INVALID_FLAGS).
// Picture elements: d, dd (day), ddd, dddd (abbreviated and full day name), M, MM (month), MMM
// (abbreviated month name), MMMM (month name: the genitive form when the picture also has a day
// number, d or dd), y, yy, yyyy (year), gg (era: nothing for the Gregorian calendar), 'text'
// (quoted; '' is one quote); anything else is copied. A null date is today (local time). A date
// that does not exist (month 13, 30 February, year 0) fails with ERROR_INVALID_PARAMETER. Sizes
// and results as GetLocaleInfoW.
int GetDateFormatW(LCID locale, DWORD flags, const SYSTEMTIME* date, const WCHAR* format,
                   WCHAR* output, int size);

// ---- Resources --------------------------------------------------------------------------------

// Resource types by number (MAKEINTRESOURCE).
inline const char* const RT_VERSION_A = reinterpret_cast<const char*>(std::uintptr_t{16});

using ENUMRESLANGPROCA = BOOL (*)(HMODULE module, const char* type, const char* name, WORD language,
                                  std::intptr_t parameter);

// Calls the callback for each language in which the module holds the resource, until it returns
// FALSE. Only version resources are known here (type 16, name 1): a built-in system library holds
// it in the system's user-interface language; another module in the languages its version
// information lists (platform/version.h), none when it has none. FALSE with
// ERROR_RESOURCE_TYPE_NOT_FOUND or ERROR_RESOURCE_NAME_NOT_FOUND when there is no such resource,
// ERROR_INVALID_HANDLE for a module that is not loaded.
BOOL EnumResourceLanguagesA(HMODULE module, const char* type, const char* name,
                            ENUMRESLANGPROCA callback, std::intptr_t parameter);

// ---- Message tables ---------------------------------------------------------------------------

inline constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x0100;
inline constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x0200;
inline constexpr DWORD FORMAT_MESSAGE_FROM_STRING = 0x0400;
inline constexpr DWORD FORMAT_MESSAGE_FROM_HMODULE = 0x0800;
inline constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x1000;
inline constexpr DWORD FORMAT_MESSAGE_ARGUMENT_ARRAY = 0x2000;
inline constexpr DWORD FORMAT_MESSAGE_MAX_WIDTH_MASK = 0x00FF;

// FormatMessageW: the text of a message id from a module's table (FROM_HMODULE; a null module
// is the program), the system's (FROM_SYSTEM; after the module's when both are given) or the
// text given as source (FROM_STRING), into buffer (size characters), or, with ALLOCATE_BUFFER,
// into a buffer the call allocates and stores at *(WCHAR**)buffer (at least size characters),
// freed with LocalFree. Returns the characters written without the NUL, 0 on failure.
// language 0 accepts any language of a table; another language must be a table's language
// (English for the system's table), else ERROR_RESOURCE_LANG_NOT_FOUND.
// With IGNORE_INSERTS the text comes back as stored, every "%" sequence unchanged, ready to be
// formatted later. Without it the escapes are processed ("%n" a line break "\r\n", "%r", "%t",
// "%0" ends the text, "%%", "% ", "%.", "%!" the character) and a text with inserts ("%1") fails
// with ERROR_INVALID_PARAMETER: this layer fills no inserts, so arguments are never read.
// MAX_WIDTH_MASK is not interpreted. Failures: ERROR_MR_MID_NOT_FOUND (no such id),
// ERROR_RESOURCE_TYPE_NOT_FOUND (the module has no table), ERROR_INVALID_HANDLE (not a loaded
// module), ERROR_INSUFFICIENT_BUFFER, ERROR_INVALID_PARAMETER.
DWORD FormatMessageW(DWORD flags, const void* source, DWORD message_id, DWORD language,
                     WCHAR* buffer, DWORD size, va_list* arguments);
// The same with the text in the system code page (buffer and size in bytes, source text in the
// system code page).
DWORD FormatMessageA(DWORD flags, const void* source, DWORD message_id, DWORD language,
                     char* buffer, DWORD size, va_list* arguments);

// Frees memory that FormatMessage allocated; null is allowed. Returns null.
using HLOCAL = void*;
HLOCAL LocalFree(HLOCAL memory);

}  // namespace plat
