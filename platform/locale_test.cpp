/*
 * Tests the layer's locale queries: the items GetLocaleInfoW and GetLocaleInfoA give per LCID, the
 * defaults taken from machine.conf, the per-thread locale and UI language, and the pictures
 * GetDateFormatW formats. Item and Date wrap the wide calls, drop the counted NUL, convert to
 * UTF-8 and turn a zero return into "<error N>" from GetLastError, so each case compares one plain
 * string. Tests that depend on configured defaults make their own TempMachineRoot and write
 * machine.conf before the first query. Thread tests run their checks in new std::thread objects,
 * so each one starts from the configured default.
 */
#include "platform/locale.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/testing/temp_root.h"
#include "platform/testing/test_paths.h"

namespace {

using plat::testing::Utf8;

// The item as UTF-8, or "<error N>".
std::string Item(plat::LCID locale, plat::LCTYPE type) {
  // The returned length counts the terminating NUL, so "Monday" gives 7 and length - 1 keeps its 6
  // characters.
  char16_t buffer[1024];
  const int length = plat::GetLocaleInfoW(locale, type, buffer, 1024);
  // A zero length is failure; putting the error code into the string lets EXPECT_EQ show it beside
  // the expected text.
  if (length == 0) return "<error " + std::to_string(plat::GetLastError()) + ">";
  // An item the locale leaves empty returns length 1 (the NUL alone) and so gives "", which the
  // table expects for the thirteenth month of 0x0409.
  return Utf8(std::u16string(buffer, static_cast<std::size_t>(length - 1)));
}

// Date works like Item but for GetDateFormatW; the date is taken by value so callers can pass
// braced temporaries, and its address is what the call reads.
std::string Date(plat::LCID locale, plat::DWORD flags, plat::SYSTEMTIME date,
                 const char16_t* picture) {
  char16_t buffer[256];
  const int length = plat::GetDateFormatW(locale, flags, &date, picture, buffer, 256);
  if (length == 0) return "<error " + std::to_string(plat::GetLastError()) + ">";
  return Utf8(std::u16string(buffer, static_cast<std::size_t>(length - 1)));
}

// 1 January 2000 at 01:01:01; the third field, the day of the week, is left 0 as in the other
// dates here, and the formatter still names the right weekday (see the Tuesday at 5 March 2024).
constexpr plat::SYSTEMTIME kNewYear2000{2000, 1, 0, 1, 1, 1, 1, 0};

// One row of the item table: the locale, the item, and the expected answer as UTF-8.
struct ItemCase {
  plat::LCID locale;
  plat::LCTYPE type;
  const char* expected;
};

// EXPECT inside the loop keeps going after a mismatch, so every wrong row is reported, each tagged
// with its locale and item in hexadecimal.
TEST(LocaleInfoTest, AnswersTheItemsOfTheLocalesTheSystemUses) {
  // Some rows expect an empty answer rather than an error, for items a locale lacks (0x0409's
  // thirteenth month, 0x0407's AM designator); LOCALE_SMONTHNAME1 + 2 picks March because the
  // month-name items are consecutive.
  const ItemCase cases[] = {
      {0x0409, plat::LOCALE_SISO639LANGNAME, "en"},
      {0x0409, plat::LOCALE_SISO3166CTRYNAME, "US"},
      {0x0409, plat::LOCALE_SABBREVLANGNAME, "ENU"},
      {0x0409, plat::LOCALE_SCOUNTRY, "United States"},
      {0x0409, plat::LOCALE_SDECIMAL, "."},
      {0x0409, plat::LOCALE_STHOUSAND, ","},
      {0x0409, plat::LOCALE_SGROUPING, "3;0"},
      {0x0409, plat::LOCALE_SDAYNAME1, "Monday"},
      {0x0409, plat::LOCALE_SDAYNAME7, "Sunday"},
      {0x0409, plat::LOCALE_SMONTHNAME1, "January"},
      {0x0409, plat::LOCALE_SMONTHNAME13, ""},
      {0x0409, plat::LOCALE_IFIRSTDAYOFWEEK, "6"},
      {0x0409, plat::LOCALE_IMEASURE, "1"},
      {0x0409, plat::LOCALE_ICURRENCY, "0"},
      {0x0409, plat::LOCALE_SCURRENCY, "$"},
      {0x0409, plat::LOCALE_SINTLSYMBOL, "USD"},
      {0x0409, plat::LOCALE_S1159, "AM"},
      {0x0409, plat::LOCALE_IDATE, "0"},
      {0x0409, plat::LOCALE_ICENTURY, "1"},
      {0x0409, plat::LOCALE_IDAYLZERO, "0"},
      {0x0409, plat::LOCALE_ILANGUAGE, "0409"},
      {0x0409, plat::LOCALE_ICALENDARTYPE, "1"},
      {0x0407, plat::LOCALE_SISO639LANGNAME, "de"},
      {0x0407, plat::LOCALE_SISO3166CTRYNAME, "DE"},
      {0x0407, plat::LOCALE_SABBREVLANGNAME, "DEU"},
      {0x0407, plat::LOCALE_SDECIMAL, ","},
      {0x0407, plat::LOCALE_STHOUSAND, "."},
      {0x0407, plat::LOCALE_SLIST, ";"},
      {0x0407, plat::LOCALE_SDAYNAME1, "Montag"},
      {0x0407, plat::LOCALE_SMONTHNAME1 + 2, "März"},
      {0x0407, plat::LOCALE_IFIRSTDAYOFWEEK, "0"},
      {0x0407, plat::LOCALE_IFIRSTWEEKOFYEAR, "2"},
      {0x0407, plat::LOCALE_IMEASURE, "0"},
      {0x0407, plat::LOCALE_SCURRENCY, "€"},
      {0x0407, plat::LOCALE_ICURRENCY, "3"},
      {0x0407, plat::LOCALE_IDATE, "1"},
      {0x0407, plat::LOCALE_SDATE, "."},
      {0x0407, plat::LOCALE_STIME, ":"},
      {0x0407, plat::LOCALE_IDAYLZERO, "1"},
      {0x0407, plat::LOCALE_S1159, ""},
      {0x0807, plat::LOCALE_SISO639LANGNAME, "de"},
      {0x0807, plat::LOCALE_SISO3166CTRYNAME, "CH"},
      {0x0807, plat::LOCALE_SABBREVLANGNAME, "DES"},
      {0x0807, plat::LOCALE_SINTLSYMBOL, "CHF"},
      {0x0807, plat::LOCALE_SCOUNTRY, "Switzerland"},
      {0x041A, plat::LOCALE_SISO639LANGNAME, "hr"},
      {0x041A, plat::LOCALE_SABBREVLANGNAME, "HRV"},
      {0x041A, plat::LOCALE_SMONTHNAME1, "siječanj"},
      {0x043B, plat::LOCALE_SISO639LANGNAME, "se"},
      {0x043B, plat::LOCALE_SISO3166CTRYNAME, "NO"},
      {0x043B, plat::LOCALE_SABBREVLANGNAME, "SME"},
      {0x0804, plat::LOCALE_SISO639LANGNAME, "zh"},
      {0x0804, plat::LOCALE_SISO3166CTRYNAME, "CN"},
      {0x0804, plat::LOCALE_SABBREVLANGNAME, "CHS"},
      {0x0804, plat::LOCALE_IDATE, "2"},
      {0x0804, plat::LOCALE_SINTLSYMBOL, "CNY"},
      {0x0404, plat::LOCALE_SISO3166CTRYNAME, "TW"},
      {0x0C1A, plat::LOCALE_SISO639LANGNAME, "sr"},
      {0x0C09, plat::LOCALE_SISO3166CTRYNAME, "AU"},
      {0x0C09, plat::LOCALE_SINTLSYMBOL, "AUD"},
  };
  for (const ItemCase& c : cases) {
    EXPECT_EQ(Item(c.locale, c.type), c.expected)
        << std::hex << "locale 0x" << c.locale << ", item 0x" << c.type;
  }
}

// An unknown locale and an unknown item fail with different codes, so the two refusals are checked
// apart.
TEST(LocaleInfoTest, RefusesUnknownLocalesAndItems) {
  EXPECT_EQ(Item(0x0455, plat::LOCALE_SDECIMAL), "<error 87>");  // Burmese: not in the table
  // 0x7777 is not an item the table answers for any locale.
  EXPECT_EQ(Item(0x0409, 0x7777), "<error 1004>");
}

TEST(LocaleInfoTest, ReportsTheSizeNeededAndRefusesSmallBuffers) {
  // A null buffer with size 0 asks only for the size, NUL included.
  const int needed = plat::GetLocaleInfoW(0x0409, plat::LOCALE_SDAYNAME1, nullptr, 0);
  EXPECT_EQ(needed, 7);  // "Monday" and the NUL
  char16_t small[6];
  // Six units hold "Monday" but not its NUL, so the call fails rather than truncating.
  EXPECT_EQ(plat::GetLocaleInfoW(0x0409, plat::LOCALE_SDAYNAME1, small, 6), 0);
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_INSUFFICIENT_BUFFER);
  char16_t exact[7];
  // The exact size succeeds and the buffer ends in a NUL, which the u16string constructor below
  // needs.
  EXPECT_EQ(plat::GetLocaleInfoW(0x0409, plat::LOCALE_SDAYNAME1, exact, 7), 7);
  EXPECT_EQ(std::u16string(exact), u"Monday");
  // A null buffer with a nonzero size is a parameter error, not a size query.
  EXPECT_EQ(plat::GetLocaleInfoW(0x0409, plat::LOCALE_SDAYNAME1, nullptr, 7), 0);
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_INVALID_PARAMETER);
}

