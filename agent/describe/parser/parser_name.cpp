/*
 * Gives each name its own copy of the text in registry memory and a total order, and keeps
 * map_NameKey's entries as the base map's key-ordered list. Once the map holds kIndexedCount
 * entries or more, it adds a std::map from each key to its list node. Every method reaches that
 * index through Index(), which checks it against the list's Count, rebuilds it when the sizes
 * differ and drops it when the map shrinks below the threshold. InsertName and RemoveName update
 * the list and the index together, so the sizes stay equal between calls.
 */
#include "agent/describe/parser/parser_name.h"

#include <cstring>

#include "agent/describe/parser/parser_registry.h"

namespace descparser {

Name::Name(const char* text) : text_(ParserStrDup(text)) {}

Name::Name(const char* text, std::size_t length) : text_(ParserStrDupN(text, length)) {}

Name::Name(const Name& other) : text_(ParserStrDup(other.text_)) {}

Name& Name::operator=(const Name& other) {
  // The old text is not released, since it belongs to the registry.
  if (this != &other) text_ = ParserStrDup(other.text_);
  return *this;
}

bool Name::Equals(const Name& other) const {
  if (text_ == nullptr || other.text_ == nullptr) return text_ == other.text_;
  return std::strcmp(text_, other.text_) == 0;
}

int Name::CompareTo(const Name& other) const {
  if (text_ == nullptr || other.text_ == nullptr) {
    // An absent text sorts first: null against "A" gives 0 - 1 = -1, and two nulls give 0.
    return (text_ != nullptr) - (other.text_ != nullptr);
  }
  // strcmp compares as unsigned char, and a shorter prefix sorts first.
  const int order = std::strcmp(text_, other.text_);
  return (order > 0) - (order < 0);
}

Name* CreateName(const char* text) { return ParserNew<Name>(kNameCode, text); }

map_NameKey::~map_NameKey() = default;

std::int32_t map_NameKey::Compare(stl_Word a, stl_Word b) const {
  return stl_PointerOf<const Name>(a)->CompareTo(*stl_PointerOf<const Name>(b));
}

map_NameKey::IndexT* map_NameKey::Index() const {
  if (Count() < kIndexedCount) {
    index_.reset();
    return nullptr;
  }
  if (index_ == nullptr || index_->size() != static_cast<std::size_t>(Count())) {
    index_ = std::make_unique<IndexT>();
    for (stl_NodeC* node = FirstNode(); node != nullptr; node = node->next) {
      // The list is already in key order, so hinting at the end keeps each emplace cheap and the
      // rebuild linear.
      index_->emplace_hint(index_->end(), stl_PointerOf<const Name>(node->key), node);
    }
  }
  return index_.get();
}

bool map_NameKey::InsertName(const Name* key, void* value) {
  IndexT* index = Index();
  if (index == nullptr)
    return Insert(stl_WordOf(const_cast<Name*>(key)), stl_WordOf(value)) != nullptr;
  if (value == nullptr) return false;
  // Before the first key that sorts after it, as the list's own insert would link it.
  const auto after = index->lower_bound(key);
  // lower_bound lands on an equal key when one is present, so one search both refuses duplicates
  // and finds the insert position.
  if (after != index->end() && after->first->CompareTo(*key) == 0) return false;
  auto* node = new stl_NodeC;
  node->key = stl_WordOf(const_cast<Name*>(key));
  node->value = stl_WordOf(value);
  LinkBefore(node, after != index->end() ? after->second : nullptr);
  index->emplace_hint(after, key, node);
  return true;
}

stl_NodeC* map_NameKey::FindNode(const Name& name) const {
  if (IndexT* index = Index()) {
    const auto found = index->find(&name);
    return found != index->end() ? found->second : nullptr;
  }
  for (stl_NodeC* node = FirstNode(); node != nullptr; node = node->next) {
    if (stl_PointerOf<const Name>(node->key)->Equals(name)) return node;
  }
  return nullptr;
}

void* map_NameKey::FindName(const Name& name) const {
  stl_NodeC* node = FindNode(name);
  return node != nullptr ? stl_PointerOf<void>(node->value) : nullptr;
}

void map_NameKey::RemoveName(const Name& name) {
  if (index_ != nullptr) index_->erase(&name);
  RemoveKey(stl_WordOf(const_cast<Name*>(&name)));
}

void map_NameKey::Clear() {
  index_.reset();
  stl_MapC::Clear();
}

}  // namespace descparser
