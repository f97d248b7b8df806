// Locale data, default locales, the thread's locale and the user-interface languages.
#include "platform/locale.h"

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/linux/fs_internal.h"
#include "platform/linux/locale_internal.h"
#include "platform/machine.h"

namespace plat {
namespace locale_internal {
namespace {

// A hexadecimal machine.conf value ("0407", "0x407"); nothing when absent or not a number.
std::optional<unsigned long> HexValue(std::string_view key) {
  std::optional<std::string> value = MachineConfValue(key);
  if (!value || value->empty()) return std::nullopt;
  const char* text = value->c_str();
  char* end = nullptr;
  // Base 16 lets both "0407" and "0x407" parse. The whole value must be consumed, and anything
  // above 0xFFFF is refused.
  const unsigned long number = std::strtoul(text, &end, 16);
  if (end == text || *end != '\0' || number > 0xFFFF) return std::nullopt;
  return number;
}

// A language or locale of machine.conf that the table knows, else 0x0409.
LCID KnownLocaleOf(std::string_view key, LCID fallback) {
  std::optional<unsigned long> value = HexValue(key);
  if (!value) return fallback;
  const LCID locale = static_cast<LCID>(*value);
  // A neutral sublanguage stands for the language's default country.
  if (SUBLANGID(LANGIDFROMLCID(locale)) == SUBLANG_NEUTRAL) {
    const LocaleRow* row = FirstRowOfLanguage(PRIMARYLANGID(LANGIDFROMLCID(locale)));
    return row != nullptr ? row->lcid : fallback;
  }
  return FindLocaleRow(locale) != nullptr ? locale : fallback;
}

// The thread's settings; 0 until set.
thread_local LCID t_thread_locale = 0;
thread_local LANGID t_thread_ui_language = 0;

}  // namespace

LANGID SystemUILanguage() { return static_cast<LANGID>(KnownLocaleOf("ui_language", 0x0409)); }

LANGID UserUILanguage() {
  // Without user_ui_language, the user UI language follows the system one, which in turn falls
  // back to 0x0409.
  return static_cast<LANGID>(KnownLocaleOf("user_ui_language", SystemUILanguage()));
}

// A run of one picture letter becomes one token with its count, and all other characters gather
// into literal tokens. For example, "dd'/'MM" gives d×2, the literal "/" and M×2.
std::vector<PictureToken> ParsePicture(const std::u16string& picture) {
  std::vector<PictureToken> tokens;
  auto literal = [&tokens](char16_t c) {
    // Consecutive literal characters join one token. A new literal token starts only after a
    // letter token.
    if (tokens.empty() || tokens.back().letter != 0) tokens.emplace_back();
    tokens.back().literal += c;
  };
  const std::u16string letters = u"dMyghHmst";
  for (std::size_t i = 0; i < picture.size();) {
    const char16_t c = picture[i];
    if (c == u'\'') {
      // 'text' is literal; '' is one quote, inside quotes or out.
      if (i + 1 < picture.size() && picture[i + 1] == u'\'') {
        literal(u'\'');
        i += 2;
        continue;
      }
      // An unclosed quote takes the rest of the picture as literal text. The ++i that follows then
      // leaves i past the end, which ends the outer loop.
      for (++i; i < picture.size(); ++i) {
        if (picture[i] == u'\'') {
          if (i + 1 < picture.size() && picture[i + 1] == u'\'') {
            literal(u'\'');
            ++i;
            continue;
          }
          break;
        }
        literal(picture[i]);
      }
      ++i;  // the closing quote
      continue;
    }
    if (letters.find(c) != std::u16string::npos) {
      PictureToken token;
      token.letter = static_cast<char>(c);
      // Only identical letters join a run: "MMMd" gives M×3 followed by d×1.
      while (i < picture.size() && picture[i] == c) {
        ++token.count;
        ++i;
      }
      tokens.push_back(std::move(token));
      continue;
    }
    literal(c);
    ++i;
  }
  return tokens;
}

}  // namespace locale_internal

using locale_internal::FindLocaleRow;
using locale_internal::LocaleRow;

LCID ConvertDefaultLocale(LCID locale) {
  if (locale == LOCALE_SYSTEM_DEFAULT) return GetSystemDefaultLCID();
  // LOCALE_NEUTRAL is treated like the user default.
  if (locale == LOCALE_USER_DEFAULT || locale == LOCALE_NEUTRAL) return GetUserDefaultLCID();
  const LANGID language = LANGIDFROMLCID(locale);
  // LANG_NEUTRAL and LOCALE_INVARIANT are kept as they are. A language whose table has no row is
  // also returned unchanged, so the later FindLocaleRow lookup fails.
  if (SUBLANGID(language) == SUBLANG_NEUTRAL && PRIMARYLANGID(language) != LANG_NEUTRAL &&
      locale != LOCALE_INVARIANT) {
    const LocaleRow* row = locale_internal::FirstRowOfLanguage(PRIMARYLANGID(language));
    if (row != nullptr) return row->lcid;
  }
  return locale;
}

BOOL IsValidLocale(LCID locale, DWORD) {
  return FindLocaleRow(ConvertDefaultLocale(locale)) != nullptr ? 1 : 0;
}

// The user and system defaults both read the same "locale" key, so they always agree.
LCID GetUserDefaultLCID() { return locale_internal::KnownLocaleOf("locale", 0x0409); }
LCID GetSystemDefaultLCID() { return locale_internal::KnownLocaleOf("locale", 0x0409); }
LANGID GetUserDefaultLangID() { return LANGIDFROMLCID(GetUserDefaultLCID()); }
LANGID GetSystemDefaultLangID() { return LANGIDFROMLCID(GetSystemDefaultLCID()); }

LCID GetThreadLocale() {
  const LCID locale = locale_internal::t_thread_locale;
  // 0 means SetThreadLocale has not succeeded on this thread, so the user default applies.
  return locale != 0 ? locale : GetUserDefaultLCID();
}

BOOL SetThreadLocale(LCID locale) {
  const LCID converted = ConvertDefaultLocale(locale);
  if (FindLocaleRow(converted) == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  locale_internal::t_thread_locale = converted;
  return 1;
}

LANGID GetSystemDefaultUILanguage() { return locale_internal::SystemUILanguage(); }
LANGID GetUserDefaultUILanguage() { return locale_internal::UserUILanguage(); }

LANGID GetThreadUILanguage() {
  const LANGID language = locale_internal::t_thread_ui_language;
  return language != 0 ? language : locale_internal::UserUILanguage();
}

LANGID SetThreadUILanguage(LANGID language) {
  // Passing 0 clears the thread's choice and returns the UI language that now applies.
  if (language == 0) {
    locale_internal::t_thread_ui_language = 0;
    return GetThreadUILanguage();
  }
  const LCID converted = ConvertDefaultLocale(language);
  if (FindLocaleRow(converted) == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Only the language part of the converted lcid is stored.
  locale_internal::t_thread_ui_language = LANGIDFROMLCID(converted);
  return locale_internal::t_thread_ui_language;
}

namespace {

// The item as UTF-16 for a caller's buffer of size characters; false with the last error set.
bool ItemText(LCID locale, LCTYPE type, const void* data, int size, const LocaleRow** row_out,
              std::u16string* text) {
  // A negative size is rejected, as is a null buffer with a nonzero size. A null buffer with size
  // 0 passes on as a size query.
  if (size < 0 || (data == nullptr && size != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  const LocaleRow* row = FindLocaleRow(ConvertDefaultLocale(locale));
  if (row == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  std::string utf8;
  if (!locale_internal::LocaleItem(*row, type, &utf8)) {
    // An item that LocaleItem does not know reports ERROR_INVALID_FLAGS, not an invalid parameter.
    SetLastError(ERROR_INVALID_FLAGS);
    return false;
  }
  *row_out = row;
  *text = fs::FromUtf8(utf8);
  return true;
}

}  // namespace

int GetLocaleInfoW(LCID locale, LCTYPE type, WCHAR* data, int size) {
  const LocaleRow* row = nullptr;
  std::u16string text;
  if (!ItemText(locale, type, data, size, &row, &text)) return 0;
  return locale_internal::CopyOut(text, data, size);
}

int GetLocaleInfoA(LCID locale, LCTYPE type, char* data, int size) {
  const LocaleRow* row = nullptr;
  std::u16string text;
  if (!ItemText(locale, type, data, size, &row, &text)) return 0;
  // LOCALE_USE_CP_ACP selects the process ANSI code page instead of the locale row's own.
  const std::uint32_t code_page = (type & LOCALE_USE_CP_ACP) != 0 ? GetACP() : row->ansi_code_page;
  std::string narrow;
  // Only non-empty text is converted, so an empty item reaches CopyOut as an empty string.
  if (!text.empty()) {
    // Characters the code page lacks become its default character.
    const int bytes = WideCharToMultiByte(code_page, 0, text.data(), static_cast<int>(text.size()),
                                          nullptr, 0, nullptr, nullptr);
    // The first call only measures. If it fails, 0 is returned without setting a last error here.
    if (bytes <= 0) return 0;
    narrow.assign(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(code_page, 0, text.data(), static_cast<int>(text.size()), narrow.data(),
                        bytes, nullptr, nullptr);
  }
  return locale_internal::CopyOut(narrow, data, size);
}

}  // namespace plat
