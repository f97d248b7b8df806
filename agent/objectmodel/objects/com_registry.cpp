/*
 * Keeps the agent's own name-to-class table as a tree of name spaces keyed by lower-cased UTF-8
 * names, and ties it to the platform's class-object calls through Win32ComRegistryC. A name is
 * split at its first ':' or '.', whichever comes earlier: each '.' before a colon descends one
 * node, and a ':' ends the path, leaving the key. Registration first ensures the path exists, then
 * binds the key in the node found; lookup and unregistration only find, never create.
 * CreateInstanceByName tries this table first and falls back on the system's ProgIDs. The process
 * registry is created on first use and counted across InitializeComRegistry and
 * UninitializeComRegistry.
 */
#include "agent/objectmodel/objects/com_registry.h"

#include <optional>
#include <string>
#include <string_view>

#include "common/foundation/encoding_names.h"

namespace {

// The UTF-8 bytes of a StringC, lent for the holder's life.
class Utf8BytesC {
 public:
  // text_ keeps its own copy of the string, so the borrowed buffer stays valid until the
  // destructor hands it back.
  explicit Utf8BytesC(const StringC& text)
      : text_(text), buffer_(text_.GetUTF8Buffer()), length_(text_.UTF8Length()) {}
  ~Utf8BytesC() { text_.ReleaseUTF8Buffer(buffer_); }
  // A copy would hand the same buffer back twice, so copying is refused.
  Utf8BytesC(const Utf8BytesC&) = delete;
  Utf8BytesC& operator=(const Utf8BytesC&) = delete;
  std::string_view View() const { return std::string_view(buffer_, length_); }

