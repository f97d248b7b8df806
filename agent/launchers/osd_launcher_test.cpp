#include "agent/launchers/osd_launcher.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "agent/describe/osd/osd_objects.h"
#include "agent/download/client/base_url.h"
#include "agent/install/installer/pkg_installer.h"
#include "agent/install/installer/result_messages.h"
#include "agent/launchers/krc_launcher.h"
#include "agent/launchers/launcher_classes.h"
#include "agent/launchers/testing/launchers_test_util.h"
#include "agent/objectmodel/objects/plugin_loader.h"
#include "common/foundation/text_conversions.h"
#include "common/kit/pkg_summary.h"

namespace osd_launcher_test {
namespace {

namespace fs = std::filesystem;

constexpr char kDescription[] =
    "<?xml version=\"1.0\"?>\n"
    "<SOFTPKG NAME=\"HelloSample\" VERSION=\"1,0,0,0\"><TITLE>Hello sample</TITLE>\n"
    "<IMPLEMENTATION><CODEBASE HREF=\"hello.krc\"/></IMPLEMENTATION></SOFTPKG>\n";

// An installer of the test's own: it records what it is asked to install and answers as the
// test says, leaving the summary's flags it is told to.
class RecordingInstallerC final : public lod_PkgInstallerC {
 public:
  RecordingInstallerC() : lod_PkgInstallerC(nullptr, SymbolSetC()) {}

  std::int32_t InstallPackage(osd_DocumentI* description, LaunchRequestC* request,
                              PkgSummaryC* summary, bool top_level) override {
    const char* name = nullptr;
    Call call;
    call.name = description != nullptr && description->GetName(&name) && name ? name : "";
    call.summary = summary;
    call.had_request = request != nullptr;
    call.top_level = top_level;
    calls.push_back(call);
    if (summary != nullptr) summary->SetFlags(flags);
    return result;
  }

  struct Call {
    std::string name;
    PkgSummaryC* summary = nullptr;
    bool had_request = false;
    bool top_level = false;
  };
  std::vector<Call> calls;
  std::int32_t result = kInstallDone;
  std::uint32_t flags = kPkgSucceeded;
};

class OsdLauncherTest : public launchers_testing::LauncherRunTest {
 protected:
  void SetUp() override {
    LauncherRunTest::SetUp();
    // Descriptions are fetched only into the agent's folders.
    environment_.Set("PkgCacheDirectory", "C:\\tmp");
    previous_ = SetCurrentPkgInstaller(&installer_);
    ASSERT_TRUE(log_testing::WriteFile("C:\\src\\hello.osd", kDescription));
  }
  void TearDown() override {
    SetCurrentPkgInstaller(previous_);
    LauncherRunTest::TearDown();
  }

  plat::HRESULT InstallFrom(const std::string& href, PkgSummaryC* summary) {
    return InstallArchive({{"href", href}, {"stageName", "C:\\tmp\\KRL1.osd"}}, summary);
  }