TEST(LocaleInfoTest, NarrowTextIsInTheLocalesCodePage) {
  char buffer[64];
  // The narrow answer is in the locale's code page: "März" is four single bytes plus the NUL, 5,
  // where UTF-8 would need 6.
  ASSERT_EQ(plat::GetLocaleInfoA(0x0407, plat::LOCALE_SMONTHNAME1 + 2, buffer, 64), 5);
  EXPECT_STREQ(buffer, "M\xE4rz");  // Windows-1252
  ASSERT_GT(plat::GetLocaleInfoA(0x0419, plat::LOCALE_SISO639LANGNAME, buffer, 64), 0);
  EXPECT_STREQ(buffer, "ru");
  // Four bytes hold the characters but not the NUL.
  EXPECT_EQ(plat::GetLocaleInfoA(0x0407, plat::LOCALE_SMONTHNAME1 + 2, buffer, 4), 0);
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_INSUFFICIENT_BUFFER);
}

// The default identifiers resolve to machine.conf's locale, a language with the neutral
// sublanguage becomes that language's specific LCID, and a specific LCID comes back unchanged.
TEST(DefaultLocaleTest, ConvertsTheDefaultIdentifiers) {
  plat::testing::TempMachineRoot root;
  root.WriteMachineConf("locale = 0807\n");
  EXPECT_EQ(plat::ConvertDefaultLocale(plat::LOCALE_USER_DEFAULT), 0x0807u);
  EXPECT_EQ(plat::ConvertDefaultLocale(plat::LOCALE_SYSTEM_DEFAULT), 0x0807u);
  EXPECT_EQ(plat::ConvertDefaultLocale(plat::LOCALE_NEUTRAL), 0x0807u);
  EXPECT_EQ(plat::ConvertDefaultLocale(0x0007), 0x0407u);  // German, neutral sublanguage
  EXPECT_EQ(plat::ConvertDefaultLocale(0x0009), 0x0409u);
  EXPECT_EQ(plat::ConvertDefaultLocale(0x0C09), 0x0C09u);
  // Item with LOCALE_USER_DEFAULT reads through the configured locale, so it gets 0x0807's
  // country.
  EXPECT_EQ(Item(plat::LOCALE_USER_DEFAULT, plat::LOCALE_SISO3166CTRYNAME), "CH");
  // IsValidLocale accepts the neutral 0x0009 as it is, and refuses the LCID the table lacks.
  EXPECT_TRUE(plat::IsValidLocale(0x0009, 0));
  EXPECT_FALSE(plat::IsValidLocale(0x0455, 0));
}

