// The registry object's values: typed reads of every type, writes and their stored bytes, sizes.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/foundation/testing/text.h"
#include "common/kitcore/conf_registry_impl.h"
#include "common/kitcore/testing/conf_registry_test_util.h"

namespace {

using namespace conf_registry_test;
using foundation_testing::S;
using foundation_testing::Texts;
using foundation_testing::Utf8;
using namespace std::string_literals;

// UTF-16LE bytes of the units, embedded zeros included.
std::string Utf16Bytes(const std::u16string& units) {
  // Each unit is written low byte first. A u16string literal built with the s suffix keeps its
  // embedded zeros, so a terminator written into the literal becomes two zero bytes.
  std::string bytes;
  for (char16_t unit : units) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

// The fixture keeps every value under one HKLM key. WriteRaw stores bytes under any type, and
// ReadRaw returns exactly what the store holds.
class ConfRegistryValuesTest : public ConfRegistryTest {
 protected:
  const StringC path_ = S("Software\\Values");

  void WriteRaw(const char* name, std::uint32_t type, const std::string& bytes) {
    ASSERT_EQ(registry_.WriteValue(plat::HKEY_LOCAL_MACHINE, path_, S(name), type, bytes.data(),
                                   static_cast<std::uint32_t>(bytes.size())),
              kOk);
  }

  // The stored type and bytes of a value.
  std::string ReadRaw(const char* name, std::uint32_t* type) {
    // The first query has no buffer and reports the stored size. The second reads into a buffer of
    // that size, which is then trimmed to the size the second query reports.
    std::uint32_t size = 0;
    EXPECT_EQ(registry_.QueryValue(plat::HKEY_LOCAL_MACHINE, path_, S(name), nullptr, &size, type),
              kOk);
    std::string bytes(size, '\0');
    EXPECT_EQ(
        registry_.QueryValue(plat::HKEY_LOCAL_MACHINE, path_, S(name), bytes.data(), &size, type),
        kOk);
    bytes.resize(size);
    return bytes;
  }
};

// WriteString converts UTF-8 input to UTF-16LE and appends one zero unit, so an empty string is
// stored as two zero bytes. ReadString turns both back into the original UTF-8.
TEST_F(ConfRegistryValuesTest, WriteStringStoresUtf16WithItsTerminator) {
  ASSERT_EQ(registry_.WriteString(plat::HKEY_LOCAL_MACHINE, path_, S("Text"), S("h\xc3\xa9llo")),
            kOk);
  ASSERT_EQ(registry_.WriteString(plat::HKEY_LOCAL_MACHINE, path_, S("Empty"), S("")), kOk);
  std::uint32_t type = 0;
  EXPECT_EQ(ReadRaw("Text", &type), Utf16Bytes(u"h\u00e9llo\0"s));
  EXPECT_EQ(type, plat::REG_SZ);
  EXPECT_EQ(ReadRaw("Empty", &type), "\0\0"s);
  StringC text;
  ASSERT_EQ(registry_.ReadString(plat::HKEY_LOCAL_MACHINE, path_, S("Text"), &text), kOk);
  EXPECT_EQ(Utf8(text), "h\xc3\xa9llo");
  ASSERT_EQ(registry_.ReadString(plat::HKEY_LOCAL_MACHINE, path_, S("Empty"), &text), kOk);
  EXPECT_EQ(Utf8(text), "");
}

// WriteDWord stores four bytes, low first. ReadDWord returns them as a signed 32-bit number, and
// ReadString prints that number in signed decimal, so 0xFFFFFFFF reads as "-1".
TEST_F(ConfRegistryValuesTest, WriteDWordStoresFourLittleEndianBytesReadAsSignedText) {
  const struct {
    std::uint32_t value;
    const char* text;
  } cases[] = {{0, "0"},
               {42, "42"},
               {0x12345678, "305419896"},
               {0xFFFFFFFF, "-1"},
               {0x80000000, "-2147483648"}};
  for (const auto& c : cases) {
    ASSERT_EQ(registry_.WriteDWord(plat::HKEY_LOCAL_MACHINE, path_, S("Number"), c.value), kOk);
    std::uint32_t type = 0;
    const std::string bytes = ReadRaw("Number", &type);
    EXPECT_EQ(type, plat::REG_DWORD);
    ASSERT_EQ(bytes.size(), 4u);
    EXPECT_EQ(static_cast<std::uint8_t>(bytes[0]), c.value & 0xFF);
    EXPECT_EQ(static_cast<std::uint8_t>(bytes[3]), c.value >> 24);
    std::int32_t number = 0;
    ASSERT_EQ(registry_.ReadDWord(plat::HKEY_LOCAL_MACHINE, path_, S("Number"), &number), kOk);
    EXPECT_EQ(number, static_cast<std::int32_t>(c.value));
    StringC text;
    ASSERT_EQ(registry_.ReadString(plat::HKEY_LOCAL_MACHINE, path_, S("Number"), &text), kOk);
    EXPECT_EQ(Utf8(text), c.text);
  }
}

// WriteStringArray drops empty elements and writes each remaining one followed by a zero unit,
// then one more zero. With nothing left, only a single zero unit is stored, not two.
TEST_F(ConfRegistryValuesTest, WriteStringArraySkipsEmptyElementsAndEndsWithAnExtraZero) {
  const struct {
    std::vector<const char*> elements;
    std::u16string stored;
    std::vector<std::string> read;
  } cases[] = {
      {{"a", "", "bc"}, u"a\0bc\0\0"s, {"a", "bc"}},
      {{}, u"\0"s, {}},
      {{"", ""}, u"\0"s, {}},
      {{"\xc3\xa4rger"}, u"\u00e4rger\0\0"s, {"\xc3\xa4rger"}},
  };
  for (const auto& c : cases) {
    StringArrayC array;
    for (const char* element : c.elements) array.Add(S(element));
    ASSERT_EQ(registry_.WriteStringArray(plat::HKEY_LOCAL_MACHINE, path_, S("List"), array), kOk);
    std::uint32_t type = 0;
    EXPECT_EQ(ReadRaw("List", &type), Utf16Bytes(c.stored));
    EXPECT_EQ(type, plat::REG_MULTI_SZ);
    std::unique_ptr<StringArrayC> read;
    ASSERT_EQ(registry_.ReadStringArray(plat::HKEY_LOCAL_MACHINE, path_, S("List"), &read), kOk);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(Texts(*read), c.read);
  }
}

// RawCase is the type and the raw bytes for one value stored through WriteRaw.
struct RawCase {
  std::uint32_t type;
  std::string bytes;
};

// ReadString reads the text types as UTF-16 up to the first zero or the end, dropping an odd last
// byte, and leaves %...% unexpanded. MULTI_SZ gives its first element. A DWORD needs at least 4
// bytes and uses only the first four. BINARY and QWORD bytes are read as text in the system code
// page, up to the first zero byte.
TEST_F(ConfRegistryValuesTest, ReadStringConvertsEveryType) {
  const struct {
    RawCase value;
    const char* text;
  } cases[] = {
      {{plat::REG_SZ, Utf16Bytes(u"plain\0"s)}, "plain"},
      {{plat::REG_SZ, Utf16Bytes(u"no terminator")}, "no terminator"},
      {{plat::REG_SZ, "a\0b"s}, "a"},  // odd size: the last byte is dropped
      {{plat::REG_SZ, ""}, ""},
      {{plat::REG_EXPAND_SZ, Utf16Bytes(u"%SystemRoot%\\x\0"s)}, "%SystemRoot%\\x"},
      {{plat::REG_MULTI_SZ, Utf16Bytes(u"a\0b\0\0"s)}, "a"},
      {{plat::REG_DWORD, "\x01\x02\x03"s}, "0"},
      {{plat::REG_DWORD, "\x07\x00\x00\x00\xFF"s}, "7"},
      {{plat::REG_BINARY, "abc\0def"s}, "abc"},
      {{plat::REG_BINARY, "\xE9x"s}, "\xc3\xa9x"},  // system code page 1252
      {{plat::REG_QWORD, "AB\0\0\0\0\0\0"s}, "AB"},
      {{plat::REG_NONE, ""}, ""},
  };
  // Each case gets its own name, Value0, Value1 and so on, so no case overwrites another.
  int i = 0;
  for (const auto& c : cases) {
    const std::string name = "Value" + std::to_string(i++);
    WriteRaw(name.c_str(), c.value.type, c.value.bytes);
    StringC text;
    ASSERT_EQ(registry_.ReadString(plat::HKEY_LOCAL_MACHINE, path_, S(name.c_str()), &text), kOk)
        << name;
    EXPECT_EQ(Utf8(text), c.text) << name;
  }
}

// ReadDWord parses plain and expandable string types differently. REG_SZ text is parsed with 0x/0X
// for hex, 0b for binary, leading zeros as decimal, a leading space and a sign, stopping at the
// first non-digit, so "017x" gives 17. EXPAND_SZ is not parsed: "5" gives 0x35 from its first
// bytes. Other types give up to four bytes, low first, with short data zero-extended. BIG_ENDIAN
// bytes are not swapped.
TEST_F(ConfRegistryValuesTest, ReadDWordParsesTextAndTakesTheFirstBytesOfOtherTypes) {
  const struct {
    RawCase value;
    std::int32_t number;
  } cases[] = {
      {{plat::REG_SZ, Utf16Bytes(u"0x10\0"s)}, 16},
      {{plat::REG_SZ, Utf16Bytes(u"-5\0"s)}, -5},
      // A leading 0 is padding, not an octal prefix.
      {{plat::REG_SZ, Utf16Bytes(u"010\0"s)}, 10},
      {{plat::REG_SZ, Utf16Bytes(u"019\0"s)}, 19},
      {{plat::REG_SZ, Utf16Bytes(u"08\0"s)}, 8},
      {{plat::REG_SZ, Utf16Bytes(u" -007\0"s)}, -7},
      {{plat::REG_SZ, Utf16Bytes(u"-010\0"s)}, -10},
      {{plat::REG_SZ, Utf16Bytes(u"017x\0"s)}, 17},
      {{plat::REG_SZ, Utf16Bytes(u"0\0"s)}, 0},
      {{plat::REG_SZ, Utf16Bytes(u"0X1f\0"s)}, 31},
      {{plat::REG_SZ, Utf16Bytes(u"0b101\0"s)}, 5},
      {{plat::REG_SZ, Utf16Bytes(u"1234")}, 1234},
      {{plat::REG_BINARY, "\x34\x12"s}, 0x1234},
      {{plat::REG_BINARY, "\xFF"s}, 0xFF},
      {{plat::REG_BINARY, ""}, 0},
      {{plat::REG_QWORD, "\x01\x02\x03\x04\x05\x06\x07\x08"s}, 0x04030201},
      {{plat::REG_EXPAND_SZ, Utf16Bytes(u"5\0"s)}, 0x35},
      {{plat::REG_DWORD_BIG_ENDIAN, "\x00\x00\x00\x01"s}, 0x01000000},
      {{plat::REG_DWORD, "\xFE\xFF\xFF\xFF"s}, -2},
  };
  int i = 0;
  for (const auto& c : cases) {
    const std::string name = "Number" + std::to_string(i++);
    WriteRaw(name.c_str(), c.value.type, c.value.bytes);
    // The number is preset to -99, so a read that left it untouched could not pass as 0.
    std::int32_t number = -99;
    ASSERT_EQ(registry_.ReadDWord(plat::HKEY_LOCAL_MACHINE, path_, S(name.c_str()), &number), kOk)
        << name;
    EXPECT_EQ(number, c.number) << name;
  }
}

// ReadStringArray makes one element from SZ or EXPAND_SZ. MULTI_SZ is split at zero units up to
// the first empty string, so "d" after the double zero is lost, and missing final terminators are
// accepted. Byte types such as BINARY and even DWORD are read as code-page text and split at zero
// bytes.
TEST_F(ConfRegistryValuesTest, ReadStringArraySplitsUpToTheFirstEmptyString) {
  const struct {
    RawCase value;
    std::vector<std::string> elements;
  } cases[] = {
      {{plat::REG_SZ, Utf16Bytes(u"abc\0"s)}, {"abc"}},
      {{plat::REG_EXPAND_SZ, Utf16Bytes(u"%TEMP%\0"s)}, {"%TEMP%"}},
      {{plat::REG_MULTI_SZ, Utf16Bytes(u"a\0bc\0\0d\0\0"s)}, {"a", "bc"}},
      {{plat::REG_MULTI_SZ, Utf16Bytes(u"a\0b"s)}, {"a", "b"}},
      {{plat::REG_MULTI_SZ, ""}, {}},
      {{plat::REG_BINARY, "ab\0cd\0\0ef"s}, {"ab", "cd"}},
      {{plat::REG_BINARY, "\xE9"s}, {"\xc3\xa9"}},
      {{plat::REG_DWORD, "1\0002\0"s}, {"1", "2"}},
  };
  int i = 0;
  for (const auto& c : cases) {
    const std::string name = "List" + std::to_string(i++);
    WriteRaw(name.c_str(), c.value.type, c.value.bytes);
    std::unique_ptr<StringArrayC> array;
    ASSERT_EQ(registry_.ReadStringArray(plat::HKEY_LOCAL_MACHINE, path_, S(name.c_str()), &array),
              kOk)
        << name;
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(Texts(*array), c.elements) << name;
  }
}

// A null output is rejected with 0xE137006E. An absent value, or an absent key, gives 0xE1370069
// and leaves each output untouched: the text stays "kept", the array null and the number 3.
TEST_F(ConfRegistryValuesTest, ReadsFailWithoutAnOutputOrAValue) {
  WriteRaw("Here", plat::REG_SZ, Utf16Bytes(u"x\0"s));
  EXPECT_EQ(registry_.ReadString(plat::HKEY_LOCAL_MACHINE, path_, S("Here"), nullptr), 0xE137006Eu);
  EXPECT_EQ(registry_.ReadStringArray(plat::HKEY_LOCAL_MACHINE, path_, S("Here"), nullptr),
            0xE137006Eu);
  EXPECT_EQ(registry_.ReadDWord(plat::HKEY_LOCAL_MACHINE, path_, S("Here"), nullptr), 0xE137006Eu);
  for (const StringC& path : {path_, S("Software\\Missing")}) {
    StringC text = S("kept");
    EXPECT_EQ(registry_.ReadString(plat::HKEY_LOCAL_MACHINE, path, S("Absent"), &text),
              0xE1370069u);
    EXPECT_EQ(Utf8(text), "kept");
    std::unique_ptr<StringArrayC> array;
    EXPECT_EQ(registry_.ReadStringArray(plat::HKEY_LOCAL_MACHINE, path, S("Absent"), &array),
              0xE1370069u);
    EXPECT_EQ(array, nullptr);
    std::int32_t number = 3;
    EXPECT_EQ(registry_.ReadDWord(plat::HKEY_LOCAL_MACHINE, path, S("Absent"), &number),
              0xE1370069u);
    EXPECT_EQ(number, 3);
  }
}

// Texts on both sides of the room a first read offers, and far beyond it: each read whole, with
// the terminators the typed reads place after the value's bytes.
TEST_F(ConfRegistryValuesTest, ReadsValuesOfAnySize) {
  // Each length is checked through ReadString and ReadStringArray. Length 0 gives an empty array,
  // not one empty element.
  for (const int length : {0, 1, 251, 252, 253, 254, 255, 256, 257, 511, 512, 1000, 50000}) {
    SCOPED_TRACE(length);
    std::string long_text;
    // The letters cycle a to z, so a shifted or truncated read shows up as a mismatch.
    for (int i = 0; i < length; ++i) long_text.push_back(static_cast<char>('a' + i % 26));
    ASSERT_EQ(
        registry_.WriteString(plat::HKEY_LOCAL_MACHINE, path_, S("Long"), S(long_text.c_str())),
        kOk);
    StringC text;
    ASSERT_EQ(registry_.ReadString(plat::HKEY_LOCAL_MACHINE, path_, S("Long"), &text), kOk);
    EXPECT_EQ(Utf8(text), long_text);
    std::unique_ptr<StringArrayC> array;
    ASSERT_EQ(registry_.ReadStringArray(plat::HKEY_LOCAL_MACHINE, path_, S("Long"), &array), kOk);
    ASSERT_EQ(array->Count(), length == 0 ? 0u : 1u);
    if (length != 0) {
      EXPECT_EQ(Utf8(*array->At(0)), long_text);
    }
    // Bytes of another type, odd sizes included, are text up to their end.
    const std::string bytes = long_text.substr(0, static_cast<std::size_t>(length) * 2 / 3 + 1);
    WriteRaw("Bytes", plat::REG_BINARY, bytes);
    ASSERT_EQ(registry_.ReadString(plat::HKEY_LOCAL_MACHINE, path_, S("Bytes"), &text), kOk);
    EXPECT_EQ(Utf8(text), bytes);
  }
}

// ReadBufferBytes rounds the size up to even and adds 4 bytes for two zero units. For example, 1
// becomes 2 + 4 = 6, and 0xFFFFFFFF becomes 0x100000000 + 4. The 64-bit result is what keeps the
// top sizes from wrapping.
TEST(ConfRegistryBufferTest, ReadBufferLeavesRoomForTwoZerosAndNeverWraps) {
  const struct {
    std::uint32_t size;
    std::uint64_t bytes;
  } cases[] = {{0, 4},
               {1, 6},
               {2, 6},
               {3, 8},
               {4, 8},
               {10, 14},
               {0xFFFFFFFE, 0x100000002},
               {0xFFFFFFFF, 0x100000004}};
  for (const auto& c : cases) {
    EXPECT_EQ(ConfRegistryC::ReadBufferBytes(c.size), c.bytes) << c.size;
    // The zeros go at the even offset at or below the size.
    EXPECT_GE(ConfRegistryC::ReadBufferBytes(c.size), (c.size & ~1ull) + 4) << c.size;
  }
}

// QueryValue with a null buffer reports the size and type. With a large enough buffer it fills it
// and sets size to the bytes stored.
TEST_F(ConfRegistryValuesTest, QueryValueGivesSizeAndTypeAndReadsIntoABuffer) {
  WriteRaw("Bytes", plat::REG_BINARY, "\x01\x02\x03\x04\x05"s);
  std::uint32_t size = 0;
  std::uint32_t type = 0;
  ASSERT_EQ(
      registry_.QueryValue(plat::HKEY_LOCAL_MACHINE, path_, S("Bytes"), nullptr, &size, &type),
      kOk);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(type, plat::REG_BINARY);
  std::uint8_t buffer[8] = {};
  size = sizeof(buffer);
  ASSERT_EQ(
      registry_.QueryValue(plat::HKEY_LOCAL_MACHINE, path_, S("Bytes"), buffer, &size, nullptr),
      kOk);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(buffer[4], 5);
  // Too small: nothing is stored.
  size = 2;
  type = 99;
  EXPECT_EQ(registry_.QueryValue(plat::HKEY_LOCAL_MACHINE, path_, S("Bytes"), buffer, &size, &type),
            0xE1370067u);
  // Unlike EnumValue, a too-small buffer leaves size at 2 instead of reporting the 5 needed, and
  // type stays 99.
  EXPECT_EQ(size, 2u);
  EXPECT_EQ(type, 99u);
  // A missing value gives 0xE1370069.
  EXPECT_EQ(registry_.QueryValue(plat::HKEY_LOCAL_MACHINE, path_, S("None"), nullptr, &size, &type),
            0xE1370069u);
}

// WriteValue creates each missing key along the path, including a non-ASCII part, and stores any
// type unchanged. The query name differs from the written one only in letter case, in ASCII and
// multi-byte letters, yet still finds the value.
TEST_F(ConfRegistryValuesTest, WriteValueCreatesTheKeyAndKeepsAnyTypeAndName) {
  const StringC path = S("Software\\\xc3\x84rger\\Deep");
  // These 8 bytes have both their lowest and highest bits set, and they must come back byte for
  // byte with type REG_QWORD.
  const std::string bytes = "\x01\x00\x00\x00\x00\x00\x00\x80"s;
  ASSERT_EQ(registry_.WriteValue(plat::HKEY_LOCAL_MACHINE, path,
                                 S("Gr\xc3\xb6\xc3\x9f"
                                   "e"),
                                 plat::REG_QWORD, bytes.data(), 8),
            kOk);
  std::uint8_t read[8] = {};
  std::uint32_t size = sizeof(read);
  std::uint32_t type = 0;
  ASSERT_EQ(registry_.QueryValue(plat::HKEY_LOCAL_MACHINE, path,
                                 S("GR\xc3\x96\xc3\x9f"
                                   "E"),
                                 read, &size, &type),
            kOk);
  EXPECT_EQ(type, plat::REG_QWORD);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(std::memcmp(read, bytes.data(), 8), 0);
}

}  // namespace