  RecordingInstallerC installer_;
  lod_PkgInstallerC* previous_ = nullptr;
};

// The installer that the test program set is the one the module's launcher calls: the module
// shares the program's state.
TEST_F(OsdLauncherTest, HandsTheDescriptionToTheProgramsInstallerWithTheArchivesSummary) {
  const struct {
    const char* what;
    std::int32_t result;
    std::uint32_t flags;
    plat::HRESULT status;
  } cases[] = {
      {"installed", kInstallDone, kPkgSucceeded, plat::S_OK},
      {"installed at the next restart", kInstallDoneOnReboot, kPkgSucceeded | kPkgRebootWanted,
       plat::S_OK},
      {"not applicable", kInstallNotApplicable, kPkgSucceeded, plat::S_OK},
      {"failed", kInstallFailed, kPkgFailed, plat::E_FAIL},
      {"cancelled", kInstallCancelled, kPkgCancelled, plat::E_FAIL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    installer_.calls.clear();
    installer_.result = c.result;
    installer_.flags = c.flags;
    PkgSummaryC summary;
    EXPECT_EQ(InstallFrom("C:\\src\\hello.osd", &summary), c.status);
    ASSERT_EQ(installer_.calls.size(), 1u);
    EXPECT_EQ(installer_.calls[0].name, "HelloSample");
    EXPECT_EQ(installer_.calls[0].summary, &summary);
    EXPECT_TRUE(installer_.calls[0].had_request);
    EXPECT_TRUE(installer_.calls[0].top_level);
    EXPECT_EQ(summary.GetFlags(), c.flags);
    // The description was fetched into the stage file, which the run leaves where it is.
    EXPECT_EQ(log_testing::ReadFile("C:\\tmp\\KRL1.osd"), kDescription);
  }
}

TEST_F(OsdLauncherTest, ADescriptionThatCannotBeHadIsNotInstalled) {
  ASSERT_TRUE(log_testing::WriteFile("C:\\src\\not.osd", "this is no description"));
  const struct {
    const char* what;
    const char* href;
    plat::HRESULT status;
  } cases[] = {
      // A description that could not be fetched is the launcher's all the same: it is neither
      // read nor taken for a file of a format no launcher knows, and the install fails.
      {"missing file", "C:\\src\\none.osd", plat::E_FAIL},
      {"refused connection", "http://127.0.0.1:9/hello.osd", plat::E_FAIL},
      // A file that was fetched but is no description: the launcher refuses the archive, so
      // that nothing runs.
      {"not a description", "C:\\src\\not.osd", kNoLauncherRan},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PkgSummaryC summary;
    EXPECT_EQ(InstallFrom(c.href, &summary), c.status);
    EXPECT_EQ(summary.GetFlags() & (kPkgSucceeded | kPkgFailed), kPkgFailed);
  }
  // A local file that is not there is refused too, but nothing was tried: the summary stays.
  PkgSummaryC summary;
  EXPECT_EQ(InstallArchive({{"stageName", "C:\\src\\none.osd"}}, &summary), kNoLauncherRan);
  EXPECT_EQ(summary.GetFlags(), kPkgSucceeded);
  EXPECT_TRUE(installer_.calls.empty());
}

// A parse goes on past its errors; a description it had to guess at is neither installed nor
// run, and the log says where the text went wrong. One that is well-formed but breaks its own
// declarations is read as written, and installed.
TEST_F(OsdLauncherTest, ADescriptionThatIsNotWellFormedIsRefusedWithItsParseError) {
  std::string unclosed = kDescription;
  unclosed.replace(unclosed.find("</IMPLEMENTATION>"), 17, "</IMPLEMENTATON>");
  std::string undeclared = kDescription;
  undeclared.replace(undeclared.find("<SOFTPKG"), 0,
                     "<!DOCTYPE SOFTPKG [<!ELEMENT SOFTPKG (TITLE)>]>\n");
  const struct {
    const char* what;
    std::string text;
    plat::HRESULT status;
    // What the refusal logs after its first line, or null when there is none. The log is read
    // once its manager is closed, so the case with a refusal comes last.
    const char* logged;
  } cases[] = {
      {"content its declarations do not allow", undeclared, plat::S_OK, nullptr},
      {"close tag mismatch", unclosed, kNoLauncherRan,
       "Error: Parsing(3,60)<0A>Context:  - <><0A>Close tag mismatch: IMPLEMENTATON instead of "
       "IMPLEMENTATION"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    installer_.calls.clear();
    ASSERT_TRUE(log_testing::WriteFile("C:\\src\\case.osd", c.text));
    PkgSummaryC summary;
    EXPECT_EQ(InstallFrom("C:\\src\\case.osd", &summary), c.status);
    std::string log;
    for (const std::string& text : log_testing::ReadLogTexts()) log += text + "\n";
    // The log is written in the system code page, where the closing quotation mark is 0x94.
    const std::string refusal =
        "C:\\tmp\\KRL1.osd\x94 is not well-formed XML; nothing is installed or run";
    if (c.logged == nullptr) {
      EXPECT_EQ(log.find(refusal), std::string::npos) << log;
      EXPECT_EQ(installer_.calls.size(), 1u);
      continue;
    }
    EXPECT_NE(log.find(refusal + "\n" + c.logged), std::string::npos) << log;
    EXPECT_EQ(summary.GetFlags() & (kPkgSucceeded | kPkgFailed), kPkgFailed);
    EXPECT_TRUE(installer_.calls.empty());
  }
}

TEST_F(OsdLauncherTest, WithoutAnInstallerTheInstallFails) {
  SetCurrentPkgInstaller(nullptr);
  PkgSummaryC summary;
  EXPECT_EQ(InstallFrom("C:\\src\\hello.osd", &summary), plat::E_FAIL);
  EXPECT_EQ(summary.GetFlags() & (kPkgSucceeded | kPkgFailed), kPkgFailed);
  EXPECT_TRUE(installer_.calls.empty());
}

TEST_F(OsdLauncherTest, ALocalFileIsUsedWhereItLies) {
  PkgSummaryC summary;
  EXPECT_EQ(InstallArchive({{"stageName", "C:\\src\\hello.osd"}}, &summary), plat::S_OK);
  ASSERT_EQ(installer_.calls.size(), 1u);
  EXPECT_EQ(installer_.calls[0].name, "HelloSample");
  EXPECT_EQ(log_testing::ReadFile("C:\\src\\hello.osd"), kDescription);
}

// The installer fetches the descriptions that a package refers to through an archive run on
// behalf of a description launcher: those are fetched, not installed. The callout manager's
// archive of a callout package (marked with "adjustURL") runs on such a behalf too, and is
// installed.
TEST_F(OsdLauncherTest, OnAnotherLaunchersBehalfTheDescriptionIsOnlyFetchedUnlessACalloutPackage) {
  void* names = nullptr;
  ASSERT_EQ(GetComRegistry()->QueryInterface(IID_ComNameRegistryI, &names), plat::S_OK);
  void* parent = nullptr;
  ASSERT_EQ(static_cast<ComNameRegistryI*>(names)->CreateInstanceByName(
                u"QVT.kR.Launcher.osd", IID_ArchiveLauncherI, &parent),
            plat::S_OK);
  static_cast<ComNameRegistryI*>(names)->Release();
  const struct {
    const char* href;
    bool callout;
    std::int32_t installer_result;
    plat::HRESULT status;
    std::uint32_t flags;
    std::size_t installs;
  } cases[] = {
      {"C:\\src\\hello.osd", false, kInstallDone, plat::S_OK, kPkgSucceeded, 0},
      {"C:\\src\\none.osd", false, kInstallDone, plat::E_FAIL, kPkgFailed, 0},
      {"C:\\src\\hello.osd", true, kInstallDone, plat::S_OK, kPkgSucceeded, 1},
      {"C:\\src\\hello.osd", true, kInstallFailed, plat::E_FAIL, kPkgFailed, 1},
      {"C:\\src\\none.osd", true, kInstallDone, plat::E_FAIL, kPkgFailed, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.href) + (c.callout ? " callout" : ""));
    installer_.calls.clear();
    installer_.result = c.installer_result;
    installer_.flags = c.installer_result == kInstallDone ? kPkgSucceeded : kPkgFailed;
    PkgSummaryC summary;
    plat::HRESULT status = plat::E_UNEXPECTED;
    {
      KrlArchiveC archive(&summary, static_cast<ArchiveLauncherI*>(parent), context_);
      archive.AddRef();
      archive.SetAttribute(FromSystem8("href"), FromSystem8(c.href));
      archive.SetAttribute(FromSystem8("stageName"), FromSystem8("C:\\tmp\\KRL2.osd"));
      archive.SetAttribute(FromSystem8("archiveType"), FromSystem8("osd"));
      if (c.callout) archive.SetAttribute(FromSystem8("adjustURL"), FromSystem8(c.href));
      status = archive.Install();
    }
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(summary.GetFlags(), c.flags);
    ASSERT_EQ(installer_.calls.size(), c.installs);
    if (c.installs != 0) {
      EXPECT_EQ(installer_.calls[0].name, "HelloSample");
      EXPECT_EQ(installer_.calls[0].summary, &summary);
    }
    if (c.status == plat::S_OK) {
      EXPECT_EQ(log_testing::ReadFile("C:\\tmp\\KRL2.osd"), kDescription);
    }
  }
  static_cast<ArchiveLauncherI*>(parent)->Release();
}

TEST_F(OsdLauncherTest, UninstallAndLaunchAreNotProvidedAndTheContextIsKept) {
  void* names = nullptr;
  ASSERT_EQ(GetComRegistry()->QueryInterface(IID_ComNameRegistryI, &names), plat::S_OK);
  void* object = nullptr;
  ASSERT_EQ(static_cast<ComNameRegistryI*>(names)->CreateInstanceByName(
                u"QVT.kR.Launcher.osd", IID_ArchiveLauncherI, &object),
            plat::S_OK);
  static_cast<ComNameRegistryI*>(names)->Release();
  auto* launcher = static_cast<ArchiveLauncherI*>(object);

  KrlArchiveC archive(nullptr, nullptr, context_);
  archive.AddRef();
  archive.SetAttribute(FromSystem8("stageName"), FromSystem8("C:\\src\\hello.osd"));
  ASSERT_EQ(launcher->Initialize(nullptr, context_, &archive), plat::S_OK);
  QVTKRContextI* context = nullptr;
  ASSERT_EQ(launcher->GetContext(&context), plat::S_OK);
  EXPECT_EQ(context, context_);
  if (context != nullptr) context->Release();
  EXPECT_EQ(launcher->Uninstall(), plat::E_NOTIMPL);
  EXPECT_EQ(launcher->Launch(), plat::E_NOTIMPL);
  plat::BSTR first = nullptr;
  plat::BSTR second = nullptr;
  ASSERT_EQ(launcher->GetFirstNameText(&first), plat::S_OK);
  ASSERT_EQ(launcher->GetSecondNameText(&second), plat::S_OK);
  EXPECT_EQ(std::u16string(first), u"Veldrane");
  EXPECT_EQ(std::u16string(second), u"osd");
  plat::SysFreeString(first);
  plat::SysFreeString(second);
  launcher->Release();
}

TEST_F(OsdLauncherTest, ARelativeLocationFollowsTheBaseOfThePackage) {
  zud_BaseUrlC base;
  base.ClearFailover();
  EXPECT_EQ(ArchiveSourceLocation("hello.krc"), "hello.krc");
  base.AddBase("file:///C:/packages/hello/hello.osd");
  base.AdjustBasesRelative("hello.krc");
  const struct {
    const char* href;
    const char* location;
  } cases[] = {
      {"hello.krc", "file:///C:/packages/hello/hello.krc"},
      {"C:\\elsewhere\\x.krc", "C:\\elsewhere\\x.krc"},
      {"\\\\server\\share\\x.krc", "\\\\server\\share\\x.krc"},
      {"file:///C:/other/x.krc", "file:///C:/other/x.krc"},
      {"C:", "C:"},
      // A name that begins like a drive but names no folder of it is a name beside the package.
      {"C:netlocal.krc", "file:///C:/packages/hello/C:netlocal.krc"},
  };
  for (const auto& c : cases) EXPECT_EQ(ArchiveSourceLocation(c.href), c.location) << c.href;
  base.ClearFailover();
}

TEST_F(OsdLauncherTest, NoNameOfAPackageDescribedFromTheNetworkIsALocalPath) {
  zud_BaseUrlC base;
  base.ClearFailover();
  base.AddBase("http://main/packages/hello/hello.osd");
  base.AdjustBasesRelative("hello.krc");
  const struct {
    const char* href;
    const char* location;
  } cases[] = {
      {"hello.krc", "http://main/packages/hello/hello.krc"},
      {"C:netlocal.krc", "http://main/packages/hello/C:netlocal.krc"},
      {"C:%5CESCAPE.krc", "http://main/packages/hello/C:%5CESCAPE.krc"},
      {"C:\\Windows\\netlocal.krc", "http://main/packages/hello/C:\\Windows\\netlocal.krc"},
      {"C:", "http://main/packages/hello/C:"},
      {"/etc/x.krc", "http://main/etc/x.krc"},
      {"http://other/x.krc", "http://other/x.krc"},
  };
  for (const auto& c : cases) EXPECT_EQ(ArchiveSourceLocation(c.href), c.location) << c.href;
  base.ClearFailover();
}

// The plug-in scan finds the module in the plugins folder and binds the launchers' names.
TEST_F(OsdLauncherTest, ThePluginScanBindsTheLaunchersFromTheModule) {
  void* names = nullptr;
  ASSERT_EQ(GetComRegistry()->QueryInterface(IID_ComNameRegistryI, &names), plat::S_OK);
  auto* name_registry = static_cast<ComNameRegistryI*>(names);
  for (const char16_t* name : {u"QVT.kR.Launcher.osd", u"QVT.kR.Launcher.krc"}) {
    name_registry->UnregisterName(name);
  }
  const std::string plugins = launchers_testing::OnDriveC(environment_.RootPath(), "C:\\plugins");
  fs::create_directories(plugins);
  fs::copy_file(LAUNCHERS_MODULE, plugins + "/krlaunchers.dll");
  fs::permissions(plugins + "/krlaunchers.dll", fs::perms(0755));
  environment_.Set("PluginDirectory", "C:\\plugins");
  EXPECT_TRUE(PluginLoaderC().LoadPlugins());

  const struct {
    const char16_t* name;
    plat::CLSID clsid;
  } bound[] = {{u"QVT.kR.Launcher.osd", CLSID_KrlOsdLauncher},
               {u"QVT.kR.Launcher.krc", CLSID_KrlKrcLauncher}};
  for (const auto& b : bound) {
    plat::CLSID clsid = {};
    EXPECT_EQ(name_registry->LookupName(b.name, &clsid), plat::S_OK);
    EXPECT_TRUE(clsid == b.clsid);
  }
  name_registry->Release();
  // The launcher made through the name is the program's own.
  PkgSummaryC summary;
  EXPECT_EQ(InstallFrom("C:\\src\\hello.osd", &summary), plat::S_OK);
  EXPECT_EQ(installer_.calls.size(), 1u);
}

}  // namespace
}  // namespace osd_launcher_test
