/*
 * Exercises the locale objects against the simulated machine of LocaleMachineTest. It covers one
 * cached object per LCID, the part getters and the versions they accept, and the values each part
 * reads for German, English, Croatian and other locales. Several tests run their body in a fresh
 * thread, because the thread locale and the thread UI language belong to a thread and would
 * otherwise carry over to the main thread. WriteMachineConf changes what the platform calls
 * report, such as the version, platform or system locale.
 */
#include "common/kitcore_api/locale.h"

#include <gtest/gtest.h>

#include <thread>

#include "common/foundation/testing/text.h"
#include "common/kitcore/locale_object.h"
#include "common/kitcore/locale_parts.h"
#include "common/kitcore/testing/locale_test_util.h"
#include "common/kitcore_api/kitcore.h"
#include "platform/locale.h"

namespace {

using foundation_testing::S;
using foundation_testing::Utf8;

class LocaleTest : public locale_test::LocaleMachineTest {};

// A repeated LCID returns the same object and a different LCID returns another; the region part
// reports the LCID its locale was made for.
TEST_F(LocaleTest, GetLocaleGivesOneObjectPerLcid) {
  LocaleI* english = GetLocale(0x0409);
  ASSERT_NE(english, nullptr);
  EXPECT_EQ(GetLocale(0x0409), english);
  EXPECT_NE(GetLocale(0x0407), english);
  EXPECT_EQ(english->GetRegion(1)->GetLcid(), 0x0409u);
}

// Each thread sets its own thread locale, so kThreadLocaleId must resolve per thread: 0x041A in
// the first thread, 0x0807 in the second.
TEST_F(LocaleTest, TheThreadLocaleIsTheObjectCachedForTheThreadsLcid) {
  std::thread([] {
    ASSERT_TRUE(plat::SetThreadLocale(0x041A));
    EXPECT_EQ(GetLocale(kThreadLocaleId), GetLocale(0x041A));
  }).join();
  std::thread([] {
    ASSERT_TRUE(plat::SetThreadLocale(0x0807));
    EXPECT_EQ(GetLocale(kThreadLocaleId), GetLocale(0x0807));
  }).join();
}

// Only versions 1 and 2 are accepted, and both return the same part object. Versions 0, 3 and -1
// give null for every part.
TEST_F(LocaleTest, PartGettersAcceptVersionsOneAndTwoOnly) {
  LocaleI* locale = GetLocale(0x0407);
  for (std::int32_t version : {0, 3, -1}) {
    EXPECT_EQ(locale->GetRegion(version), nullptr) << version;
    EXPECT_EQ(locale->GetNumbers(version), nullptr) << version;
    EXPECT_EQ(locale->GetCalendar(version), nullptr) << version;
    EXPECT_EQ(locale->GetCurrency(version), nullptr) << version;
    EXPECT_EQ(locale->GetLanguage(version), nullptr) << version;
  }
  ASSERT_NE(locale->GetRegion(1), nullptr);
  EXPECT_EQ(locale->GetRegion(1), locale->GetRegion(2));
  EXPECT_EQ(locale->GetNumbers(1), locale->GetNumbers(2));
  EXPECT_EQ(locale->GetCalendar(2), locale->GetCalendar(1));
  EXPECT_EQ(locale->GetCurrency(2), locale->GetCurrency(1));
  EXPECT_EQ(locale->GetLanguage(1), locale->GetLanguage(2));
}

// The LocaleC is made here instead of taken from GetLocale, so its calendar does not exist yet
// when the eight threads race for it; all of them must get one pointer.
TEST_F(LocaleTest, PartsAreMadeOnceWhenManyThreadsAskAtOnce) {
  LocaleC locale(0x0C09);
  std::vector<std::thread> threads;
  std::vector<LocaleCalendarI*> seen(8, nullptr);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&locale, &seen, i] { seen[i] = locale.GetCalendar(1); });
  }
  for (std::thread& thread : threads) thread.join();
  for (LocaleCalendarI* calendar : seen) EXPECT_EQ(calendar, seen[0]);
}