TEST(DefaultLocaleTest, AnUnknownConfiguredLocaleFallsBackToEnglish) {
  plat::testing::TempMachineRoot root;
  // Both values are unusable, one an LCID the table lacks and the other not hexadecimal, and each
  // falls back to 0x0409.
  root.WriteMachineConf("locale = 0455\nui_language = banana\n");
  EXPECT_EQ(plat::GetUserDefaultLCID(), 0x0409u);
  EXPECT_EQ(plat::GetSystemDefaultUILanguage(), 0x0409);
}

TEST(ThreadLocaleTest, StartsAsTheUsersAndIsPerThread) {
  plat::testing::TempMachineRoot root;
  root.WriteMachineConf("locale = 0407\n");
  // A new thread starts with the configured user locale.
  std::thread([] {
    EXPECT_EQ(plat::GetThreadLocale(), 0x0407u);
    EXPECT_TRUE(plat::SetThreadLocale(0x041A));
    EXPECT_EQ(plat::GetThreadLocale(), 0x041Au);
    // A refused locale leaves the thread's previous one in place.
    EXPECT_FALSE(plat::SetThreadLocale(0x0455));
    EXPECT_EQ(plat::GetLastError(), plat::ERROR_INVALID_PARAMETER);
    EXPECT_EQ(plat::GetThreadLocale(), 0x041Au);
  }).join();
  // The second thread still sees 0x0407, so the first thread's change stayed with that thread.
  std::thread([] { EXPECT_EQ(plat::GetThreadLocale(), 0x0407u); }).join();
}

