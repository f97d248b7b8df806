/*
 * Tests PluginLoaderC and LoadComModule against a machine root of the test's own, whose
 * PluginDirectory preference each case sets, with test modules copied under its drive_c tree. A
 * load shows up only through the process-wide COM registry: IsBound tells whether a test module's
 * name got bound. The cases cover which file names count as plug-ins, loading a whole tree while
 * passing over other files, modules that fail to load or lack the initialise export, the registry
 * reference a loaded module keeps, an absent folder, and refusing modules or folders another user
 * could change.
 */
#include "agent/objectmodel/objects/plugin_loader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "agent/objectmodel/objects/com_module.h"
#include "agent/objectmodel/objects/com_registry.h"
#include "common/foundation/testing/text.h"
#include "common/foundation/testing/thread_errors.h"
#include "common/log/testing/log_test_util.h"
#include "platform/security.h"
#include "platform/testing/child_process.h"
#include "platform/testing/planted_files.h"

namespace {

using foundation_testing::S;

// Module A binds kPlugin1 and module B binds kPlugin2, as the tests below check through IsBound.
constexpr char16_t kPlugin1[] = u"QVT.Test.Plugin1";
constexpr char16_t kPlugin2[] = u"QVT.Test.Plugin2";

// Whether the process registry binds the name.
bool IsBound(const char16_t* name) {
  // Only the result code matters here; the CLSID that LookupName writes is thrown away.
  plat::CLSID clsid = plat::GUID_NULL;
  return GetComRegistry()->LookupName(name, &clsid) == plat::S_OK;
}

// A machine root of the test's own whose preference PluginDirectory is C:\plugins, and the test
// modules copied in where each case wants them.
class PluginLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    environment_.Set("PluginDirectory", "C:\\plugins");
    // The registry lives for the whole process, so a name bound by an earlier test would otherwise
    // make IsBound true before this test loads anything.
    for (const char16_t* name : {kPlugin1, kPlugin2}) GetComRegistry()->UnregisterName(name);
    foundation_testing::ClearThreadErrors();
  }
  void TearDown() override { foundation_testing::ClearThreadErrors(); }

  // Copies a test module to the Windows path (below C:), making its folders.
  void Install(const char* module, const std::string& windows_path) {
    // substr(3) drops the drive prefix, so the path must start like "C:\". For example,
    // "C:\plugins\sub\two.DLL.dll" becomes "plugins/sub/two.DLL.dll" below <root>/drive_c/.
    std::string relative = windows_path.substr(3);
    for (char& c : relative) {
      if (c == '\\') c = '/';
    }
    const std::filesystem::path target = environment_.RootPath() + "/drive_c/" + relative;
    std::filesystem::create_directories(target.parent_path());
    // overwrite_existing lets a case install again at a path an earlier case already filled.
    std::filesystem::copy_file(module, target, std::filesystem::copy_options::overwrite_existing);
  }

  log_testing::LogTestEnvironment environment_;
};

// Only names ending in ".dll", in any letter case, with something before the dot count as
// plug-ins; "x.dll.bak", a bare ".dll", "xdll" and "" do not.
TEST_F(PluginLoaderTest, APluginFileEndsInDll) {
  const struct {
    const char* name;
    bool plugin;
  } cases[] = {
      {"x.DLL", true},      {"dir\\x.dll", true}, {"C:\\p.d\\mod.Dll", true},
      {"x.dll.bak", false}, {".dll", false},      {"dll", false},
      {"x.so", false},      {"xdll", false},      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PluginLoaderC::IsPluginFile(S(c.name)), c.plugin);
  }
}

TEST_F(PluginLoaderTest, LoadsEveryModuleOfTheTreeAndPassesOverOtherFiles) {
  Install(OBJECTS_TEST_MODULE_A, "C:\\plugins\\one.dll");
  // The double suffix still ends in .dll, and the subfolder shows that the search goes down the
  // tree.
  Install(OBJECTS_TEST_MODULE_B, "C:\\plugins\\sub\\two.DLL.dll");
  ASSERT_TRUE(log_testing::WriteFile("C:\\plugins\\readme.txt", "not a module"));
  ASSERT_TRUE(log_testing::WriteFile("C:\\plugins\\sub\\old.dll.bak", "not a module either"));

  PluginLoaderC loader;
  EXPECT_TRUE(loader.LoadPlugins());
  EXPECT_TRUE(IsBound(kPlugin1));
  EXPECT_TRUE(IsBound(kPlugin2));
  EXPECT_FALSE(loader.UnloadPlugins());
  // The modules stay loaded: their names stay bound.
  EXPECT_TRUE(IsBound(kPlugin1));
  // The readme and the .bak file leave no thread error: a file that is not a plug-in is passed
  // over silently.
  EXPECT_TRUE(foundation_testing::ThreadErrors().empty());
}

