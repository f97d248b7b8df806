// Loading an XML file into a tree of the document model. XmlBinderC builds the tree from the
// parser's events with a document-type handler that knows the element classes of one kind of
// document; ReadXmlFile runs the whole load for a file.
//
// White space around a text is reduced to single blanks here, and the writer turns the blanks
// back into line breaks and indentation, so a file keeps its bytes across load and save.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "common/files/file_name.h"
#include "common/xml/xml_model.h"
#include "common/xml/xml_parser.h"

// The parser failed; expat's error number is added (7 mismatched tag, 18 unknown encoding, ...).
inline constexpr std::uint32_t kXmlParseError = 0xE0CD0000;
// An end tag with no open node.
inline constexpr std::uint32_t kXmlNoOpenNode = 0xE0CC0004;

class XmlDocTypeHandlerI {
 public:
  virtual ~XmlDocTypeHandlerI() = default;
  // The root element's name of the documents the handler builds.
  virtual void GetName(StringC* name) = 0;
  // CreateDocument, then every attribute set on the root in order, stopping at the first
  // failure. On failure no document is given back.
  [[nodiscard]] virtual std::uint32_t BuildDocument(const StringC& name, const StringArrayC& names,
                                                    const StringArrayC& values, std::uint32_t count,
                                                    XmlDocumentI** document);
  // Default: 0 and no document.
  [[nodiscard]] virtual std::uint32_t CreateDocument(const StringC& name, XmlDocumentI** document);
  // CreateElement, then the attributes as above. On failure no node is given back. A null node
  // with 0 skips the element and everything inside it.
  [[nodiscard]] virtual std::uint32_t BuildElement(XmlNodeI* parent, const StringC& name,
                                                   const StringArrayC& names,
                                                   const StringArrayC& values, std::uint32_t count,
                                                   XmlNodeI** node);
  // Default: 0 and no node.
  [[nodiscard]] virtual std::uint32_t CreateElement(XmlNodeI* parent, const StringC& name,
                                                    XmlNodeI** node);
  // The replacement text of a reference to an entity other than the five predefined ones.
  virtual void ResolveEntity(StringC* text, const StringC& name) = 0;
};

// The open nodes, innermost last. It does not own them.
class XmlNodeStackC : public ObjArrayC {
 public:
  ~XmlNodeStackC() override { FreeStorage(); }
  void ReleaseElement(void*) override {}

  void Push(XmlNodeI* node) { Add(node); }
  XmlNodeI* Top() const { return static_cast<XmlNodeI*>(ObjectAt(Count() - 1)); }
  XmlNodeI* Pop() { return static_cast<XmlNodeI*>(DetachAt(Count() - 1)); }
};

class XmlBinderC : public XmlParserC {
 public:
  // An empty or null encoding name lets the document's byte-order mark or declaration decide.
  XmlBinderC(XmlDocTypeHandlerI* handler, bool resolve_entities, const char* encoding);
  // Deletes what no one else owns: the document unless it was taken, and the open nodes not yet
  // attached to it.
  ~XmlBinderC() override;

  // Parses a block; the status: 0, kXmlParseError + expat's error number, or the first refusal.
  [[nodiscard]] std::uint32_t Feed(const char* data, int length, bool last);
  // The document, which the caller then owns; null while the status is set or a node is open.
  XmlDocumentI* TakeDocument();
  std::uint32_t status() const { return status_; }

  void StartElement(const StringC& name, const StringArrayC& names, const StringArrayC& values,
                    std::uint32_t count) override;
  void EndElement(const StringC& name) override;
  void CharacterData(const StringC& text) override;
  int EntityReference(bool in_attribute, const StringC& name, StringC* text) override;
  // Character data is gathered as the parser's UTF-8 bytes and becomes one string when flushed.
  void RawCharacterData(const char* text, int length) override;

 private:
  bool TakesText();
  void FlushText();

  XmlDocTypeHandlerI* handler_;  // not owned
  bool resolve_entities_;
  std::uint32_t status_ = 0;
  XmlNodeStackC open_nodes_;
  XmlDocumentI* document_ = nullptr;  // owned until taken
  std::string pending_text_;          // UTF-8, read since the last tag or entity reference
  StringC blank_;                     // what white space around a text is reduced to
};

// Loads the file (text mode) into a document built by the handler; with resolve_entities the
// references are replaced by their text, otherwise references in content are given to the nodes
// and those in attribute values kept as written. 0x80004003 for a null path, handler or document
// out; 0x8007xxxx when the file cannot be opened or read; otherwise the binder's status. On
// failure *document is null and the line and column (when asked for) say where reading stopped.
[[nodiscard]] std::uint32_t ReadXmlFile(const FileNameC* path, XmlDocTypeHandlerI* handler,
                                        bool resolve_entities, XmlDocumentI** document,
                                        std::int32_t* line, std::int32_t* column);

// The loop of ReadXmlFile over a stream that is already open (the caller closes it): blocks of up
// to 1024 bytes, a byte-order mark dropped from the first, a read error returned as 0x8007xxxx
// and never taken for the end of the file.
[[nodiscard]] std::uint32_t ReadXmlStream(std::FILE* file, XmlDocTypeHandlerI* handler,
                                          bool resolve_entities, XmlDocumentI** document,
                                          std::int32_t* line, std::int32_t* column);
