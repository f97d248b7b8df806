/*
 * Runs SetUpRuntimeEnvironment over sample command lines and reads back the preferences it writes:
 * the peer-to-peer switches and the network ones they force, AllPkgBaseURL as cut from a URL, a
 * store lookup or a local file's origin, and the install URL the base-URL failover then yields. It
 * also checks when the network-selection library is called and which roots the peer-to-peer action
 * gets. The fixture resets the preferences before each run, and each test clears the failover
 * between runs so one run's base URL does not carry into the next.
 */
#include "agent/driver/runtime_environment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "agent/download/client/base_url.h"
#include "agent/download/client/p2p_request_action.h"
#include "agent/driver_base/agent_build.h"
#include "agent/driver_base/command_line_processor.h"
#include "agent/objectmodel/objects/com_registry.h"
#include "agent/objectmodel/objects/testing/class_factory.h"
#include "common/foundation/arrays.h"
#include "common/foundation/testing/text.h"
#include "common/log/testing/log_test_util.h"
#include "common/netlib/testing/clock.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/kit_context.h"
#include "common/prefs/testing/fake_client_proxy.h"
#include "platform/registry.h"

namespace {

using log_testing::WriteFile;

// Written before the entries of each application database the store lookup test plants.
constexpr char kDatabaseHeader[] = "Format: 1.01\nTitle: \"Korrimat application database\"\n";
// Marker for a preference the set-up did not write: SetUp stores it, so an equal value read back
// means untouched.
constexpr char kUnset[] = "<not written>";

class RuntimeEnvironmentTest : public ::testing::Test {
 protected:
  // Also called once per case by the table-driven tests, to put the preferences back before each
  // run.
  void SetUp() override {
    SetAgentBuild(ServiceBuildSettings());
    env_.Set("PkgCacheDirectory", "C:\\pkgs");
    env_.Set("MachineName", "127.0.0.1");
    env_.Set("UserAccountName", "jane");
    env_.Set("MultiUserSupport", "True");
    env_.Set("CanModifyPrivate", "True");
    for (const char* name : {"UsePeerCache", "UpdatePeerCache", "NetworkSense", "AllowByteLevel",
                             "NetworkRetries", "AllPkgBaseURL"}) {
      env_.Set(name, kUnset);
    }
  }

  // Runs the set-up over the command line (the program's path first).
  bool SetUpFor(std::vector<const char*> arguments) {
    // Each run starts the network library a while after the last one stopped it.
    clock_.Advance(10);
    // The processor takes the first argument as the program, so the test's arguments follow it.
    arguments.insert(arguments.begin(), "C:\\agent\\agentsvc.exe");
    zud_CommandLineProcessorC processor(static_cast<std::int32_t>(arguments.size()),
                                        arguments.data());
    return SetUpRuntimeEnvironment(&processor);
  }

  // Reads a preference by name from the current context's environment and returns it as 8-bit
  // text.
  std::string Get(const char* name) {
    return Sys8StringBufC(EnvPreferencesC(GetCurrentContext()->GetEnvironment())
                              .GetValueByName(StringC::FromText(name, "system-8")))
        .Text();
  }
  // Where the failover would fetch the package from.
  std::string InstallUrl() {
    zud_BaseUrlC().SetLocationPreferences();
    return Get("InstallURL");
  }

