/*
 * Tests the locale source against kitcore's locale objects. The display codes must follow the
 * DisplayLanguage setting, and the thread catalogue must follow the thread locale. A catalogue
 * file set on the German language part must answer lookups, and an installed source must replace
 * the default until it is reset.
 */
#include "common/runtime/catalog_locale.h"

#include <gtest/gtest.h>

#include <string>

#include "common/foundation/testing/text.h"
#include "common/kitcore_api/configuration.h"
#include "common/kitcore_api/kitcore.h"
#include "common/kitcore_api/locale.h"
#include "common/runtime/error_report.h"
#include "common/runtime/testing/catalog_test_util.h"
#include "platform/locale.h"
#include "platform/testing/temp_root.h"

namespace {

using namespace catalog_test;
using foundation_testing::S;
using foundation_testing::Utf8;

// The setting goes into the test's own machine root. An ASSERT failure here returns only from this
// helper, not from the test.
void SetDisplayLanguage(const char* value) {
  ConfRegistryI* registry = GetConfiguration(1)->GetRegistry();
  ASSERT_EQ(registry->WriteString(plat::HKEY_LOCAL_MACHINE,
                                  S("SOFTWARE\\Veldrane Corp\\Veldrane\\Common"),
                                  S("DisplayLanguage"), S(value)),
            0u);
}

std::string Codes(const CatalogLanguageCodesT& codes) {
  return Utf8(codes.language3) + "/" + Utf8(codes.language2) + "/" + Utf8(codes.country);
}

// The process's locale source with a machine root of its own; the thread's locale is given back.
class CatalogLocaleTest : public ::testing::Test {
 protected:
  // Resetting to null in both the constructor and the destructor means each test starts and ends
  // with kitcore's objects, whatever source a test installed.
  CatalogLocaleTest() : saved_thread_locale_(plat::GetThreadLocale()) { SetCatalogLocale(nullptr); }
  ~CatalogLocaleTest() override {
    SetCatalogLocale(nullptr);
    plat::SetThreadLocale(saved_thread_locale_);
  }

  plat::testing::TempMachineRoot machine_;
  plat::LCID saved_thread_locale_;
};

TEST_F(CatalogLocaleTest, DisplayLanguageCodesAreThoseOfTheConfiguredDisplayLanguage) {
  struct Case {
    const char* display_language;
    const char* codes;
  } cases[] = {
      {"de-CH", "deu/de/de"},
      {"fr", "eng/en/au"},
      {"en-US", "eng/en/au"},
  };
  // Only de-CH gives German codes; both "fr" and "en-US" come back as eng/en/au.
  for (const Case& c : cases) {
    SetDisplayLanguage(c.display_language);
    EXPECT_EQ(Codes(GetCatalogLocale()->GetDisplayLanguageCodes()), c.codes) << c.display_language;
  }
}

TEST_F(CatalogLocaleTest, TheThreadLanguageCatalogueIsTheLanguagePartOfTheThreadsLocale) {
  ASSERT_TRUE(plat::SetThreadLocale(0x407));
  ErrCatalogI* german = GetCatalogLocale()->GetThreadLanguageCatalog();
  ASSERT_NE(german, nullptr);
  // The pointers are compared, so the catalogue is the language part's own object, not a copy.
  EXPECT_EQ(german, GetLocale(0x407)->GetLanguage(kLocalePartVersion1)->GetCatalog());

  ASSERT_TRUE(plat::SetThreadLocale(0x409));
  ErrCatalogI* english = GetCatalogLocale()->GetThreadLanguageCatalog();
  EXPECT_EQ(english, GetLocale(0x409)->GetLanguage(kLocalePartVersion1)->GetCatalog());
  EXPECT_NE(english, german);
}

TEST_F(CatalogLocaleTest, ACatalogueLookupReachesTheCatalogueOfTheThreadsLanguage) {
  // A catalogue in the thread locale's language (German), given to that locale's language part.
  WriteBytes(machine_.path() + "/drive_c/cat/german.cat",
             CatalogBytes({{0x001, 7, "{w}Datei fehlt"}}));
  // The file written under the machine root's drive_c is the one set below as C:\cat\german.cat.
  // Its entry is looked up as 0xE0010007.
  ASSERT_TRUE(plat::SetThreadLocale(0x407));
  ASSERT_EQ(
      GetLocale(0x407)->GetLanguage(kLocalePartVersion1)->SetCatalogPath(S("C:\\cat\\german.cat")),
      0);

  struct Case {
    std::uint32_t id;
    const char* text;
    std::int32_t severity;
  } cases[] = {
      // In the language's catalogue file.
      {0xE0010007, "Datei fehlt", 3},
      // A code of the system's own modules that the file lacks: the caller's default.
      {0xE0010008, "default", 2},
      // A Win32 error: the system's messages, without the line break.
      {0x80070005, "Access is denied.", 4},
  };
  for (const Case& c : cases) {
    StringC text;
    std::int32_t severity = -1;
    // The {w} prefix of the catalogue text and the {i} prefix of the default are stripped, and
    // they give severities 3 and 2.
    LookupCatalogMessage(&text, &severity, c.id, "{i}default");
    EXPECT_EQ(Utf8(text), c.text) << std::hex << c.id;
    EXPECT_EQ(severity, c.severity) << std::hex << c.id;
  }

  // Another thread locale's language has its own, empty catalogue file.
  ASSERT_TRUE(plat::SetThreadLocale(0x409));
  StringC text;
  std::int32_t severity = -1;
  LookupCatalogMessage(&text, &severity, 0xE0010007, "{i}default");
  EXPECT_EQ(Utf8(text), "default");
}

TEST_F(CatalogLocaleTest, AnInstalledSourceReplacesTheLocaleObjectsUntilReset) {
  class FixedLocaleC final : public CatalogLocaleI {
   public:
    CatalogLanguageCodesT GetDisplayLanguageCodes() override {
      return {S("fra"), S("fr"), S("ca")};
    }
    ErrCatalogI* GetThreadLanguageCatalog() override { return nullptr; }
  } fixed;
  // Kept so the test can check that a reset brings back the same default object.
  CatalogLocaleI* kitcore = GetCatalogLocale();
  // The fixture has reset the source, so the first Set returns null. The source is not owned, so
  // it must be reset before fixed leaves scope.
  EXPECT_EQ(SetCatalogLocale(&fixed), nullptr);
  EXPECT_EQ(GetCatalogLocale(), &fixed);
  EXPECT_EQ(Codes(GetCatalogLocale()->GetDisplayLanguageCodes()), "fra/fr/ca");
  EXPECT_EQ(SetCatalogLocale(nullptr), &fixed);
  EXPECT_EQ(GetCatalogLocale(), kitcore);
}

}  // namespace
