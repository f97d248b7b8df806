// Components: the named, reference-counted units of work of the object model, each with a
// collection of text attributes. KrlComponentC is the plain component and the base of the
// archive (archive.h); its collection, KrlComponentC::AttributesC, implements the attribute
// collection interface QVTAttributeCollectionI that other collections of the model share.
//
// Attribute names are compared exactly (letter case matters); behind a component's own
// attributes stand those of its header line (a header line of a line-format description, whose
// names are matched without regard to case). Every name and value added to any
// collection passes through one process-wide pool, so that equal texts share one representation.
// Booleans are stored as the texts "True" and "False".
//
// Objects follow the object model's conventions: a new object has count 0, every AddRef and
// Release also moves the process-wide count of live objects, and Release at 0 deletes. An owner
// that embeds a component in its own storage AddRefs it once after construction and destroys it
// at the end of its scope.
#pragma once

#include <cstdint>

#include "common/foundation/com_object.h"
#include "common/foundation/string_handle.h"
#include "common/foundation/string_hash.h"
#include "common/log/object_dispatch.h"
#include "platform/com.h"

class QVTKRLTaskI;
class QVTStringC;
class WebHdrC;

// {3D599133-6998-11D3-9BF5-004005E12D13}
inline constexpr plat::IID IID_QVTKRLComponentI = {
    0x3D599133, 0x6998, 0x11D3, {0x9B, 0xF5, 0x00, 0x40, 0x05, 0xE1, 0x2D, 0x13}};
// {52C61802-B1BD-11D3-99EC-004005E12D13}
inline constexpr plat::IID IID_InternalComponentI = {
    0x52C61802, 0xB1BD, 0x11D3, {0x99, 0xEC, 0x00, 0x40, 0x05, 0xE1, 0x2D, 0x13}};
// {B6B615A1-9245-11D3-9C08-004005E12D13}
inline constexpr plat::IID IID_QVTAttributeCollectionI = {
    0xB6B615A1, 0x9245, 0x11D3, {0x9C, 0x08, 0x00, 0x40, 0x05, 0xE1, 0x2D, 0x13}};

// The priority of a new component.
inline constexpr std::uint32_t kDefaultComponentPriority = 100;

// Named text values.
class QVTAttributeCollectionI : public plat::IUnknown {
 public:
  // The value as a new BSTR (empty when there is none), which the caller frees. S_OK.
  virtual plat::HRESULT get_Item(plat::BSTR name, plat::BSTR* value) = 0;
  // Supported by no collection: stores 0 and gives E_NOTIMPL (E_INVALIDARG for a null out).
  virtual plat::HRESULT Unsupported(std::int32_t* value) = 0;
  virtual plat::HRESULT get_Count(std::int32_t* count) = 0;
  virtual plat::HRESULT Add(plat::BSTR name, plat::BSTR value) = 0;
  // *exists 1 when the attribute is present, else 0. E_INVALIDARG for a null out.
  virtual plat::HRESULT AttributeExists(plat::BSTR name, std::int32_t* exists) = 0;

 protected:
  ~QVTAttributeCollectionI() = default;
};

class QVTKRLComponentI : public plat::IUnknown {
 public:
  // The collection with one more reference. E_INVALIDARG for a null out.
  virtual plat::HRESULT get_Attributes(QVTAttributeCollectionI** attributes) = 0;
  virtual plat::HRESULT Install() = 0;
  virtual plat::HRESULT Uninstall() = 0;
  // A new BSTR of the name, which the caller frees.
  virtual plat::HRESULT get_Name(plat::BSTR* name) = 0;
  virtual plat::HRESULT put_Name(plat::BSTR name) = 0;
  virtual plat::HRESULT get_Priority(std::uint32_t* priority) = 0;
  virtual plat::HRESULT put_Priority(std::uint32_t priority) = 0;
  // Two operations that components do not use; 0.
  virtual plat::HRESULT Reserved10(std::int32_t first, std::int32_t second) = 0;
  virtual plat::HRESULT Reserved11(std::int32_t first, std::int32_t second) = 0;

 protected:
  ~QVTKRLComponentI() = default;
};

// The component's header line: a header line of a line-format description whose attributes
// stand behind the component's own.
class InternalComponentI : public plat::IUnknown {
 public:
  virtual plat::HRESULT get_HeaderLine(WebHdrC** header) = 0;
  virtual plat::HRESULT put_HeaderLine(WebHdrC* header) = 0;

 protected:
  ~InternalComponentI() = default;
};

