/*
 * Works out the user-interface language through a chain of fallbacks for systems where kernel32
 * does not report it, then narrows it to a display language. UILanguage tries the kernel32 getter
 * by name, then the 9x registry text parsed by ParseHex, then ntdll's version resource through
 * TakeFirstNonEnglish, then the ANSI code page. DisplayLanguageLocale starts from the user's
 * language and lets the registry's display language value override it through the language table.
 * It then reduces the result to German or Australian English.
 */
#include "common/kitcore/locale_ui_language.h"

#include <cstring>

#include "common/kitcore/locale_language_table.h"
#include "common/kitcore/locale_settings.h"
#include "common/kitcore_api/configuration.h"
#include "common/kitcore_api/kitcore.h"
#include "platform/locale.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace {

// LANG_SYSTEM_DEFAULT, which ConvertDefaultLocale turns into the system's default locale.
constexpr plat::LANGID kSystemDefaultLanguage = 0x0800;
constexpr plat::LANGID kUsEnglish = 0x0409;
constexpr std::uint32_t kGermanGermany = 0x0407;
constexpr std::uint32_t kEnglishAustralia = 0x0C09;
// The registry text of the 9x branch: at most this many bytes.
constexpr plat::DWORD kResourceLocaleBytes = 16;

using LanguageGetterF = plat::LANGID (*)();

// "%x": blanks, an optional sign and "0x", then hexadecimal digits; false when there are none.
bool ParseHex(const char* text, unsigned* value) {
  while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r') ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  // "0x" is skipped only when a hex digit follows, so "0x" alone reads the digit 0 and stops at
  // the x. The check for '\0' is needed because strchr also finds the terminator.
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X') &&
      std::strchr("0123456789abcdefABCDEF", text[2]) != nullptr && text[2] != '\0') {
    text += 2;
  }
  unsigned result = 0;
  bool any = false;
  for (;; ++text) {
    const char c = *text;
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      break;
    }
    result = result * 16 + static_cast<unsigned>(digit);
    any = true;
  }
  // A text with no hex digit, such as "German", fails. A leading minus negates modulo 2^32, so
  // "-1" gives 0xFFFFFFFF.
  if (!any) return false;
  *value = negative ? 0u - result : result;
  return true;
}

plat::LANGID ResourceLocaleOfUser() {
  plat::HKEY key = nullptr;
  if (plat::RegOpenKeyExA(plat::HKEY_CURRENT_USER, "Control Panel\\Desktop\\ResourceLocale", 0,
                          plat::KEY_READ, &key) != plat::ERROR_SUCCESS) {
    return kSystemDefaultLanguage;
  }
  // One byte more than the value may take, so that the text always ends in a NUL.
  char text[kResourceLocaleBytes + 1] = {};
  plat::DWORD type = 0;
  // A value longer than 16 bytes does not fit, so the query fails and the system default is used.
  plat::DWORD size = kResourceLocaleBytes;
  const plat::LONG status = plat::RegQueryValueExA(key, nullptr, nullptr, &type,
                                                   reinterpret_cast<std::uint8_t*>(text), &size);
  plat::RegCloseKey(key);
  unsigned value = 0;
  if (status != plat::ERROR_SUCCESS || type != plat::REG_SZ || !ParseHex(text, &value)) {
    return kSystemDefaultLanguage;
  }
  // Only the low 16 bits are kept: "0x41a" gives 0x041A.
  return static_cast<plat::LANGID>(value);
}

plat::BOOL TakeFirstNonEnglish(plat::HMODULE, const char*, const char*, plat::WORD language,
                               std::intptr_t parameter) {
  // Returning 1 skips US English and continues; returning 0 stops the enumeration at the first
  // other language, which is stored through parameter.
  if (language == kUsEnglish) return 1;
  *reinterpret_cast<plat::LANGID*>(parameter) = language;
  return 0;
}

plat::LANGID LanguageOfCodePage(std::uint32_t code_page) {
  switch (code_page) {
    case 874:
      return 0x041E;
    case 932:
      return 0x0411;
    case 936:
      return 0x0804;
    case 949:
      return 0x0412;
    case 950:
      return 0x0404;
    case 1250:
      return 0x0415;
    case 1251:
      return 0x0419;
    case 1253:
      return 0x0408;
    case 1254:
      return 0x041F;
    case 1255:
      return 0x040D;
    case 1256:
      return 0x0401;
    case 1257:
      return 0x0426;
    case 1258:
      return 0x042A;
    default:
      return kUsEnglish;
  }
}

plat::LANGID LanguageOfNtSystem() {
  plat::LANGID language = 0;
  if (plat::HMODULE ntdll = plat::GetModuleHandleA("ntdll.dll")) {
    // Name 1 is the integer id of the version resource, passed in the pointer form the API takes.
    plat::EnumResourceLanguagesA(ntdll, plat::RT_VERSION_A,
                                 reinterpret_cast<const char*>(std::uintptr_t{1}),
                                 &TakeFirstNonEnglish, reinterpret_cast<std::intptr_t>(&language));
  }
  // language stays 0 when ntdll is not loaded or its version resource is English only; the code
  // page then decides, e.g. 1251 gives 0x0419.
  return language != 0 ? language : LanguageOfCodePage(plat::GetACP());
}

plat::LANGID UILanguage(bool user) {
  plat::HMODULE kernel32 = plat::GetModuleHandleA("kernel32.dll");
  if (kernel32 == nullptr) return kSystemDefaultLanguage;
  auto getter = reinterpret_cast<LanguageGetterF>(plat::GetProcAddress(
      kernel32, user ? "GetUserDefaultUILanguage" : "GetSystemDefaultUILanguage"));
  if (getter != nullptr) return getter();
  // Reached only when the getter is not exported.
  if (IsWindows9xPlatform()) return ResourceLocaleOfUser();
  return LanguageOfNtSystem();
}

}  // namespace

std::uint32_t UILanguageLocale(bool user) { return plat::ConvertDefaultLocale(UILanguage(user)); }

std::uint32_t DisplayLanguageLocale() {
  std::uint32_t locale = UILanguageLocale(true);
  ConfigurationI* configuration = GetConfiguration(1);
  ConfRegistryI* registry = configuration != nullptr ? configuration->GetRegistry() : nullptr;
  StringC value;
  if (registry != nullptr &&
      registry->ReadString(plat::HKEY_LOCAL_MACHINE,
                           StringC::FromText(kDisplayLanguageKey, kEncAscii),
                           StringC::FromText(kDisplayLanguageValue, kEncAscii), &value) == 0) {
    const std::int32_t dash = value.FindChar('-');
    // "de-CH" and "DE" both become "de" before the lookup. An unknown code, or a row with langid
    // 0, keeps the user's language.
    const StringC code = (dash >= 0 ? value.Left(dash) : value).ToLower();
    const LanguageRowT* row = FindLanguageByCode(code);
    if (row != nullptr && row->langid != 0) locale = row->langid;
  }
  // The low 16 bits hold the LANGID. For 0x0807, PRIMARYLANGID gives German, so the result is
  // 0x0407; for 0x040C it is 0x0C09.
  return plat::PRIMARYLANGID(static_cast<plat::LANGID>(locale & 0xFFFF)) == plat::LANG_GERMAN
             ? kGermanGermany
             : kEnglishAustralia;
}
