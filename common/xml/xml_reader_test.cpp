/*
 * Tests the reader end to end on files under a temporary machine root. They cover round trips
 * through the writer, byte-order marks, encodings produced with iconv, entity handling with and
 * without resolving, skipped and refused elements, read errors from a failing stream, and broken
 * documents whose error positions are checked against xmlwf. TestHandlerC builds each tree and
 * counts every node it makes and every node destroyed, so most tests can check that nothing leaks
 * whatever the outcome. Two parser subclasses test the entity hook's return values and the
 * reporting of element and attribute names directly on XmlParserC.
 */
#include "common/xml/xml_reader.h"

#include <expat.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/files/testing/file_helpers.h"
#include "common/foundation/testing/text.h"
#include "common/xml/testing/xml_test_util.h"
#include "common/xml/xml_file.h"
#include "common/xml/xml_writer.h"
#include "platform/fs.h"
#include "platform/testing/iconv_tool.h"
#include "platform/testing/run_program.h"
#include "platform/testing/temp_root.h"
#include "platform/testing/test_paths.h"

namespace xml_reader_test {
namespace {

using files_testing::P;
using files_testing::ReadFileBytes;
using files_testing::WriteFileBytes;
using foundation_testing::S;
using foundation_testing::Utf8;
using xml_testing::AttrsC;
using xml_testing::DocumentC;
using xml_testing::ParentC;
using xml_testing::TextNodeC;

// A node that logs what the reader gives it: "text:[...]" and "ref:name".
class LogNodeC : public xml_testing::NamedM<XmlParentAndAttrsC> {
 public:
  // Log entries go into a vector owned by the handler, so tests can read them after the node is
  // gone.
  LogNodeC(std::vector<std::string>* destroyed, std::vector<std::string>* log)
      : NamedM("Log", destroyed), log_(log) {}
  // Returns 0, so this node never refuses text.
  std::uint32_t AddText(const StringC& text) override {
    log_->push_back("text:[" + Utf8(text) + "]");
    return 0;
  }
  std::uint32_t AddEntityReference(const StringC& name) override {
    log_->push_back("ref:" + Utf8(name));
    return 0;
  }

 private:
  std::vector<std::string>* log_;
};

// Builds the test documents: the root is a DocumentC, and the element's name picks its class:
// "Group", "NoKids" and "Skip..." (none: skipped) by name, text leaves by default; "Flag",
// "Empty" hold attributes only; "Log" logs. Every node is counted when made and when destroyed.
class TestHandlerC : public XmlDocTypeHandlerI {
 public:
  // The public id ends up in every DocumentC built, so a reloaded document writes the same DOCTYPE
  // as the one it was saved from.
  explicit TestHandlerC(std::string public_id = "") : public_id_(std::move(public_id)) {}

  void GetName(StringC* name) override { *name = S("any"); }
  std::uint32_t CreateDocument(const StringC& name, XmlDocumentI** document) override {
    // Each node made adds to created_, and destroyed_ is handed to every node; equal counts at the
    // end mean nothing was leaked.
    ++created_;
    *document = new DocumentC(Utf8(name), public_id_, "", &destroyed_);
    return 0;
  }
  std::uint32_t CreateElement(XmlNodeI*, const StringC& name, XmlNodeI** node) override {
    const std::string n = Utf8(name);
    *node = nullptr;
    // A prefix test. Returning 0 with no node tells the binder to skip the element, and a skipped
    // element is not counted.
    if (n.rfind("Skip", 0) == 0) return 0;
    ++created_;
    // This name list decides which node class, and so which refusals, each test element meets; any
    // other name becomes a text leaf.
    if (n == "Group" || n == "NoKids" || n == "R" || n == "G") {
      *node = new ParentC(n, &destroyed_);
    } else if (n == "Flag" || n == "Empty" || n == "Leaf") {
      *node = new AttrsC(n, &destroyed_);
    } else if (n == "Log") {
      *node = new LogNodeC(&destroyed_, &log_);
    } else {
      *node = new TextNodeC(n, &destroyed_);
    }
    return 0;
  }
  // Brackets the name, so &foo; resolves to [foo] and shows which text came from the handler.
  void ResolveEntity(StringC* text, const StringC& name) override {
    *text = S("[" + Utf8(name) + "]");
  }

  int created() const { return created_; }
  const std::vector<std::string>& destroyed() const { return destroyed_; }
  const std::vector<std::string>& log() const { return log_; }