struct RegionCase {
  std::uint32_t lcid;
  const char* language3;
  const char* language2;
  const char* country;
};

// Codes come from the language table row of the locale's own language where one matches, else from
// the locale data itself, as the 0x007F case shows.
TEST_F(LocaleTest, RegionCodesComeFromTheLanguageTableOfTheLocalesOwnLanguage) {
  const RegionCase cases[] = {
      {0x0409, "eng", "en", "US"},
      {0x0407, "deu", "de", "DE"},
      {0x0807, "deu", "de", "CH"},
      // Croatian shares its primary language with Serbian, whose row comes later.
      {0x041A, "hrv", "hr", "HR"},
      // Northern Sami (Norway) has no exact row; of the Sami rows, "sme" is its language.
      {0x043B, "sme", "se", "NO"},
      // An exact row: the first Chinese row is Simplified, the second Traditional.
      {0x0804, "zho", "zh", "CN"},
      {0x0404, "zho", "zh", "TW"},
      {0x0C1A, "srp", "sr", "RS"},
      {0x081A, "srp", "sr", "RS"},
      {0x0C09, "eng", "en", "AU"},
      // A language the table does not have: the locale data's codes.
      {0x007F, "IVL", "iv", "IV"},
  };
  for (const RegionCase& c : cases) {
    LocaleRegionI* region = GetLocale(static_cast<std::int32_t>(c.lcid))->GetRegion(2);
    ASSERT_NE(region, nullptr);
    EXPECT_EQ(Utf8(region->GetLanguageCode()), c.language3) << std::hex << c.lcid;
    EXPECT_EQ(Utf8(region->GetLanguageCode2()), c.language2) << std::hex << c.lcid;
    EXPECT_EQ(Utf8(region->GetCountryCode()), c.country) << std::hex << c.lcid;
  }
  // Version 1 reaches the same region part, and the country name is read from the locale data.
  EXPECT_EQ(Utf8(GetLocale(0x0407)->GetRegion(1)->GetCountryName()), "Germany");
}

TEST_F(LocaleTest, APrimaryLanguageOfZeroCountsAsEnglish) {
  WriteMachineConf("locale = 0807\n");
  // 0x0800 has primary language 0 (0x0800 & 0x3FF), which counts as English for the codes. The
  // country comes from the system locale, which the conf sets to 0x0807.
  LocaleRegionC region(0x0800);
  EXPECT_EQ(Utf8(region.GetLanguageCode()), "eng");
  EXPECT_EQ(Utf8(region.GetLanguageCode2()), "en");
  EXPECT_EQ(Utf8(region.GetCountryCode()), "CH");  // the system's locale
}

TEST_F(LocaleTest, NumbersOfALocale) {
  // German reads grouping "3;0" as code 3, has an empty positive sign and uses the metric "SI"
  // measurement system.
  LocaleNumbersI* german = GetLocale(0x0407)->GetNumbers(1);
  EXPECT_EQ(Utf8(german->GetDecimalSeparator()), ",");
  EXPECT_EQ(Utf8(german->GetThousandsSeparator()), ".");
  EXPECT_EQ(german->GetGrouping(), 3);
  EXPECT_EQ(Utf8(german->GetListSeparator()), ";");
  EXPECT_EQ(Utf8(german->GetNegativeSign()), "-");
  EXPECT_EQ(Utf8(german->GetPositiveSign()), "");
  EXPECT_EQ(german->GetNegativeNumberFormat(), 1);
  EXPECT_EQ(Utf8(german->GetNativeDigits()), "0123456789");
  EXPECT_EQ(Utf8(german->GetMeasurementSystem()), "SI");
  LocaleNumbersI* english = GetLocale(0x0409)->GetNumbers(1);
  EXPECT_EQ(Utf8(english->GetDecimalSeparator()), ".");
  EXPECT_EQ(Utf8(english->GetListSeparator()), ",");
}

