// The XML document model: the small tree through which the agent writes and reads its own XML
// files. Three interfaces (XmlNodeI, XmlParentI, XmlDocumentI) are the contract between a tree,
// the writer, which walks it through XmlNodeI::Accept, and the reader, which builds it through
// the building operations of XmlNodeI. The ready-made classes below leave the element name (and
// a document's identifiers) to the concrete element classes derived from them.
//
// The tree keeps elements, attributes and character data only; entity references are accepted
// and dropped. Nodes own what is handed to them: deleting a node deletes its children,
// attributes and text.
#pragma once

#include <cstdint>

#include "common/foundation/arrays.h"
#include "common/foundation/hash_table.h"
#include "common/foundation/string_handle.h"

class XmlOutputStreamI;

// Status codes of the model. None of them is reported here; the builder of the tree stops and
// returns the code.
inline constexpr std::uint32_t kXmlNoAttributesOnText = 0xE0CC0005;  // SetAttribute on a text node
inline constexpr std::uint32_t kXmlNoChildrenOnLeaf = 0xE0CC0006;    // AddChild on a leaf
inline constexpr std::uint32_t kXmlNoTextHere = 0xE0CC0007;  // text in a node that holds none

class XmlNodeI {
 public:
  // Deletes everything the node owns.
  virtual ~XmlNodeI() = default;
  virtual void GetName(StringC* name) = 0;
  [[nodiscard]] virtual std::uint32_t SetAttribute(const StringC& name, const StringC& value) = 0;
  // On success the receiver owns the child; a refused child stays with the caller.
  [[nodiscard]] virtual std::uint32_t AddChild(XmlNodeI* child) = 0;
  [[nodiscard]] virtual std::uint32_t AddText(const StringC& text) = 0;
  [[nodiscard]] virtual std::uint32_t AddEntityReference(const StringC& name) = 0;
  // Presents the node's attributes, children and text to the visitor.
  virtual std::uint32_t Accept(XmlOutputStreamI* visitor) = 0;
};

class XmlParentI : public XmlNodeI {
 public:
  virtual std::uint32_t GetChildCount() = 0;
  // Null when the index is not below the count; the tree keeps ownership.
  virtual XmlNodeI* GetChild(std::uint32_t index) = 0;
};

class XmlDocumentI {
 public:
  virtual ~XmlDocumentI() = default;
  virtual XmlParentI* GetRoot() = 0;
  // The document type's identifiers; empty for none.
  virtual void GetPublicId(StringC* id) = 0;
  virtual void GetSystemId(StringC* id) = 0;
};

// Marks nodes that carry text; it has no operations.
class XmlTextC {};

// One attribute: a name and a value.
class XmlAttributeC {
 public:
  XmlAttributeC(const StringC& name, const StringC& value) : name_(name), value_(value) {}

  const StringC& Name() const { return name_; }
  StringC GetValue() const { return value_; }
  const StringC& Value() const { return value_; }
  void SetValue(const StringC& value) { value_ = value; }

 private:
  StringC name_;  // the hash key of a mapped attribute
  StringC value_;
};

class XmlAttributeMapC;

// An attribute as an element of XmlAttributeMapC, keyed by its name (a const StringC*), with
// its place in the order of setting.
class XmlMappedAttributeC : public XmlAttributeC, public HashElemI {
 public:
  XmlMappedAttributeC(const StringC& name, const StringC& value, std::uint32_t order)
      : XmlAttributeC(name, value), order_(order) {}

  std::uint32_t Order() const { return order_; }

  LinkWord* NextLink() override { return &link_; }
  std::uint32_t* HashWord() override { return &hash_; }
  const void* Key() override { return &Name(); }
  // Exact comparison, letter case included.
  bool KeyEquals(const void* key, HashTableC* table) override;
  // An attribute that its map holds in its own storage is only destroyed.
  void DeleteObject() override;

 private:
  friend class XmlAttributeMapC;

  LinkWord link_ = 0;
  std::uint32_t hash_ = 0;
  std::uint32_t order_;
  XmlAttributeMapC* held_by_ = nullptr;  // the map whose storage holds the attribute, if any
};

// The attributes of an element, one per name; names are compared exactly. The map owns its
// attributes and releases them through DeleteObject. They are written in the order in which
// their names were first set, so that a file loaded and saved again keeps its bytes (the
// table's own order changes as it grows, and puts the newest of a bucket first).
//
// An element has a few attributes, and a document thousands of elements: the first attributes
// of a map are kept in the map's own storage, so that they cost no allocation of their own and
// are written without looking through the table.
class XmlAttributeMapC : public HashTableC {
 public:
  XmlAttributeMapC() = default;
  ~XmlAttributeMapC() override { DeleteAll(); }

