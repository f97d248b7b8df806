// The two lower layers of the XML reader. XmlExpatParserC owns one expat parser and turns its
// callbacks into virtual operations on raw UTF-8 text; XmlParserC turns those into operations on
// StringC values. Every operation has a default that ignores the event (or declines, where the
// parser asks a question), so a derived class overrides only what it needs.
//
// The entity-reference hook. The reader must see every general entity reference in content and
// attribute values (the five predefined ones and declared ones included) before the parser
// handles it, which expat's interface does not offer. It is met here without changing expat:
//   - the parser always behaves as if the document had an external subset (a foreign DTD that
//     is read as empty), so that expat reports references it cannot resolve instead of failing,
//     and references to declared entities in content are not expanded but reported as skipped;
//   - a predefined reference in content arrives as one character whose raw token, read back from
//     the input, is the reference;
//   - a start tag whose raw text holds an ampersand has its attribute values rebuilt from that
//     raw text, with every reference handed to the hook.
// The bytes given to expat are never changed, so positions are those of the input. What the
// parser would do on its own (EntityReference returning less than 0 with no text) is done here:
// predefined characters, declared internal entities expanded, "undefined entity" otherwise.
#pragma once

#include <expat.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/foundation/arrays.h"
#include "common/foundation/string_handle.h"

class XmlExpatParserC {
 public:
  // An empty or null encoding name lets the byte-order mark or the declaration decide.
  explicit XmlExpatParserC(const char* encoding);
  virtual ~XmlExpatParserC();
  XmlExpatParserC(const XmlExpatParserC&) = delete;
  XmlExpatParserC& operator=(const XmlExpatParserC&) = delete;

  virtual void RawStartElement(const char* name, const char** attributes, int count);
  virtual void RawEndElement(const char* name);
  virtual void RawCharacterData(const char* text, int length);
  virtual void RawProcessingInstruction(const char* target, const char* data);
  virtual void RawComment(const char* text);
  virtual void RawStartCdata();
  virtual void RawEndCdata();
  virtual void RawDefault(const char* text, int length);
  virtual void RawUnparsedEntityDecl(const char* name, const char* base, const char* system_id,
                                     const char* public_id, const char* notation);
  virtual void RawNotationDecl(const char* name, const char* base, const char* system_id,
                               const char* public_id);
  virtual void RawStartNamespace(const char* prefix, const char* uri);
  virtual void RawEndNamespace(const char* prefix);
  // 1 accepts a document that is not standalone.
  virtual int RawNotStandalone();
  // 1 accepts the reference (nothing is read).
  virtual int RawExternalEntityRef(const char* context, const char* base, const char* system_id,
                                   const char* public_id);
  // in_attribute is 0 in content, 1 in an attribute value. *text (malloc'ed, freed here) and
  // *length are the answer's text. Result: above 0 stops parsing with that error number; 0 takes
  // the text literally; below 0 parses the text in place of the reference, or, without text,
  // leaves the reference to the parser.
  virtual int RawEntityReference(int in_attribute, const char* name, char** text, int* length);
  // 0 declines the encoding.
  virtual int RawUnknownEncoding(const char* name, XML_Encoding* info);

  // XML_Parse. False on failure, with the error number (expat's, or the hook's) in *error.
  bool Parse(const char* data, int length, bool last, std::uint32_t* error);
  // The position of the current event, or of the reference at which the hook stopped parsing.
  std::int32_t CurrentLine() const;
  std::int32_t CurrentColumn() const;

 private:
  static void OnStartElement(void* self, const XML_Char* name, const XML_Char** attributes);
  static void OnEndElement(void* self, const XML_Char* name);
  static void OnCharacterData(void* self, const XML_Char* text, int length);
  static void OnProcessingInstruction(void* self, const XML_Char* target, const XML_Char* data);
  static void OnComment(void* self, const XML_Char* text);
  static void OnStartCdata(void* self);
  static void OnEndCdata(void* self);
  static void OnDefault(void* self, const XML_Char* text, int length);
  static void OnUnparsedEntityDecl(void* self, const XML_Char* name, const XML_Char* base,
                                   const XML_Char* system_id, const XML_Char* public_id,
                                   const XML_Char* notation);
  static void OnNotationDecl(void* self, const XML_Char* name, const XML_Char* base,
                             const XML_Char* system_id, const XML_Char* public_id);
  static void OnStartNamespace(void* self, const XML_Char* prefix, const XML_Char* uri);
  static void OnEndNamespace(void* self, const XML_Char* prefix);
  static int OnNotStandalone(void* self);
  static int OnExternalEntityRef(XML_Parser parser, const XML_Char* context, const XML_Char* base,
                                 const XML_Char* system_id, const XML_Char* public_id);
  static void OnSkippedEntity(void* self, const XML_Char* name, int is_parameter_entity);
  static void OnEntityDecl(void* self, const XML_Char* name, int is_parameter_entity,
                           const XML_Char* value, int value_length, const XML_Char* base,
                           const XML_Char* system_id, const XML_Char* public_id,
                           const XML_Char* notation);
  static void OnXmlDecl(void* self, const XML_Char* version, const XML_Char* encoding,
                        int standalone);
  static int OnUnknownEncoding(void* self, const XML_Char* name, XML_Encoding* info);

