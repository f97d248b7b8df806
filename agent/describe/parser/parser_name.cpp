#include "agent/describe/parser/parser_name.h"

#include <cstring>

#include "agent/describe/parser/parser_registry.h"

namespace descparser {

Name::Name(const char* text) : text_(ParserStrDup(text)) {}

Name::Name(const char* text, std::size_t length) : text_(ParserStrDupN(text, length)) {}

Name::Name(const Name& other) : text_(ParserStrDup(other.text_)) {}

Name& Name::operator=(const Name& other) {
  if (this != &other) text_ = ParserStrDup(other.text_);
  return *this;
}

bool Name::Equals(const Name& other) const {
  if (text_ == nullptr || other.text_ == nullptr) return text_ == other.text_;
  return std::strcmp(text_, other.text_) == 0;
}

int Name::CompareTo(const Name& other) const {
  if (text_ == nullptr || other.text_ == nullptr) {
    return (text_ != nullptr) - (other.text_ != nullptr);
  }
  // strcmp compares as unsigned char, and a shorter prefix sorts first.
  const int order = std::strcmp(text_, other.text_);
  return (order > 0) - (order < 0);
}

Name* CreateName(const char* text) { return ParserNew<Name>(kNameCode, text); }

std::int32_t map_NameKey::Compare(stl_Word a, stl_Word b) const {
  return stl_PointerOf<const Name>(a)->CompareTo(*stl_PointerOf<const Name>(b));
}

bool map_NameKey::InsertName(const Name* key, void* value) {
  return Insert(stl_WordOf(const_cast<Name*>(key)), stl_WordOf(value)) != nullptr;
}

stl_NodeC* map_NameKey::FindNode(const Name& name) const {
  for (stl_NodeC* node = FirstNode(); node != nullptr; node = node->next) {
    if (stl_PointerOf<const Name>(node->key)->Equals(name)) return node;
  }
  return nullptr;
}

void* map_NameKey::FindName(const Name& name) const {
  stl_NodeC* node = FindNode(name);
  return node != nullptr ? stl_PointerOf<void>(node->value) : nullptr;
}

void map_NameKey::RemoveName(const Name& name) { RemoveKey(stl_WordOf(const_cast<Name*>(&name))); }

}  // namespace descparser
