// Locale objects: one per Windows locale identifier (LCID), handed out by GetLocale (kitcore.h,
// export ordinal 6). A locale gathers the national-language settings the programs need, in five
// parts made on first request: region (language and country codes), numbers, calendar, currency,
// and language, which carries the message catalogue of the locale's language (a catalogue file
// and, behind it, the system's message tables).
//
// Locales and their parts live until the process ends; callers never free them. Parts never
// change after creation and may be read from any thread. Every text is read once, when its part
// is made, from the platform's locale data (GetLocaleInfo); a setting the platform does not give
// is an empty text or 0.
#pragma once

#include <cstdint>

class ErrCatalogI;
class StringC;

// The special identifiers GetLocale resolves first.
inline constexpr std::int32_t kThreadLocaleId = -1;    // the thread's locale (GetThreadLocale)
inline constexpr std::int32_t kSystemUILocaleId = -2;  // the system's user-interface language
inline constexpr std::int32_t kDisplayLocaleId = -3;   // the suite's display language

// The interface versions a part getter accepts.
inline constexpr std::int32_t kLocalePartVersion1 = 1;
inline constexpr std::int32_t kLocalePartVersion2 = 2;

// Operations in slot order.
class LocaleRegionI {
 public:
  virtual StringC GetLanguageCode() = 0;   // ISO 639-2, "deu"
  virtual StringC GetLanguageCode2() = 0;  // ISO 639-1, "de"
  virtual StringC GetCountryCode() = 0;    // ISO 3166, "DE"
  virtual StringC GetCountryName() = 0;
  virtual std::uint32_t GetLcid() = 0;
  // Makes the locale's language the calling thread's user-interface language where the system
  // has per-thread languages (Windows NT 6 and later, with kernel32's GetThreadUILanguage and
  // SetThreadUILanguage). 0 when it cannot; otherwise not 0: 1 when nothing had to change, else
  // the language set.
  virtual std::uint32_t ApplyThreadUILanguage() = 0;

 protected:
  virtual ~LocaleRegionI() = default;
};

class LocaleNumbersI {
 public:
  virtual StringC GetPositiveSign() = 0;
  virtual StringC GetNegativeSign() = 0;
  virtual std::int32_t GetPositiveSignPosition() = 0;
  virtual std::int32_t GetNegativeNumberFormat() = 0;
  virtual StringC GetDecimalSeparator() = 0;
  virtual StringC GetThousandsSeparator() = 0;
  // The group sizes as a code: "3;0" gives 3, "3;2;0" gives 32, anything else 3.
  virtual std::int32_t GetGrouping() = 0;
  virtual StringC GetNativeDigits() = 0;
  virtual StringC GetMeasurementSystem() = 0;  // "SI" or "US"
  virtual StringC GetListSeparator() = 0;

 protected:
  virtual ~LocaleNumbersI() = default;
};

class LocaleCalendarI {
 public:
  virtual std::int32_t GetCalendarType() = 0;
  virtual std::int32_t GetShortDateOrder() = 0;  // 0 M-D-Y, 1 D-M-Y, 2 Y-M-D
  virtual std::int32_t GetLongDateOrder() = 0;
  virtual bool HasCentury() = 0;
  virtual bool HasHourLeadingZero() = 0;
  virtual bool HasDayLeadingZero() = 0;
  virtual bool HasMonthLeadingZero() = 0;
  virtual std::int32_t GetFirstDayOfWeek() = 0;  // 0 Monday ... 6 Sunday
  virtual std::int32_t GetFirstWeekOfYear() = 0;
  virtual StringC GetAmDesignator() = 0;
  virtual StringC GetPmDesignator() = 0;
  // Days 1 (Monday) to 7, months 1 to 13 (13 is empty in 12-month calendars); other indices
  // give an empty text.
  virtual StringC GetDayName(std::int32_t day) = 0;
  virtual StringC GetAbbrevDayName(std::int32_t day) = 0;
  virtual StringC GetAbbrevMonthName(std::int32_t month) = 0;
  virtual StringC GetMonthName(std::int32_t month) = 0;
  // The form a month takes after a day number ("1. siječnja"); the month name where the language
  // has no such form.
  virtual StringC GetGenitiveMonthName(std::int32_t month) = 0;
  virtual StringC GetDateSeparator() = 0;
  virtual StringC GetTimeSeparator() = 0;

 protected:
  virtual ~LocaleCalendarI() = default;
};

class LocaleCurrencyI {
 public:
  virtual std::int32_t GetPositiveFormat() = 0;
  virtual std::int32_t GetNegativeFormat() = 0;
  virtual std::int32_t GetDigits() = 0;
  virtual StringC GetNativeName() = 0;
  virtual StringC GetSymbol() = 0;
  virtual StringC GetIntlSymbol() = 0;
  virtual StringC GetDecimalSeparator() = 0;
  // The number thousands separator (the locale's, not a monetary one).
  virtual StringC GetThousandsSeparator() = 0;
  virtual std::int32_t GetGrouping() = 0;  // as LocaleNumbersI::GetGrouping

 protected:
  virtual ~LocaleCurrencyI() = default;
};

class LocaleLanguageI {
 public:
  // Replaces the catalogue file by the one the path names ("%L" tried in the display language's
  // variants, see ErrCatalogC) and passes it the catalogue name last added. Returns 0.
  virtual std::int32_t SetCatalogPath(const StringC& path) = 0;
  // The language's catalogue: the catalogue file, then the system's message tables.
  virtual ErrCatalogI* GetCatalog() = 0;
  // Always 0: nothing sets it.
  virtual std::int32_t GetReserved() = 0;

 protected:
  virtual ~LocaleLanguageI() = default;
};

class LocaleI {
 public:
  // Each part for interface versions 1 and 2, made on first request; null for other versions.
  virtual LocaleRegionI* GetRegion(std::int32_t version) = 0;
  virtual LocaleNumbersI* GetNumbers(std::int32_t version) = 0;
  virtual LocaleCalendarI* GetCalendar(std::int32_t version) = 0;
  virtual LocaleCurrencyI* GetCurrency(std::int32_t version) = 0;
  virtual LocaleLanguageI* GetLanguage(std::int32_t version) = 0;

 protected:
  virtual ~LocaleI() = default;
};