TEST_F(LocaleTest, TheMeasurementSystemIsTheLocalesOwnNotTheThreads) {
  std::thread([] {
    // The thread locale is German, yet the English object still reports "US": each object reads
    // the setting for its own LCID.
    ASSERT_TRUE(plat::SetThreadLocale(0x0407));
    LocaleNumbersC english(0x0409);
    EXPECT_EQ(Utf8(english.GetMeasurementSystem()), "US");
    LocaleNumbersC swiss(0x0807);
    EXPECT_EQ(Utf8(swiss.GetMeasurementSystem()), "SI");
  }).join();
}

TEST_F(LocaleTest, GroupingTextsGiveTheirCodes) {
  // Only "3;2;0" gives 32; every other text, including "3", "" and "3;2", falls back to 3.
  const std::pair<const char*, std::int32_t> cases[] = {{"3;0", 3}, {"3;2;0", 32}, {"3", 3},
                                                        {"", 3},    {"2;0", 3},    {"3;2", 3}};
  for (const auto& [text, code] : cases) EXPECT_EQ(GroupingCode(S(text)), code) << text;
}

// Day indices run from 1 (Montag) to 7 (Sonntag). First day of week 0 is Monday for German and 6
// is Sunday for English. Month 13 exists but is empty for German.
TEST_F(LocaleTest, CalendarOfALocale) {
  LocaleCalendarI* german = GetLocale(0x0407)->GetCalendar(1);
  EXPECT_EQ(german->GetCalendarType(), 1);
  EXPECT_EQ(german->GetShortDateOrder(), 1);
  EXPECT_TRUE(german->HasCentury());
  EXPECT_TRUE(german->HasDayLeadingZero());
  EXPECT_TRUE(german->HasMonthLeadingZero());
  EXPECT_TRUE(german->HasHourLeadingZero());
  EXPECT_EQ(german->GetFirstDayOfWeek(), 0);
  EXPECT_EQ(german->GetFirstWeekOfYear(), 2);
  EXPECT_EQ(Utf8(german->GetDayName(1)), "Montag");
  EXPECT_EQ(Utf8(german->GetDayName(7)), "Sonntag");
  EXPECT_EQ(Utf8(german->GetAbbrevDayName(7)), "So");
  EXPECT_EQ(Utf8(german->GetMonthName(3)), "März");
  EXPECT_EQ(Utf8(german->GetGenitiveMonthName(3)), "März");
  EXPECT_EQ(Utf8(german->GetMonthName(13)), "");
  EXPECT_EQ(Utf8(german->GetDateSeparator()), ".");
  EXPECT_EQ(Utf8(german->GetTimeSeparator()), ":");
  LocaleCalendarI* english = GetLocale(0x0409)->GetCalendar(1);
  EXPECT_EQ(english->GetShortDateOrder(), 0);
  EXPECT_FALSE(english->HasDayLeadingZero());
  EXPECT_EQ(Utf8(english->GetAmDesignator()), "AM");
  EXPECT_EQ(Utf8(english->GetPmDesignator()), "PM");
  EXPECT_EQ(english->GetFirstDayOfWeek(), 6);
}

// Croatian uses a different month form inside dates: the genitive "siječnja" differs from the
// nominative "siječanj".
TEST_F(LocaleTest, GenitiveMonthNamesComeFromTheDateFormat) {
  LocaleCalendarI* croatian = GetLocale(0x041A)->GetCalendar(1);
  EXPECT_EQ(Utf8(croatian->GetMonthName(1)), "siječanj");
  EXPECT_EQ(Utf8(croatian->GetGenitiveMonthName(1)), "siječnja");
  EXPECT_EQ(Utf8(croatian->GetGenitiveMonthName(13)), "");
}

