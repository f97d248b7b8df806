// Values: data as stored, sizes, ERROR_MORE_DATA, the "A" conversions and argument checks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/testing/registry_keys.h"
#include "platform/testing/temp_root.h"

namespace {

using namespace plat;
using registry_test::Code;
using registry_test::CreateKey;
using registry_test::kOk;
using registry_test::SetString;

// Copies size raw bytes from data into a vector so stored and read data compare byte for byte;
// string literals pass an explicit byte count, so u"text" is four units plus its NUL, 10 bytes.
std::vector<std::uint8_t> Bytes(const void* data, std::size_t size) {
  const auto* first = static_cast<const std::uint8_t*>(data);
  return std::vector<std::uint8_t>(first, first + size);
}

// root_ is built before SetUp runs and destroyed after TearDown, so key_ is created and closed
// while that root exists.
class RegistryValueTest : public ::testing::Test {
 protected:
  void SetUp() override { key_ = CreateKey(HKEY_LOCAL_MACHINE, u"Software\\Veldrane Corp\\Test"); }
  void TearDown() override { RegCloseKey(key_); }

  plat::testing::TempMachineRoot root_;
  HKEY key_ = nullptr;
};

// The cases include a string stored without its NUL, a three-byte REG_DWORD, an empty value and an
// unknown type number; each must return the same type and byte count, so the store neither pads,
// terminates nor checks data by its type.
TEST_F(RegistryValueTest, DataComesBackAsStoredWithItsType) {
  const std::uint64_t qword = 0x0102030405060708ULL;
  const std::uint8_t binary[] = {0, 1, 2, 0xFF};
  const char16_t multi[] = u"a\0bc\0";  // two strings and the closing NUL
  const struct {
    const char16_t* name;
    DWORD type;
    std::vector<std::uint8_t> data;
  } cases[] = {
      {u"sz", REG_SZ, Bytes(u"text", 10)},
      {u"sz without NUL", REG_SZ, Bytes(u"abc", 6)},
      {u"expand", REG_EXPAND_SZ, Bytes(u"%TEMP%", 14)},
      {u"multi", REG_MULTI_SZ, Bytes(multi, sizeof(multi))},
      {u"dword", REG_DWORD, Bytes("\x2a\0\0\0", 4)},
      {u"short dword", REG_DWORD, Bytes("\x01\x02\x03", 3)},
      {u"qword", REG_QWORD, Bytes(&qword, 8)},
      {u"binary", REG_BINARY, Bytes(binary, sizeof(binary))},
      {u"empty", REG_BINARY, {}},
      {u"none", REG_NONE, Bytes("x", 1)},
      {u"odd type", 0x12345, Bytes("raw", 3)},
  };
  // Every value is written before any is read, so each read happens with all the cases present in
  // the key.
  for (const auto& c : cases) {
    ASSERT_EQ(
        RegSetValueExW(key_, c.name, 0, c.type, c.data.data(), static_cast<DWORD>(c.data.size())),
        kOk);
  }
  for (const auto& c : cases) {
    // Names are ASCII, so narrowing each UTF-16 unit to char gives readable trace text.
    SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
    DWORD type = 0;
    DWORD size = 0;
    // No buffer is passed, so this call reports only the type and the stored size.
    ASSERT_EQ(RegQueryValueExW(key_, c.name, nullptr, &type, nullptr, &size), kOk);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(size, c.data.size());
    // Four spare bytes leave room for a store that appends a NUL; capacity must still equal the
    // stored size, for example 6 for "sz without NUL", not 8.
    std::vector<std::uint8_t> read(size + 4, 0xEE);
    DWORD capacity = static_cast<DWORD>(read.size());
    ASSERT_EQ(RegQueryValueExW(key_, c.name, nullptr, nullptr, read.data(), &capacity), kOk);
    EXPECT_EQ(capacity, c.data.size());
    read.resize(capacity);
    EXPECT_EQ(read, c.data);
  }
}

// An 8-byte buffer is too small for 22 bytes, yet the call still fills in the needed size and the
// type alongside ERROR_MORE_DATA.
TEST_F(RegistryValueTest, TooSmallABufferGivesMoreDataWithTheSizeNeeded) {
  ASSERT_EQ(SetString(key_, u"name", u"0123456789"), kOk);  // 22 bytes
  std::uint8_t buffer[8];
  DWORD size = sizeof(buffer);
  DWORD type = 0;
  EXPECT_EQ(RegQueryValueExW(key_, u"name", nullptr, &type, buffer, &size), Code(ERROR_MORE_DATA));
  EXPECT_EQ(size, 22u);
  EXPECT_EQ(type, REG_SZ);
  // Only the size: no buffer.
  size = 0;
  // Without a buffer the same query succeeds and reports the size, instead of returning
  // ERROR_MORE_DATA.
  EXPECT_EQ(RegQueryValueExW(key_, u"name", nullptr, nullptr, nullptr, &size), kOk);
  EXPECT_EQ(size, 22u);
  // Neither buffer nor size: the value's existence.
  EXPECT_EQ(RegQueryValueExW(key_, u"name", nullptr, &type, nullptr, nullptr), kOk);
}

// Each call breaks one rule: a buffer with no size pointer, a non-null reserved pointer, null data
// with a nonzero length, and a name one unit longer than kMaxValueNameLength; the last call shows
// the limit itself is accepted.
TEST_F(RegistryValueTest, BadArgumentsGiveInvalidParameter) {
  ASSERT_EQ(SetString(key_, u"name", u"x"), kOk);
  std::uint8_t buffer[8];
  DWORD reserved = 0;
  DWORD size = sizeof(buffer);
  EXPECT_EQ(RegQueryValueExW(key_, u"name", nullptr, nullptr, buffer, nullptr),
            Code(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(RegQueryValueExW(key_, u"name", &reserved, nullptr, buffer, &size),
            Code(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(RegSetValueExW(key_, u"name", 0, REG_BINARY, nullptr, 4),
            Code(ERROR_INVALID_PARAMETER));
  const std::u16string too_long(kMaxValueNameLength + 1, u'v');
  EXPECT_EQ(SetString(key_, too_long.c_str(), u"x"), Code(ERROR_INVALID_PARAMETER));
  const std::u16string longest(kMaxValueNameLength, u'v');
  EXPECT_EQ(SetString(key_, longest.c_str(), u"x"), kOk);
}

// A null name when setting and an empty name when querying or deleting reach the same value;
// "default" is seven units plus a NUL, 16 bytes.
TEST_F(RegistryValueTest, NullAndEmptyNamesAreTheUnnamedValue) {
  ASSERT_EQ(SetString(key_, nullptr, u"default"), kOk);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(key_, u"", nullptr, nullptr, nullptr, &size), kOk);
  EXPECT_EQ(size, 16u);
  EXPECT_EQ(RegDeleteValueW(key_, u""), kOk);
  EXPECT_EQ(RegQueryValueExW(key_, nullptr, nullptr, nullptr, nullptr, &size),
            Code(ERROR_FILE_NOT_FOUND));
}

TEST_F(RegistryValueTest, EnumValueReportsNameAndDataSizes) {
  ASSERT_EQ(SetString(key_, u"LongName", u"0123456789"), kOk);
  char16_t name[16];
  // The buffer holds 4 units, fewer than the 8 of "LongName"; the call still reports the type and
  // the 22-byte data size, and it leaves name_length unchanged.
  DWORD name_length = 4;  // too small for "LongName"
  DWORD type = 0;
  std::uint8_t data[64];
  DWORD size = sizeof(data);
  EXPECT_EQ(RegEnumValueW(key_, 0, name, &name_length, nullptr, &type, data, &size),
            Code(ERROR_MORE_DATA));
  EXPECT_EQ(name_length, 4u);  // left alone
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, 22u);

  // With room for the name but only 10 data bytes, the name is copied and name_length becomes 8,
  // counting no NUL, while size reports the 22 bytes needed.
  name_length = 16;
  size = 10;  // too small for the data
  EXPECT_EQ(RegEnumValueW(key_, 0, name, &name_length, nullptr, &type, data, &size),
            Code(ERROR_MORE_DATA));
  EXPECT_EQ(size, 22u);
  EXPECT_EQ(name_length, 8u);
  EXPECT_EQ(std::u16string(name), u"LongName");

  name_length = 16;
  size = sizeof(data);
  EXPECT_EQ(RegEnumValueW(key_, 0, name, &name_length, nullptr, &type, data, &size), kOk);
  EXPECT_EQ(size, 22u);
  EXPECT_EQ(std::memcmp(data, u"0123456789", 22), 0);
  name_length = 16;
  // Index 1 lies past the key's only value.
  EXPECT_EQ(RegEnumValueW(key_, 1, name, &name_length, nullptr, nullptr, nullptr, nullptr),
            Code(ERROR_NO_MORE_ITEMS));
  // A null name buffer, and a data buffer with no size pointer, are both rejected.
  EXPECT_EQ(RegEnumValueW(key_, 0, nullptr, &name_length, nullptr, nullptr, nullptr, nullptr),
            Code(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(RegEnumValueW(key_, 0, name, &name_length, nullptr, nullptr, data, nullptr),
            Code(ERROR_INVALID_PARAMETER));
}

// The A calls convert string types between the one-byte code page and UTF-16 but pass REG_BINARY
// unchanged; names match without regard to case, so "greeting" and "GREETING" find "Greeting".
TEST_F(RegistryValueTest, AnsiCallsConvertStringDataAndPassOtherTypes) {
  // "Gr\xFC\xDF" is "Grüß" in code page 1252.
  const char text[] = "Gr\xFC\xDF";
  ASSERT_EQ(RegSetValueExA(key_, "Greeting", 0, REG_SZ, reinterpret_cast<const std::uint8_t*>(text),
                           sizeof(text)),
            kOk);
  DWORD size = 0;
  ASSERT_EQ(RegQueryValueExW(key_, u"greeting", nullptr, nullptr, nullptr, &size), kOk);
  EXPECT_EQ(size, 10u);  // five UTF-16 units, the NUL included
  char16_t wide[5];
  size = sizeof(wide);
  ASSERT_EQ(RegQueryValueExW(key_, u"Greeting", nullptr, nullptr,
                             reinterpret_cast<std::uint8_t*>(wide), &size),
            kOk);
  EXPECT_EQ(std::u16string(wide, 4), u"Grüß");

  // Back through the A call: the size is that of the converted text.
  char ansi[8] = {};
  size = 0;
  ASSERT_EQ(RegQueryValueExA(key_, "GREETING", nullptr, nullptr, nullptr, &size), kOk);
  // Through the A call the size is that of the one-byte text, four characters and a NUL, not the
  // 10 stored bytes.
  EXPECT_EQ(size, 5u);
  // A 3-byte buffer is too small; the call returns ERROR_MORE_DATA and reports the 5 bytes needed.
  size = 3;
  EXPECT_EQ(RegQueryValueExA(key_, "Greeting", nullptr, nullptr,
                             reinterpret_cast<std::uint8_t*>(ansi), &size),
            Code(ERROR_MORE_DATA));
  EXPECT_EQ(size, 5u);
  size = sizeof(ansi);
  ASSERT_EQ(RegQueryValueExA(key_, "Greeting", nullptr, nullptr,
                             reinterpret_cast<std::uint8_t*>(ansi), &size),
            kOk);
  EXPECT_EQ(std::string(ansi, size), std::string(text, sizeof(text)));

  // Bytes outside ASCII, and a zero byte in the middle, must come back untouched because binary
  // data is not converted.
  const std::uint8_t binary[] = {0xFC, 0x00, 0xDF};
  ASSERT_EQ(RegSetValueExA(key_, "Raw", 0, REG_BINARY, binary, sizeof(binary)), kOk);
  std::uint8_t read[3];
  size = sizeof(read);
  ASSERT_EQ(RegQueryValueExW(key_, u"Raw", nullptr, nullptr, read, &size), kOk);
  EXPECT_EQ(Bytes(read, size), Bytes(binary, sizeof(binary)));

  // Enumeration through the A call converts too.
  char name[16];
  DWORD name_length = sizeof(name);
  DWORD type = 0;
  size = sizeof(ansi);
  ASSERT_EQ(RegEnumValueA(key_, 0, name, &name_length, nullptr, &type,
                          reinterpret_cast<std::uint8_t*>(ansi), &size),
            kOk);
  EXPECT_EQ(std::string(name, name_length), "Greeting");
  EXPECT_EQ(std::string(ansi, size), std::string(text, sizeof(text)));
  EXPECT_EQ(RegDeleteValueA(key_, "greeting"), kOk);
  // The second delete fails, showing that the first one removed the value.
  EXPECT_EQ(RegDeleteValueA(key_, "greeting"), Code(ERROR_FILE_NOT_FOUND));
}

// Flushing succeeds both on the test key and on two other root keys.
TEST_F(RegistryValueTest, FlushSucceedsOnEveryHive) {
  ASSERT_EQ(SetString(key_, u"v", u"x"), kOk);
  EXPECT_EQ(RegFlushKey(key_), kOk);
  EXPECT_EQ(RegFlushKey(HKEY_CURRENT_USER), kOk);
  EXPECT_EQ(RegFlushKey(HKEY_USERS), kOk);
}

// One MiB whose bytes follow i * 7 modulo 256 must come back whole from one query with a buffer of
// exactly that size.
TEST_F(RegistryValueTest, LargeValuesRoundTrip) {
  std::vector<std::uint8_t> big(1 << 20);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
  ASSERT_EQ(RegSetValueExW(key_, u"big", 0, REG_BINARY, big.data(), static_cast<DWORD>(big.size())),
            kOk);
  std::vector<std::uint8_t> read(big.size());
  DWORD size = static_cast<DWORD>(read.size());
  ASSERT_EQ(RegQueryValueExW(key_, u"big", nullptr, nullptr, read.data(), &size), kOk);
  EXPECT_EQ(read, big);
}

}  // namespace