  log_testing::LogTestEnvironment env_;
  netlib_testing::ShiftedNetClockC clock_;
};

// With no -r, -a or file the set-up reports false and leaves AllPkgBaseURL alone, yet still writes
// AllowPeerToPeer as False, which SetUp never set.
TEST_F(RuntimeEnvironmentTest, NothingNamedLeavesTheLocationAlone) {
  EXPECT_FALSE(SetUpFor({}));
  EXPECT_EQ(Get("AllPkgBaseURL"), kUnset);
  EXPECT_EQ(Get("AllowPeerToPeer"), "False");
}

// With peer-to-peer allowed beforehand: a local file turns it off and touches nothing else;
// otherwise it stays on with retries at 0, ApplyPolicy alone turns the peer cache on,
// DownloadPolicy alone makes it updated, and both or neither leave both switches unwritten.
TEST_F(RuntimeEnvironmentTest, PeerToPeerSwitches) {
  const struct {
    const char* what;
    const char* apply_policy;
    const char* download_policy;
    std::vector<const char*> arguments;
    const char* allow;
    const char* use_cache;
    const char* update_cache;
    const char* retries;
  } cases[] = {
      {"a local file turns it off",
       "False",
       "False",
       {"C:\\pkgs\\a.osd"},
       "False",
       kUnset,
       kUnset,
       kUnset},
      {"-a uses the peer cache", "False", "False", {"-a", "Editor"}, "True", "True", kUnset, "0"},
      {"a policy run uses it",
       "True",
       "False",
       {"-r", "http://s/packages/a.osd"},
       "True",
       "True",
       kUnset,
       "0"},
      {"a download run updates it",
       "False",
       "True",
       {"-r", "http://s/packages/a.osd"},
       "True",
       kUnset,
       "True",
       "0"},
      {"neither", "True", "True", {"-r", "http://s/packages/a.osd"}, "True", kUnset, kUnset, "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Puts every switch back to the marker, so a value written in an earlier case cannot pass for
    // this one's.
    SetUp();
    env_.Set("AllowPeerToPeer", "True");
    env_.Set("ApplyPolicy", c.apply_policy);
    env_.Set("DownloadPolicy", c.download_policy);
    EXPECT_TRUE(SetUpFor(c.arguments));
    EXPECT_EQ(Get("AllowPeerToPeer"), c.allow);
    EXPECT_EQ(Get("UsePeerCache"), c.use_cache);
    EXPECT_EQ(Get("UpdatePeerCache"), c.update_cache);
    EXPECT_EQ(Get("NetworkRetries"), c.retries);
    // NetworkSense and AllowByteLevel are written False only when peer-to-peer stays on.
    const bool p2p = std::string(c.allow) == "True";
    EXPECT_EQ(Get("NetworkSense"), p2p ? "False" : kUnset);
    EXPECT_EQ(Get("AllowByteLevel"), p2p ? "False" : kUnset);
    zud_BaseUrlC().ClearFailover();
  }
}

TEST_F(RuntimeEnvironmentTest, AnUrlGoesToTheFailoverAndCutsAllPkgBaseUrl) {
  EXPECT_TRUE(SetUpFor({"-r", "http://server/base/packages/office/setup.osd"}));
  // Cut at the first '/' after the length of the root ("http://server/base/").
  EXPECT_EQ(Get("AllPkgBaseURL"), "http://server/base/packages/");
  // The failover yields the full description path, not the cut base.
  EXPECT_EQ(InstallUrl(), "http://server/base/packages/office/setup.osd");
}

TEST_F(RuntimeEnvironmentTest, UpdateLooksUpTheLastLocationInTheStores) {
  // The public store, under PkgCacheDirectory's Application\Common folder, names one location.
  ASSERT_TRUE(
      WriteFile("C:\\pkgs\\Application\\Common\\krapps.db",
                std::string(kDatabaseHeader) +
                    "Application: Editor; location = \"http://pub/packages/editor.osd\"\n"));
  // The legacy database at the cache's root names another, so the base URL shows which one was
  // read.
  ASSERT_TRUE(
      WriteFile("C:\\pkgs\\krapps.db",
                std::string(kDatabaseHeader) +
                    "Application: Editor; location = \"http://old/packages/editor.osd\"\n"));
  // No profile: the private store has nothing, the public one has it.
  env_.Set("InstallProfile", "");
  // With an empty profile and UseLastUpdateLocation on, the expected base comes from the public
  // store.
  env_.Set("UseLastUpdateLocation", "True");
  EXPECT_TRUE(SetUpFor({"-a", "Editor"}));
  EXPECT_EQ(Get("AllPkgBaseURL"), "http://pub/packages/");
  EXPECT_EQ(InstallUrl(), "http://pub/packages/editor.osd");

  // A profile of its own: the legacy database is asked, the public store is not.
  zud_BaseUrlC().ClearFailover();
  // With its own profile and UseLastUpdateLocation off, the expected base comes from the legacy
  // database instead.
  env_.Set("InstallProfile", "Private");
  env_.Set("UseLastUpdateLocation", "False");
  EXPECT_TRUE(SetUpFor({"-a", "Editor"}));
  EXPECT_EQ(Get("AllPkgBaseURL"), "http://old/packages/");
}

TEST_F(RuntimeEnvironmentTest, ALocalFileComesFromItsOriginOrIsMadeAbsolute) {
  // The origin given with -o url: the requester is not asked.
  env_test::FakeClientProxyC requester;
  {
    // Makes the set-up run as a worker with the fake requester, which -o url must keep from being
    // asked.
    env_test::WorkerRunScope run(&requester);
    EXPECT_TRUE(SetUpFor({"-o", "url=http://origin/packages/a.osd", "C:\\Downloads\\a.osd"}));
    EXPECT_TRUE(requester.Calls().empty());
    EXPECT_EQ(Get("AllPkgBaseURL"), "http://origin/packages/");
  }
  // No origin and no requester: the file itself, as a file URL.
  zud_BaseUrlC().ClearFailover();
  // Outside the worker scope there is no requester, so the file itself gives the location.
  EXPECT_TRUE(SetUpFor({"C:\\Downloads\\a.osd"}));
  // Only the tail is checked: the absolute part depends on where the test's machine root lies.
  EXPECT_NE(InstallUrl().find("Downloads/a.osd"), std::string::npos) << InstallUrl();

  // The desktop build asks the browsers, which answer nothing here.
  SetAgentBuild(DesktopBuildSettings("jane"));
  zud_BaseUrlC().ClearFailover();
  EXPECT_TRUE(SetUpFor({"C:\\Downloads\\b.osd"}));
  EXPECT_NE(InstallUrl().find("Downloads/b.osd"), std::string::npos) << InstallUrl();
  SetAgentBuild(ServiceBuildSettings());
}

// The suite's network-selection library of the tests, installed where the agent looks for it;
// each call it gets is a line of the returned file.
std::string InstallNetworkSelectionLibrary(const std::string& root) {
  // The Linux folder standing for C:\Suite\Common under the test's machine root.
  const std::string folder = root + "/drive_c/Suite/Common";
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(VANTREL_TEST_LIBRARY, folder + "/vantrel.so",
                             std::filesystem::copy_options::overwrite_existing);
  plat::HKEY key = nullptr;
  // The registered install directory C:\Suite is where the agent finds the copied library.
  EXPECT_EQ(plat::RegCreateKeyExA(plat::HKEY_LOCAL_MACHINE, "Software\\Veldrane Corp\\Veldrane", 0,
                                  nullptr, 0, plat::KEY_ALL_ACCESS, nullptr, &key, nullptr),
            0);
  const char directory[] = "C:\\Suite";
  // The size includes the terminating null, as a REG_SZ value holds one.
  EXPECT_EQ(
      plat::RegSetValueExA(key, "TOLVInstallDir", 0, plat::REG_SZ,
                           reinterpret_cast<const std::uint8_t*>(directory), sizeof directory),
      0);
  plat::RegCloseKey(key);
  const std::string calls = root + "/vantrel-calls";
  ::setenv("VANTREL_TEST_CALLS", calls.c_str(), 1);
  // The library appends its calls to this file, so its existing shows that it was called.
  return calls;
}

// Called when peer-to-peer is off, or when it is on together with a download policy; not when it
// is on alone.
TEST_F(RuntimeEnvironmentTest, TheNetworkSelectionRunsWithoutPeersOrForADownloadPolicy) {
  const std::string calls = InstallNetworkSelectionLibrary(env_.RootPath());
  const struct {
    const char* allow;
    const char* download_policy;
    bool called;
  } cases[] = {
      {"False", "False", true},
      {"True", "False", false},
      {"True", "True", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.allow) + " " + c.download_policy);
    // Removed before each case, so the file's existing reflects this case's run only.
    std::filesystem::remove(calls);
    env_.Set("AllowPeerToPeer", c.allow);
    env_.Set("DownloadPolicy", c.download_policy);
    EXPECT_TRUE(SetUpFor({"-r", "http://s/packages/a.osd"}));
    EXPECT_EQ(std::filesystem::exists(calls), c.called);
    zud_BaseUrlC().ClearFailover();
  }
  ::unsetenv("VANTREL_TEST_CALLS");
}

// Stands in for the peer-to-peer request action and keeps the root URLs it is given.
std::vector<std::string>* g_given_roots = nullptr;

// The three lifecycle methods are left unimplemented: only the service check, the request mode and
// the root list are exercised, and the service always reports itself available.
class RootRecordingActionC final
    : public ComObjectT<ComOwnCountT, ComIfT<P2PRequestActionI, IID_P2PRequestActionI>> {
 public:
  plat::HRESULT Initialize(QVTKRLTaskI*, QVTKRContextI*) override { return plat::E_NOTIMPL; }
  plat::HRESULT Execute(QVTKRLComponentI*, std::int32_t*) override { return plat::E_NOTIMPL; }
  plat::HRESULT Terminate() override { return plat::E_NOTIMPL; }
  plat::HRESULT IsServiceAvailable() override { return plat::S_OK; }
  plat::HRESULT SetRequestMode(std::int32_t) override { return plat::S_OK; }
  plat::HRESULT SetRootUrls(const StringArrayC& urls) override {
    for (std::uint32_t i = 0; i < urls.Count(); ++i) {
      // Appends each root as UTF-8 to g_given_roots, which the test must set before the set-up
      // runs.
      g_given_roots->push_back(foundation_testing::Utf8(*static_cast<StringC*>(urls.At(i))));
    }
    return plat::S_OK;
  }
};

TEST_F(RuntimeEnvironmentTest, ThePeerToPeerActionIsGivenTheDownloadRoots) {
  std::vector<std::string> roots;
  g_given_roots = &roots;
  objects_testing::TestClassFactoryC<RootRecordingActionC> factory;
  plat::DWORD cookie = 0;
  // Registered under the action's class ID, so the set-up creates this recording class in place of
  // the real action.
  ASSERT_EQ(GetComRegistry()->RegisterClassObject(CLSID_KrlP2PRequestAction, &factory, &cookie),
            plat::S_OK);
  for (const char* allow : {"True", "False"}) {
    SCOPED_TRACE(allow);
    roots.clear();
    env_.Set("AllowPeerToPeer", allow);
    // Two roots separated by ';'; each is expected back with a trailing '/' added.
    env_.Set("DownloadRootURL", "http://mirror.example/base;http://s/base");
    // Taken before the run, so only the lines this run logs are compared.
    const std::vector<std::string> log_before = log_testing::ReadLogTexts();
    EXPECT_TRUE(SetUpFor({"-r", "http://s/base/packages/a.osd"}));
    std::vector<std::string> logged;
    const std::vector<std::string> log = log_testing::ReadLogTexts();
    for (std::size_t i = log_before.size(); i < log.size(); ++i) {
      // 19 is the length of "P2P added root URL ", so the rest of the line is the root.
      if (log[i].rfind("P2P added root URL ", 0) == 0) logged.push_back(log[i].substr(19));
    }
    if (std::string(allow) == "True") {
      EXPECT_EQ(roots, (std::vector<std::string>{"http://mirror.example/base/", "http://s/base/"}));
    } else {
      EXPECT_TRUE(roots.empty());
    }
    // Every root given is logged once, in the same order; with peer-to-peer off, neither happens.
    EXPECT_EQ(roots, logged);
    zud_BaseUrlC().ClearFailover();
  }
  // Revoked so later tests create the real action again.
  GetComRegistry()->RevokeClassObject(cookie);
  g_given_roots = nullptr;
}

}  // namespace
