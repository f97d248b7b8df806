// The DTD model of a description's internal subset: entities, notations, element declarations
// with their attribute definitions and content models, and their writers.
#pragma once

#include <cstdint>

#include "agent/describe/parser/content_model.h"
#include "agent/describe/parser/parser_name.h"
#include "common/files/file_stream.h"
#include "common/foundation/stl_containers.h"

namespace descparser {

class Element;
class Parser;
struct Context;

class Entity {
 public:
  Entity(const Name& name, bool parameter) : name_(name), parameter_(parameter) {}

  const Name& GetName() const { return name_; }
  bool IsParameter() const { return parameter_; }
  // The replacement text, or null for a text-less entity (predefined or external).
  const char* GetText() const { return text_; }
  std::size_t GetTextLength() const { return text_length_; }
  void SetText(const char* text, std::size_t length, std::int32_t line, std::int32_t column);
  // The one character of a text-less entity (0 for an external one).
  std::int32_t GetCharValue() const { return char_value_; }
  void SetCharValue(std::int32_t value) { char_value_ = value; }
  // One character long: a text of one character, or no text.
  bool IsSingleChar() const { return text_ == nullptr || text_length_ == 1; }
  std::int32_t SingleChar() const {
    return text_ == nullptr ? char_value_ : static_cast<unsigned char>(text_[0]);
  }
  const char* GetSystemId() const { return system_id_; }
  bool IsExternal() const { return external_; }
  void SetSystemId(const char* id);
  const Name& GetNotation() const { return notation_; }
  void SetNotation(const Name& name) { notation_ = name; }
  std::int32_t GetLine() const { return line_; }
  std::int32_t GetColumn() const { return column_; }

  // "<!ENTITY ", "% " for a parameter entity, the name, " ", then "SYSTEM " and the identifier,
  // or the text (or the one character) in single quotes; ">" and a line feed.
  void WriteDecl(OutputStreamC* out) const;

 private:
  Name name_;
  bool parameter_;
  char* text_ = nullptr;
  std::size_t text_length_ = 0;
  std::int32_t char_value_ = 0;
  char* system_id_ = nullptr;
  bool external_ = false;
  Name notation_;
  std::int32_t line_ = 1;
  std::int32_t column_ = 1;
};

class Notation {
 public:
  Notation(const Name& name, std::int32_t kind, const char* id);
  const Name& GetName() const { return name_; }
  // The keyword code of SYSTEM or PUBLIC.
  std::int32_t GetKind() const { return kind_; }
  const char* GetId() const { return id_; }
  void SetKind(std::int32_t kind) { kind_ = kind; }
  void SetId(const char* id);

 private:
  Name name_;
  std::int32_t kind_;
  char* id_;
};

// Attribute types and default kinds of AttDef.
enum AttType : std::uint8_t {
  kCdataAtt = 0,
  kIdAtt = 1,
  kIdrefAtt = 2,
  kIdrefsAtt = 3,
  kEntityAtt = 4,
  kEntitiesAtt = 5,
  kNmtokenAtt = 6,
  kNmtokensAtt = 7,
  kNotationAtt = 8,
  kEnumerationAtt = 9,
};
enum AttDefault : std::uint8_t {
  kNoDefault = 0,
  kRequiredDefault = 1,
  kImpliedDefault = 2,
  kFixedDefault = 3,
};

class AttDef {
 public:
  explicit AttDef(const Name& name) : name_(name) {}

  const Name& GetName() const { return name_; }
  std::uint8_t GetType() const { return type_; }
  void SetType(std::uint8_t type) { type_ = type; }
  std::uint8_t GetDefaultKind() const { return default_kind_; }
  void SetDefaultKind(std::uint8_t kind) { default_kind_ = kind; }
  const char* GetDefaultValue() const { return default_value_; }
  void SetDefaultValue(const char* value);
  // The allowed values of a NOTATION or enumerated type.
  const Name* GetValues() const { return values_; }
  std::int32_t GetValueCount() const { return value_count_; }
  void SetValues(Name* values, std::int32_t count) {
    values_ = values;
    value_count_ = count;
  }

  // Reads the value after "=", from its opening quote, by the type; records what the type
  // refuses and returns the value to store (registry memory).
  const char* ParseValue(Element* element, Parser* parser) const;

  // The name, the type keyword (" ( )" for the listed types, nothing for CDATA), the default
  // kind and a #FIXED value in single quotes.
  void WriteDef(OutputStreamC* out) const;

 private:
  Name name_;
  std::uint8_t type_ = kCdataAtt;
  std::uint8_t default_kind_ = kNoDefault;
  char* default_value_ = nullptr;
  Name* values_ = nullptr;
  std::int32_t value_count_ = 0;
};

class ElementDecl {
 public:
  explicit ElementDecl(const Name& name) : name_(name) {}

  const Name& GetName() const { return name_; }
  ContentModel* GetContentModel() const { return model_; }
  // Appends; definitions of the same name may repeat, the first is the one found.
  void AddAttDef(AttDef* def) { defs_.Insert(stl_WordOf(def)); }
  AttDef* FindAttDef(const Name& name) const;
  const stl_VectorC& GetAttDefs() const { return defs_; }

  // Reads the content specification after the name, up to the ">" (left as the token).
  void ParseContentSpec(Parser* parser);
  // Reads attribute definitions, starting with the next token, while the token is a name.
  void ParseAttDefs(Parser* parser);
  // Reads, checks and stores one attribute value of an element of this declaration; a name it
  // does not define raises 0xE0770068 and its value is read and dropped.
  void CheckAttribute(Element* element, const Name& name, Parser* parser);
  // Binds the declaration to the context of a newly opened element of it.
  void InitContent(Context* context, Parser* parser) const;
  // Matches the child as the next one of the context's element; false when refused.
  bool CheckContent(Context* context, Element* child, Parser* parser) const;

  // n blanks are written by the caller before the declaration; the ATTLIST, when there are
  // definitions, is indented by n and its definitions by n + 4.
  void WriteDecl(OutputStreamC* out, std::int32_t indentation) const;

 private:
  Name name_;
  stl_VectorC defs_;
  ContentModel* model_ = nullptr;
};

// Writes the bytes of the NUL-terminated text to the stream.
void WriteText(OutputStreamC* out, const char* text);

}  // namespace descparser
