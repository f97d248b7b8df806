/*
 * Tests the component registry's name space (how names are split and placed), case-blind binding,
 * replacement and removal, creation by name, the registry's interface views and contexts, and the
 * lifetime of the process-wide registry. Each test but the last makes its own Win32ComRegistryC
 * through RegistryHolder, so bindings never leak between tests. The last works on the process's
 * registry through GetComRegistry, InitializeComRegistry and UninitializeComRegistry. MadeObject
 * counts its live objects so that the creation test can check that each failed or released
 * creation leaves none behind.
 */
#include "agent/objectmodel/objects/com_registry.h"

#include <gtest/gtest.h>

#include <string>

#include "agent/objectmodel/objects/testing/class_factory.h"
#include "common/foundation/com_object.h"
#include "common/foundation/object_count.h"
#include "common/foundation/testing/text.h"

namespace {

using foundation_testing::S;
using foundation_testing::Utf8;

// {20235EC4-69AD-11D3-9BF5-004005E12D13}
constexpr plat::CLSID kTaskClass = {
    0x20235EC4, 0x69AD, 0x11D3, {0x9B, 0xF5, 0x00, 0x40, 0x05, 0xE1, 0x2D, 0x13}};
// {20235EC1-69AD-11D3-9BF5-004005E12D13}
constexpr plat::CLSID kContextClass = {
    0x20235EC1, 0x69AD, 0x11D3, {0x9B, 0xF5, 0x00, 0x40, 0x05, 0xE1, 0x2D, 0x13}};
// {9D2A40E0-5F2B-4B0C-8E51-3C7A1B2C3D01}: a class whose objects the tests make.
constexpr plat::CLSID kMadeClass = {
    0x9D2A40E0, 0x5F2B, 0x4B0C, {0x8E, 0x51, 0x3C, 0x7A, 0x1B, 0x2C, 0x3D, 0x01}};

// A registry of the test's own, referenced for the test's life.
class RegistryHolder {
 public:
  // A new registry starts at count 0. The AddRef here takes it to 1, and the Release in the
  // destructor brings it back to 0, at which the registry deletes itself.
  RegistryHolder() : registry_(new Win32ComRegistryC()) { registry_->AddRef(); }
  ~RegistryHolder() { registry_->Release(); }
  Win32ComRegistryC* operator->() const { return registry_; }
  Win32ComRegistryC* get() const { return registry_; }