class KrlComponentC
    : public ComObjectT<ComLiveCountT, ComIfT<QVTKRLComponentI, IID_QVTKRLComponentI>,
                        ComIfT<InternalComponentI, IID_InternalComponentI>> {
 public:
  // Count 0, empty name, priority 100, an empty collection (held with one reference), no header
  // line.
  KrlComponentC();
  KrlComponentC(const KrlComponentC&) = delete;
  KrlComponentC& operator=(const KrlComponentC&) = delete;
  // Releases the collection.
  virtual ~KrlComponentC();
  // Adds the component to the task's sub-task of the name (a dotted path below the task, whose
  // first part is the task's own name). A non-zero offset first sets the priority to 100 plus
  // the offset, also when the attachment then fails. E_UNEXPECTED without task or sub-task, else
  // the sub-task's AddComponent result.
  virtual plat::HRESULT Attach(QVTKRLTaskI* task, const QVTStringC& sub_task_name,
                               std::int32_t priority_offset);

  // IUnknown and QVTKRLComponentI give the component, InternalComponentI and IDispatch
  // (QueryOther) their views. E_INVALIDARG for a null out.

  plat::HRESULT get_Attributes(QVTAttributeCollectionI** attributes) override;
  // Nothing on a plain component; 0.
  plat::HRESULT Install() override;
  plat::HRESULT Uninstall() override;
  plat::HRESULT get_Name(plat::BSTR* name) override;
  // The name in the system code page.
  plat::HRESULT put_Name(plat::BSTR name) override;
  plat::HRESULT get_Priority(std::uint32_t* priority) override;
  plat::HRESULT put_Priority(std::uint32_t priority) override;
  plat::HRESULT Reserved10(std::int32_t first, std::int32_t second) override;
  plat::HRESULT Reserved11(std::int32_t first, std::int32_t second) override;

  plat::HRESULT get_HeaderLine(WebHdrC** header) override;
  plat::HRESULT put_HeaderLine(WebHdrC* header) override;

  // Attribute access through the collection.
  StringC GetAttribute(const StringC& name);
  bool HasAttribute(const StringC& name);
  void SetAttribute(const StringC& name, const StringC& value);
  // The same with texts in the system code page; GetAttribute is false when the attribute is
  // absent (the value is then emptied).
  void SetAttribute(const char* name, const char* value);
  void SetBooleanAttribute(const char* name, bool flag);
  bool GetAttribute(const char* name, StringC* value) const;
  // "True" or "False" as the attribute of any component.
  static void SetBooleanAttribute(QVTKRLComponentI* component, const StringC& name, bool flag);

  class AttributesC;

 protected:
  void* QueryOther(plat::REFIID iid) override;

 private:
  StringC name_;
  std::uint32_t priority_ = kDefaultComponentPriority;
  AttributesC* attributes_;
  WebHdrC* header_line_ = nullptr;  // not owned
  ObjectDispatchC dispatch_;
};

// The component's collection: its own map of names to values (exact names). It holds a pointer
// back to its component without a reference, through which it reaches the header line. A
// caller may keep the collection after its component is gone: the component's destructor cuts
// the back pointer, and from then on the collection answers from its own map alone.
class KrlComponentC::AttributesC final
    : public ComObjectT<ComLiveCountT,
                        ComIfT<QVTAttributeCollectionI, IID_QVTAttributeCollectionI>> {
 public:
  explicit AttributesC(KrlComponentC* component);
  AttributesC(const AttributesC&) = delete;
  AttributesC& operator=(const AttributesC&) = delete;

  // IUnknown and QVTAttributeCollectionI give the collection, IDispatch (QueryOther) its view.

  plat::HRESULT get_Item(plat::BSTR name, plat::BSTR* value) override;
  plat::HRESULT Unsupported(std::int32_t* value) override;
  // Stores 0 and gives E_NOTIMPL (E_INVALIDARG for a null out).
  plat::HRESULT get_Count(std::int32_t* count) override;
  // Enters or replaces the attribute; S_OK.
  plat::HRESULT Add(plat::BSTR name, plat::BSTR value) override;
  plat::HRESULT AttributeExists(plat::BSTR name, std::int32_t* exists) override;

  // The attribute by StringC: the own map (exact name), else the component's header line
  // (name without regard to case; a header attribute without a value reads as empty text).
  // False, with *value empty, when neither has it.
  bool Lookup(const StringC& name, StringC* value);
  void Set(const StringC& name, const StringC& value);
  // Called by the component's destructor: no header line stands behind the map any more.
  void DetachComponent() { component_ = nullptr; }

 private:
  ~AttributesC() = default;
  void* QueryOther(plat::REFIID iid) override;

  KrlComponentC* component_;
  StringMapC map_;
  ObjectDispatchC dispatch_;
};

// The answer of every collection to the operation no collection supports: stores 0 and gives
// E_NOTIMPL; E_INVALIDARG for a null out.
plat::HRESULT UnsupportedCollectionOperation(std::int32_t* value);

// The attribute of any component (null: the empty text); the empty text also when the
// collection cannot be had.
StringC GetComponentAttribute(QVTKRLComponentI* component, const StringC& name);
// Sets the attribute of any component; nothing for null.
void SetComponentAttribute(QVTKRLComponentI* component, const StringC& name, const StringC& value);
// The component's header line, or null (also for an object without InternalComponentI).
WebHdrC* GetComponentHeaderLine(QVTKRLComponentI* component);
