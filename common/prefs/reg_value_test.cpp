/*
 * Tests for the registry value objects against a test registry. They cover the comma-list encoding
 * and decoding, type names and kinds, and the reference counting and QueryInterface of the
 * component-model object. They also cover text set and read through BSTRs, round trips of each
 * string kind through real values, and the failure statuses and buffer handling of ReadRegistry
 * and WriteRegistry. Helpers read and write raw UTF-16 values through the wide registry calls.
 * This lets the tests check the bytes the ANSI-side code stored and feed it data the objects would
 * never write themselves.
 */
#include "common/prefs/reg_value.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/foundation/testing/text.h"
#include "common/prefs/testing/reg_test_util.h"

namespace {

using foundation_testing::S;
using foundation_testing::Utf8;
using plat::HKEY_LOCAL_MACHINE;
using reg_test::Hex;
using reg_test::NewStringValue;
using reg_test::ObjectCount;
using reg_test::RawKeyC;

// Returns the system-code-page bytes of a text with their exact length, so embedded NULs and
// escapes compare byte for byte.
std::string Bytes(const StringC& text) {
  Sys8StringBufC bytes(text);
  return std::string(bytes.Text(), bytes.Length());
}

std::string Bytes(const std::vector<std::uint8_t>& data) {
  return std::string(data.begin(), data.end());
}

// The stored UTF-16 units of a value, terminators included, and its type.
std::u16string RawUnits(plat::HKEY key, const char16_t* name, plat::DWORD* type) {
  // 4096 bytes covers the small values these tests store; size comes back as the stored byte count
  // and is halved to get UTF-16 units.
  std::vector<std::uint8_t> buffer(4096);
  plat::DWORD size = static_cast<plat::DWORD>(buffer.size());
  EXPECT_EQ(plat::RegQueryValueExW(key, name, nullptr, type, buffer.data(), &size), 0);
  std::u16string units(size / 2, u'\0');
  std::memcpy(units.data(), buffer.data(), units.size() * 2);
  return units;
}

// Writes the units exactly as given, with terminators only where the caller includes them, so
// values without a terminator can be stored.
plat::LONG SetRaw(plat::HKEY key, const char16_t* name, plat::DWORD type, std::u16string units) {
  return plat::RegSetValueExW(key, name, 0, type,
                              reinterpret_cast<const std::uint8_t*>(units.data()),
                              static_cast<plat::DWORD>(units.size() * 2));
}

class RegValueTest : public reg_test::RegistryFixture {
 protected:
  // Each test works in the key Software\RegValueTest of HKEY_LOCAL_MACHINE, made by
  // registry_test::CreateKey.
  RegValueTest() : key_(registry_test::CreateKey(HKEY_LOCAL_MACHINE, u"Software\\RegValueTest")) {}

  RawKeyC key_;
};

// The code page conversions read the machine's configuration: each test has its own machine.
class RegMultiStringTest : public reg_test::RegistryFixture {};
class RegValueTypeTest : public reg_test::RegistryFixture {};
class RegValueObjectTest : public reg_test::RegistryFixture {};

TEST_F(RegMultiStringTest, EncodeJoinsTheStringsWithEscapedCommas) {
  // Each case pairs stored bytes with the expected comma list; up to two trailing NULs are
  // terminators and leave no trace in the text.
  const struct {
    std::string data;
    const char* text;
  } cases[] = {
      {std::string("a\0b\0\0", 5), "a,b"},
      {std::string("x,y\0\0", 5), "x\\,y"},
      {std::string("a,b\0c\0\0", 7), "a\\,b,c"},
      {std::string("a\\b\0\0", 5), "a\\\\b"},
      {std::string("a\0\0b\0\0", 6), "a,,b"},
      {std::string("\0\0", 2), ""},
      {std::string("\0", 1), ""},
      {std::string(), ""},
      // Data stored without its terminators keeps its last string.
      {std::string("a\0b", 3), "a,b"},
      {std::string("a\0b\0", 4), "a,b"},
      {std::string("ab", 2), "ab"},
  };
  // Each case's bytes are passed with their full size, so embedded and trailing NULs count.
  for (const auto& c : cases) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(c.data.data());
    EXPECT_EQ(Bytes(EncodeMultiString(data, static_cast<std::uint32_t>(c.data.size()))), c.text)
        << "data of " << c.data.size() << " bytes";
  }
  // Null data gives an empty text whatever length is passed.
  EXPECT_TRUE(EncodeMultiString(nullptr, 5).IsEmpty());
}