  // HashText over the name's UTF-8 bytes; the key is a const StringC*.
  std::uint32_t HashKey(const void* key) override;
  // Replaces the value of an attribute of the same name, which keeps its place. Always 0.
  std::uint32_t SetMappedAttribute(const StringC& name, const StringC& value);
  // Gives every attribute to XmlOutputStreamI::WriteAttribute in the order of setting; the
  // results are not examined.
  void AcceptAttributes(XmlOutputStreamI* visitor);

 private:
  friend class XmlMappedAttributeC;
  static constexpr std::uint32_t kHeldAttributes = 4;

  // Whether the table holds exactly the attributes of the map's own storage, in their order.
  bool HoldsOnlyOwnStorage();

  std::uint32_t next_order_ = 0;
  std::uint32_t held_count_ = 0;  // slots of the storage used
  bool held_destroyed_ = false;   // an attribute of the storage was destroyed
  alignas(XmlMappedAttributeC) unsigned char held_[kHeldAttributes][sizeof(XmlMappedAttributeC)];
};

// An element with an ordered list of children that it owns.
class XmlParentC : public XmlParentI, public ObjArrayC {
 public:
  XmlParentC() = default;
  // Deletes the children from the last to the first.
  ~XmlParentC() override;

  std::uint32_t AddChild(XmlNodeI* child) override;
  std::uint32_t Accept(XmlOutputStreamI* visitor) override;
  std::uint32_t GetChildCount() override { return ObjArrayC::Count(); }
  XmlNodeI* GetChild(std::uint32_t index) override;
  // The node lists release an element by deleting the node.
  void ReleaseElement(void* element) override;

 protected:
  // Deletes the children from the last to the first.
  void DeleteChildren();
};

// An element with children and attributes; it holds no text.
class XmlParentAndAttrsC : public XmlParentC, public XmlAttributeMapC {
 public:
  // The children go first (XmlParentC), then the attributes.
  ~XmlParentAndAttrsC() override;

  std::uint32_t SetAttribute(const StringC& name, const StringC& value) override;
  std::uint32_t AddText(const StringC& text) override;
  std::uint32_t AddEntityReference(const StringC& name) override;
  std::uint32_t Accept(XmlOutputStreamI* visitor) override;
};

// A leaf element with attributes only.
class XmlChildAndAttrsC : public XmlNodeI, public XmlAttributeMapC {
 public:
  std::uint32_t SetAttribute(const StringC& name, const StringC& value) override;
  std::uint32_t AddChild(XmlNodeI* child) override;
  std::uint32_t AddText(const StringC& text) override;
  std::uint32_t AddEntityReference(const StringC& name) override;
  std::uint32_t Accept(XmlOutputStreamI* visitor) override;
};

// A leaf element holding one text; consecutive pieces of text join.
class XmlChildAndTextC : public XmlNodeI, public XmlTextC {
 public:
  std::uint32_t SetAttribute(const StringC& name, const StringC& value) override;
  std::uint32_t AddChild(XmlNodeI* child) override;
  std::uint32_t AddText(const StringC& text) override;
  std::uint32_t AddEntityReference(const StringC& name) override;
  std::uint32_t Accept(XmlOutputStreamI* visitor) override;

  const StringC& Text() const { return text_; }

 private:
  StringC text_;
};

// A document that is at the same time its root element (GetRoot gives its own XmlParentI part),
// with the root's attributes and children. The root's name and the identifiers are the derived
// document's.
class XmlDocumentC : public XmlDocumentI,
                     public XmlParentI,
                     public XmlAttributeMapC,
                     public ObjArrayC {
 public:
  XmlDocumentC() = default;
  // Deletes the children from the last to the first, then the attributes.
  ~XmlDocumentC() override;

  XmlParentI* GetRoot() override { return this; }

  std::uint32_t SetAttribute(const StringC& name, const StringC& value) override;
  std::uint32_t AddChild(XmlNodeI* child) override;
  std::uint32_t AddText(const StringC& text) override;
  std::uint32_t AddEntityReference(const StringC& name) override;
  std::uint32_t Accept(XmlOutputStreamI* visitor) override;
  std::uint32_t GetChildCount() override { return ObjArrayC::Count(); }
  XmlNodeI* GetChild(std::uint32_t index) override;
  void ReleaseElement(void* element) override;
};
