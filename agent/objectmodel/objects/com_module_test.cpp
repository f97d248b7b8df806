#include "agent/objectmodel/objects/com_module.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "agent/objectmodel/objects/archive_launcher.h"
#include "agent/objectmodel/objects/com_registry.h"
#include "agent/objectmodel/objects/plugin_loader.h"
#include "agent/objectmodel/objects/testing/object_count.h"
#include "agent/objectmodel/objects/testing/test_module_classes.h"
#include "common/foundation/testing/text.h"
#include "common/log/testing/log_test_util.h"
#include "platform/registry.h"

namespace {

using foundation_testing::S;
using objects_testing::LiveObjectCount;

// {0C5E7A10-3B2F-4D6A-8E91-5A4B3C2D1E07}: a class nothing serves.
constexpr plat::CLSID kNeverServedClass = {
    0x0C5E7A10, 0x3B2F, 0x4D6A, {0x8E, 0x91, 0x5A, 0x4B, 0x3C, 0x2D, 0x1E, 0x07}};
// {0C5E7A10-3B2F-4D6A-8E91-5A4B3C2D1E08}: an interface no class answers.
constexpr plat::IID kNoClassIid = {
    0x0C5E7A10, 0x3B2F, 0x4D6A, {0x8E, 0x91, 0x5A, 0x4B, 0x3C, 0x2D, 0x1E, 0x08}};

// Makes HKEY_CLASSES_ROOT\<prog_id>\CLSID name the class's text.
void RegisterProgId(const char16_t* prog_id, const char16_t* clsid_text) {
  const std::u16string path = std::u16string(prog_id) + u"\\CLSID";
  plat::HKEY key = nullptr;
  ASSERT_EQ(plat::RegCreateKeyExW(plat::HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0,
                                  plat::KEY_ALL_ACCESS, nullptr, &key, nullptr),
            plat::ERROR_SUCCESS);
  const std::u16string text = clsid_text;
  ASSERT_EQ(plat::RegSetValueExW(key, nullptr, 0, plat::REG_SZ,
                                 reinterpret_cast<const std::uint8_t*>(text.c_str()),
                                 static_cast<plat::DWORD>((text.size() + 1) * sizeof(char16_t))),
            plat::ERROR_SUCCESS);
  plat::RegCloseKey(key);
}

// The test module in a temporary PluginDirectory (C:\plugins of a machine root of the test's
// own), loaded by the plug-in scan into the process registry.
class TestModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    environment_.Set("PluginDirectory", "C:\\plugins");
    const std::filesystem::path target = environment_.RootPath() + "/drive_c/plugins/test.dll";
    std::filesystem::create_directories(target.parent_path());
    std::filesystem::copy_file(OBJECTS_TEST_MODULE_A, target);
    ASSERT_TRUE(PluginLoaderC().LoadPlugins());
    ASSERT_EQ(GetComRegistry()->QueryInterface(IID_ComNameRegistryI, &names_), plat::S_OK);
    live_ = LiveObjectCount();
  }
  void TearDown() override {
    EXPECT_EQ(LiveObjectCount(), live_);
    Names()->Release();
  }

  ComNameRegistryI* Names() const { return static_cast<ComNameRegistryI*>(names_); }

  // CreateInstanceByName's result; the object made (when any) is released, and the object count
  // must be back where it was.
  plat::HRESULT CreateByName(const char16_t* name, plat::REFIID iid) {
    void* object = reinterpret_cast<void*>(1);
    const plat::HRESULT result = Names()->CreateInstanceByName(name, iid, &object);
    EXPECT_EQ(object != nullptr, result == plat::S_OK);
    if (object != nullptr) {
      EXPECT_EQ(static_cast<plat::IUnknown*>(object)->Release(), 0u);
    }
    EXPECT_EQ(LiveObjectCount(), live_);
    return result;
  }

  log_testing::LogTestEnvironment environment_;
  void* names_ = nullptr;
  std::int32_t live_ = 0;
};

