/*
 * Implements the plain component, its attribute collection, and helpers that reach any component's
 * attributes and header line through its interfaces. The component holds one reference to its
 * collection from construction to destruction. Reads go through Lookup, which tries the
 * collection's own map first and then the header line, reached through the component's
 * InternalComponentI. Writes go through Set, which interns both texts in a process-wide pool
 * guarded by a mutex. Each trace call first checks its bit under the letter 'C'.
 */
#include "agent/objectmodel/objects/component.h"

#include <cstdint>
#include <mutex>

#include "agent/describe/lines/web_line.h"
#include "agent/objectmodel/objects/object_trace.h"
#include "agent/objectmodel/objects/task.h"
#include "common/appprefs/trace_output.h"
#include "common/foundation/encoding_names.h"
#include "common/foundation/text_conversions.h"
#include "common/runtime/com_string.h"

namespace {

// The attribute string pool: every text added to a collection, mapped to itself, kept to the
// process's end.
struct StringPool {
  std::mutex lock;
  StringMapC texts;
};

StringPool& Pool() {
  // Allocated and never deleted, so the pool outlives static destruction and a late caller still
  // finds it.
  static StringPool* pool = new StringPool();
  return *pool;
}

// The pool's copy of the text, entered when new.
StringC Intern(const StringC& text) {
  StringPool& pool = Pool();
  std::lock_guard<std::mutex> guard(pool.lock);
  // A text already pooled gives back the pooled copy, so equal texts added by different components
  // share one representation.
  if (const StringC* shared = pool.texts.Get(text)) return *shared;
  // A new text is entered as both its own key and its value.
  pool.texts.Set(text, text);
  return text;
}

plat::BSTR NewBSTR(const StringC& text) { return BSTRHolderC(text, true).Get(); }

// The component's trace bits (letter 'C').
constexpr int kTraceConstruct = 0;
constexpr int kTraceDestruct = 1;
constexpr int kTraceGetItem = 4;
constexpr int kTraceAdd = 5;
constexpr int kTraceExists = 6;
constexpr int kTraceAttach = 7;

bool Tracing(int bit) { return IsObjectTraceOn('C', bit); }

const StringC& TrueText() {
  // Never freed, like the pool, so the returned reference stays valid until the process ends.
  static const StringC* text = new StringC(StringC::FromText("True", kEncAscii));
  return *text;
}

const StringC& FalseText() {
  static const StringC* text = new StringC(StringC::FromText("False", kEncAscii));
  return *text;
}

}  // namespace

// ---- KrlComponentC

KrlComponentC::KrlComponentC()
    : attributes_(new AttributesC(this)),
      dispatch_(static_cast<QVTKRLComponentI*>(this), static_cast<QVTKRLComponentI*>(this),
                IID_QVTKRLComponentI) {
  // This reference keeps the collection alive while the component lives; each get_Attributes adds
  // a separate one for its caller.
  attributes_->AddRef();
  if (Tracing(kTraceConstruct)) TracePrintf("KrlComponentC::KrlComponentC()\n");
}

KrlComponentC::~KrlComponentC() {
  if (Tracing(kTraceDestruct)) {
    TracePrintf("KrlComponentC[%s]::~KrlComponentC()\n", Sys8StringBufC(name_).Text());
  }
  // A collection that outlives the component must not reach back into it.
  attributes_->DetachComponent();
  // Drops only the component's reference; a collection still held elsewhere lives on.
  attributes_->Release();
}

void* KrlComponentC::QueryOther(plat::REFIID iid) {
  // Only IDispatch is answered here; the other views come from the interface list of the base.
  return iid == plat::IID_IDispatch ? static_cast<plat::IDispatch*>(&dispatch_) : nullptr;
}

plat::HRESULT KrlComponentC::get_Attributes(QVTAttributeCollectionI** attributes) {
  if (attributes == nullptr) return plat::E_INVALIDARG;
  // The count is raised before the pointer is handed out, so the caller's Release balances it.
  attributes_->AddRef();
  *attributes = attributes_;
  return plat::S_OK;
}

plat::HRESULT KrlComponentC::Install() { return plat::S_OK; }

plat::HRESULT KrlComponentC::Uninstall() { return plat::S_OK; }

plat::HRESULT KrlComponentC::get_Name(plat::BSTR* name) {
  *name = NewBSTR(name_);
  return plat::S_OK;
}

plat::HRESULT KrlComponentC::put_Name(plat::BSTR name) {
  name_ = QVTStringC::FromWideText(name).ToStringC();
  return plat::S_OK;
}

plat::HRESULT KrlComponentC::get_Priority(std::uint32_t* priority) {
  *priority = priority_;
  return plat::S_OK;
}

