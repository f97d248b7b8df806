/*
 * Builds the region, numbers, calendar and currency parts of a locale; each constructor reads its
 * settings for the LCID once, through ReadLocaleText and ReadLocaleNumber. The region part also
 * consults the language table. The calendar part formats sample dates to get the month names used
 * after a day number. ApplyThreadUILanguage is the only method here that changes the thread
 * instead of reading locale data.
 */
#include "common/kitcore/locale_parts.h"

#include "common/kitcore/locale_language_table.h"
#include "common/kitcore/locale_settings.h"
#include "platform/locale.h"

namespace {

constexpr std::uint16_t kPrimaryMask = 0x3FF;
constexpr std::uint16_t kUsEnglish = 0x0409;
constexpr std::int32_t kIso639_1Length = 2;
// Room for a formatted genitive month name ("dd" and the name).
constexpr int kDateUnits = 256;

using ThreadLanguageGetterF = plat::LANGID (*)();
using ThreadLanguageSetterF = plat::LANGID (*)(plat::LANGID);

StringC Text(std::uint32_t lcid, plat::LCTYPE type) { return ReadLocaleText(lcid, type); }
std::int32_t Number(std::uint32_t lcid, plat::LCTYPE type) { return ReadLocaleNumber(lcid, type); }
bool Flag(std::uint32_t lcid, plat::LCTYPE type) { return ReadLocaleNumber(lcid, type) != 0; }

// The name a month takes after a day number: the date 2000-month-01 in the picture "ddMMMM", less
// the two digits of the day; empty when the date does not format.
StringC GenitiveMonthName(std::uint32_t lcid, int month) {
  // The fields are in SYSTEMTIME order: year 2000, the month, day of week 0, day 1, then
  // 1:01:01.000. Only the day and month show in the picture.
  const plat::SYSTEMTIME date{2000, static_cast<plat::WORD>(month), 0, 1, 1, 1, 1, 0};
  char16_t buffer[kDateUnits];
  const int length = plat::GetDateFormatW(lcid, 0, &date, u"ddMMMM", buffer, kDateUnits);
  // A month name of five units gives length 2 + 5 + 1 = 8, and the text from buffer + 2 is the
  // name. A failed format returns 0 and also lands here.
  if (length <= 3) return StringC();  // nothing after the day (the NUL counts in length)
  return StringC::FromWideText(buffer + 2);
}

}  // namespace

LocaleRegionC::LocaleRegionC(std::uint32_t lcid) : lcid_(lcid) {
  std::uint16_t langid = static_cast<std::uint16_t>(lcid & 0xFFFF);
  // A LANGID whose primary language is 0, such as 0x0400, is looked up as 0x0409 and gets the
  // eng/en row. The country fields below still read the original lcid.
  if ((langid & kPrimaryMask) == 0) langid = kUsEnglish;
  const StringC iso639 = Text(lcid, plat::LOCALE_SISO639LANGNAME);
  if (const LanguageRowT* row = FindRegionLanguage(langid, iso639)) {
    language_code_ = StringC::FromText(row->terminology, kEncAscii);
    language_code2_ = StringC::FromText(row->iso639_1, kEncAscii);
  }
  if (language_code_.IsEmpty()) language_code_ = Text(lcid, plat::LOCALE_SABBREVLANGNAME);
  // A row with no ISO 639-1 code, such as chr, leaves language_code2_ empty, so it falls through
  // to the locale's own code.
  if (language_code2_.IsEmpty()) {
    language_code2_ = iso639.Length() > kIso639_1Length ? iso639.Left(kIso639_1Length) : iso639;
  }
  country_code_ = Text(lcid, plat::LOCALE_SISO3166CTRYNAME);
  country_name_ = Text(lcid, plat::LOCALE_SCOUNTRY);
}

std::uint32_t LocaleRegionC::ApplyThreadUILanguage() {
  // Returns 0 on older platforms, or when either kernel32 function cannot be found; both are
  // resolved at run time.
  if (!IsWindowsNt6OrLater()) return 0;
  plat::HMODULE kernel32 = plat::GetModuleHandleA("kernel32.dll");
  if (kernel32 == nullptr) return 0;
  auto get = reinterpret_cast<ThreadLanguageGetterF>(
      plat::GetProcAddress(kernel32, "GetThreadUILanguage"));
  auto set = reinterpret_cast<ThreadLanguageSetterF>(
      plat::GetProcAddress(kernel32, "SetThreadUILanguage"));
  if (get == nullptr || set == nullptr) return 0;
  const plat::LANGID langid = static_cast<plat::LANGID>(lcid_ & 0xFFFF);
  // A primary language of 0, or a language already in place, returns 1 without calling the setter.
  // Otherwise the result is whatever SetThreadUILanguage returns.
  if ((langid & kPrimaryMask) == 0) return 1;
  if (get() == langid) return 1;
  return set(langid);
}

