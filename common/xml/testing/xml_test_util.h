// Element and document classes of the xml tests: the ready-made classes with a name (and
// identifiers) given at construction, and a counter of destroyed nodes; and the documents that
// the writer, file and reader tests share.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/foundation/testing/text.h"
#include "common/xml/xml_model.h"

namespace xml_testing {

// One of the ready-made node classes with a fixed name. When a log is given, the node appends
// its name to it when it is destroyed.
template <class Base>
class NamedM : public Base {
 public:
  explicit NamedM(std::string name, std::vector<std::string>* destroyed = nullptr)
      : name_(std::move(name)), destroyed_(destroyed) {}
  ~NamedM() override {
    if (destroyed_ != nullptr) destroyed_->push_back(name_);
  }

  void GetName(StringC* name) override { *name = foundation_testing::S(name_); }

 private:
  std::string name_;
  std::vector<std::string>* destroyed_;
};

using ParentC = NamedM<XmlParentAndAttrsC>;
using AttrsC = NamedM<XmlChildAndAttrsC>;
using TextNodeC = NamedM<XmlChildAndTextC>;

class DocumentC : public XmlDocumentC {
 public:
  DocumentC(std::string name, std::string public_id, std::string system_id,
            std::vector<std::string>* destroyed = nullptr)
      : name_(std::move(name)),
        public_id_(std::move(public_id)),
        system_id_(std::move(system_id)),
        destroyed_(destroyed) {}
  ~DocumentC() override {
    if (destroyed_ != nullptr) destroyed_->push_back(name_);
  }

  void GetName(StringC* name) override { *name = foundation_testing::S(name_); }
  void GetPublicId(StringC* id) override { *id = foundation_testing::S(public_id_); }
  void GetSystemId(StringC* id) override { *id = foundation_testing::S(system_id_); }

 private:
  std::string name_;
  std::string public_id_;
  std::string system_id_;
  std::vector<std::string>* destroyed_;
};

// A leaf with the text.
inline XmlNodeI* TextNode(const char* name, const char* text) {
  auto* node = new TextNodeC(name);
  (void)node->AddText(foundation_testing::S(text));
  return node;
}

// The documents that the writer, file and reader tests share, and their bytes on disk.
// The example document: root R with a = 1 and one child C holding x.
inline std::unique_ptr<XmlDocumentI> ExampleDocument() {
  auto document = std::make_unique<DocumentC>("R", "", "");
  EXPECT_EQ(document->SetAttribute(foundation_testing::S("a"), foundation_testing::S("1")), 0u);
  EXPECT_EQ(document->AddChild(TextNode("C", "x")), 0u);
  return document;
}
inline constexpr char kExampleBytes[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    "<!DOCTYPE R>\r\n"
    "\r\n"
    "<R a=\"1\">\r\n"
    "\t<C>x</C>\r\n"
    "</R>\r\n";

// Every node class, every escaped character, control characters, white space that a reader
// would change, empty elements, text with blanks at both ends and a public identifier with an
// empty system identifier.
inline std::unique_ptr<XmlDocumentI> FullDocument() {
  auto document = std::make_unique<DocumentC>("Doc", "-//Veldrane//DTD Test//EN", "");
  EXPECT_EQ(document->SetAttribute(foundation_testing::S("a"), foundation_testing::S("1")), 0u);
  EXPECT_EQ(document->SetAttribute(foundation_testing::S("esc"), foundation_testing::S("&<>\"'")),
            0u);
  EXPECT_EQ(
      document->SetAttribute(foundation_testing::S("ctl"), foundation_testing::S("a\x01"
                                                                                 "b\tc\nd\re\x1f")),
      0u);
  auto* group = new ParentC("Group");
  EXPECT_EQ(group->SetAttribute(foundation_testing::S("id"), foundation_testing::S("g")), 0u);
  EXPECT_EQ(group->SetAttribute(foundation_testing::S("kind"), foundation_testing::S("k")), 0u);
  EXPECT_EQ(group->AddChild(TextNode("Item", "plain")), 0u);
  EXPECT_EQ(group->AddChild(new AttrsC("Empty")), 0u);
  auto* flag = new AttrsC("Flag");
  for (const char* name : {"on", "z", "m", "b"}) {
    EXPECT_EQ(flag->SetAttribute(foundation_testing::S(name), foundation_testing::S("yes")), 0u);
  }
  EXPECT_EQ(group->AddChild(flag), 0u);
  EXPECT_EQ(document->AddChild(group), 0u);
  EXPECT_EQ(document->AddChild(TextNode("Spaced", " a  b ")), 0u);
  EXPECT_EQ(document->AddChild(TextNode("Ctl", "x\x01y\ttab\rcr\x1fz\x7f")), 0u);
  EXPECT_EQ(document->AddChild(TextNode("Esc", "1 < 2 & 3 > \"q\" 'a'")), 0u);
  EXPECT_EQ(document->AddChild(TextNode("Utf8", "\xc3\xa9t\xc3\xa9 \xe2\x82\xac")), 0u);
  EXPECT_EQ(document->AddChild(TextNode("EmptyText", "")), 0u);
  EXPECT_EQ(document->AddChild(new ParentC("NoKids")), 0u);
  return document;
}
inline constexpr char kFullBytes[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    "<!DOCTYPE Doc PUBLIC \"-//Veldrane//DTD Test//EN\" \"\">\r\n"
    "\r\n"
    "<Doc a=\"1\" esc=\"&amp;&lt;&gt;&quot;&apos;\" ctl=\"a~b&#9;c&#10;d&#13;e~\">\r\n"
    "\t<Group id=\"g\" kind=\"k\">\r\n"
    "\t\t<Item>plain</Item>\r\n"
    "\t\t<Empty/>\r\n"
    "\t\t<Flag on=\"yes\" z=\"yes\" m=\"yes\" b=\"yes\"/>\r\n"
    "\t</Group>\r\n"
    "\t<Spaced>\r\n"
    "\t\ta  b\r\n"
    "\t</Spaced>\r\n"
    "\t<Ctl>x~y\ttab&#13;cr~z\x7f</Ctl>\r\n"
    "\t<Esc>1 &lt; 2 &amp; 3 &gt; &quot;q&quot; &apos;a&apos;</Esc>\r\n"
    "\t<Utf8>\xc3\xa9t\xc3\xa9 \xe2\x82\xac</Utf8>\r\n"
    "\t<EmptyText/>\r\n"
    "\t<NoKids/>\r\n"
    "</Doc>\r\n";

}  // namespace xml_testing