 private:
  std::string public_id_;
  int created_ = 0;
  std::vector<std::string> destroyed_;
  std::vector<std::string> log_;
};

// The writer into a string.
class StringOutputC : public XmlOutputStreamC {
 public:
  std::uint32_t WriteRaw(const StringC& text) override {
    bytes_ += Utf8(text);
    return 0;
  }
  std::uint32_t WriteRawBytes(std::string_view utf8) override {
    bytes_ += utf8;
    return 0;
  }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// Trees are compared through the writer's bytes; a failed write is reported, but the bytes written
// so far are still returned.
std::string Serialized(XmlDocumentI* document) {
  StringOutputC out;
  EXPECT_EQ(out.WriteDocument(document), 0u);
  return out.bytes();
}

struct LoadResult {
  std::uint32_t status = 0;
  // Owns whatever document was loaded, so each test frees it when the result goes out of scope.
  std::unique_ptr<XmlDocumentI> document;
  // The -1 shows whether ReadXmlFile wrote the position, since it zeroes both first.
  std::int32_t line = -1;
  std::int32_t column = -1;
};

LoadResult Load(const char* path, XmlDocTypeHandlerI* handler, bool resolve) {
  LoadResult result;
  // A non-null sentinel: with a path, handler and out-pointer given, ReadXmlFile nulls it before
  // opening, so the sentinel never reaches the unique_ptr.
  XmlDocumentI* document = reinterpret_cast<XmlDocumentI*>(1);
  const FileNameC file = P(path);
  result.status = ReadXmlFile(&file, handler, resolve, &document, &result.line, &result.column);
  result.document.reset(document);
  return result;
}

class XmlReaderFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets its own machine root with a system code page set, and all files go under
    // C:\work inside it.
    root_.WriteMachineConf("system_code_page = 1252\n");
    ASSERT_TRUE(plat::CreateDirectoryW(u"C:\\work", nullptr));
  }

  // xmlwf runs as a Linux program, so it needs the Linux path that the Windows-style name maps to.
  static std::string LinuxPath(const char* windows_path) {
    std::string linux_path;
    EXPECT_TRUE(plat::WindowsPathToLinux(plat::testing::Widen(windows_path), &linux_path));
    return linux_path;
  }

