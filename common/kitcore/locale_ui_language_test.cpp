/*
 * Checks the fallback chain of UILanguageLocale and the German-or-English choice of
 * DisplayLanguageLocale. Each case runs on a simulated machine whose conf sets the UI languages,
 * code page, platform, system locale, and which modules or exports are absent. Without a conf the
 * system language is 0x0409.
 */
#include "common/kitcore/locale_ui_language.h"

#include <gtest/gtest.h>

#include "common/kitcore/testing/locale_test_util.h"
#include "common/kitcore_api/kitcore.h"
#include "common/kitcore_api/locale.h"
#include "platform/registry.h"

namespace {

class UILanguageTest : public locale_test::LocaleMachineTest {};

constexpr char kResourceLocaleKey[] = "Control Panel\\Desktop\\ResourceLocale";

TEST_F(UILanguageTest, TheSystemsLanguageComesFromKernel32) {
  EXPECT_EQ(UILanguageLocale(false), 0x0409u);
  // ui_language feeds the system getter and user_ui_language the user getter, so the two calls now
  // differ.
  WriteMachineConf("ui_language = 0407\nuser_ui_language = 040c\n");
  EXPECT_EQ(UILanguageLocale(false), 0x0407u);
  EXPECT_EQ(UILanguageLocale(true), 0x040Cu);
  EXPECT_EQ(GetLocale(kSystemUILocaleId), GetLocale(0x0407));
}

struct FallbackCase {
  const char* conf;
  const char* absent;  // the one "absent" line of the case
  std::uint32_t expected;
};

TEST_F(UILanguageTest, WithoutTheFunctionsNtAsksNtdllThenTheCodePage) {
  const char* without_function = "kernel32.dll!GetSystemDefaultUILanguage";
  const FallbackCase cases[] = {
      // ntdll's version resource is in the system's language.
      {"ui_language = 0407\n", without_function, 0x0407},
      // An English ntdll says nothing; the code page decides.
      {"system_code_page = 1251\n", without_function, 0x0419},
      {"system_code_page = 932\n", without_function, 0x0411},
      {"system_code_page = 936\n", without_function, 0x0804},
      {"system_code_page = 1250\n", without_function, 0x0415},
      {"", without_function, 0x0409},
      // Without ntdll only the code page is left.
      {"ui_language = 0407\nsystem_code_page = 1253\n",
       "ntdll.dll, kernel32.dll!GetSystemDefaultUILanguage", 0x0408},
  };
  for (const FallbackCase& c : cases) {
    // Each case writes a whole conf, so the previous case's settings and absences do not carry
    // over.
    WriteMachineConf(std::string(c.conf) + "absent = " + c.absent + "\n");
    EXPECT_EQ(UILanguageLocale(false), c.expected) << c.conf << "absent = " << c.absent;
  }
}

TEST_F(UILanguageTest, WithoutKernel32TheSystemDefaultLocaleIsUsed) {
  WriteMachineConf("locale = 0807\nui_language = 0407\nabsent = kernel32.dll\n");
  // Without kernel32 both calls give 0x0800, which becomes the conf's system locale 0x0807;
  // ui_language is ignored.
  EXPECT_EQ(UILanguageLocale(false), 0x0807u);
  EXPECT_EQ(UILanguageLocale(true), 0x0807u);
}

TEST_F(UILanguageTest, Windows9xReadsTheUsersResourceLocale) {
  WriteMachineConf(
      "os_platform = 1\nos_version = 4.10\nlocale = 0809\nabsent = "
      "kernel32.dll!GetUserDefaultUILanguage, kernel32.dll!GetSystemDefaultUILanguage\n");
  // No key: the system default.
  EXPECT_EQ(UILanguageLocale(true), 0x0809u);
  // The nine bytes include the terminating NUL. With both getters absent, the system call also
  // reads this user key, so both calls give 0x0407.
  SetUserValue(kResourceLocaleKey, nullptr, plat::REG_SZ, std::string("00000407", 9));
  EXPECT_EQ(UILanguageLocale(true), 0x0407u);
  EXPECT_EQ(UILanguageLocale(false), 0x0407u);
  SetUserValue(kResourceLocaleKey, "", plat::REG_SZ, std::string("0x41a", 6));
  EXPECT_EQ(UILanguageLocale(true), 0x041Au);
  // Not text, not a number, or longer than 16 bytes: the system default.
  SetUserValue(kResourceLocaleKey, nullptr, plat::REG_DWORD, std::string("\x07\x04\x00\x00", 4));
  EXPECT_EQ(UILanguageLocale(true), 0x0809u);
  SetUserValue(kResourceLocaleKey, nullptr, plat::REG_SZ, std::string("German", 7));
  EXPECT_EQ(UILanguageLocale(true), 0x0809u);
  // Twenty-five bytes exceed the 16 the reader allows, so the conf locale 0x0809 is used.
  SetUserValue(kResourceLocaleKey, nullptr, plat::REG_SZ,
               std::string("000000000000000000000407", 25));
  EXPECT_EQ(UILanguageLocale(true), 0x0809u);
}

struct DisplayCase {
  const char* value;  // null: no value
  const char* user_language;
  std::uint32_t expected;
};

TEST_F(UILanguageTest, TheDisplayLanguageIsGermanOrAustralianEnglish) {
  const DisplayCase cases[] = {
      {nullptr, "0407", 0x0407},
      {nullptr, "0807", 0x0407},
      {nullptr, "0409", 0x0C09},
      {nullptr, "040c", 0x0C09},
      {"de-CH", "0409", 0x0407},
      {"DE", "0409", 0x0407},
      {"deu", "0409", 0x0407},
      {"fr", "0407", 0x0C09},
      {"en-US", "0407", 0x0C09},
      // A code the table does not know keeps the user's language.
      {"xx-YY", "0407", 0x0407},
      {"", "0409", 0x0C09},
  };
  // The cases without a value come before the first SetDisplayLanguage call. "xx-YY" misses the
  // table, so the user's German stays. kDisplayLocaleId must resolve to the same LCID as the
  // direct call.
  for (const DisplayCase& c : cases) {
    WriteMachineConf(std::string("user_ui_language = ") + c.user_language + "\n");
    if (c.value != nullptr) SetDisplayLanguage(c.value);
    EXPECT_EQ(DisplayLanguageLocale(), c.expected)
        << (c.value ? c.value : "(none)") << " / " << c.user_language;
    EXPECT_EQ(GetLocale(kDisplayLocaleId)->GetRegion(1)->GetLcid(), c.expected);
  }
}

}  // namespace
