#include "agent/download/client/narrow_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "common/foundation/text_conversions.h"
#include "platform/testing/temp_root.h"
#include "platform/text.h"

namespace {

// Every ASCII character but NUL, in order.
std::string AllAscii() {
  std::string text;
  for (int c = 1; c < 0x80; ++c) text.push_back(static_cast<char>(c));
  return text;
}

// What the shortcut rests on: under every code page the platform supports, the conversion
// keeps ASCII text as it stands, both ways.
TEST(NarrowTextTest, AsciiIsItsOwnTextUnderEverySupportedCodePage) {
  plat::testing::TempMachineRoot root;
  const std::string ascii = AllAscii();
  const StringC text = FromUtf8(ascii);
  for (const std::uint32_t page :
       {874u, 932u, 936u, 949u, 950u, 1250u, 1251u, 1252u, 1253u, 1254u, 1255u, 1256u, 1257u, 1258u,
        437u, 850u, 20127u, 28591u, 65001u}) {
    root.WriteMachineConf("system_code_page = " + std::to_string(page) + "\n");
    ASSERT_EQ(plat::GetACP(), page);
    EXPECT_EQ(ToSystem8(text), ascii) << page;
    EXPECT_EQ(FromSystem8(ascii.c_str()), text) << page;
    EXPECT_EQ(NarrowText(text), ascii) << page;
    EXPECT_EQ(FromNarrowText(ascii.c_str()), text) << page;
  }
}

// Any text gives what the code page conversion gives, under a single-byte and a double-byte
// system code page.
TEST(NarrowTextTest, EveryTextGivesWhatTheConversionGives) {
  plat::testing::TempMachineRoot root;
  const char* const texts[] = {
      "",
      "http://user:pw@dl1.example/kits/",
      "file:///Z:/dir/a b/setup.osd",
      "http://h\xc3\xa9te.example/caf\xc3\xa9/",   // e acute
      "http://\xe6\x97\xa5\xe6\x9c\xac.example/",  // two ideographs
      "e\xcc\x81 composed",                        // e and a combining acute
      "\xe2\x82\xac and \xf0\x9f\x98\x80",         // the euro sign, an emoji
  };
  for (const char* page : {"1252", "932"}) {
    root.WriteMachineConf(std::string("system_code_page = ") + page + "\n");
    for (const char* utf8 : texts) {
      const StringC text = FromUtf8(utf8);
      const std::string narrow = ToSystem8(text);
      EXPECT_EQ(NarrowText(text), narrow) << page << ' ' << utf8;
      EXPECT_EQ(FromNarrowText(narrow.c_str()), FromSystem8(narrow.c_str())) << page << ' ' << utf8;
    }
  }
  EXPECT_EQ(FromNarrowText(nullptr), StringC());
}

}  // namespace