 private:
  plat::testing::TempMachineRoot root_;
};

class XmlReaderTest : public XmlReaderFixture {};
// Tests that compare the reader against the output of external tools.
class XmlReaderOracleTest : public XmlReaderFixture {};

// Saves two model documents, then loads each back twice and checks both the tree and the resaved
// bytes.
TEST_F(XmlReaderTest, WrittenDocumentsLoadIntoAnEqualTreeAndSaveIntoTheSameBytes) {
  struct Case {
    const char* path;
    std::unique_ptr<XmlDocumentI> (*make)();
    const char* public_id;
  };
  const Case kCases[] = {
      {"C:\\work\\example.xml", xml_testing::ExampleDocument, ""},
      {"C:\\work\\full.xml", xml_testing::FullDocument, "-//Veldrane//DTD Test//EN"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    std::unique_ptr<XmlDocumentI> original = c.make();
    const FileNameC path = P(c.path);
    ASSERT_EQ(WriteXmlFile(&path, original.get()), 0u);
    const std::string saved = ReadFileBytes(c.path);
    // The control characters went out as "~"; that is the tree that comes back.
    std::string expected_tree = Serialized(original.get());
    for (char& ch : expected_tree) {
      if (ch == '\x01' || ch == '\x1f') ch = '~';
    }
    // The second round loads the file written from the first loaded tree, which shows that the
    // load and save cycle is stable and not just correct once.
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      TestHandlerC handler(c.public_id);
      LoadResult loaded = Load(c.path, &handler, true);
      ASSERT_EQ(loaded.status, 0u) << std::hex << loaded.status;
      ASSERT_NE(loaded.document, nullptr);
      EXPECT_EQ(Serialized(loaded.document.get()), expected_tree);
      ASSERT_EQ(WriteXmlFile(&path, loaded.document.get()), 0u);
      // Equal bytes depend on white space around each text being reduced to blanks on load and
      // turned back into line breaks and indentation on save.
      EXPECT_EQ(ReadFileBytes(c.path), saved);
    }
  }
}

TEST_F(XmlReaderTest, ByteOrderMarksAreDropped) {
  const std::string body = "<R a=\"1\">\n\t<C>x</C>\n</R>\n";
  // No mark, then each of the two three-byte marks that ReadXmlStream drops; every variant must
  // give the same tree.
  for (const char* mark : {"", "\xEF\xBB\xBF", "\xEF\xBF\xBE"}) {
    SCOPED_TRACE(mark);
    ASSERT_TRUE(WriteFileBytes("C:\\work\\bom.xml", mark + body));
    TestHandlerC handler;
    LoadResult loaded = Load("C:\\work\\bom.xml", &handler, true);
    ASSERT_EQ(loaded.status, 0u) << std::hex << loaded.status;
    EXPECT_EQ(Serialized(loaded.document.get()), Serialized(xml_testing::ExampleDocument().get()));
  }
}

// References in every encoding the parser knows: the raw start tag is read back in the file's
// own encoding.
TEST_F(XmlReaderOracleTest, Utf16AndLatin1DocumentsLoad) {
  const std::string text =
      "<R a=\"x&amp;y&foo;\xc3\xa9\">\n\t<C>t&lt;u&AMP;\xc3\xa9&bar;</C>\n</R>\n";
  struct Case {
    const char* to;           // iconv's target encoding
    const char* declaration;  // the encoding declared
  };
  // Every UTF-16 form declares plain UTF-16, so the parser has to take the byte order from the
  // bytes themselves.
  const Case kCases[] = {{"UTF-16", "UTF-16"},
                         {"UTF-16BE", "UTF-16"},
                         {"UTF-16LE", "UTF-16"},
                         {"ISO-8859-1", "ISO-8859-1"},
                         {"UTF-8", "UTF-8"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.to);
    const std::string document =
        std::string("<?xml version=\"1.0\" encoding=\"") + c.declaration + "\"?>\n" + text;
    // iconv converts the UTF-8 source into the case's encoding, so every file holds the same text.
    const auto bytes = plat::testing::RunIconv("UTF-8", c.to, document);
    ASSERT_TRUE(bytes.has_value());
    ASSERT_TRUE(WriteFileBytes("C:\\work\\enc.xml", *bytes));
    TestHandlerC handler;
    LoadResult loaded = Load("C:\\work\\enc.xml", &handler, true);
    ASSERT_EQ(loaded.status, 0u) << std::hex << loaded.status;
    XmlParentI* root = loaded.document->GetRoot();
    ASSERT_EQ(root->GetChildCount(), 1u);
    // &lt; and &AMP; come back as < and &, the second matched ignoring case, and &bar; comes back
    // as the handler's [bar].
    EXPECT_EQ(Utf8(static_cast<TextNodeC*>(root->GetChild(0))->Text()), "t<u&\xc3\xa9[bar]");
    // Whatever the input encoding, the writer emits UTF-8 with its own declaration and a DOCTYPE.
    EXPECT_EQ(Serialized(loaded.document.get()),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE R>\n\n"
              "<R a=\"x&amp;y[foo]\xc3\xa9\">\n\t<C>t&lt;u&amp;\xc3\xa9[bar]</C>\n</R>\n");
  }
}

TEST_F(XmlReaderTest, EntityReferencesFollowTheResolveFlag) {
  struct Case {
    const char* body;
    bool resolve;
    std::vector<std::string> log;  // of the Log element
    const char* attribute;         // its value of "a"
  };
  // Resolving: every reference becomes literal text, so the Log node gets a single text, with &Lt;
  // and &QUOT; matched ignoring case. Not resolving: attribute references are kept as written,
  // while character references such as &#38; are still decoded, and only the literal tab turns
  // into a blank.
  const Case kCases[] = {
      {"<Log a=\"a&amp;b\">x &amp;&AMP;&Lt;&QUOT;&apos;&gt; &foo;y</Log>",
       true,
       {"text:[x &&<\"'> [foo]y]"},
       "a&b"},
      {"<Log a=\"&QUOT;&foo;x&#65;\"/>", true, {}, "\"[foo]xA"},
      {"<Log a=\"a&x;b\"/>", false, {}, "a&x;b"},
      {"<Log a=\"&amp;&lt;&#38;\"/>", false, {}, "&amp;&lt;&"},
      // White space given as character references stays; a literal tab becomes a blank.
      {"<Log a=\"t&#9;n&#10;r&#13;\tx&y;\"/>", false, {}, "t\tn\nr\r x&y;"},
      {"<Log a=\"t&#9;n&#10;r&#13;\tx&y;\"/>", true, {}, "t\tn\nr\r x[y]"},
      {"<Log>\n\ta &amp; b&x;\n\t<Skip>&y;</Skip>&#38;</Log>",
       false,
       {"text:[ a ]", "ref:amp", "text:[ b]", "ref:x", "text:[ ]", "text:[&]"},
       ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.body);
    // Each body is wrapped in an R root, and the Log element is the root's first child.
    ASSERT_TRUE(WriteFileBytes("C:\\work\\ent.xml", std::string("<R>") + c.body + "</R>"));
    TestHandlerC handler;
    LoadResult loaded = Load("C:\\work\\ent.xml", &handler, c.resolve);
    ASSERT_EQ(loaded.status, 0u) << std::hex << loaded.status;
    // In the last case text and references interleave: "\n\ta " flushes as " a " before ref:amp,
    // the tabs before Skip give a lone blank, &y; inside Skip is dropped, and &#38; becomes plain
    // text flushed at the end tag.
    EXPECT_EQ(handler.log(), c.log);
    auto* log = dynamic_cast<XmlAttributeMapC*>(loaded.document->GetRoot()->GetChild(0));
    ASSERT_NE(log, nullptr);
    const StringC name = S("a");
    auto* attribute = static_cast<XmlMappedAttributeC*>(log->Find(&name));
    // An empty expected value means the element must have no attribute a.
    if (*c.attribute == 0) {
      EXPECT_EQ(attribute, nullptr);
    } else {
      ASSERT_NE(attribute, nullptr);
      EXPECT_EQ(Utf8(attribute->GetValue()), c.attribute);
    }
  }
}

TEST_F(XmlReaderTest, SkippedElementsAndRefusalsLeaveNothingBehind) {
  struct Case {
    const char* body;
    std::uint32_t status;
    const char* tree;  // the loaded document's elements, when it loads
  };
  // In the first case, the C and Group inside Skip are still built with a null parent and are
  // deleted at their end tags because nothing can take them; the text directly inside Skip is
  // dropped.
  const Case kCases[] = {
      {"<R><Skip a=\"1\"><C>x</C>text<Group/></Skip><C>y</C></R>", 0, "<R>\n\t<C>y</C>\n</R>\n"},
      {"<R>\n\t<Group>text</Group>\n</R>", kXmlNoTextHere, nullptr},
      {"<R>text</R>", kXmlNoTextHere, nullptr},
      {"<R><Group><Leaf><C>x</C></Leaf></Group></R>", kXmlNoChildrenOnLeaf, nullptr},
      {"<R><Group><C a=\"1\"/></Group></R>", kXmlNoAttributesOnText, nullptr},
      {"<R><Group><Group><C>x</C></Group><Group>", kXmlParseError + XML_ERROR_NO_ELEMENTS, nullptr},
      {"<R/>", 0, "<R/>\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.body);
    ASSERT_TRUE(WriteFileBytes("C:\\work\\skip.xml", c.body));
    TestHandlerC handler;
    LoadResult loaded = Load("C:\\work\\skip.xml", &handler, true);
    // Refusal statuses are whatever the node classes return; the unclosed case fails only at the
    // final empty Feed.
    EXPECT_EQ(loaded.status, c.status) << std::hex << loaded.status;
    if (c.tree != nullptr) {
      ASSERT_NE(loaded.document, nullptr);
      const std::string bytes = Serialized(loaded.document.get());
      // Skips the declaration and DOCTYPE that the writer puts before the root.
      EXPECT_EQ(bytes.substr(bytes.find("<R")), c.tree);
      loaded.document.reset();
    } else {
      EXPECT_EQ(loaded.document, nullptr);
      // A failed load reports where reading stopped.
      EXPECT_GT(loaded.line, 0);
    }
    // Made and destroyed counts must match whether the load succeeds or fails.
    EXPECT_EQ(static_cast<int>(handler.destroyed().size()), handler.created());
  }
}

// Drives the binder by hand: an end tag with nothing open sets the status, and no document is
// given out.
TEST_F(XmlReaderTest, AnEndTagWithoutAnOpenNodeFails) {
  TestHandlerC handler;
  XmlBinderC binder(&handler, true, "");
  binder.EndElement(S("R"));
  EXPECT_EQ(binder.status(), kXmlNoOpenNode);
  EXPECT_EQ(binder.TakeDocument(), nullptr);
}

TEST_F(XmlReaderTest, NullArgumentsAndMissingFiles) {
  TestHandlerC handler;
  const FileNameC path = P("C:\\work\\missing.xml");
  XmlDocumentI* document = nullptr;
  std::int32_t line = 7;
  std::int32_t column = 7;
  // The position outputs are zeroed even though the path check fails.
  EXPECT_EQ(ReadXmlFile(nullptr, &handler, true, &document, &line, &column), 0x80004003u);
  EXPECT_EQ(line, 0);
  EXPECT_EQ(column, 0);
  EXPECT_EQ(ReadXmlFile(&path, &handler, true, nullptr, nullptr, nullptr), 0x80004003u);
  EXPECT_EQ(ReadXmlFile(&path, nullptr, true, &document, nullptr, nullptr), 0x80004003u);
  // A missing file makes the open fail with errno 2, which maps to 0x80070002.
  EXPECT_EQ(ReadXmlFile(&path, &handler, true, &document, nullptr, nullptr), 0x80070002u);
  EXPECT_EQ(document, nullptr);
  // A folder is not a file to read (EACCES, as the Windows run time says).
  const FileNameC folder = P("C:\\work");
  const std::uint32_t status = ReadXmlFile(&folder, &handler, true, &document, nullptr, nullptr);
  EXPECT_EQ(status, 0x8007000Du) << std::hex << status;
  EXPECT_EQ(document, nullptr);
}

// A stream that gives its text, a few bytes a call, and then fails with an error number.
struct FailingSourceS {
  std::string text;
  std::size_t at = 0;
  int error = 0;
};

// Gives at most 5 bytes a call, so the stream needs several reads, then returns -1 with errno set,
// which stdio records as a read error.
ssize_t ReadThenFail(void* cookie, char* buffer, std::size_t size) {
  auto* source = static_cast<FailingSourceS*>(cookie);
  if (source->at == source->text.size()) {
    errno = source->error;
    return -1;
  }
  const std::size_t count = std::min({size, source->text.size() - source->at, std::size_t{5}});
  std::memcpy(buffer, source->text.data() + source->at, count);
  source->at += count;
  return static_cast<ssize_t>(count);
}

TEST_F(XmlReaderTest, AReadErrorIsReturnedAndNotTakenForTheEnd) {
  struct Case {
    const char* text;
    int error;
    std::uint32_t status;
  };
  // A whole document before the error would load if the error were taken for the end.
  const Case kCases[] = {
      {"<R a=\"1\">\n\t<C>x</C>\n</R>\n", EIO, 0x80070005u},
      {"<R a=\"1\">\n\t<C>x</C>\n</R>\n", 0, 0x8007001Eu},
      {"<R>\n\t<G>\n\t\t<C>x", EIO, 0x80070005u},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    FailingSourceS source{c.text, 0, c.error};
    // fopencookie gives a stdio stream whose reads go through ReadThenFail; no write, seek or
    // close hooks are needed.
    std::FILE* file = fopencookie(&source, "r", {ReadThenFail, nullptr, nullptr, nullptr});
    ASSERT_NE(file, nullptr);
    TestHandlerC handler;
    XmlDocumentI* document = reinterpret_cast<XmlDocumentI*>(1);
    const std::uint32_t status = ReadXmlStream(file, &handler, true, &document, nullptr, nullptr);
    std::fclose(file);
    // EIO comes back as 0x80070005, and an error of 0 falls back to 0x8007001E.
    EXPECT_EQ(status, c.status) << std::hex << status;
    EXPECT_EQ(document, nullptr);
    // The whole text was read before the error, so the first two cases held a complete document
    // and still failed.
    EXPECT_EQ(source.at, source.text.size());
    // What was built before the error is gone.
    EXPECT_GT(handler.created(), 0);
    EXPECT_EQ(static_cast<int>(handler.destroyed().size()), handler.created());
  }
}

// Broken documents fail with expat's error number at the line and column xmlwf reports.
TEST_F(XmlReaderOracleTest, BrokenDocumentsFailWhereXmlwfSays) {
  struct Case {
    const char* bytes;
    XML_Error error;
  };
  const Case kCases[] = {
      {"<R>\n  <C>x</D>\n</R>\n", XML_ERROR_TAG_MISMATCH},
      {"<R>\n<Leaf a=\"1\"  a=\"2\"/></R>", XML_ERROR_DUPLICATE_ATTRIBUTE},
      {"<R/>\n\n  <R/>\n", XML_ERROR_JUNK_AFTER_DOC_ELEMENT},
      {"<R>\n\t<C>a&#0;b</C></R>", XML_ERROR_BAD_CHAR_REF},
      {"<?xml version=\"1.0\" encoding=\"KOI8-R\"?>\n<R/>", XML_ERROR_UNKNOWN_ENCODING},
      {"<R>\n\t<C>abc</C>\n\t<Grou", XML_ERROR_UNCLOSED_TOKEN},
      {"<R>\n\t<C>abc</C>\n", XML_ERROR_NO_ELEMENTS},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.bytes);
    ASSERT_TRUE(WriteFileBytes("C:\\work\\broken.xml", c.bytes));
    // xmlwf reads the same file; its line, column and message serve as the oracle for the reader's
    // position and status.
    const auto oracle = plat::testing::RunProgram({"xmlwf", LinuxPath("C:\\work\\broken.xml")});
    ASSERT_TRUE(oracle.has_value());
    // "<file>:<line>:<column>: <message>"
    const std::string& out = oracle->out;
    // The line number begins five characters on, just after ".xml:".
    const std::size_t colon1 = out.find(".xml:");
    ASSERT_NE(colon1, std::string::npos) << out;
    int line = 0;
    int column = 0;
    char message[200] = {};
    // Reads the line, the column and up to 199 message bytes, which fit the 200-byte buffer with
    // its terminator.
    ASSERT_EQ(std::sscanf(out.c_str() + colon1 + 5, "%d:%d: %199[^\n]", &line, &column, message), 3)
        << out;
    // Confirms that xmlwf hit the error the case names before the positions are compared.
    EXPECT_STREQ(message, XML_ErrorString(c.error));

    TestHandlerC handler;
    LoadResult loaded = Load("C:\\work\\broken.xml", &handler, true);
    EXPECT_EQ(loaded.status, kXmlParseError + c.error) << std::hex << loaded.status;
    EXPECT_EQ(loaded.document, nullptr);
    // On failure the reader's position must match xmlwf's for the same bytes.
    EXPECT_EQ(loaded.line, line);
    EXPECT_EQ(loaded.column, column);
    EXPECT_EQ(static_cast<int>(handler.destroyed().size()), handler.created());
  }
}

// A parser whose hook gives one fixed answer for the name "e" and leaves other names to the
// parser; it logs the events.
class HookParserC : public XmlParserC {
 public:
  // result is what the hook returns for the name e, and text is the replacement it offers.
  HookParserC(int result, const char* text) : XmlParserC(""), result_(result), text_(text) {}

