/*
 * Tests the extension-to-kind mapping, the per-kind extension with its fallback, and the
 * descriptions. The tests run against a recording interaction manager that counts how often the
 * string manager is taken and given back.
 */
#include "agent/install/installer/package_file_kind.h"

#include <gtest/gtest.h>

#include "agent/install/installer/testing/install_test_util.h"

namespace {

struct KindCaseT {
  const char* path;
  PackageFileKind kind;
  const char* description;
};

// The cases cover letter case, URL and drive paths, a skipped trailing ".gz", a bare ".gz", a
// dotted directory above an extensionless name, near-miss extensions and the empty path. Every
// unmatched case is described as "archive file".
TEST(PackageFileKindTest, KindsComeFromTheExtensionInAnyLetterCase) {
  const KindCaseT cases[] = {
      {"C:\\stage\\Editor.OSD", kPackageKindCatalog, "catalog"},
      {"http://host/a/contents.krc", kPackageKindImplementation, "implementation archive"},
      {"editor.cab.gz", kPackageKindCabinet, "cabinet file"},
      {"editor.ZIP", kPackageKindZip, "compressed archive"},
      {"setup.exe", kPackageKindSetup, "setup program"},
      {"nightly.krs", kPackageKindSchedule, "schedule file"},
      {"rules.npl", kPackageKindPolicy, "policy file"},
      {"README", kPackageKindNone, "archive file"},
      {"editor.x-y", kPackageKindNone, "archive file"},
      {"editor.txt", kPackageKindNone, "archive file"},
      {"contents.KRC.Gz", kPackageKindImplementation, "implementation archive"},
      {"editor.gz", kPackageKindNone, "archive file"},
      {"C:\\pkgs.osd\\editor", kPackageKindNone, "archive file"},
      {"editor.osd_", kPackageKindNone, "archive file"},
      {"", kPackageKindNone, "archive file"},
  };
  install_testing::RecordingManagerC manager;
  for (const KindCaseT& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(GetPackageFileType(c.path), c.kind);
    // Starting from "stale" shows that the output is replaced, not appended to, and the returned
    // reference must be the same object.
    QVTStringC text = QVTStringC::FromText("stale");
    EXPECT_EQ(&DescribePackageFileType(&text, c.path, &manager), &text);
    EXPECT_STREQ(text.CStr(), c.description);
  }
  // A null path is accepted and yields kNone.
  EXPECT_EQ(GetPackageFileType(nullptr), kPackageKindNone);
  // Every string manager taken was given back.
  EXPECT_EQ(manager.string_manager_taken, manager.string_manager_returned);
  // Exactly one take per description call, each returned.
  EXPECT_EQ(manager.string_manager_taken, static_cast<int>(std::size(cases)));
}

TEST(PackageFileKindTest, KindsWithoutExtensionGiveTheFallback) {
  const QVTStringC fallback = QVTStringC::FromText(".bin");
  EXPECT_STREQ(PackageFileExtension(kPackageKindCabinet, fallback).CStr(), ".cab");
  EXPECT_STREQ(PackageFileExtension(kPackageKindPolicy, fallback).CStr(), ".npl");
  EXPECT_STREQ(PackageFileExtension(kPackageKindNone, fallback).CStr(), ".bin");
  // 6 is the unused kind, so it gets the fallback just like kNone.
  EXPECT_STREQ(PackageFileExtension(6, fallback).CStr(), ".bin");
  // An empty fallback gives empty text.
  EXPECT_STREQ(PackageFileExtension(9, QVTStringC()).CStr(), "");
}

TEST(PackageFileKindTest, WithoutManagerTheDescriptionIsEmpty) {
  QVTStringC text = QVTStringC::FromText("stale");
  EXPECT_STREQ(DescribePackageFileType(&text, "a.osd", nullptr).CStr(), "");
}

}  // namespace
