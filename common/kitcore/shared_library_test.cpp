// Binds the shared libkitcore.so as the suite's programs do: the foundation and the runtime are
// linked into this program, the string factory comes from the library's exported getter.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "common/foundation/string_handle.h"
#include "common/foundation/testing/text.h"
#include "common/kitcore_api/error_buffer.h"
#include "common/kitcore_api/kitcore.h"
#include "common/kitcore_api/locale.h"
#include "common/runtime/catalog_locale.h"
#include "common/runtime/message_catalog.h"
#include "common/runtime/testing/catalog_test_util.h"
#include "platform/module.h"
#include "platform/testing/temp_root.h"

namespace {

TEST(SharedLibraryTest, OrdinalFiveIsTheStringFactory) {
  EXPECT_STREQ(plat::KitcoreExportName(5), "GetStringImplFactory");
  EXPECT_STREQ(plat::KitcoreExportName(2), "GetThreadErrorBuffer");
  EXPECT_EQ(plat::KitcoreExportName(4), nullptr);
  StringImplFactoryI* factory = GetStringImplFactory(1);
  ASSERT_NE(factory, nullptr);
  EXPECT_EQ(factory, GetStringImplFactory(1));
}

TEST(SharedLibraryTest, StringsMadeByTheLibraryWorkInTheProgram) {
  StringC text = StringC::FromText("caf\xe9", kEncSystem8);
  EXPECT_EQ(text.Length(), 4);
  EXPECT_EQ(text.CharAt(3), 0xE9u);
  {
    UTF8StringBufC utf8(text);
    EXPECT_STREQ(utf8.Text(), "caf\xc3\xa9");
  }
  StringC copy = text;
  copy.AppendChar('!');
  EXPECT_EQ(text.Length(), 4);
  EXPECT_EQ(copy.Length(), 5);
  EXPECT_EQ(text.Impl()->GetFactory(), GetStringImplFactory(1));
}

TEST(SharedLibraryTest, OrdinalTwoIsTheThreadErrorBuffer) {
  plat::HMODULE kitcore = plat::LoadLibraryA(plat::kKitcoreLibraryName);
  ASSERT_NE(kitcore, nullptr);
  using GetterF = ErrBufI* (*)(std::int32_t);
  auto by_ordinal = reinterpret_cast<GetterF>(plat::GetProcAddress(kitcore, plat::OrdinalName(2)));
  EXPECT_EQ(by_ordinal, &GetThreadErrorBuffer);
  plat::FreeLibrary(kitcore);

  ErrBufI* buffer = GetThreadErrorBuffer(2);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(GetThreadErrorBuffer(2), buffer);
  const std::uint32_t count = buffer->GetCount();
  {
    // The guard is compiled into the program and works on the library's buffer.
    ErrBufMarkC mark;
    buffer->AddError(0xE10E0014, kSeverityWarning,
                     StringC::FromText("disk\x01not ready", kEncAscii));
    ASSERT_EQ(buffer->GetCount(), count + 1);
    ErrEntryI* entry = buffer->GetEntry(count);
    EXPECT_EQ(entry->GetCode(), 0xE10E0014u);
    UTF8StringBufC reason(entry->GetReason());
    EXPECT_STREQ(reason.Text(), "not ready");
  }
  EXPECT_EQ(buffer->GetCount(), count);

  ErrBufI* other = nullptr;
  std::thread worker([&other] { other = GetThreadErrorBuffer(2); });
  worker.join();
  EXPECT_NE(other, nullptr);
  EXPECT_NE(other, buffer);
}

// The runtime exists once in the process: the catalogues' locale source that the program sets
// through its own link is the one that the library's code asks when it opens a catalogue. A
// second copy inside the library would ask kitcore's locale objects instead and miss the file.
TEST(SharedLibraryTest, TheLibraryOpensCataloguesInTheProgramsDisplayLanguage) {
  class FixedLocaleC final : public CatalogLocaleI {
   public:
    CatalogLanguageCodesT GetDisplayLanguageCodes() override {
      return {foundation_testing::S("fra"), foundation_testing::S("fr"),
              foundation_testing::S("ca")};
    }
    ErrCatalogI* GetThreadLanguageCatalog() override { return nullptr; }
  } fixed;

  plat::testing::TempMachineRoot machine;
  // Only the display language's own file exists: no name without a language part to fall to.
  catalog_test::WriteBytes(machine.path() + "/drive_c/cat/shared.fra-ca.cat",
                           catalog_test::CatalogBytes({{0x0A3, 7, "bonjour"}}));

  plat::HMODULE kitcore = plat::LoadLibraryA(plat::kKitcoreLibraryName);
  ASSERT_NE(kitcore, nullptr);
  using GetterF = LocaleI* (*)(std::int32_t);
  auto get_locale = reinterpret_cast<GetterF>(plat::GetProcAddress(kitcore, plat::OrdinalName(6)));
  ASSERT_NE(get_locale, nullptr);
  // A language no other case uses, so that its catalogue path is this case's alone.
  LocaleI* locale = get_locale(0x0C0C);
  ASSERT_NE(locale, nullptr);
  LocaleLanguageI* language = locale->GetLanguage(1);
  ASSERT_NE(language, nullptr);

  struct RestoreC {
    CatalogLocaleI* previous;
    ~RestoreC() { SetCatalogLocale(previous); }
  } restore{SetCatalogLocale(&fixed)};
  language->SetCatalogPath(foundation_testing::S("C:\\cat\\shared.%L.cat"));
  StringC text;
  std::int32_t severity = -1;
  language->GetCatalog()->GetMessage(&text, &severity, 0xE0A30007, "{i}not found", nullptr);
  EXPECT_EQ(foundation_testing::Utf8(text), "bonjour");
  // The catalogue is closed before the machine root goes.
  language->SetCatalogPath(StringC());
  plat::FreeLibrary(kitcore);
}

}  // namespace