  void StartElement(const StringC& name, const StringArrayC&, const StringArrayC& values,
                    std::uint32_t count) override {
    log_ += "<" + Utf8(name);
    for (std::uint32_t i = 0; i < count; ++i) log_ += " [" + Utf8(*values.At(i)) + "]";
    log_ += ">";
  }
  void EndElement(const StringC& name) override { log_ += "</" + Utf8(name) + ">"; }
  void CharacterData(const StringC& text) override { log_ += Utf8(text); }
  int EntityReference(bool in_attribute, const StringC& name, StringC* text) override {
    log_ += in_attribute ? "{a:" : "{c:";
    log_ += Utf8(name) + "}";
    // Every other name returns -1 with the text untouched, so the parser handles it as it would
    // without the hook.
    if (Utf8(name) != "e") return -1;
    *text = S(text_);
    return result_;
  }

  const std::string& log() const { return log_; }

 private:
  int result_;
  const char* text_;
  std::string log_;
};

TEST(XmlParserHookTest, TheHooksAnswerDecidesWhatAReferenceBecomes) {
  struct Case {
    int result;
    const char* text;
    const char* document;
    std::uint32_t error;  // 0: parsed
    const char* log;
  };
  // 0 inserts <&> as plain text in both content and attribute. -1 with text parses that text in
  // place, so <b>&amp;</b> becomes an element with its own reference event. With empty text, d and
  // the predefined lt and gt are expanded by the parser, and the undefined e fails. 40 stops with
  // error 40, and text naming e again fails as recursive.
  const Case kCases[] = {
      // Taken literally.
      {0, "<&>", "<r a='1&e;2'>x&e;y</r>", 0, "{a:e}<r [1<&>2]>x{c:e}<&>y</r>"},
      // Parsed in place of the reference.
      {-1, "<b>&amp;</b>", "<r>x&e;y</r>", 0, "<r>x{c:e}<b>{c:amp}&</b>y</r>"},
      {-1, "&#65;&amp;", "<r a='&e;'/>", 0, "{a:e}{a:amp}<r [A&]></r>"},
      // Left to the parser: predefined and declared entities, an undefined one fails.
      {-1, "", "<!DOCTYPE r [<!ENTITY d 'D'>]><r a='&d;&lt;'>&d;&gt;</r>", 0,
       "{a:d}{a:lt}<r [D<]>{c:d}D{c:gt}></r>"},
      {-1, "", "<r>\n  a&e;</r>", XML_ERROR_UNDEFINED_ENTITY, "<r>\n  a{c:e}"},
      // A number above 0 stops the parser with it.
      {40, "", "<r>\n  a&e;</r>", 40, "<r>\n  a{c:e}"},
      {40, "", "<r>\n <c a='&e;'/></r>", 40, "<r>\n {a:e}"},
      // Text that refers to itself without end.
      {-1, "&e;", "<r>&e;</r>", XML_ERROR_RECURSIVE_ENTITY_REF, nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.document);
    HookParserC parser(c.result, c.text);
    std::uint32_t error = 0;
    const bool parsed =
        parser.Parse(c.document, static_cast<int>(std::strlen(c.document)), true, &error);
    EXPECT_EQ(parsed, c.error == 0);
    EXPECT_EQ(error, c.error);
    // The recursive case has no log to compare.
    if (c.log != nullptr) {
      EXPECT_EQ(parser.log(), c.log);
    }
    if (c.error != 0 && c.log != nullptr) {
      // At the reference: line 2, column 3 or 1.
      EXPECT_EQ(parser.CurrentLine(), 2);
    }
  }
}

}  // namespace
}  // namespace xml_reader_test

