#include "platform/com.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

// {5A1DF1F1-97D0-11D3-9C09-004005E12D13}
constexpr plat::GUID kSample = {
    0x5A1DF1F1, 0x97D0, 0x11D3, {0x9C, 0x09, 0x00, 0x40, 0x05, 0xE1, 0x2D, 0x13}};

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

TEST(ComTest, ResultCodesHaveTheirDocumentedValues) {
  EXPECT_EQ(static_cast<std::uint32_t>(plat::E_NOINTERFACE), 0x80004002u);
  EXPECT_EQ(static_cast<std::uint32_t>(plat::E_INVALIDARG), 0x80070057u);
  EXPECT_EQ(static_cast<std::uint32_t>(plat::E_FAIL), 0x80004005u);
  EXPECT_EQ(static_cast<std::uint32_t>(plat::DISP_E_BADINDEX), 0x8002000Bu);
  EXPECT_EQ(static_cast<std::uint32_t>(plat::TYPE_E_LIBNOTREGISTERED), 0x8002801Du);
  EXPECT_TRUE(plat::FAILED(plat::E_FAIL));
  EXPECT_TRUE(plat::SUCCEEDED(plat::S_FALSE));
  EXPECT_EQ(plat::HRESULT_FROM_WIN32(plat::ERROR_ACCESS_DENIED), plat::MakeHResult(0x80070005));
  EXPECT_EQ(plat::HRESULT_FROM_WIN32(0), plat::S_OK);
}

TEST(ComTest, NoTypeLibraryIsRegistered) {
  plat::ITypeLib* library = reinterpret_cast<plat::ITypeLib*>(&library);  // must be cleared
  EXPECT_EQ(plat::LoadRegTypeLib(kSample, 1, 0, plat::LOCALE_USER_DEFAULT, &library),
            plat::TYPE_E_LIBNOTREGISTERED);
  EXPECT_EQ(library, nullptr);
  EXPECT_EQ(plat::LoadRegTypeLib(kSample, 1, 0, 0, nullptr), plat::E_INVALIDARG);
}

// An object that counts its references, for the variant tests.
class CountedObject : public plat::IUnknown {
 public:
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
}

}  // namespace
