// The document of a parsed package description: the element tree's top, the prolog's facts and
// the DTD model of the internal subset. It lives in the allocation registry like everything the
// parser makes.
#pragma once

#include <cstdint>

#include "agent/describe/parser/dtd_model.h"
#include "agent/describe/parser/element_tree.h"
#include "agent/describe/parser/parse_error.h"
#include "agent/describe/parser/parser_name.h"
#include "common/files/file_stream.h"

class ngi_InteractionManagerI;

namespace descparser {

class Parser;

class Document : public Element {
 public:
  Document();

  // The Element operations: the document has no tag, type 0, and its one child, the root.
  const char* GetTagName() override { return ""; }
  std::int32_t GetType() override { return kDocumentType; }
  char* GetText() override;
  void SetText(const char* text) override;
  Element* GetParent() override { return nullptr; }
  // A new enumeration over the root.
  Enumeration* GetChildren() override;
  std::int32_t GetChildCount() override { return root_ != nullptr ? 1 : 0; }
  // The first element added becomes the root; comments, instructions and text never do, so a
  // document without a start tag has no root.
  void AddChild(Element* child, Element* after) override;
  void RemoveChild(Element* child) override;
  // A new, empty enumeration.
  Enumeration* GetAttributes() override;
  std::int32_t GetAttributeCount() override { return 0; }
  const char* GetAttribute(const char*) override { return nullptr; }
  void SetAttribute(const char*, const char*) override {}
  void RemoveAttribute(const char*) override {}
  void SetParent(Element*) override {}

  Element* GetRoot() const { return root_; }
  Element* GetXmlDecl() const { return xml_decl_; }
  // The DOCTYPE's name (upper case), or null.
  const char* GetDocTypeName() const { return doctype_name_.GetText(); }
  const char* GetSystemId() const { return system_id_; }
  const char* GetPublicId() const { return public_id_; }
  Element* GetDtdNode() const { return dtd_node_; }
  Element* CreateElement(const char* tag, std::int32_t type);

  // Parses the description from the stream (Clear first). The interaction manager, when given,
  // selects the catalogue rendering of error texts. The result is that of CheckIds; callers
  // judge a load by GetRoot.
  bool Load(InputStreamC* input, ngi_InteractionManagerI* manager);
  // The same over an input of one blank; the integer is kept with the parser.
  bool LoadBlank(std::int32_t argument, ngi_InteractionManagerI* manager);
  // The report of the error (position, context, message) when the document has a parser from
  // its last load; nothing otherwise.
  void ReportError(const ParseException& exception, OutputStreamC* out);

  // Keeps the first entity of a name.
  void AddEntity(Entity* entity);
  // Replaces an entity of the same name (a redeclaration).
  void ReplaceEntity(Entity* entity);
  // The process-wide predefined entities first, then the document's.
  Entity* FindEntity(const Name& name) const;
  void AddElementDecl(ElementDecl* decl);
  ElementDecl* FindElementDecl(const Name& name) const;
  void AddNotation(Notation* notation);
  Notation* FindNotation(const Name& name) const;
  void AddId(const Name& name, Element* element);
  Element* FindId(const Name& name) const;
  // Looks up an upper-case copy of the text.
  Element* FindIdByText(const char* text) const;
  void AddIdCheck(const Name& name, ParseException* exception);
  // Resolves the pending ID checks, newest first: false, with the first unresolved one recorded
  // as the last parse error (the older ones are not examined), or true when all resolve.
  bool CheckIds();
  // Every entity, then every element declaration, in name order, each after n blanks.
  void WriteDtd(OutputStreamC* out, std::int32_t indentation) const;
  // Forgets identifiers, DTD node, root and XML declaration (the doctype name stays), empties the
  // tables and drops the pending ID checks.
  void Clear();

  // What the parser sets.
  void SetDocTypeName(const Name& name) { doctype_name_ = name; }
  void SetSystemId(const char* id);
  void SetPublicId(const char* id);
  void SetDtdNode(Element* node) { dtd_node_ = node; }
  void SetXmlDecl(Element* node) { xml_decl_ = node; }
  void SetInputFlags(bool wide, bool little_endian) {
    wide_input_ = wide;
    little_endian_ = little_endian;
  }
  bool IsWideInput() const { return wide_input_; }
  bool IsLittleEndian() const { return little_endian_; }
  ElementFactory* GetFactory() const { return factory_; }
  Parser* GetLastParser() const { return parser_; }

 private:
  struct IdCheckT {
    Name name;
    ParseException* exception;
    IdCheckT* next;
  };

  Name doctype_name_;
  char* system_id_ = nullptr;
  char* public_id_ = nullptr;
  Element* dtd_node_ = nullptr;
  Element* root_ = nullptr;
  Element* xml_decl_ = nullptr;
  map_NameKey entities_;
  map_NameKey element_decls_;
  map_NameKey notations_;
  map_NameKey ids_;
  IdCheckT* id_checks_ = nullptr;
  ElementFactory* factory_;
  Parser* parser_ = nullptr;
  bool wide_input_ = false;
  bool little_endian_ = false;
};

// A new registry document.
Document* CreateDocument();

}  // namespace descparser