TEST_F(PluginLoaderTest, AModuleWithoutTheInitialiseExportFailsAndTheOthersStillLoad) {
  Install(OBJECTS_TEST_MODULE_NO_INIT, "C:\\plugins\\a.dll");
  Install(OBJECTS_TEST_MODULE_A, "C:\\plugins\\b.dll");
  ASSERT_TRUE(log_testing::WriteFile("C:\\plugins\\c.dll", "not a shared object"));

  // LoadPlugins reports false when any module fails, yet b.dll still binds kPlugin1, so one
  // failure does not stop the others from loading.
  EXPECT_FALSE(PluginLoaderC().LoadPlugins());
  EXPECT_TRUE(IsBound(kPlugin1));

  std::unique_ptr<ComModuleC> module;
  // The path is given without the .dll suffix. A module that loads but has no initialiser gives
  // E_FAIL and still hands out its module object.
  EXPECT_EQ(LoadComModule(S("C:\\plugins\\a"), &module), plat::E_FAIL);
  ASSERT_NE(module, nullptr);  // loaded, without the export
  EXPECT_TRUE(module->IsLoaded());
  EXPECT_FALSE(module->HasInitializer());
  module.reset();
  // A file that is no shared object and a missing file both give E_FAIL, and no module object
  // comes back.
  EXPECT_EQ(LoadComModule(S("C:\\plugins\\c"), &module), plat::E_FAIL);
  EXPECT_EQ(module, nullptr);
  EXPECT_EQ(LoadComModule(S("C:\\plugins\\missing"), &module), plat::E_FAIL);
  EXPECT_EQ(module, nullptr);
  EXPECT_EQ(LoadComModule(S("C:\\plugins\\a"), nullptr), plat::E_INVALIDARG);
}

TEST_F(PluginLoaderTest, AModuleReferencesTheRegistryUntilItIsDropped) {
  Install(OBJECTS_TEST_MODULE_B, "C:\\plugins\\two.dll");
  ComRegistryC* registry = GetComRegistry();
  registry->AddRef();
  // An AddRef followed by a Release returns the current count without changing it; the test uses
  // this pair to read the count.
  const plat::ULONG before = registry->Release();
  std::unique_ptr<ComModuleC> module;
  EXPECT_EQ(LoadComModule(S("C:\\plugins\\two"), &module), plat::S_OK);
  EXPECT_TRUE(IsBound(kPlugin2));
  registry->AddRef();
  // Holding the module adds exactly one registry reference, and dropping it takes that reference
  // away again.
  EXPECT_EQ(registry->Release(), before + 1);
  module.reset();
  registry->AddRef();
  EXPECT_EQ(registry->Release(), before);
}

TEST_F(PluginLoaderTest, NoDirectoryOrAMissingOneLoadsNothing) {
  // The module sits outside the configured folder, and no C:\plugins exists. An empty preference
  // also loads nothing, and in both cases LoadPlugins still reports success.
  Install(OBJECTS_TEST_MODULE_A, "C:\\elsewhere\\one.dll");
  EXPECT_TRUE(PluginLoaderC().LoadPlugins());
  environment_.Set("PluginDirectory", "");
  EXPECT_TRUE(PluginLoaderC().LoadPlugins());
  EXPECT_FALSE(IsBound(kPlugin1));
}