plat::HRESULT KrlComponentC::put_Priority(std::uint32_t priority) {
  priority_ = priority;
  return plat::S_OK;
}

plat::HRESULT KrlComponentC::Reserved10(std::int32_t, std::int32_t) { return plat::S_OK; }

plat::HRESULT KrlComponentC::Reserved11(std::int32_t, std::int32_t) { return plat::S_OK; }

plat::HRESULT KrlComponentC::Attach(QVTKRLTaskI* task, const QVTStringC& sub_task_name,
                                    std::int32_t priority_offset) {
  if (Tracing(kTraceAttach)) {
    TracePrintf("KrlComponentC[%s]::Attach(%ld, %s, %ld)\n", Sys8StringBufC(name_).Text(),
                static_cast<long>(reinterpret_cast<std::intptr_t>(task)), sub_task_name.CStr(),
                static_cast<long>(priority_offset));
  }
  if (priority_offset != 0) {
    (void)put_Priority(kDefaultComponentPriority + static_cast<std::uint32_t>(priority_offset));
  }
  if (task == nullptr) return plat::E_UNEXPECTED;
  QVTStringC path = sub_task_name;
  QVTKRLTaskI* sub_task = nullptr;
  (void)task->FindTask(path.ToBSTR(), &sub_task);
  if (sub_task == nullptr) return plat::E_UNEXPECTED;
  const plat::HRESULT result = sub_task->AddComponent(this);
  // FindTask's reference is released whatever AddComponent returned.
  sub_task->Release();
  return result;
}

plat::HRESULT KrlComponentC::get_HeaderLine(WebHdrC** header) {
  if (header == nullptr) return plat::E_INVALIDARG;
  *header = header_line_;
  return plat::S_OK;
}

plat::HRESULT KrlComponentC::put_HeaderLine(WebHdrC* header) {
  header_line_ = header;
  return plat::S_OK;
}

StringC KrlComponentC::GetAttribute(const StringC& name) {
  // Gives the empty text both for an absent attribute and for one set to empty; HasAttribute tells
  // the two apart.
  return GetComponentAttribute(this, name);
}

bool KrlComponentC::HasAttribute(const StringC& name) {
  QVTAttributeCollectionI* attributes = nullptr;
  if (plat::FAILED(get_Attributes(&attributes))) return false;
  std::int32_t exists = 0;
  // The result is not checked; exists stays 0 if the call does not set it.
  attributes->AttributeExists(BSTRHolderC(name, false).Get(), &exists);
  attributes->Release();
  return exists != 0;
}

void KrlComponentC::SetAttribute(const StringC& name, const StringC& value) {
  SetComponentAttribute(this, name, value);
}

void KrlComponentC::SetAttribute(const char* name, const char* value) {
  SetAttribute(FromSystem8(name), FromSystem8(value));
}

void KrlComponentC::SetBooleanAttribute(const char* name, bool flag) {
  SetBooleanAttribute(this, FromSystem8(name), flag);
}

bool KrlComponentC::GetAttribute(const char* name, StringC* value) const {
  // Reads the collection directly rather than through get_Item, so it reports presence as well as
  // the value.
  return attributes_->Lookup(FromSystem8(name), value);
}

void KrlComponentC::SetBooleanAttribute(QVTKRLComponentI* component, const StringC& name,
                                        bool flag) {
  // The shared "True" and "False" texts go through Set, which interns them like any other value.
  SetComponentAttribute(component, name, flag ? TrueText() : FalseText());
}

// ---- KrlComponentC::AttributesC

KrlComponentC::AttributesC::AttributesC(KrlComponentC* component)
    : component_(component),
      map_(false),
      dispatch_(this, static_cast<QVTAttributeCollectionI*>(this), IID_QVTAttributeCollectionI) {}

void* KrlComponentC::AttributesC::QueryOther(plat::REFIID iid) {
  return iid == plat::IID_IDispatch ? static_cast<plat::IDispatch*>(&dispatch_) : nullptr;
}

bool KrlComponentC::AttributesC::Lookup(const StringC& name, StringC* value) {
  *value = StringC();
  if (const StringC* own = map_.Get(name)) {
    *value = *own;
    return true;
  }
  // Null after DetachComponent, when the own map is the only source.
  if (component_ == nullptr) return false;
  const WebHdrC* header = GetComponentHeaderLine(component_);
  if (header == nullptr) return false;
  // The header's match ignores letter case, so "Href" finds "href" there, while the own map
  // matches only exact names.
  const WebAttributeT* attribute = header->FindAttribute(Sys8StringBufC(name).Text());
  if (attribute == nullptr) return false;
  // A header attribute without a value, such as "flag", still returns true, with the empty text.
  if (attribute->value) *value = StringC::FromText(attribute->value->c_str(), kEncSystem8);
  return true;
}

