// The element tree the description parser builds: the element interface and its implementation,
// attributes, the enumerations over children and attributes, and the element factory. Every
// object lives in the allocation registry (parser_registry.h); destructors release nothing of
// the registry's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "agent/describe/parser/parser_name.h"
#include "common/foundation/stl_containers.h"

namespace descparser {

// Element type codes (GetType).
enum ElementType : std::int32_t {
  kDocumentType = 0,
  kElementType = 1,      // a start tag
  kTextType = 2,         // character data
  kProcessingType = 3,   // a processing instruction, also the XML declaration
  kDeclarationType = 4,  // the DTD node, and "<!" with a name met in content
  kCommentType = 5,
  kChunkType = 6,  // a CDATA section, or a chunk of comment or instruction text
};

class Enumeration {
 public:
  virtual ~Enumeration() = default;
  virtual void Reset() = 0;
  virtual bool HasMoreElements() = 0;
  // The next object (an Element or an Attribute), or null at the end.
  virtual void* NextElement() = 0;
};

class Element {
 public:
  virtual ~Element() = default;
  // The empty text when there is none.
  virtual const char* GetTagName() = 0;
  virtual std::int32_t GetType() = 0;
  // A new registry text (see ElementImpl).
  virtual char* GetText() = 0;
  virtual void SetText(const char* text) = 0;
  virtual Element* GetParent() = 0;
  virtual Enumeration* GetChildren() = 0;
  virtual std::int32_t GetChildCount() = 0;
  virtual void AddChild(Element* child, Element* after) = 0;
  virtual void RemoveChild(Element* child) = 0;
  virtual Enumeration* GetAttributes() = 0;
  virtual std::int32_t GetAttributeCount() = 0;
  // The value, or null; the name is looked up in upper case.
  virtual const char* GetAttribute(const char* name) = 0;
  virtual void SetAttribute(const char* name, const char* value) = 0;
  virtual void RemoveAttribute(const char* name) = 0;
  virtual void SetParent(Element* parent) = 0;
};

// One attribute, made by the attribute enumeration.
class Attribute {
 public:
  static constexpr bool kReleasesNothing = true;
  Attribute(const Name& name, const char* value);
  virtual ~Attribute() = default;
  const char* GetName() const { return name_.GetText(); }
  const char* GetValue() const { return value_; }

 private:
  Name name_;
  char* value_;
};

class NameToValueEnum;

// An element's attributes: names to value texts, with the one enumeration over them.
class Attributes {
 public:
  Attributes();
  virtual ~Attributes() = default;

  map_NameKey& Map() { return map_; }
  // The enumeration, reset.
  Enumeration* GetEnumeration();

 private:
  map_NameKey map_;
  NameToValueEnum* enumeration_;
};

// Over an element's children; Reset moves to the first.
class ElementVectorEnum : public Enumeration {
 public:
  static constexpr bool kReleasesNothing = true;
  explicit ElementVectorEnum(const stl_VectorC* children) : children_(children) {}
  void Reset() override { current_ = children_->FirstNode(); }
  bool HasMoreElements() override { return current_ != nullptr; }
  void* NextElement() override;

 private:
  const stl_VectorC* children_;
  stl_NodeC* current_ = nullptr;
};

// Over an attribute map: each step makes a new Attribute of the current entry.
class NameToValueEnum : public Enumeration {
 public:
  static constexpr bool kReleasesNothing = true;
  explicit NameToValueEnum(const map_NameKey* map) : map_(map) {}
  void Reset() override { current_ = map_->FirstNode(); }
  bool HasMoreElements() override { return current_ != nullptr; }
  void* NextElement() override;

 private:
  const map_NameKey* map_;
  stl_NodeC* current_ = nullptr;
};

// Over at most one object; Reset does nothing, so a used wrapper stays exhausted.
class EnumWrapper : public Enumeration {
 public:
  static constexpr bool kReleasesNothing = true;
  explicit EnumWrapper(void* object) : object_(object) {}
  void Reset() override {}
  bool HasMoreElements() override { return object_ != nullptr; }
  void* NextElement() override;

 private:
  void* object_;
};

// The children, the attributes and their enumerations are made when they are first needed: text
// nodes and leaves never need them.
class ElementImpl : public Element {
 public:
  static constexpr bool kReleasesNothing = true;
  // No tag when the text is null.
  ElementImpl(const char* tag, std::int32_t type);

  const char* GetTagName() override;
  std::int32_t GetType() override { return type_; }
  // Types 2 and 6: a copy of the own text (empty when none). Others: the texts of the children
  // in order, a blank before a child's text whenever the text gathered so far is not empty.
  char* GetText() override;
  void SetText(const char* text) override;
  Element* GetParent() override { return parent_; }
  // The element's one enumeration, reset: a walk inside a walk restarts the outer one.
  Enumeration* GetChildren() override;
  std::int32_t GetChildCount() override { return children_ != nullptr ? children_->Count() : 0; }
  // Behind `after` (at the end when not found), first when `after` is this element, at the end
  // without `after`; then the child's parent is this element.
  void AddChild(Element* child, Element* after) override;
  void RemoveChild(Element* child) override;
  Enumeration* GetAttributes() override { return TheAttributes()->GetEnumeration(); }
  std::int32_t GetAttributeCount() override {
    return attributes_ != nullptr ? attributes_->Map().Count() : 0;
  }
  const char* GetAttribute(const char* name) override;
  void SetAttribute(const char* name, const char* value) override;
  // The name as given, without a change of case.
  void RemoveAttribute(const char* name) override;
  void SetParent(Element* parent) override { parent_ = parent; }

  const char* GetAttributeByName(const Name& name);
  // The previous value, or null when the name is new.
  const char* SetAttributeByName(const Name& name, const char* value);
  // "ElementImpl[tag=%s,type=%d,text=%s]" in a process-wide buffer.
  const char* ToString();

  const Name& GetTag() const { return tag_; }
  // The own text of a type 2 or 6 node without a copy; null when none.
  const char* OwnText() const { return text_; }

 private:
  stl_VectorC* TheChildren();
  Attributes* TheAttributes();

  Name tag_;
  std::int32_t type_;
  char* text_ = nullptr;
  Element* parent_ = nullptr;
  stl_VectorC* children_ = nullptr;
  Attributes* attributes_ = nullptr;
  ElementVectorEnum* children_enum_ = nullptr;
};

class ElementFactory {
 public:
  virtual ~ElementFactory() = default;
  virtual Element* CreateElement(const char* tag, std::int32_t type) = 0;
};

class ElementFactoryImpl : public ElementFactory {
 public:
  // A new ElementImpl of the type; with a copy of the tag when one is given.
  Element* CreateElement(const char* tag, std::int32_t type) override;
};

// The bytes ElementImpl::GetText has gathered in this thread so far (the blanks between texts
// included): its work, which stays linear in the subtree's text however deep the subtree nests.
std::size_t GatheredTextBytes();

// A registry copy of the text with ASCII lower-case letters turned to upper case.
char* UpperCaseCopy(const char* text);

}  // namespace descparser
