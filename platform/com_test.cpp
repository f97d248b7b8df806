/*
 * Tests the layer's GUID comparison, HRESULT constants and helpers, the in-memory type library
 * table, VARIANT clearing, one-dimensional SAFEARRAY vectors and CoSetProxyBlanket. The helper
 * objects count their references without deleting themselves, since they live on the test's stack.
 * This lets each check see whether a call kept, released or replaced a reference. Type libraries
 * are registered with RegisterTypeLibObject, looked up through LoadRegTypeLib by major and minor
 * version, and unregistered before the test ends.
 */
#include "platform/com.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace {

// {5A1DF1F1-97D0-11D3-9C09-004005E12D13}
constexpr plat::GUID kSample = {
    0x5A1DF1F1, 0x97D0, 0x11D3, {0x9C, 0x09, 0x00, 0x40, 0x05, 0xE1, 0x2D, 0x13}};

// Flipping the lowest bit of one field at a time shows that IsEqualGUID compares each field,
// including the first and last bytes of Data4.
TEST(ComTest, GuidsCompareByEveryField) {
  plat::GUID other = kSample;
  EXPECT_TRUE(plat::IsEqualGUID(kSample, other));
  const struct {
    const char* field;
    void (*change)(plat::GUID*);
  } cases[] = {
      {"Data1", [](plat::GUID* g) { g->Data1 ^= 1; }},
      {"Data2", [](plat::GUID* g) { g->Data2 ^= 1; }},
      {"Data3", [](plat::GUID* g) { g->Data3 ^= 1; }},
      {"Data4[0]", [](plat::GUID* g) { g->Data4[0] ^= 1; }},
      {"Data4[7]", [](plat::GUID* g) { g->Data4[7] ^= 1; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    plat::GUID changed = kSample;
    c.change(&changed);
    EXPECT_FALSE(plat::IsEqualGUID(kSample, changed));
  }
  EXPECT_FALSE(plat::IsEqualGUID(plat::IID_IUnknown, plat::IID_IDispatch));
  EXPECT_FALSE(plat::IsEqualGUID(plat::IID_IUnknown, plat::GUID_NULL));
}

// HRESULT_FROM_WIN32 sets the failure bit and facility 7 over the Win32 code, so
// ERROR_ACCESS_DENIED becomes 0x80070005. Zero maps to S_OK rather than to 0x80070000.
TEST(ComTest, ResultCodesHaveTheirDocumentedValues) {
  EXPECT_EQ(static_cast<std::uint32_t>(plat::E_NOINTERFACE), 0x80004002u);
  EXPECT_EQ(static_cast<std::uint32_t>(plat::E_INVALIDARG), 0x80070057u);
  EXPECT_EQ(static_cast<std::uint32_t>(plat::E_FAIL), 0x80004005u);
  EXPECT_EQ(static_cast<std::uint32_t>(plat::DISP_E_BADINDEX), 0x8002000Bu);
  EXPECT_EQ(static_cast<std::uint32_t>(plat::TYPE_E_LIBNOTREGISTERED), 0x8002801Du);
  EXPECT_TRUE(plat::FAILED(plat::E_FAIL));
  // S_FALSE counts as success, because only the sign bit decides.
  EXPECT_TRUE(plat::SUCCEEDED(plat::S_FALSE));
  EXPECT_EQ(plat::HRESULT_FROM_WIN32(plat::ERROR_ACCESS_DENIED), plat::MakeHResult(0x80070005));
  EXPECT_EQ(plat::HRESULT_FROM_WIN32(0), plat::S_OK);
}

// A type library whose references the test counts; it describes nothing.
class CountedTypeLib : public plat::ITypeLib {
 public:
  // Answers no interface, not even IUnknown; the tests need only its references and its identity.
  plat::HRESULT QueryInterface(plat::REFIID, void** object) override {
    *object = nullptr;
    return plat::E_NOINTERFACE;
  }
  plat::ULONG AddRef() override { return ++count; }
  // Never deletes, because the libraries live on the test's stack.
  plat::ULONG Release() override { return --count; }
  plat::HRESULT GetTypeInfoOfGuid(plat::REFGUID, plat::ITypeInfo** info) override {
    *info = nullptr;
    return plat::TYPE_E_ELEMENTNOTFOUND;
  }
  std::atomic<plat::ULONG> count{0};
};

// The library LoadRegTypeLib gives for the version (null when it fails), its reference given back.
plat::ITypeLib* Loaded(plat::WORD major, plat::WORD minor) {
  plat::ITypeLib* library = reinterpret_cast<plat::ITypeLib*>(&library);  // must be cleared
  const plat::HRESULT result =
      plat::LoadRegTypeLib(kSample, major, minor, plat::LOCALE_USER_DEFAULT, &library);
  // S_OK and a non-null library must go together, so a failure must have cleared the preset
  // pointer.
  EXPECT_EQ(result == plat::S_OK, library != nullptr);
  if (result != plat::S_OK) {
    EXPECT_EQ(result, plat::TYPE_E_LIBNOTREGISTERED);
  }
  // The reference is given back at once, so the returned pointer serves only for identity checks
  // and the counts stay as the registrations left them.
  if (library != nullptr) library->Release();
  return library;
}

// Lookup takes the same major version and the highest registered minor at or above the one asked
// for. Re-registering a version releases the old object, and unregistering releases the table's
// reference.
TEST(ComTest, OnlyARegisteredTypeLibraryLoads) {
  EXPECT_EQ(Loaded(1, 0), nullptr);
  // A null out pointer is refused.
  EXPECT_EQ(plat::LoadRegTypeLib(kSample, 1, 0, 0, nullptr), plat::E_INVALIDARG);

  CountedTypeLib first, second, other;
  ASSERT_EQ(plat::RegisterTypeLibObject(kSample, 1, 0, &first), plat::S_OK);
  ASSERT_EQ(plat::RegisterTypeLibObject(kSample, 1, 2, &second), plat::S_OK);
  // A library under another GUID, to show that lookup is keyed by GUID.
  ASSERT_EQ(plat::RegisterTypeLibObject(plat::IID_IDispatch, 1, 0, &other), plat::S_OK);
  // The table holds one reference per registration.
  EXPECT_EQ(first.count, 1u);
  // The same major version, the highest minor at least the one asked for.
  EXPECT_EQ(Loaded(1, 0), &second);
  EXPECT_EQ(Loaded(1, 2), &second);
  // With 1.0 and 1.2 registered, a request for 1.3 finds no minor that high, and one for 2.0 finds
  // no matching major.
  EXPECT_EQ(Loaded(1, 3), nullptr);
  EXPECT_EQ(Loaded(2, 0), nullptr);
  // Loaded gave each reference back, so only the table's reference remains.
  EXPECT_EQ(second.count, 1u);

  // A registration of the same version replaces the earlier one.
  CountedTypeLib replacement;
  ASSERT_EQ(plat::RegisterTypeLibObject(kSample, 1, 2, &replacement), plat::S_OK);
  // Replacing the registration released second's table reference, taking it from 1 to 0.
  EXPECT_EQ(second.count, 0u);
  EXPECT_EQ(Loaded(1, 1), &replacement);
  EXPECT_EQ(plat::UnregisterTypeLibObject(kSample, 1, 2), plat::S_OK);
  EXPECT_EQ(replacement.count, 0u);
  EXPECT_EQ(plat::UnregisterTypeLibObject(kSample, 1, 2), plat::TYPE_E_LIBNOTREGISTERED);
  // Only 1.0 is left now, and its minor 0 is below the 1 asked for.
  EXPECT_EQ(Loaded(1, 1), nullptr);
  EXPECT_EQ(Loaded(1, 0), &first);
  EXPECT_EQ(plat::UnregisterTypeLibObject(kSample, 1, 0), plat::S_OK);
  EXPECT_EQ(plat::UnregisterTypeLibObject(plat::IID_IDispatch, 1, 0), plat::S_OK);
  EXPECT_EQ(first.count + other.count, 0u);
  EXPECT_EQ(Loaded(1, 0), nullptr);
  EXPECT_EQ(plat::RegisterTypeLibObject(kSample, 1, 0, nullptr), plat::E_INVALIDARG);
}

// An object that counts its references, for the variant tests.
class CountedObject : public plat::IUnknown {
 public:
  // Unlike the other helpers, this one checks for a null out pointer and adds a reference only on
  // success.
  plat::HRESULT QueryInterface(plat::REFIID iid, void** object) override {
    if (object == nullptr) return plat::E_INVALIDARG;
    *object = nullptr;
    if (iid != plat::IID_IUnknown) return plat::E_NOINTERFACE;
    *object = static_cast<plat::IUnknown*>(this);
    AddRef();
    return plat::S_OK;
  }
  plat::ULONG AddRef() override { return ++count; }
  plat::ULONG Release() override { return --count; }

  // Starts at 1 for the creator's reference, so a count back at 1 means a call gave back
  // everything it took.
  std::atomic<plat::ULONG> count{1};
};

TEST(ComTest, VariantClearFreesWhatTheVariantOwns) {
  plat::VARIANT text;
  plat::VariantInit(&text);
  EXPECT_EQ(text.vt, plat::VT_EMPTY);
  text.vt = plat::VT_BSTR;
  text.bstrVal = plat::SysAllocString(u"owned");  // the sanitizer reports it if it leaks
  EXPECT_EQ(plat::VariantClear(&text), plat::S_OK);
  EXPECT_EQ(text.vt, plat::VT_EMPTY);

  CountedObject object;
  plat::VARIANT reference;
  plat::VariantInit(&reference);
  reference.vt = plat::VT_UNKNOWN;
  reference.punkVal = &object;
  // The variant's own reference takes the count from 1 to 2, and VariantClear must release it back
  // to 1.
  object.AddRef();
  EXPECT_EQ(plat::VariantClear(&reference), plat::S_OK);
  EXPECT_EQ(object.count, 1u);
  EXPECT_EQ(reference.vt, plat::VT_EMPTY);

  plat::VARIANT number;
  plat::VariantInit(&number);
  number.vt = plat::VT_I4;
  number.lVal = 7;
  EXPECT_EQ(plat::VariantClear(&number), plat::S_OK);
  EXPECT_EQ(number.vt, plat::VT_EMPTY);
  EXPECT_EQ(plat::VariantClear(nullptr), plat::E_INVALIDARG);

  // An array variant frees the array and the strings in it (the sanitizer reports a leak).
  plat::VARIANT strings;
  plat::VariantInit(&strings);
  strings.vt = plat::VT_ARRAY | plat::VT_BSTR;
  // Two BSTR slots with lower bound 0; only index 1 is filled, so clearing also meets the null
  // slot 0.
  strings.parray = plat::SafeArrayCreateVector(plat::VT_BSTR, 0, 2);
  ASSERT_NE(strings.parray, nullptr);
  plat::LONG index = 1;
  plat::BSTR element = plat::SysAllocString(u"element");
  EXPECT_EQ(plat::SafeArrayPutElement(strings.parray, &index, element), plat::S_OK);
  // PutElement keeps a copy, so the test's string can be freed at once.
  plat::SysFreeString(element);
  EXPECT_EQ(plat::VariantClear(&strings), plat::S_OK);
  EXPECT_EQ(strings.vt, plat::VT_EMPTY);
}

// A vector with lower bound 5 and 3 elements spans 5 to 7, because the upper bound is lower +
// count − 1.
TEST(SafeArrayTest, VectorsHoldTheirElementsWithinTheirBounds) {
  plat::SAFEARRAY* array = plat::SafeArrayCreateVector(plat::VT_I4, 5, 3);
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(plat::SafeArrayGetDim(array), 1u);
  plat::VARTYPE type = 0;
  EXPECT_EQ(plat::SafeArrayGetVartype(array, &type), plat::S_OK);
  EXPECT_EQ(type, plat::VT_I4);
  plat::LONG lower = 0;
  plat::LONG upper = 0;
  EXPECT_EQ(plat::SafeArrayGetLBound(array, 1, &lower), plat::S_OK);
  EXPECT_EQ(plat::SafeArrayGetUBound(array, 1, &upper), plat::S_OK);
  EXPECT_EQ(lower, 5);
  EXPECT_EQ(upper, 7);
  // The vector has only dimension 1, so dimension 2 is a bad index.
  EXPECT_EQ(plat::SafeArrayGetLBound(array, 2, &lower), plat::DISP_E_BADINDEX);
  for (plat::LONG index = 5; index <= 7; ++index) {
    std::int32_t value = index * 10;
    EXPECT_EQ(plat::SafeArrayPutElement(array, &index, &value), plat::S_OK);
  }
  for (plat::LONG index = 5; index <= 7; ++index) {
    std::int32_t value = 0;
    EXPECT_EQ(plat::SafeArrayGetElement(array, &index, &value), plat::S_OK);
    EXPECT_EQ(value, index * 10);
  }
  // Just below, just above and far below the bounds are all refused, for reading and for writing.
  for (plat::LONG index : {4, 8, -1}) {
    std::int32_t value = 0;
    EXPECT_EQ(plat::SafeArrayGetElement(array, &index, &value), plat::DISP_E_BADINDEX) << index;
    EXPECT_EQ(plat::SafeArrayPutElement(array, &index, &value), plat::DISP_E_BADINDEX) << index;
  }
  EXPECT_EQ(plat::SafeArrayDestroy(array), plat::S_OK);

  plat::SAFEARRAY* empty = plat::SafeArrayCreateVector(plat::VT_R8, 0, 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(plat::SafeArrayGetUBound(empty, 1, &upper), plat::S_OK);
  // With no elements the upper bound is 0 + 0 − 1 = −1.
  EXPECT_EQ(upper, -1);
  EXPECT_EQ(plat::SafeArrayDestroy(empty), plat::S_OK);
  // A vector of VT_UNKNOWN is not made here; the call gives null.
  EXPECT_EQ(plat::SafeArrayCreateVector(plat::VT_UNKNOWN, 0, 1), nullptr);
  EXPECT_EQ(plat::SafeArrayDestroy(nullptr), plat::E_INVALIDARG);
}

TEST(SafeArrayTest, StringElementsAreCopiedInAndOut) {
  plat::SAFEARRAY* array = plat::SafeArrayCreateVector(plat::VT_BSTR, 0, 2);
  ASSERT_NE(array, nullptr);
  plat::LONG first = 0;
  plat::BSTR text = plat::SysAllocString(u"first");
  EXPECT_EQ(plat::SafeArrayPutElement(array, &first, text), plat::S_OK);
  text[0] = u'F';  // the array holds a copy
  plat::SysFreeString(text);
  plat::BSTR out = nullptr;
  // GetElement hands out a new copy, which the caller frees.
  EXPECT_EQ(plat::SafeArrayGetElement(array, &first, &out), plat::S_OK);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(std::u16string(out), u"first");
  plat::SysFreeString(out);
  // Replacing frees the old string; an element never set reads as null.
  text = plat::SysAllocString(u"x");
  // Overwrites "first" in the array.
  EXPECT_EQ(plat::SafeArrayPutElement(array, &first, text), plat::S_OK);
  plat::SysFreeString(text);
  plat::LONG second = 1;
  // out holds a freed pointer on purpose, so the check below proves the read wrote null rather
  // than leaving out alone.
  out = plat::SysAllocString(u"stale");
  plat::SysFreeString(out);
  EXPECT_EQ(plat::SafeArrayGetElement(array, &second, &out), plat::S_OK);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(plat::SafeArrayDestroy(array), plat::S_OK);
}

// CoSetProxyBlanket accepts any object and keeps no reference, so the count stays at 1.
TEST(ComTest, AProxyBlanketIsAcceptedForAnyObject) {
  CountedObject object;
  EXPECT_EQ(plat::CoSetProxyBlanket(&object, plat::RPC_C_AUTHN_WINNT, plat::RPC_C_AUTHZ_NONE,
                                    nullptr, plat::RPC_C_AUTHN_LEVEL_CALL,
                                    plat::RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, plat::EOAC_NONE),
            plat::S_OK);
  EXPECT_EQ(object.count, 1u);
  EXPECT_EQ(plat::CoSetProxyBlanket(nullptr, 0, 0, nullptr, 0, 0, nullptr, 0), plat::E_INVALIDARG);
}

}  // namespace
