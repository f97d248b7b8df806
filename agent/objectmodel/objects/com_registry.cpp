#include "agent/objectmodel/objects/com_registry.h"

#include "common/foundation/encoding_names.h"

namespace {

const StringC& Colon() {
  static const StringC* colon = new StringC(StringC::FromText(":", kEncAscii));
  return *colon;
}

StringC NameOf(const plat::WCHAR* name) { return StringC::FromWideText(name); }

// The process's registry; null until the first GetComRegistry or InitializeComRegistry.
ComRegistryC* process_registry = nullptr;

}  // namespace

// ---- ComNameSpaceC

ComNameSpaceC::ComNameSpaceC() : parent_(nullptr) {}

ComNameSpaceC::ComNameSpaceC(const StringC& name, ComNameSpaceC* parent)
    : name_(name.ToLower()), parent_(parent) {}

ComNameSpaceC::~ComNameSpaceC() = default;

ComNameSpaceC::SplitT ComNameSpaceC::Split(const StringC& name) {
  const std::int32_t colon = name.FindChar(':');
  if (colon < 0) return SplitT{StringC(), name.ToLower(), true};
  const std::int32_t dot = name.FindChar('.');
  if (dot < 0 || colon < dot) {
    return SplitT{name.Left(colon).ToLower(), name.Substring(colon + 1).ToLower(), true};
  }
  return SplitT{name.Left(dot).ToLower(), name.Substring(dot + 1).ToLower(), false};
}

StringC ComNameSpaceC::LeafName(const StringC& name) {
  const std::int32_t colon = name.FindChar(':');
  return (colon < 0 ? name : name.Substring(colon + 1)).ToLower();
}

ComNameSpaceC* ComNameSpaceC::FindChild(const StringC& head) const {
  for (const auto& child : children_) {
    if (child->name_ == head) return child.get();
  }
  return nullptr;
}

void ComNameSpaceC::EnsurePath(const StringC& name) {
  const SplitT split = Split(name);
  if (split.head.IsEmpty()) return;
  ComNameSpaceC* child = FindNameSpace(split.head + Colon());
  if (child == nullptr) {
    children_.push_back(std::make_unique<ComNameSpaceC>(split.head, this));
    child = children_.back().get();
  }
  child->EnsurePath(split.rest);
}

ComNameSpaceC* ComNameSpaceC::FindNameSpace(const StringC& name) {
  const SplitT split = Split(name);
  if (split.final && split.head == name_) return this;
  ComNameSpaceC* child = FindChild(split.head);
  if (child == nullptr) return nullptr;
  return split.final ? child : child->FindNameSpace(split.rest);
}

void ComNameSpaceC::Bind(const StringC& key, const plat::CLSID& clsid) { table_.Set(key, clsid); }

bool ComNameSpaceC::Unbind(const StringC& key) { return table_.Delete(key); }

const plat::CLSID* ComNameSpaceC::Lookup(const StringC& key) { return table_.FindValue(key); }

// ---- ComRegistryC

ComRegistryC::ComRegistryC() : root_(std::make_unique<ComNameSpaceC>()) {}

ComRegistryC::~ComRegistryC() = default;

plat::HRESULT ComRegistryC::InitializeEx(std::int32_t /*threading_model*/) { return Initialize(); }

plat::HRESULT ComRegistryC::CreateInstanceByName(const plat::WCHAR* name, plat::REFIID iid,
                                                 void** object) {
  if (object == nullptr) return plat::E_INVALIDARG;
  *object = nullptr;
  plat::CLSID clsid = plat::GUID_NULL;
  plat::HRESULT result = plat::REGDB_E_CLASSNOTREG;
  if (LookupName(NameOf(name), &clsid) == plat::S_OK) result = CreateInstance(clsid, iid, object);
  if (*object != nullptr) return result;
  // The system's ProgIDs: their outcome replaces an error of the own name space.
  result = plat::CLSIDFromProgID(name != nullptr ? name : u"", &clsid);
  if (plat::FAILED(result)) return result;
  return CreateInstance(clsid, iid, object);
}

plat::HRESULT ComRegistryC::RegisterName(const plat::WCHAR* name, plat::CLSID clsid) {
  RegisterName(NameOf(name), clsid);
  return plat::S_OK;
}

plat::HRESULT ComRegistryC::UnregisterName(const plat::WCHAR* name) {
  UnregisterName(NameOf(name));
  return plat::S_OK;
}

plat::HRESULT ComRegistryC::LookupName(const plat::WCHAR* name, plat::CLSID* clsid) {
  if (clsid == nullptr) return plat::E_INVALIDARG;
  return LookupName(NameOf(name), clsid);
}

void ComRegistryC::RegisterName(const StringC& name, const plat::CLSID& clsid) {
  root_->EnsurePath(name);
  ComNameSpaceC* node = root_->FindNameSpace(name);
  if (node != nullptr) node->Bind(ComNameSpaceC::LeafName(name), clsid);
}

