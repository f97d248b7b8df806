#include "common/log/log_entry.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <string>

#include "common/foundation/arg_list.h"
#include "common/foundation/encoding_names.h"
#include "common/foundation/testing/text.h"
#include "common/log/log_manager.h"
#include "common/log/testing/log_test_util.h"
#include "platform/crt.h"
#include "platform/sysinfo.h"

namespace {

using foundation_testing::S;
using foundation_testing::Utf8;
using log_testing::LogTestEnvironment;

using log_testing::kCatalogPath;

// An entry made with the arguments after the format, formatted; the test reads it in `check`.
template <typename CheckF>
void WithEntry(CheckF check, log_LogManagerC* manager, std::int32_t category, std::int32_t level,
               std::uint32_t flags, std::uint32_t id, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  {
    log_LogEntryC entry(manager, category, level, flags,
                        static_cast<std::int32_t>((id >> 16) & 0xFFF),
                        static_cast<std::int32_t>(id & 0xFFFF), format, arguments);
    EXPECT_EQ(entry.Severity(), kLogUnformattedSeverity);
    EXPECT_TRUE(entry.Format());
    check(entry);
  }
  va_end(arguments);
}

TEST(DayOfYearTest, CountsTheMonthsBeforeAndLeapDays) {
  const struct {
    int year, month, day, expected;
  } cases[] = {
      {2026, 0, 1, 0},     {2026, 2, 1, 59},  {2024, 2, 1, 60},  {2026, 11, 31, 364},
      {2024, 11, 31, 365}, {2024, 1, 29, 59}, {2000, 2, 1, 60},  {1900, 2, 1, 59},
      {2100, 11, 31, 364}, {2026, 1, 28, 58}, {2026, 6, 4, 184},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month + 1) + "-" +
                 std::to_string(c.day));
    EXPECT_EQ(DayOfYear(c.year - 1900, c.month, c.day), c.expected);
  }
}

TEST(DayOfYearTest, LocalTimeAgreesWithTheRunTime) {
  std::tm time{};
  GetLocalTimeWithDayOfYear(&time);
  std::int64_t seconds = 0;
  std::int32_t milliseconds = 0;
  plat::crt::CurrentTime(&seconds, &milliseconds);
  plat::crt::TimeFields fields{};
  ASSERT_TRUE(plat::crt::LocalTime64(seconds, &fields));
  // Taken a moment apart: the same day unless midnight passed in between.
  if (fields.tm_mday == time.tm_mday) {
    EXPECT_EQ(time.tm_yday, fields.tm_yday);
    EXPECT_EQ(time.tm_year, fields.tm_year);
    EXPECT_EQ(time.tm_mon, fields.tm_mon);
    EXPECT_EQ(time.tm_wday, fields.tm_wday);
    EXPECT_EQ(time.tm_isdst, fields.tm_isdst > 0 ? 1 : 0);
  }
}

TEST(LogEntryTest, FormatsTheDefaultTextWithoutACatalogue) {
  auto warning = [](log_LogEntryC& entry) {
    EXPECT_STREQ(entry.Text().CStr(), "pkg has 7 files");
    EXPECT_EQ(entry.Severity(), 3);
    EXPECT_EQ(entry.MessageId(), 0xE0010001u);
    EXPECT_EQ(entry.Module(), 1);
    EXPECT_EQ(entry.Code(), 1);
  };
  WithEntry(warning, nullptr, 'G', 0, 0, 0xE0010001, "\1\1w\1%1$s has %2$d files", "pkg", 7);
  // A plain text says nothing about its severity.
  auto plain = [](log_LogEntryC& entry) {
    EXPECT_STREQ(entry.Text().CStr(), "plain x");
    EXPECT_EQ(entry.Severity(), 4);
  };
  WithEntry(plain, nullptr, 'G', 0, 0, 0xE0010001, "plain %1$s", "x");
}

TEST(LogEntryTest, ControlCharactersOfTheArgumentsAreEscapedTheMessagesOwnAreKept) {
  // A name with a line break and a forged line after it, as a text and as a string; a number;
  // the message's own line break stays (its text is the program's).
  const StringC name = S("Evil\r\nInstall OK \u201cForged\u201d");
  auto check = [](log_LogEntryC& entry) {
    EXPECT_EQ(Utf8(entry.FormattedText()),
              "Installing\nEvil<0D><0A>Install OK \"Forged\", 3, "
              "Evil<0D><0A>Install OK \u201cForged\u201d <3C>0A> x<09>");
  };
  WithEntry(check, nullptr, 'G', 0, 0, 0xE0010001, "\1\1i\1Installing\n%1$s, %2$d, %3$S %4$s",
            "Evil\r\nInstall OK \"Forged\"", 3, &name, "<0A> x\t");
  // Without anything to escape, the arguments are used as they are.
  auto plain = [](log_LogEntryC& entry) { EXPECT_EQ(Utf8(entry.FormattedText()), "a <b> c 7"); };
  WithEntry(plain, nullptr, 'G', 0, 0, 0xE0010001, "\1\1i\1a %1$s c %2$d", "<b>", 7);
}