TEST_F(TestModuleTest, TheModulesNamesCreateItsClassesWhateverTheirCase) {
  const struct {
    const char16_t* name;
    const plat::IID* iid;
    plat::HRESULT result;
  } cases[] = {
      {u"QVT.kR.Launcher.test", &IID_ArchiveLauncherI, plat::S_OK},
      {u"qvt.kr.launcher.TEST", &IID_ArchiveLauncherI, plat::S_OK},
      {u"QVT.KR.LAUNCHER.TEST", &IID_SummaryHolderI, plat::S_OK},
      {u"qvt.kr.launcher.test.task", &plat::IID_IUnknown, plat::S_OK},
      // No ProgID of that text either: the system's error for an unknown ProgID.
      {u"QVT.kR.Launcher.test.Task", &IID_ArchiveLauncherI, plat::CO_E_CLASSSTRING},
      {u"QVT.kR.Launcher.tests", &plat::IID_IUnknown, plat::CO_E_CLASSSTRING},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(foundation_testing::Utf8(StringC::FromWideText(c.name)));
    EXPECT_EQ(CreateByName(c.name, *c.iid), c.result);
  }
}

TEST_F(TestModuleTest, AnOwnNameWinsOverAProgIdOfTheSameText) {
  // The ProgID names the task class; the own name space the launcher.
  RegisterProgId(u"QVT.kR.Launcher.test", u"{6B1C0F3A-2D4E-4A51-9C77-0E5D8A1B2C42}");
  void* object = nullptr;
  ASSERT_EQ(Names()->CreateInstanceByName(u"QVT.kR.Launcher.test", IID_ArchiveLauncherI, &object),
            plat::S_OK);
  auto* launcher = static_cast<ArchiveLauncherI*>(object);
  plat::BSTR text = nullptr;
  ASSERT_EQ(launcher->GetSecondNameText(&text), plat::S_OK);
  EXPECT_EQ(std::u16string(text), objects_testing::kTestLauncherSecondName);
  plat::SysFreeString(text);
  launcher->Release();

  // Without the own binding the ProgID answers, with its class's objects.
  ASSERT_EQ(Names()->UnregisterName(objects_testing::kTestLauncherName), plat::S_OK);
  EXPECT_EQ(CreateByName(u"QVT.kR.Launcher.test", plat::IID_IUnknown), plat::S_OK);
  EXPECT_EQ(CreateByName(u"QVT.kR.Launcher.test", IID_ArchiveLauncherI), plat::E_NOINTERFACE);
  ASSERT_EQ(Names()->RegisterName(objects_testing::kTestLauncherName,
                                  objects_testing::kTestLauncherClass),
            plat::S_OK);
}

TEST_F(TestModuleTest, ANameWhoseClassCannotBeMadeGivesTheProgIdsError) {
  ASSERT_EQ(Names()->RegisterName(u"QVT.Test.Unserved", kNeverServedClass), plat::S_OK);
  // Not a ProgID: CLSIDFromProgID's error, not the creation's REGDB_E_CLASSNOTREG.
  EXPECT_EQ(CreateByName(u"QVT.Test.Unserved", plat::IID_IUnknown), plat::CO_E_CLASSSTRING);
  // A ProgID that names a class that is served: its object.
  RegisterProgId(u"QVT.Test.Unserved", u"{6B1C0F3A-2D4E-4A51-9C77-0E5D8A1B2C42}");
  EXPECT_EQ(CreateByName(u"qvt.test.unserved", plat::IID_IUnknown), plat::S_OK);
  // A ProgID of a class nothing serves: the creation's error.
  RegisterProgId(u"QVT.Test.Unserved", u"{0C5E7A10-3B2F-4D6A-8E91-5A4B3C2D1E07}");
  EXPECT_EQ(CreateByName(u"QVT.Test.Unserved", plat::IID_IUnknown), plat::REGDB_E_CLASSNOTREG);
  EXPECT_EQ(Names()->UnregisterName(u"QVT.Test.Unserved"), plat::S_OK);
}

