#include "agent/objectmodel/objects/class_server.h"

#include <gtest/gtest.h>

#include "agent/objectmodel/objects/context.h"
#include "agent/objectmodel/objects/testing/object_count.h"
#include "common/foundation/com_object.h"
#include "common/foundation/testing/text.h"

namespace {

using foundation_testing::Utf8;
using objects_testing::LiveObjectCount;

// {0C5E7A10-3B2F-4D6A-8E91-5A4B3C2D1E01}, {...02}: classes the tests serve.
constexpr plat::CLSID kServedClass = {
    0x0C5E7A10, 0x3B2F, 0x4D6A, {0x8E, 0x91, 0x5A, 0x4B, 0x3C, 0x2D, 0x1E, 0x01}};
constexpr plat::CLSID kUnmadeClass = {
    0x0C5E7A10, 0x3B2F, 0x4D6A, {0x8E, 0x91, 0x5A, 0x4B, 0x3C, 0x2D, 0x1E, 0x02}};

// An object of the model's conventions that answers IUnknown only; it counts the live ones.
class ServedObject final
    : public ComObjectT<ComLiveCountT, ComIfT<plat::IUnknown, plat::IID_IUnknown>> {
 public:
  ServedObject() { ++alive; }
  static int alive;

 private:
  ~ServedObject() override { --alive; }
};
int ServedObject::alive = 0;

// A factory that makes ServedObjects, or nothing; it counts the factories made and alive.
class ServedFactory : public ComFactoryC {
 public:
  explicit ServedFactory(bool makes)
      : ComFactoryC(u"Test.Served", u"Test.Served.1"), makes_(makes) {
    ++made;
    ++alive;
  }
  plat::IUnknown* Create() override { return makes_ ? new ServedObject() : nullptr; }
  static int made;
  static int alive;

 private:
  ~ServedFactory() override { --alive; }
  bool makes_;
};
int ServedFactory::made = 0;
int ServedFactory::alive = 0;

ComFactoryC* MakeServedFactory() { return new ServedFactory(true); }
ComFactoryC* MakeNoFactory() { return nullptr; }

// A registry of the test's own, referenced for the test's life.
class ServerTestRegistry {
 public:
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
  EXPECT_EQ(factory->QueryInterface(plat::IID_IClassFactory, &view), plat::S_OK);
  EXPECT_EQ(view, static_cast<plat::IClassFactory*>(factory));
  factory->Release();
  EXPECT_EQ(factory->QueryInterface(plat::IID_IDispatch, &view), plat::E_NOINTERFACE);
  EXPECT_EQ(view, nullptr);
  EXPECT_EQ(LiveObjectCount(), live);

  void* object = nullptr;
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
  EXPECT_EQ(factory->CreateInstance(nullptr, plat::IID_IUnknown, nullptr), plat::E_INVALIDARG);
  EXPECT_EQ(ServedObject::alive, 0);
  EXPECT_EQ(LiveObjectCount(), live);
  EXPECT_EQ(factory->Release(), 0u);
  EXPECT_EQ(ServedFactory::alive, 0);
}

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
  EXPECT_EQ(factory->LockServer(1), plat::S_OK);
  EXPECT_EQ(factory->LockServer(1), plat::S_OK);
  EXPECT_EQ(LiveObjectCount(), live + 2);
  EXPECT_EQ(factory->LockServer(0), plat::S_OK);
  EXPECT_EQ(factory->LockServer(0), plat::S_OK);
  EXPECT_EQ(LiveObjectCount(), live);
  factory->Release();
}

TEST(ComServerTest, RegistersEachClassOnceAndRetriesARefusedOne) {
  ServerTestRegistry registry;
  ComClassEntryT served{kServedClass, nullptr, 0, &MakeServedFactory};
  ComClassEntryT unmade{kUnmadeClass, nullptr, 0, &MakeNoFactory};
  ComClassEntryT* const list[] = {&served, &unmade, nullptr};
  ComServerC server(list);
  EXPECT_EQ(server.ClassList(), list);
  const int made = ServedFactory::made;

  EXPECT_EQ(server.RegisterClassObjects(registry.get()), plat::S_OK);
  ASSERT_NE(served.cookie, 0u);
  EXPECT_NE(served.class_object, nullptr);
  EXPECT_EQ(unmade.cookie, 0u);  // a null class object is refused
  EXPECT_EQ(unmade.class_object, nullptr);
  const plat::DWORD cookie = served.cookie;
  EXPECT_EQ(server.RegisterClassObjects(registry.get()), plat::S_OK);
  EXPECT_EQ(served.cookie, cookie);
  EXPECT_EQ(ServedFactory::made, made + 1);

  void* object = nullptr;
  ASSERT_EQ(registry.get()->CreateInstance(kServedClass, plat::IID_IUnknown, &object), plat::S_OK);
  static_cast<plat::IUnknown*>(object)->Release();
  EXPECT_EQ(registry.get()->CreateInstance(kUnmadeClass, plat::IID_IUnknown, &object),
            plat::REGDB_E_CLASSNOTREG);

  // A refused registration releases its factory before the next try.
  served.cookie = 0;
  ASSERT_EQ(registry.get()->RevokeClassObject(cookie), plat::S_OK);
  const int alive = ServedFactory::alive;
  unmade.creator = &MakeServedFactory;
  EXPECT_EQ(server.RegisterClassObjects(registry.get()), plat::S_OK);
  EXPECT_NE(unmade.cookie, 0u);
  EXPECT_EQ(ServedFactory::alive, alive + 1);  // one new for each entry, the revoked one gone

  for (ComClassEntryT* entry : {&served, &unmade}) {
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
  EXPECT_NE(first, second);
  EXPECT_NE(dynamic_cast<KrlContextC*>(static_cast<QVTKRContextI*>(first)), nullptr);
  static_cast<QVTKRContextI*>(first)->Release();
  static_cast<QVTKRContextI*>(second)->Release();
  EXPECT_EQ(LiveObjectCount(), live);
  factory->Release();
}

}  // namespace
