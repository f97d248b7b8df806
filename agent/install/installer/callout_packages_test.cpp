/*
 * Exercises the callout-package helpers against a callout manager that the tests register with the
 * object registry, and the installer's fetching of referenced, callout and dependency descriptions
 * through the test_launchers launcher module. While a ManagerRegistrationC lives, LiveScript
 * points at its script and a class factory serves the callout manager's class, so each manager
 * that ActivateCalloutPackage or InvokeCalloutActions makes records its call in the script and
 * answers with the script's HRESULT. Descriptions are written as files under C:\callouts, and
 * whatever the code shows the user lands in the RecordingManagerC that SetUp installs as
 * interaction manager. In the second namespace, Calls flattens each recorded launcher operation
 * into one string, so a whole sequence of fetches can be compared at once.
 */
#include "agent/install/installer/callout_packages.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "agent/download/client/base_url.h"
#include "agent/install/installer/pkg_installer.h"
#include "agent/install/installer/test_launcher_loader.h"
#include "agent/install/installer/testing/install_test_util.h"
#include "agent/install/pkgcache/app_store.h"
#include "agent/install/records/install_text.h"
#include "agent/install/rules/testing/rules_test_util.h"
#include "agent/objectmodel/objects/callout_manager_api.h"
#include "agent/objectmodel/objects/com_registry.h"
#include "agent/objectmodel/objects/context.h"
#include "agent/objectmodel/objects/testing/class_factory.h"
#include "common/foundation/string_handle.h"
#include "common/foundation/text_conversions.h"
#include "common/kit/pkg_summary.h"
#include "common/log/log_manager.h"
#include "common/log/testing/log_test_util.h"
#include "common/prefs/kit_context.h"

namespace callout_packages_test {
namespace {

// What the tests' callout manager was asked, and what it answers.
struct ManagerScriptT {
  std::vector<std::string> calls;  // "process <package> <from_file>" or "invoke <name>"
  plat::HRESULT answer = plat::S_OK;
  // Raised by each manager's constructor and lowered by its destructor, so 0 after the calls means
  // every manager that was made has also been destroyed.
  int alive = 0;
};

// The script of the registration that lives (ManagerRegistrationC), which the managers that the
// class factory makes find here.
ManagerScriptT*& LiveScript() {
  // Null while no ManagerRegistrationC lives. Managers are made only through the factory that a
  // registration installs, because their destructor is private and they cannot be built on the
  // stack.
  static ManagerScriptT* live = nullptr;
  return live;
}

// Keeps only the low byte of each wide character, which is enough for the ASCII names and paths
// the tests pass. A null pointer gives an empty string.
std::string Narrow(const plat::WCHAR* text) {
  std::string narrow;
  for (; text != nullptr && *text != 0; ++text) narrow += static_cast<char>(*text);
  return narrow;
}

class TestCalloutManagerC final : public install_testing::CalloutManagerBaseC {
 public:
  TestCalloutManagerC() { ++LiveScript()->alive; }
  plat::HRESULT ProcessCalloutPackage(const plat::WCHAR* package, plat::BOOL from_file,
                                      QVTKRContextI*) override {
    // from_file is a BOOL, so to_string renders it as 0 or 1, as in the expected "process C:\x.osd
    // 1".
    LiveScript()->calls.push_back("process " + Narrow(package) + " " + std::to_string(from_file));
    return LiveScript()->answer;
  }
  plat::HRESULT InvokeActions(const plat::WCHAR* name, QVTKRContextI*) override {
    LiveScript()->calls.push_back("invoke " + Narrow(name));
    return LiveScript()->answer;
  }

