#include "agent/ui/string_manager.h"

#include <gtest/gtest.h>

#include <string>

#include "common/interact_api/output_string.h"

namespace {

TEST(OutputStringTest, SettingTheHeldTextKeepsIt) {
  ngi_OutputStringC text("abc", 7);
  const char* held = text.GetText();
  text.SetText(held);
  EXPECT_EQ(text.GetText(), held);
  EXPECT_STREQ(text.GetText(), "abc");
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
  EXPECT_NE(other.GetText(), text.GetText());
}

TEST(FormatMessageTest, FacilityAndCodeZeroFormatTheDefaultText) {
  ngi_StringManagerC manager;
  ngi_OutputStringC out;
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
  FormatMessageById(&manager, &out, 0, 0xE0620015, "\1\1i\1done: %1$s %2$d", "100%%s", 4);
  EXPECT_STREQ(out.GetText(), "done: 100%%s 4");
}

TEST(FormatMessageTest, AMessageWithoutCatalogueTextTakesItsDefault) {
  ngi_StringManagerC manager;
  ngi_OutputStringC out;
  FormatMessageByFacility(&manager, &out, 9, 0x7B, 0x16, "\1\1i\1no text for %1$s", "it");
  EXPECT_STREQ(out.GetText(), "no text for it");
  EXPECT_EQ(out.GetFlags(), 9u);
  ngi_OutputStringC sink("old");
  EXPECT_EQ(FormatMessageToSink(&manager, &sink, 0, 0xE0620015, "\1\1i\1%1$s", "new"), 0);
  EXPECT_STREQ(sink.GetText(), "new");
}

TEST(FormatMessageTest, WithoutAStringManagerTheTextIsEmpty) {
  ngi_OutputStringC out("old");
  FormatMessageById(nullptr, &out, 0, 1, "\1\1i\1text");
  EXPECT_FALSE(out.HasText());
  FormatMessageByFacility(nullptr, &out, 0, 0, 0, "text");
  EXPECT_FALSE(out.HasText());
}

TEST(StringManagerWithCatalogTest, APathBindsTheCatalogue) {
  ngi_StringManagerWithCatalogC none;
  EXPECT_FALSE(none.HasCataloguePath());
  EXPECT_FALSE(none.IsCatalogueBound());
  none.BindCatalogue();
  EXPECT_FALSE(none.IsCatalogueBound());
  none.SetCataloguePath("C:\\prog\\ui.cat");
  EXPECT_EQ(none.GetCataloguePath(), "C:\\prog\\ui.cat");
  EXPECT_TRUE(none.IsCatalogueBound());
  none.SetCataloguePath(nullptr);
  EXPECT_FALSE(none.HasCataloguePath());
}

}  // namespace
