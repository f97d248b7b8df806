/*
 * Builds the element tree that the description parser returns and answers queries on it. Every
 * node, text, name and enumeration is allocated through the parser's registry calls (ParserNew,
 * ParserStrDup). An ElementImpl holds a tag, a type code and, for text and chunk nodes, its own
 * text; its children vector, attribute map and children enumeration are made on first use.
 * Attribute names are upper-cased on get and set but used as given on removal. Each element and
 * each attribute set hands out one enumeration, reset on every request, so walks over the same
 * object share a position. GetText gathers a whole subtree without recursion.
 */
#include "agent/describe/parser/element_tree.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "agent/describe/parser/parser_registry.h"

namespace descparser {

// Only the bytes 'a' to 'z' change, so a byte such as 0xE9 stays as it is; a null copy is returned
// unchanged.
char* UpperCaseCopy(const char* text) {
  char* copy = ParserStrDup(text);
  if (copy != nullptr) {
    for (char* p = copy; *p != '\0'; ++p) {
      if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
    }
  }
  return copy;
}

Attribute::Attribute(const Name& name, const char* value)
    : name_(name), value_(ParserStrDup(value)) {}

// The enumeration is made once and points at this object's map_, so the Attributes must stay where
// it was built.
Attributes::Attributes() : enumeration_(ParserNew<NameToValueEnum>(kNameToValueEnumCode, &map_)) {}

// Resetting the shared enumeration restarts any walk over these attributes that is still in
// progress.
Enumeration* Attributes::GetEnumeration() {
  enumeration_->Reset();
  return enumeration_;
}

void* ElementVectorEnum::NextElement() {
  // Once past the last node, the walk keeps returning null until Reset.
  if (current_ == nullptr) return nullptr;
  void* element = stl_PointerOf<void>(current_->value);
  current_ = current_->next;
  return element;
}

void* NameToValueEnum::NextElement() {
  if (current_ == nullptr) return nullptr;
  // Every step allocates a new Attribute carrying the entry's name and value pointer, so walking
  // the same map twice makes two sets of objects.
  Attribute* attribute =
      ParserNew<Attribute>(kAttributeCode, *stl_PointerOf<const Name>(current_->key),
                           stl_PointerOf<const char>(current_->value));
  current_ = current_->next;
  return attribute;
}

void* EnumWrapper::NextElement() {
  // The object is handed out once; later calls give null, and Reset does not bring it back.
  void* object = object_;
  object_ = nullptr;
  return object;
}

ElementImpl::ElementImpl(const char* tag, std::int32_t type) : tag_(tag), type_(type) {}

stl_VectorC* ElementImpl::TheChildren() {
  // Made on first use; GetChildCount and RemoveChild test for null instead of creating it.
  if (children_ == nullptr) children_ = ParserNew<stl_VectorC>(kWorkListCode);
  return children_;
}

Attributes* ElementImpl::TheAttributes() {
  if (attributes_ == nullptr) attributes_ = ParserNew<Attributes>(kAttributesCode);
  return attributes_;
}

const char* ElementImpl::GetTagName() { return tag_.GetText() != nullptr ? tag_.GetText() : ""; }

namespace {
// What GetText has appended in this thread; see GatheredTextBytes.
thread_local std::size_t t_gathered_text_bytes = 0;

// Counts every appended byte in this thread, so GatheredTextBytes can measure the work done.
void Gather(std::string& gathered, const char* text, std::size_t length) {
  gathered.append(text, length);
  t_gathered_text_bytes += length;
}
}  // namespace

std::size_t GatheredTextBytes() { return t_gathered_text_bytes; }

char* ElementImpl::GetText() {
  // Text and chunk nodes answer with a copy of their own text and never look at children.
  if (type_ == kTextType || type_ == kChunkType) return ParserStrDup(text_ != nullptr ? text_ : "");
  // The whole subtree is gathered into one buffer, each byte appended once: joining each level's
  // text into its parent's would copy a deep text once for every level above it, which an
  // entity-built description makes thousands deep. A level's text so far is the buffer from the
  // point where the level began. The levels are kept on a stack of their own, so that a deeply
  // nested description cannot exhaust the thread's stack.
  struct LevelT {
    stl_NodeC* next;
    std::size_t start;
  };
  std::vector<LevelT> levels;
  std::string gathered;
  // The element's own level begins at offset 0 of the buffer.
  levels.push_back({children_ != nullptr ? children_->FirstNode() : nullptr, 0});
  while (!levels.empty()) {
    // `level` points into `levels`; it is not used after the push below, which may move the
    // vector.
    LevelT& level = levels.back();
    if (level.next == nullptr) {
      levels.pop_back();
      continue;
    }
    Element* child = stl_PointerOf<Element>(level.next->value);
    // The level moves on to the next sibling before a descent, so after the child's level is
    // popped the walk resumes behind that child.
    level.next = level.next->next;
    // A blank goes in whenever this level has already gathered something, even before a child that
    // adds nothing. For "A()()B" the root gathers "A", then a blank before each empty element and
    // one before "B", giving "A   B".
    if (gathered.size() > level.start) Gather(gathered, " ", 1);
    auto* impl = dynamic_cast<ElementImpl*>(child);
    // A child from another factory is treated as a leaf: its own GetText supplies all of its text.
    if (impl != nullptr && impl->type_ != kTextType && impl->type_ != kChunkType) {
      levels.push_back(
          {impl->children_ != nullptr ? impl->children_->FirstNode() : nullptr, gathered.size()});
      continue;
    }
    // Our own text nodes are read in place; another factory's element gives a copy.
    const char* text = impl != nullptr ? impl->text_ : child->GetText();
    if (text != nullptr) Gather(gathered, text, std::strlen(text));
  }
  // The copy is taken with the gathered length rather than by searching for a terminator.
  return ParserStrDupN(gathered.data(), gathered.size());
}

void ElementImpl::SetText(const char* text) {
  // Other types ignore the call; the text is copied, so the caller keeps its own.
  if (type_ == kTextType || type_ == kChunkType) text_ = ParserStrDup(text);
}

Enumeration* ElementImpl::GetChildren() {
  // One enumeration per element, created on first use over the children vector and reset on every
  // call.
  if (children_enum_ == nullptr) {
    children_enum_ = ParserNew<ElementVectorEnum>(kElementVectorEnumCode, TheChildren());
  }
  children_enum_->Reset();
  return children_enum_;
}

void ElementImpl::AddChild(Element* child, Element* after) {
  if (child == nullptr) return;
  stl_VectorC* children = TheChildren();
  // Without `after` the child goes to the end. When `after` is this element, the iterator stays at
  // the first node, so the child goes first. When `after` is not found, the iterator reaches the
  // end and the child is appended.
  if (after == nullptr) {
    children->Insert(stl_WordOf(child));
  } else {
    stl_iterator position(*children);
    if (after != this) {
      while (!position.AtEnd() && position.Value() != stl_WordOf(after)) position.Next();
      if (!position.AtEnd()) position.Next();  // just behind `after`
    }
    children->InsertBefore(position, stl_WordOf(child));
  }
  // The parent is set whichever position was taken.
  child->SetParent(this);
}

void ElementImpl::RemoveChild(Element* child) {
  if (child == nullptr) return;
  // The parent is cleared even when the child is not among these children; removing an absent
  // child changes nothing else.
  child->SetParent(nullptr);
  if (children_ != nullptr) children_->RemoveValue(stl_WordOf(child));
}

namespace {
bool HasLowerCase(const char* text) {
  for (; *text != '\0'; ++text) {
    if (*text >= 'a' && *text <= 'z') return true;
  }
  return false;
}
}  // namespace

const char* ElementImpl::GetAttribute(const char* name) {
  if (name == nullptr) return nullptr;
  // A name already in upper case is looked up as it is.
  return GetAttributeByName(Name(Name::kBorrowed, HasLowerCase(name) ? UpperCaseCopy(name) : name));
}

void ElementImpl::SetAttribute(const char* name, const char* value) {
  if (name == nullptr) return;
  SetAttributeByName(Name(Name::kBorrowed, HasLowerCase(name) ? UpperCaseCopy(name) : name), value);
}

void ElementImpl::RemoveAttribute(const char* name) {
  if (name == nullptr || attributes_ == nullptr) return;
  // No case change here, so "href" does not remove a stored "HREF".
  attributes_->Map().RemoveName(Name(Name::kBorrowed, name));
}

const char* ElementImpl::GetAttributeByName(const Name& name) {
  if (attributes_ == nullptr) return nullptr;
  return static_cast<const char*>(attributes_->Map().FindName(name));
}

const char* ElementImpl::SetAttributeByName(const Name& name, const char* value) {
  // A null value is stored as the empty text; the copy is made before the lookup.
  char* copy = ParserStrDup(value != nullptr ? value : "");
  Attributes* attributes = TheAttributes();
  stl_NodeC* node = attributes->Map().FindNode(name);
  // An existing name keeps its entry: only the value is swapped, and the old one is returned.
  if (node != nullptr) {
    const char* previous = stl_PointerOf<const char>(node->value);
    node->value = stl_WordOf(copy);
    return previous;
  }
  // A new entry gets its own Name made in the registry; the caller's name is not kept.
  attributes->Map().InsertName(ParserNew<Name>(kNameCode, name), copy);
  return nullptr;
}

const char* ElementImpl::ToString() {
  // One buffer serves the whole process, so each call overwrites the text an earlier call
  // returned.
  static std::string* buffer = new std::string;  // process-wide, as callers expect
  // The first pass only measures. The second writes into a buffer one byte longer for the
  // terminator, and the final resize drops that byte from the size.
  const int length = std::snprintf(nullptr, 0, "ElementImpl[tag=%s,type=%d,text=%s]", GetTagName(),
                                   type_, text_ != nullptr ? text_ : "(null)");
  buffer->resize(static_cast<std::size_t>(length) + 1);
  std::snprintf(buffer->data(), buffer->size(), "ElementImpl[tag=%s,type=%d,text=%s]", GetTagName(),
                type_, text_ != nullptr ? text_ : "(null)");
  buffer->resize(static_cast<std::size_t>(length));
  return buffer->c_str();
}

Element* ElementFactoryImpl::CreateElement(const char* tag, std::int32_t type) {
  return ParserNew<ElementImpl>(kElementImplCode, tag, type);
}

}  // namespace descparser