// A parser that logs each start tag's element and attribute names.
class NameLogParserC : public XmlParserC {
 public:
  // An empty encoding, as the reader itself passes.
  NameLogParserC() : XmlParserC("") {}
  void StartElement(const StringC& name, const StringArrayC& names, const StringArrayC&,
                    std::uint32_t count) override {
    log_ += "<" + foundation_testing::Utf8(name);
    for (std::uint32_t i = 0; i < count; ++i) log_ += " " + foundation_testing::Utf8(*names.At(i));
    log_ += ">";
  }
  const std::string& log() const { return log_; }

 private:
  std::string log_;
};

// Names are given again from the last few kept; more distinct names than are kept, names in a
// new order, and names that are not ASCII all come out as they stand.
TEST(XmlParserNamesTest, ElementAndAttributeNamesComeOutAsWritten) {
  // Three rounds of three elements, each element with twenty attributes, all inside one root.
  std::string document = "<r>";
  std::string expected = "<r>";
  for (int round = 0; round < 3; ++round) {
    for (int element = 0; element < 3; ++element) {
      const std::string tag = "e" + std::to_string(element) + "\xC3\xA9";
      document += "<" + tag;
      expected += "<" + tag;
      for (int i = 0; i < 20; ++i) {
        // Round 1 lists a19 down to a0. The other rounds use (i*7+element)%20, which hits each of
        // 0 to 19 once because 7 and 20 share no factor; e.g. element 1 starts a1, a8, a15, a2.
        const int number = round == 1 ? 19 - i : (i * 7 + element) % 20;
        // The non-ASCII suffix depends on position rather than number, so one number appears both
        // with and without it across elements, giving more distinct names than the parser keeps.
        const std::string name = "a" + std::to_string(number) + (i % 3 == 0 ? "\xC3\xBC" : "");
        document += " " + name + "='v'";
        expected += " " + name;
      }
      document += "/>";
      expected += ">";
    }
  }
  document += "</r>";
  NameLogParserC parser;
  std::uint32_t error = 0;
  ASSERT_TRUE(parser.Parse(document.data(), static_cast<int>(document.size()), true, &error));
  // Each start tag must report its names in the order written.
  EXPECT_EQ(parser.log(), expected);
}