LocaleNumbersC::LocaleNumbersC(std::uint32_t lcid)
    : positive_sign_(Text(lcid, plat::LOCALE_SPOSITIVESIGN)),
      negative_sign_(Text(lcid, plat::LOCALE_SNEGATIVESIGN)),
      positive_sign_position_(Number(lcid, plat::LOCALE_IPOSSIGNPOSN)),
      negative_number_format_(Number(lcid, plat::LOCALE_INEGNUMBER)),
      decimal_separator_(Text(lcid, plat::LOCALE_SDECIMAL)),
      thousands_separator_(Text(lcid, plat::LOCALE_STHOUSAND)),
      grouping_(GroupingCode(Text(lcid, plat::LOCALE_SGROUPING))),
      native_digits_(Text(lcid, plat::LOCALE_SNATIVEDIGITS)),
      // The locale's own measurement system (not the thread's locale's).
      measurement_system_(StringC::FromText(
          Text(lcid, plat::LOCALE_IMEASURE) == StringC::FromText("0", kEncAscii) ? "SI" : "US",
          kEncAscii)),
      list_separator_(Text(lcid, plat::LOCALE_SLIST)) {}

LocaleCalendarC::LocaleCalendarC(std::uint32_t lcid)
    // The locale's own calendar (not the thread's locale's).
    : calendar_type_(Number(lcid, plat::LOCALE_ICALENDARTYPE)),
      short_date_order_(Number(lcid, plat::LOCALE_IDATE)),
      long_date_order_(Number(lcid, plat::LOCALE_ILDATE)),
      century_(Flag(lcid, plat::LOCALE_ICENTURY)),
      hour_leading_zero_(Flag(lcid, plat::LOCALE_ITLZERO)),
      day_leading_zero_(Flag(lcid, plat::LOCALE_IDAYLZERO)),
      month_leading_zero_(Flag(lcid, plat::LOCALE_IMONLZERO)),
      first_day_of_week_(Number(lcid, plat::LOCALE_IFIRSTDAYOFWEEK)),
      first_week_of_year_(Number(lcid, plat::LOCALE_IFIRSTWEEKOFYEAR)),
      am_designator_(Text(lcid, plat::LOCALE_S1159)),
      pm_designator_(Text(lcid, plat::LOCALE_S2359)) {
  // The constants for days 1 to 7 and for months 1 to 12 are consecutive, so an offset from the
  // first picks each.
  for (int i = 0; i < kDays; ++i) {
    day_names_[i] = Text(lcid, plat::LOCALE_SDAYNAME1 + i);
    abbrev_day_names_[i] = Text(lcid, plat::LOCALE_SABBREVDAYNAME1 + i);
  }
  for (int j = 1; j <= kMonths; ++j) {
    const bool thirteenth = j == kMonths;
    abbrev_month_names_[j - 1] = Text(lcid, thirteenth ? plat::LOCALE_SABBREVMONTHNAME13
                                                       : plat::LOCALE_SABBREVMONTHNAME1 + j - 1);
    // A calendar of 12 months has no abbreviated name for a 13th.
    if (thirteenth && abbrev_month_names_[j - 1].IsEmpty()) break;
    // The break leaves month_names_[12] and genitive_month_names_[12] empty, so month 13 reads
    // back empty for 12-month calendars.
    month_names_[j - 1] =
        Text(lcid, thirteenth ? plat::LOCALE_SMONTHNAME13 : plat::LOCALE_SMONTHNAME1 + j - 1);
    genitive_month_names_[j - 1] = GenitiveMonthName(lcid, j);
    // Where no genitive form formats, the plain month name stands in.
    if (genitive_month_names_[j - 1].IsEmpty()) genitive_month_names_[j - 1] = month_names_[j - 1];
  }
  date_separator_ = Text(lcid, plat::LOCALE_SDATE);
  time_separator_ = Text(lcid, plat::LOCALE_STIME);
}

// The formats and digit count are read as numbers, and the rest as text. The grouping text is
// turned into a number by GroupingCode.
LocaleCurrencyC::LocaleCurrencyC(std::uint32_t lcid)
    : positive_format_(Number(lcid, plat::LOCALE_ICURRENCY)),
      negative_format_(Number(lcid, plat::LOCALE_INEGCURR)),
      digits_(Number(lcid, plat::LOCALE_ICURRDIGITS)),
      native_name_(Text(lcid, plat::LOCALE_SNATIVECURRNAME)),
      symbol_(Text(lcid, plat::LOCALE_SCURRENCY)),
      intl_symbol_(Text(lcid, plat::LOCALE_SINTLSYMBOL)),
      decimal_separator_(Text(lcid, plat::LOCALE_SMONDECIMALSEP)),
      thousands_separator_(Text(lcid, plat::LOCALE_STHOUSAND)),
      grouping_(GroupingCode(Text(lcid, plat::LOCALE_SMONGROUPING))) {}