TEST_F(PluginLoaderTest, AModuleAnotherUserCouldChangeIsNotLoaded) {
  // Only root can give a file to nobody. Without root the cases that need it are skipped, and the
  // test fails at the end so that the gap shows.
  const bool root = plat::CurrentTokenUid() == 0;
  struct Case {
    const char* what;
    const char* file;
    const char* folder;
    unsigned file_mode;
    unsigned folder_mode;
    const char* given_away;  // a file that is given to nobody (root only), or null
    bool loads;
  };
  const std::vector<Case> cases = {
      {"own, 0644 in 0755", "C:\\p1\\m.dll", "C:\\p1", 0644, 0755, nullptr, true},
      {"writable by all", "C:\\p2\\m.dll", "C:\\p2", 0666, 0755, nullptr, false},
      {"writable by the group", "C:\\p3\\m.dll", "C:\\p3", 0664, 0755, nullptr, false},
      {"in a shared sticky folder", "C:\\p4\\m.dll", "C:\\p4", 0644, 01777, nullptr, false},
      {"in a group's folder", "C:\\p5\\m.dll", "C:\\p5", 0644, 0775, nullptr, false},
      {"another user's", "C:\\p6\\m.dll", "C:\\p6", 0644, 0755, "C:\\p6\\m.dll", false},
      // The module name "M" also stands for libm.so, which another user owns.
      {"another user's namesake", "C:\\p7\\M.DLL", "C:\\p7", 0644, 0755, "C:\\p7\\libm.so", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.given_away != nullptr && !root) continue;
    environment_.Set("PluginDirectory", c.folder);
    GetComRegistry()->UnregisterName(kPlugin1);
    Install(OBJECTS_TEST_MODULE_A, c.file);
    // The modes are set after Install, because the copy makes the file with its own mode.
    ASSERT_TRUE(plat::testing::SetPermissionBits(c.file, c.file_mode));
    ASSERT_TRUE(plat::testing::SetPermissionBits(c.folder, c.folder_mode));
    if (c.given_away != nullptr) {
      // In the namesake case only libm.so is given away; M.DLL stays the test user's and is still
      // refused.
      if (std::string(c.given_away) != c.file) Install(OBJECTS_TEST_MODULE_A, c.given_away);
      ASSERT_TRUE(
          plat::testing::SetOwner(c.given_away, plat::testing::kNobody, plat::testing::kNobody));
    }
    EXPECT_EQ(PluginLoaderC::IsTrustedPluginFile(S(c.file)), c.loads);
    EXPECT_EQ(PluginLoaderC().LoadPlugins(), c.loads);
    EXPECT_EQ(IsBound(kPlugin1), c.loads);
    const std::vector<std::uint32_t> codes = foundation_testing::ThreadErrorCodes();
    // Each refusal leaves exactly one error, kUntrustedPluginMessage, and its text must name the
    // file.
    EXPECT_EQ(codes, c.loads ? std::vector<std::uint32_t>{}
                             : std::vector<std::uint32_t>{kUntrustedPluginMessage});
    if (!c.loads) {
      EXPECT_NE(foundation_testing::ThreadErrors()[0].text.find(c.file), std::string::npos);
    }
    // Errors are cleared after each case so that the next case's codes are its own.
    foundation_testing::ClearThreadErrors();
  }
  if (!root) FAIL() << "giving a module to another user needs root";
}

// Whoever may rename a folder above the plug-in's may put another tree in its place; a shared
// folder with the sticky bit above it does not allow that.
TEST_F(PluginLoaderTest, AFolderAboveThePluginsMustBeProtectedToo) {
  // Each case has folders of its own: a loaded module's file must not be written over.
  const struct {
    const char* what;
    const char* outer;
    unsigned outer_mode;
    bool loads;
  } cases[] = {
      {"writable by all", "C:\\o1", 0777, false},
      {"writable by the group", "C:\\o2", 0775, false},
      {"shared with the sticky bit", "C:\\o3", 01777, true},
      {"protected", "C:\\o4", 0755, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Only the outer folder's mode changes from case to case. The inner folder is always 0755 and
    // the file 0644, so each result depends on the outer mode alone.
    const std::string inner = std::string(c.outer) + "\\inner";
    const std::string file = inner + "\\m.dll";
    environment_.Set("PluginDirectory", inner.c_str());
    GetComRegistry()->UnregisterName(kPlugin1);
    Install(OBJECTS_TEST_MODULE_A, file.c_str());
    ASSERT_TRUE(plat::testing::SetPermissionBits(file.c_str(), 0644));
    ASSERT_TRUE(plat::testing::SetPermissionBits(inner.c_str(), 0755));
    ASSERT_TRUE(plat::testing::SetPermissionBits(c.outer, c.outer_mode));
    EXPECT_EQ(PluginLoaderC::IsTrustedPluginFile(S(file.c_str())), c.loads);
    EXPECT_EQ(PluginLoaderC().LoadPlugins(), c.loads);
    EXPECT_EQ(IsBound(kPlugin1), c.loads);
    foundation_testing::ClearThreadErrors();
  }
}

}  // namespace