 private:
  // Private, so a manager cannot be deleted directly; alive drops only when the manager is
  // actually destroyed.
  ~TestCalloutManagerC() override { --LiveScript()->alive; }
};

// Serves the callout manager's class with the tests' manager while it lives; the managers answer
// from its script and record there.
class ManagerRegistrationC {
 public:
  ManagerRegistrationC() {
    // Set before the class is registered, so a manager served at once already finds the script to
    // record into.
    LiveScript() = &script;
    GetComRegistry()->RegisterClassObject(CLSID_KrlCalloutManager, &factory_, &cookie_);
  }
  ~ManagerRegistrationC() {
    // Revoked first, so the registry stops serving new managers before the script they would write
    // to is unset.
    GetComRegistry()->RevokeClassObject(cookie_);
    LiveScript() = nullptr;
  }
  ManagerRegistrationC(const ManagerRegistrationC&) = delete;
  ManagerRegistrationC& operator=(const ManagerRegistrationC&) = delete;

  // Public, so tests can set answer and read calls and alive directly.
  ManagerScriptT script;

 private:
  objects_testing::TestClassFactoryC<TestCalloutManagerC> factory_;
  // The handle RegisterClassObject returns; it names exactly this registration when revoking.
  plat::DWORD cookie_ = 0;
};

QVTStringC Q(const char* text) { return QVTStringC::FromText(text); }

class CalloutPackagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Reports shown to the user are collected in manager_.inform.reports for the tests to check.
    GetCurrentContext()->SetInteractionManager(&manager_);
    context_ = new KrlContextC();
    // The test holds this one reference for its whole run and drops it in TearDown.
    context_->AddRef();
  }
  void TearDown() override {
    context_->Release();
    GetCurrentContext()->SetInteractionManager(nullptr);
    // The package caches were opened in this test's machine root.
    DestroyAppStoreSet();
  }

  // Writes a description whose SOFTPKG holds the given inner XML; returns its path.
  static std::string Description(const char* file, const std::string& inner) {
    const std::string path = std::string("C:\\callouts\\") + file;
    // The SOFTPKG wrapper is fixed, so only the inner XML differs between cases.
    EXPECT_TRUE(log_testing::WriteFile(path.c_str(),
                                       "<SOFTPKG NAME='p' VERSION='1'>" + inner + "</SOFTPKG>\n"));
    return path;
  }

  log_testing::LogTestEnvironment env_;
  install_testing::RecordingManagerC manager_;
  KrlContextC* context_ = nullptr;
};

// The callout sits only in the second of two implementations, so the check has to look past the
// first implementation to find it.
constexpr char kCalloutInImplementation[] =
    "<IMPLEMENTATION><CODEBASE HREF='p.cab'/></IMPLEMENTATION>"
    "<IMPLEMENTATION><Veldrane:Callout><CODEBASE HREF='c.osd'/></Veldrane:Callout>"
    "</IMPLEMENTATION>";

TEST_F(CalloutPackagesTest, OnlyACalloutInsideAnImplementationCounts) {
  const struct {
    const char* what;
    std::string inner;
    bool has_callout;
  } cases[] = {
      {"in the second implementation", kCalloutInImplementation, true},
      {"directly under the package",
       "<Veldrane:Callout><CODEBASE HREF='c.osd'/></Veldrane:Callout>"
       "<IMPLEMENTATION><CODEBASE HREF='p.cab'/></IMPLEMENTATION>",
       false},
      {"none", "<IMPLEMENTATION><CODEBASE HREF='p.cab'/></IMPLEMENTATION>", false},
  };
  int file = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a file of its own (d1.osd, d2.osd, d3.osd), so no case reads another case's
    // description.
    const std::string name = "d" + std::to_string(++file) + ".osd";
    EXPECT_EQ(DescriptionHasCallout(Q(Description(name.c_str(), c.inner).c_str())), c.has_callout);
  }
  // A file that does not exist and one with unclosed elements both count as having no callout.
  EXPECT_FALSE(DescriptionHasCallout(Q("C:\\callouts\\missing.osd")));
  ASSERT_TRUE(log_testing::WriteFile("C:\\callouts\\broken.osd", "<SOFTPKG><IMPLEMENTATION>"));
  EXPECT_FALSE(DescriptionHasCallout(Q("C:\\callouts\\broken.osd")));
}

