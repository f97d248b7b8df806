/*
 * Tests how the installer collects server roots from the CODEBASE HREFs of a package description
 * into the BaseURL-Good preference. The input can be an implementation element, a parsed document,
 * a description file or an installed package's cached description. The implementation cases run
 * through a table, and the other tests check that missing, broken or inapplicable input adds
 * nothing.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/download/client/base_url.h"
#include "agent/install/installer/installed_package.h"
#include "agent/install/installer/pkg_installer.h"
#include "agent/install/installer/testing/install_test_util.h"
#include "agent/install/pkgcache/app_store.h"
#include "agent/install/rules/testing/rules_test_util.h"
#include "common/log/log_manager.h"
#include "common/log/testing/log_test_util.h"
#include "common/prefs/env_environment.h"
#include "common/prefs/env_param.h"
#include "common/prefs/kit_context.h"
#include "common/prefs/preference_names.h"
#include "common/prefs/testing/pref_store.h"

namespace base_urls_test {
namespace {

using rules_testing::ChildrenOf;
using rules_testing::DocumentT;
using Roots = std::vector<std::string>;

// The roots the failover list holds, read back from the BaseURL-Good preference of the current
// store.
Roots CandidateRoots() {
  return env_test::ValuesOf(env_GetCurrentStore()->Find(PreferenceNames::BaseURL_Good));
}

// Wraps the given implementation children in a package named Editor that has one IMPLEMENTATION
// element.
std::string Description(const std::string& implementation_inner) {
  return "<SOFTPKG NAME='Editor' VERSION='1,0,0,0'><IMPLEMENTATION>" + implementation_inner +
         "</IMPLEMENTATION></SOFTPKG>";
}

class BaseUrlsTest : public ::testing::Test {
 protected:
  // Drops the package cache state and the log manager after each test, so none of it carries into
  // the next test.
  void TearDown() override {
    DestroyAppStoreSet();
    ReleaseLogManager(true);
  }

  // Parses a description around the text and returns its first implementation, or null when
  // parsing fails or there is none. The document is kept in documents_, so the pointer stays valid
  // for the rest of the test.
  const osd_ImplementationI* Implementation(const std::string& inner) {
    documents_.push_back(descriptions_.Load(Description(inner)));
    if (!documents_.back()) return nullptr;
    const std::vector<osd_ImplementationC*> all =
        ChildrenOf<osd_ImplementationC>(documents_.back().get());
    return all.empty() ? nullptr : all[0];
  }

  log_testing::LogTestEnvironment env_;
  rules_testing::DescriptionsC descriptions_;
  std::vector<DocumentT> documents_;
  // The symbol set decides which implementation AddBaseUrlsFromDocument selects.
  lod_PkgInstallerC installer_{nullptr, SymbolSetC()};
};

struct BaseUrlCaseT {
  const char* what;
  const char* inner;
  Roots roots;  // BaseURL-Good afterwards, in the order added
};

TEST_F(BaseUrlsTest, CodeBasesEndingWithTheRelativeNameGiveTheirServers) {
  const BaseUrlCaseT cases[] = {
      {"a relative name and two servers that end with it",
       "<CODEBASE HREF='app/pkg.krc'/><CODEBASE HREF='http://s1/d/packages/app/pkg.krc'/>"
       "<CODEBASE HREF='http://s2/packages/app/pkg.krc'/>",
       {"http://s1/d/", "http://s2/"}},
      {"absolute code bases only: the first one's file name is the relative name",
       "<CODEBASE HREF='http://s1/packages/a/pkg.krc'/>"
       "<CODEBASE HREF='http://s2/packages/b/pkg.krc'/>",
       {"http://s1/", "http://s2/"}},
      {"an HREF equal to the relative name gives an empty root",
       "<CODEBASE HREF='app/pkg.krc'/>",
       {}},
      {"a server whose HREF does not end with the relative name",
       "<CODEBASE HREF='app/pkg.krc'/><CODEBASE HREF='http://s1/packages/other.krc'/>",
       {}},
      {"letter case counts",
       "<CODEBASE HREF='app/pkg.krc'/><CODEBASE HREF='http://s1/packages/APP/PKG.KRC'/>",
       {}},
      {"backslashes compare as slashes",
       "<CODEBASE HREF='app\\pkg.krc'/><CODEBASE HREF='http://s1/packages\\app\\pkg.krc'/>",
       {"http://s1/"}},
      {"text, not path segments: a longer file name is cut in the middle",
       "<CODEBASE HREF='pkg.krc'/><CODEBASE HREF='http://s1/cut/mypkg.krc'/>",
       {"http://s1/"}},
      {"a root that is no URL is not added",
       "<CODEBASE HREF='pkg.krc'/><CODEBASE HREF='dir/pkg.krc'/><CODEBASE HREF='http://pkg.krc'/>",
       {}},
      {"the first relative HREF wins over an earlier server's file name",
       "<CODEBASE HREF='http://s1/packages/other/pkg.krc'/><CODEBASE HREF='app/pkg.krc'/>"
       "<CODEBASE HREF='http://s2/packages/app/pkg.krc'/>",
       {"http://s2/"}},
      {"code bases without HREF or with an empty one are skipped",
       "<CODEBASE/><CODEBASE HREF=''/><CODEBASE HREF='http://s1/packages/a/pkg.krc'/>",
       {"http://s1/"}},
      {"no code base at all", "<OS VALUE='x'/>", {}},
  };
  for (const BaseUrlCaseT& c : cases) {
    SCOPED_TRACE(c.what);
    // Empties the failover list so each case sees only the roots its own implementation adds.
    zud_BaseUrlC().ClearFailover();
    const osd_ImplementationI* implementation = Implementation(c.inner);
    ASSERT_NE(implementation, nullptr);
    installer_.AddBaseUrlsFromImplementation(implementation);
    EXPECT_EQ(CandidateRoots(), c.roots);
  }
}

TEST_F(BaseUrlsTest, NullOrInapplicableImplementationAddsNothing) {
  installer_.AddBaseUrlsFromImplementation(nullptr);
  installer_.AddBaseUrlsFromDocument(nullptr);
  // No implementation of this description fits a machine without the OS it names.
  DocumentT description = descriptions_.Load(
      Description("<OS VALUE='NoSuchSystem'/><CODEBASE HREF='http://s1/packages/a/pkg.krc'/>"));
  // The description parses, so the empty result comes from no implementation being selected rather
  // than from a load failure.
  ASSERT_NE(description, nullptr);
  installer_.AddBaseUrlsFromDocument(description.get());
  EXPECT_EQ(CandidateRoots(), Roots{});
}

TEST_F(BaseUrlsTest, FileIsReadThroughItsApplicableImplementation) {
  const std::string path = rules_testing::DescriptionsC::Write(
      "pkg.osd", Description("<CODEBASE HREF='app/pkg.krc'/>"
                             "<CODEBASE HREF='http://s1/packages/app/pkg.krc'/>"));
  // A missing file, a file that does not parse and an empty path each add nothing before the valid
  // file is read.
  installer_.AddBaseUrlsFromFile(QVTStringC::FromText("C:\\rules\\missing.osd"));
  rules_testing::DescriptionsC::Write("broken.osd", "<SOFTPKG NAME=");
  installer_.AddBaseUrlsFromFile(QVTStringC::FromText("C:\\rules\\broken.osd"));
  installer_.AddBaseUrlsFromFile(QVTStringC());
  EXPECT_EQ(CandidateRoots(), Roots{});
  // The relative name is 'app/pkg.krc', and only the absolute code base ends with it, so one root
  // is added.
  installer_.AddBaseUrlsFromFile(QVTStringC::FromText(path.c_str()));
  EXPECT_EQ(CandidateRoots(), Roots{"http://s1/"});
}

// Editor installed in the public package cache of applications, with its description.
TEST_F(BaseUrlsTest, InstalledPackageOffersTheServersOfItsDescription) {
  // The cache index maps Editor to directory pkg00001, which holds the installed description.
  env_.Set("PkgCacheDirectory", "C:\\pkgs");
  env_.Set("PkgType", "Application");
  ASSERT_TRUE(log_testing::WriteFile("C:\\pkgs\\Application\\Common\\dir2pkg.xml",
                                     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                     "<CachedPackages Version=\"2.0\">\n"
                                     "<Package Name=\"Editor\" Directory=\"pkg00001\"/>\n"
                                     "</CachedPackages>\n"));
  ASSERT_TRUE(log_testing::WriteFile(
      "C:\\pkgs\\Application\\Common\\pkg00001\\pkg.osd",
      Description("<CODEBASE HREF='http://s1/packages/app/pkg.krc'/>"
                  "<CODEBASE HREF='http://s2/mirror/packages/app/pkg.krc'/>")));
  // Viewer is not in the cache index, so the lookup yields no install profile and nothing is
  // added.
  AddInstalledPackageBaseUrls(QVTStringC::FromText("Viewer"), &installer_);
  EXPECT_EQ(CandidateRoots(), Roots{});
  // The lower-case name still finds Editor. With only absolute code bases, the relative name is
  // 'pkg.krc', the last segment of the first HREF.
  AddInstalledPackageBaseUrls(QVTStringC::FromText("editor"), &installer_);
  EXPECT_EQ(CandidateRoots(), (Roots{"http://s1/", "http://s2/mirror/"}));
}

}  // namespace
}  // namespace base_urls_test
