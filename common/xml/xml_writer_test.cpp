/*
 * Tests of the XML writer, which drive XmlOutputStreamC through a subclass whose raw write appends
 * to a string and can be made to fail from a chosen call on. Trees are built from the ready-made
 * test node classes, written as a whole document or from one node, and the output is compared byte
 * for byte with the expected layout. A failure test first counts the raw writes of a complete
 * document, then fails each one in turn and checks that the first code sticks and that no further
 * raw write runs.
 */
#include "common/xml/xml_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/foundation/testing/text.h"
#include "common/xml/testing/xml_test_util.h"

namespace {

using foundation_testing::S;
using foundation_testing::Utf8;
using xml_testing::AttrsC;
using xml_testing::DocumentC;
using xml_testing::ParentC;
using xml_testing::TextNode;

// A writer into a string through the abstract raw write alone. From the raw write numbered
// fail_at (counting from 0) on, every raw write fails with 0xE0001000 + its number and writes
// nothing.
class StringOutputStreamC : public XmlOutputStreamC {
 public:
  // The default fail_at of -1 means no raw write ever fails.
  explicit StringOutputStreamC(int fail_at = -1) : fail_at_(fail_at) {}

  std::uint32_t WriteRaw(const StringC& text) override {
    // The number is taken before the increment, so the first raw write is number 0, and failing
    // writes are counted too.
    const int number = writes_++;
    // The code carries the write's number so a test can tell which write failed: with fail_at 3,
    // write 3 returns 0xE0001003.
    if (fail_at_ >= 0 && number >= fail_at_) return 0xE0001000u + number;
    out += Utf8(text);
    return 0;
  }

  std::string out;
  int writes() const { return writes_; }