TEST_F(CalloutPackagesTest, WithoutAManagerTheFailureIsLoggedAndShown) {
  // No ManagerRegistrationC exists here, so no callout manager can be made and activation fails.
  EXPECT_FALSE(ActivateCalloutPackage(Q("Editor"), context_, false));
  EXPECT_EQ(log_testing::ReadLogTexts(),
            (std::vector<std::string>{"Callout manager activation failed"}));
  ASSERT_EQ(manager_.inform.reports.size(), 1u);
  EXPECT_EQ(manager_.inform.reports[0].text,
            "A callout package needed for this application is not properly installed. Parcel "
            "Steward cannot continue.");
  // Without a context there is no log manager to ask; the user is told all the same.
  EXPECT_FALSE(ActivateCalloutPackage(Q("Editor"), nullptr, false));
  // Still the single line logged by the first call.
  EXPECT_EQ(log_testing::ReadLogTexts().size(), 1u);
  EXPECT_EQ(manager_.inform.reports.size(), 2u);
  // Invoking without a manager fails as well but, unlike activation, shows nothing to the user.
  EXPECT_FALSE(InvokeCalloutActions(Q("Editor"), context_));
  EXPECT_EQ(manager_.inform.reports.size(), 2u);
}

TEST_F(CalloutPackagesTest, TheManagerDecidesAndIsReleased) {
  ManagerRegistrationC registration;
  // The script's default answer, S_OK, makes both calls succeed.
  EXPECT_TRUE(ActivateCalloutPackage(Q("Editor"), context_, false));
  EXPECT_TRUE(InvokeCalloutActions(Q("Editor"), context_));
  // From here on every manager answers E_FAIL, so both the file activation and the invocation
  // fail.
  registration.script.answer = plat::E_FAIL;
  EXPECT_FALSE(ActivateCalloutPackage(Q("C:\\x.osd"), context_, true));
  EXPECT_FALSE(InvokeCalloutActions(Q("Viewer"), context_));
  EXPECT_EQ(registration.script.calls,
            (std::vector<std::string>{"process Editor 0", "invoke Editor", "process C:\\x.osd 1",
                                      "invoke Viewer"}));
  EXPECT_EQ(registration.script.alive, 0);
  // Only the refused activation is shown; nothing is logged.
  EXPECT_EQ(manager_.inform.reports.size(), 1u);
  EXPECT_TRUE(log_testing::ReadLogTexts().empty());
}

TEST_F(CalloutPackagesTest, AFileIsActivatedOnlyWhenItIsADescriptionWithACallout) {
  ManagerRegistrationC registration;
  const std::string with = Description("with.osd", kCalloutInImplementation);
  const std::string without =
      Description("without.osd", "<IMPLEMENTATION><CODEBASE HREF='p.cab'/></IMPLEMENTATION>");
  // notes.txt holds callout tags but is no description, and missing.osd does not exist. Like the
  // description without a callout, both answer true without reaching the manager.
  ASSERT_TRUE(
      log_testing::WriteFile("C:\\callouts\\notes.txt", "<IMPLEMENTATION><Veldrane:Callout>"));
  EXPECT_TRUE(ActivateCalloutPackageFile(Q(without.c_str()), context_));
  EXPECT_TRUE(ActivateCalloutPackageFile(Q("C:\\callouts\\notes.txt"), context_));
  EXPECT_TRUE(ActivateCalloutPackageFile(Q("C:\\callouts\\missing.osd"), context_));
  EXPECT_TRUE(registration.script.calls.empty());
  EXPECT_TRUE(ActivateCalloutPackageFile(Q(with.c_str()), context_));
  // Only the description with a callout is handed over, by its path and with from_file 1.
  EXPECT_EQ(registration.script.calls, (std::vector<std::string>{"process " + with + " 1"}));
}

