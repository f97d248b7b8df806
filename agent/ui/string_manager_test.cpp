/*
 * Checks the output string's handling of text and flags, the message formatting helpers over a
 * string manager, and the catalogue-binding string manager. The fixture swaps in a table locale
 * whose catalogue texts each test fills, and restores the previous locale afterwards, so ids can
 * be looked up with and without a catalogue entry. The cases pin down that arguments are formatted
 * once and that any percent sign they bring passes through unchanged.
 */
#include "agent/ui/string_manager.h"

#include <gtest/gtest.h>

#include <string>

#include "common/foundation/string_handle.h"
#include "common/interact_api/output_string.h"
#include "common/runtime/catalog_locale.h"
#include "common/runtime/testing/table_catalog.h"

namespace {

TEST(OutputStringTest, SettingTheHeldTextKeepsIt) {
  ngi_OutputStringC text("abc", 7);
  const char* held = text.GetText();
  text.SetText(held);
  EXPECT_EQ(text.GetText(), held);
  EXPECT_STREQ(text.GetText(), "abc");
  // Given its own held text, SetTextOnly leaves the flags alone; given another text, it clears
  // them to 0.
  text.SetTextOnly(held);
  EXPECT_EQ(text.GetFlags(), 7u);
  text.SetTextOnly("other");
  EXPECT_EQ(text.GetFlags(), 0u);
}

TEST(OutputStringTest, NullGivesAnEmptyText) {
  ngi_OutputStringC text("abc");
  EXPECT_TRUE(text.HasText());
  text.SetText(nullptr);
  EXPECT_FALSE(text.HasText());
  EXPECT_STREQ(text.GetText(), "");
  EXPECT_FALSE(ngi_OutputStringC().HasText());
}

TEST(OutputStringTest, CopiesCarryTextAndFlagsAndSelfAssignmentChangesNothing) {
  ngi_OutputStringC text("url", 0x1234);
  ngi_OutputStringC copy(text);
  EXPECT_STREQ(copy.GetText(), "url");
  EXPECT_EQ(copy.GetFlags(), 0x1234u);
  ngi_OutputStringC& self = text;
  text = self;
  EXPECT_STREQ(text.GetText(), "url");
  EXPECT_EQ(text.GetFlags(), 0x1234u);
  ngi_OutputStringC other;
  other.SetFrom(nullptr);
  EXPECT_FALSE(other.HasText());
  other = text;
  EXPECT_STREQ(other.GetText(), "url");
  // The assigned copy owns a separate buffer holding the same text.
  EXPECT_NE(other.GetText(), text.GetText());
}

TEST(FormatMessageTest, FacilityAndCodeZeroFormatTheDefaultText) {
  ngi_StringManagerC manager;
  ngi_OutputStringC out;
  // Arguments run manager, output, flags, facility, code, default text; with facility and code
  // both 0 the default is formatted directly, and a null default gives an empty text that still
  // takes flags 5.
  FormatMessageByFacility(&manager, &out, 0, 0, 0, "%d", 3);
  EXPECT_STREQ(out.GetText(), "3");
  FormatMessageByFacility(&manager, &out, 5, 0, 0, nullptr);
  EXPECT_STREQ(out.GetText(), "");
  EXPECT_EQ(out.GetFlags(), 5u);
}

TEST(FormatMessageTest, APercentBroughtInByAnArgumentStays) {
  ngi_StringManagerC manager;
  ngi_OutputStringC out;
  FormatMessageById(&manager, &out, 0, 0xE0620015, "\1\1i\1%1$s", "100%");
  EXPECT_STREQ(out.GetText(), "100%");
  // Neither "%%" in the argument is collapsed, since the argument's text is never formatted again.
  FormatMessageById(&manager, &out, 0, 0xE0620015, "\1\1i\1done: %1$s %2$d", "100%%s", 4);
  EXPECT_STREQ(out.GetText(), "done: 100%%s 4");
}

TEST(FormatMessageTest, AMessageWithoutCatalogueTextTakesItsDefault) {
  ngi_StringManagerC manager;
  ngi_OutputStringC out;
  // Facility 0x7B and code 0x16 make id 0xE07B0016 (0xE0000000 | 0x7B << 16 | 0x16); here the
  // default text is what comes out.
  FormatMessageByFacility(&manager, &out, 9, 0x7B, 0x16, "\1\1i\1no text for %1$s", "it");
  EXPECT_STREQ(out.GetText(), "no text for it");
  EXPECT_EQ(out.GetFlags(), 9u);
  ngi_OutputStringC sink("old");
  EXPECT_EQ(FormatMessageToSink(&manager, &sink, 0, 0xE0620015, "\1\1i\1%1$s", "new"), 0);
  EXPECT_STREQ(sink.GetText(), "new");
}

TEST(FormatMessageTest, WithoutAStringManagerTheTextIsEmpty) {
  ngi_OutputStringC out("old");
  // With a null manager the helpers leave the output empty, with neither its old text nor the
  // default.
  FormatMessageById(nullptr, &out, 0, 1, "\1\1i\1text");
  EXPECT_FALSE(out.HasText());
  FormatMessageByFacility(nullptr, &out, 0, 0, 0, "text");
  EXPECT_FALSE(out.HasText());
}

class FormatMessageByIdTest : public ::testing::Test {
 protected:
  // Set in the constructor and restored in the destructor so that later tests see the locale they
  // had before.
  FormatMessageByIdTest() { previous_ = SetCatalogLocale(&locale_); }
  ~FormatMessageByIdTest() override { SetCatalogLocale(previous_); }

