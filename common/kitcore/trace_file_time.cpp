#include "common/kitcore/trace_file_time.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "common/foundation/text_conversions.h"
#include "common/kitcore_api/kitcore.h"
#include "common/kitcore_api/locale.h"
#include "platform/locale.h"

namespace {

std::int64_t PowerOfTen(int exponent) {
  std::int64_t value = 1;
  while (exponent-- > 0) value *= 10;
  return value;
}

}  // namespace

namespace {

// The thread locale's decimal separator in UTF-8, kept with the locale it belongs to. Plain
// bytes, so that the thread's copy needs no destructor when the thread ends. Windows allows a
// separator of at most three characters (twelve bytes in UTF-8); a longer one is not kept.
struct SeparatorCacheT {
  bool valid = false;
  plat::LCID lcid = 0;
  char separator[16] = {};
};
thread_local SeparatorCacheT t_separator;

// The locale's separator, "." when it has none.
StringC LocaleDecimalSeparator() {
  StringC separator;
  if (LocaleI* locale = GetLocale(kThreadLocaleId)) {
    if (LocaleNumbersI* numbers = locale->GetNumbers(kLocalePartVersion1)) {
      separator = numbers->GetDecimalSeparator();
    }
  }
  if (separator.IsEmpty()) separator = StringC::FromText(".", kEncAscii);
  return separator;
}

}  // namespace

void RefreshThreadDecimalSeparator() {
  const plat::LCID lcid = plat::GetThreadLocale();
  if (t_separator.valid && t_separator.lcid == lcid) return;
  const UTF8StringBufC separator(LocaleDecimalSeparator());
  t_separator.valid = separator.Length() < sizeof t_separator.separator;
  t_separator.lcid = lcid;
  if (t_separator.valid)
    std::memcpy(t_separator.separator, separator.Text(), separator.Length() + 1);
}

StringC ThreadDecimalSeparator() {
  RefreshThreadDecimalSeparator();
  if (!t_separator.valid) return LocaleDecimalSeparator();
  return StringC::FromText(t_separator.separator, kEncUtf8);
}

StringC DateTimeText(const DateTimeC& time, std::uint32_t flags) {
  const int digits = static_cast<int>(flags & kDateTimeFractionMask);
  const bool date_only = (flags & kDateTimeDateOnly) != 0;
  const char* date_separator = (flags & kDateTimeSeparators) != 0 ? "-" : "";
  const char* time_separator = (flags & kDateTimeSeparators) != 0 ? ":" : "";

  // The fields to print: of the whole seconds, or of the next second when the rounded fraction
  // reaches one.
  DateTimeC shown = time;
  std::int64_t fraction = 0;
  if (digits > 0 && !date_only) {
    const std::int64_t value = time.Value().Count();
    std::int64_t within_second = value % kTimeUnitsPerSecond;
    if (within_second < 0) within_second += kTimeUnitsPerSecond;
    const std::int64_t unit = PowerOfTen(8 - digits);
    fraction = (within_second + unit / 2) / unit;
    std::int64_t whole = value - within_second;
    if (fraction >= PowerOfTen(digits)) {
      fraction = 0;
      whole += kTimeUnitsPerSecond;
    }
    shown = DateTimeC::FromValue(TimeValueC(whole), time.IsLocal());
  }
  shown.ComputeFields();

  char buffer[96];
  std::string text;
  // A time of day without a date has year 0.
  const bool time_only = time.Year() == 0 && !date_only;
  if (time_only) {
    std::snprintf(buffer, sizeof buffer, "%02d%s%02d%s%02d", shown.Hour(), time_separator,
                  shown.Minute(), time_separator, shown.Second());
    text = buffer;
  } else if (date_only) {
    std::snprintf(buffer, sizeof buffer, "%04d%s%02d%s%02d", shown.Year(), date_separator,
                  shown.Month(), date_separator, shown.Day());
    return StringC::FromText(buffer, kEncAscii);
  } else {
    std::snprintf(buffer, sizeof buffer, "%04d%s%02d%s%02d%s%02d%s%02d%s%02d", shown.Year(),
                  date_separator, shown.Month(), date_separator, shown.Day(),
                  (flags & kDateTimeBlank) != 0 ? " " : "T", shown.Hour(), time_separator,
                  shown.Minute(), time_separator, shown.Second());
    text = buffer;
  }
  if (digits > 0) {
    std::snprintf(buffer, sizeof buffer, "%0*lld", digits, static_cast<long long>(fraction));
    text += ToUtf8(ThreadDecimalSeparator());
    text += buffer;
  }
  if (!time_only && !time.IsLocal()) text += 'Z';
  return StringC::FromText(text.c_str(), kEncUtf8);
}
