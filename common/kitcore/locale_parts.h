// The region, numbers, calendar and currency parts of a locale. Each reads its settings once,
// when made, and never changes afterwards.
#pragma once

#include <cstdint>

#include "common/foundation/string_handle.h"
#include "common/kitcore_api/locale.h"

// Declares the four locale parts as holders of values. Each constructor fills every field once,
// and each getter returns a field by value without reading the platform or changing state. The one
// exception is ApplyThreadUILanguage, which may change the calling thread's UI language. The
// calendar keeps day and month names in fixed arrays read by a 1-based index through Pick, which
// turns any index outside the array into an empty text.
class LocaleRegionC final : public LocaleRegionI {
 public:
  // The language codes come from the language table (locale_language_table.h), else from the
  // locale data (LOCALE_SABBREVLANGNAME; LOCALE_SISO639LANGNAME cut to 2 characters); a locale
  // whose primary language is 0 counts as U.S. English for the table.
  explicit LocaleRegionC(std::uint32_t lcid);
  ~LocaleRegionC() override = default;

  StringC GetLanguageCode() override { return language_code_; }
  StringC GetLanguageCode2() override { return language_code2_; }
  StringC GetCountryCode() override { return country_code_; }
  StringC GetCountryName() override { return country_name_; }
  std::uint32_t GetLcid() override { return lcid_; }
  // Returns 0 when the platform lacks the thread UI language functions, 1 when no change is
  // needed, and otherwise the setter's own return value.
  std::uint32_t ApplyThreadUILanguage() override;

 private:
  StringC language_code_;
  StringC language_code2_;
  StringC country_code_;
  StringC country_name_;
  std::uint32_t lcid_;
};

class LocaleNumbersC final : public LocaleNumbersI {
 public:
  explicit LocaleNumbersC(std::uint32_t lcid);
  ~LocaleNumbersC() override = default;

  StringC GetPositiveSign() override { return positive_sign_; }
  StringC GetNegativeSign() override { return negative_sign_; }
  std::int32_t GetPositiveSignPosition() override { return positive_sign_position_; }
  std::int32_t GetNegativeNumberFormat() override { return negative_number_format_; }
  StringC GetDecimalSeparator() override { return decimal_separator_; }
  StringC GetThousandsSeparator() override { return thousands_separator_; }
  // This is GroupingCode's number for the LOCALE_SGROUPING text, not the text itself.
  std::int32_t GetGrouping() override { return grouping_; }
  StringC GetNativeDigits() override { return native_digits_; }
  // Either "SI" or "US", from the locale's measurement setting.
  StringC GetMeasurementSystem() override { return measurement_system_; }
  StringC GetListSeparator() override { return list_separator_; }

 private:
  StringC positive_sign_;
  StringC negative_sign_;
  std::int32_t positive_sign_position_;
  std::int32_t negative_number_format_;
  StringC decimal_separator_;
  StringC thousands_separator_;
  std::int32_t grouping_;
  StringC native_digits_;
  StringC measurement_system_;
  StringC list_separator_;
};

class LocaleCalendarC final : public LocaleCalendarI {
 public:
  explicit LocaleCalendarC(std::uint32_t lcid);
  ~LocaleCalendarC() override = default;

  std::int32_t GetCalendarType() override { return calendar_type_; }
  std::int32_t GetShortDateOrder() override { return short_date_order_; }
  std::int32_t GetLongDateOrder() override { return long_date_order_; }
  // Each flag is the nonzero test of the locale's numeric setting.
  bool HasCentury() override { return century_; }
  bool HasHourLeadingZero() override { return hour_leading_zero_; }
  bool HasDayLeadingZero() override { return day_leading_zero_; }
  bool HasMonthLeadingZero() override { return month_leading_zero_; }
  // These are the raw LOCALE_IFIRSTDAYOFWEEK and LOCALE_IFIRSTWEEKOFYEAR numbers, with no
  // conversion.
  std::int32_t GetFirstDayOfWeek() override { return first_day_of_week_; }
  std::int32_t GetFirstWeekOfYear() override { return first_week_of_year_; }
  StringC GetAmDesignator() override { return am_designator_; }
  StringC GetPmDesignator() override { return pm_designator_; }
  // Day 1 is the name of LOCALE_SDAYNAME1; 0 and 8 give an empty text.
  StringC GetDayName(std::int32_t day) override { return Pick(day_names_, day); }
  StringC GetAbbrevDayName(std::int32_t day) override { return Pick(abbrev_day_names_, day); }
  StringC GetAbbrevMonthName(std::int32_t month) override {
    return Pick(abbrev_month_names_, month);
  }
  // Months run from 1 to 13; month 13 is empty unless the calendar has a thirteenth month.
  StringC GetMonthName(std::int32_t month) override { return Pick(month_names_, month); }
  // Falls back to the plain month name where no genitive form could be formatted.
  StringC GetGenitiveMonthName(std::int32_t month) override {
    return Pick(genitive_month_names_, month);
  }
  StringC GetDateSeparator() override { return date_separator_; }
  StringC GetTimeSeparator() override { return time_separator_; }

 private:
  static constexpr int kDays = 7;
  // Thirteen slots let calendars with a thirteenth month fit; 12-month locales leave the last slot
  // empty.
  static constexpr int kMonths = 13;

  // The name at a 1-based index; an empty text outside the array.
  template <std::size_t N>
  static StringC Pick(const StringC (&names)[N], std::int32_t index) {
    // N comes from the array type. A negative index fails the first test before the cast, so it
    // never wraps to a large size_t.
    return index >= 1 && static_cast<std::size_t>(index) <= N ? names[index - 1] : StringC();
  }

  std::int32_t calendar_type_;
  std::int32_t short_date_order_;
  std::int32_t long_date_order_;
  bool century_;
  bool hour_leading_zero_;
  bool day_leading_zero_;
  bool month_leading_zero_;
  std::int32_t first_day_of_week_;
  std::int32_t first_week_of_year_;
  StringC am_designator_;
  StringC pm_designator_;
  StringC day_names_[kDays];
  StringC abbrev_day_names_[kDays];
  StringC abbrev_month_names_[kMonths];
  StringC month_names_[kMonths];
  StringC genitive_month_names_[kMonths];
  StringC date_separator_;
  StringC time_separator_;
};

class LocaleCurrencyC final : public LocaleCurrencyI {
 public:
  explicit LocaleCurrencyC(std::uint32_t lcid);
  ~LocaleCurrencyC() override = default;

  std::int32_t GetPositiveFormat() override { return positive_format_; }
  std::int32_t GetNegativeFormat() override { return negative_format_; }
  // The number of fractional digits, from LOCALE_ICURRDIGITS.
  std::int32_t GetDigits() override { return digits_; }
  StringC GetNativeName() override { return native_name_; }
  StringC GetSymbol() override { return symbol_; }
  // The international symbol from LOCALE_SINTLSYMBOL, beside the local symbol of GetSymbol.
  StringC GetIntlSymbol() override { return intl_symbol_; }
  StringC GetDecimalSeparator() override { return decimal_separator_; }
  StringC GetThousandsSeparator() override { return thousands_separator_; }
  // GroupingCode's number for the monetary grouping text (LOCALE_SMONGROUPING).
  std::int32_t GetGrouping() override { return grouping_; }

 private:
  std::int32_t positive_format_;
  std::int32_t negative_format_;
  std::int32_t digits_;
  StringC native_name_;
  StringC symbol_;
  StringC intl_symbol_;
  StringC decimal_separator_;
  StringC thousands_separator_;
  std::int32_t grouping_;
};
