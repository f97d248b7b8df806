/*
 * Tests the package extension rule, the binding of the four built-in names, and ChooseName and
 * Create on archives built without parents. The fixture writes staged files into a machine root
 * private to the test, so the kind checks see real content. Create is checked against a launcher
 * that is registered by name only while its holder lives.
 */
#include "agent/objectmodel/objects/launcher_choice.h"

#include <gtest/gtest.h>

#include <string>

#include "agent/objectmodel/objects/archive.h"
#include "agent/objectmodel/objects/testing/test_launcher.h"
#include "common/foundation/testing/text.h"
#include "common/log/testing/log_test_util.h"

namespace {

using foundation_testing::S;
using foundation_testing::Utf8;
using objects_testing::TestLauncherRegistrationC;

// Each path shows one branch: a plain last extension, a "gz" of either case skipped, a
// non-alphanumeric extension refused, a dot in a folder name rather than the leaf, and "tgz" kept
// because only a whole "gz" is skipped.
TEST(PackageFileExtensionTest, TakesTheLastExtensionOrTheOneBeforeGz) {
  const struct {
    const char* path;
    const char* extension;
  } cases[] = {
      {"C:\\pkgs\\pkg.cab", "cab"},
      {"http://server/pkg.zip.gz", "zip"},
      {"http://server/pkg.cab.GZ", "cab"},
      {"pkg.ZIP", "ZIP"},
      {"pkg.gz", ""},
      {"pkg.c-b", ""},
      {"pkg.a_b", ""},
      {"pkg", ""},
      {"http://server/dir.v2/pkg", ""},
      {"pkg.tgz", "tgz"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(Utf8(GetPackageFileExtension(S(c.path))), c.extension);
  }
}

TEST(LauncherClassNamesTest, BindsTheFourBuiltInNames) {
  // A null registry is refused before any binding.
  EXPECT_FALSE(RegisterLauncherClassNames(nullptr));
  // The AddRef taken here is balanced by the Release at the end of the test.
  auto* registry = new Win32ComRegistryC();
  registry->AddRef();
  EXPECT_TRUE(RegisterLauncherClassNames(registry));
  // Lookup ignores case, as the first name shows, and each CLSID is compared through its
  // upper-case text form.
  const struct {
    const char16_t* name;
    const char* clsid;
  } cases[] = {
      {u"qvt.kr.launcher.TASK", "{20235EC4-69AD-11D3-9BF5-004005E12D13}"},
      {u"QVT.kR.Launcher.Context", "{20235EC1-69AD-11D3-9BF5-004005E12D13}"},
      {u"QVT.kR.Launcher.nop", "{30F5BBA4-4DFD-42F4-9FC5-A06E582399FA}"},
      {u"QVT.kR.Launcher.NOPInstallTaskBuilder", "{DA9627C8-9DED-4859-B3ED-825AE8F61972}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.clsid);
    plat::CLSID clsid = plat::GUID_NULL;
    EXPECT_EQ(registry->LookupName(c.name, &clsid), plat::S_OK);
    EXPECT_EQ(Utf8(GuidC(clsid).ToText()), c.clsid);
  }
  // Four entries means no name was bound twice and no other name was added.
  EXPECT_EQ(registry->Root().EntryCount(), 4u);
  registry->Release();
}

// Launcher choice over files of a machine root of the test's own.
class LauncherChoiceTest : public ::testing::Test {
 protected:
  // Content, not the name, decides the kind. app.osd holds a package description, contents.dat the
  // line format, and the other two files neither.
  void SetUp() override {
    ASSERT_TRUE(log_testing::WriteFile("C:\\stage\\app.osd", "<?xml?>\n<SOFTPKG NAME=\"a\">"));
    ASSERT_TRUE(log_testing::WriteFile("C:\\stage\\contents.dat", "Format: 1.0\r\nFile: x\r\n"));
    ASSERT_TRUE(log_testing::WriteFile("C:\\stage\\setup.MSI", "not a description"));
    ASSERT_TRUE(log_testing::WriteFile("C:\\stage\\noextension", "not a description"));
    // The fixture's archive is referenced before use, as each test's own archives are.
    archive_.AddRef();
  }

  log_testing::LogTestEnvironment environment_;
  KrlArchiveC archive_{nullptr, nullptr, nullptr};
};

TEST_F(LauncherChoiceTest, NamesTheLauncherByTypeOrByTheStagedFile) {
  // "OSD" as a type keeps its case and an empty type counts as none. A missing file still gives
  // its lower-cased extension, and no stage at all leaves the bare prefix.
  const struct {
    const char* type;  // null: no "archiveType"
    const char* stage;
    const char* name;
  } cases[] = {
      {"OSD", "C:\\stage\\setup.MSI", "QVT.kR.Launcher.OSD"},
      {"nop", nullptr, "QVT.kR.Launcher.nop"},
      {nullptr, "C:\\stage\\app.osd", "QVT.kR.Launcher.osd"},
      {nullptr, "C:\\stage\\contents.dat", "QVT.kR.Launcher.krc"},
      {nullptr, "C:\\stage\\setup.MSI", "QVT.kR.Launcher.msi"},
      {nullptr, "C:\\stage\\missing.Cab", "QVT.kR.Launcher.cab"},
      {nullptr, "C:\\stage\\noextension", "QVT.kR.Launcher."},
      {nullptr, nullptr, "QVT.kR.Launcher."},
      {"", "C:\\stage\\app.osd", "QVT.kR.Launcher.osd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type ? c.type : "<none>") + " " + (c.stage ? c.stage : "<none>"));
    // A fresh archive per case, so that no attribute carries over from an earlier case.
    KrlArchiveC archive(nullptr, nullptr, nullptr);
    archive.AddRef();
    if (c.type != nullptr) archive.SetAttribute("archiveType", c.type);
    if (c.stage != nullptr) archive.SetAttribute("stageName", c.stage);
    EXPECT_EQ(Utf8(KrlLauncherC::ChooseName(&archive)), c.name);
  }
}

TEST_F(LauncherChoiceTest, AGzHrefGetsTheGzipEncoding) {
  // Only the last extension of "href" is looked at. Without "gz" the attribute stays absent, so
  // GetAttribute returns false and leaves the text empty.
  const struct {
    const char* href;
    const char* encoding;  // null: none set
  } cases[] = {
      {"http://server/pkg.cab.gz", "gzip"}, {"http://server/pkg.cab.GZ", "gzip"},
      {"http://server/pkg.tgz", nullptr},   {"http://server/pkg.gzip", nullptr},
      {"http://server/pkg.cab", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.href);
    KrlArchiveC archive(nullptr, nullptr, nullptr);
    archive.AddRef();
    archive.SetAttribute("href", c.href);
    KrlLauncherC::ChooseName(&archive);
    StringC encoding;
    EXPECT_EQ(archive.GetAttribute("encoding", &encoding), c.encoding != nullptr);
    EXPECT_EQ(Utf8(encoding), c.encoding != nullptr ? c.encoding : "");
  }
}

TEST_F(LauncherChoiceTest, CreatesTheLauncherRegisteredForTheName) {
  archive_.SetAttribute("stageName", "C:\\stage\\setup.MSI");
  // No class is bound to "QVT.kR.Launcher.msi" yet, so nothing is created.
  EXPECT_EQ(KrlLauncherC::Create(&archive_), nullptr);
  {
    // The registration counts created and living instances. Releasing the one launcher takes alive
    // back to 0 while created stays 1.
    TestLauncherRegistrationC msi("msi", {});
    ArchiveLauncherI* launcher = KrlLauncherC::Create(&archive_);
    ASSERT_NE(launcher, nullptr);
    EXPECT_EQ(msi.Record().alive, 1);
    launcher->Release();
    EXPECT_EQ(msi.Record().alive, 0);
    EXPECT_EQ(msi.Record().created, 1);
  }
  // The registration is gone with its holder.
  EXPECT_EQ(KrlLauncherC::Create(&archive_), nullptr);
}

}  // namespace
