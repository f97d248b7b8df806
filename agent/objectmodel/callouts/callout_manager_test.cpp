#include "agent/objectmodel/callouts/callout_manager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "agent/objectmodel/objects/testing/object_count.h"
#include "platform/testing/temp_root.h"

namespace {

using objects_testing::LiveObjectCount;

TEST(CalloutManagerTest, AnswersOnlyItsInterfaceAndIUnknown) {
  const std::int32_t live = LiveObjectCount();
  auto* manager = new KrlCalloutManagerC();
  manager->AddRef();
  const struct {
    const char* what;
    plat::REFIID iid;
    bool answered;
  } cases[] = {
      {"IUnknown", plat::IID_IUnknown, true},
      {"QVTKRLCalloutManagerI", IID_QVTKRLCalloutManagerI, true},
      {"IDispatch", plat::IID_IDispatch, false},
      {"IClassFactory", plat::IID_IClassFactory, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(manager->QueryInterface(c.iid, &object),
              c.answered ? plat::S_OK : plat::E_NOINTERFACE);
    EXPECT_EQ(object, c.answered ? static_cast<QVTKRLCalloutManagerI*>(manager) : nullptr);
    if (object != nullptr) {
      EXPECT_EQ(manager->Release(), 1u);
    }
  }
  EXPECT_EQ(manager->QueryInterface(plat::IID_IUnknown, nullptr), plat::E_INVALIDARG);
  EXPECT_EQ(LiveObjectCount(), live + 1);
  EXPECT_EQ(manager->Release(), 0u);
  EXPECT_EQ(LiveObjectCount(), live);
}

TEST(CalloutManagerTest, WithoutRecordsThereAreNoActionsAndNothingToProcess) {
  auto* manager = new KrlCalloutManagerC();
  manager->AddRef();
  QVTKRLCalloutActionI* actions = reinterpret_cast<QVTKRLCalloutActionI*>(1);
  EXPECT_EQ(manager->GetEventActions(u"PreInstall", &actions), plat::S_OK);
  EXPECT_EQ(actions, nullptr);
  EXPECT_EQ(manager->GetEventActions(u"PreInstall", nullptr), plat::S_OK);
  EXPECT_EQ(manager->DeactivateCalloutPackages(u"package", nullptr), plat::S_OK);
  EXPECT_EQ(manager->ProcessCalloutPackage(u"package", 0, nullptr), plat::S_OK);
  EXPECT_EQ(manager->InvokeActions(u"package", nullptr), plat::S_OK);
  EXPECT_EQ(manager->InvokeActions(nullptr, nullptr), plat::S_OK);
  EXPECT_EQ(manager->RecordCount(), 0u);
  manager->Release();
}

TEST(CalloutManagerTest, AFileIsProcessedUnlessItIsADescriptionThatAsksForCallouts) {
  plat::testing::TempMachineRoot root;
  const struct {
    const char* what;
    const char* bytes;  // null: no file
    plat::HRESULT result;
  } cases[] = {
      {"no callouts",
       "<SOFTPKG NAME='Editor'><IMPLEMENTATION><CODEBASE HREF='a.cab'/></IMPLEMENTATION>"
       "</SOFTPKG>",
       plat::S_OK},
      {"a callout",
       "<SOFTPKG NAME='Editor'><IMPLEMENTATION><CODEBASE HREF='a.cab'/>"
       "<Veldrane:Callout CLASS='QVT.Mapper'><CODEBASE HREF='c.osd'/></Veldrane:Callout>"
       "</IMPLEMENTATION></SOFTPKG>",
       plat::E_FAIL},
      {"no description", "not a description", plat::S_OK},
      {"no file", nullptr, plat::S_OK},
  };
  std::filesystem::create_directories(root.path() + "/drive_c");
  auto* manager = new KrlCalloutManagerC();
  manager->AddRef();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = root.path() + "/drive_c/pkg.osd";
    std::filesystem::remove(file);
    if (c.bytes != nullptr) std::ofstream(file, std::ios::binary) << c.bytes;
    EXPECT_EQ(manager->ProcessCalloutPackage(u"C:\\pkg.osd", 1, nullptr), c.result);
    EXPECT_EQ(manager->RecordCount(), 0u);
  }
  EXPECT_EQ(manager->ProcessCalloutPackage(nullptr, 1, nullptr), plat::E_FAIL);
  manager->Release();
}

TEST(CalloutManagerFactoryTest, HandsOutItsOneManagerAndReleasesItWhenItGoes) {
  const std::int32_t live = LiveObjectCount();
  auto* factory = new KrlCalloutManagerFactoryC();
  void* first = nullptr;
  void* second = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_QVTKRLCalloutManagerI, &first), plat::S_OK);
  ASSERT_EQ(factory->CreateInstance(nullptr, plat::IID_IUnknown, &second), plat::S_OK);
  EXPECT_EQ(first, second);
  EXPECT_EQ(LiveObjectCount(), live + 3);  // the factory's reference and the two handed out
  // An interface the manager lacks gives nothing and leaves the count as it was.
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(factory->CreateInstance(nullptr, plat::IID_IDispatch, &none), plat::E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(LiveObjectCount(), live + 3);

  static_cast<QVTKRLCalloutManagerI*>(first)->Release();
  static_cast<QVTKRLCalloutManagerI*>(second)->Release();
  // Released by everyone else, the kept manager is still the one handed out.
  ASSERT_EQ(factory->CreateInstance(nullptr, plat::IID_IUnknown, &second), plat::S_OK);
  EXPECT_EQ(second, first);
  static_cast<QVTKRLCalloutManagerI*>(second)->Release();
  EXPECT_EQ(LiveObjectCount(), live + 1);
  EXPECT_EQ(factory->Release(), 0u);
  EXPECT_EQ(LiveObjectCount(), live);
}

}  // namespace