TEST_F(RegMultiStringTest, DecodeSplitsAtUnescapedCommasAndEndsWithTwoNuls) {
  // a\b decodes to ab because the backslash escapes an ordinary byte, and a trailing backslash is
  // dropped. Those texts do not come back from encoding, so the round trip below compares decoded
  // bytes rather than texts.
  const struct {
    const char* text;
    std::string data;
  } cases[] = {
      {"a,b", std::string("a\0b\0\0", 5)},    {"", std::string("\0\0", 2)},
      {"a,,b", std::string("a\0\0b\0\0", 6)}, {"x\\,y", std::string("x,y\0\0", 5)},
      {"a\\\\b", std::string("a\\b\0\0", 5)}, {"a\\b", std::string("ab\0\0", 4)},
      {"end\\", std::string("end\0\0", 5)},   {"a\\,b,c", std::string("a,b\0c\0\0", 7)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Bytes(DecodeMultiString(S(c.text))), c.data) << c.text;
    // And back.
    const std::vector<std::uint8_t> data = DecodeMultiString(S(c.text));
    const StringC again = EncodeMultiString(data.data(), static_cast<std::uint32_t>(data.size()));
    EXPECT_EQ(Bytes(DecodeMultiString(again)), c.data) << c.text;
  }
}

TEST_F(RegValueTypeTest, NamesOfTheTypes) {
  const struct {
    plat::DWORD type;
    const char* name;
  } cases[] = {{1, "SZ"},       {2, "EXPAND_SZ"}, {3, "BINARY"}, {4, "DWORD"},
               {7, "MULTI_SZ"}, {0, ""},          {5, ""},       {11, ""}};
  // Types 0, 5 and 11 are not among the five named types and get the empty name.
  for (const auto& c : cases) EXPECT_STREQ(GetRegistryTypeName(c.type), c.name) << c.type;
}

TEST_F(RegValueTypeTest, KindChoosesTheRegistryType) {
  const struct {
    int kind;
    plat::DWORD type;
  } cases[] = {{0, plat::REG_SZ},
               {1, plat::REG_MULTI_SZ},
               {2, plat::REG_EXPAND_SZ},
               {3, plat::REG_SZ},
               {-1, plat::REG_SZ}};
  for (const auto& c : cases) {
    auto value = NewStringValue(c.kind);
    EXPECT_EQ(value->GetRegistryType(), c.type) << c.kind;
    // KindWord points at the stored kind itself, which stays as given even for kinds that map to
    // REG_SZ.
    EXPECT_EQ(*value->KindWord(), c.kind);
  }
  auto value = NewStringValue();
  *value->KindWord() = kRegStringKindMultiSz;
  // Writing through the pointer from KindWord changes the registry type the object reports.
  EXPECT_EQ(value->GetRegistryType(), plat::REG_MULTI_SZ);
}

TEST_F(RegValueObjectTest, EveryReferenceMovesTheObjectCount) {
  const std::int32_t start = ObjectCount();
  // The object is made with plain new so that each AddRef and Release below can be done by hand,
  // until the last Release deletes it.
  auto* value = new StringRegValueC();
  EXPECT_EQ(value->ReferenceCount(), 1);
  EXPECT_EQ(ObjectCount(), start + 1);
  EXPECT_EQ(value->AddRef(), 2u);
  EXPECT_EQ(ObjectCount(), start + 2);
  QVTRegValueI* same = nullptr;
  // A successful QueryInterface adds a reference, and that also raises the process-wide object
  // count.
  ASSERT_EQ(value->QueryInterface(IID_QVTRegValueI, reinterpret_cast<void**>(&same)), plat::S_OK);
  // The returned pointer is the same object, seen as the interface.
  EXPECT_EQ(same, static_cast<QVTRegValueI*>(value));
  EXPECT_EQ(ObjectCount(), start + 3);
  EXPECT_EQ(same->Release(), 2u);
  EXPECT_EQ(value->Release(), 1u);
  // Two releases lower both the object's count and the process-wide count by two.
  EXPECT_EQ(ObjectCount(), start + 1);
  EXPECT_EQ(value->Release(), 0u);  // deletes it
  EXPECT_EQ(ObjectCount(), start);
}