TEST(UILanguageTest, ComesFromMachineConf) {
  plat::testing::TempMachineRoot root;
  // With no machine.conf both UI languages are 0x0409.
  EXPECT_EQ(plat::GetSystemDefaultUILanguage(), 0x0409);
  EXPECT_EQ(plat::GetUserDefaultUILanguage(), 0x0409);
  // The value is read as hexadecimal with or without the 0x prefix, and the query after
  // WriteMachineConf sees it; user_ui_language defaults to ui_language.
  root.WriteMachineConf("ui_language = 0x0407\n");
  EXPECT_EQ(plat::GetSystemDefaultUILanguage(), 0x0407);
  EXPECT_EQ(plat::GetUserDefaultUILanguage(), 0x0407);
  root.WriteMachineConf("ui_language = 0407\nuser_ui_language = 040c\n");
  EXPECT_EQ(plat::GetSystemDefaultUILanguage(), 0x0407);
  EXPECT_EQ(plat::GetUserDefaultUILanguage(), 0x040C);
}

TEST(UILanguageTest, TheThreadsLanguageIsSetPerThread) {
  plat::testing::TempMachineRoot root;
  root.WriteMachineConf("user_ui_language = 0407\n");
  // SetThreadUILanguage returns the language now in effect, or 0 when it refuses, and the refused
  // call leaves 0x0C09 in place.
  std::thread([] {
    EXPECT_EQ(plat::GetThreadUILanguage(), 0x0407);
    EXPECT_EQ(plat::SetThreadUILanguage(0x0C09), 0x0C09);
    EXPECT_EQ(plat::GetThreadUILanguage(), 0x0C09);
    EXPECT_EQ(plat::SetThreadUILanguage(0x0455), 0);
    EXPECT_EQ(plat::GetThreadUILanguage(), 0x0C09);
    // Passing 0 goes back to the user's UI language and returns it.
    EXPECT_EQ(plat::SetThreadUILanguage(0), 0x0407);
  }).join();
}

