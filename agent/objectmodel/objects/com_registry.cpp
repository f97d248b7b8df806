#include "agent/objectmodel/objects/com_registry.h"

#include <string>

#include "common/foundation/encoding_names.h"

namespace {

const StringC& Colon() {
  static const StringC* colon = new StringC(StringC::FromText(":", kEncAscii));
  return *colon;
}

// The name in lower case, as the name space keeps its names: ASCII text (every name the agent
// uses) lowered here, any other through the foundation's case mapping.
StringC LoweredName(const plat::WCHAR* name) {
  if (name == nullptr) return StringC();
  char small[128];
  std::string large;
  std::size_t length = 0;
  for (; name[length] != 0; ++length) {
    if (name[length] >= 0x80) return StringC::FromWideText(name).ToLower();
  }
  char* bytes = small;
  if (length > sizeof small) {
    large.resize(length);
    bytes = large.data();
  }
  for (std::size_t i = 0; i < length; ++i) {
    const char c = static_cast<char>(name[i]);
    bytes[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return StringC::FromBytes(bytes, static_cast<std::uint32_t>(length), kEncAscii);
}

// The process's registry; null until the first GetComRegistry or InitializeComRegistry.
ComRegistryC* process_registry = nullptr;

}  // namespace

// ---- ComNameSpaceC

ComNameSpaceC::ComNameSpaceC() : parent_(nullptr) {}

ComNameSpaceC::ComNameSpaceC(const StringC& name, ComNameSpaceC* parent)
    : name_(name.ToLower()), parent_(parent) {}

ComNameSpaceC::~ComNameSpaceC() = default;

ComNameSpaceC::SplitT ComNameSpaceC::Split(const StringC& name) {
  return SplitLowered(name.ToLower());
}

StringC ComNameSpaceC::LeafName(const StringC& name) { return LeafNameLowered(name.ToLower()); }

void ComNameSpaceC::EnsurePath(const StringC& name) { EnsurePathLowered(name.ToLower()); }

ComNameSpaceC* ComNameSpaceC::FindNameSpace(const StringC& name) {
  return FindNameSpaceLowered(name.ToLower());
}

// Lower-casing changes no ':' or '.', so splitting the lowered name gives the lowered parts.
ComNameSpaceC::SplitT ComNameSpaceC::SplitLowered(const StringC& lowered) {
  const std::int32_t colon = lowered.FindChar(':');
  if (colon < 0) return SplitT{StringC(), lowered, true};
  const std::int32_t dot = lowered.FindChar('.');
  if (dot < 0 || colon < dot) {
    return SplitT{lowered.Left(colon), lowered.Substring(colon + 1), true};
  }
  return SplitT{lowered.Left(dot), lowered.Substring(dot + 1), false};
}

StringC ComNameSpaceC::LeafNameLowered(const StringC& lowered) {
  const std::int32_t colon = lowered.FindChar(':');
  return colon < 0 ? lowered : lowered.Substring(colon + 1);
}

ComNameSpaceC* ComNameSpaceC::FindChild(const StringC& head) const {
  for (const auto& child : children_) {
    if (child->name_ == head) return child.get();
  }
  return nullptr;
}

void ComNameSpaceC::EnsurePathLowered(const StringC& lowered) {
  const SplitT split = SplitLowered(lowered);
  if (split.head.IsEmpty()) return;
  ComNameSpaceC* child = FindNameSpaceLowered(split.head + Colon());
  if (child == nullptr) {
    children_.push_back(std::make_unique<ComNameSpaceC>(split.head, this));
    child = children_.back().get();
  }
  child->EnsurePathLowered(split.rest);
}

ComNameSpaceC* ComNameSpaceC::FindNameSpaceLowered(const StringC& lowered) {
  const SplitT split = SplitLowered(lowered);
  if (split.final && split.head == name_) return this;
  ComNameSpaceC* child = FindChild(split.head);
  if (child == nullptr) return nullptr;
  return split.final ? child : child->FindNameSpaceLowered(split.rest);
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
  if (LookupLowered(LoweredName(name), &clsid) == plat::S_OK) {
    result = CreateInstance(clsid, iid, object);
  }
  if (*object != nullptr) return result;
  // The system's ProgIDs: their outcome replaces an error of the own name space.
  result = plat::CLSIDFromProgID(name != nullptr ? name : u"", &clsid);
  if (plat::FAILED(result)) return result;
  return CreateInstance(clsid, iid, object);
}

plat::HRESULT ComRegistryC::RegisterName(const plat::WCHAR* name, plat::CLSID clsid) {
  RegisterLowered(LoweredName(name), clsid);
  return plat::S_OK;
}

plat::HRESULT ComRegistryC::UnregisterName(const plat::WCHAR* name) {
  UnregisterLowered(LoweredName(name));
  return plat::S_OK;
}

plat::HRESULT ComRegistryC::LookupName(const plat::WCHAR* name, plat::CLSID* clsid) {
  if (clsid == nullptr) return plat::E_INVALIDARG;
  return LookupLowered(LoweredName(name), clsid);
}

void ComRegistryC::RegisterName(const StringC& name, const plat::CLSID& clsid) {
  RegisterLowered(name.ToLower(), clsid);
}

void ComRegistryC::UnregisterName(const StringC& name) { UnregisterLowered(name.ToLower()); }

plat::HRESULT ComRegistryC::LookupName(const StringC& name, plat::CLSID* clsid) {
  return LookupLowered(name.ToLower(), clsid);
}

void ComRegistryC::RegisterLowered(const StringC& lowered, const plat::CLSID& clsid) {
  root_->EnsurePathLowered(lowered);
  ComNameSpaceC* node = root_->FindNameSpaceLowered(lowered);
  if (node != nullptr) node->Bind(ComNameSpaceC::LeafNameLowered(lowered), clsid);
}

void ComRegistryC::UnregisterLowered(const StringC& lowered) {
  ComNameSpaceC* node = root_->FindNameSpaceLowered(lowered);
  if (node != nullptr) node->Unbind(ComNameSpaceC::LeafNameLowered(lowered));
}

plat::HRESULT ComRegistryC::LookupLowered(const StringC& lowered, plat::CLSID* clsid) {
  ComNameSpaceC* node = root_->FindNameSpaceLowered(lowered);
  const plat::CLSID* found =
      node != nullptr ? node->Lookup(ComNameSpaceC::LeafNameLowered(lowered)) : nullptr;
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
