// The locales behind GetLocale's special identifiers: the system's user-interface language (-2)
// and the suite's display language (-3), which the suite restricts to German and English.
#pragma once

#include <cstdint>

// The system's (user false) or the user's (user true) user-interface language as an LCID:
// - without kernel32 (GetModuleHandleA("kernel32.dll")), the system default (0x800);
// - kernel32's GetSystemDefaultUILanguage (GetUserDefaultUILanguage) when it exports it;
// - else on Windows 9x the default value of the key "Control Panel\Desktop\ResourceLocale" of
//   HKEY_CURRENT_USER, REG_SZ text of at most 16 bytes read as hexadecimal, 0x800 when it does not
//   read;
// - else the first language other than 0x409 of ntdll.dll's version resource, else the language
//   the ANSI code page stands for (936 Chinese (PRC), 1251 Russian, ..., any other English);
// each LANGID turned into an LCID by ConvertDefaultLocale.
std::uint32_t UILanguageLocale(bool user);

// The display language: the user's user-interface language, replaced by the language of the
// value "DisplayLanguage" of HKEY_LOCAL_MACHINE\SOFTWARE\Veldrane Corp\Veldrane\Common when that
// reads and names a language of the language table (the text before the first "-", as a
// three- or two-letter code); then 0x407 (German, Germany) when that language is German, 0xC09
// (English, Australia) for every other. Read again on every call.
std::uint32_t DisplayLanguageLocale();

// The registry key and value of the display language.
inline constexpr char kDisplayLanguageKey[] = "SOFTWARE\\Veldrane Corp\\Veldrane\\Common";
inline constexpr char kDisplayLanguageValue[] = "DisplayLanguage";