  // A reference in content: asks the hook and acts on its answer. predefined is the character
  // the parser gives for a predefined entity (0 for others).
  void ContentReference(const char* name, char predefined);
  // Parses UTF-8 text as content in place of a reference.
  void ParseContentText(std::string_view text);
  // The current event's raw input as UTF-8; false when it is not in the input (or too long).
  bool CurrentRawText(std::string* text) const;
  // Appends an attribute value's text to *out with the hook answering every reference; false
  // once parsing is stopped.
  bool AppendAttributeText(std::string_view raw, int depth, std::string* out);
  // Rebuilds the attribute values from the raw start tag. False once parsing is stopped.
  bool RebuildAttributeValues(std::size_t count, std::string* values);
  // Stops the parser with the error number, keeping the position of the current event.
  void Stop(std::uint32_t error);

  XML_Parser parser_;
  XML_Parser current_;   // parser_, or the parser of a reference's text being parsed
  int depth_ = 0;        // references whose text is being parsed, one inside the other
  bool latin1_ = false;  // the document declares ISO-8859-1
  std::uint32_t stop_error_ = 0;
  std::int32_t stop_line_ = 0;
  std::int32_t stop_column_ = 0;
  // Declared general entities: the replacement text of internal ones; external ones are
  // present with no text.
  std::map<std::string, std::string> internal_entities_;
  std::map<std::string, bool> declared_entities_;
};

class XmlParserC : public XmlExpatParserC {
 public:
  using XmlExpatParserC::XmlExpatParserC;

  void RawStartElement(const char* name, const char** attributes, int count) override;
  void RawEndElement(const char* name) override;
  void RawCharacterData(const char* text, int length) override;
  void RawProcessingInstruction(const char* target, const char* data) override;
  void RawComment(const char* text) override;
  void RawDefault(const char* text, int length) override;
  void RawUnparsedEntityDecl(const char* name, const char* base, const char* system_id,
                             const char* public_id, const char* notation) override;
  void RawNotationDecl(const char* name, const char* base, const char* system_id,
                       const char* public_id) override;
  void RawStartNamespace(const char* prefix, const char* uri) override;
  void RawEndNamespace(const char* prefix) override;
  int RawExternalEntityRef(const char* context, const char* base, const char* system_id,
                           const char* public_id) override;
  int RawEntityReference(int in_attribute, const char* name, char** text, int* length) override;
  int RawUnknownEncoding(const char* name, XML_Encoding* info) override;

  virtual void StartElement(const StringC& name, const StringArrayC& names,
                            const StringArrayC& values, std::uint32_t count);
  virtual void EndElement(const StringC& name);
  virtual void CharacterData(const StringC& text);
  virtual void ProcessingInstruction(const StringC& target, const StringC& data);
  virtual void Comment(const StringC& text);
  virtual void DefaultData(const StringC& text);
  virtual void UnparsedEntityDecl(const StringC& name, const StringC& base,
                                  const StringC& system_id, const StringC& public_id,
                                  const StringC& notation);
  virtual void NotationDecl(const StringC& name, const StringC& base, const StringC& system_id,
                            const StringC& public_id);
  virtual void StartNamespace(const StringC& prefix, const StringC& uri);
  virtual void EndNamespace(const StringC& prefix);
  virtual int ExternalEntityRef(const StringC& context, const StringC& base,
                                const StringC& system_id, const StringC& public_id);
  // The replacement text goes to *text; the result as for RawEntityReference.
  virtual int EntityReference(bool in_attribute, const StringC& name, StringC* text);
  virtual int UnknownEncoding(const StringC& name, XML_Encoding* info);

 private:
  // The string of an element, attribute or entity name. A document uses few names many times, so
  // the last few are kept and given again, which saves decoding the same bytes at every tag.
  StringC KeptName(const char* name);

  static constexpr std::size_t kKeptNames = 16;
  struct KeptNameS {
    std::string bytes;
    StringC name;
  };
  std::vector<KeptNameS> kept_names_;
  std::size_t next_kept_ = 0;  // the entry replaced next once all are in use
};