 private:
  Win32ComRegistryC* registry_;
};

// The class bound to the name, or GUID_NULL when none.
plat::CLSID Lookup(Win32ComRegistryC* registry, const char16_t* name) {
  // Seeded with a real class so that a failed lookup which left the out untouched would not pass
  // as GUID_NULL.
  plat::CLSID clsid = kMadeClass;
  const plat::HRESULT result = registry->LookupName(name, &clsid);
  // Every result other than S_OK must be REGDB_E_CLASSNOTREG with the out cleared, so an unbound
  // name always returns GUID_NULL.
  if (result != plat::S_OK) {
    EXPECT_EQ(result, plat::REGDB_E_CLASSNOTREG);
    EXPECT_EQ(clsid, plat::GUID_NULL);
  }
  return clsid;
}

// Each row gives a name with its expected head, rest, final flag and leaf. For "a.b:c:d:e" the
// first ':' comes after "a.b", so the '.' before it gives head "a" and rest "b:c:d:e", not final.
// The leaf is all the text after that first ':', which is "c:d:e".
TEST(ComNameSpaceTest, SplitsAtTheFirstColonAndTheDotsBeforeIt) {
  const struct {
    const char* name;
    const char* head;
    const char* rest;
    bool final;
    const char* leaf;
  } cases[] = {
      {"QVT.kR.Launcher.Task", "", "qvt.kr.launcher.task", true, "qvt.kr.launcher.task"},
      {"Head:Leaf", "head", "leaf", true, "leaf"},
      {"Head:Leaf.x", "head", "leaf.x", true, "leaf.x"},
      {"A.B.C:Leaf", "a", "b.c:leaf", false, "leaf"},
      {"a:b:c", "a", "b:c", true, "b:c"},
      {"A:B:C:D", "a", "b:c:d", true, "b:c:d"},
      {"a.b:c:d:e", "a", "b:c:d:e", false, "c:d:e"},
      {":x", "", "x", true, "x"},
      {".x:y", "", "x:y", false, "y"},
      {"", "", "", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Split and LeafName both lower the text, so every expected value is lower case.
    const ComNameSpaceC::SplitT split = ComNameSpaceC::Split(S(c.name));
    EXPECT_EQ(Utf8(split.head), c.head);
    EXPECT_EQ(Utf8(split.rest), c.rest);
    EXPECT_EQ(split.final, c.final);
    EXPECT_EQ(Utf8(ComNameSpaceC::LeafName(S(c.name))), c.leaf);
  }
}

// Binds every name first and only then checks them, so later names that share nodes with earlier
// ones cannot hide a misplaced node.
TEST(ComNameSpaceTest, NamesArePlacedInTheNodesTheirHeadsName) {
  const struct {
    const char* name;
    std::string node_path;  // node names from the root, joined with '/'
    const char* key;
  } cases[] = {
      {"QVT.kR.Launcher.Task", "", "qvt.kr.launcher.task"},
      {"Head:Leaf", "head", "leaf"},
      {"A.B.C:Leaf", "a/b/c", "leaf"},
      {"a:b:c", "a", "b:c"},
      {"a:B:c:D", "a", "b:c:d"},
      {"a.b:other", "a/b", "other"},
      {"a.b:c:d:e", "a/b", "c:d:e"},
      // The last step of a path that repeats its node's own name stays in that node.
      {"A.A:Self", "a", "self"},
  };
  RegistryHolder registry;
  for (const auto& c : cases) registry->RegisterName(S(c.name), kMadeClass);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ComNameSpaceC* node = registry->Root().FindNameSpace(S(c.name));
    ASSERT_NE(node, nullptr);
    std::string path;
    // Walks up from the found node and stops at the root, so the root's empty name never enters
    // the path and a name held in the root gives "".
    for (ComNameSpaceC* n = node; n->Parent() != nullptr; n = n->Parent()) {
      path = Utf8(n->Name()) + (path.empty() ? "" : "/" + path);
    }
    EXPECT_EQ(path, c.node_path);
    EXPECT_NE(node->Lookup(S(c.key)), nullptr);
  }
  // The root holds one entry and the children "head" and "a"; "a" has one child, "b".
  EXPECT_EQ(registry->Root().EntryCount(), 1u);
  // No node "a/a" is made for "A.A:Self". "a.b:other" and "a.b:c:d:e" reuse the "b" made for
  // "A.B.C:Leaf".
  EXPECT_EQ(registry->Root().ChildCount(), 2u);
  // "a:" has head "a" and an empty key, so it finds node "a" itself.
  ComNameSpaceC* a = registry->Root().FindNameSpace(S("a:"));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->ChildCount(), 1u);
}

// "Plugins:Zip" does find a node, "plugins", made as the parent of "kinds". It still misses,
// because the key "zip" is bound only in "plugins/kinds".
TEST(ComRegistryTest, NamesAreBoundWithoutRegardToCase) {
  RegistryHolder registry;
  EXPECT_EQ(registry->RegisterName(u"QVT.kR.Launcher.Task", kTaskClass), plat::S_OK);
  EXPECT_EQ(registry->RegisterName(u"Plugins.Kinds:Zip", kContextClass), plat::S_OK);
  const struct {
    const char16_t* name;
    plat::CLSID clsid;
  } cases[] = {
      {u"QVT.kR.Launcher.Task", kTaskClass},
      {u"qvt.kr.launcher.task", kTaskClass},
      {u"QVT.KR.LAUNCHER.TASK", kTaskClass},
      {u"plugins.KINDS:zip", kContextClass},
      {u"QVT.kR.Launcher.Task.1", plat::GUID_NULL},
      {u"Plugins:Zip", plat::GUID_NULL},  // another node
      {u"zip", plat::GUID_NULL},          // the root
      {u"Unknown:QVT.kR.Launcher.Task", plat::GUID_NULL},
      {u"Nowhere.At:Zip", plat::GUID_NULL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf8(StringC::FromWideText(c.name)));
    EXPECT_EQ(Lookup(registry.get(), c.name), c.clsid);
  }
  plat::CLSID clsid;
  EXPECT_EQ(registry->LookupName(u"x", nullptr), plat::E_INVALIDARG);
  // A null name is not an argument error here; it is simply a name that is not bound.
  EXPECT_EQ(registry->LookupName(nullptr, &clsid), plat::REGDB_E_CLASSNOTREG);
}

