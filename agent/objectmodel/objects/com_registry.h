// The component registry: the one process-wide object through which every object of the agent's
// component model is created. It initialises COM for the process, creates objects by class id,
// registers and revokes class objects, and keeps a name space of its own in which names are
// bound to class ids; creation by name asks that name space first and the system's ProgIDs after.
//
// Name space. A name is placed by its first ':' and the '.'s before it: a name without ':' lives
// in the root under its whole lower-case text; "head:leaf" lives in the node "head" under the
// leaf; "a.b.c:leaf" in the node path a / b / c; with two colons the node is named by the text
// before the first one and the key is all the text after it. Names are therefore matched without
// regard to case. A name whose node path does not exist is not bound (a lookup answers
// REGDB_E_CLASSNOTREG, a removal does nothing); a name with an empty part among the dotted ones
// before its ':' (".x:y", "a..b:c") names no node at all, so binding it binds nothing.
//
// Objects of the registry follow the object model's conventions: every AddRef and Release also
// moves the process-wide count of live objects. The registry is used on the thread that
// initialised COM; only the reference counts are locked.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "agent/objectmodel/objects/guid.h"  // GuidC, which the registry's users share
#include "common/foundation/com_object.h"
#include "common/foundation/string_handle.h"
#include "common/foundation/string_hash.h"
#include "platform/com.h"

// {FA199261-85EB-11D3-9C01-004005E12D13}
inline constexpr plat::IID IID_ComRegistryI = {
    0xFA199261, 0x85EB, 0x11D3, {0x9C, 0x01, 0x00, 0x40, 0x05, 0xE1, 0x2D, 0x13}};
// {81707A51-8504-11D3-9C00-004005E12D13}
inline constexpr plat::IID IID_ComNameRegistryI = {
    0x81707A51, 0x8504, 0x11D3, {0x9C, 0x00, 0x00, 0x40, 0x05, 0xE1, 0x2D, 0x13}};
// {2F9459D1-F0B0-11D3-9A00-004005E12D13}
inline constexpr plat::IID IID_Win32ComContextI = {
    0x2F9459D1, 0xF0B0, 0x11D3, {0x9A, 0x00, 0x00, 0x40, 0x05, 0xE1, 0x2D, 0x13}};
// {20535216-EEB8-4F3E-87FA-FFCD5A5B1AC7}: the registry object itself (its primary view).
inline constexpr plat::IID IID_Win32ComRegistryC = {
    0x20535216, 0xEEB8, 0x4F3E, {0x87, 0xFA, 0xFF, 0xCD, 0x5A, 0x5B, 0x1A, 0xC7}};

// The threading model of InitializeEx that stands for COINIT_APARTMENTTHREADED.
inline constexpr std::int32_t kDefaultThreadingModel = -1;

class ComRegistryI : public plat::IUnknown {
 public:
  // CoInitialize; E_FAIL when it fails, else S_OK (also when COM was initialised already).
  virtual plat::HRESULT Initialize() = 0;
  // CoUninitialize; S_OK.
  virtual plat::HRESULT Uninitialize() = 0;
  // CoCreateInstance in the creation context; *object cleared first. E_INVALIDARG for a null out.
  virtual plat::HRESULT CreateInstance(plat::REFCLSID clsid, plat::REFIID iid, void** object) = 0;
  // CoRegisterClassObject with the server context and the registration flags; its result.
  virtual plat::HRESULT RegisterClassObject(plat::REFCLSID clsid, plat::IUnknown* class_object,
                                            plat::DWORD* cookie) = 0;
  // CoRevokeClassObject; its result.
  virtual plat::HRESULT RevokeClassObject(plat::DWORD cookie) = 0;
  // The class object's IClassFactory (CoGetClassObject in the creation context); its result.
  virtual plat::HRESULT GetClassObject(plat::REFCLSID clsid, void** factory) = 0;
  // CoInitializeEx with the model (kDefaultThreadingModel: apartment-threaded); E_FAIL when it
  // fails, else S_OK.
  virtual plat::HRESULT InitializeEx(std::int32_t threading_model) = 0;

 protected:
  ~ComRegistryI() = default;
};

class ComNameRegistryI : public plat::IUnknown {
 public:
  // An object of the class bound to the name (own name space first), else of the system's ProgID
  // of that text. E_INVALIDARG for a null out; *object cleared first. When the own name space
  // has no answer, or its class cannot be created, the ProgID's outcome is the result.
  virtual plat::HRESULT CreateInstanceByName(const plat::WCHAR* name, plat::REFIID iid,
                                             void** object) = 0;
  // Binds the name (null: the empty name) to the class, replacing an earlier binding. S_OK.
  virtual plat::HRESULT RegisterName(const plat::WCHAR* name, plat::CLSID clsid) = 0;
  // Removes the binding; S_OK whether or not the name was bound.
  virtual plat::HRESULT UnregisterName(const plat::WCHAR* name) = 0;
  // S_OK with the class, or REGDB_E_CLASSNOTREG with *clsid cleared. E_INVALIDARG for a null
  // out.
  virtual plat::HRESULT LookupName(const plat::WCHAR* name, plat::CLSID* clsid) = 0;

