// Locale items: what the table defines, and the conventions of the glibc locale of each row,
// turned into the forms Windows reports (group sizes "3;0", currency position codes, weeks).
#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/linux/fs_internal.h"
#include "platform/linux/locale_internal.h"

namespace plat::locale_internal {
namespace {

// The locale_t of a row: "<language>_<COUNTRY>.UTF-8[@modifier]", else C.UTF-8, else C.
locale_t OpenGlibcLocale(const LocaleRow& row, bool* is_c) {
  // The row's glibc name is tried with a UTF-8 codeset; a name of exactly "C" skips that attempt
  // and goes straight to the C fallbacks.
  std::string name = row.glibc_name;
  *is_c = name == "C";
  if (!*is_c) {
    std::string modifier;
    const std::size_t at = name.find('@');
    if (at != std::string::npos) {
      modifier = name.substr(at);
      name.resize(at);
    }
    if (locale_t locale = newlocale(LC_ALL_MASK, (name + ".UTF-8" + modifier).c_str(), nullptr)) {
      return locale;
    }
  }
  *is_c = true;
  // Reaching here means the row's locale could not be opened, or is C, so *is_c tells
  // ReadConventions to fill the C locale's open conventions with invariant values.
  if (locale_t locale = newlocale(LC_ALL_MASK, "C.UTF-8", nullptr)) return locale;
  // Plain C is the last resort; if even that fails, the null result makes ReadConventions return
  // default-constructed conventions.
  return newlocale(LC_ALL_MASK, "C", nullptr);
}

std::string Text(locale_t locale, nl_item item) {
  const char* text = nl_langinfo_l(item, locale);
  // A null answer becomes empty text, so callers test empty() rather than null.
  return text != nullptr ? text : "";
}

// A one-byte number item (CHAR_MAX when the locale leaves it open).
int Byte(locale_t locale, nl_item item, int fallback) {
  const char* text = nl_langinfo_l(item, locale);
  if (text == nullptr) return fallback;
  // Read as signed, so a 0xFF byte becomes -1; both that and CHAR_MAX take the fallback. For
  // example, FRAC_DIGITS left open yields 2 rather than 127.
  const int value = static_cast<signed char>(text[0]);
  return value == CHAR_MAX || value < 0 ? fallback : value;
}

// A word item: glibc hands back the number in the pointer's place.
unsigned Word(locale_t locale, nl_item item) {
  // The union reads the returned pointer's bits back as an unsigned, taking the number glibc
  // stored there without dereferencing it.
  union {
    const char* string;
    unsigned word;
  } value;
  value.string = nl_langinfo_l(item, locale);
  return value.word;
}

// glibc's group sizes (each byte a size, CHAR_MAX: no more groups, the end: the last size
// repeats) in the Windows form: the sizes separated by ";", ending in ";0" when the last repeats.
std::string WindowsGrouping(const std::string& glibc) {
  std::vector<int> sizes;
  bool repeats = true;
  // Example: "\3" gives sizes {3} repeating, so "3;0"; "\3\2" gives "3;2;0"; "\3" followed by
  // CHAR_MAX gives "3", since grouping stops after one group.
  for (unsigned char c : glibc) {
    // CHAR_MAX is 127 and 0xFF is a -1 byte read as unsigned; either ends grouping without
    // repetition.
    if (c == CHAR_MAX || c == 0xFF) {
      repeats = false;
      break;
    }
    // A zero byte ends the list like the string's end, so the last size still repeats.
    if (c == 0) break;
    sizes.push_back(c);
  }
  // No sizes means no grouping; the C fixup in ReadConventions compares against exactly this "0".
  if (sizes.empty()) return "0";
  // "3;3" repeating is "3" repeating.
  while (repeats && sizes.size() >= 2 && sizes[sizes.size() - 1] == sizes[sizes.size() - 2]) {
    sizes.pop_back();
  }
  std::string out;
  for (int size : sizes) {
    if (!out.empty()) out += ';';
    out += std::to_string(size);
  }
  return repeats ? out + ";0" : out;
}

// Sunday = 0 for a date written as yyyymmdd.
int WeekdayOf(unsigned yyyymmdd) {
  int year = static_cast<int>(yyyymmdd / 10000);
  int month = static_cast<int>(yyyymmdd / 100 % 100);
  const int day = static_cast<int>(yyyymmdd % 100);
  // The congruence counts January and February as months 13 and 14 of the previous year.
  if (month < 3) {
    month += 12;
    --year;
  }
  // Zeller's congruence: 0 Saturday.
  const int h = (day + 13 * (month + 1) / 5 + year + year / 4 - year / 100 + year / 400) % 7;
  // Shifts Zeller's Saturday = 0 to Sunday = 0: h of 0 (Saturday) becomes 6, h of 1 (Sunday)
  // becomes 0, and h of 2 (Monday) becomes 1.
  return (h + 6) % 7;
}

// LOCALE_INEGCURR from the position of the symbol, the blank and the sign.
int NegativeCurrencyFormat(bool precedes, bool space, int sign_position) {
  // sign_position is glibc's n_sign_posn; precedes puts the symbol before the amount, and space
  // puts a blank between them. Example: position 1, symbol first, with a blank returns 9. Position
  // 3 with the symbol first also puts the sign in front of everything, so it shares case 1's
  // codes. Position 4 and any other value use the default.
  switch (sign_position) {
    case 0:  // parentheses
      return precedes ? (space ? 14 : 0) : (space ? 15 : 4);
    case 1:  // sign before quantity and symbol
      return precedes ? (space ? 9 : 1) : (space ? 8 : 5);
    case 2:  // sign after both
      return precedes ? (space ? 11 : 3) : (space ? 10 : 7);
    case 3:  // sign right before the symbol
      return precedes ? (space ? 9 : 1) : (space ? 13 : 6);
    default:  // sign right after the symbol
      return precedes ? (space ? 12 : 2) : (space ? 10 : 7);
  }
}

// Opens the row's locale_t, reads every item and frees it; ConventionsOf calls this once per row
// and caches the result.
std::unique_ptr<GlibcConventions> ReadConventions(const LocaleRow& row) {
  auto conventions = std::make_unique<GlibcConventions>();
  GlibcConventions& c = *conventions;
  bool is_c = false;
  locale_t locale = OpenGlibcLocale(row, &is_c);
  // With no locale at all, the caller gets the struct's default values unchanged.
  if (locale == nullptr) return conventions;
  for (int i = 0; i < 7; ++i) {
    // glibc counts from Sunday, Windows from Monday.
    const int glibc_day = (i + 1) % 7;
    c.day[i] = Text(locale, DAY_1 + glibc_day);
    c.abbrev_day[i] = Text(locale, ABDAY_1 + glibc_day);
  }
  for (int i = 0; i < 12; ++i) {
    // ALTMON holds the stand-alone month name and MON the form used inside a date, which
    // GetDateFormatW picks next to a day number; where ALTMON comes back empty, both fall back to
    // MON.
    c.month[i] = Text(locale, ALTMON_1 + i);
    c.genitive_month[i] = Text(locale, MON_1 + i);
    c.abbrev_month[i] = Text(locale, _NL_ABALTMON_1 + i);
    if (c.month[i].empty()) c.month[i] = c.genitive_month[i];
    if (c.abbrev_month[i].empty()) c.abbrev_month[i] = Text(locale, ABMON_1 + i);
  }
  c.am = Text(locale, AM_STR);
  c.pm = Text(locale, PM_STR);
  c.decimal = Text(locale, RADIXCHAR);
  c.thousand = Text(locale, THOUSEP);
  c.grouping = WindowsGrouping(Text(locale, GROUPING));
  // Each output digit is its own item; the ten texts joined form the native digit string, and an
  // empty result is patched for C below.
  for (int i = 0; i < 10; ++i) c.native_digits += Text(locale, _NL_CTYPE_OUTDIGIT0_MB + i);
  c.currency = Text(locale, CURRENCY_SYMBOL);
  // The international symbol carries a separator after the three-letter code, so "ABC " is cut to
  // "ABC".
  c.intl_symbol = Text(locale, INT_CURR_SYMBOL).substr(0, 3);
  c.mon_decimal = Text(locale, MON_DECIMAL_POINT);
  c.mon_thousand = Text(locale, MON_THOUSANDS_SEP);
  c.mon_grouping = WindowsGrouping(Text(locale, MON_GROUPING));
  c.positive_sign = Text(locale, POSITIVE_SIGN);
  c.negative_sign = Text(locale, NEGATIVE_SIGN);
  c.native_language = Text(locale, _NL_ADDRESS_LANG_NAME);
  c.native_country = Text(locale, _NL_ADDRESS_COUNTRY_NAME);
  c.currency_digits = Byte(locale, FRAC_DIGITS, 2);
  // Where glibc leaves these open, the fallbacks 1 and 0 put the symbol first with no blank.
  const bool positive_precedes = Byte(locale, P_CS_PRECEDES, 1) != 0;
  const bool positive_space = Byte(locale, P_SEP_BY_SPACE, 0) != 0;
  const bool negative_precedes = Byte(locale, N_CS_PRECEDES, 1) != 0;
  const bool negative_space = Byte(locale, N_SEP_BY_SPACE, 0) != 0;
  c.positive_sign_position = Byte(locale, P_SIGN_POSN, 3);
  c.negative_sign_position = Byte(locale, N_SIGN_POSN, 1);
  // Windows ICURRENCY codes: 0 symbol first, 1 symbol last, 2 symbol first with a blank, 3 symbol
  // last with a blank.
  c.positive_currency = positive_precedes ? (positive_space ? 2 : 0) : (positive_space ? 3 : 1);
  c.negative_currency =
      NegativeCurrencyFormat(negative_precedes, negative_space, c.negative_sign_position);
  // Only glibc's measurement value 2 maps to Windows 1; any other value, the fallback included,
  // maps to 0.
  c.measure = Byte(locale, _NL_MEASUREMENT_MEASUREMENT, 1) == 2 ? 1 : 0;
  // WEEK_1STDAY is a reference date stored as a yyyymmdd number, and FIRST_WEEKDAY counts days
  // from it starting at 1.
  const unsigned first_day = Word(locale, _NL_TIME_WEEK_1STDAY);
  const int first_weekday = Byte(locale, _NL_TIME_FIRST_WEEKDAY, 1);
  // Only a number that looks like a date past 10000101 is used; otherwise first_day_of_week keeps
  // the struct's default. Example: a reference date on a Sunday (0) with FIRST_WEEKDAY 2 gives
  // sunday_based 1, then (1 + 6) % 7 = 0, which is Monday for Windows.
  if (first_day > 10000101) {
    const int sunday_based = (WeekdayOf(first_day) + first_weekday - 1) % 7;
    c.first_day_of_week = (sunday_based + 6) % 7;
  }
  // glibc gives how many days of the new year the first week must hold: 1 maps to 0, 4 maps to 2,
  // and 7 or any other value maps to 1.
  switch (Byte(locale, _NL_TIME_WEEK_1STWEEK, 7)) {
    case 1:
      c.first_week_of_year = 0;
      break;
    case 4:
      c.first_week_of_year = 2;
      break;
    default:
      c.first_week_of_year = 1;
      break;
  }
  // Every field already holds its own std::string copy, so the locale can be freed before the C
  // fixups.
  freelocale(locale);
  if (is_c) {
    // The invariant locale's conventions where the C locale leaves them open.
    if (c.thousand.empty()) c.thousand = ",";
    // WindowsGrouping returns "0" for an empty glibc grouping, so this catches C's missing
    // grouping.
    if (c.grouping == "0") c.grouping = "3;0";
    if (c.currency.empty()) c.currency = "\xC2\xA4";
    if (c.intl_symbol.empty()) c.intl_symbol = "XDR";
    if (c.mon_decimal.empty()) c.mon_decimal = ".";
    if (c.mon_thousand.empty()) c.mon_thousand = ",";
    if (c.mon_grouping == "0") c.mon_grouping = "3;0";
    if (c.negative_sign.empty()) c.negative_sign = "-";
    if (c.native_digits.empty()) c.native_digits = "0123456789";
    // For C, the currency digits and placement are replaced outright, not only when empty.
    c.currency_digits = 2;
    c.positive_currency = 0;
    c.negative_currency = 0;
  }
  return conventions;
}

std::string Number(long value) { return std::to_string(value); }

// The first literal character of a picture that separates its parts ("." of "dd.MM.yyyy").
std::string SeparatorOf(const char* picture, char after_letter_a, char after_letter_b) {
  // Tokens with letter 0 are the literal text between letter runs. Example: "HH:mm" with 'H' finds
  // ":"; a literal ". " yields only "."; no literal after those letters gives empty text.
  const std::vector<PictureToken> tokens = ParsePicture(fs::FromUtf8(picture));
  for (std::size_t i = 1; i < tokens.size(); ++i) {
    const char before = tokens[i - 1].letter;
    if (tokens[i].letter == 0 && (before == after_letter_a || before == after_letter_b)) {
      return fs::ToUtf8(tokens[i].literal.substr(0, 1));
    }
  }
  return "";
}

// The length of the first run of the letter in the picture, 0 when none.
int RunLength(const char* picture, char letter) {
  // Only the first run counts: in "d/M/yyyy", 'y' gives 4, and a later run of the same letter is
  // never looked at.
  for (const PictureToken& token : ParsePicture(fs::FromUtf8(picture))) {
    if (token.letter == letter) return token.count;
  }
  return 0;
}

// 0 month-day-year, 1 day-month-year, 2 year-month-day: the order of the first of each.
int DateOrder(const char* picture) {
  // order collects each of d, M and y once, in first-seen order. Example: "dddd, MMMM d, yyyy"
  // skips "dddd", then gives "Mdy" and 0; "yyyy-MM-dd" gives "yMd" and 2.
  std::string order;
  for (const PictureToken& token : ParsePicture(fs::FromUtf8(picture))) {
    // Day names (ddd, dddd) say nothing about the order of the numbers.
    if (token.letter == 'd' && token.count > 2) continue;
    if ((token.letter == 'd' || token.letter == 'M' || token.letter == 'y') &&
        order.find(token.letter) == std::string::npos) {
      order += token.letter;
    }
  }
  // rfind at position 0 tests only whether order starts with the letter; a picture with none of
  // the three letters gives 0.
  if (order.rfind("y", 0) == 0) return 2;
  if (order.rfind("d", 0) == 0) return 1;
  return 0;
}

}  // namespace

// Entries are keyed by the row's address, so a row must keep one address for the life of the
// process.
const GlibcConventions& ConventionsOf(const LocaleRow& row) {
  static std::mutex lock;
  // Kept until the process ends: callers hold references.
  static auto* cache = new std::map<const LocaleRow*, std::unique_ptr<GlibcConventions>>;
  // The lock is held across ReadConventions, so each row is read once even when threads ask
  // together; other callers wait meanwhile.
  std::lock_guard guard(lock);
  // operator[] inserts an empty entry on first use; std::map nodes never move, so the reference
  // stays valid after unlocking and after other rows are added.
  std::unique_ptr<GlibcConventions>& entry = (*cache)[&row];
  if (!entry) entry = ReadConventions(row);
  return *entry;
}

bool LocaleItem(const LocaleRow& row, LCTYPE type, std::string* text) {
  // These flags change only how a value is chosen, so they are removed before the type is compared
  // with the item constants.
  type &= ~(LOCALE_NOUSEROVERRIDE | LOCALE_USE_CP_ACP);
  // Windows day-name constants start at Monday, matching the Monday-first order ReadConventions
  // stores, so the offset indexes day directly.
  if (type >= LOCALE_SDAYNAME1 && type <= LOCALE_SDAYNAME7) {
    *text = ConventionsOf(row).day[type - LOCALE_SDAYNAME1];
    return true;
  }
  if (type >= LOCALE_SABBREVDAYNAME1 && type <= LOCALE_SABBREVDAYNAME7) {
    *text = ConventionsOf(row).abbrev_day[type - LOCALE_SABBREVDAYNAME1];
    return true;
  }
  if (type >= LOCALE_SMONTHNAME1 && type <= LOCALE_SMONTHNAME12) {
    *text = ConventionsOf(row).month[type - LOCALE_SMONTHNAME1];
    return true;
  }
  if (type >= LOCALE_SABBREVMONTHNAME1 && type <= LOCALE_SABBREVMONTHNAME12) {
    *text = ConventionsOf(row).abbrev_month[type - LOCALE_SABBREVMONTHNAME1];
    return true;
  }
  const LANGID language = LANGIDFROMLCID(row.lcid);
  char hex[8];
  switch (type) {
    case LOCALE_ILANGUAGE:
    case LOCALE_IDEFAULTLANGUAGE:
      // Four lower-case hex digits of the LCID's language part; for example, language 0x0409 gives
      // "0409".
      std::snprintf(hex, sizeof hex, "%04x", static_cast<unsigned>(language));
      *text = hex;
      return true;
    case LOCALE_SENGLANGUAGE:
      *text = row.english_language;
      return true;
    case LOCALE_SABBREVLANGNAME:
      *text = row.abbrev_language;
      return true;
    case LOCALE_SNATIVELANGNAME:
      *text = ConventionsOf(row).native_language;
      // Where glibc has no native name, the English name stands in.
      if (text->empty()) *text = row.english_language;
      return true;
    case LOCALE_SCOUNTRY:
    case LOCALE_SENGCOUNTRY:
      *text = row.english_country;
      return true;
    case LOCALE_SNATIVECTRYNAME:
      *text = ConventionsOf(row).native_country;
      if (text->empty()) *text = row.english_country;
      return true;
    case LOCALE_IDEFAULTCODEPAGE:
      *text = Number(row.oem_code_page);
      return true;
    case LOCALE_IDEFAULTANSICODEPAGE:
      *text = Number(row.ansi_code_page);
      return true;
    case LOCALE_SLIST:
      // Where the decimal separator is a comma, lists are separated by semicolons.
      *text = ConventionsOf(row).decimal == "," ? ";" : ",";
      return true;
    case LOCALE_IMEASURE:
      *text = Number(ConventionsOf(row).measure);
      return true;
    case LOCALE_SDECIMAL:
      *text = ConventionsOf(row).decimal;
      return true;
    case LOCALE_STHOUSAND:
      *text = ConventionsOf(row).thousand;
      return true;
    case LOCALE_SGROUPING:
      *text = ConventionsOf(row).grouping;
      return true;
    case LOCALE_IDIGITS:
      *text = "2";
      return true;
    case LOCALE_ILZERO:
    case LOCALE_INEGNUMBER:
      *text = "1";
      return true;
    case LOCALE_SNATIVEDIGITS:
      *text = ConventionsOf(row).native_digits;
      return true;
    case LOCALE_SCURRENCY:
      *text = ConventionsOf(row).currency;
      return true;
    case LOCALE_SINTLSYMBOL:
      *text = ConventionsOf(row).intl_symbol;
      return true;
    case LOCALE_SMONDECIMALSEP:
      *text = ConventionsOf(row).mon_decimal;
      return true;
    case LOCALE_SMONTHOUSANDSEP:
      *text = ConventionsOf(row).mon_thousand;
      return true;
    case LOCALE_SMONGROUPING:
      *text = ConventionsOf(row).mon_grouping;
      return true;
    case LOCALE_ICURRDIGITS:
      *text = Number(ConventionsOf(row).currency_digits);
      return true;
    case LOCALE_ICURRENCY:
      *text = Number(ConventionsOf(row).positive_currency);
      return true;
    case LOCALE_INEGCURR:
      *text = Number(ConventionsOf(row).negative_currency);
      return true;
    case LOCALE_SDATE:
      *text = SeparatorOf(row.short_date, 'd', 'M');
      return true;
    case LOCALE_STIME:
      *text = SeparatorOf(row.time_format, 'H', 'h');
      return true;
    case LOCALE_SSHORTDATE:
      *text = row.short_date;
      return true;
    case LOCALE_SLONGDATE:
      *text = row.long_date;
      return true;
    case LOCALE_STIMEFORMAT:
      *text = row.time_format;
      return true;
    case LOCALE_IDATE:
      *text = Number(DateOrder(row.short_date));
      return true;
    case LOCALE_ILDATE:
      *text = Number(DateOrder(row.long_date));
      return true;
    case LOCALE_ITIME:
      *text = RunLength(row.time_format, 'H') > 0 ? "1" : "0";
      return true;
    case LOCALE_ICENTURY:
      *text = RunLength(row.short_date, 'y') >= 4 ? "1" : "0";
      return true;
    case LOCALE_ITLZERO:
      *text = std::max(RunLength(row.time_format, 'H'), RunLength(row.time_format, 'h')) >= 2 ? "1"
                                                                                              : "0";
      return true;
    case LOCALE_IDAYLZERO:
      *text = RunLength(row.short_date, 'd') == 2 ? "1" : "0";
      return true;
    case LOCALE_IMONLZERO:
      *text = RunLength(row.short_date, 'M') == 2 ? "1" : "0";
      return true;
    case LOCALE_S1159:
      *text = ConventionsOf(row).am;
      return true;
    case LOCALE_S2359:
      *text = ConventionsOf(row).pm;
      return true;
    case LOCALE_ICALENDARTYPE:
      *text = "1";
      return true;
    case LOCALE_IFIRSTDAYOFWEEK:
      *text = Number(ConventionsOf(row).first_day_of_week);
      return true;
    case LOCALE_IFIRSTWEEKOFYEAR:
      *text = Number(ConventionsOf(row).first_week_of_year);
      return true;
    case LOCALE_SMONTHNAME13:
    case LOCALE_SABBREVMONTHNAME13:
      text->clear();
      return true;
    case LOCALE_SPOSITIVESIGN:
      *text = ConventionsOf(row).positive_sign;
      return true;
    case LOCALE_SNEGATIVESIGN:
      *text = ConventionsOf(row).negative_sign;
      return true;
    case LOCALE_IPOSSIGNPOSN:
      *text = Number(ConventionsOf(row).positive_sign_position);
      return true;
    case LOCALE_INEGSIGNPOSN:
      *text = Number(ConventionsOf(row).negative_sign_position);
      return true;
    case LOCALE_SISO639LANGNAME:
      *text = row.iso639;
      return true;
    case LOCALE_SISO3166CTRYNAME:
      *text = row.iso3166;
      return true;
    case LOCALE_SNATIVECURRNAME:
      *text = row.native_currency;
      return true;
    default:
      // An unknown item leaves text untouched and returns false.
      return false;
  }
}

}  // namespace plat::locale_internal