// Both names have head "kinds", so they share one node under the root. Their keys, "zip:gz:tar"
// and "zip", are told apart by the whole text after the first ':'.
TEST(ComRegistryTest, ANameWithThreeColonsIsKeyedByAllTheTextAfterTheFirst) {
  RegistryHolder registry;
  registry->RegisterName(u"Kinds:Zip:Gz:Tar", kTaskClass);
  registry->RegisterName(u"Kinds:Zip", kContextClass);
  EXPECT_EQ(Lookup(registry.get(), u"kinds:zip:gz:tar"), kTaskClass);
  EXPECT_EQ(Lookup(registry.get(), u"KINDS:ZIP"), kContextClass);
  EXPECT_EQ(Lookup(registry.get(), u"Kinds:Zip:Gz"), plat::GUID_NULL);
  // Head "zip" names a node that does not exist, so the lookup misses.
  EXPECT_EQ(Lookup(registry.get(), u"Zip:Gz:Tar"), plat::GUID_NULL);
  EXPECT_EQ(registry->Root().ChildCount(), 1u);
  EXPECT_EQ(registry->UnregisterName(u"kinds:zip:gz:TAR"), plat::S_OK);
  EXPECT_EQ(Lookup(registry.get(), u"Kinds:Zip:Gz:Tar"), plat::GUID_NULL);
  EXPECT_EQ(Lookup(registry.get(), u"Kinds:Zip"), kContextClass);
}

// Registration still answers S_OK, but nothing is bound. The root's count of 0 at the end shows
// that such names do not fall back to the root either.
TEST(ComRegistryTest, ANameWithAnEmptyDottedPartIsNeverBound) {
  RegistryHolder registry;
  for (const char16_t* name : {u".x:y", u"a..b:c", u"a.:c"}) {
    SCOPED_TRACE(Utf8(StringC::FromWideText(name)));
    EXPECT_EQ(registry->RegisterName(name, kTaskClass), plat::S_OK);
    EXPECT_EQ(Lookup(registry.get(), name), plat::GUID_NULL);
    EXPECT_EQ(registry->UnregisterName(name), plat::S_OK);
  }
  EXPECT_EQ(registry->Root().EntryCount(), 0u);
}

TEST(ComRegistryTest, ALaterBindingReplacesTheFirstAndUnbindingRemovesIt) {
  RegistryHolder registry;
  registry->RegisterName(u"Twice", kTaskClass);
  // Lowered, this is the same key "twice", so the entry count stays 1 and the class is replaced.
  registry->RegisterName(u"TWICE", kContextClass);
  EXPECT_EQ(registry->Root().EntryCount(), 1u);
  EXPECT_EQ(Lookup(registry.get(), u"twice"), kContextClass);

  registry->RegisterName(u"Node:Leaf", kTaskClass);
  // Unknown names and names of nodes that do not exist leave every binding alone.
  EXPECT_EQ(registry->UnregisterName(u"Other"), plat::S_OK);
  EXPECT_EQ(registry->UnregisterName(u"Missing:Twice"), plat::S_OK);
  // Node "node" exists but has no key "twice". The root's "twice" is in another node, so it stays
  // bound.
  EXPECT_EQ(registry->UnregisterName(u"Node:Twice"), plat::S_OK);
  EXPECT_EQ(Lookup(registry.get(), u"Twice"), kContextClass);
  EXPECT_EQ(Lookup(registry.get(), u"node:leaf"), kTaskClass);

  EXPECT_EQ(registry->UnregisterName(u"tWiCe"), plat::S_OK);
  EXPECT_EQ(Lookup(registry.get(), u"Twice"), plat::GUID_NULL);
  EXPECT_EQ(registry->UnregisterName(u"NODE:LEAF"), plat::S_OK);
  EXPECT_EQ(Lookup(registry.get(), u"Node:Leaf"), plat::GUID_NULL);
  EXPECT_EQ(registry->Root().EntryCount(), 0u);
}