// Days outside 1 to 7 and months outside 1 to 13 give empty text instead of failing.
TEST_F(LocaleTest, IndicesOutsideTheNamesGiveEmptyTexts) {
  LocaleCalendarI* calendar = GetLocale(0x0409)->GetCalendar(1);
  for (std::int32_t index : {0, 8, -1, 1000}) {
    EXPECT_TRUE(calendar->GetDayName(index).IsEmpty()) << index;
    EXPECT_TRUE(calendar->GetAbbrevDayName(index).IsEmpty()) << index;
  }
  for (std::int32_t index : {0, 14, -5}) {
    EXPECT_TRUE(calendar->GetMonthName(index).IsEmpty()) << index;
    EXPECT_TRUE(calendar->GetAbbrevMonthName(index).IsEmpty()) << index;
    EXPECT_TRUE(calendar->GetGenitiveMonthName(index).IsEmpty()) << index;
  }
}

// German currency formats are positive 3 and negative 8. The currency uses the same separators and
// grouping code 3 as the numbers.
TEST_F(LocaleTest, CurrencyOfALocale) {
  LocaleCurrencyI* german = GetLocale(0x0407)->GetCurrency(1);
  EXPECT_EQ(Utf8(german->GetSymbol()), "€");
  EXPECT_EQ(Utf8(german->GetIntlSymbol()), "EUR");
  EXPECT_EQ(Utf8(german->GetNativeName()), "Euro");
  EXPECT_EQ(german->GetDigits(), 2);
  EXPECT_EQ(german->GetPositiveFormat(), 3);
  EXPECT_EQ(german->GetNegativeFormat(), 8);
  EXPECT_EQ(Utf8(german->GetDecimalSeparator()), ",");
  EXPECT_EQ(Utf8(german->GetThousandsSeparator()), ".");
  EXPECT_EQ(german->GetGrouping(), 3);
  EXPECT_EQ(Utf8(GetLocale(0x0409)->GetCurrency(2)->GetSymbol()), "$");
}

TEST_F(LocaleTest, OnWindows9xSettingsAreReadInTheSystemCodePage) {
  // os_platform 1 makes the machine non-NT, so settings go through the ANSI calls in the system
  // code page. "März" must still come back intact.
  WriteMachineConf("os_platform = 1\nos_version = 4.10\n");
  EXPECT_FALSE(IsWindowsNtPlatform());
  LocaleCalendarC calendar(0x0407);
  EXPECT_EQ(Utf8(calendar.GetMonthName(3)), "März");
  LocaleRegionC region(0x0407);
  EXPECT_EQ(Utf8(region.GetCountryCode()), "DE");
}

TEST_F(LocaleTest, ApplyThreadUILanguageNeedsWindows6AndBothFunctions) {
  LocaleRegionC german(0x0407);
  // The default simulated machine is NT 5.1, below the version 6 the call needs, so nothing is
  // applied and 0 is returned.
  EXPECT_EQ(german.ApplyThreadUILanguage(), 0u);  // Windows NT 5.1

  WriteMachineConf("os_version = 6.1\n");
  // Runs in a fresh thread so the changed UI language stays off the main thread. The first call
  // returns the applied LCID; a repeat returns 1. The neutral 0x0800 also returns 1 and leaves
  // German in place.
  std::thread([&german] {
    EXPECT_EQ(german.ApplyThreadUILanguage(), 0x0407u);
    EXPECT_EQ(plat::GetThreadUILanguage(), 0x0407);
    EXPECT_EQ(german.ApplyThreadUILanguage(), 1u);  // already the thread's language
    LocaleRegionC neutral(0x0800);
    EXPECT_EQ(neutral.ApplyThreadUILanguage(), 1u);
    EXPECT_EQ(plat::GetThreadUILanguage(), 0x0407);
  }).join();

  // With SetThreadUILanguage not exported, even version 6.1 returns 0.
  WriteMachineConf("os_version = 6.1\nabsent = kernel32.dll!SetThreadUILanguage\n");
  std::thread([&german] { EXPECT_EQ(german.ApplyThreadUILanguage(), 0u); }).join();
}

}  // namespace