TEST_F(TestModuleTest, AnInterfaceTheClassLacksGivesNoInterfaceAndNoObject) {
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(
      GetComRegistry()->CreateInstance(objects_testing::kTestLauncherClass, kNoClassIid, &object),
      plat::E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(LiveObjectCount(), live_);
  // By name the own path's E_NOINTERFACE stands when the ProgID leads to the same class, and
  // gives way to the ProgID's error when there is none.
  EXPECT_EQ(CreateByName(u"QVT.kR.Launcher.test", kNoClassIid), plat::CO_E_CLASSSTRING);
  RegisterProgId(u"QVT.kR.Launcher.test", u"{6b1c0f3a-2d4e-4a51-9c77-0e5d8a1b2c41}");
  EXPECT_EQ(CreateByName(u"QVT.kR.Launcher.test", kNoClassIid), plat::E_NOINTERFACE);
  EXPECT_EQ(CreateByName(u"QVT.kR.Launcher.test", plat::IID_IDispatch), plat::E_NOINTERFACE);
}

// The launcher's operations through the raw slot numbers its interface fixes, as a module built
// elsewhere lays them out: IUnknown's three, Initialize, one unused, Install, Uninstall, Launch,
// two unused, GetContext, eight unused, the first and the second name text.
TEST_F(TestModuleTest, TheLauncherAnswersInItsFixedSlotOrder) {
  void* object = nullptr;
  ASSERT_EQ(Names()->CreateInstanceByName(objects_testing::kTestLauncherName, IID_ArchiveLauncherI,
                                          &object),
            plat::S_OK);
  void* const* slots = *static_cast<void* const* const*>(object);
  using NoArgumentF = plat::HRESULT (*)(void*);
  using TextF = plat::HRESULT (*)(void*, plat::BSTR*);
  using PointerF = plat::HRESULT (*)(void*, void**);
  for (int slot : {4, 8, 9, 11, 12, 13, 14, 15, 16, 17, 18}) {
    SCOPED_TRACE(slot);
    EXPECT_EQ(reinterpret_cast<NoArgumentF>(slots[slot])(object), plat::E_NOTIMPL);
  }
  for (int slot : {5, 6, 7}) {
    EXPECT_EQ(reinterpret_cast<NoArgumentF>(slots[slot])(object), plat::S_OK);
  }
  EXPECT_EQ(reinterpret_cast<PointerF>(slots[10])(object, nullptr), plat::E_POINTER);
  const struct {
    int slot;
    const char16_t* text;
  } texts[] = {{19, objects_testing::kTestLauncherFirstName},
               {20, objects_testing::kTestLauncherSecondName}};
  for (const auto& t : texts) {
    plat::BSTR text = nullptr;
    ASSERT_EQ(reinterpret_cast<TextF>(slots[t.slot])(object, &text), plat::S_OK);
    EXPECT_EQ(std::u16string(text), t.text);
    plat::SysFreeString(text);
  }
  static_cast<ArchiveLauncherI*>(object)->Release();
}

TEST_F(TestModuleTest, ALibraryThatDoesNotLoadOrLacksTheInitialiseExportFails) {
  const std::string plugins = environment_.RootPath() + "/drive_c/plugins/";
  std::filesystem::copy_file(OBJECTS_TEST_MODULE_NO_INIT, plugins + "bare.dll");
  ASSERT_TRUE(log_testing::WriteFile("C:\\plugins\\text.dll", "not a shared object"));
  std::unique_ptr<ComModuleC> module;
  const struct {
    const char* path;
    bool loaded;
  } cases[] = {
      {"C:\\plugins\\missing", false}, {"C:\\plugins\\text", false}, {"C:\\plugins\\bare", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(LoadComModule(S(c.path), &module), plat::E_FAIL);
    ASSERT_EQ(module != nullptr, c.loaded);
    if (module != nullptr) {
      EXPECT_TRUE(module->IsLoaded());
      EXPECT_FALSE(module->HasInitializer());
    }
  }
  EXPECT_EQ(LoadComModule(S("C:\\plugins\\test"), &module), plat::S_OK);
  ASSERT_NE(module, nullptr);
  EXPECT_TRUE(module->HasInitializer());
  EXPECT_FALSE(module->HasFinalizer());
  EXPECT_EQ(LoadComModule(S("C:\\plugins\\test"), nullptr), plat::E_INVALIDARG);
  // A module references the registry while it is kept.
  EXPECT_EQ(LiveObjectCount(), live_ + 1);
  module.reset();
  EXPECT_EQ(LiveObjectCount(), live_);

  // The scan counts the two failures and still loads the good one (keeping all three, with their
  // references to the registry).
  EXPECT_EQ(Names()->UnregisterName(objects_testing::kTestLauncherName), plat::S_OK);
  EXPECT_FALSE(PluginLoaderC().LoadPlugins());
  live_ = LiveObjectCount();
  EXPECT_EQ(CreateByName(objects_testing::kTestLauncherName, IID_ArchiveLauncherI), plat::S_OK);
}

}  // namespace