TEST_F(CalloutPackagesTest, AnInstalledPackageIsActivatedFromItsDescriptionWhenThatHasACallout) {
  // Together these two values place the cache index at C:\pkgs\Application\Common\dir2pkg.xml.
  env_.Set("PkgCacheDirectory", "C:\\pkgs");
  env_.Set("PkgType", "Application");
  // The index maps each package name to its directory. Unknown is not listed, and no pkg.osd is
  // written for Player.
  ASSERT_TRUE(log_testing::WriteFile("C:\\pkgs\\Application\\Common\\dir2pkg.xml",
                                     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                     "<CachedPackages Version=\"2.0\">\n"
                                     "<Package Name=\"Editor\" Directory=\"pkg00001\"/>\n"
                                     "<Package Name=\"Viewer\" Directory=\"pkg00002\"/>\n"
                                     "<Package Name=\"Player\" Directory=\"pkg00003\"/>\n"
                                     "</CachedPackages>\n"));
  // Editor's pkg.osd has a callout, so Editor is activated from that file.
  const std::string editor = "C:\\pkgs\\Application\\Common\\pkg00001\\pkg.osd";
  ASSERT_TRUE(log_testing::WriteFile(
      editor.c_str(),
      std::string("<SOFTPKG NAME='Editor'>") + kCalloutInImplementation + "</SOFTPKG>\n"));
  // Viewer's pkg.osd has no callout, so Viewer is activated by name.
  ASSERT_TRUE(log_testing::WriteFile(
      "C:\\pkgs\\Application\\Common\\pkg00002\\pkg.osd",
      "<SOFTPKG NAME='Viewer'><IMPLEMENTATION><CODEBASE HREF='v.cab'/></IMPLEMENTATION>"
      "</SOFTPKG>\n"));
  ManagerRegistrationC registration;
  for (const char* name : {"Editor", "Viewer", "Player", "Unknown"}) {
    // Each call answers true, since the manager's default answer is S_OK.
    EXPECT_TRUE(ActivateInstalledCalloutPackage(Q(name), context_)) << name;
  }
  // Without pkg.osd, with one that has no callout, and not installed: by name.
  EXPECT_EQ(registration.script.calls,
            (std::vector<std::string>{"process " + editor + " 1", "process Viewer 0",
                                      "process Player 0", "process Unknown 0"}));
}

}  // namespace
}  // namespace callout_packages_test

namespace description_fetch_test {
namespace {

using test_launchers::LauncherCallT;
using test_launchers::LauncherStateT;

// The installer fetching descriptions through the tests' launcher module, which records what
// each archive it runs was given and leaves the flag word the test asks for.
class DescriptionFetchTest : public test_launchers::LauncherModuleTest {
 protected:
  void TearDown() override {
    LauncherModuleTest::TearDown();
    // Releases the log manager once the launcher module's own teardown has run.
    ReleaseLogManager(true);
  }

  // "type:operation href archiveType P2PRequest" of every launcher operation run.
  std::vector<std::string> Calls() const {
    std::vector<std::string> calls;
    for (const LauncherCallT& call : launchers_->calls) {
      auto attribute = [&](const char* name) {
        const auto found = call.attributes.find(name);
        // An attribute that is missing shows as "-", so every call still yields four fields.
        return found != call.attributes.end() ? found->second : std::string("-");
      };
      calls.push_back(call.type + ":" + call.operation + " " + attribute("href") + " " +
                      attribute("archiveType") + " " + attribute("P2PRequest"));
    }
    return calls;
  }