  catalog_test::TableLocaleC locale_;
  CatalogLocaleI* previous_ = nullptr;
  ngi_StringManagerC manager_;
};

TEST_F(FormatMessageByIdTest, TheCatalogueTextOrTheDefaultFormattedWithTheArgumentsAsTheyStand) {
  locale_.catalog.texts = {
      {0xE0620011, "Frage: %1$s"},
      {0xE0620012, "%3$s, %2$d, %1$s"},
      {0xE0620013, "50%% of %1$s"},
  };
  struct Case {
    std::uint32_t id;
    const char* default_text;
    const char* first;
    const char* expected;
  };
  const Case cases[] = {
      // The catalogue's text wins over the default.
      {0xE0620011, "\1\1i\1QUERY: %1$s", "Install?", "Frage: Install?"},
      // An id the catalogue lacks takes its default text.
      {0xE0620014, "\1\1i\1QUERY: %1$s", "Install?", "QUERY: Install?"},
      // Positional arguments in another order than the default's.
      {0xE0620012, "\1\1i\1%1$s %2$d %3$s", "a", "c, 7, a"},
      // The catalogue's own "%%" is one "%"; what an argument brings is passed on exactly, as
      // doubling every "%" of the result and formatting it once more would leave it.
      {0xE0620013, "\1\1i\1%1$s", "100%", "50% of 100%"},
      {0xE0620013, "\1\1i\1%1$s", "%1$s %d %n %%", "50% of %1$s %d %n %%"},
      {0xE0620014, "\1\1i\1file %1$s", "C:\\50%s\\%x.txt", "file C:\\50%s\\%x.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    ngi_OutputStringC out("old", 5);
    // Every case passes the same three arguments, its first, 7 and "c", for %1$s, %2$d and %3$s;
    // the helper returns the output it was given, and flags 0 replace the old 5.
    EXPECT_EQ(FormatMessageById(&manager_, &out, 0, c.id, c.default_text, c.first, 7, "c"), &out);
    EXPECT_STREQ(out.GetText(), c.expected);
    EXPECT_EQ(out.GetFlags(), 0u);
  }
}

TEST_F(FormatMessageByIdTest, TextBeyondAsciiComesOutInTheSystemCodePage) {
  locale_.catalog.texts = {{0xE0620011, "R\xc3\xa9sum\xc3\xa9: %1$s"}};
  // The argument is system code page text, as every caller's is.
  const std::string argument = "caf\xe9 50%";
  ngi_OutputStringC out;
  FormatMessageById(&manager_, &out, 0, 0xE0620011, "\1\1i\1%1$s", argument.c_str());
  // Each part is converted from its own encoding before joining, so the expected bytes are the
  // system code page form of the whole.
  const StringC expected = StringC::FromText("R\xc3\xa9sum\xc3\xa9: ", "utf8") +
                           StringC::FromText(argument.c_str(), "system-8");
  EXPECT_STREQ(out.GetText(), Sys8StringBufC(expected).Text());
  // ASCII text is the same bytes either way.
  FormatMessageById(&manager_, &out, 0, 0xE0620014, "\1\1i\1plain %1$s", "100%");
  EXPECT_STREQ(out.GetText(), "plain 100%");
}

TEST_F(FormatMessageByIdTest, TheFlagsWordCarriesATextShortener) {
  static int shortener = 0;  // stands for the shortener object: only its address is carried
  // Only the address travels, as the flags word, unchanged through formatting, copying and a sink.
  const auto flags = reinterpret_cast<std::uintptr_t>(&shortener);
  ngi_OutputStringC out;
  FormatMessageById(&manager_, &out, flags, 0xE0620015, "\1\1i\1%1$s", "http://host/a%20b");
  EXPECT_STREQ(out.GetText(), "http://host/a%20b");
  EXPECT_EQ(out.GetFlags(), flags);
  ngi_OutputStringC copy(out);
  EXPECT_EQ(copy.GetFlags(), flags);
  ngi_OutputStringC sink;
  FormatMessageToSink(&manager_, &sink, flags, 0xE0620015, "\1\1i\1%1$s", "x");
  EXPECT_EQ(sink.GetFlags(), flags);
}

TEST_F(FormatMessageByIdTest, AStatusCodesCatalogueTextByFacilityAndCode) {
  locale_.catalog.texts = {{0xE07B0016, "from the catalogue: %1$s"}};
  ngi_OutputStringC out;
  // The same id as above, but this time the catalogue holds it, so its text wins over the default.
  FormatMessageByFacility(&manager_, &out, 0, 0x7B, 0x16, "\1\1i\1default %1$s", "50%");
  EXPECT_STREQ(out.GetText(), "from the catalogue: 50%");
}

TEST(StringManagerWithCatalogTest, APathBindsTheCatalogue) {
  ngi_StringManagerWithCatalogC none;
  EXPECT_FALSE(none.HasCataloguePath());
  EXPECT_FALSE(none.IsCatalogueBound());
  // Binding without a path does nothing; setting a path binds at once.
  none.BindCatalogue();
  EXPECT_FALSE(none.IsCatalogueBound());
  none.SetCataloguePath("C:\\prog\\ui.cat");
  EXPECT_EQ(none.GetCataloguePath(), "C:\\prog\\ui.cat");
  EXPECT_TRUE(none.IsCatalogueBound());
  none.SetCataloguePath(nullptr);
  EXPECT_FALSE(none.HasCataloguePath());
}

}  // namespace
