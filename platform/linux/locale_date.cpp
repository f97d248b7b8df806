// GetDateFormatW: dates in a locale's pictures and names.
#include <time.h>

#include <cstdio>
#include <string>

#include "platform/linux/fs_internal.h"
#include "platform/linux/locale_internal.h"
#include "platform/locale.h"

namespace plat {
namespace {

using locale_internal::PictureToken;

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Callers pass a month from 1 to 12; kDays is indexed by month - 1, and February becomes 29 in
  // leap years.
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// 0 Monday ... 6 Sunday, for a proleptic Gregorian date.
int MondayBasedWeekday(int year, int month, int day) {
  if (month < 3) {
    month += 12;
    --year;
  }
  // Zeller's congruence: 0 Saturday.
  const int h = (day + 13 * (month + 1) / 5 + year + year / 4 - year / 100 + year / 400) % 7;
  // Shifts Zeller's Saturday = 0 to Monday = 0, the order of the stored day names: h of 2 (Monday)
  // gives 0, and h of 1 (Sunday) gives 6.
  return (h + 5) % 7;
}

std::u16string Digits(int value, int width) {
  char text[16];
  // Pads with zeros to at least width digits: 7 with width 2 gives "07", with width 1 "7"; 12 with
  // width 1 stays "12".
  std::snprintf(text, sizeof text, "%0*d", width, value);
  return fs::FromUtf8(text);
}

// Only the local date and weekday are filled in; the time fields stay zero.
SYSTEMTIME Today() {
  SYSTEMTIME now{};
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm local;
  localtime_r(&ts.tv_sec, &local);
  now.wYear = static_cast<WORD>(local.tm_year + 1900);
  now.wMonth = static_cast<WORD>(local.tm_mon + 1);
  now.wDay = static_cast<WORD>(local.tm_mday);
  now.wDayOfWeek = static_cast<WORD>(local.tm_wday);
  return now;
}

}  // namespace

int GetDateFormatW(LCID locale, DWORD flags, const SYSTEMTIME* date, const WCHAR* format,
                   WCHAR* output, int size) {
  // A null output is accepted only together with size 0.
  if (size < 0 || (output == nullptr && size != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  constexpr DWORD kKnownFlags = LOCALE_NOUSEROVERRIDE | DATE_SHORTDATE | DATE_LONGDATE |
                                DATE_YEARMONTH | 0x4 /* alternate calendar */ |
                                0x10 /* left to right */ | 0x20 /* right to left */;
  const DWORD picture_flags = flags & (DATE_SHORTDATE | DATE_LONGDATE | DATE_YEARMONTH);
  // Rejects unknown flags, a picture flag given with an explicit format, and more than one picture
  // flag; picture_flags & (picture_flags - 1) is nonzero only when two or more bits are set, e.g.
  // DATE_SHORTDATE | DATE_LONGDATE.
  if ((flags & ~kKnownFlags) != 0 || (format != nullptr && picture_flags != 0) ||
      (picture_flags & (picture_flags - 1)) != 0) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  const locale_internal::LocaleRow* row =
      locale_internal::FindLocaleRow(ConvertDefaultLocale(locale));
  if (row == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // A null date means today; the caller's wDayOfWeek is ignored because the weekday is recomputed
  // below.
  const SYSTEMTIME when = date != nullptr ? *date : Today();
  // The month is checked before DaysInMonth runs, and || stops at the first failure, so kDays is
  // never indexed outside months 1 to 12.
  if (when.wYear < 1 || when.wMonth < 1 || when.wMonth > 12 || when.wDay < 1 ||
      when.wDay > DaysInMonth(when.wYear, when.wMonth)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }

  std::u16string picture;
  if (format != nullptr) {
    picture = format;
  } else if ((flags & DATE_LONGDATE) != 0) {
    picture = fs::FromUtf8(row->long_date);
  } else if ((flags & DATE_YEARMONTH) != 0) {
    picture = u"MMMM yyyy";
  } else {
    picture = fs::FromUtf8(row->short_date);
  }

  const std::vector<PictureToken> tokens = locale_internal::ParsePicture(picture);
  // A month name next to a day number is the genitive form where a language has one.
  bool has_day_number = false;
  for (const PictureToken& token : tokens) {
    if (token.letter == 'd' && token.count <= 2) has_day_number = true;
  }
  const locale_internal::GlibcConventions& names = locale_internal::ConventionsOf(*row);
  // Monday-based to index the day-name arrays, which ReadConventions stores Monday first.
  const int weekday = MondayBasedWeekday(when.wYear, when.wMonth, when.wDay);
  const int month = when.wMonth - 1;
  std::u16string text;
  for (const PictureToken& token : tokens) {
    switch (token.letter) {
      case 0:
        text += token.literal;
        break;
      case 'd':
        // One or two letters give the day number, three the abbreviated name, and four or more the
        // full name.
        if (token.count <= 2) {
          text += Digits(when.wDay, token.count);
        } else {
          text += fs::FromUtf8(token.count == 3 ? names.abbrev_day[weekday] : names.day[weekday]);
        }
        break;
      case 'M':
        if (token.count <= 2) {
          text += Digits(when.wMonth, token.count);
        } else if (token.count == 3) {
          text += fs::FromUtf8(names.abbrev_month[month]);
        } else {
          // Example: in "d MMMM yyyy" the day number selects the genitive name, while "MMMM yyyy"
          // uses the stand-alone one.
          text += fs::FromUtf8(has_day_number ? names.genitive_month[month] : names.month[month]);
        }
        break;
      case 'y':
        // "y" gives the last two digits unpadded and "yy" pads them to two; three or more letters
        // give the whole year with at least four digits.
        if (token.count <= 2) {
          text += Digits(when.wYear % 100, token.count);
        } else {
          text += Digits(when.wYear, 4);
        }
        break;
      case 'g':
        break;  // the Gregorian calendar shows no era
      default:
        // Time letters are plain text in a date picture.
        text.append(static_cast<std::size_t>(token.count), static_cast<char16_t>(token.letter));
        break;
    }
  }
  return locale_internal::CopyOut(text, output, size);
}

}  // namespace plat