void ComRegistryC::UnregisterName(const StringC& name) {
  ComNameSpaceC* node = root_->FindNameSpace(name);
  if (node != nullptr) node->Unbind(ComNameSpaceC::LeafName(name));
}

plat::HRESULT ComRegistryC::LookupName(const StringC& name, plat::CLSID* clsid) {
  ComNameSpaceC* node = root_->FindNameSpace(name);
  const plat::CLSID* found =
      node != nullptr ? node->Lookup(ComNameSpaceC::LeafName(name)) : nullptr;
  if (found == nullptr) {
    *clsid = plat::GUID_NULL;
    return plat::REGDB_E_CLASSNOTREG;
  }
  *clsid = *found;
  return plat::S_OK;
}

// ---- Win32ComRegistryC

plat::HRESULT Win32ComRegistryC::Initialize() {
  return plat::FAILED(plat::CoInitialize(nullptr)) ? plat::E_FAIL : plat::S_OK;
}

plat::HRESULT Win32ComRegistryC::Uninitialize() {
  plat::CoUninitialize();
  return plat::S_OK;
}

plat::HRESULT Win32ComRegistryC::CreateInstance(plat::REFCLSID clsid, plat::REFIID iid,
                                                void** object) {
  if (object == nullptr) return plat::E_INVALIDARG;
  *object = nullptr;
  return plat::CoCreateInstance(clsid, nullptr, create_context_, iid, object);
}

plat::HRESULT Win32ComRegistryC::RegisterClassObject(plat::REFCLSID clsid,
                                                     plat::IUnknown* class_object,
                                                     plat::DWORD* cookie) {
  return plat::CoRegisterClassObject(clsid, class_object, server_context_, registration_flags_,
                                     cookie);
}

plat::HRESULT Win32ComRegistryC::RevokeClassObject(plat::DWORD cookie) {
  return plat::CoRevokeClassObject(cookie);
}

plat::HRESULT Win32ComRegistryC::GetClassObject(plat::REFCLSID clsid, void** factory) {
  return plat::CoGetClassObject(clsid, create_context_, nullptr, plat::IID_IClassFactory, factory);
}

plat::HRESULT Win32ComRegistryC::InitializeEx(std::int32_t threading_model) {
  const plat::DWORD model = threading_model == kDefaultThreadingModel
                                ? plat::COINIT_APARTMENTTHREADED
                                : static_cast<plat::DWORD>(threading_model);
  return plat::FAILED(plat::CoInitializeEx(nullptr, model)) ? plat::E_FAIL : plat::S_OK;
}

namespace {

plat::HRESULT Store(plat::DWORD* slot, plat::DWORD value) {
  *slot = value;
  return plat::S_OK;
}

plat::HRESULT Give(plat::DWORD value, plat::DWORD* out) {
  if (out == nullptr) return plat::E_INVALIDARG;
  *out = value;
  return plat::S_OK;
}

}  // namespace

plat::HRESULT Win32ComRegistryC::SetCreateContext(plat::DWORD value) {
  return Store(&create_context_, value);
}
plat::HRESULT Win32ComRegistryC::GetCreateContext(plat::DWORD* value) {
  return Give(create_context_, value);
}
plat::HRESULT Win32ComRegistryC::SetServerContext(plat::DWORD value) {
  return Store(&server_context_, value);
}
plat::HRESULT Win32ComRegistryC::GetServerContext(plat::DWORD* value) {
  return Give(server_context_, value);
}
plat::HRESULT Win32ComRegistryC::SetRegistrationFlags(plat::DWORD value) {
  return Store(&registration_flags_, value);
}
plat::HRESULT Win32ComRegistryC::GetRegistrationFlags(plat::DWORD* value) {
  return Give(registration_flags_, value);
}

// ---- The process's registry

ComRegistryC* GetComRegistry() {
  if (process_registry == nullptr) {
    process_registry = new Win32ComRegistryC();
    process_registry->AddRef();  // the process's reference
  }
  return process_registry;
}

plat::HRESULT InitializeComRegistry(ComRegistryC* registry, std::int32_t threading_model) {
  if (registry != nullptr && process_registry == nullptr) {
    process_registry = registry;  // the caller's reference becomes the process's own
  } else {
    GetComRegistry();
  }
  // This initialisation's reference, which UninitializeComRegistry gives back. (The process's
  // own reference must stay apart from it, or the registry would be deleted while installed.)
  process_registry->AddRef();
  return process_registry->InitializeEx(threading_model);
}

plat::HRESULT UninitializeComRegistry() {
  ComRegistryC* registry = process_registry;
  if (registry == nullptr) return plat::S_OK;
  const plat::HRESULT result = registry->Uninitialize();
  if (registry->Release() == 1) {
    process_registry = nullptr;
    registry->Release();
  }
  return result;
}
