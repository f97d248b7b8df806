/*
 * Stores and writes back the parts of an internal DTD subset. Entity, Notation and AttDef copy the
 * texts they are given with ParserStrDup or ParserStrDupN. ElementDecl keeps its attribute
 * definitions as words in a vector, in insertion order, and finds one by a linear scan. Every
 * writer goes through WriteText, which does nothing for a null stream, a null text or an empty
 * text. ElementDecl::WriteDecl writes the element declaration first and then, when there are
 * definitions, an ATTLIST built from AttDef::WriteDef lines.
 */
#include "agent/describe/parser/dtd_model.h"

#include <cstring>
#include <string>

#include "agent/describe/parser/parser_registry.h"

namespace descparser {

void WriteText(OutputStreamC* out, const char* text) {
  if (out != nullptr && text != nullptr && *text != '\0') {
    // The length is narrowed to 32 bits for the stream's Write.
    out->Write(text, static_cast<std::uint32_t>(std::strlen(text)));
  }
}

// The text is copied for length bytes and that length is kept, so WriteDecl writes exactly those
// bytes. The line and column record where the value started.
void Entity::SetText(const char* text, std::size_t length, std::int32_t line, std::int32_t column) {
  text_ = ParserStrDupN(text != nullptr ? text : "", length);
  text_length_ = length;
  line_ = line;
  column_ = column;
}

void Entity::SetSystemId(const char* id) {
  system_id_ = ParserStrDup(id);
  // Setting a system identifier makes the entity external, which WriteDecl then writes as SYSTEM
  // followed by the identifier, unquoted.
  external_ = true;
}

void Entity::WriteDecl(OutputStreamC* out) const {
  WriteText(out, "<!ENTITY ");
  if (parameter_) WriteText(out, "% ");
  WriteText(out, name_.GetText());
  WriteText(out, " ");
  if (external_) {
    WriteText(out, "SYSTEM ");
    WriteText(out, system_id_);
  } else {
    WriteText(out, "'");
    // An internal entity with no text stands for one character, written from char_value_ narrowed
    // to a char; for example, a value of 65 writes one 'A'.
    if (text_ != nullptr) {
      out->Write(text_, static_cast<std::uint32_t>(text_length_));
    } else {
      const char value = static_cast<char>(char_value_);
      out->Write(&value, 1);
    }
    WriteText(out, "'");
  }
  WriteText(out, ">\n");
}

Notation::Notation(const Name& name, std::int32_t kind, const char* id)
    : name_(name), kind_(kind), id_(ParserStrDup(id)) {}

void Notation::SetId(const char* id) { id_ = ParserStrDup(id); }

void AttDef::SetDefaultValue(const char* value) { default_value_ = ParserStrDup(value); }

void AttDef::WriteDef(OutputStreamC* out) const {
  static constexpr const char* kTypeTexts[] = {
      "",          " ID",      " IDREF",    " IDREFS",       " ENTITY",
      " ENTITIES", " NMTOKEN", " NMTOKENS", " NOTATION ( )", " ( )"};
  WriteText(out, name_.GetText());
  // kTypeTexts is indexed by the AttType value, so kIdrefsAtt (3) writes " IDREFS". A type past
  // the table writes no keyword, and CDATA writes nothing. The listed types write empty
  // parentheses instead of their values.
  if (type_ < sizeof kTypeTexts / sizeof kTypeTexts[0]) WriteText(out, kTypeTexts[type_]);
  // Only #FIXED carries a value in the output; a kNoDefault value is not written at all.
  if (default_kind_ == kRequiredDefault) {
    WriteText(out, " #REQUIRED");
  } else if (default_kind_ == kImpliedDefault) {
    WriteText(out, " #IMPLIED");
  } else if (default_kind_ == kFixedDefault) {
    WriteText(out, " #FIXED");
    if (default_value_ != nullptr) {
      WriteText(out, " '");
      WriteText(out, default_value_);
      WriteText(out, "'");
    }
  }
}

AttDef* ElementDecl::FindAttDef(const Name& name) const {
  // Scans in insertion order and returns the first match, so a repeated definition is never the
  // one found.
  for (stl_NodeC* node = defs_.FirstNode(); node != nullptr; node = node->next) {
    AttDef* def = stl_PointerOf<AttDef>(node->value);
    if (def->GetName().Equals(name)) return def;
  }
  return nullptr;
}

void ElementDecl::WriteDecl(OutputStreamC* out, std::int32_t indentation) const {
  // A negative indentation counts as none.
  const std::string indent(static_cast<std::size_t>(indentation > 0 ? indentation : 0), ' ');
  WriteText(out, "<!ELEMENT ");
  WriteText(out, name_.GetText());
  WriteText(out, " ");
  // Each kind writes its keyword or, for element content, the model's own text. An unset or
  // missing model writes nothing between the name and the '>'.
  if (model_ != nullptr && model_->GetKind() == kEmptyContent) WriteText(out, "EMPTY");
  if (model_ != nullptr && model_->GetKind() == kAnyContent) WriteText(out, "ANY");
  if (model_ != nullptr && model_->GetKind() == kElementContent) model_->Write(out);
  WriteText(out, ">\n");
  if (defs_.IsEmpty()) return;
  // Each definition starts on its own line, four blanks deeper than the ATTLIST, and the closing
  // '>' follows the last definition on the same line.
  const std::string def_indent(indent.size() + 4, ' ');
  WriteText(out, indent.c_str());
  WriteText(out, "<!ATTLIST ");
  WriteText(out, name_.GetText());
  WriteText(out, " ");
  for (stl_NodeC* node = defs_.FirstNode(); node != nullptr; node = node->next) {
    WriteText(out, "\n");
    WriteText(out, def_indent.c_str());
    stl_PointerOf<const AttDef>(node->value)->WriteDef(out);
  }
  WriteText(out, ">\n");
}

}  // namespace descparser