TEST_F(RegValueObjectTest, QueryInterfaceKnowsIUnknownAndTheValueInterface) {
  auto value = NewStringValue();
  plat::IUnknown* unknown = nullptr;
  ASSERT_EQ(value->QueryInterface(plat::IID_IUnknown, reinterpret_cast<void**>(&unknown)),
            plat::S_OK);
  EXPECT_EQ(unknown, static_cast<plat::IUnknown*>(value.get()));
  unknown->Release();
  // other starts non-null, so the test can see QueryInterface clear it on E_NOINTERFACE.
  void* other = &other;
  EXPECT_EQ(value->QueryInterface(plat::IID_IDispatch, &other), plat::E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  // A null output gives E_POINTER and adds no reference.
  EXPECT_EQ(value->QueryInterface(IID_QVTRegValueI, nullptr), plat::E_POINTER);
  // Only the owning reference remains: the IUnknown reference was released and the failed queries
  // added none.
  EXPECT_EQ(value->ReferenceCount(), 1);
}

TEST_F(RegValueObjectTest, TextGoesInAndOutAsBstr) {
  auto value = NewStringValue();
  // GetString returns text_ itself, so the non-ASCII letters come back unchanged even though data_
  // holds code-page bytes.
  EXPECT_EQ(value->SetString(u"Grüße"), plat::S_OK);
  EXPECT_EQ(Utf8(value->Text()), "Grüße");
  plat::BSTR text = nullptr;
  ASSERT_EQ(value->GetString(&text), plat::S_OK);
  EXPECT_EQ(std::u16string(text, plat::SysStringLen(text)), u"Grüße");
  plat::SysFreeString(text);
  EXPECT_EQ(value->GetString(nullptr), plat::E_POINTER);

  EXPECT_EQ(value->SetString(S("from a string")), plat::S_OK);
  EXPECT_EQ(Utf8(value->Text()), "from a string");
  // A null text clears the text, and its SZ data is then only the terminating NUL.
  EXPECT_EQ(value->SetString(static_cast<const plat::WCHAR*>(nullptr)), plat::S_OK);
  EXPECT_TRUE(value->Text().IsEmpty());
  EXPECT_EQ(value->DataLength(), 1u);  // the NUL alone
}

TEST_F(RegValueObjectTest, SetStringBuildsTheDataOfTheKind) {
  auto sz = NewStringValue(kRegStringKindSz);
  sz->SetString(u"ab");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(sz->Data()), sz->DataLength()),
            std::string("ab\0", 3));
  auto multi = NewStringValue(kRegStringKindMultiSz);
  // The escaped comma stays inside the first string and the plain comma splits, so the data is a,b
  // NUL c followed by the two list terminators.
  multi->SetString(u"a\\,b,c");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(multi->Data()), multi->DataLength()),
            std::string("a,b\0c\0\0", 7));
}

TEST_F(RegValueTest, StringValuesRoundTripThroughTheRegistry) {
  // stored is what the wide registry call sees, with the NUL bytes of the code-page data appearing
  // as NUL units.
  const struct {
    int kind;
    const char* text;
    plat::DWORD type;
    std::u16string stored;
  } cases[] = {
      {kRegStringKindSz, "Grüße aus Köln", plat::REG_SZ, std::u16string(u"Grüße aus Köln\0", 15)},
      {kRegStringKindSz, "", plat::REG_SZ, std::u16string(u"\0", 1)},
      {kRegStringKindExpandSz, "%TEMP%\\dir", plat::REG_EXPAND_SZ,
       std::u16string(u"%TEMP%\\dir\0", 11)},
      {kRegStringKindMultiSz, "a\\,b,c", plat::REG_MULTI_SZ, std::u16string(u"a,b\0c\0\0", 7)},
      {kRegStringKindMultiSz, "one", plat::REG_MULTI_SZ, std::u16string(u"one\0\0", 5)},
  };
  for (const auto& c : cases) {
    auto written = NewStringValue(c.kind);
    written->SetString(S(c.text));
    // Every case writes the name v, so each case overwrites the one before it.
    ASSERT_EQ(written->SetValue(key_.get(), u"v"), 0u) << c.text;
    plat::DWORD type = 0;
    EXPECT_EQ(RawUnits(key_.get(), u"v", &type), c.stored) << c.text;
    EXPECT_EQ(type, c.type);

    auto read = NewStringValue(c.kind);
    // A second object reads the value, so its text comes from the registry and not from the
    // writer's memory.
    ASSERT_EQ(read->GetValue(key_.get(), u"v"), 0u) << c.text;
    EXPECT_EQ(Utf8(read->Text()), c.text);

    // Written back unchanged, byte for byte.
    ASSERT_EQ(read->SetValue(key_.get(), u"copy"), 0u);
    // SetValue on the reading object writes the data GetValue put in data_, so an identical copy
    // shows that reading keeps every byte, terminators included.
    EXPECT_EQ(RawUnits(key_.get(), u"copy", &type), c.stored) << c.text;
  }
}

