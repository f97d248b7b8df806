/*
 * Exercises the object model's class-serving pieces. A factory base is tested whose construction
 * and own references leave the agent's live-object count alone, while LockServer and the objects
 * it makes move that count. Also covered are the counted factory of component modules, and the
 * dispatch view that resolves names through a type library registered at run time. Further tests
 * cover the class server, which registers a null-terminated list of class entries with a registry,
 * the current-server setting and the context factory. The test doubles keep static counters of
 * live objects and factories, so each test can check that everything it made is gone by its end.
 */
#include "agent/objectmodel/objects/class_server.h"

#include <gtest/gtest.h>

#include <string>

#include "agent/objectmodel/objects/context.h"
#include "agent/objectmodel/objects/counted_factory.h"
#include "agent/objectmodel/objects/testing/object_count.h"
#include "common/foundation/com_object.h"
#include "common/foundation/testing/text.h"
#include "common/log/log_manager.h"
#include "common/log/object_dispatch.h"

namespace {

using foundation_testing::Utf8;
using objects_testing::LiveObjectCount;

// {0C5E7A10-3B2F-4D6A-8E91-5A4B3C2D1E01}, {...02}: classes the tests serve.
constexpr plat::CLSID kServedClass = {
    0x0C5E7A10, 0x3B2F, 0x4D6A, {0x8E, 0x91, 0x5A, 0x4B, 0x3C, 0x2D, 0x1E, 0x01}};
// Its entry is paired with MakeNoFactory, so it is the class the server cannot register until the
// test swaps in a real creator.
constexpr plat::CLSID kUnmadeClass = {
    0x0C5E7A10, 0x3B2F, 0x4D6A, {0x8E, 0x91, 0x5A, 0x4B, 0x3C, 0x2D, 0x1E, 0x02}};

// An object of the model's conventions that answers IUnknown only; it counts the live ones.
class ServedObject final
    : public ComObjectT<ComLiveCountT, ComIfT<plat::IUnknown, plat::IID_IUnknown>> {
 public:
  // The counter rises here and falls in the private destructor, which only the last Release
  // reaches; a test ending at zero shows no object was left.
  ServedObject() { ++alive; }
  static int alive;

 private:
  ~ServedObject() override { --alive; }
};
// Shared by all tests, so each test either compares with a value read at its start or expects zero
// at its end.
int ServedObject::alive = 0;

// A factory that makes ServedObjects, or nothing; it counts the factories made and alive.
class ServedFactory : public ComFactoryC {
 public:
  // makes chooses whether Create yields an object; made counts every construction in the process
  // and alive those not yet destroyed, which lets the server test see how many factories
  // registration created.
  explicit ServedFactory(bool makes)
      : ComFactoryC(u"Test.Served", u"Test.Served.1"), makes_(makes) {
    ++made;
    ++alive;
  }
  // A null result here is what the make-nothing test relies on to see CreateInstance answer
  // E_NOINTERFACE.
  plat::IUnknown* Create() override { return makes_ ? new ServedObject() : nullptr; }
  static int made;
  static int alive;

 private:
  ~ServedFactory() override { --alive; }
  bool makes_;
};
int ServedFactory::made = 0;
int ServedFactory::alive = 0;

// Creators for class entries; the null from MakeNoFactory leaves an entry without a class object,
// and RegisterClassObjects then leaves it unregistered.
ComFactoryC* MakeServedFactory() { return new ServedFactory(true); }
ComFactoryC* MakeNoFactory() { return nullptr; }

// A registry of the test's own, referenced for the test's life.
class ServerTestRegistry {
 public:
  // One reference taken here and given back in the destructor keeps the registry alive for the
  // holder's scope.
  ServerTestRegistry() : registry_(new Win32ComRegistryC()) { registry_->AddRef(); }
  ~ServerTestRegistry() { registry_->Release(); }
  Win32ComRegistryC* get() const { return registry_; }

