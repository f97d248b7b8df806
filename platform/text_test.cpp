/*
 * Tests the Windows-style text layer against the iconv program and against the rules its header
 * states: conversions between code pages and UTF-16 in both directions, their argument, flag and
 * error checks, default characters, composition under WC_COMPOSITECHECK, strict UTF-8, lead-byte
 * handling of double-byte pages, the machine's configured pages and BSTR allocation. ToWide and
 * ToBytes wrap each conversion in the two-call pattern of a size query and then a conversion into
 * exactly that size, so a failure at either step shows as an empty optional. Tests that read
 * GetLastError clear it with SetLastError(0) first, so a code left by an earlier call cannot pass
 * for the one expected.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/testing/iconv_tool.h"
#include "platform/testing/temp_root.h"

namespace {

using plat::BOOL;
using plat::CPINFO;
using plat::WCHAR;

// The flag pair a composing caller passes; UTF-8 refuses both, and a table page accepts them
// together.
constexpr std::uint32_t kCompositeDefault = plat::WC_COMPOSITECHECK | plat::WC_DEFAULTCHAR;

// Reinterprets the units as their raw bytes in machine order, the form RunIconv returns for
// "UTF-16LE", so results compare byte for byte; u"a" gives the two bytes 'a' and 0.
std::string Utf16LeBytes(std::u16string_view wide) {
  return std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * sizeof(WCHAR));
}

// MultiByteToWideChar through a size query and a conversion of exactly that size; nothing when
// either call fails.
std::optional<std::u16string> ToWide(std::uint32_t code_page, std::string_view bytes,
                                     std::uint32_t flags = 0) {
  // The largest input here, every code point in UTF-8, is about 4.4 million bytes, well within
  // int.
  const int length = static_cast<int>(bytes.size());
  // Size query: a null output with length 0 returns the units needed. An empty input fails here,
  // because the header makes an empty source invalid, so ToWide of "" gives nothing rather than an
  // empty string.
  const int needed = plat::MultiByteToWideChar(code_page, flags, bytes.data(), length, nullptr, 0);
  if (needed <= 0) return std::nullopt;
  std::u16string wide(static_cast<std::size_t>(needed), u'\0');
  const int written =
      plat::MultiByteToWideChar(code_page, flags, bytes.data(), length, wide.data(), needed);
  // A conversion that writes a different count than the query promised also counts as failure, so
  // a query that disagrees with the real conversion does not go unnoticed.
  if (written != needed) return std::nullopt;
  return wide;
}

// WideCharToMultiByte in the same way.
std::optional<std::string> ToBytes(std::uint32_t code_page, std::u16string_view wide,
                                   std::uint32_t flags = 0, const char* default_char = nullptr,
                                   BOOL* used_default = nullptr) {
  const int length = static_cast<int>(wide.size());
  // used_default goes to both calls, and the header clears it first, so the caller reads what the
  // second call left.
  const int needed = plat::WideCharToMultiByte(code_page, flags, wide.data(), length, nullptr, 0,
                                               default_char, used_default);
  if (needed <= 0) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(needed), '\0');
  const int written = plat::WideCharToMultiByte(code_page, flags, wide.data(), length, bytes.data(),
                                                needed, default_char, used_default);
  if (written != needed) return std::nullopt;
  return bytes;
}

// ---------------------------------------------------------------------------------------------
// Agreement with the iconv program

struct SamplePage {
  // The number under test, as passed to the conversions.
  std::uint32_t code_page;
  // The name iconv knows the same page by.
  const char* iconv_name;
  // Text made only of characters the page holds, so that every step round-trips without a default
  // character.
  const char* utf8_sample;
};

// gtest uses this overload to show a parameter in failure messages; without it the struct would be
// printed as raw bytes.
void PrintTo(const SamplePage& page, std::ostream* os) { *os << "code page " << page.code_page; }

class CodePageAgreementTest : public ::testing::TestWithParam<SamplePage> {};

// iconv makes the page's bytes from the UTF-8 sample and then the expected UTF-16LE from those
// bytes; the decoder must match iconv, and the encoder must give back the page's bytes both
// plainly and with composite check and a "~" default.
TEST_P(CodePageAgreementTest, ConvertsLikeIconvBothWays) {
  const SamplePage& page = GetParam();
  // iconv, not this layer's encoder, produces the input, so an encoder fault cannot hide a decoder
  // fault.
  const std::optional<std::string> page_bytes =
      plat::testing::RunIconv("UTF-8", page.iconv_name, page.utf8_sample);
  ASSERT_TRUE(page_bytes.has_value()) << "iconv cannot run or cannot encode the sample";
  const std::optional<std::string> expected_wide =
      plat::testing::RunIconv(page.iconv_name, "UTF-16LE", *page_bytes);
  ASSERT_TRUE(expected_wide.has_value());

  const std::optional<std::u16string> wide =
      ToWide(page.code_page, *page_bytes, plat::MB_ERR_INVALID_CHARS);
  ASSERT_TRUE(wide.has_value());
  EXPECT_EQ(Utf16LeBytes(*wide), *expected_wide);

  // Starts at 1 so that a conversion that never writes used_default cannot pass; the header says
  // the call clears it.
  BOOL used_default = 1;
  EXPECT_EQ(ToBytes(page.code_page, *wide, 0, nullptr, &used_default), *page_bytes);
  EXPECT_EQ(used_default, 0);
  // The samples hold precomposed characters, so composition must leave them as they are and "~"
  // must never appear.
  EXPECT_EQ(ToBytes(page.code_page, *wide, kCompositeDefault, "~", &used_default), *page_bytes);
  EXPECT_EQ(used_default, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, CodePageAgreementTest,
    ::testing::Values(
        SamplePage{1252, "CP1252",
                   "Gr\u00FC\u00DFe, caf\u00E9 \u2013 \u201Cquoted\u201D \u20AC5 "
                   "\u0153 \u0178 \u2030 \u00BD \u00FF\r\n"},
        SamplePage{932, "CP932",
                   "\u65E5\u672C\u8A9E\u306E\u30C6\u30AD\u30B9\u30C8 \uFF76\uFF80\uFF76\uFF85 "
                   "\u2460\u9AD9 \uFF3C\uFF5E abc\r\n"},
        SamplePage{936, "CP936",
                   "\u7B80\u4F53\u4E2D\u6587\uFF0C\u6D4B\u8BD5\u3002 \u20AC "
                   "\u00B7 xyz\r\n"},
        SamplePage{28591, "ISO-8859-1",
                   "\u00DCn\u00EFc\u00F6d\u00E9 \u00FF \u00A9\u00AE\u00B1 \u0080\u009F\r\n"}),
    [](const ::testing::TestParamInfo<SamplePage>& info) {
      // Gives each page a test name of its own, such as "CodePage932".
      return "CodePage" + std::to_string(info.param.code_page);
    });

// Collects every pair the decoder accepts strictly, decodes them all in one call and compares with
// iconv on the same bytes, so every pair defined here must be one iconv defines with the same
// character. Pairs rejected here are not checked.
TEST(CodePageAgreementTest, EveryDefinedPairOf932And936DecodesLikeIconv) {
  for (std::uint32_t code_page : {932u, 936u}) {
    std::string pairs;
    int defined = 0;
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
      // Only lead bytes start a pair; any other byte would be a character of its own followed by
      // another.
      if (!plat::IsDBCSLeadByteEx(code_page, static_cast<std::uint8_t>(lead))) continue;
      for (int trail = 0x40; trail <= 0xFE; ++trail) {
        const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
        WCHAR unit = 0;
        // One unit written means the pair is defined and is one character.
        if (plat::MultiByteToWideChar(code_page, plat::MB_ERR_INVALID_CHARS, pair, 2, &unit, 1) ==
            1) {
          pairs.append(pair, 2);
          ++defined;
        }
      }
    }
    // A floor on the count, so that a nearly empty table cannot make the comparison pass on almost
    // no input.
    EXPECT_GT(defined, 7000) << code_page;
    const char* name = code_page == 932 ? "CP932" : "CP936";
    const std::optional<std::string> expected = plat::testing::RunIconv(name, "UTF-16LE", pairs);
    ASSERT_TRUE(expected.has_value()) << code_page;
    // Each collected pair begins with a lead byte and is defined, so decoding the whole string
    // stays aligned two bytes at a time.
    const std::optional<std::u16string> wide = ToWide(code_page, pairs);
    ASSERT_TRUE(wide.has_value());
    EXPECT_EQ(Utf16LeBytes(*wide), *expected) << code_page;
  }
}

// Every byte of 1252 decodes strictly to one unit; the five holes, which iconv refuses, map to the
// code point of their own value, and every byte, holes included, encodes back to itself without
// the default.
TEST(CodePageAgreementTest, EveryByteOf1252MatchesIconvAndFillsTheHoles) {
  const std::string holes = "\x81\x8D\x8F\x90\x9D";
  std::string defined;
  for (int value = 0; value < 256; ++value) {
    const std::string byte(1, static_cast<char>(value));
    WCHAR unit = 0;
    ASSERT_EQ(plat::MultiByteToWideChar(1252, plat::MB_ERR_INVALID_CHARS, byte.data(), 1, &unit, 1),
              1)
        << value;
    // The NUL byte never counts as a hole, since the hole string, built from a C literal, holds no
    // NUL.
    if (holes.find(byte) == std::string::npos) {
      defined += byte;
    } else {
      // For instance the hole 0x81 decodes to U+0081.
      EXPECT_EQ(unit, value) << "a hole maps to the code point of the same value";
      EXPECT_FALSE(plat::testing::RunIconv("CP1252", "UTF-16LE", byte).has_value());
    }
    BOOL used_default = 1;
    EXPECT_EQ(ToBytes(1252, std::u16string(1, unit), 0, nullptr, &used_default), byte) << value;
    EXPECT_EQ(used_default, 0) << value;
  }
  // 256 bytes less the 5 holes, the NUL included.
  ASSERT_EQ(defined.size(), 251u);
  const std::optional<std::string> expected =
      plat::testing::RunIconv("CP1252", "UTF-16LE", defined);
  ASSERT_TRUE(expected.has_value());
  const std::optional<std::u16string> wide = ToWide(1252, defined);
  ASSERT_TRUE(wide.has_value());
  EXPECT_EQ(Utf16LeBytes(*wide), *expected);
}

// With no flags, the bytes a page leaves undefined map to the code point of their value, so every
// one of the 256 must still come back as the same byte.
TEST(CodePageRoundTripTest, EveryByteOfEverySingleBytePageRoundTrips) {
  for (std::uint32_t code_page :
       {437u, 850u, 874u, 1250u, 1251u, 1252u, 1253u, 1254u, 1255u, 1256u, 1257u, 1258u, 28591u}) {
    for (int value = 0; value < 256; ++value) {
      const std::string byte(1, static_cast<char>(value));
      const std::optional<std::u16string> wide = ToWide(code_page, byte);
      ASSERT_TRUE(wide.has_value()) << code_page << " " << value;
      ASSERT_EQ(wide->size(), 1u);
      EXPECT_EQ(ToBytes(code_page, *wide), byte) << code_page << " " << value;
    }
  }
}

// Checks the character, not the bytes, since several pairs can decode to one character and the
// encoder writes only one of them.
TEST(CodePageRoundTripTest, EveryDefinedPairOfADoubleBytePageComesBackAsTheSameCharacter) {
  for (std::uint32_t code_page : {932u, 936u, 949u, 950u}) {
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
      for (int trail = 0x40; trail <= 0xFE; ++trail) {
        const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
        WCHAR unit = 0;
        if (plat::MultiByteToWideChar(code_page, plat::MB_ERR_INVALID_CHARS, pair, 2, &unit, 1) !=
            1) {
          continue;
        }
        // Where several pairs decode to one character the page writes one chosen pair for it.
        BOOL used_default = 1;
        const std::optional<std::string> bytes =
            ToBytes(code_page, std::u16string(1, unit), 0, nullptr, &used_default);
        ASSERT_TRUE(bytes.has_value());
        // 0 means the page held the character and no default was written.
        ASSERT_EQ(used_default, 0) << code_page << " " << lead << " " << trail;
        EXPECT_EQ(ToWide(code_page, *bytes), std::u16string(1, unit));
      }
    }
  }
}

// Page 20127 keeps only the lower half: an upper-half byte becomes "?" when decoding, fails under
// MB_ERR_INVALID_CHARS, and U+00E9 encodes to "?" with used_default set.
TEST(CodePageRoundTripTest, AsciiPageReplacesTheUpperHalf) {
  EXPECT_EQ(ToWide(plat::CP_US_ASCII, "a\xE9z"), u"a?z");
  WCHAR unit = 0;
  EXPECT_EQ(
      plat::MultiByteToWideChar(plat::CP_US_ASCII, plat::MB_ERR_INVALID_CHARS, "\xE9", 1, &unit, 1),
      0);
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_NO_UNICODE_TRANSLATION);
  // Starts at 0 here, so only the conversion can have set it to 1.
  BOOL used_default = 0;
  EXPECT_EQ(ToBytes(plat::CP_US_ASCII, u"a\u00E9z", 0, nullptr, &used_default), "a?z");
  EXPECT_EQ(used_default, 1);
}

// The tables of a page are built on first use; threads that race for them all see the same.
TEST(CodePageRoundTripTest, ThreadsBuildingOnePageTogetherAgree) {
  const std::string text = "\xB0\xA1\xC7\xD1\xB1\xDB";  // Korean in 949
  // Page 949 is also used by the double-byte round-trip test above, so the tables are still
  // unbuilt here only when this test runs first, for example alone under a filter.
  std::vector<std::u16string> results(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < results.size(); ++i) {
    // value_or keeps a failed conversion from throwing inside a thread, which would end the
    // process; the failure shows as an empty result instead.
    threads.emplace_back([&results, &text, i] { results[i] = ToWide(949, text).value_or(u""); });
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::u16string& result : results) EXPECT_EQ(result, u"\uAC00\uD55C\uAE00");
}

// ---------------------------------------------------------------------------------------------
// Arguments, sizes and error codes

struct BadCall {
  // Shown in failure messages.
  const char* name;
  std::uint32_t code_page;
  std::uint32_t flags;
  // Values like 0 and -2 test the length rules; -1 means NUL-terminated.
  int source_length;  // of the text "abc"
  bool null_source;
  bool null_output;
  // The length passed for the output; the buffers themselves hold 8 elements.
  int output_length;
  // The last error the call must leave.
  plat::DWORD error;
};

// Each row is run in both directions on "abc" as bytes or as units, since the header checks the
// arguments alike. Page 2 is not in the supported list, unlike 0, 1 and 3. "output too small for
// the NUL" needs 4 units for "abc" plus its NUL but gets 3; the UTF-8 row needs 3 and gets 1.
constexpr BadCall kBadCalls[] = {
    {"unknown page", 12345, 0, 3, false, false, 8, plat::ERROR_INVALID_PARAMETER},
    {"Mac page", 2, 0, 3, false, false, 8, plat::ERROR_INVALID_PARAMETER},
    {"null source", 1252, 0, 3, true, false, 8, plat::ERROR_INVALID_PARAMETER},
    {"empty source", 1252, 0, 0, false, false, 8, plat::ERROR_INVALID_PARAMETER},
    {"negative source length", 1252, 0, -2, false, false, 8, plat::ERROR_INVALID_PARAMETER},
    {"negative output length", 1252, 0, 3, false, false, -1, plat::ERROR_INVALID_PARAMETER},
    {"null output with a length", 1252, 0, 3, false, true, 8, plat::ERROR_INVALID_PARAMETER},
    {"output too small", 1252, 0, 3, false, false, 2, plat::ERROR_INSUFFICIENT_BUFFER},
    {"output too small for the NUL", 932, 0, -1, false, false, 3, plat::ERROR_INSUFFICIENT_BUFFER},
    {"UTF-8 output too small", plat::CP_UTF8, 0, 3, false, false, 1,
     plat::ERROR_INSUFFICIENT_BUFFER},
};

TEST(MultiByteToWideCharTest, RejectsBadCallsWithTheirErrors) {
  for (const BadCall& call : kBadCalls) {
    WCHAR wide[8] = {};
    plat::SetLastError(0);
    EXPECT_EQ(plat::MultiByteToWideChar(call.code_page, call.flags,
                                        call.null_source ? nullptr : "abc", call.source_length,
                                        call.null_output ? nullptr : wide, call.output_length),
              0)
        << call.name;
    EXPECT_EQ(plat::GetLastError(), call.error) << call.name;
  }
}

TEST(WideCharToMultiByteTest, RejectsBadCallsWithTheirErrors) {
  for (const BadCall& call : kBadCalls) {
    char bytes[8] = {};
    plat::SetLastError(0);
    EXPECT_EQ(
        plat::WideCharToMultiByte(call.code_page, call.flags, call.null_source ? nullptr : u"abc",
                                  call.source_length, call.null_output ? nullptr : bytes,
                                  call.output_length, nullptr, nullptr),
        0)
        << call.name;
    EXPECT_EQ(plat::GetLastError(), call.error) << call.name;
  }
}

TEST(MultiByteToWideCharTest, RejectsOverlappingBuffers) {
  // alignas makes buffer + 2 a valid WCHAR pointer; the output then starts two bytes into the
  // six-byte source.
  alignas(WCHAR) char buffer[16] = "abcdef";
  plat::SetLastError(0);
  EXPECT_EQ(plat::MultiByteToWideChar(1252, 0, buffer, 6, reinterpret_cast<WCHAR*>(buffer + 2), 6),
            0);
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_INVALID_PARAMETER);
}

TEST(WideCharToMultiByteTest, RejectsOverlappingBuffers) {
  // The output starts one unit into the source's own storage.
  WCHAR buffer[8] = u"abcdef";
  plat::SetLastError(0);
  EXPECT_EQ(plat::WideCharToMultiByte(1252, 0, buffer, 6, reinterpret_cast<char*>(buffer + 1), 8,
                                      nullptr, nullptr),
            0);
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_INVALID_PARAMETER);
}

TEST(MultiByteToWideCharTest, SizeQueryCountsTheNulOfTerminatedInput) {
  // With -1 the NUL is converted and counted, 3 + 1 = 4; with an explicit length 3 it is not.
  EXPECT_EQ(plat::MultiByteToWideChar(1252, 0, "abc", -1, nullptr, 0), 4);
  EXPECT_EQ(plat::MultiByteToWideChar(1252, 0, "abc", 3, nullptr, 0), 3);
  // The pair 82 A0 is one unit, then z and the NUL: 3.
  EXPECT_EQ(plat::MultiByteToWideChar(932, 0, "\x82\xA0z", -1, nullptr, 0), 3);
  // A four-byte UTF-8 sequence becomes a surrogate pair, 2 units, plus the NUL: 3.
  EXPECT_EQ(plat::MultiByteToWideChar(plat::CP_UTF8, 0, "\xF0\x9F\x98\x80", -1, nullptr, 0), 3);
  // Filled with 'x' so that a NUL that is counted but never written shows.
  WCHAR wide[4] = {u'x', u'x', u'x', u'x'};
  EXPECT_EQ(plat::MultiByteToWideChar(932, 0, "\x82\xA0z", -1, wide, 3), 3);
  EXPECT_EQ(std::u16string(wide, 3), std::u16string(u"\u3042z\0", 3));
}

TEST(WideCharToMultiByteTest, SizeQueryCountsTheNulOfTerminatedInput) {
  EXPECT_EQ(plat::WideCharToMultiByte(1252, 0, u"abc", -1, nullptr, 0, nullptr, nullptr), 4);
  // U+3042 takes two bytes in 932, then z and the NUL: 4; U+20AC takes three in UTF-8, plus the
  // NUL: 4.
  EXPECT_EQ(plat::WideCharToMultiByte(932, 0, u"\u3042z", -1, nullptr, 0, nullptr, nullptr), 4);
  EXPECT_EQ(
      plat::WideCharToMultiByte(plat::CP_UTF8, 0, u"\u20AC", -1, nullptr, 0, nullptr, nullptr), 4);
  char bytes[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(plat::WideCharToMultiByte(932, 0, u"\u3042z", -1, bytes, 4, nullptr, nullptr), 4);
  EXPECT_EQ(std::string(bytes, 4), std::string("\x82\xA0z\0", 4));
}

// ---------------------------------------------------------------------------------------------
// Flags

struct FlagCase {
  std::uint32_t code_page;
  std::uint32_t flags;
  // The error the call must leave; a result of 0 is expected exactly when this is not 0.
  plat::DWORD error;  // 0: accepted
};

// 0x2 and 0x100 are flags this header does not define; the result 2 is the two units of "ab".
TEST(MultiByteToWideCharTest, AcceptsOnlyTheFlagsOfThePage) {
  const FlagCase cases[] = {
      {1252, 0, 0},
      {1252, plat::MB_PRECOMPOSED, 0},
      {1252, plat::MB_ERR_INVALID_CHARS, 0},
      {932, plat::MB_PRECOMPOSED | plat::MB_ERR_INVALID_CHARS, 0},
      {1252, 0x2, plat::ERROR_INVALID_FLAGS},
      {1252, 0x100, plat::ERROR_INVALID_FLAGS},
      {plat::CP_UTF8, 0, 0},
      {plat::CP_UTF8, plat::MB_ERR_INVALID_CHARS, 0},
      {plat::CP_UTF8, plat::MB_PRECOMPOSED, plat::ERROR_INVALID_FLAGS},
  };
  for (const FlagCase& c : cases) {
    WCHAR wide[4] = {};
    plat::SetLastError(0);
    const int result = plat::MultiByteToWideChar(c.code_page, c.flags, "ab", 2, wide, 4);
    EXPECT_EQ(result, c.error ? 0 : 2) << c.code_page << " " << c.flags;
    EXPECT_EQ(plat::GetLastError(), c.error) << c.code_page << " " << c.flags;
  }
}

TEST(WideCharToMultiByteTest, AcceptsOnlyTheFlagsOfThePage) {
  // WC_ERR_INVALID_CHARS is a UTF-8 flag only, and the composition and best-fit flags are
  // table-page flags only.
  const FlagCase cases[] = {
      {1252, 0, 0},
      {1252, kCompositeDefault, 0},
      {1252, plat::WC_NO_BEST_FIT_CHARS, 0},
      {936, kCompositeDefault | plat::WC_NO_BEST_FIT_CHARS, 0},
      {1252, plat::WC_ERR_INVALID_CHARS, plat::ERROR_INVALID_FLAGS},
      {1252, 0x1000, plat::ERROR_INVALID_FLAGS},
      {plat::CP_UTF8, 0, 0},
      {plat::CP_UTF8, plat::WC_ERR_INVALID_CHARS, 0},
      {plat::CP_UTF8, plat::WC_COMPOSITECHECK, plat::ERROR_INVALID_FLAGS},
      {plat::CP_UTF8, plat::WC_NO_BEST_FIT_CHARS, plat::ERROR_INVALID_FLAGS},
  };
  for (const FlagCase& c : cases) {
    char bytes[4] = {};
    plat::SetLastError(0);
    const int result =
        plat::WideCharToMultiByte(c.code_page, c.flags, u"ab", 2, bytes, 4, nullptr, nullptr);
    EXPECT_EQ(result, c.error ? 0 : 2) << c.code_page << " " << c.flags;
    EXPECT_EQ(plat::GetLastError(), c.error) << c.code_page << " " << c.flags;
  }
}

// The system code page encoder starts with composite-check flags and the default character "~",
// and falls back step by step when the page is UTF-8: first the flags are refused, then the
// default character, and only the plain call converts.
TEST(WideCharToMultiByteTest, Utf8RefusesFlagsFirstThenTheDefaultCharacter) {
  // The three refusals come in order: the flags with ERROR_INVALID_FLAGS, then default_char, then
  // used_default, each with ERROR_INVALID_PARAMETER; only the call with all three cleared writes
  // the two bytes of U+00E9.
  char bytes[8] = {};
  BOOL used_default = 0;
  plat::SetLastError(0);
  EXPECT_EQ(plat::WideCharToMultiByte(plat::CP_UTF8, kCompositeDefault, u"\u00E9", 1, bytes, 8, "~",
                                      &used_default),
            0);
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_INVALID_FLAGS);
  EXPECT_EQ(plat::WideCharToMultiByte(plat::CP_UTF8, 0, u"\u00E9", 1, bytes, 8, "~", &used_default),
            0);
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_INVALID_PARAMETER);
  EXPECT_EQ(
      plat::WideCharToMultiByte(plat::CP_UTF8, 0, u"\u00E9", 1, bytes, 8, nullptr, &used_default),
      0);
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_INVALID_PARAMETER);
  EXPECT_EQ(plat::WideCharToMultiByte(plat::CP_UTF8, 0, u"\u00E9", 1, bytes, 8, nullptr, nullptr),
            2);
  EXPECT_EQ(std::string(bytes, 2), "\xC3\xA9");
}

// ---------------------------------------------------------------------------------------------
// Characters a page cannot hold

struct DefaultCase {
  std::uint32_t code_page;
  std::u16string wide;
  // Null asks for the page's default "?".
  const char* default_char;
  std::string expected;
  // Whether used_default must end up set.
  bool used;
};

// Traces of the rules: U+4E2D is not in 1252 and becomes the default; an unpaired surrogate of
// either kind takes one default; the surrogate pair of U+1F600 is one character and takes one, not
// two; the 932 default 81 45 is written whole because 0x81 is a lead byte of 932.
TEST(WideCharToMultiByteTest, WritesTheDefaultCharacterAndReportsIt) {
  const DefaultCase cases[] = {
      {1252, u"abc", nullptr, "abc", false},
      {1252, u"a\u4E2Db", nullptr, "a?b", true},
      {1252, u"a\u4E2Db", "~", "a~b", true},
      {1252, u"\u0100\u2603", "~", "~~", true},
      {1252, u"a\xD800z", nullptr, "a?z", true},  // unpaired high surrogate
      {1252, u"a\xDC00z", "~", "a~z", true},      // unpaired low surrogate
      {1252, u"a\U0001F600z", "~", "a~z", true},  // one character, one default
      {932, u"\u3042\u00E9", nullptr, "\x82\xA0?", true},
      {932, u"\u00E9", "\x81\x45", "\x81\x45", true},  // a double-byte default character
      {936, u"\u4E2D\u0E01", "~", "\xD6\xD0~", true},
      {28591, u"\u00FF\u0100", nullptr, "\xFF?", true},
  };
  for (const DefaultCase& c : cases) {
    // Starts at the opposite of the expected value, so a call that never writes it fails either
    // way.
    BOOL used_default = c.used ? 0 : 1;
    EXPECT_EQ(ToBytes(c.code_page, c.wide, 0, c.default_char, &used_default), c.expected)
        << c.expected;
    EXPECT_EQ(used_default, c.used ? 1 : 0) << c.expected;
  }
}

// Best-fit mapping would write look-alikes; the tables hold only mappings that round-trip, so both
// become the default.
TEST(WideCharToMultiByteTest, NoBestFitMapping) {
  BOOL used_default = 0;
  // Fullwidth A and a-with-macron have look-alikes in 1252 but are not in it.
  EXPECT_EQ(ToBytes(1252, u"\uFF21\u0101", 0, nullptr, &used_default), "??");
  EXPECT_EQ(used_default, 1);
}

// ---------------------------------------------------------------------------------------------
// Composition

struct CompositionCase {
  std::uint32_t code_page;
  std::u16string wide;
  std::uint32_t flags;
  std::string expected;
  bool used;
};

// With WC_COMPOSITECHECK the encoder looks for the longest composition the page holds: e + U+0301
// becomes E9, while C + cedilla + acute stops at C7 and the acute alone takes the default. Without
// the flag the mark is converted on its own and becomes "?".
TEST(WideCharToMultiByteTest, CompositeCheckComposesWhatThePageHolds) {
  const CompositionCase cases[] = {
      {1252, u"e\u0301", kCompositeDefault, "\xE9", false},
      {1252, u"e\u0301", plat::WC_COMPOSITECHECK, "\xE9", false},
      {1252, u"e\u0301", 0, "e?", true},  // no composition asked for
      {1252, u"caf\u0065\u0301 A\u030A", kCompositeDefault, "caf\xE9 \xC5", false},
      {1252, u"g\u0301", kCompositeDefault, "g?", true},           // U+01F5 is not in 1252
      {1252, u"C\u0327\u0301", kCompositeDefault, "\xC7?", true},  // U+1E08 is not: keep U+00C7
      {1252, u"\u0301e", kCompositeDefault, "?e", true},           // a mark before its base
      {1258, u"\u1EA0", kCompositeDefault, "?", true},             // precomposed input is not split
      {932, u"\u304B\u3099", kCompositeDefault, "\x82\xAA", false},  // ka + voicing mark = ga
  };
  for (const CompositionCase& c : cases) {
    // Starts at the opposite of the expected value, as above.
    BOOL used_default = c.used ? 0 : 1;
    EXPECT_EQ(ToBytes(c.code_page, c.wide, c.flags, nullptr, &used_default), c.expected)
        << c.expected;
    EXPECT_EQ(used_default, c.used ? 1 : 0) << c.expected;
  }
}

TEST(PendingCompositionTest, CountsTheEndThatAMarkCouldStillJoin) {
  const struct {
    std::u16string text;
    std::size_t pending;
  } cases[] = {
      {u"", 0},
      {u"cafe", 1},           // e + U+0301 is e-acute
      {u"cafe\u0301", 0},     // e-acute composes with no mark
      {u"U\u0308", 2},        // U-diaeresis composes further (with U+0301 and others)
      {u"C\u0327", 2},        // C-cedilla, then C-cedilla-acute
      {u"C\u0327\u0301", 0},  // C-cedilla-acute composes no further
      {u"e\u0316", 0},        // the chain breaks at a mark that e does not take
      {u"12", 0},             // no mark composes with a digit
      {u"a\n", 0},            // nor with a line end
      {u"\u0301", 0},         // marks alone: nothing to join
      {u"\u0301e", 1},
      {u"\u304B", 1},       // ka takes the voicing mark
      {u"\u304C", 0},       // ga does not
      {u"x\U0001F600", 0},  // a surrogate pair composes with nothing
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plat::PendingCompositionLength(c.text.data(), c.text.size()), c.pending)
        << Utf16LeBytes(c.text);
  }
  // A null text of length 0 gives 0.
  EXPECT_EQ(plat::PendingCompositionLength(nullptr, 0), 0u);
}

TEST(PendingCompositionTest, ConvertingInPiecesAsItSaysGivesTheWholeConversion) {
  // Mixes compositions that 1252 holds with the ka + voicing mark that 932 holds; under the other
  // page these become "~", which must still agree between pieces and whole.
  const std::u16string text = u"caf\u0065\u0301 A\u030A C\u0327\u0301 U\u0308\u0301 ka\u304B\u3099";
  for (const std::uint32_t code_page : {1252u, 932u}) {
    const std::optional<std::string> whole = ToBytes(code_page, text, kCompositeDefault, "~");
    ASSERT_TRUE(whole);
    // Every cut from 1 to size - 1. At the cut after "cafe" (4 units) pending is 1, so "caf" goes
    // first and the "e" travels with U+0301 into the rest, where it composes to E9.
    for (std::size_t cut = 1; cut < text.size(); ++cut) {
      const std::size_t pending = plat::PendingCompositionLength(text.data(), cut);
      // The tail cannot exceed the piece, or first and rest below would start before the text.
      ASSERT_LE(pending, cut);
      const std::u16string_view first = std::u16string_view(text).substr(0, cut - pending);
      const std::u16string_view rest = std::u16string_view(text).substr(cut - pending);
      // An empty first piece is skipped because ToBytes fails on an empty source and value() would
      // throw.
      const std::string head =
          first.empty() ? std::string() : ToBytes(code_page, first, kCompositeDefault, "~").value();
      EXPECT_EQ(head + ToBytes(code_page, rest, kCompositeDefault, "~").value(), *whole)
          << code_page << " cut at " << cut;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Runs of ASCII text, which the conversions take several characters at a time

// n letters that do not repeat within a word of eight, so that a misplaced one shows.
std::string Letters(std::size_t n) {
  std::string letters;
  // Letters(3) is "abc"; the letters wrap after "z".
  for (std::size_t i = 0; i < n; ++i) letters.push_back(static_cast<char>('a' + i % 26));
  return letters;
}

struct RunCase {
  std::uint32_t code_page;
  // Between two runs of the same letters.
  std::string bytes;    // one character of the page between the runs
  std::u16string wide;  // what it decodes to
};

// One case each for a single-byte table, a double-byte table, UTF-8 and the ASCII page.
const RunCase kRunCases[] = {
    {1252, "\xE9", u"\u00E9"},
    {932, "\x82\xAA", u"\u304C"},
    {65001, "\xE2\x82\xAC", u"\u20AC"},
    {20127, "~", u"~"},
};

// Runs of 0 to 20 letters on each side put the non-ASCII character at every offset the
// multi-character ASCII paths can reach; n = 0 gives the character alone.
TEST(MultiByteToWideCharTest, ConvertsAroundAsciiRunsOfEveryLength) {
  for (const RunCase& c : kRunCases) {
    for (std::size_t n = 0; n <= 20; ++n) {
      const std::string run = Letters(n);
      const std::string bytes = run + c.bytes + run;
      const std::u16string expected =
          std::u16string(run.begin(), run.end()) + c.wide + std::u16string(run.begin(), run.end());
      SCOPED_TRACE(testing::Message() << "code page " << c.code_page << ", run " << n);
      EXPECT_EQ(ToWide(c.code_page, bytes), expected);
      // With room for one unit less the call fails and says why.
      std::u16string wide(expected.size() - 1, u'\0');
      // With n = 0 the expected text is one unit, so the shorter buffer would have length 0, which
      // is a size query and not a too-small buffer.
      if (wide.empty()) continue;
      EXPECT_EQ(
          plat::MultiByteToWideChar(c.code_page, 0, bytes.data(), static_cast<int>(bytes.size()),
                                    wide.data(), static_cast<int>(wide.size())),
          0);
      EXPECT_EQ(plat::GetLastError(), plat::ERROR_INSUFFICIENT_BUFFER);
    }
  }
}

TEST(WideCharToMultiByteTest, ConvertsAroundAsciiRunsOfEveryLength) {
  for (const RunCase& c : kRunCases) {
    for (std::size_t n = 0; n <= 20; ++n) {
      const std::string run = Letters(n);
      const std::u16string wide =
          std::u16string(run.begin(), run.end()) + c.wide + std::u16string(run.begin(), run.end());
      const std::string expected = run + c.bytes + run;
      SCOPED_TRACE(testing::Message() << "code page " << c.code_page << ", run " << n);
      EXPECT_EQ(ToBytes(c.code_page, wide), expected);
      std::string bytes(expected.size() - 1, '\0');
      // For 1252 with n = 0 the expected text is one byte and the check is skipped, as above; for
      // 932 it is two bytes and one is offered.
      if (bytes.empty()) continue;
      EXPECT_EQ(
          plat::WideCharToMultiByte(c.code_page, 0, wide.data(), static_cast<int>(wide.size()),
                                    bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr),
          0);
      EXPECT_EQ(plat::GetLastError(), plat::ERROR_INSUFFICIENT_BUFFER);
    }
  }
}

// The last letter of a run composes with a mark after it; the others are taken as they are.
TEST(WideCharToMultiByteTest, CompositeCheckComposesAfterAsciiRunsOfEveryLength) {
  const struct {
    std::uint32_t code_page;
    std::u16string base_and_mark;
    std::string composed;
  } cases[] = {
      {1252, u"e\u0301", "\xE9"},
      {1252, u"A\u030A", "\xC5"},
      {932, u"\u304B\u3099", "\x82\xAA"},
  };
  for (const auto& c : cases) {
    for (std::size_t n = 0; n <= 20; ++n) {
      const std::string run = Letters(n);
      const std::u16string wide = std::u16string(run.begin(), run.end()) + c.base_and_mark +
                                  std::u16string(run.begin(), run.end());
      SCOPED_TRACE(testing::Message() << "code page " << c.code_page << ", run " << n);
      // Starts at 1 so that a composition that fails and writes the default cannot pass unnoticed.
      BOOL used_default = 1;
      EXPECT_EQ(ToBytes(c.code_page, wide, kCompositeDefault, nullptr, &used_default),
                run + c.composed + run);
      EXPECT_EQ(used_default, 0);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// UTF-8

struct Utf8Case {
  std::string bytes;
  // Without the flag each maximal ill-formed part becomes one U+FFFD, so a truncated "\xE2\x82"
  // gives one and "\xC0\x80" gives two.
  std::u16string wide;  // without MB_ERR_INVALID_CHARS
  // Whether the strict call must succeed.
  bool valid;
};

TEST(MultiByteToWideCharTest, Utf8DecodingIsStrict) {
  const Utf8Case cases[] = {
      {"abc", u"abc", true},
      {"\xC3\xA9\xE2\x82\xAC", u"\u00E9\u20AC", true},
      {"\xF0\x9F\x98\x80", u"\U0001F600", true},
      {"\xEF\xBB\xBF", u"\uFEFF", true},  // a byte-order mark is a character like any other
      {"\xF4\x8F\xBF\xBF", u"\U0010FFFF", true},
      {"\xC0\x80", u"\uFFFD\uFFFD", false},                                // overlong NUL
      {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD", false},                      // overlong slash
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD", false},                      // a surrogate code point
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD", false},            // above U+10FFFF
      {"\xF8\x88\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD", false},  // five bytes
      {"a\x80z", u"a\uFFFDz", false},    // a stray continuation byte
      {"\xE2\x82", u"\uFFFD", false},    // truncated at the end
      {"\xE2\x82z", u"\uFFFDz", false},  // truncated before a character
      {"\xF0\x9F\x98", u"\uFFFD", false},
      {"\xFE\xFF", u"\uFFFD\uFFFD", false},
  };
  for (const Utf8Case& c : cases) {
    EXPECT_EQ(ToWide(plat::CP_UTF8, c.bytes), c.wide) << testing::PrintToString(c.bytes);
    // Eight units fit every valid case; the invalid ones must fail before writing.
    WCHAR wide[8] = {};
    plat::SetLastError(0);
    const int strict =
        plat::MultiByteToWideChar(plat::CP_UTF8, plat::MB_ERR_INVALID_CHARS, c.bytes.data(),
                                  static_cast<int>(c.bytes.size()), wide, 8);
    if (c.valid) {
      // The strict result count is the length written, which must equal the lenient result for
      // valid input.
      EXPECT_EQ(std::u16string(wide, static_cast<std::size_t>(strict)), c.wide);
    } else {
      EXPECT_EQ(strict, 0) << testing::PrintToString(c.bytes);
      EXPECT_EQ(plat::GetLastError(), plat::ERROR_NO_UNICODE_TRANSLATION);
    }
  }
}

// An unpaired surrogate becomes the three bytes of U+FFFD, or fails under WC_ERR_INVALID_CHARS; a
// low surrogate before a high one forms no pair, so each is replaced on its own.
TEST(WideCharToMultiByteTest, Utf8EncodingReplacesUnpairedSurrogates) {
  const struct {
    std::u16string wide;
    std::string bytes;
    bool valid;
  } cases[] = {
      {u"a\u00E9\u20AC", "a\xC3\xA9\xE2\x82\xAC", true},
      {u"\U0001F600", "\xF0\x9F\x98\x80", true},
      {u"\uFFFF", "\xEF\xBF\xBF", true},
      {u"a\xD800", "a\xEF\xBF\xBD", false},
      {u"\xDC00\xD800z", "\xEF\xBF\xBD\xEF\xBF\xBDz", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToBytes(plat::CP_UTF8, c.wide), c.bytes);
    // Cleared so that only the strict call can set ERROR_NO_UNICODE_TRANSLATION.
    plat::SetLastError(0);
    const std::optional<std::string> strict =
        ToBytes(plat::CP_UTF8, c.wide, plat::WC_ERR_INVALID_CHARS);
    if (c.valid) {
      EXPECT_EQ(strict, c.bytes);
    } else {
      EXPECT_FALSE(strict.has_value());
      EXPECT_EQ(plat::GetLastError(), plat::ERROR_NO_UNICODE_TRANSLATION);
    }
  }
}

TEST(MultiByteToWideCharTest, Utf8RoundTripsEveryCodePoint) {
  std::u16string all;
  // Every scalar value from U+0001 to U+10FFFF, surrogates skipped. U+1F600 becomes D83D DE00:
  // 0x1F600 - 0x10000 = 0xF600, whose top ten bits 0x3D go to the high unit and whose low ten bits
  // 0x200 go to the low one.
  for (char32_t c = 1; c < 0x110000; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    if (c < 0x10000) {
      all.push_back(static_cast<char16_t>(c));
    } else {
      all.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      all.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    }
  }
  const std::optional<std::string> utf8 = ToBytes(plat::CP_UTF8, all, plat::WC_ERR_INVALID_CHARS);
  ASSERT_TRUE(utf8.has_value());
  // iconv encodes the same text independently, so the encoder is checked against it, and the
  // decoder then checks the round trip strictly.
  EXPECT_EQ(plat::testing::RunIconv("UTF-16LE", "UTF-8", Utf16LeBytes(all)), *utf8);
  EXPECT_EQ(ToWide(plat::CP_UTF8, *utf8, plat::MB_ERR_INVALID_CHARS), all);
}

// ---------------------------------------------------------------------------------------------
// Double-byte pages

struct DoubleByteCase {
  std::uint32_t code_page;
  std::string bytes;
  std::u16string wide;
};

// Each case decodes leniently to the page's default, U+30FB for 932 and "?" for the others, and
// fails strictly; after a bad lead byte the next byte stands on its own, so a NUL or a line end
// survives.
TEST(MultiByteToWideCharTest, BadDoubleByteSequencesBecomeTheDefaultCharacter) {
  const DoubleByteCase cases[] = {
      {932, "a\x82", u"a\u30FB"},                                         // a lead byte at the end
      {932, std::string("\x82\0z", 3), std::u16string(u"\u30FB\0z", 3)},  // NUL is no trail
      {932, "\x82\nz", u"\u30FB\nz"},                                     // neither is a line end
      {932, "\x85\x40z", u"\u30FBz"},  // an undefined pair is one character
      {932, "\xA0z", u"\u30FBz"},      // an undefined single byte
      {936, "\xB0", u"?"},
      {936, "\xFFz", u"?z"},
      {949, "\xB0\xA1\xB0", u"\uAC00?"},
  };
  for (const DoubleByteCase& c : cases) {
    EXPECT_EQ(ToWide(c.code_page, c.bytes), c.wide) << testing::PrintToString(c.bytes);
    WCHAR wide[8] = {};
    plat::SetLastError(0);
    EXPECT_EQ(plat::MultiByteToWideChar(c.code_page, plat::MB_ERR_INVALID_CHARS, c.bytes.data(),
                                        static_cast<int>(c.bytes.size()), wide, 8),
              0);
    EXPECT_EQ(plat::GetLastError(), plat::ERROR_NO_UNICODE_TRANSLATION);
  }
}

// With -1 the lead byte just before the NUL does not swallow it: z, U+30FB and the NUL make 3.
TEST(MultiByteToWideCharTest, LeadByteBeforeTheTerminatingNulKeepsTheNul) {
  WCHAR wide[4] = {u'x', u'x', u'x', u'x'};
  EXPECT_EQ(plat::MultiByteToWideChar(932, 0, "z\x82", -1, wide, 4), 3);
  EXPECT_EQ(std::u16string(wide, 3), std::u16string(u"z\u30FB\0", 3));
}

// The 932 lead bytes are the ranges 81-9F and E0-FC, those GetCPInfo reports below; pages without
// lead bytes answer FALSE for every byte, and an unknown page fails with ERROR_INVALID_PARAMETER.
TEST(CodePageInfoTest, IsDbcsLeadByteExKnowsThe932LeadBytes) {
  const struct {
    std::uint8_t byte;
    bool lead;
  } cases[] = {{0x00, false}, {0x41, false}, {0x80, false}, {0x81, true},  {0x85, true},
               {0x9F, true},  {0xA0, false}, {0xB1, false}, {0xDF, false}, {0xE0, true},
               {0xEF, true},  {0xFC, true},  {0xFD, false}, {0xFF, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(plat::IsDBCSLeadByteEx(932, c.byte) != 0, c.lead) << int{c.byte};
    EXPECT_FALSE(plat::IsDBCSLeadByteEx(1252, c.byte));
    EXPECT_FALSE(plat::IsDBCSLeadByteEx(plat::CP_UTF8, c.byte));
  }
  plat::SetLastError(0);
  EXPECT_FALSE(plat::IsDBCSLeadByteEx(12345, 0x81));
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_INVALID_PARAMETER);
}

// The step is two bytes only for a lead byte followed by a non-NUL byte, and only in a double-byte
// page; 1252 and UTF-8 always step one byte.
TEST(CodePageInfoTest, CharNextExAStepsOverWholeCharacters) {
  const struct {
    std::uint32_t code_page;
    std::string text;
    std::ptrdiff_t step;
  } cases[] = {
      {932, "\x82\xA0z", 2}, {932, "z\x82\xA0", 1},
      {932, "\xB1z", 1},  // half-width katakana is one byte
      {932, "\x82", 1},   // a lead byte before the NUL
      {932, "", 0},       // at the NUL itself
      {1252, "\x82\xA0", 1}, {plat::CP_UTF8, "\xC3\xA9", 1},
  };
  for (const auto& c : cases) {
    const char* p = c.text.c_str();
    EXPECT_EQ(plat::CharNextExA(c.code_page, p, 0) - p, c.step) << testing::PrintToString(c.text);
  }
  // A null p comes back as itself.
  EXPECT_EQ(plat::CharNextExA(932, nullptr, 0), nullptr);
}

struct InfoCase {
  std::uint32_t code_page;
  std::uint32_t max_char_size;
  // Padded with zeros to MAX_LEADBYTES entries before the comparison.
  std::vector<std::uint8_t> lead_bytes;  // without the terminating 0, 0
};

TEST(CodePageInfoTest, GetCpInfoDescribesThePage) {
  const InfoCase cases[] = {
      {1252, 1, {}},          {437, 1, {}},
      {28591, 1, {}},         {932, 2, {0x81, 0x9F, 0xE0, 0xFC}},
      {936, 2, {0x81, 0xFE}}, {plat::CP_UTF8, 4, {}},
  };
  for (const InfoCase& c : cases) {
    CPINFO info;
    // A non-zero fill, so that any field the call leaves unwritten shows up as wrong.
    std::memset(&info, 0xCC, sizeof info);
    ASSERT_TRUE(plat::GetCPInfo(c.code_page, &info)) << c.code_page;
    EXPECT_EQ(info.MaxCharSize, c.max_char_size) << c.code_page;
    EXPECT_EQ(info.DefaultChar[0], '?') << c.code_page;
    EXPECT_EQ(info.DefaultChar[1], 0) << c.code_page;
    std::vector<std::uint8_t> expected = c.lead_bytes;
    // For 932 the four range bounds are followed by eight zeros, the 0, 0 end and the unused rest.
    expected.resize(plat::MAX_LEADBYTES, 0);
    EXPECT_EQ(std::vector<std::uint8_t>(info.LeadByte, info.LeadByte + plat::MAX_LEADBYTES),
              expected)
        << c.code_page;
  }
  CPINFO info{};
  plat::SetLastError(0);
  EXPECT_FALSE(plat::GetCPInfo(12345, &info));
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_INVALID_PARAMETER);
  plat::SetLastError(0);
  // A null record fails like an unknown page.
  EXPECT_FALSE(plat::GetCPInfo(1252, nullptr));
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_INVALID_PARAMETER);
}

// ---------------------------------------------------------------------------------------------
// The machine's pages

TEST(MachineCodePageTest, DefaultsTo1252And437) {
  plat::testing::TempMachineRoot root;
  // The test expects the defaults here, with no page configured.
  EXPECT_EQ(plat::GetACP(), 1252u);
  EXPECT_EQ(plat::GetThreadACP(), 1252u);
  EXPECT_EQ(plat::GetOEMCP(), 437u);
  // Byte 0x80 tells the pages apart: U+20AC in 1252, U+00C7 in 437.
  EXPECT_EQ(ToWide(plat::CP_ACP, "\x80"), u"\u20AC");
  EXPECT_EQ(ToWide(plat::CP_OEMCP, "\x80"), u"\u00C7");
}

TEST(MachineCodePageTest, MachineConfSwitchesThePagesAtOnce) {
  plat::testing::TempMachineRoot root;
  // Under 1252 the bytes are two characters; after the machine.conf write they are one character
  // of 932, with no restart, since the pages are read on every call.
  ASSERT_EQ(ToWide(plat::CP_ACP, "\x82\xA0"), u"\u201A\u00A0");
  root.WriteMachineConf("system_code_page = 932\noem_code_page = 850\n");
  EXPECT_EQ(plat::GetACP(), 932u);
  EXPECT_EQ(plat::GetThreadACP(), 932u);
  EXPECT_EQ(plat::GetOEMCP(), 850u);
  EXPECT_EQ(ToWide(plat::CP_ACP, "\x82\xA0"), u"\u3042");
  EXPECT_EQ(ToWide(plat::CP_THREAD_ACP, "\x82\xA0"), u"\u3042");
  EXPECT_EQ(ToBytes(plat::CP_ACP, u"\u3042"), "\x82\xA0");
  EXPECT_TRUE(plat::IsDBCSLeadByteEx(plat::CP_ACP, 0x82));
  CPINFO info{};
  ASSERT_TRUE(plat::GetCPInfo(plat::CP_ACP, &info));
  EXPECT_EQ(info.MaxCharSize, 2u);

  // A file without oem_code_page brings the OEM page back to 437.
  root.WriteMachineConf("system_code_page = 65001\n");
  EXPECT_EQ(plat::GetACP(), plat::CP_UTF8);
  EXPECT_EQ(ToWide(plat::CP_ACP, "\xE3\x81\x82"), u"\u3042");
  EXPECT_EQ(plat::GetOEMCP(), 437u);
}

TEST(MachineCodePageTest, AnUnsupportedConfiguredPageFallsBack) {
  plat::testing::TempMachineRoot root;
  for (const char* conf : {"system_code_page = 12345\noem_code_page = 2\n",
                           "system_code_page = 0\noem_code_page = 3\n",
                           "system_code_page = japanese\noem_code_page = -1\n"}) {
    root.WriteMachineConf(conf);
    EXPECT_EQ(plat::GetACP(), 1252u) << conf;
    EXPECT_EQ(plat::GetOEMCP(), 437u) << conf;
  }
}

// ---------------------------------------------------------------------------------------------
// BSTR

std::uint32_t PrefixOf(plat::BSTR bstr) {
  std::uint32_t prefix = 0;
  // The header puts the byte length in the 4 bytes before the text; memcpy reads them without
  // alignment or aliasing concerns.
  std::memcpy(&prefix, reinterpret_cast<const char*>(bstr) - sizeof prefix, sizeof prefix);
  return prefix;
}

TEST(BstrTest, CarriesItsByteLengthBeforeTheTextAndANulAfterIt) {
  // Only the first 3 units of "hello" are copied: prefix 6 bytes, and a NUL at index 3.
  plat::BSTR bstr = plat::SysAllocStringLen(u"hello", 3);
  ASSERT_NE(bstr, nullptr);
  EXPECT_EQ(PrefixOf(bstr), 6u);
  EXPECT_EQ(plat::SysStringLen(bstr), 3u);
  EXPECT_EQ(plat::SysStringByteLen(bstr), 6u);
  EXPECT_EQ(std::u16string(bstr, 4), std::u16string(u"hel\0", 4));
  plat::SysFreeString(bstr);
}

TEST(BstrTest, KeepsEmbeddedNuls) {
  // The explicit length keeps the NUL inside the string, and a further NUL follows at index 3.
  plat::BSTR bstr = plat::SysAllocStringLen(u"a\0b", 3);
  ASSERT_NE(bstr, nullptr);
  EXPECT_EQ(plat::SysStringLen(bstr), 3u);
  EXPECT_EQ(std::u16string(bstr, 3), std::u16string(u"a\0b", 3));
  EXPECT_EQ(bstr[3], 0);
  plat::SysFreeString(bstr);
}

TEST(BstrTest, AllocStringStopsAtTheNul) {
  plat::BSTR bstr = plat::SysAllocString(u"caf\u00E9");
  ASSERT_NE(bstr, nullptr);
  EXPECT_EQ(plat::SysStringLen(bstr), 4u);
  EXPECT_EQ(PrefixOf(bstr), 8u);
  EXPECT_EQ(std::u16string(bstr), u"caf\u00E9");
  plat::SysFreeString(bstr);

  // An empty text gives a real string of length 0, unlike a null text.
  plat::BSTR empty = plat::SysAllocString(u"");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(plat::SysStringLen(empty), 0u);
  EXPECT_EQ(empty[0], 0);
  plat::SysFreeString(empty);
}

TEST(BstrTest, WithoutTextTheStringIsAllocatedAndTerminated) {
  // A null text gives a zero-filled string of 5 units, 10 bytes, still terminated.
  plat::BSTR bstr = plat::SysAllocStringLen(nullptr, 5);
  ASSERT_NE(bstr, nullptr);
  EXPECT_EQ(plat::SysStringByteLen(bstr), 10u);
  EXPECT_EQ(bstr[5], 0);
  for (int i = 0; i < 5; ++i) bstr[i] = u'x';  // the caller fills it in
  EXPECT_EQ(std::u16string(bstr), u"xxxxx");
  plat::SysFreeString(bstr);
}

TEST(BstrTest, NullIsTheEmptyString) {
  EXPECT_EQ(plat::SysAllocString(nullptr), nullptr);
  EXPECT_EQ(plat::SysStringLen(nullptr), 0u);
  EXPECT_EQ(plat::SysStringByteLen(nullptr), 0u);
  plat::SysFreeString(nullptr);
}

TEST(BstrTest, RefusesALengthBeyondTheByteCountPrefix) {
  // 0x80000000 units would be 0x100000000 bytes, one more than the 4-byte prefix holds; UINT32_MAX
  // units overflow it likewise.
  EXPECT_EQ(plat::SysAllocStringLen(nullptr, 0x80000000u), nullptr);
  EXPECT_EQ(plat::SysAllocStringLen(nullptr, UINT32_MAX), nullptr);
}

}  // namespace