TEST_F(RegValueTest, SzDataWithoutTerminatorIsReadToItsSize) {
  // These REG_SZ values have no terminator, a NUL in the middle, or no bytes at all; the text ends
  // at the first NUL or at the stored size.
  const struct {
    std::u16string stored;
    const char* text;
  } cases[] = {
      {u"abc", "abc"},
      {u"x", "x"},
      {std::u16string(u"ab\0cd", 5), "ab"},
      {std::u16string(), ""},
  };
  for (const auto& c : cases) {
    // SetRaw writes exactly these units, so the stored data has no terminator unless the case
    // includes one.
    ASSERT_EQ(SetRaw(key_.get(), u"raw", plat::REG_SZ, c.stored), 0);
    auto value = NewStringValue();
    ASSERT_EQ(value->GetValue(key_.get(), u"raw"), 0u) << c.text;
    EXPECT_EQ(Utf8(value->Text()), c.text);
  }
}

TEST_F(RegValueTest, ReadFailuresGiveTheirMessageIds) {
  // A DWORD value read by an SZ object fails the type check.
  ASSERT_EQ(registry_test::SetDword(key_.get(), u"number", 7), 0);
  auto value = NewStringValue();
  EXPECT_EQ(Hex(value->GetValue(key_.get(), u"number")), Hex(kRegValueTypeMismatch));
  // A missing name makes the first registry query fail.
  EXPECT_EQ(Hex(value->GetValue(key_.get(), u"missing")), Hex(kRegReadValueFailed));
  ASSERT_EQ(registry_test::SetString(key_.get(), u"text", u"t"), 0);
  // A REG_SZ value read by a MultiSz object is also a mismatch, because the expected type follows
  // the kind.
  EXPECT_EQ(Hex(NewStringValue(kRegStringKindMultiSz)->GetValue(key_.get(), u"text")),
            Hex(kRegValueTypeMismatch));
  // A null key makes the registry call fail and gives the same message as a missing value.
  EXPECT_EQ(Hex(value->GetValue(nullptr, u"text")), Hex(kRegReadValueFailed));
}

TEST_F(RegValueTest, ReadRegistryReportsTheSystemTextAndChecksItsArguments) {
  auto value = NewStringValue();
  std::unique_ptr<std::uint8_t[]> data;
  std::uint32_t length = 0;
  // Buffer and length are both empty, which is allowed, so the query itself fails with error 2 and
  // its system text becomes the detail.
  RegStatusC status = value->ReadRegistry(key_.get(), S("missing"), plat::REG_SZ, &data, &length);
  EXPECT_EQ(Hex(status.Id()), Hex(kRegReadValueFailed));
  EXPECT_EQ(Utf8(status.Text()), "\1\1e\1Failed to read value");
  EXPECT_EQ(Utf8(status.Detail()), "The system cannot find the file specified.");

  // A buffer without its size.
  data = std::make_unique<std::uint8_t[]>(4);
  // A buffer without a length is refused before the registry is touched, so there is no detail
  // even though the value is also missing.
  status = value->ReadRegistry(key_.get(), S("missing"), plat::REG_SZ, &data, nullptr);
  EXPECT_EQ(Hex(status.Id()), Hex(kRegReadValueFailed));
  EXPECT_TRUE(status.Detail().IsEmpty());
  // A null data pointer is refused in the same way.
  status = value->ReadRegistry(key_.get(), S("missing"), plat::REG_SZ, nullptr, &length);
  EXPECT_EQ(Hex(status.Id()), Hex(kRegReadValueFailed));

  ASSERT_EQ(registry_test::SetDword(key_.get(), u"number", 7), 0);
  // The mismatch status has its compiled text and no detail, because no Windows error lies behind
  // it.
  status = value->ReadRegistry(key_.get(), S("number"), plat::REG_SZ, &data, &length);
  EXPECT_EQ(Utf8(status.Text()), "\1\1e\1Value type is different to expected type");
  EXPECT_TRUE(status.Detail().IsEmpty());
}