 private:
  StringC text_;
  const char* buffer_;
  std::uint32_t length_;
};

StringC FromUtf8Bytes(std::string_view bytes) {
  return StringC::FromBytes(bytes.data(), static_cast<std::uint32_t>(bytes.size()), kEncUtf8);
}

// A name in lower case as UTF-8 bytes, as the name space keeps its names: ASCII text (every name
// the agent uses) lowered here into the holder's own buffer, any other through the foundation's
// case mapping.
class LoweredNameC {
 public:
  // A null name leaves the view empty, so it is treated as the empty name.
  explicit LoweredNameC(const plat::WCHAR* name) {
    if (name == nullptr) return;
    std::size_t length = 0;
    for (; name[length] != 0; ++length) {
      // One character at 0x80 or above sends the whole name through the foundation's lowering and
      // UTF-8 conversion instead of the byte loop.
      if (name[length] >= 0x80) {
        wide_.emplace(StringC::FromWideText(name).ToLower());
        view_ = wide_->View();
        return;
      }
    }
    char* bytes = small_;
    // Names of up to 128 characters use the inline buffer; longer ones use a heap string of the
    // same length.
    if (length > sizeof small_) {
      large_.resize(length);
      bytes = large_.data();
    }
    for (std::size_t i = 0; i < length; ++i) {
      const char c = static_cast<char>(name[i]);
      // Only 'A' to 'Z' change; every other ASCII byte is kept, so ':' and '.' survive for
      // splitting.
      bytes[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    view_ = std::string_view(bytes, length);
  }
  // view_ may point into small_, so copying or moving the holder would leave it dangling.
  LoweredNameC(const LoweredNameC&) = delete;
  LoweredNameC& operator=(const LoweredNameC&) = delete;
  std::string_view View() const { return view_; }

 private:
  char small_[128];
  std::string large_;
  std::optional<Utf8BytesC> wide_;
  std::string_view view_;
};

// The process's registry; null until the first GetComRegistry or InitializeComRegistry.
ComRegistryC* process_registry = nullptr;

}  // namespace

// ---- ComNameSpaceC

ComNameSpaceC::ComNameSpaceC() : parent_(nullptr) {}

// The node keeps its name lowered, and its UTF-8 bytes are what FindChild and the own-name checks
// compare with.
ComNameSpaceC::ComNameSpaceC(const StringC& name, ComNameSpaceC* parent)
    : name_(name.ToLower()), name_bytes_(Utf8BytesC(name_).View()), parent_(parent) {}

ComNameSpaceC::~ComNameSpaceC() = default;

ComNameSpaceC::SplitT ComNameSpaceC::Split(const StringC& name) {
  return SplitLowered(name.ToLower());
}

StringC ComNameSpaceC::LeafName(const StringC& name) { return LeafNameLowered(name.ToLower()); }

void ComNameSpaceC::EnsurePath(const StringC& name) { EnsurePathLowered(name.ToLower()); }

ComNameSpaceC* ComNameSpaceC::FindNameSpace(const StringC& name) {
  return FindNameSpaceLowered(name.ToLower());
}

ComNameSpaceC::SplitT ComNameSpaceC::SplitLowered(const StringC& lowered) {
  const Utf8BytesC bytes(lowered);
  const SplitBytesT split = SplitBytes(bytes.View());
  return SplitT{FromUtf8Bytes(split.head), FromUtf8Bytes(split.rest), split.final};
}

StringC ComNameSpaceC::LeafNameLowered(const StringC& lowered) {
  const Utf8BytesC bytes(lowered);
  return FromUtf8Bytes(LeafNameBytes(bytes.View()));
}

void ComNameSpaceC::EnsurePathLowered(const StringC& lowered) {
  EnsurePathBytes(Utf8BytesC(lowered).View());
}

ComNameSpaceC* ComNameSpaceC::FindNameSpaceLowered(const StringC& lowered) {
  return FindNameSpaceBytes(Utf8BytesC(lowered).View());
}

// Lower-casing changes no ':' or '.', so splitting the lowered name gives the lowered parts.
ComNameSpaceC::SplitBytesT ComNameSpaceC::SplitBytes(std::string_view lowered) {
  // Example: for "a.b:c" the dot comes first, giving head "a", rest "b:c", not final; then on
  // "b:c" the colon has no dot before it, giving head "b", rest "c", final.
  const std::size_t colon = lowered.find(':');
  // Without a colon the whole text is the key in the current node, so "qvt.kr.launcher.test" is
  // bound in the root under its full dotted name.
  if (colon == std::string_view::npos) return SplitBytesT{std::string_view(), lowered, true};
  const std::size_t dot = lowered.find('.');
  if (dot == std::string_view::npos || colon < dot) {
    return SplitBytesT{lowered.substr(0, colon), lowered.substr(colon + 1), true};
  }
  return SplitBytesT{lowered.substr(0, dot), lowered.substr(dot + 1), false};
}

// The key is the text after the first colon, or the whole text when there is none.
std::string_view ComNameSpaceC::LeafNameBytes(std::string_view lowered) {
  const std::size_t colon = lowered.find(':');
  return colon == std::string_view::npos ? lowered : lowered.substr(colon + 1);
}

ComNameSpaceC* ComNameSpaceC::FindChild(std::string_view head) const {
  for (const auto& child : children_) {
    if (child->name_bytes_ == head) return child.get();
  }
  return nullptr;
}

void ComNameSpaceC::EnsurePathBytes(std::string_view lowered) {
  const SplitBytesT split = SplitBytes(lowered);
  // An empty head means the rest is a bare key in this node, so no further node is needed.
  if (split.head.empty()) return;
  // The node the head names as the last step of a lookup: this one when the head is its own
  // name, else the child of that name.
  ComNameSpaceC* child = split.head == name_bytes_ ? this : FindChild(split.head);
  if (child == nullptr) {
    // Children are held by unique_ptr, so node pointers stay valid as the vector grows.
    children_.push_back(std::make_unique<ComNameSpaceC>(FromUtf8Bytes(split.head), this));
    child = children_.back().get();
  }
  // A rest without ':' or '.' splits to an empty head, which ends the recursion.
  child->EnsurePathBytes(split.rest);
}

ComNameSpaceC* ComNameSpaceC::FindNameSpaceBytes(std::string_view lowered) {
  const SplitBytesT split = SplitBytes(lowered);
  // A final head equal to this node's name resolves to this node; this is how the root, whose name
  // is empty, answers names without a colon.
  if (split.final && split.head == name_bytes_) return this;
  ComNameSpaceC* child = FindChild(split.head);
  if (child == nullptr) return nullptr;
  // A non-final head descends one level; a missing child at any level gives null, so finding never
  // creates nodes.
  return split.final ? child : child->FindNameSpaceBytes(split.rest);
}

void ComNameSpaceC::Bind(const StringC& key, const plat::CLSID& clsid) {
  BindBytes(Utf8BytesC(key).View(), clsid);
}

bool ComNameSpaceC::Unbind(const StringC& key) { return UnbindBytes(Utf8BytesC(key).View()); }

const plat::CLSID* ComNameSpaceC::Lookup(const StringC& key) {
  return LookupBytes(Utf8BytesC(key).View());
}

void ComNameSpaceC::BindBytes(std::string_view key, const plat::CLSID& clsid) {
  // Rebinding a key replaces its class, so a node holds each key at most once.
  table_.insert_or_assign(std::string(key), clsid);
}

// A key that is not bound gives false and leaves the table as it was.
bool ComNameSpaceC::UnbindBytes(std::string_view key) {
  const auto entry = table_.find(key);
  if (entry == table_.end()) return false;
  table_.erase(entry);
  return true;
}

const plat::CLSID* ComNameSpaceC::LookupBytes(std::string_view key) const {
  const auto entry = table_.find(key);
  return entry != table_.end() ? &entry->second : nullptr;
}

// ---- ComRegistryC

ComRegistryC::ComRegistryC() : root_(std::make_unique<ComNameSpaceC>()) {}

ComRegistryC::~ComRegistryC() = default;

// The base ignores the threading model and runs the plain Initialize.
plat::HRESULT ComRegistryC::InitializeEx(std::int32_t /*threading_model*/) { return Initialize(); }

plat::HRESULT ComRegistryC::CreateInstanceByName(const plat::WCHAR* name, plat::REFIID iid,
                                                 void** object) {
  // A null out is refused before anything is written; otherwise the out is cleared first, so every
  // failure leaves it null.
  if (object == nullptr) return plat::E_INVALIDARG;
  *object = nullptr;
  plat::CLSID clsid = plat::GUID_NULL;
  plat::HRESULT result = plat::REGDB_E_CLASSNOTREG;
  // Example: "QVT.kR.Launcher.test" is lowered to "qvt.kr.launcher.test" and looked up in the
  // root's table; a hit creates through CreateInstance.
  if (LookupLowered(LoweredNameC(name).View(), &clsid) == plat::S_OK) {
    result = CreateInstance(clsid, iid, object);
  }
  // Only a made object ends the call here; an own-path error such as E_NOINTERFACE is dropped in
  // favour of the ProgID route's outcome.
  if (*object != nullptr) return result;
  // The system's ProgIDs: their outcome replaces an error of the own name space.
  result = plat::CLSIDFromProgID(name != nullptr ? name : u"", &clsid);
  if (plat::FAILED(result)) return result;
  return CreateInstance(clsid, iid, object);
}

plat::HRESULT ComRegistryC::RegisterName(const plat::WCHAR* name, plat::CLSID clsid) {
  RegisterLowered(LoweredNameC(name).View(), clsid);
  // Registration never fails; a null name registers the empty name.
  return plat::S_OK;
}

plat::HRESULT ComRegistryC::UnregisterName(const plat::WCHAR* name) {
  UnregisterLowered(LoweredNameC(name).View());
  return plat::S_OK;
}

plat::HRESULT ComRegistryC::LookupName(const plat::WCHAR* name, plat::CLSID* clsid) {
  if (clsid == nullptr) return plat::E_INVALIDARG;
  return LookupLowered(LoweredNameC(name).View(), clsid);
}

void ComRegistryC::RegisterName(const StringC& name, const plat::CLSID& clsid) {
  // These overloads lower through StringC::ToLower rather than through LoweredNameC's byte loop.
  RegisterLowered(Utf8BytesC(name.ToLower()).View(), clsid);
}

void ComRegistryC::UnregisterName(const StringC& name) {
  UnregisterLowered(Utf8BytesC(name.ToLower()).View());
}

plat::HRESULT ComRegistryC::LookupName(const StringC& name, plat::CLSID* clsid) {
  return LookupLowered(Utf8BytesC(name.ToLower()).View(), clsid);
}

// Ensuring the path first lets the find below reach the key's node; the null check covers a path
// the find still misses.
void ComRegistryC::RegisterLowered(std::string_view lowered, const plat::CLSID& clsid) {
  root_->EnsurePathBytes(lowered);
  ComNameSpaceC* node = root_->FindNameSpaceBytes(lowered);
  if (node != nullptr) node->BindBytes(ComNameSpaceC::LeafNameBytes(lowered), clsid);
}

void ComRegistryC::UnregisterLowered(std::string_view lowered) {
  // Unregistering an unknown name finds nothing and changes nothing.
  ComNameSpaceC* node = root_->FindNameSpaceBytes(lowered);
  if (node != nullptr) node->UnbindBytes(ComNameSpaceC::LeafNameBytes(lowered));
}

plat::HRESULT ComRegistryC::LookupLowered(std::string_view lowered, plat::CLSID* clsid) {
  ComNameSpaceC* node = root_->FindNameSpaceBytes(lowered);
  const plat::CLSID* found =
      node != nullptr ? node->LookupBytes(ComNameSpaceC::LeafNameBytes(lowered)) : nullptr;
  // A miss writes GUID_NULL, so the caller never keeps a stale class.
  if (found == nullptr) {
    *clsid = plat::GUID_NULL;
    return plat::REGDB_E_CLASSNOTREG;
  }
  *clsid = *found;
  return plat::S_OK;
}

// ---- Win32ComRegistryC

plat::HRESULT Win32ComRegistryC::Initialize() {
  // Any failure of CoInitialize becomes E_FAIL; S_FALSE, which it returns for an already
  // initialised thread, counts as success.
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
  // The out is cleared before the call, and the stored create context decides where the object is
  // made.
  return plat::CoCreateInstance(clsid, nullptr, create_context_, iid, object);
}

plat::HRESULT Win32ComRegistryC::RegisterClassObject(plat::REFCLSID clsid,
                                                     plat::IUnknown* class_object,
                                                     plat::DWORD* cookie) {
  // Uses the stored server context and registration flags; the cookie written here is what
  // RevokeClassObject takes.
  return plat::CoRegisterClassObject(clsid, class_object, server_context_, registration_flags_,
                                     cookie);
}

plat::HRESULT Win32ComRegistryC::RevokeClassObject(plat::DWORD cookie) {
  return plat::CoRevokeClassObject(cookie);
}

plat::HRESULT Win32ComRegistryC::GetClassObject(plat::REFCLSID clsid, void** factory) {
  // Asks for the class factory interface, in the stored create context.
  return plat::CoGetClassObject(clsid, create_context_, nullptr, plat::IID_IClassFactory, factory);
}

plat::HRESULT Win32ComRegistryC::InitializeEx(std::int32_t threading_model) {
  // kDefaultThreadingModel maps to apartment threading; any other value is passed on unchanged as
  // the system's COINIT flags.
  const plat::DWORD model = threading_model == kDefaultThreadingModel
                                ? plat::COINIT_APARTMENTTHREADED
                                : static_cast<plat::DWORD>(threading_model);
  return plat::FAILED(plat::CoInitializeEx(nullptr, model)) ? plat::E_FAIL : plat::S_OK;
}

namespace {

// Setters never fail; getters refuse only a null out.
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
  // The first call creates a Win32 registry and keeps one reference for the process, which this
  // function never gives back.
  if (process_registry == nullptr) {
    process_registry = new Win32ComRegistryC();
    process_registry->AddRef();  // the process's reference
  }
  return process_registry;
}

plat::HRESULT InitializeComRegistry(ComRegistryC* registry, std::int32_t threading_model) {
  // A caller's registry is installed only when none is installed yet; otherwise it is ignored and
  // the existing one, or a new Win32 registry, is used.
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
  // Example: after GetComRegistry the count is 1, and InitializeComRegistry makes it 2; Release
  // here answers 1, so only the process's reference remains, and the global is cleared before that
  // reference goes too. A second initialisation, or a module's reference, keeps the count above 1
  // and the registry installed.
  if (registry->Release() == 1) {
    process_registry = nullptr;
    registry->Release();
  }
  return result;
}