void KrlComponentC::AttributesC::Set(const StringC& name, const StringC& value) {
  // Both texts pass through the pool before entering the map; an existing name gets the new value.
  map_.Set(Intern(name), Intern(value));
}

plat::HRESULT KrlComponentC::AttributesC::get_Item(plat::BSTR name, plat::BSTR* value) {
  const StringC key = StringC::FromWideText(name);
  const bool tracing = Tracing(kTraceGetItem);
  if (tracing) {
    TracePrintf("KrlComponentC::AttributesC::get_Item(%s)\n", Sys8StringBufC(key).Text());
  }
  StringC found;
  // The bool result is dropped: an absent attribute yields the empty text and still S_OK.
  Lookup(key, &found);
  if (tracing) {
    TracePrintf("KrlComponentC::AttributesC::get_Item(%s) => %s\n", Sys8StringBufC(key).Text(),
                Sys8StringBufC(found).Text());
  }
  *value = NewBSTR(found);
  return plat::S_OK;
}

plat::HRESULT KrlComponentC::AttributesC::Unsupported(std::int32_t* value) {
  return UnsupportedCollectionOperation(value);
}

plat::HRESULT KrlComponentC::AttributesC::get_Count(std::int32_t* count) {
  return UnsupportedCollectionOperation(count);
}

plat::HRESULT KrlComponentC::AttributesC::Add(plat::BSTR name, plat::BSTR value) {
  const StringC key = StringC::FromWideText(name);
  const StringC text = StringC::FromWideText(value);
  if (Tracing(kTraceAdd)) {
    TracePrintf("KrlComponentC::AttributesC::Add(%s, %s)\n", Sys8StringBufC(key).Text(),
                Sys8StringBufC(text).Text());
  }
  Set(key, text);
  return plat::S_OK;
}

plat::HRESULT KrlComponentC::AttributesC::AttributeExists(plat::BSTR name, std::int32_t* exists) {
  if (exists == nullptr) return plat::E_INVALIDARG;
  const StringC key = StringC::FromWideText(name);
  StringC value;
  *exists = Lookup(key, &value) ? 1 : 0;
  if (Tracing(kTraceExists)) {
    TracePrintf(
        "KrlComponentC::AttributesC::AttributeExists(%s, %ld) = %ld\n", Sys8StringBufC(key).Text(),
        static_cast<long>(reinterpret_cast<std::intptr_t>(exists)), static_cast<long>(*exists));
  }
  return plat::S_OK;
}

// ---- Attribute access of any component

plat::HRESULT UnsupportedCollectionOperation(std::int32_t* value) {
  if (value == nullptr) return plat::E_INVALIDARG;
  *value = 0;
  return plat::E_NOTIMPL;
}

StringC GetComponentAttribute(QVTKRLComponentI* component, const StringC& name) {
  if (component == nullptr) return StringC();
  QVTAttributeCollectionI* attributes = nullptr;
  // A success that still gives a null collection is treated like a failure.
  if (plat::FAILED(component->get_Attributes(&attributes)) || attributes == nullptr) {
    return StringC();
  }
  plat::BSTR value = nullptr;
  const plat::HRESULT result = attributes->get_Item(BSTRHolderC(name, false).Get(), &value);
  attributes->Release();
  StringC text;
  if (plat::SUCCEEDED(result) && value != nullptr) text = StringC::FromWideText(value);
  // Freed on every path, including a failed call that left value null.
  FreeBSTR(value);
  return text;
}

void SetComponentAttribute(QVTKRLComponentI* component, const StringC& name, const StringC& value) {
  if (component == nullptr) return;
  QVTAttributeCollectionI* attributes = nullptr;
  if (plat::FAILED(component->get_Attributes(&attributes)) || attributes == nullptr) return;
  // Add's result is ignored; this setter reports nothing to its caller.
  attributes->Add(BSTRHolderC(name, false).Get(), BSTRHolderC(value, false).Get());
  attributes->Release();
}

WebHdrC* GetComponentHeaderLine(QVTKRLComponentI* component) {
  if (component == nullptr) return nullptr;
  void* internal = nullptr;
  // An object without InternalComponentI gives null here, so Lookup falls back to the own map
  // alone.
  if (plat::FAILED(component->QueryInterface(IID_InternalComponentI, &internal))) return nullptr;
  WebHdrC* header = nullptr;
  static_cast<InternalComponentI*>(internal)->get_HeaderLine(&header);
  // Only the interface reference is dropped; the header pointer is not owned and stays valid as
  // long as its owner keeps it.
  static_cast<InternalComponentI*>(internal)->Release();
  return header;
}
