/*
 * Checks VariantToText against the table in its header: each scalar variant type under its CIM
 * type, arrays joined with commas, the fallback converter, and the sizes of the buffers it
 * returns. Each variant is built inside an OwnedVariant, so the BSTRs and SAFEARRAYs a case puts
 * in are cleared with it. Each text VariantToText returns is released with free(), and the result
 * pointer is compared with what it stores.
 */
#include "agent/security/secapi/variant_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/testing/test_paths.h"

namespace {

using plat::testing::Narrow;
using plat::testing::Widen;

using plat::CIMTYPE;
using plat::VARIANT;
using plat::VARTYPE;
using plat::WCHAR;

// The text VariantToText gives, freed.
std::string TextOf(CIMTYPE type, const VARIANT& value) {
  // Starts as null, so the EXPECT_EQ below shows that VariantToText writes its result through the
  // pointer. A null result becomes "<null>", which no case expects, so the comparison fails and
  // shows the null.
  WCHAR* stored = nullptr;
  WCHAR* text = VariantToText(type, &value, &stored);
  EXPECT_EQ(text, stored);
  if (text == nullptr) return "<null>";
  std::string out = Narrow(text);
  // The buffer comes from the C run time's heap, so it is released with free() and not with
  // SysFreeString.
  std::free(text);
  return out;
}

plat::BSTR Bstr(const std::string& ascii) {
  const std::u16string wide = Widen(ascii);
  // The length is the count of UTF-16 units, so an empty text still gives a BSTR with no
  // characters.
  return plat::SysAllocStringLen(wide.data(), static_cast<std::uint32_t>(wide.size()));
}

// A variant that clears itself.
struct OwnedVariant {
  // VariantInit sets VT_EMPTY, so clearing a variant that a case never filled does nothing.
  // Clearing one that was filled frees the BSTR or SAFEARRAY the case put in.
  OwnedVariant() { plat::VariantInit(&value); }
  ~OwnedVariant() { plat::VariantClear(&value); }
  VARIANT value;
};

// fill writes only the union member that vt selects; the test sets vt before it calls fill.
struct ScalarCase {
  const char* name;
  VARTYPE vt;
  CIMTYPE cim;
  void (*fill)(VARIANT*);
  const char* text;
};

const ScalarCase kScalarCases[] = {
    {"empty", plat::VT_EMPTY, plat::CIM_STRING, [](VARIANT*) {}, ""},
    {"null", plat::VT_NULL, plat::CIM_UINT64, [](VARIANT*) {}, ""},
    {"i2", plat::VT_I2, plat::CIM_SINT16, [](VARIANT* v) { v->iVal = -5; }, "-5"},
    {"i4", plat::VT_I4, plat::CIM_SINT32, [](VARIANT* v) { v->lVal = -7; }, "-7"},
    // WMI hands CIM_UINT32 out in VT_I4: the bits of 4294967295 are not -1.
    {"uint32 in i4", plat::VT_I4, plat::CIM_UINT32, [](VARIANT* v) { v->lVal = -1; }, "4294967295"},
    {"r8", plat::VT_R8, plat::CIM_REAL64, [](VARIANT* v) { v->dblVal = 3.5; }, "    3.5000"},
    {"r4", plat::VT_R4, plat::CIM_REAL32, [](VARIANT* v) { v->fltVal = -0.25f; }, "   -0.2500"},
    {"r8 wider than 10", plat::VT_R8, plat::CIM_REAL64, [](VARIANT* v) { v->dblVal = 1234567.5; },
     "1234567.5000"},
    {"bool true", plat::VT_BOOL, plat::CIM_BOOLEAN, [](VARIANT* v) { v->boolVal = -1; }, "TRUE"},
    {"bool one", plat::VT_BOOL, plat::CIM_BOOLEAN, [](VARIANT* v) { v->boolVal = 1; }, "TRUE"},
    {"bool false", plat::VT_BOOL, plat::CIM_BOOLEAN, [](VARIANT* v) { v->boolVal = 0; }, "FALSE"},
    {"i1", plat::VT_I1, plat::CIM_SINT8, [](VARIANT* v) { v->cVal = -3; }, "-3"},
    {"ui1", plat::VT_UI1, plat::CIM_UINT8, [](VARIANT* v) { v->bVal = 200; }, "200"},
    {"ui2", plat::VT_UI2, plat::CIM_UINT16, [](VARIANT* v) { v->uiVal = 65535; }, "65535"},
    {"ui4", plat::VT_UI4, plat::CIM_UINT32, [](VARIANT* v) { v->ulVal = 4000000000u; },
     "4000000000"},
    {"string", plat::VT_BSTR, plat::CIM_STRING, [](VARIANT* v) { v->bstrVal = Bstr("hello"); },
     "hello"},
    {"null string", plat::VT_BSTR, plat::CIM_STRING, [](VARIANT* v) { v->bstrVal = nullptr; }, ""},
    {"sint64", plat::VT_BSTR, plat::CIM_SINT64,
     [](VARIANT* v) { v->bstrVal = Bstr("-9223372036854775808"); }, "-9223372036854775808"},
    {"sint64 below", plat::VT_BSTR, plat::CIM_SINT64,
     [](VARIANT* v) { v->bstrVal = Bstr("-9223372036854775809"); }, "-9223372036854775808"},
    {"sint64 above", plat::VT_BSTR, plat::CIM_SINT64,
     [](VARIANT* v) { v->bstrVal = Bstr("99999999999999999999"); }, "9223372036854775807"},
    {"sint64 leading number", plat::VT_BSTR, plat::CIM_SINT64,
     [](VARIANT* v) { v->bstrVal = Bstr("  +42abc"); }, "42"},
    {"sint64 no number", plat::VT_BSTR, plat::CIM_SINT64,
     [](VARIANT* v) { v->bstrVal = Bstr("x"); }, "0"},
    // Above the largest signed 64-bit number: the value itself.
    {"uint64 largest", plat::VT_BSTR, plat::CIM_UINT64,
     [](VARIANT* v) { v->bstrVal = Bstr("18446744073709551615"); }, "18446744073709551615"},
    {"uint64 above", plat::VT_BSTR, plat::CIM_UINT64,
     [](VARIANT* v) { v->bstrVal = Bstr("18446744073709551616"); }, "18446744073709551615"},
    {"uint64 negative", plat::VT_BSTR, plat::CIM_UINT64,
     [](VARIANT* v) { v->bstrVal = Bstr("-5"); }, "0"},
    {"datetime", plat::VT_BSTR, plat::CIM_DATETIME,
     [](VARIANT* v) { v->bstrVal = Bstr("20070314101523.000000+600"); },
     "20070314101523.000000+600"},
    {"i8", plat::VT_I8, plat::CIM_SINT64, [](VARIANT* v) { v->llVal = 5; }, "<conversion error>"},
    {"date", plat::VT_DATE, plat::CIM_DATETIME, [](VARIANT* v) { v->dblVal = 1.0; },
     "<conversion error>"},
};

TEST(VariantToTextTest, ScalarsAreWrittenByTheirVariantAndCimTypes) {
  // Each case gets a fresh variant, so a BSTR left by one case is cleared before the next case
  // starts.
  for (const ScalarCase& c : kScalarCases) {
    OwnedVariant value;
    value.value.vt = c.vt;
    c.fill(&value.value);
    EXPECT_EQ(TextOf(c.cim, value.value), c.text) << c.name;
  }
}

// An array variant of the elements, filled through SafeArrayPutElement.
template <typename Element>
void FillArray(OwnedVariant* value, VARTYPE vt, const std::vector<Element>& elements,
               plat::LONG lower = 0) {
  // A one-dimensional array whose indexes run from lower to lower + n - 1. For example, lower 7
  // with two elements gives the indexes 7 and 8.
  plat::SAFEARRAY* array =
      plat::SafeArrayCreateVector(vt, lower, static_cast<plat::ULONG>(elements.size()));
  ASSERT_NE(array, nullptr);
  for (std::size_t i = 0; i < elements.size(); ++i) {
    plat::LONG index = lower + static_cast<plat::LONG>(i);
    // SafeArrayPutElement takes a non-const pointer to the element, so the element is copied into
    // a local first.
    Element element = elements[i];
    ASSERT_EQ(plat::SafeArrayPutElement(array, &index, &element), plat::S_OK);
  }
  // From here the variant owns the array, so OwnedVariant's VariantClear destroys the array and
  // its elements.
  value->value.vt = plat::VT_ARRAY | vt;
  value->value.parray = array;
}

void FillStrings(OwnedVariant* value, const std::vector<std::string>& elements) {
  plat::SAFEARRAY* array =
      plat::SafeArrayCreateVector(plat::VT_BSTR, 0, static_cast<plat::ULONG>(elements.size()));
  ASSERT_NE(array, nullptr);
  for (std::size_t i = 0; i < elements.size(); ++i) {
    plat::LONG index = static_cast<plat::LONG>(i);
    plat::BSTR text = Bstr(elements[i]);
    // For VT_BSTR, SafeArrayPutElement takes the BSTR itself and stores a copy of it, so the
    // test's own string is freed right after.
    ASSERT_EQ(plat::SafeArrayPutElement(array, &index, text), plat::S_OK);
    plat::SysFreeString(text);
  }
  value->value.vt = plat::VT_ARRAY | plat::VT_BSTR;
  value->value.parray = array;
}

TEST(VariantToTextTest, ArraysJoinTheirElementsWithCommas) {
  {
    OwnedVariant value;
    FillArray<std::int32_t>(&value, plat::VT_I4, {1, 2, 3});
    EXPECT_EQ(TextOf(plat::CIM_SINT32 | plat::CIM_FLAG_ARRAY, value.value), "1,2,3");
  }
  {
    OwnedVariant value;
    FillArray<std::int32_t>(&value, plat::VT_I4, {-1, 7});
    // The bits of -1 read under CIM_UINT32 give 4294967295, the same as for a scalar VT_I4.
    EXPECT_EQ(TextOf(plat::CIM_UINT32 | plat::CIM_FLAG_ARRAY, value.value), "4294967295,7");
  }
  {
    OwnedVariant value;
    FillArray<std::int32_t>(&value, plat::VT_I4, {});
    // An array with no elements gives the empty text, not null.
    EXPECT_EQ(TextOf(plat::CIM_SINT32 | plat::CIM_FLAG_ARRAY, value.value), "");
  }
  {
    // From the lower to the upper bound, whatever they are.
    OwnedVariant value;
    // The lower bound is 7, so the elements sit at indexes 7 and 8 and are still written in order.
    FillArray<std::int16_t>(&value, plat::VT_I2, {-4, 5}, 7);
    EXPECT_EQ(TextOf(plat::CIM_SINT16 | plat::CIM_FLAG_ARRAY, value.value), "-4,5");
  }
  {
    OwnedVariant value;
    FillArray<double>(&value, plat::VT_R8, {3.5, -1});
    // Each element is padded to a width of ten on its own, so the padding of the second element
    // follows the comma.
    EXPECT_EQ(TextOf(plat::CIM_REAL64 | plat::CIM_FLAG_ARRAY, value.value),
              "    3.5000,   -1.0000");
  }
  {
    OwnedVariant value;
    FillArray<plat::VARIANT_BOOL>(&value, plat::VT_BOOL, {plat::VARIANT_TRUE, 0});
    EXPECT_EQ(TextOf(plat::CIM_BOOLEAN | plat::CIM_FLAG_ARRAY, value.value), "TRUE,FALSE");
  }
  {
    OwnedVariant value;
    FillArray<std::uint8_t>(&value, plat::VT_UI1, {0, 255});
    EXPECT_EQ(TextOf(plat::CIM_UINT8 | plat::CIM_FLAG_ARRAY, value.value), "0,255");
  }
  {
    OwnedVariant value;
    FillStrings(&value, {"a", "", "b c"});
    // The empty middle string leaves two commas side by side.
    EXPECT_EQ(TextOf(plat::CIM_STRING | plat::CIM_FLAG_ARRAY, value.value), "a,,b c");
  }
  {
    // 64-bit integers in strings, by the array's CIM type (0x2014 and 0x2015).
    OwnedVariant value;
    FillStrings(&value, {"18446744073709551615", "-2"});
    // With the same two strings, this type keeps the largest unsigned value and turns -2 into 0,
    // while the type on the next line clamps the first string and keeps -2.
    EXPECT_EQ(TextOf(0x2015, value.value), "18446744073709551615,0");
    EXPECT_EQ(TextOf(0x2014, value.value), "9223372036854775807,-2");
  }
  {
    OwnedVariant value;
    FillArray<std::int64_t>(&value, plat::VT_I8, {1});
    // The whole text is the error text, not the elements joined with commas, because VT_I8 is not
    // a known element type.
    EXPECT_EQ(TextOf(plat::CIM_SINT64 | plat::CIM_FLAG_ARRAY, value.value), "<conversion error>");
  }
}

// Builds "fallback <type> <vt>" from the two values it is given, so the expected text shows which
// CIM type and variant type reached it. The buffer comes from malloc because the caller frees it
// with free(). The loop runs to i == size so that it also copies the terminator.
WCHAR* FallbackText(CIMTYPE type, const VARIANT* value) {
  const std::string text = "fallback " + std::to_string(type) + " " + std::to_string(value->vt);
  auto* out = static_cast<WCHAR*>(std::malloc((text.size() + 1) * sizeof(WCHAR)));
  for (std::size_t i = 0; i <= text.size(); ++i) out[i] = static_cast<WCHAR>(text[i]);
  return out;
}

// A fallback that gives null, which makes VariantToText return null as well.
WCHAR* NoText(CIMTYPE, const VARIANT*) { return nullptr; }

TEST(VariantToTextTest, TheFallbackConvertsOnlyWhatTheTableDoesNotList) {
  OwnedVariant unlisted;
  unlisted.value.vt = plat::VT_I8;
  unlisted.value.llVal = 1;
  WCHAR* text = VariantToText(plat::CIM_SINT64, &unlisted.value, nullptr, FallbackText);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(Narrow(text), "fallback 20 20");
  std::free(text);

  // A non-null pointer that is never dereferenced, so the test can see that VariantToText
  // overwrites *result with null.
  WCHAR* stored = reinterpret_cast<WCHAR*>(&unlisted);
  EXPECT_EQ(VariantToText(plat::CIM_SINT64, &unlisted.value, &stored, NoText), nullptr);
  EXPECT_EQ(stored, nullptr);

  OwnedVariant listed;
  listed.value.vt = plat::VT_I4;
  listed.value.lVal = 12;
  // VT_I4 is in the table, so the fallback is not consulted and the plain decimal text comes back.
  text = VariantToText(plat::CIM_SINT32, &listed.value, nullptr, FallbackText);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(Narrow(text), "12");
  std::free(text);
}

// The caller may use every byte the buffer is said to have (the address sanitizer checks).
TEST(VariantToTextTest, BuffersHaveTheirStatedSizes) {
  // bytes is the size the header promises for the text of that variant.
  struct SizeCase {
    VARTYPE vt;
    CIMTYPE cim;
    std::size_t bytes;
  };
  const SizeCase cases[] = {
      {plat::VT_I4, plat::CIM_SINT32, kWmiIntegerTextBytes},
      {plat::VT_BOOL, plat::CIM_BOOLEAN, kWmiIntegerTextBytes},
      {plat::VT_R8, plat::CIM_REAL64, kWmiRealTextBytes},
      {plat::VT_BSTR, plat::CIM_STRING, 5 * 2 + 6},
  };
  // memset writes every promised byte; if the buffer were smaller, the address sanitizer would
  // flag the write past its end.
  for (const SizeCase& c : cases) {
    OwnedVariant value;
    value.value.vt = c.vt;
    if (c.vt == plat::VT_BSTR) value.value.bstrVal = Bstr("abcde");
    WCHAR* text = VariantToText(c.cim, &value.value, nullptr);
    ASSERT_NE(text, nullptr);
    std::memset(text, 0, c.bytes);
    std::free(text);
  }
  // The largest double fits its buffer.
  OwnedVariant huge;
  huge.value.vt = plat::VT_R8;
  // The most negative finite double, whose fixed-point text is the longest that a double can give.
  huge.value.dblVal = -1.7976931348623157e308;
  const std::string text = TextOf(plat::CIM_REAL64, huge.value);
  // 315 characters plus the terminator make 316 two-byte units, which is 632 bytes and within
  // kWmiRealTextBytes (698).
  EXPECT_EQ(text.size(), 315u);  // the sign, 309 digits and ".0000"
  EXPECT_EQ(text.substr(text.size() - 5), ".0000");
}

}  // namespace
