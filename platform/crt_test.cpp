#include "platform/crt.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(CrtTest, GmTimeCoversTheRunTimeRangeOnly) {
  plat::crt::TimeFields fields{};
  ASSERT_TRUE(plat::crt::GmTime64(plat::crt::kMaxTime64, &fields));
  EXPECT_EQ(fields.tm_year + 1900, 3000);
  EXPECT_EQ(fields.tm_mon, 11);
  EXPECT_EQ(fields.tm_mday, 31);
  EXPECT_EQ(fields.tm_hour, 23);
  EXPECT_FALSE(plat::crt::GmTime64(plat::crt::kMaxTime64 + 1, &fields));
  EXPECT_FALSE(plat::crt::GmTime64(-1, &fields));
  EXPECT_FALSE(plat::crt::LocalTime64(-1, &fields));
}

TEST(CrtTest, MkGmTimeNormalisesFields) {
  plat::crt::TimeFields fields{};
  fields.tm_year = 100;  // 2000
  fields.tm_mon = 0;
  fields.tm_mday = 32;  // 1 February
  EXPECT_EQ(plat::crt::MkGmTime64(fields), 949363200);
  fields.tm_year = 60;  // before 1970
  EXPECT_EQ(plat::crt::MkGmTime64(fields), -1);
}

TEST(CrtTest, StrFTimeFormatsAndReportsOverflow) {
  plat::crt::TimeFields fields{};
  ASSERT_TRUE(plat::crt::GmTime64(1704164645, &fields));  // 2024-01-02 03:04:05
  char buffer[64];
  ASSERT_EQ(plat::crt::StrFTime(buffer, sizeof buffer, "%Y/%m/%d %H:%M:%S.", fields), 20u);
  EXPECT_STREQ(buffer, "2024/01/02 03:04:05.");
  EXPECT_EQ(plat::crt::StrFTime(buffer, 5, "%Y/%m/%d", fields), 0u);
}

TEST(CrtTest, ErrorNumbersHaveTheirMessages) {
  plat::crt::SetErrno(2);
  EXPECT_EQ(plat::crt::GetErrno(), 2);
  EXPECT_EQ(plat::crt::ErrorMessage(2), "No such file or directory");
  EXPECT_EQ(plat::crt::ErrorMessage(987654), "");
}

}  // namespace