 protected:
  ~ComNameRegistryI() = default;
};

// The contexts the registry hands to COM. Setters store and return S_OK; getters give
// E_INVALIDARG for a null out.
class Win32ComContextI : public plat::IUnknown {
 public:
  virtual plat::HRESULT SetCreateContext(plat::DWORD value) = 0;
  virtual plat::HRESULT GetCreateContext(plat::DWORD* value) = 0;
  virtual plat::HRESULT SetServerContext(plat::DWORD value) = 0;
  virtual plat::HRESULT GetServerContext(plat::DWORD* value) = 0;
  virtual plat::HRESULT SetRegistrationFlags(plat::DWORD value) = 0;
  virtual plat::HRESULT GetRegistrationFlags(plat::DWORD* value) = 0;

 protected:
  ~Win32ComContextI() = default;
};

// One node of the name space: its lower-case name, its parent (not owned), its children in the
// order of their making, and its table from lower-case key to class id.
//
// The work is done on the names' UTF-8 bytes (a StringC's own representation): ':' and '.' are
// single bytes that no multi-byte character contains, so splitting the bytes splits the text.
class ComNameSpaceC {
 public:
  // The root: empty name, no parent.
  ComNameSpaceC();
  ComNameSpaceC(const StringC& name, ComNameSpaceC* parent);
  ComNameSpaceC(const ComNameSpaceC&) = delete;
  ComNameSpaceC& operator=(const ComNameSpaceC&) = delete;
  // Deletes the children and every entry.
  ~ComNameSpaceC();

  // One step of splitting a name: the head (empty when the name has no ':'), the rest, and
  // whether the step is the last (no '.' before the ':'). Both texts lower case.
  struct SplitT {
    StringC head;
    StringC rest;
    bool final;
  };
  static SplitT Split(const StringC& name);
  // The key of a name: the text after its first ':' (the whole name without one), lower case.
  static StringC LeafName(const StringC& name);
  // Makes the nodes the name is placed in below this one, where missing.
  void EnsurePath(const StringC& name);
  // The node the name is placed in, or null when a node of its path does not exist.
  ComNameSpaceC* FindNameSpace(const StringC& name);

  // The same for a name that is in lower case already (the registry lowers each name once).
  static SplitT SplitLowered(const StringC& lowered);
  static StringC LeafNameLowered(const StringC& lowered);
  void EnsurePathLowered(const StringC& lowered);
  ComNameSpaceC* FindNameSpaceLowered(const StringC& lowered);

  // The same on the UTF-8 bytes of a lower-case name.
  struct SplitBytesT {
    std::string_view head;
    std::string_view rest;
    bool final;
  };
  static SplitBytesT SplitBytes(std::string_view lowered);
  static std::string_view LeafNameBytes(std::string_view lowered);
  void EnsurePathBytes(std::string_view lowered);
  ComNameSpaceC* FindNameSpaceBytes(std::string_view lowered);

  // The entry's table operations; keys are leaf names.
  void Bind(const StringC& key, const plat::CLSID& clsid);
  bool Unbind(const StringC& key);
  const plat::CLSID* Lookup(const StringC& key);
  void BindBytes(std::string_view key, const plat::CLSID& clsid);
  bool UnbindBytes(std::string_view key);
  const plat::CLSID* LookupBytes(std::string_view key) const;

  const StringC& Name() const { return name_; }
  ComNameSpaceC* Parent() const { return parent_; }
  std::size_t ChildCount() const { return children_.size(); }
  std::uint32_t EntryCount() const { return static_cast<std::uint32_t>(table_.size()); }

 private:
  // Hashes a key given as std::string or as a view of one, so that looking up takes no copy.
  struct KeyHashT {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const {
      return std::hash<std::string_view>{}(key);
    }
  };

  ComNameSpaceC* FindChild(std::string_view head) const;

  StringC name_;
  std::string name_bytes_;  // name_ in UTF-8
  ComNameSpaceC* parent_;
  std::vector<std::unique_ptr<ComNameSpaceC>> children_;
  std::unordered_map<std::string, plat::CLSID, KeyHashT, std::equal_to<>> table_;
};