 private:
  Win32ComRegistryC* registry_;
};

TEST(ComFactoryTest, CreatesObjectsWithTheFirstReferenceOnTheAskedInterface) {
  const std::int32_t live = LiveObjectCount();
  auto* factory = new ServedFactory(true);
  EXPECT_EQ(Utf8(factory->Name()), "Test.Served");
  EXPECT_EQ(Utf8(factory->ProgId()), "Test.Served.1");
  // Count 1 after construction; its own references leave the object count alone.
  EXPECT_EQ(factory->AddRef(), 2u);
  EXPECT_EQ(factory->Release(), 1u);
  void* view = nullptr;
  // QueryInterface for IClassFactory hands back the factory itself with an added reference; the
  // Release below brings the count back to the one from construction.
  EXPECT_EQ(factory->QueryInterface(plat::IID_IClassFactory, &view), plat::S_OK);
  EXPECT_EQ(view, static_cast<plat::IClassFactory*>(factory));
  factory->Release();
  // An interface the factory lacks clears the out pointer and adds no reference.
  EXPECT_EQ(factory->QueryInterface(plat::IID_IDispatch, &view), plat::E_NOINTERFACE);
  EXPECT_EQ(view, nullptr);
  EXPECT_EQ(LiveObjectCount(), live);

  void* object = nullptr;
  // The object comes back holding exactly one reference: the Release below answers 0 and brings
  // alive back to 0.
  ASSERT_EQ(factory->CreateInstance(nullptr, plat::IID_IUnknown, &object), plat::S_OK);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(ServedObject::alive, 1);
  EXPECT_EQ(LiveObjectCount(), live + 1);  // the caller's one reference
  EXPECT_EQ(static_cast<plat::IUnknown*>(object)->Release(), 0u);
  EXPECT_EQ(ServedObject::alive, 0);

  // An interface the object lacks frees it again; a null out is refused by the object.
  object = reinterpret_cast<void*>(1);
  EXPECT_EQ(factory->CreateInstance(nullptr, plat::IID_IDispatch, &object), plat::E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  // alive staying 0 after both failures shows neither leaves an object behind.
  EXPECT_EQ(factory->CreateInstance(nullptr, plat::IID_IUnknown, nullptr), plat::E_INVALIDARG);
  EXPECT_EQ(ServedObject::alive, 0);
  EXPECT_EQ(LiveObjectCount(), live);
  // The construction's reference is the last one, so dropping it destroys the factory and the
  // shared alive counter returns to 0.
  EXPECT_EQ(factory->Release(), 0u);
  EXPECT_EQ(ServedFactory::alive, 0);
}

// With Create returning null, the factory answers E_NOINTERFACE and clears the seeded out pointer.
TEST(ComFactoryTest, AFactoryThatMakesNothingAnswersNoInterface) {
  auto* factory = new ServedFactory(false);
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(factory->CreateInstance(nullptr, plat::IID_IUnknown, &object), plat::E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  factory->Release();
}

TEST(ComFactoryTest, LockServerMovesTheObjectCount) {
  auto* factory = new ServedFactory(true);
  const std::int32_t live = LiveObjectCount();
  // Each LockServer(1) raises the live-object count by one and each LockServer(0) lowers it: two
  // locks give live + 2, and two unlocks restore live.
  EXPECT_EQ(factory->LockServer(1), plat::S_OK);
  EXPECT_EQ(factory->LockServer(1), plat::S_OK);
  EXPECT_EQ(LiveObjectCount(), live + 2);
  EXPECT_EQ(factory->LockServer(0), plat::S_OK);
  EXPECT_EQ(factory->LockServer(0), plat::S_OK);
  EXPECT_EQ(LiveObjectCount(), live);
  factory->Release();
}

// A factory of the header-only kind that component modules use.
class CountedServedFactory final : public CountedClassFactoryC {
 protected:
  // Make is the hook the counted factory's CreateInstance uses for the object it hands out.
  plat::IUnknown* Make() override { return new ServedObject(); }
};

TEST(CountedClassFactoryTest, MakesObjectsAndGoesWithItsLastReference) {
  const std::int32_t live = LiveObjectCount();
  auto* factory = new CountedServedFactory();
  // A module's factory: neither its references nor LockServer move the agent's count.
  EXPECT_EQ(factory->AddRef(), 1u);
  EXPECT_EQ(factory->LockServer(1), plat::S_OK);
  EXPECT_EQ(factory->LockServer(0), plat::S_OK);
  EXPECT_EQ(LiveObjectCount(), live);

  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(factory->CreateInstance(nullptr, plat::IID_IDispatch, &object), plat::E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(ServedObject::alive, 0);
  // Any non-null outer unknown, here the factory itself, is refused with CLASS_E_NOAGGREGATION and
  // a cleared out pointer.
  EXPECT_EQ(factory->CreateInstance(factory, plat::IID_IUnknown, &object),
            plat::CLASS_E_NOAGGREGATION);
  EXPECT_EQ(object, nullptr);
  ASSERT_EQ(factory->CreateInstance(nullptr, plat::IID_IUnknown, &object), plat::S_OK);
  EXPECT_EQ(LiveObjectCount(), live + 1);
  EXPECT_EQ(static_cast<plat::IUnknown*>(object)->Release(), 0u);
  EXPECT_EQ(ServedObject::alive, 0);
  EXPECT_EQ(LiveObjectCount(), live);
  EXPECT_EQ(factory->Release(), 0u);
}

// {0C5E7A10-3B2F-4D6A-8E91-5A4B3C2D1E09}: the primary interface of the dispatch case's object.
constexpr plat::IID kDispatchedIid = {
    0x0C5E7A10, 0x3B2F, 0x4D6A, {0x8E, 0x91, 0x5A, 0x4B, 0x3C, 0x2D, 0x1E, 0x09}};

// The type description a module registers for kDispatchedIid: member "Run" is 7; Invoke records
// the object and member it is called for.
class DispatchedTypeInfo final : public plat::ITypeInfo {
 public:
  // Only ever reached through ITypeInfo pointers, so it answers no interface.
  plat::HRESULT QueryInterface(plat::REFIID, void** object) override {
    *object = nullptr;
    return plat::E_NOINTERFACE;
  }
  // The counts never delete, because the object is kept for the whole process; they only let a
  // test see whether references balance.
  plat::ULONG AddRef() override { return ++references; }
  plat::ULONG Release() override { return --references; }
  plat::HRESULT GetIDsOfNames(plat::WCHAR** names, plat::UINT count, plat::DISPID* ids) override {
    // Only a lookup of exactly one name, "Run" compared case-sensitively, succeeds, and it yields
    // DISPID 7.
    if (count != 1 || std::u16string(names[0]) != u"Run") return plat::DISP_E_UNKNOWNNAME;
    ids[0] = 7;
    return plat::S_OK;
  }
  plat::HRESULT Invoke(void* object, plat::DISPID member, plat::WORD, plat::DISPPARAMS*,
                       plat::VARIANT*, plat::EXCEPINFO*, plat::UINT*) override {
    // Recording the pointer Invoke receives lets the test see that the view forwards its primary
    // pointer, not the object.
    invoked_on = object;
    invoked_member = member;
    return plat::S_OK;
  }
  plat::ULONG references = 0;
  void* invoked_on = nullptr;
  plat::DISPID invoked_member = 0;
};

// The object model's type library as a module registers it: it describes kDispatchedIid only.
class DispatchedTypeLib final : public plat::ITypeLib {
 public:
  explicit DispatchedTypeLib(DispatchedTypeInfo* info) : info_(info) {}
  plat::HRESULT QueryInterface(plat::REFIID, void** object) override {
    *object = nullptr;
    return plat::E_NOINTERFACE;
  }
  plat::ULONG AddRef() override { return ++references; }
  plat::ULONG Release() override { return --references; }
  // Only kDispatchedIid resolves; the type information goes out with one added reference, which
  // the receiver gives back.
  plat::HRESULT GetTypeInfoOfGuid(plat::REFGUID guid, plat::ITypeInfo** info) override {
    *info = nullptr;
    if (guid != kDispatchedIid) return plat::TYPE_E_ELEMENTNOTFOUND;
    info_->AddRef();
    *info = info_;
    return plat::S_OK;
  }
  plat::ULONG references = 0;

 private:
  DispatchedTypeInfo* info_;
};

TEST(ObjectDispatchTest, TheDispatchViewUsesTheTypeLibraryAModuleRegistered) {
  // The type information stays cached for the rest of the process once loaded.
  static DispatchedTypeInfo* const info = new DispatchedTypeInfo();
  ServedObject* object = new ServedObject();
  object->AddRef();
  int primary = 0;  // stands for the object's primary view
  // The view serves the object through the pointer given as its primary view, and looks
  // kDispatchedIid up in the object model's type library.
  ObjectDispatchC view(object, &primary, kDispatchedIid);
  plat::WCHAR run[] = u"Run";
  plat::WCHAR* names[] = {run};
  plat::DISPID id = 0;
  plat::ITypeInfo* got = nullptr;
  // Before any library is registered, both the name lookup and GetTypeInfo answer
  // TYPE_E_LIBNOTREGISTERED.
  EXPECT_EQ(view.GetIDsOfNames(plat::IID_IUnknown, names, 1, 0, &id),
            plat::TYPE_E_LIBNOTREGISTERED);
  EXPECT_EQ(view.GetTypeInfo(0, 0, &got), plat::TYPE_E_LIBNOTREGISTERED);

  DispatchedTypeLib library(info);
  ASSERT_EQ(plat::RegisterTypeLibObject(kObjectModelTypeLibraryId, kObjectModelTypeLibraryMajor,
                                        kObjectModelTypeLibraryMinor, &library),
            plat::S_OK);
  // The view has a single type description, so only index 0 is valid.
  EXPECT_EQ(view.GetTypeInfo(1, 0, &got), plat::DISP_E_BADINDEX);
  EXPECT_EQ(view.GetIDsOfNames(plat::IID_IUnknown, names, 1, 0, &id), plat::S_OK);
  EXPECT_EQ(id, 7);
  EXPECT_EQ(view.Invoke(7, plat::IID_IUnknown, 0, plat::DISPATCH_METHOD, nullptr, nullptr, nullptr,
                        nullptr),
            plat::S_OK);
  EXPECT_EQ(info->invoked_on, &primary);
  EXPECT_EQ(info->invoked_member, 7);
  ASSERT_EQ(view.GetTypeInfo(0, 0, &got), plat::S_OK);
  EXPECT_EQ(got, info);
  got->Release();
  ASSERT_EQ(plat::UnregisterTypeLibObject(kObjectModelTypeLibraryId, kObjectModelTypeLibraryMajor,
                                          kObjectModelTypeLibraryMinor),
            plat::S_OK);
  // No reference to the library itself outlives its unregistration.
  EXPECT_EQ(library.references, 0u);
  // The view keeps the type information it loaded.
  EXPECT_EQ(view.GetIDsOfNames(plat::IID_IUnknown, names, 1, 0, &id), plat::S_OK);
  object->Release();
  // Counts cannot go below zero, so alive reaching 0 here shows the object had no reference from
  // new and the view took none; the one AddRef above was the last to go.
  EXPECT_EQ(ServedObject::alive, 0);
}

TEST(ComServerTest, RegistersEachClassOnceAndRetriesARefusedOne) {
  ServerTestRegistry registry;
  // Entries start with a null class object and a zero cookie; the list ends with a null pointer.
  ComClassEntryT served{kServedClass, nullptr, 0, &MakeServedFactory};
  ComClassEntryT unmade{kUnmadeClass, nullptr, 0, &MakeNoFactory};
  ComClassEntryT* const list[] = {&served, &unmade, nullptr};
  ComServerC server(list);
  EXPECT_EQ(server.ClassList(), list);
  const int made = ServedFactory::made;

  // The first pass registers served and keeps its factory in the entry; unmade's creator gives
  // null, so that entry stays at cookie 0.
  EXPECT_EQ(server.RegisterClassObjects(registry.get()), plat::S_OK);
  ASSERT_NE(served.cookie, 0u);
  EXPECT_NE(served.class_object, nullptr);
  EXPECT_EQ(unmade.cookie, 0u);  // a null class object is refused
  EXPECT_EQ(unmade.class_object, nullptr);
  const plat::DWORD cookie = served.cookie;
  // An entry already holding a cookie is skipped, so its cookie is unchanged and still only one
  // factory has been made.
  EXPECT_EQ(server.RegisterClassObjects(registry.get()), plat::S_OK);
  EXPECT_EQ(served.cookie, cookie);
  EXPECT_EQ(ServedFactory::made, made + 1);

  void* object = nullptr;
  // Creation through the registry reaches the served factory, while the unregistered class answers
  // REGDB_E_CLASSNOTREG.
  ASSERT_EQ(registry.get()->CreateInstance(kServedClass, plat::IID_IUnknown, &object), plat::S_OK);
  static_cast<plat::IUnknown*>(object)->Release();
  EXPECT_EQ(registry.get()->CreateInstance(kUnmadeClass, plat::IID_IUnknown, &object),
            plat::REGDB_E_CLASSNOTREG);

  // A refused registration releases its factory before the next try.
  served.cookie = 0;
  // The cleared cookie makes the server register served again, and revoking the old cookie frees
  // its class for that.
  ASSERT_EQ(registry.get()->RevokeClassObject(cookie), plat::S_OK);
  const int alive = ServedFactory::alive;
  // A real creator lets the once-refused entry register on the next pass.
  unmade.creator = &MakeServedFactory;
  EXPECT_EQ(server.RegisterClassObjects(registry.get()), plat::S_OK);
  EXPECT_NE(unmade.cookie, 0u);
  EXPECT_EQ(ServedFactory::alive, alive + 1);  // one new for each entry, the revoked one gone

  for (ComClassEntryT* entry : {&served, &unmade}) {
    // The server leaves each registered class object referenced, so the test revokes and releases
    // both itself.
    EXPECT_EQ(registry.get()->RevokeClassObject(entry->cookie), plat::S_OK);
    entry->class_object->Release();
  }
  EXPECT_EQ(ServedFactory::alive, 0);
}

TEST(ComServerTest, TheCurrentServerIsTheOneLastSet) {
  ComClassEntryT* const empty[] = {nullptr};
  ComServerC server(empty);
  ComServerC* const before = GetCurrentClassServer();
  SetCurrentClassServer(&server);
  EXPECT_EQ(GetCurrentClassServer(), &server);
  // Restoring the earlier server leaves the process setting as other tests expect it.
  SetCurrentClassServer(before);
  EXPECT_EQ(GetCurrentClassServer(), before);
}

TEST(ContextFactoryTest, MakesANewContextEachTime) {
  auto* factory = new KrlContextFactoryC();
  EXPECT_EQ(Utf8(factory->Name()), "QVT.kR.Launcher.Context");
  EXPECT_EQ(Utf8(factory->ProgId()), "QVT.kR.Launcher.Context.1");
  const std::int32_t live = LiveObjectCount();
  void* first = nullptr;
  void* second = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_QVTKRContextI, &first), plat::S_OK);
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_QVTKRContextI, &second), plat::S_OK);
  // Each CreateInstance makes a separate context object, and the first is a KrlContextC behind the
  // interface.
  EXPECT_NE(first, second);
  EXPECT_NE(dynamic_cast<KrlContextC*>(static_cast<QVTKRContextI*>(first)), nullptr);
  static_cast<QVTKRContextI*>(first)->Release();
  static_cast<QVTKRContextI*>(second)->Release();
  EXPECT_EQ(LiveObjectCount(), live);
  factory->Release();
}

}  // namespace
