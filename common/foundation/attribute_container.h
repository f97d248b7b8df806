// AttributeContainerC: a reference-counted bag of named attributes whose values are lists of
// strings, behind the component-model interface AttributeContainerI. Names are unique and
// compared exactly (letter case matters); attributes keep their insertion order.
//
// The text form is one line: name=value,value name=value ... Names and values are written with
// backslash escapes before the three separators and before the backslash itself, so any text
// survives writing and reading back. The separators can be chosen (ToTextWith, FromTextWith).
//
// Every AddRef and Release also moves the process-wide count of live component-model objects.
// The counts change atomically; the attributes themselves are used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>

#include "common/foundation/arrays.h"
#include "common/foundation/com_object.h"
#include "common/foundation/string_handle.h"
#include "platform/com.h"

// {CEA7A3B6-F8BB-4844-A8FE-F09812EC18F9}
inline constexpr plat::IID IID_AttributeContainerI = {
    0xCEA7A3B6, 0xF8BB, 0x4844, {0xA8, 0xFE, 0xF0, 0x98, 0x12, 0xEC, 0x18, 0xF9}};

// No attribute of that name.
inline constexpr plat::HRESULT kAttributeNotFound = plat::MakeHResult(0xE0AD0065);
// An attribute index below 0 or not below the count.
inline constexpr plat::HRESULT kAttributeIndexOutOfRange = plat::MakeHResult(0xE0AD0067);

// The attributes' value lists, at the same index as their names. The array owns the lists:
// releasing an element deletes it.
class StringArrayArrayC : public ObjArrayC {
 public:
  StringArrayArrayC() = default;
  ~StringArrayArrayC() override;

  // Deletes the StringArrayC it is given; null is ignored.
  void ReleaseElement(void* element) override;

  StringArrayC* ListAt(std::uint32_t i) const { return static_cast<StringArrayC*>(ObjectAt(i)); }
};

class AttributeContainerI : public plat::IUnknown {
 public:
  // Whether an attribute of that name exists. E_UNEXPECTED for a null out.
  virtual plat::HRESULT HasAttribute(const StringC& name, bool* exists) = 0;
  // The number of attributes. E_INVALIDARG for a null out.
  virtual plat::HRESULT GetCount(std::int32_t* count) = 0;
  // The name at the index (the out string is emptied first). E_INVALIDARG for a null out;
  // kAttributeIndexOutOfRange for an index below 0 or not below the count.
  virtual plat::HRESULT GetName(std::int32_t index, StringC* name) = 0;
  // Removes the attribute; later ones move up. E_FAIL for an empty name; kAttributeNotFound.
  virtual plat::HRESULT Remove(const StringC& name) = 0;
  // The container's own value list (not a copy), valid until the attribute is set or removed.
  // E_UNEXPECTED for an empty name or a null out; kAttributeNotFound.
  virtual plat::HRESULT GetValues(const StringC& name, StringArrayC** values) = 0;
  // The first value, or the empty string when the list is empty. GetValues's failures; then
  // E_UNEXPECTED for a null out.
  virtual plat::HRESULT GetValue(const StringC& name, StringC* value) = 0;
  // The attribute (appended when new) takes a copy of the list; a null list leaves it present
  // with no values. The caller keeps its list, which may be the attribute's own. E_UNEXPECTED
  // for an empty name.
  virtual plat::HRESULT SetValues(const StringC& name, const StringArrayC* values) = 0;
  // SetValues with a one-element list.
  virtual plat::HRESULT SetValue(const StringC& name, const StringC& value) = 0;
  // The text form with " ", "=" and ",".
  virtual plat::HRESULT ToText(StringC* text) = 0;
  // Reads the text form with " ", "=" and ",", replacing every attribute.
  virtual plat::HRESULT FromText(const StringC& text) = 0;

 protected:
  ~AttributeContainerI() = default;
};

class AttributeContainerC
    : public ComObjectT<ComOptionsT<true, plat::E_UNEXPECTED>,
                        ComIfT<AttributeContainerI, IID_AttributeContainerI>> {
 public:
  // Empty, with a reference count of 0: the creator takes the first reference with AddRef.
  AttributeContainerC() = default;
  AttributeContainerC(const AttributeContainerC&) = delete;
  AttributeContainerC& operator=(const AttributeContainerC&) = delete;

  // IUnknown or AttributeContainerI, with one more reference. E_UNEXPECTED for a null out;
  // E_NOINTERFACE (and a null *object) for any other interface. Release deletes the container
  // at 0 references.

  plat::HRESULT HasAttribute(const StringC& name, bool* exists) override;
  plat::HRESULT GetCount(std::int32_t* count) override;
  plat::HRESULT GetName(std::int32_t index, StringC* name) override;
  plat::HRESULT Remove(const StringC& name) override;
  plat::HRESULT GetValues(const StringC& name, StringArrayC** values) override;
  plat::HRESULT GetValue(const StringC& name, StringC* value) override;
  plat::HRESULT SetValues(const StringC& name, const StringArrayC* values) override;
  plat::HRESULT SetValue(const StringC& name, const StringC& value) override;
  plat::HRESULT ToText(StringC* text) override;
  plat::HRESULT FromText(const StringC& text) override;

 protected:
  // Removes every attribute, from the last to the first.
  virtual ~AttributeContainerC();

 public:
  // The text form: each attribute's escaped name, the name separator, its escaped values joined
  // with the value separator; attributes joined with the pair separator. E_INVALIDARG for a null
  // out, or for separators that are not three distinct characters other than the backslash
  // (such a text could not be read back).
  virtual plat::HRESULT ToTextWith(StringC* text, std::uint32_t pair_separator,
                                   std::uint32_t name_separator, std::uint32_t value_separator);
  // Removes every attribute, then reads the text form. E_UNEXPECTED for a piece that is not one
  // name and one value list; the attributes read before it stay. E_INVALIDARG, with nothing
  // changed, for separators ToTextWith refuses.
  virtual plat::HRESULT FromTextWith(const StringC& text, std::uint32_t pair_separator,
                                     std::uint32_t name_separator, std::uint32_t value_separator);
  // Splits the text at each separator that is preceded by an even number of backslashes; the
  // pieces keep their backslashes. An empty text gives one empty piece. E_INVALIDARG for a null
  // out.
  virtual plat::HRESULT SplitUnescaped(const StringC& text, std::uint32_t separator,
                                       std::unique_ptr<StringArrayC>* pieces);

 private:
  // The index of the name, compared exactly; false (and *index the count) when absent.
  bool FindIndex(const StringC& name, std::uint32_t* index) const;
  // Removes the attribute at the index, deleting its list.
  void RemoveAt(std::uint32_t index);
  void RemoveAll();

  StringArrayC names_;
  StringArrayArrayC values_;  // same count as names_
};