TEST_F(RegValueTest, ReadRegistryReusesABufferThatIsLargeEnough) {
  ASSERT_EQ(registry_test::SetString(key_.get(), u"v", u"abc"), 0);  // 4 bytes in the code page
  auto value = NewStringValue();

  // A 16-byte buffer is larger than the 4 bytes needed, so it is kept, as the address check below
  // shows.
  auto big = std::make_unique<std::uint8_t[]>(16);
  std::uint8_t* const big_address = big.get();
  std::uint32_t length = 16;
  ASSERT_TRUE(value->ReadRegistry(key_.get(), S("v"), plat::REG_SZ, &big, &length).Succeeded());
  EXPECT_EQ(big.get(), big_address);
  // length is the 4 bytes read, not the 16 of the buffer.
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(big.get()), length), std::string("abc\0", 4));

  // Too small: replaced by one of the value's size.
  auto small = std::make_unique<std::uint8_t[]>(2);
  // A buffer of 2 bytes is below the 4 needed, so ReadRegistry replaces it with a new 4-byte one.
  length = 2;
  ASSERT_TRUE(value->ReadRegistry(key_.get(), S("v"), plat::REG_SZ, &small, &length).Succeeded());
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(small.get()), length), std::string("abc\0", 4));

  // None: a new one; an empty value still gets one byte.
  ASSERT_EQ(SetRaw(key_.get(), u"empty", plat::REG_SZ, std::u16string()), 0);
  // With no buffer, the empty value reports size 0, which is raised to 1 for the new buffer.
  std::unique_ptr<std::uint8_t[]> none;
  length = 0;
  ASSERT_TRUE(
      value->ReadRegistry(key_.get(), S("empty"), plat::REG_SZ, &none, &length).Succeeded());
  ASSERT_NE(none, nullptr);
  // The first byte is zeroed before the read, so the empty value still reads as an empty string.
  EXPECT_EQ(none[0], 0);
  // The count is the 0 bytes actually read, not the 1-byte buffer.
  EXPECT_EQ(length, 0u);
}

TEST_F(RegValueTest, WriteFailureCarriesTheSystemText) {
  plat::HKEY read_only = nullptr;
  // The key is opened with KEY_READ only, so the write below fails with access denied.
  ASSERT_EQ(plat::RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\RegValueTest", 0, plat::KEY_READ,
                                &read_only),
            0);
  RawKeyC hold(read_only);
  auto value = NewStringValue();
  value->SetString(u"x");
  // SetValue reports only the message id; the WriteRegistry call below returns the full status
  // with its detail.
  EXPECT_EQ(Hex(value->SetValue(read_only, u"v")), Hex(kRegWriteValueFailed));
  const RegStatusC status =
      value->WriteRegistry(read_only, S("v"), plat::REG_SZ, value->Data(), value->DataLength());
  EXPECT_EQ(Hex(status.Id()), Hex(kRegWriteValueFailed));
  EXPECT_EQ(Utf8(status.Text()), "\1\1e\1Failed to write value");
  EXPECT_EQ(Utf8(status.Detail()), "Access is denied.");
}

TEST_F(RegValueTest, AnObjectNeverSetWritesEmptyData) {
  auto value = NewStringValue();
  // A fresh object has null data and length 0, so the stored value has no bytes, which reads back
  // as an empty unit string.
  ASSERT_EQ(value->SetValue(key_.get(), u"blank"), 0u);
  plat::DWORD type = 0;
  EXPECT_EQ(RawUnits(key_.get(), u"blank", &type), u"");
  // The type still follows the kind, which is REG_SZ by default.
  EXPECT_EQ(type, plat::REG_SZ);
}

}  // namespace
