/*
 * Table-driven checks of the escape rules, plus a test that EscapeLogString works on a string's
 * UTF-8 form. Each case also checks that NeedsLogEscape agrees with whether the output differs,
 * and that no control byte is left.
 */
#include "common/log/log_escape.h"

#include <gtest/gtest.h>

#include <string>

#include "common/foundation/encoding_names.h"
#include "common/foundation/testing/text.h"

namespace {

using foundation_testing::Utf8;

struct EscapeCaseT {
  const char* what;
  std::string text;
  std::string escaped;
};

TEST(LogEscapeTest, ControlCharactersAndTheEscapeItselfAreWrittenVisibly) {
  // The cases cover every control kind, "<" sequences that look like escapes and those that don't,
  // an escape cut off at the end, multi-byte UTF-8 and Windows-1252 bytes, and the empty text.
  const EscapeCaseT cases[] = {
      {"CR LF ending a name and a forged line after it",
       "Evil\r\nInstall OK \xE2\x80\x9C"
       "Forged\xE2\x80\x9D",
       "Evil<0D><0A>Install OK \xE2\x80\x9C"
       "Forged\xE2\x80\x9D"},
      {"a lone CR", "a\rb", "a<0D>b"},
      {"a lone LF", "a\nb", "a<0A>b"},
      {"NUL, TAB, ESC and unit separator", std::string("\0\t\x1B\x1F", 4), "<00><09><1B><1F>"},
      {"DEL", "a\x7F", "a<7F>"},
      {"an escape in the text itself, upper and lower case", "<0D><0a>", "<3C>0D><3C>0a>"},
      {"a \"<\" that reads as no escape", "<user> <0> <0G> <0D <ABC> a<b",
       "<user> <0> <0G> <0D <ABC> a<b"},
      {"the text ends in the middle of an escape", "<0D", "<0D"},
      {"UTF-8 text",
       "Gr\xC3\xBC\xC3\x9F"
       "e \xE2\x80\x9C\xE2\x82\xAC\xE2\x80\x9D",
       "Gr\xC3\xBC\xC3\x9F"
       "e \xE2\x80\x9C\xE2\x82\xAC\xE2\x80\x9D"},
      {"Windows-1252 text",
       "Gr\xFC\xDF"
       "e \x80 \x93\x94 \xA0",
       "Gr\xFC\xDF"
       "e \x80 \x93\x94 \xA0"},
      {"a Windows path and a URL", "C:\\Users\\nobody\\x.txt http://host/a?b=c",
       "C:\\Users\\nobody\\x.txt http://host/a?b=c"},
      {"the empty text", "", ""},
  };
  for (const EscapeCaseT& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(EscapeLogText(c.text), c.escaped);
    // NeedsLogEscape must be true exactly when EscapeLogText changes the text.
    EXPECT_EQ(NeedsLogEscape(c.text), c.escaped != c.text);
    // No control character is left to break the line.
    for (const char byte : EscapeLogText(c.text)) {
      // Every byte of the output is checked, since one control byte left would break the line.
      EXPECT_FALSE(static_cast<unsigned char>(byte) < 0x20 || byte == 0x7F);
    }
  }
}

TEST(LogEscapeTest, StringsAreEscapedThroughTheirUtf8Form) {
  // CR LF after a UTF-8 character shows that escaping leaves the surrounding multi-byte bytes
  // intact.
  const StringC text = StringC::FromText("Caf\xC3\xA9\r\nnext", kEncUtf8);
  EXPECT_EQ(Utf8(EscapeLogString(text)), "Caf\xC3\xA9<0D><0A>next");
  // A string with no control bytes comes back unchanged.
  const StringC plain = StringC::FromText("Caf\xC3\xA9 \xE2\x80\x9Cx\xE2\x80\x9D", kEncUtf8);
  EXPECT_EQ(Utf8(EscapeLogString(plain)), "Caf\xC3\xA9 \xE2\x80\x9Cx\xE2\x80\x9D");
}

}  // namespace
