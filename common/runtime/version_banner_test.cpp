/*
 * Tests banner composition with lookups backed by small maps, then the real lookup against the
 * test program's own version resource.
 */
#include "common/runtime/version_banner.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "common/foundation/testing/text.h"
#include "common/runtime/version_info.h"

namespace {

using foundation_testing::Sys8;

TEST(VersionBannerTest, ComposesTheKindsFromTheValues) {
  struct CaseT {
    const char* name;
    std::map<int, std::string> values;
    int kind;
    const char* expected;
  };
  const std::map<int, std::string> full = {
      {VersionC::kProductName, "Parcel Steward\nsecond line"},
      {VersionC::kProductVersion, "4.1"},
      {VersionC::kBuildNumber, "77"},
      {VersionC::kLegalCopyright, "Copyright 2001\r\nAll rights"},
      {VersionC::kTargetPlatform, "Linux x86-64"}};
  // The rows after the unknown kinds use sparse maps, so missing keys fall back to the defaults.
  // For example, "nothing" gives the default name and version with no build part.
  const CaseT cases[] = {
      {"version", full, kBannerVersion, "4.1 (77)"},
      {"name and version", full, kBannerNameVersion, "Parcel Steward 4.1 (77)"},
      {"name", full, kBannerName, "Parcel Steward"},
      {"number", full, kBannerNumber, "000"},
      {"copyright", full, kBannerCopyright, "Copyright 2001"},
      {"built-in copyright", full, kBannerBuiltInCopyright, kBannerDefaultCopyright},
      {"platform", full, kBannerPlatform, "Linux x86-64"},
      {"unknown kind", full, 7, ""},
      {"negative kind", full, -1, ""},
      {"two build lines", {{VersionC::kBuildNumber, "12\n34"}}, kBannerVersion, "4.0 (12,34)"},
      {"equal build lines", {{VersionC::kBuildNumber, "12\r\n12"}}, kBannerVersion, "4.0 (12)"},
      {"no build number", {{VersionC::kProductVersion, "5.0"}}, kBannerVersion, "5.0"},
      {"nothing", {}, kBannerNameVersion, "Parcel Steward 4.0"},
      {"no copyright", {}, kBannerCopyright, kBannerDefaultCopyright},
      {"no platform", {}, kBannerPlatform, "Windows x86"},
  };
  for (const CaseT& c : cases) {
    SCOPED_TRACE(c.name);
    // A missing key answers an empty string, just as GetVersionBannerText's lookup does for a null
    // text, so the defaults apply.
    const auto value = [&](int key) {
      const auto found = c.values.find(key);
      return found == c.values.end() ? std::string() : found->second;
    };
    EXPECT_EQ(Sys8(ComposeVersionBannerText(c.kind, value)), c.expected);
  }
}

TEST(VersionBannerTest, ReadsTheProgramsOwnVersionResource) {
  // The test program's resource: ProductName "Veldrane Runtime Tests", ProductVersion "4.2",
  // Build Number "1234", Target Platform "Linux x86-64  ".
  EXPECT_EQ(Sys8(GetVersionBannerText(kBannerNameVersion)), "Veldrane Runtime Tests 4.2 (1234)");
  // The resource's platform value ends in blanks, and the expected text has none. The number kind
  // does not depend on the resource at all.
  EXPECT_EQ(Sys8(GetVersionBannerText(kBannerPlatform)), "Linux x86-64");
  EXPECT_EQ(Sys8(GetVersionBannerText(kBannerNumber)), "000");
}

}  // namespace
