/*
 * Implements the model's node classes. Each element kind accepts or refuses attributes, children
 * and text. Accept hands a node's attributes and then its children or text to an output visitor;
 * it does not enter children and ignores the visitor's results. Attributes live in a hash table
 * keyed by name, and each records the order in which its name was first set. The first four are
 * built in the map's own storage, so writing them can skip the table walk and the sort. Child
 * lists own their nodes and delete them last to first.
 */
#include "common/xml/xml_model.h"

#include <algorithm>
#include <new>
#include <vector>

#include "common/xml/xml_writer.h"

namespace {

// The reader hands the white space between elements to a node as one blank; a node that holds
// no text accepts exactly that and keeps nothing, and refuses every other text.
std::uint32_t AcceptBlankOnly(const StringC& text) {
  // Only a single space passes: " " gives 0, while "", two spaces or "x" give kXmlNoTextHere, and
  // nothing is stored either way.
  return text.Length() == 1 && text.CharAt(0) == ' ' ? 0 : kXmlNoTextHere;
}

// Deletes the nodes of a child list from the last to the first.
void DeleteNodes(ObjArrayC* nodes) {
  // Counting down from Count() keeps i - 1 in range and does nothing for an empty list.
  for (std::uint32_t i = nodes->Count(); i > 0; --i) nodes->RemoveAt(i - 1);
}

void AcceptChildren(XmlParentI* parent, XmlOutputStreamI* visitor) {
  // The count is read once, and each child's status is dropped, so a failing child does not stop
  // the rest.
  const std::uint32_t count = parent->GetChildCount();
  for (std::uint32_t i = 0; i < count; ++i) {
    (void)visitor->WriteNode(parent->GetChild(i));
  }
}

}  // namespace

bool XmlMappedAttributeC::KeyEquals(const void* key, HashTableC*) {
  const StringC& other = *static_cast<const StringC*>(key);
  // The length test rejects most mismatches before the full Compare; there is no case folding, so
  // "a" and "A" are different keys.
  return Name().Length() == other.Length() && Name().Compare(other) == 0;
}

std::uint32_t XmlAttributeMapC::HashKey(const void* key) {
  // The name is hashed in its UTF-8 form, so names that KeyEquals finds equal always land in the
  // same bucket.
  UTF8StringBufC bytes(*static_cast<const StringC*>(key));
  return HashText(bytes.Text());
}

void XmlMappedAttributeC::DeleteObject() {
  // A heap attribute is freed whole.
  if (held_by_ == nullptr) {
    delete this;
    return;
  }
  // A slot attribute's memory is part of the map's held_ array, so only its destructor runs. The
  // flag sends every later AcceptAttributes down the sorted path.
  held_by_->held_destroyed_ = true;
  this->~XmlMappedAttributeC();
}

std::uint32_t XmlAttributeMapC::SetMappedAttribute(const StringC& name, const StringC& value) {
  // An existing name keeps its attribute and its order number; only the value changes.
  if (HashElemI* old = Find(&name)) {
    static_cast<XmlMappedAttributeC*>(old)->SetValue(value);
    return 0;
  }
  if (held_count_ < kHeldAttributes) {
    // Slots are filled in sequence and never reused, because held_count_ does not fall on
    // deletion. The fifth new name, and any new name once all four slots are used, goes to the
    // heap.
    auto* attribute = new (held_[held_count_++]) XmlMappedAttributeC(name, value, next_order_++);
    attribute->held_by_ = this;
    Insert(attribute);
    return 0;
  }
  Insert(new XmlMappedAttributeC(name, value, next_order_++));
  return 0;
}

bool XmlAttributeMapC::HoldsOnlyOwnStorage() {
  // A count unlike held_count_ means heap attributes exist or a slot attribute has left the table.
  if (held_destroyed_ || Count() != held_count_) return false;
  for (std::uint32_t i = 0; i < held_count_; ++i) {
    // Each slot must still be linked into the table, which catches a slot attribute the table no
    // longer holds.
    if (!std::launder(reinterpret_cast<XmlMappedAttributeC*>(held_[i]))->IsLinked()) return false;
  }
  return true;
}

void XmlAttributeMapC::AcceptAttributes(XmlOutputStreamI* visitor) {
  // Fast path: slots and order numbers both start at 0 and rise together until the slots run out,
  // so slot i holds order i.
  if (HoldsOnlyOwnStorage()) {
    // The slots are used in the order of setting.
    for (std::uint32_t i = 0; i < held_count_; ++i) {
      const auto* attribute = std::launder(reinterpret_cast<const XmlMappedAttributeC*>(held_[i]));
      (void)visitor->WriteAttribute(attribute->Name(), attribute->Value());
    }
    return;
  }
  // A long list: the attributes are put in order on the stack, or in a vector for very many.
  constexpr std::uint32_t kFewAttributes = 16;
  XmlMappedAttributeC* few[kFewAttributes];
  std::vector<XmlMappedAttributeC*> many;
  XmlMappedAttributeC** attributes = few;
  // Up to 16 attributes sort on the stack; the 200 names of the model test need the vector.
  if (Count() > kFewAttributes) {
    many.resize(Count());
    attributes = many.data();
  }
  std::uint32_t found = 0;
  HashIteratorC walk(this, true);
  // Stopping at Count() keeps the walk within the array sized from it.
  for (HashElemI* element = walk.Current(nullptr); element != nullptr && found < Count();
       element = walk.NextElement()) {
    attributes[found++] = static_cast<XmlMappedAttributeC*>(element);
  }
  // Sorting by order number restores the order of first setting, which the table's bucket order
  // does not keep.
  std::sort(attributes, attributes + found,
            [](const XmlMappedAttributeC* a, const XmlMappedAttributeC* b) {
              return a->Order() < b->Order();
            });
  for (std::uint32_t i = 0; i < found; ++i) {
    (void)visitor->WriteAttribute(attributes[i]->Name(), attributes[i]->Value());
  }
}