// An object of kMadeClass; it counts the live ones.
class MadeObject final
    : public ComObjectT<ComOwnCountT, ComIfT<plat::IUnknown, plat::IID_IUnknown>> {
 public:
  // Shared by every test; each creation case expects it back at 0.
  MadeObject() { ++alive; }
  ~MadeObject() override { --alive; }
  static int alive;
};
int MadeObject::alive = 0;

using MadeFactory = objects_testing::TestClassFactoryC<MadeObject>;

// The factory is served under kMadeClass through COM for the whole test, and its cookie is revoked
// at the end.
TEST(ComRegistryTest, CreatesByNameThroughTheOwnNameSpaceThenTheProgIds) {
  RegistryHolder registry;
  MadeFactory factory;
  plat::DWORD cookie = 0;
  ASSERT_EQ(registry->RegisterClassObject(kMadeClass, &factory, &cookie), plat::S_OK);
  registry->RegisterName(u"Made", kMadeClass);
  registry->RegisterName(u"Unserved", kTaskClass);

  const struct {
    const char16_t* name;
    plat::REFIID iid;
    plat::HRESULT result;
  } cases[] = {
      {u"MADE", plat::IID_IUnknown, plat::S_OK},
      // The class cannot give the interface: the ProgIDs' answer (none of that text) replaces
      // the error.
      {u"Made", plat::IID_IDispatch, plat::CO_E_CLASSSTRING},
      // A bound class that no class object serves; a name bound nowhere.
      {u"Unserved", plat::IID_IUnknown, plat::CO_E_CLASSSTRING},
      {u"Unknown", plat::IID_IUnknown, plat::CO_E_CLASSSTRING},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf8(StringC::FromWideText(c.name)));
    // Seeded non-null so that each failure is seen to clear the out.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(registry->CreateInstanceByName(c.name, c.iid, &object), c.result);
    EXPECT_EQ(object != nullptr, c.result == plat::S_OK);
    // Releasing the made object must delete it, so alive returns to 0. Failed attempts must leave
    // no object alive either.
    if (object != nullptr) static_cast<plat::IUnknown*>(object)->Release();
    EXPECT_EQ(MadeObject::alive, 0);
  }
  EXPECT_EQ(registry->CreateInstanceByName(u"Made", plat::IID_IUnknown, nullptr),
            plat::E_INVALIDARG);

  // By class id, and the class object itself.
  void* object = nullptr;
  EXPECT_EQ(registry->CreateInstance(kMadeClass, plat::IID_IUnknown, &object), plat::S_OK);
  ASSERT_NE(object, nullptr);
  static_cast<plat::IUnknown*>(object)->Release();
  // The class object handed back is the very factory that was registered.
  EXPECT_EQ(registry->GetClassObject(kMadeClass, &object), plat::S_OK);
  EXPECT_EQ(object, static_cast<plat::IClassFactory*>(&factory));
  EXPECT_EQ(registry->CreateInstance(kMadeClass, plat::IID_IUnknown, nullptr), plat::E_INVALIDARG);

  EXPECT_EQ(registry->RevokeClassObject(cookie), plat::S_OK);
  // A second revoke of the same cookie fails. After it the class can no longer be created by id.
  EXPECT_EQ(registry->RevokeClassObject(cookie), plat::CO_E_OBJNOTREG);
  EXPECT_EQ(registry->CreateInstance(kMadeClass, plat::IID_IUnknown, &object),
            plat::REGDB_E_CLASSNOTREG);
}