  log_testing::LogTestEnvironment env_;
  install_testing::RecordingManagerC manager_;
  // Built with the recording manager, so anything the installer shows lands in manager_.inform.
  lod_PkgInstallerC installer_{&manager_, SymbolSetC()};
  rules_testing::DescriptionsC descriptions_;
};

TEST_F(DescriptionFetchTest, AReferenceIsFetchedByItsLastSegmentInAContextOfItsOwn) {
  const struct {
    const char* reference;
    const char* href;
  } cases[] = {
      {"http://server/apps/tools/editor.osd", "editor.osd"},
      {"editor.osd", "editor.osd"},
      {"/editor.osd", "editor.osd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reference);
    launchers_->calls.clear();
    // Each reference, whether a URL, a bare name or a rooted path, must reach the launcher as its
    // last segment with archiveType osd and P2PRequest Sync. The current context is the same
    // afterwards, so the fetch leaves no context of its own pushed.
    KRContextC* before = GetCurrentContext();
    EXPECT_EQ(installer_.FetchReferencedDescription(FromSystem8(c.reference)), kInstallDone);
    EXPECT_EQ(GetCurrentContext(), before);
    EXPECT_EQ(Calls(),
              (std::vector<std::string>{"osd:Install " + std::string(c.href) + " osd Sync"}));
  }
}

// Bit 0x4 outranks bit 0x2, which outranks all other bits. So 0x5 and 0x6 are cancelled, 0x3
// fails, and 0x0, 0x1 and 0x10 are done.
TEST_F(DescriptionFetchTest, TheResultComesFromTheBitsOfTheFlagWord) {
  const struct {
    std::uint32_t flags;
    std::int32_t result;
  } cases[] = {
      {0x1, kInstallDone},      {0x0, kInstallDone},      {0x2, kInstallFailed},
      {0x3, kInstallFailed},    {0x4, kInstallCancelled}, {0x6, kInstallCancelled},
      {0x5, kInstallCancelled}, {0x10, kInstallDone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    launchers_->flags = c.flags;
    EXPECT_EQ(installer_.FetchReferencedDescription(FromSystem8("a/b.osd")), c.result);
  }
}

TEST_F(DescriptionFetchTest, CalloutAndDependencyDescriptionsAreFetchedInDocumentOrder) {
  // Fetches look only at the given element's own children, so the DEPENDENCY directly under
  // SOFTPKG and the one inside IMPLEMENTATION are kept apart. Code bases without an HREF are
  // skipped.
  rules_testing::DocumentT document = descriptions_.Load(
      "<SOFTPKG NAME='p'>"
      "<DEPENDENCY><CODEBASE HREF='deps/one.osd'/><CODEBASE/><CODEBASE HREF='two.osd'/>"
      "</DEPENDENCY>"
      "<IMPLEMENTATION><CODEBASE HREF='p.cab'/>"
      "<Veldrane:Callout CLASS='A'/>"
      "<Veldrane:Callout CLASS='B'><CODEBASE HREF='c/first.osd'/><CODEBASE HREF='x.osd'/>"
      "</Veldrane:Callout>"
      "<Veldrane:Callout CLASS='C'><CODEBASE HREF='second.osd'/></Veldrane:Callout>"
      "<DEPENDENCY><CODEBASE HREF='inner.osd'/></DEPENDENCY>"
      "</IMPLEMENTATION></SOFTPKG>");
  ASSERT_NE(document, nullptr);
  const std::vector<osd_ImplementationC*> implementations =
      rules_testing::ChildrenOf<osd_ImplementationC>(document.get());
  ASSERT_EQ(implementations.size(), 1u);

  // Nothing to fetch: done, nothing run.
  EXPECT_EQ(installer_.FetchCalloutDescriptions(document.get()), kInstallDone);
  EXPECT_TRUE(launchers_->calls.empty());

  // The last fetch decides; a failed one does not stop the walk.
  launchers_->hook = [this](const LauncherCallT& call) {
    launchers_->flags = call.attributes.at("href") == "first.osd" ? kPkgFailed : kPkgSucceeded;
  };
  EXPECT_EQ(installer_.FetchCalloutDescriptions(implementations.front()), kInstallDone);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"osd:Install first.osd osd Sync",
                                               "osd:Install second.osd osd Sync"}));
  launchers_->calls.clear();
  // Only the document's own DEPENDENCY is fetched: deps/one.osd by its last segment, while the
  // CODEBASE without HREF is skipped and inner.osd is not reached.
  EXPECT_EQ(installer_.FetchDependencyDescriptions(document.get(), "p"), kInstallDone);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"osd:Install one.osd osd Sync",
                                               "osd:Install two.osd osd Sync"}));
  launchers_->calls.clear();
  // Every fetch now reports kPkgCancelled, so the implementation's single dependency yields
  // kInstallCancelled.
  launchers_->hook = [this](const LauncherCallT&) { launchers_->flags = kPkgCancelled; };
  EXPECT_EQ(installer_.FetchDependencyDescriptions(implementations.front(), "p"),
            kInstallCancelled);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"osd:Install inner.osd osd Sync"}));
}