// ---- XmlParentC -------------------------------------------------------------------------------

XmlParentC::~XmlParentC() { DeleteChildren(); }

// XmlParentAndAttrsC's destructor calls this before its attribute base is destroyed, so children
// go first. XmlParentC's destructor then calls it once more on the list.
void XmlParentC::DeleteChildren() { DeleteNodes(this); }

std::uint32_t XmlParentC::AddChild(XmlNodeI* child) {
  // Always 0: a parent accepts any node and owns it from here on.
  Add(child);
  return 0;
}

std::uint32_t XmlParentC::Accept(XmlOutputStreamI* visitor) {
  AcceptChildren(this, visitor);
  return 0;
}

XmlNodeI* XmlParentC::GetChild(std::uint32_t index) {
  return static_cast<XmlNodeI*>(ObjectAt(index));
}

// Deleting through XmlNodeI's virtual destructor also removes the child's own children, attributes
// and text.
void XmlParentC::ReleaseElement(void* element) { delete static_cast<XmlNodeI*>(element); }

// ---- XmlParentAndAttrsC -----------------------------------------------------------------------

XmlParentAndAttrsC::~XmlParentAndAttrsC() { DeleteChildren(); }

std::uint32_t XmlParentAndAttrsC::SetAttribute(const StringC& name, const StringC& value) {
  return SetMappedAttribute(name, value);
}

std::uint32_t XmlParentAndAttrsC::AddText(const StringC& text) { return AcceptBlankOnly(text); }

std::uint32_t XmlParentAndAttrsC::AddEntityReference(const StringC&) { return 0; }

std::uint32_t XmlParentAndAttrsC::Accept(XmlOutputStreamI* visitor) {
  // Attributes are presented before children.
  AcceptAttributes(visitor);
  AcceptChildren(this, visitor);
  return 0;
}

// ---- XmlChildAndAttrsC ------------------------------------------------------------------------

std::uint32_t XmlChildAndAttrsC::SetAttribute(const StringC& name, const StringC& value) {
  return SetMappedAttribute(name, value);
}

// The child is refused without taking ownership, so it stays with the caller.
std::uint32_t XmlChildAndAttrsC::AddChild(XmlNodeI*) { return kXmlNoChildrenOnLeaf; }

std::uint32_t XmlChildAndAttrsC::AddText(const StringC& text) { return AcceptBlankOnly(text); }

std::uint32_t XmlChildAndAttrsC::AddEntityReference(const StringC&) { return 0; }

std::uint32_t XmlChildAndAttrsC::Accept(XmlOutputStreamI* visitor) {
  AcceptAttributes(visitor);
  return 0;
}

// ---- XmlChildAndTextC -------------------------------------------------------------------------

std::uint32_t XmlChildAndTextC::SetAttribute(const StringC&, const StringC&) {
  return kXmlNoAttributesOnText;
}

std::uint32_t XmlChildAndTextC::AddChild(XmlNodeI*) { return kXmlNoChildrenOnLeaf; }

std::uint32_t XmlChildAndTextC::AddText(const StringC& text) {
  // Pieces join: "ab" and then "cd" leave "abcd".
  text_.Append(text);
  return 0;
}

std::uint32_t XmlChildAndTextC::AddEntityReference(const StringC&) { return 0; }

std::uint32_t XmlChildAndTextC::Accept(XmlOutputStreamI* visitor) {
  // An empty text presents nothing.
  if (!text_.IsEmpty()) (void)visitor->WriteText(text_);
  return 0;
}

// ---- XmlDocumentC -----------------------------------------------------------------------------

XmlDocumentC::~XmlDocumentC() { DeleteNodes(this); }

std::uint32_t XmlDocumentC::SetAttribute(const StringC& name, const StringC& value) {
  return SetMappedAttribute(name, value);
}

std::uint32_t XmlDocumentC::AddChild(XmlNodeI* child) {
  Add(child);
  return 0;
}

std::uint32_t XmlDocumentC::AddText(const StringC& text) { return AcceptBlankOnly(text); }

std::uint32_t XmlDocumentC::AddEntityReference(const StringC&) { return 0; }

// The order matches XmlParentAndAttrsC: the root's attributes first, then its children.
std::uint32_t XmlDocumentC::Accept(XmlOutputStreamI* visitor) {
  AcceptAttributes(visitor);
  AcceptChildren(this, visitor);
  return 0;
}

XmlNodeI* XmlDocumentC::GetChild(std::uint32_t index) {
  return static_cast<XmlNodeI*>(ObjectAt(index));
}

// XmlDocumentC's destructor deletes the children through this before the map base, whose
// destructor frees the attributes, is destroyed.
void XmlDocumentC::ReleaseElement(void* element) { delete static_cast<XmlNodeI*>(element); }