TEST(ComRegistryTest, AnswersItsThreeViewsAndKeepsItsContexts) {
  RegistryHolder registry;
  // IncrementObjectCount returns the new count, so one less is the count before it. The matching
  // decrement restores it.
  const std::int32_t before = IncrementObjectCount() - 1;
  DecrementObjectCount();
  const struct {
    const char* what;
    plat::REFIID iid;
    void* view;
  } cases[] = {
      {"IUnknown", plat::IID_IUnknown, static_cast<ComRegistryI*>(registry.get())},
      {"own id", IID_Win32ComRegistryC, static_cast<ComRegistryI*>(registry.get())},
      {"ComRegistryI", IID_ComRegistryI, static_cast<ComRegistryI*>(registry.get())},
      {"ComNameRegistryI", IID_ComNameRegistryI, static_cast<ComNameRegistryI*>(registry.get())},
      {"Win32ComContextI", IID_Win32ComContextI, static_cast<Win32ComContextI*>(registry.get())},
      {"IDispatch", plat::IID_IDispatch, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(registry->QueryInterface(c.iid, &object),
              c.view != nullptr ? plat::S_OK : plat::E_NOINTERFACE);
    EXPECT_EQ(object, c.view);
    // All views share one reference count, so releasing through any of them balances the AddRef of
    // QueryInterface.
    if (object != nullptr) static_cast<ComRegistryI*>(registry.get())->Release();
  }
  EXPECT_EQ(registry->QueryInterface(plat::IID_IUnknown, nullptr), plat::E_INVALIDARG);
  const std::int32_t after = IncrementObjectCount() - 1;
  DecrementObjectCount();
  // The live count is unchanged, which shows that each AddRef made by QueryInterface was matched
  // by its Release.
  EXPECT_EQ(after, before);

  plat::DWORD value = 0;
  EXPECT_EQ(registry->GetCreateContext(&value), plat::S_OK);
  EXPECT_EQ(value, plat::CLSCTX_INPROC_SERVER);
  EXPECT_EQ(registry->GetServerContext(&value), plat::S_OK);
  EXPECT_EQ(value, plat::CLSCTX_LOCAL_SERVER);
  EXPECT_EQ(registry->GetRegistrationFlags(&value), plat::S_OK);
  EXPECT_EQ(value, plat::REGCLS_MULTIPLEUSE);
  // Changing one context leaves the other two as they were.
  EXPECT_EQ(registry->SetServerContext(plat::CLSCTX_INPROC_SERVER), plat::S_OK);
  EXPECT_EQ(registry->GetServerContext(&value), plat::S_OK);
  EXPECT_EQ(value, plat::CLSCTX_INPROC_SERVER);
  EXPECT_EQ(registry->GetCreateContext(nullptr), plat::E_INVALIDARG);
}

// The process registry's count as it would be after one more AddRef, taken back.
plat::ULONG CountOf(ComRegistryC* registry) {
  // Release returns the remaining count, which after the paired AddRef is the count before the
  // call.
  registry->AddRef();
  return registry->Release();
}

// Counts traced: the process's reference alone gives 1. An initialisation adds 1, making 2. The
// extra AddRef makes 3, and uninitialising drops it to 2, so the registry stays installed.
TEST(ComRegistryTest, TheProcessRegistryLivesWhileReferenced) {
  ComRegistryC* registry = GetComRegistry();
  EXPECT_EQ(GetComRegistry(), registry);
  ASSERT_EQ(CountOf(registry), 1u);  // the process's own reference

  EXPECT_EQ(InitializeComRegistry(nullptr, kDefaultThreadingModel), plat::S_OK);
  EXPECT_EQ(CountOf(registry), 2u);
  // Another reference held elsewhere keeps it installed.
  registry->AddRef();
  EXPECT_EQ(UninitializeComRegistry(), plat::S_OK);
  EXPECT_EQ(GetComRegistry(), registry);
  EXPECT_EQ(CountOf(registry), 2u);
  registry->Release();
  EXPECT_EQ(InitializeComRegistry(nullptr, kDefaultThreadingModel), plat::S_OK);
  // The count is back to 2 here. Uninitialising leaves only the process's reference, so that one
  // is released too and the registry is forgotten.
  EXPECT_EQ(UninitializeComRegistry(), plat::S_OK);

  // Only the process's reference left: it goes, and the next use makes a new one, or installs the
  // caller's.
  auto* own = new Win32ComRegistryC();
  // A new registry at 0 is taken to 1. InitializeComRegistry makes that reference the process's
  // own and adds 2.
  own->AddRef();
  EXPECT_EQ(InitializeComRegistry(own, kDefaultThreadingModel), plat::S_OK);
  EXPECT_EQ(GetComRegistry(), own);
  // This leaves only the process's reference, so the caller's registry is released and forgotten.
  EXPECT_EQ(UninitializeComRegistry(), plat::S_OK);
  EXPECT_EQ(UninitializeComRegistry(), plat::S_OK);  // none left: nothing to do
}

}  // namespace
