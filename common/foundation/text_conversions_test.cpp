#include "common/foundation/text_conversions.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/testing/temp_root.h"

namespace {

class TextConversionsTest : public ::testing::Test {
 protected:
  plat::testing::TempMachineRoot root_;  // system code page 1252
};

// One text through every conversion: its UTF-8, system code page and UTF-16 forms.
struct FormsT {
  const char* name;
  std::string utf8;
  std::string system8;  // what ToSystem8 gives
  std::u16string utf16;
};

TEST_F(TextConversionsTest, EachTextHasTheSameCharactersInEveryForm) {
  const FormsT cases[] = {
      {"ascii", "setup.msi", "setup.msi", u"setup.msi"},
      {"empty", "", "", u""},
      // é and € are single bytes in Windows-1252.
      {"cp1252", "caf\xc3\xa9 \xe2\x82\xac", "caf\xe9 \x80", u"caf\u00e9 \u20ac"},
      // Characters 1252 lacks become its default character on the way out.
      {"unmappable", "\xe6\x97\xa5\xe6\x9c\xac x", "~~ x", u"\u65e5\u672c x"},
      {"outside the BMP", "\xf0\x9f\x98\x80", "~", u"\U0001F600"},
  };
  for (const FormsT& c : cases) {
    SCOPED_TRACE(c.name);
    const StringC text = FromUtf8(c.utf8.c_str());
    EXPECT_EQ(ToUtf8(text), c.utf8);
    EXPECT_EQ(ToSystem8(text), c.system8);
    EXPECT_EQ(ToUtf16(text), c.utf16);
    EXPECT_EQ(ToUtf8(FromUtf8(std::string_view(c.utf8))), c.utf8);
    EXPECT_EQ(ToUtf8(FromUtf16(c.utf16)), c.utf8);
    EXPECT_EQ(System8ToUtf8(Utf8ToSystem8(c.utf8)).empty(), c.utf8.empty());
  }
}

TEST_F(TextConversionsTest, System8TextReadsInTheSystemCodePage) {
  const struct {
    std::string system8;
    std::string utf8;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xe9 \x80", "caf\xc3\xa9 \xe2\x82\xac"},
      {"\x9f", "\xc5\xb8"},  // Ÿ
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(ToUtf8(FromSystem8(c.system8)), c.utf8);
    EXPECT_EQ(ToUtf8(FromSystem8(c.system8.c_str())), c.utf8);
    EXPECT_EQ(System8ToUtf8(c.system8), c.utf8);
    EXPECT_EQ(System8ToUtf16(c.system8), ToUtf16(FromUtf8(c.utf8.c_str())));
    EXPECT_EQ(Utf8ToSystem8(c.utf8), c.system8);
  }
}

TEST_F(TextConversionsTest, AsciiAndUtf8DoNotTakeSystemCodePageBytes) {
  // The byte 0xE9 is é in the system code page but no ASCII and no UTF-8 character.
  EXPECT_EQ(ToUtf8(FromSystem8("\xe9")), "\xc3\xa9");
  EXPECT_NE(ToUtf8(FromAscii("\xe9")), "\xc3\xa9");
  EXPECT_NE(ToUtf8(FromUtf8("\xe9")), "\xc3\xa9");
  EXPECT_EQ(ToUtf8(FromAscii("LogLevel")), "LogLevel");
}

TEST_F(TextConversionsTest, ANullPointerReadsAsTheEmptyText) {
  EXPECT_TRUE(FromAscii(nullptr).IsEmpty());
  EXPECT_TRUE(FromSystem8(static_cast<const char*>(nullptr)).IsEmpty());
  EXPECT_TRUE(FromUtf8(static_cast<const char*>(nullptr)).IsEmpty());
  EXPECT_EQ(ToSystem8(StringC()), "");
  EXPECT_EQ(ToUtf16(StringC()), u"");
}

TEST_F(TextConversionsTest, CountedTextsKeepWhatFollowsANul) {
  const std::string bytes("a\0b", 3);
  const StringC text = FromUtf8(std::string_view(bytes));
  EXPECT_EQ(text.Length(), 3);
  EXPECT_EQ(ToUtf16(FromUtf16(std::u16string(u"a\0b", 3))).size(), 3u);
}

}  // namespace
