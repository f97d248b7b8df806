/*
 * Tests lod_PkgInstallerC::Uninstall with a counting object-model context served under
 * "QVT.kR.Launcher.Context". Self-update and self-patch requests return done without making a
 * context, and a request with no usable name fails before one is made. With no registration, the
 * call fails silently. When the callout package cannot be activated, the call fails after one
 * report and a log line, and each context it made has been released. The Uninstall helper builds
 * the installer and request, then checks which interactions were taken and what was shown or
 * logged.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "agent/describe/lines/self_update.h"
#include "agent/install/callout_packages.h"
#include "agent/install/pkg_installer.h"
#include "agent/install/pkgcache/app_store.h"
#include "agent/install/pkgcache/launcher_app.h"
#include "agent/install/testing/install_test_util.h"
#include "agent/objects/com_registry.h"
#include "agent/objects/context.h"
#include "agent/objects/testing/class_factory.h"
#include "common/foundation/encoding_names.h"
#include "common/kit/pkg_summary.h"
#include "common/log/testing/log_test_util.h"
#include "common/prefs/kit_context.h"

namespace {

// {6A1C5D20-3B7E-4F0A-9C51-2E8D4B7A1F03}
constexpr plat::CLSID kTestContextClass = {
    0x6A1C5D20, 0x3B7E, 0x4F0A, {0x9C, 0x51, 0x2E, 0x8D, 0x4B, 0x7A, 0x1F, 0x03}};

// An object-model context that counts how many are made and how many are still alive.
class CountedContextC final : public KrlContextC {
 public:
  // Each construction raises both counters. Only the destructor lowers alive, so alive back at
  // zero shows that each context made was released.
  CountedContextC() {
    ++made;
    ++alive;
  }
  static int made;
  static int alive;

 private:
  // Private, so a context goes away only through its own release and never by a direct delete.
  ~CountedContextC() override { --alive; }
};
int CountedContextC::made = 0;
int CountedContextC::alive = 0;

using ContextFactoryC = objects_testing::TestClassFactoryC<CountedContextC>;

// Serves "QVT.kR.Launcher.Context" with CountedContextC for the life of the object.
class ContextRegistrationC {
 public:
  ContextRegistrationC() {
    // Only made is reset for each registration; alive carries over, and the tests expect it to be
    // zero.
    CountedContextC::made = 0;
    GetComRegistry()->RegisterClassObject(kTestContextClass, &factory_, &cookie_);
    GetComRegistry()->RegisterName(Name(), kTestContextClass);
  }
  ~ContextRegistrationC() {
    // Teardown runs in reverse order: the name goes before the class object it maps to.
    GetComRegistry()->UnregisterName(Name());
    GetComRegistry()->RevokeClassObject(cookie_);
  }
  ContextRegistrationC(const ContextRegistrationC&) = delete;
  ContextRegistrationC& operator=(const ContextRegistrationC&) = delete;

 private:
  static StringC Name() { return StringC::FromText("QVT.kR.Launcher.Context", kEncAscii); }

  ContextFactoryC factory_;
  plat::DWORD cookie_ = 0;
};

class UninstallTest : public ::testing::Test {
 protected:
  // Uninstalls a request of that name (null: none) and self-patch flag, with the record when
  // one is given; checks that nothing was asked or logged, or, with callout_refused, that only
  // the missing callout manager was logged and shown.
  std::int32_t Uninstall(const char* name, bool self_patch, zud_LauncherAppC* record,
                         bool callout_refused = false) {
    std::int32_t result = -1;
    {
      lod_PkgInstallerC installer(&manager_, SymbolSetC());
      LaunchRequestC request;
      request.SetName(name);
      request.SetSelfPatch(self_patch);
      PkgSummaryC summary;
      result = installer.Uninstall(&summary, request, record);
    }
    // The log, progress and inform interactions are expected to be taken in that order. Only as
    // many leading ids as this list holds are compared, so later requests do not matter.
    const std::vector<std::int32_t> borrowed = {InteractionIdLog, InteractionIdProgress,
                                                InteractionIdInform};
    EXPECT_EQ(std::vector<std::int32_t>(
                  manager_.taken.begin(),
                  manager_.taken.begin() + std::min(manager_.taken.size(), borrowed.size())),
              borrowed);
    if (callout_refused) {
      EXPECT_EQ(manager_.inform.reports.size(), 1u);
      if (!manager_.inform.reports.empty()) {
        // The shown text is the refusal text past its first four characters.
        EXPECT_EQ(manager_.inform.reports[0].text, kCalloutPackageRequiredText + 4);
      }
      // Only the last log line is checked.
      EXPECT_EQ(log_testing::ReadLogTexts().back(), "Callout manager activation failed");
    } else {
      EXPECT_TRUE(manager_.inform.reports.empty());
      EXPECT_TRUE(log_testing::ReadLogTexts().empty());
    }
    // Cleared so that the next call in the same test starts from empty records.
    manager_.taken.clear();
    manager_.inform.reports.clear();
    return result;
  }

  log_testing::LogTestEnvironment env_;
  install_testing::RecordingManagerC manager_;
};

TEST_F(UninstallTest, TheAgentsOwnPackagesAreLeftInPlace) {
  const ContextRegistrationC contexts;
  // The agent's own self-update package id counts as the agent's own package, and so does any
  // self-patch request, named or not.
  EXPECT_EQ(Uninstall(kSelfUpdatePackageId, false, nullptr), kInstallDone);
  EXPECT_EQ(Uninstall(nullptr, true, nullptr), kInstallDone);
  EXPECT_EQ(Uninstall("Editor", true, nullptr), kInstallDone);
  // None of these early returns makes a context.
  EXPECT_EQ(CountedContextC::made, 0);
}

TEST_F(UninstallTest, APackageWithoutANameFailsBeforeAnyContextIsMade) {
  const ContextRegistrationC contexts;
  zud_LauncherAppImpC unnamed;
  const struct {
    const char* what;
    const char* name;
    zud_LauncherAppC* record;
  } cases[] = {
      {"no name, no record", nullptr, nullptr},
      {"empty name, no record", "", nullptr},
      {"empty name, unnamed record", "", &unnamed},
  };
  // A record without a name cannot stand in for a missing or empty request name.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Uninstall(c.name, false, c.record), kInstallFailed);
  }
  EXPECT_EQ(CountedContextC::made, 0);
}

TEST_F(UninstallTest, WithoutAContextItFailsSilently) {
  // No registration here, so no context can be made; the helper still checks that nothing was
  // shown or logged.
  EXPECT_EQ(Uninstall("Editor", false, nullptr), kInstallFailed);
}

TEST_F(UninstallTest, ACalloutPackageThatCannotBeActivatedIsShownAndFailsAndReleasesTheContext) {
  const ContextRegistrationC contexts;
  zud_LauncherAppImpC record;
  record.SetName("Viewer");
  record.SetTitle("The Viewer");
  record.SetVersion("3.0");
  const struct {
    const char* what;
    const char* name;
    zud_LauncherAppC* record;
  } cases[] = {
      {"the request's name", "Editor", nullptr},
      {"the record's name when the request has none", nullptr, &record},
      {"the request's name beside a record", "Editor", &record},
  };
  // The refusal is shown through the interactions of the run's context.
  GetCurrentContext()->SetInteractionManager(&manager_);
  // The expected count of contexts made so far, raised by one for each case.
  int made = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Uninstall(c.name, false, c.record, true), kInstallFailed);
    // Each call makes exactly one new context and leaves none alive, so the failure path releases
    // it.
    EXPECT_EQ(CountedContextC::made, ++made);
    EXPECT_EQ(CountedContextC::alive, 0);
  }
  GetCurrentContext()->SetInteractionManager(nullptr);
  DestroyAppStoreSet();
}

}  // namespace
