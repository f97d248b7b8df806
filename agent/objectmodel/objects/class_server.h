// The class server: the agent serves its own component classes inside its own process. A class
// list names each served class by class id with the function that makes its class factory;
// RegisterClassObjects registers one class object per class with the component registry, and from
// then on the registry's CreateInstance and CreateInstanceByName reach these factories.
//
// ComFactoryC is the base of every factory of the model. Its own AddRef and Release move only the
// factory's count; LockServer moves the process-wide count of live objects.
#pragma once

#include <cstdint>

#include "agent/objectmodel/objects/com_registry.h"
#include "common/foundation/com_object.h"
#include "common/foundation/string_handle.h"
#include "platform/com.h"

class ComFactoryC
    : public ComObjectT<ComOwnCountT, ComIfT<plat::IClassFactory, plat::IID_IClassFactory>> {
 public:
  // Keeps the class's version-independent name and its versioned ProgID (read by nothing else);
  // the new factory has count 1, which belongs to its creator.
  ComFactoryC(const char16_t* name, const char16_t* prog_id);
  ComFactoryC(const ComFactoryC&) = delete;
  ComFactoryC& operator=(const ComFactoryC&) = delete;

  // IUnknown and IClassFactory give the factory. E_INVALIDARG for a null out. At 0 references
  // the factory deletes itself.
  // Create() makes the object (the outer object is ignored: no aggregation); E_NOINTERFACE when
  // it makes none. The object is asked for the interface under a reference of its own, so an
  // interface it lacks gives E_NOINTERFACE and frees a new object again.
  plat::HRESULT CreateInstance(plat::IUnknown* outer, plat::REFIID iid, void** object) override;
  // TRUE raises, FALSE lowers the process-wide object count. S_OK.
  plat::HRESULT LockServer(plat::BOOL lock) override;

  // The object CreateInstance hands out: a new one with count 0 (or one the factory keeps, with
  // the references it already has), or null when none can be made.
  virtual plat::IUnknown* Create() = 0;

  const StringC& Name() const { return name_; }
  const StringC& ProgId() const { return prog_id_; }

 protected:
  ~ComFactoryC() override;

 private:
  StringC name_;
  StringC prog_id_;
};

// One served class of a class list: its id, the class object made at registration (null before;
// the entry holds the creator's reference), the registration's cookie (0: not registered) and the
// function that makes the factory (null when it cannot).
struct ComClassEntryT {
  plat::CLSID clsid;
  ComFactoryC* class_object;
  plat::DWORD cookie;
  ComFactoryC* (*creator)();
};

// Registers the class objects of a class list: a null-terminated array of entry pointers, not
// owned. The server neither revokes nor releases what it registered: the class objects serve for
// the life of the process (COM drops its references when the thread that registered them, while
// initialised, uninitialises).
class ComServerC {
 public:
  explicit ComServerC(ComClassEntryT* const* class_list) : class_list_(class_list) {}
  ComServerC(const ComServerC&) = delete;
  ComServerC& operator=(const ComServerC&) = delete;

  // In list order: an entry with a cookie is skipped (registered already); for any other the
  // creator makes the factory, the entry keeps it and the registry's RegisterClassObject fills
  // the cookie. A refused registration leaves the cookie 0, so a later call tries that entry
  // again (with a new factory: the refused one is released). S_OK.
  plat::HRESULT RegisterClassObjects(ComRegistryI* registry);

  ComClassEntryT* const* ClassList() const { return class_list_; }

 private:
  ComClassEntryT* const* class_list_;
};

// The process's class server, which the program's entry creates, owns and sets before the main
// run and clears after it; null when none is set. Not owned here.
ComServerC* GetCurrentClassServer();
void SetCurrentClassServer(ComServerC* server);