TEST_F(DescriptionFetchTest, ADependencyCodeBaseNamingALocalFileIsRefusedBeforeAnythingIsFetched) {
  // The good code base comes first: a refusal found later must not leave it fetched.
  rules_testing::DocumentT document = descriptions_.Load(
      "<SOFTPKG NAME='p'>"
      "<DEPENDENCY><CODEBASE HREF='deps/one.osd'/></DEPENDENCY>"
      "<DEPENDENCY><CODEBASE HREF='two.osd'/>"
      "<CODEBASE HREF='file:///C:/Windows/System32/netlocal.osd'/></DEPENDENCY>"
      "<DEPENDENCY><CODEBASE HREF='x/C:netlocal.osd'/></DEPENDENCY>"
      "</SOFTPKG>");
  ASSERT_NE(document, nullptr);
  const struct {
    const char* what;
    const char* description;  // where the package was described from
    std::int32_t result;
    std::vector<std::string> calls;
    const char* refused;  // the refusal logged and shown, null: none
  } cases[] = {
      {"from http",
       "http://main/root/packages/app/app.osd",
       kInstallFailed,
       {},
       "The code base \x93"
       "file:///C:/Windows/System32/netlocal.osd\x94 of the package \x93"
       "App\x94 is refused: a package described from the network may not name a location that "
       "is not on the network (only http, https and ftp are)"},
      {"from a local file",
       "file:///C:/packages/app/app.osd",
       kInstallDone,
       {"osd:Install one.osd osd Sync", "osd:Install two.osd osd Sync",
        "osd:Install netlocal.osd osd Sync", "osd:Install C:netlocal.osd osd Sync"},
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The failover is reset and the description's location is added as its base; the scheme of
    // that base decides whether the check applies.
    zud_BaseUrlC().ClearFailover();
    zud_BaseUrlC().AddBase(c.description);
    launchers_->calls.clear();
    manager_.inform.reports.clear();
    // Only the log lines written during this case are compared.
    const std::size_t before = rules_testing::LogLines().size();
    EXPECT_EQ(installer_.FetchDependencyDescriptions(document.get(), "App"), c.result);
    EXPECT_EQ(Calls(), c.calls);
    const std::vector<std::string> lines = rules_testing::LogLines();
    ASSERT_GE(lines.size(), before);
    const std::vector<std::string> logged(lines.begin() + static_cast<std::ptrdiff_t>(before),
                                          lines.end());
    std::size_t refusals = 0;
    for (const std::string& line : logged) {
      if (line.find("is refused") != std::string::npos) ++refusals;
    }
    std::size_t shown = 0;
    for (const auto& report : manager_.inform.reports) {
      if (report.text.find("is refused") != std::string::npos) ++shown;
    }
    if (c.refused != nullptr) {
      // Exactly one refusal is logged and shown once. The later x/C:netlocal.osd code base is not
      // reported on top of it.
      EXPECT_EQ(logged, (std::vector<std::string>{std::string("(G, 0)] ") + c.refused}));
      ASSERT_EQ(shown, 1u);
    } else {
      EXPECT_EQ(refusals, 0u);
      EXPECT_EQ(shown, 0u);
    }
  }
  // Cleared so the last case's base does not carry over into later tests.
  zud_BaseUrlC().ClearFailover();
}

}  // namespace
}  // namespace description_fetch_test