 private:
  int fail_at_;
  int writes_ = 0;
};

// The text "x" has no blank at either end, so its end tag stays on its line; R's end tag starts at
// column 0 because a child ended inside it.
TEST(XmlWriterTest, WritesTheExampleDocument) {
  DocumentC document("R", "", "");
  ASSERT_EQ(document.SetAttribute(S("a"), S("1")), 0u);
  ASSERT_EQ(document.AddChild(TextNode("C", "x")), 0u);
  StringOutputStreamC stream;
  EXPECT_EQ(stream.WriteDocument(&document), 0u);
  EXPECT_EQ(stream.out,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE R>\n"
            "\n"
            "<R a=\"1\">\n"
            "\t<C>x</C>\n"
            "</R>\n");
}

TEST(XmlWriterTest, TheDoctypeLineNamesTheIdentifiersThatAreGiven) {
  struct Case {
    const char* public_id;
    const char* system_id;
    const char* doctype;
  };
  const Case kCases[] = {
      {"", "", "<!DOCTYPE R>"},
      {"", "r.dtd", "<!DOCTYPE R SYSTEM \"r.dtd\">"},
      {"-//V//DTD R//EN", "", "<!DOCTYPE R PUBLIC \"-//V//DTD R//EN\" \"\">"},
      {"-//V//DTD R//EN", "r.dtd", "<!DOCTYPE R PUBLIC \"-//V//DTD R//EN\" \"r.dtd\">"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.doctype);
    DocumentC document("R", c.public_id, c.system_id);
    StringOutputStreamC stream;
    EXPECT_EQ(stream.WriteDocument(&document), 0u);
    EXPECT_EQ(stream.out, std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") + c.doctype +
                              "\n\n<R/>\n");
  }
}

TEST(XmlWriterTest, EscapesValuesAndTextButNotNames) {
  struct Case {
    const char* raw;
    const char* attribute;
    const char* text;
  };
  // White space that a reader would change is written as character references: tab, line feed
  // and carriage return in a value, the carriage return in text.
  const Case kCases[] = {
      {"plain", "plain", "plain"},
      {"&<>\"'", "&amp;&lt;&gt;&quot;&apos;", "&amp;&lt;&gt;&quot;&apos;"},
      {"a\x01"
       "b\x1f"
       "c",
       "a~b~c", "a~b~c"},
      {"tab\tlf\ncr\r.", "tab&#9;lf&#10;cr&#13;.", "tab\tlf\ncr&#13;."},
      {"\xc3\xa9\xe2\x82\xac<", "\xc3\xa9\xe2\x82\xac&lt;", "\xc3\xa9\xe2\x82\xac&lt;"},  // é€ stay
      // U+FFFE and U+FFFF are no XML characters; U+FFFD and U+FF21 (Ａ) are.
      {"a\xef\xbf\xbe" "b\xef\xbf\xbf" "c\xef\xbf\xbd\xef\xbc\xa1",
       "a~b~c\xef\xbf\xbd\xef\xbc\xa1", "a~b~c\xef\xbf\xbd\xef\xbc\xa1"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.raw);
    StringOutputStreamC attribute;
    // The name "n&<" comes out unchanged, which shows that escaping covers values and text but not
    // names.
    EXPECT_EQ(attribute.WriteAttribute(S("n&<"), S(c.raw)), 0u);
    EXPECT_EQ(attribute.out, std::string(" n&<=\"") + c.attribute + "\"");
    StringOutputStreamC text;
    EXPECT_EQ(text.WriteText(S(c.raw)), 0u);
    EXPECT_EQ(text.out, c.text);
  }
}

TEST(XmlWriterTest, BlanksAroundTextBecomeLineBreaksAndIndentation) {
  struct Case {
    const char* text;
    const char* written;
  };
  // For " a b " the leading blank becomes a line break and two tabs (P and T are open), and the
  // trailing blank becomes a line break and one tab so that </T> lines up with <T>. Inner blanks
  // stay as they are.
  const Case kCases[] = {
      {" a b ", "\t<T>\n\t\ta b\n\t</T>\n"},
      {" a", "\t<T>\n\t\ta</T>\n"},
      {"a ", "\t<T>a\n\t</T>\n"},
      {"a  b", "\t<T>a  b</T>\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    auto* root = new ParentC("P");
    ASSERT_EQ(root->AddChild(TextNode("T", c.text)), 0u);
    StringOutputStreamC stream;
    EXPECT_EQ(stream.WriteNode(root), 0u);
    EXPECT_EQ(stream.out, std::string("<P>\n") + c.written + "</P>\n");
    delete root;
  }
}

// None of the four children puts anything between its tags (attributes only, nothing, empty text,
// no children), so each is written as a self-closed tag.
TEST(XmlWriterTest, ElementsWithoutContentEndTheirStartTag) {
  ParentC root("P");
  auto* leaf = new AttrsC("L");
  ASSERT_EQ(leaf->SetAttribute(S("a"), S("1")), 0u);
  ASSERT_EQ(root.AddChild(leaf), 0u);
  ASSERT_EQ(root.AddChild(new AttrsC("E")), 0u);
  ASSERT_EQ(root.AddChild(TextNode("T", "")), 0u);
  ASSERT_EQ(root.AddChild(new ParentC("Q")), 0u);
  StringOutputStreamC stream;
  EXPECT_EQ(stream.WriteNode(&root), 0u);
  EXPECT_EQ(stream.out, "<P>\n\t<L a=\"1\"/>\n\t<E/>\n\t<T/>\n\t<Q/>\n</P>\n");
}

TEST(XmlWriterTest, AfterAFailedWriteNothingMoreIsWrittenAndTheFirstCodeStays) {
  DocumentC document("R", "", "");
  ASSERT_EQ(document.SetAttribute(S("a"), S("1")), 0u);
  ASSERT_EQ(document.AddChild(TextNode("C", " x ")), 0u);
  StringOutputStreamC whole;
  ASSERT_EQ(whole.WriteDocument(&document), 0u);
  // Fail at every raw write in turn.
  for (int fail_at = 0; fail_at < whole.writes(); ++fail_at) {
    SCOPED_TRACE(fail_at);
    StringOutputStreamC stream(fail_at);
    const std::uint32_t first = 0xE0001000u + fail_at;
    EXPECT_EQ(stream.WriteDocument(&document), first);
    // Write checks the status before every raw write, so the failed write is the last one made.
    EXPECT_EQ(stream.writes(), fail_at + 1);  // no raw write after the failed one
    EXPECT_EQ(stream.status(), first);
    EXPECT_EQ(stream.StartElement(S("X")), first);
    EXPECT_EQ(stream.WriteText(S("y")), first);
    EXPECT_EQ(stream.WriteAttribute(S("b"), S("2")), first);
    EXPECT_EQ(stream.EndElement(S("X")), first);
    EXPECT_EQ(stream.WriteEntityReference(S("amp")), first);
    EXPECT_EQ(stream.WriteReserved(S("r"), 1, 2), first);
    EXPECT_EQ(stream.WriteDocument(&document), first);
    EXPECT_EQ(stream.writes(), fail_at + 1);
    // A failing write appends nothing, so what was written up to the failure is a prefix of the
    // full output.
    EXPECT_TRUE(whole.out.starts_with(stream.out));
  }
}

TEST(XmlWriterTest, NullNodesAndDocumentsAreRefused) {
  StringOutputStreamC stream;
  EXPECT_EQ(stream.WriteNode(nullptr), kXmlNullPointer);
  EXPECT_EQ(stream.WriteDocument(nullptr), kXmlNullPointer);
  // Both null inputs are refused before the header, so no raw write happens.
  EXPECT_EQ(stream.writes(), 0);
}

TEST(XmlWriterTest, EntityReferencesAndReservedWritesWriteNothing) {
  StringOutputStreamC stream;
  EXPECT_EQ(stream.WriteEntityReference(S("amp")), 0u);
  EXPECT_EQ(stream.WriteReserved(S("text"), 1, 2), 0u);
  EXPECT_EQ(stream.writes(), 0);
}

}  // namespace
