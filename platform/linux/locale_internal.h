// Shared pieces of the locale area: the table of Windows locale identifiers, the conventions read
// from glibc's locales, and the user-interface languages. Only platform/linux/ includes this.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/locale.h"

namespace plat::locale_internal {

// One Windows locale: what Windows alone defines, and the glibc locale of its language and
// country. Texts are UTF-8.
struct LocaleRow {
  LCID lcid;
  const char* glibc_name;        // "de_DE"; ".UTF-8" is added
  const char* abbrev_language;   // LOCALE_SABBREVLANGNAME, "DEU"
  const char* iso639;            // LOCALE_SISO639LANGNAME, "de"
  const char* iso3166;           // LOCALE_SISO3166CTRYNAME, "DE"
  const char* english_language;  // LOCALE_SENGLANGUAGE
  const char* english_country;   // LOCALE_SENGCOUNTRY, and LOCALE_SCOUNTRY (English interface)
  const char* native_currency;   // LOCALE_SNATIVECURRNAME
  std::uint16_t ansi_code_page;
  std::uint16_t oem_code_page;
  const char* short_date;   // LOCALE_SSHORTDATE picture
  const char* long_date;    // LOCALE_SLONGDATE picture
  const char* time_format;  // LOCALE_STIMEFORMAT picture
};

// The row of an LCID that ConvertDefaultLocale has already converted, or null.
const LocaleRow* FindLocaleRow(LCID locale);
// The first row of the primary language (its default country), or null.
const LocaleRow* FirstRowOfLanguage(WORD primary_language);

// The conventions of a row's glibc locale, read once per row and kept; C.UTF-8's where the
// locale is not installed. Texts are UTF-8.
struct GlibcConventions {
  std::string day[7];         // Monday first
  std::string abbrev_day[7];  // Monday first
  std::string month[12];      // nominative (stand-alone) names
  std::string genitive_month[12];
  std::string abbrev_month[12];
  std::string am;
  std::string pm;
  std::string decimal;
  std::string thousand;
  std::string grouping;  // Windows form, "3;0"
  std::string native_digits;
  std::string currency;
  std::string intl_symbol;  // three letters
  std::string mon_decimal;
  std::string mon_thousand;
  std::string mon_grouping;
  std::string positive_sign;
  std::string negative_sign;
  std::string native_language;
  std::string native_country;
  int currency_digits = 2;
  int positive_currency = 0;  // LOCALE_ICURRENCY
  int negative_currency = 1;  // LOCALE_INEGCURR
  int positive_sign_position = 3;
  int negative_sign_position = 0;
  int measure = 0;            // 0 metric, 1 U.S.
  int first_day_of_week = 0;  // 0 Monday
  int first_week_of_year = 0;
};
const GlibcConventions& ConventionsOf(const LocaleRow& row);

// The item of a locale as UTF-8 text; false for an item this area does not answer.
bool LocaleItem(const LocaleRow& row, LCTYPE type, std::string* text);

// A date or time picture in pieces: a run of one picture letter (d, M, y, g, h, H, m, s, t) with
// its length, or literal text (quotes removed, '' one quote). Works on UTF-16 or UTF-8 alike.
struct PictureToken {
  char letter = 0;  // 0: literal
  int count = 0;
  std::u16string literal;
};
std::vector<PictureToken> ParsePicture(const std::u16string& picture);

// The languages of machine.conf.
LANGID SystemUILanguage();
LANGID UserUILanguage();

// Copies a text with its NUL as the "fill a buffer" calls of this area do: size 0 gives the
// characters needed; a buffer too small fails with ERROR_INSUFFICIENT_BUFFER.
template <typename Char>
int CopyOut(const std::basic_string<Char>& text, Char* buffer, int size) {
  const int needed = static_cast<int>(text.size()) + 1;
  if (size == 0) return needed;
  if (size < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  text.copy(buffer, text.size());
  buffer[text.size()] = 0;
  return needed;
}

}  // namespace plat::locale_internal