// The registry's common part: reference count, name space and the two interfaces. The COM
// operations of ComRegistryI are left to the derived class; InitializeEx calls Initialize.
class ComRegistryC
    : public ComObjectT<ComLiveCountT,
                        ComIfT<ComRegistryI, IID_Win32ComRegistryC, IID_ComRegistryI>,
                        ComIfT<ComNameRegistryI, IID_ComNameRegistryI>> {
 public:
  ComRegistryC();
  ComRegistryC(const ComRegistryC&) = delete;
  ComRegistryC& operator=(const ComRegistryC&) = delete;

  // IUnknown, IID_Win32ComRegistryC and ComRegistryI give the primary view, ComNameRegistryI
  // its view. E_INVALIDARG for a null out. At 0 references the registry deletes itself.

  plat::HRESULT InitializeEx(std::int32_t threading_model) override;

  plat::HRESULT CreateInstanceByName(const plat::WCHAR* name, plat::REFIID iid,
                                     void** object) override;
  plat::HRESULT RegisterName(const plat::WCHAR* name, plat::CLSID clsid) override;
  plat::HRESULT UnregisterName(const plat::WCHAR* name) override;
  plat::HRESULT LookupName(const plat::WCHAR* name, plat::CLSID* clsid) override;

  // The same by StringC.
  void RegisterName(const StringC& name, const plat::CLSID& clsid);
  void UnregisterName(const StringC& name);
  plat::HRESULT LookupName(const StringC& name, plat::CLSID* clsid);

  ComNameSpaceC& Root() { return *root_; }

 protected:
  virtual ~ComRegistryC();

 private:
  // The operations on the UTF-8 bytes of a name in lower case.
  void RegisterLowered(std::string_view lowered, const plat::CLSID& clsid);
  void UnregisterLowered(std::string_view lowered);
  plat::HRESULT LookupLowered(std::string_view lowered, plat::CLSID* clsid);

  std::unique_ptr<ComNameSpaceC> root_;
};

// The registry over this process's COM.
class Win32ComRegistryC : public ComRegistryC, public Win32ComContextI {
 public:
  // Creation context CLSCTX_INPROC_SERVER, server context CLSCTX_LOCAL_SERVER, registration
  // flags REGCLS_MULTIPLEUSE. Count 0.
  Win32ComRegistryC() = default;

  // ComRegistryC's, and Win32ComContextI (QueryOther) its view.
  plat::HRESULT QueryInterface(plat::REFIID iid, void** object) override {
    return ComRegistryC::QueryInterface(iid, object);
  }
  plat::ULONG AddRef() override { return ComRegistryC::AddRef(); }
  plat::ULONG Release() override { return ComRegistryC::Release(); }

  plat::HRESULT Initialize() override;
  plat::HRESULT Uninitialize() override;
  plat::HRESULT CreateInstance(plat::REFCLSID clsid, plat::REFIID iid, void** object) override;
  plat::HRESULT RegisterClassObject(plat::REFCLSID clsid, plat::IUnknown* class_object,
                                    plat::DWORD* cookie) override;
  plat::HRESULT RevokeClassObject(plat::DWORD cookie) override;
  plat::HRESULT GetClassObject(plat::REFCLSID clsid, void** factory) override;
  plat::HRESULT InitializeEx(std::int32_t threading_model) override;

  plat::HRESULT SetCreateContext(plat::DWORD value) override;
  plat::HRESULT GetCreateContext(plat::DWORD* value) override;
  plat::HRESULT SetServerContext(plat::DWORD value) override;
  plat::HRESULT GetServerContext(plat::DWORD* value) override;
  plat::HRESULT SetRegistrationFlags(plat::DWORD value) override;
  plat::HRESULT GetRegistrationFlags(plat::DWORD* value) override;

 protected:
  ~Win32ComRegistryC() override = default;
  void* QueryOther(plat::REFIID iid) override {
    return iid == IID_Win32ComContextI ? static_cast<Win32ComContextI*>(this) : nullptr;
  }

 private:
  plat::DWORD create_context_ = plat::CLSCTX_INPROC_SERVER;
  plat::DWORD server_context_ = plat::CLSCTX_LOCAL_SERVER;
  plat::DWORD registration_flags_ = plat::REGCLS_MULTIPLEUSE;
};

// The process's registry: made on first use (a Win32ComRegistryC) with one reference that
// belongs to the process; later calls return it without a reference.
ComRegistryC* GetComRegistry();
// Installs the given registry when there is none yet (the caller's reference becomes the
// process's own), else takes the process's registry (made when need be); then references it for
// this initialisation and calls InitializeEx(threading_model) on it, whose result is returned.
plat::HRESULT InitializeComRegistry(ComRegistryC* registry, std::int32_t threading_model);
// Uninitialize and Release on the process's registry; when only the process's own reference is
// left, that one is released too and the registry forgotten. Uninitialize's result (S_OK when
// there is no registry).
plat::HRESULT UninitializeComRegistry();