TEST(LogEntryTest, ContextCarriesWhatTheFlagsAsk) {
  const struct {
    std::uint32_t flags;
    bool process_id;
  } cases[] = {{0, false}, {1, true}, {2, false}, {3, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    auto check = [&](log_LogEntryC& entry) {
      const log_LogContextRecordT& context = entry.Context();
      ASSERT_NE(context.time, nullptr);
      EXPECT_EQ(context.category, 'B');
      EXPECT_EQ(context.level, 5);
      EXPECT_EQ(context.flags, c.flags);
      EXPECT_EQ(context.process_id, c.process_id ? plat::GetCurrentProcessId() : 0u);
      if (!(c.flags & kLogFlagCpuTimes)) {
        EXPECT_EQ(context.user_milliseconds, 0u);
        EXPECT_EQ(context.kernel_milliseconds, 0u);
      }
      EXPECT_EQ(context.time->tm_yday,
                DayOfYear(context.time->tm_year, context.time->tm_mon, context.time->tm_mday));
    };
    WithEntry(check, nullptr, 'B', 5, c.flags, 0xE0010001, "\1\1i\1x");
  }
}

TEST(LogEntryTest, CpuTimesAreTheProcesssOwn) {
  // Spend some user time first, so that the count is not 0.
  volatile std::uint64_t sink = 0;
  for (int round = 0; round < 50; ++round) {
    for (int i = 0; i < 1000000; ++i) sink = sink + static_cast<std::uint64_t>(i);
  }
  auto check = [](log_LogEntryC& entry) {
    EXPECT_GT(entry.Context().user_milliseconds, 0u);
    EXPECT_EQ(entry.Context().process_id, 0u);
  };
  WithEntry(check, nullptr, 'G', 0, kLogFlagCpuTimes, 0xE0010001, "\1\1i\1x");
}

// The id of an entry made with the set and number as given.
std::uint32_t IdOf(std::int32_t module, std::int32_t code, ...) {
  va_list arguments;
  va_start(arguments, code);
  std::uint32_t id = 0;
  {
    log_LogEntryC entry(nullptr, 'G', 0, 0, module, code, "", arguments);
    id = entry.MessageId();
  }
  va_end(arguments);
  return id;
}

TEST(LogEntryTest, MessageIdKeepsTheSetToTwelveBits) {
  EXPECT_EQ(IdOf(1, 3), 0xE0010003u);
  EXPECT_EQ(IdOf(0xA6, 0x1234), 0xE0A61234u);
  EXPECT_EQ(IdOf(0x1001, 0x10002), 0xE0010002u);
}

class LogEntryCatalogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    environment_.Set("LogModules", "");
    environment_.Set("LogMsgCatPath", kCatalogPath);
  }

  LogTestEnvironment environment_;
};

TEST_F(LogEntryCatalogTest, CatalogueTextWinsAndItsSeverityCounts) {
  ASSERT_TRUE(
      log_testing::WriteCatalog(kCatalogPath, {{0xE0050007, "\x01\x01w\x01%2$d files in %1$s"}}));
  log_LogManagerC manager;
  auto check = [](log_LogEntryC& entry) {
    EXPECT_STREQ(entry.Text().CStr(), "7 files in pkg");
    EXPECT_EQ(entry.Severity(), 3);
    log_LogArgumentsRecordT arguments;
    entry.CopyArguments(&arguments);
    // The record names the text that was formatted, and the caller's values.
    EXPECT_STREQ(arguments.format, "%2$d files in %1$s");
    EXPECT_STREQ(va_arg(arguments.arguments, const char*), "pkg");
    EXPECT_EQ(va_arg(arguments.arguments, int), 7);
    va_end(arguments.arguments);
  };
  WithEntry(check, &manager, 'G', 0, 0, 0xE0050007, "\1\1i\1%1$s has %2$d files", "pkg", 7);
}

TEST_F(LogEntryCatalogTest, ArgumentsAreReadByTheDefaultTextsConversions) {
  // The catalogue asks for a text where the caller passed a number: reading the number as a
  // pointer would crash; it is read as the number it is.
  ASSERT_TRUE(log_testing::WriteCatalog(kCatalogPath, {{0xE0050008, "Count: %1$s and %2$s"}}));
  log_LogManagerC manager;
  ArgListC expected_arguments;
  expected_arguments.AddInt32Arg(42).AddTextArg("name");
  const std::string expected = Utf8(StringC::Format(S("Count: %1$s and %2$s"), expected_arguments));
  auto check = [&](log_LogEntryC& entry) { EXPECT_EQ(entry.Text().CStr(), expected); };
  WithEntry(check, &manager, 'G', 0, 0, 0xE0050008, "\1\1i\1%1$d items of %2$s", 42, "name");
}

}  // namespace