TEST(DateFormatTest, FormatsPicturesWithTheLocalesNames) {
  const plat::SYSTEMTIME date{2024, 3, 0, 5, 10, 20, 30, 0};  // a Tuesday
  // dddd and MMMM give full names, ddd and MMM abbreviations, dd a two-digit day, d and M no
  // leading zero, yyyy four digits.
  EXPECT_EQ(Date(0x0409, 0, date, u"dddd, MMMM d, yyyy"), "Tuesday, March 5, 2024");
  EXPECT_EQ(Date(0x0409, 0, date, u"ddd dd MMM yy"), "Tue 05 Mar 24");
  // A single y gives the two-digit year, like yy.
  EXPECT_EQ(Date(0x0409, 0, date, u"M/d/y"), "3/5/24");
  EXPECT_EQ(Date(0x0407, 0, date, u"dddd, d. MMMM yyyy"), "Dienstag, 5. März 2024");
  // Quoted text is copied literally, a doubled quote inside quotes gives one quote, and '' outside
  // quotes does too.
  EXPECT_EQ(Date(0x0409, 0, date, u"'Day' d 'o''clock' ''"), "Day 5 o'clock '");
  // h and m are not date tokens, so they are copied as they stand.
  EXPECT_EQ(Date(0x0409, 0, date, u"hh:mm d"), "hh:mm 5");
  // With no picture the locale's short date is used, or its long date with DATE_LONGDATE.
  EXPECT_EQ(Date(0x0409, 0, date, nullptr), "3/5/2024");
  EXPECT_EQ(Date(0x0407, plat::DATE_LONGDATE, date, nullptr), "Dienstag, 5. März 2024");
}

TEST(DateFormatTest, AMonthNextToADayNumberIsGenitive) {
  // Croatian months have a genitive form; English ones do not.
  EXPECT_EQ(Date(0x041A, 0, kNewYear2000, u"ddMMMM"), "01siječnja");
  EXPECT_EQ(Date(0x041A, 0, kNewYear2000, u"MMMM"), "siječanj");
  EXPECT_EQ(Date(0x0409, 0, kNewYear2000, u"ddMMMM"), "01January");
}

TEST(DateFormatTest, RefusesDatesThatDoNotExistAndBadFlags) {
  // Month 13, 29 February of 2001 (not a leap year) and year 0 are refused, while 29 February 2000
  // formats.
  EXPECT_EQ(Date(0x0409, 0, {2000, 13, 0, 1, 1, 1, 1, 0}, u"ddMMMM"), "<error 87>");
  EXPECT_EQ(Date(0x0409, 0, {2001, 2, 0, 29, 0, 0, 0, 0}, u"d"), "<error 87>");
  EXPECT_EQ(Date(0x0409, 0, {2000, 2, 0, 29, 0, 0, 0, 0}, u"d"), "29");
  EXPECT_EQ(Date(0x0409, 0, {0, 1, 0, 1, 0, 0, 0, 0}, u"d"), "<error 87>");
  // A picture together with DATE_SHORTDATE fails with a different code from that of bad dates.
  EXPECT_EQ(Date(0x0409, plat::DATE_SHORTDATE, kNewYear2000, u"d"), "<error 1004>");
  EXPECT_EQ(Date(0x0455, 0, kNewYear2000, u"d"), "<error 87>");
  char16_t small[3];
  // "2000" needs 5 units with its NUL, so 3 is too small; the size query returns 5.
  EXPECT_EQ(plat::GetDateFormatW(0x0409, 0, &kNewYear2000, u"yyyy", small, 3), 0);
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(plat::GetDateFormatW(0x0409, 0, &kNewYear2000, u"yyyy", nullptr, 0), 5);
}

}  // namespace
