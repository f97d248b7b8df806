/*
 * Tests how lod_PkgInstallerC reads an implementation's code bases: which children count as
 * dependencies and code bases, what PrepareCodeBases sets and logs, and when
 * RefusesNetworkCodeBases rejects a code base. Most cases first reset the base URL failover and
 * add a description's location as the base, since relative HREFs are resolved against it and its
 * scheme decides the refusals. Loaded documents stay in documents_, so the implementations handed
 * out remain valid for the whole test. PrepareCodeBases leaves a context pushed; the test reads
 * the package's preferences there, pops it, and checks that those preferences went with it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/download/client/base_url.h"
#include "agent/install/installer/pkg_installer.h"
#include "agent/install/rules/testing/rules_test_util.h"
#include "common/foundation/testing/text.h"
#include "common/log/log_manager.h"
#include "common/log/testing/log_test_util.h"
#include "common/prefs/env_environment.h"
#include "common/prefs/env_param.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/kit_context.h"
#include "common/prefs/preference_names.h"
#include "common/prefs/testing/pref_store.h"

namespace {

using rules_testing::ChildrenOf;
using rules_testing::DocumentT;

// The raw value, "<none>" when the current store has no such preference.
std::string RawCodeBasePreference(const PreferenceNameC& name) {
  env_EnvironmentI* store = env_GetCurrentStore();
  if (!store->Contains(name.Get())) return "<none>";
  return foundation_testing::Utf8(store->Get(env_EnvOptsC(name.Get(), 0))->GetValue());
}

std::vector<std::string> CandidateRoots() {
  // Every value stored under BaseURL_Good, in order; the main root comes first in each case.
  return env_test::ValuesOf(env_GetCurrentStore()->Find(PreferenceNames::BaseURL_Good));
}

class CodeBasesTest : public ::testing::Test {
 protected:
  // The log manager that the failover made goes with the test's machine root.
  void TearDown() override { ReleaseLogManager(true); }

  // The first implementation of a description whose implementation holds the inner text.
  const osd_ImplementationI* Implementation(const std::string& inner) {
    // Kept in documents_ because the implementation returned belongs to the loaded document.
    documents_.push_back(
        descriptions_.Load("<SOFTPKG><IMPLEMENTATION>" + inner + "</IMPLEMENTATION></SOFTPKG>"));
    // Null when the XML does not load.
    if (!documents_.back()) return nullptr;
    const std::vector<osd_ImplementationC*> all =
        ChildrenOf<osd_ImplementationC>(documents_.back().get());
    return all.empty() ? nullptr : all[0];
  }

  log_testing::LogTestEnvironment env_;
  rules_testing::DescriptionsC descriptions_;
  std::vector<DocumentT> documents_;
  // No interaction manager: these tests check only results, preferences and the log.
  lod_PkgInstallerC installer_{nullptr, SymbolSetC()};
};

TEST_F(CodeBasesTest, DependenciesAndCodeBasesAreChildrenOfTheElementItself) {
  DocumentT document = descriptions_.Load(
      "<SOFTPKG><DEPENDENCY><CODEBASE HREF='d.osd'/></DEPENDENCY>"
      "<IMPLEMENTATION><OS VALUE='x'/><CODEBASE/></IMPLEMENTATION>"
      "<IMPLEMENTATION><LANGUAGE VALUE='en'/><DEPENDENCY/></IMPLEMENTATION></SOFTPKG>");
  ASSERT_NE(document, nullptr);
  const std::vector<osd_ImplementationC*> implementations =
      ChildrenOf<osd_ImplementationC>(document.get());
  ASSERT_EQ(implementations.size(), 2u);
  // Only direct children count, so the document's DEPENDENCY gives implementations[0] none. An
  // empty CODEBASE or DEPENDENCY element still counts, and null has neither.
  EXPECT_TRUE(installer_.HasDependency(document.get()));
  EXPECT_FALSE(installer_.HasCodeBase(document.get()));
  EXPECT_FALSE(installer_.HasDependency(implementations[0]));
  EXPECT_TRUE(installer_.HasCodeBase(implementations[0]));
  EXPECT_TRUE(installer_.HasDependency(implementations[1]));
  EXPECT_FALSE(installer_.HasCodeBase(implementations[1]));
  EXPECT_FALSE(installer_.HasDependency(nullptr));
  EXPECT_FALSE(installer_.HasCodeBase(nullptr));
}

struct CodeBaseCaseT {
  const char* what;
  const char* inner;  // null: no implementation
  bool result;
  const char* base_name;  // PkgBaseName afterwards
  // HasCodeBases afterwards, "True" or "False".
  const char* has_code_bases;
  const char* relative;  // BaseURL-Relative afterwards
  // BaseURL_Good afterwards.
  std::vector<std::string> roots;
};

TEST_F(CodeBasesTest, PrepareCodeBasesNamesThePackageAndAddsTheUrlsAsBases) {
  const std::string main_root = "http://main/root/";
  const CodeBaseCaseT cases[] = {
      {"only an empty HREF",
       "<CODEBASE HREF=''/>",
       true,
       "<none>",
       "False",
       "packages/app/app.osd",
       {main_root}},
      {"a URL and a relative HREF with backslashes",
       "<CODEBASE HREF='http://server/base/packages/office/setup.cab'/>"
       "<CODEBASE HREF='sub\\dir\\pkg.cab'/>",
       true,
       "pkg.cab",
       "True",
       "packages/office/setup.cab",
       {main_root, "http://server/base/"}},
      {"a relative HREF alone",
       "<CODEBASE HREF='sub\\pkg.cab'/>",
       true,
       "pkg.cab",
       "True",
       "packages/app/sub/pkg.cab",
       {main_root}},
      {"an absolute path",
       "<CODEBASE HREF='/other/x.cab'/>",
       true,
       "x.cab",
       "True",
       "other/x.cab",
       {main_root}},
      {"the first relative HREF",
       "<CODEBASE HREF='a.cab'/><CODEBASE HREF='b/c.cab'/>",
       true,
       "a.cab",
       "True",
       "packages/app/a.cab",
       {main_root}},
      {"URLs only: the first one's name",
       "<CODEBASE HREF='http://s1/x/packages/one.cab'/>"
       "<CODEBASE HREF='http://s2/y/packages/two.cab'/>",
       true,
       "one.cab",
       "True",
       "packages/two.cab",
       {main_root, "http://s1/x/", "http://s2/y/"}},
      {"a URL that names a folder",
       "<CODEBASE HREF='http://s1/x/packages/'/>",
       false,
       "<none>",
       "False",
       "packages/",
       {main_root, "http://s1/x/"}},
      {"code bases without HREF",
       "<CODEBASE FILENAME='f.cab'/><CODEBASE SIZE='3'/>",
       false,
       "<none>",
       "False",
       "packages/app/app.osd",
       {main_root}},
      {"no code bases",
       "<OS VALUE='WinNT'/>",
       false,
       "<none>",
       "False",
       "packages/app/app.osd",
       {main_root}},
      {"no implementation", nullptr, false, "<none>", "False", "packages/app/app.osd", {main_root}},
  };
  for (const CodeBaseCaseT& c : cases) {
    SCOPED_TRACE(c.what);
    zud_BaseUrlC().ClearFailover();
    zud_BaseUrlC().AddBase("http://main/root/packages/app/app.osd");
    const osd_ImplementationI* implementation = nullptr;
    if (c.inner != nullptr) {
      implementation = Implementation(c.inner);
      ASSERT_NE(implementation, nullptr);
    }
    KRContextC* before = GetCurrentContext();
    EXPECT_EQ(installer_.PrepareCodeBases(implementation), c.result);
    KRContextC* pushed = GetCurrentContext();
    // A context is pushed for the package even when the answer is false or there is no
    // implementation.
    EXPECT_NE(pushed, before);
    EXPECT_EQ(RawCodeBasePreference(PreferenceNames::PkgBaseName), c.base_name);
    EXPECT_EQ(RawCodeBasePreference(PreferenceNames::HasCodeBases), c.has_code_bases);
    EXPECT_EQ(RawCodeBasePreference(PreferenceNames::BaseURL_Relative), c.relative);
    EXPECT_EQ(CandidateRoots(), c.roots);
    // Popped so the next case starts from the same context.
    pushed->Pop();
    ASSERT_EQ(GetCurrentContext(), before);
    // What was set for the package went with its context.
    EXPECT_EQ(RawCodeBasePreference(PreferenceNames::PkgBaseName), "<none>");
    EXPECT_EQ(RawCodeBasePreference(PreferenceNames::HasCodeBases), "<none>");
  }
}

TEST_F(CodeBasesTest, TheAdjustmentAndTheNewBaseAreLogged) {
  zud_BaseUrlC().AddBase("http://main/root/packages/app/app.osd");
  // The relative HREF with a ".." segment is logged as adjusted, with forward slashes.
  const osd_ImplementationI* implementation = Implementation(
      "<CODEBASE HREF='http://server/base/packages/o.cab'/>"
      "<CODEBASE HREF='..\\tools\\t.cab'/>");
  ASSERT_NE(implementation, nullptr);
  KRContextC* before = GetCurrentContext();
  EXPECT_TRUE(installer_.PrepareCodeBases(implementation));
  GetCurrentContext()->Pop();
  ASSERT_EQ(GetCurrentContext(), before);
  // The log is written in the system code page (1252), where the quotation marks are 0x93, 0x94.
  const std::vector<std::string> expected = {
      "(G, 1)] Base URL \x93http://main/root/\x94 appended to the list",
      "(G, 1)] Base URL adjusted to \x93../tools/t.cab\x94",
      "(G, 1)] Base URL \x93http://server/base/\x94 appended to the list",
  };
  // The adjustment of the relative HREF is logged before the URL's root is appended, even though
  // the URL comes first in the XML.
  EXPECT_EQ(rules_testing::LogLines(), expected);
}

// The refusal's log line: the log is written in the system code page (1252), where the quotation
// marks are 0x93, 0x94.
std::string RefusalLine(const std::string& href, const std::string& reason) {
  return "(G, 0)] The code base \x93" + href +
         "\x94 of the package \x93"
         "App\x94 is refused: " +
         "a package described from the network may not name " + reason;
}

TEST_F(CodeBasesTest, ACodeBaseNamingALocalFileIsRefusedOnlyForAPackageFromTheNetwork) {
  const struct {
    const char* what;
    const char* description;  // where the package was described from
    const char* inner;
    const char* href;    // the code base refused, null: none
    const char* reason;  // why
  } cases[] = {
      {"a drive, from http", "http://main/root/packages/app/app.osd",
       "<CODEBASE HREF='x/C:netlocal.krc'/>", "x/C:netlocal.krc", "a local drive"},
      {"a file URL after a good URL, from ftp", "ftp://main/packages/app/app.osd",
       "<CODEBASE HREF='http://s/packages/a.krc'/>"
       "<CODEBASE HREF='file:///C:/Windows/System32/netlocal.krc'/>",
       "file:///C:/Windows/System32/netlocal.krc",
       "a location that is not on the network (only http, https and ftp are)"},
      {"an encoded separator, from https", "https://main/packages/app/app.osd",
       "<CODEBASE HREF='x/%2F..%2Fa.krc'/>", "x/%2F..%2Fa.krc",
       "an encoded separator (%5C or %2F)"},
      {"a '..' segment, from http", "http://main/root/packages/app/app.osd",
       "<CODEBASE HREF='..\\tools\\t.cab'/>", "..\\tools\\t.cab", "a \"..\" segment"},
      {"names on the server, from http", "http://main/root/packages/app/app.osd",
       "<CODEBASE HREF='sub\\pkg.cab'/><CODEBASE HREF='http://s/packages/a.krc'/>"
       "<CODEBASE HREF=''/><CODEBASE/>",
       nullptr, nullptr},
      {"a drive path, from a local file", "file:///C:/packages/app/app.osd",
       "<CODEBASE HREF='C:\\elsewhere\\x.krc'/><CODEBASE HREF='file:///C:/other/x.krc'/>", nullptr,
       nullptr},
      {"a drive, from a share", "file://server/share/packages/app/app.osd",
       "<CODEBASE HREF='x/C:netlocal.krc'/>", nullptr, nullptr},
      {"a callout package's file URL, from http", "http://main/root/packages/app/app.osd",
       "<CODEBASE HREF='app.krc'/><CALLOUT NAME='C'><CODEBASE HREF='c.osd'/>"
       "<CODEBASE HREF='file:///C:/Windows/System32/netlocal.osd'/></CALLOUT>",
       "file:///C:/Windows/System32/netlocal.osd",
       "a location that is not on the network (only http, https and ftp are)"},
      {"a callout package beside its package, from http", "http://main/root/packages/app/app.osd",
       "<CODEBASE HREF='app.krc'/><CALLOUT NAME='C'><CODEBASE HREF='callouts/c.osd'/></CALLOUT>",
       nullptr, nullptr},
      {"a callout package on a drive, from a local file", "file:///C:/packages/app/app.osd",
       "<CALLOUT NAME='C'><CODEBASE HREF='C:\\callouts\\c.osd'/></CALLOUT>", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    zud_BaseUrlC().ClearFailover();
    zud_BaseUrlC().AddBase(c.description);
    const osd_ImplementationI* implementation = Implementation(c.inner);
    ASSERT_NE(implementation, nullptr);
    const std::size_t before = rules_testing::LogLines().size();
    // Code bases are refused only for descriptions from http, https or ftp; drive paths pass from
    // a local file or a share. Callout code bases inside the implementation are checked too, and
    // at most one refusal, the first found, is logged.
    EXPECT_EQ(installer_.RefusesNetworkCodeBases(implementation, "App"), c.href != nullptr);
    const std::vector<std::string> lines = rules_testing::LogLines();
    ASSERT_GE(lines.size(), before);
    std::vector<std::string> expected;
    if (c.href != nullptr) expected.push_back(RefusalLine(c.href, c.reason));
    // Only the refusal is logged; nothing else is asked of the failover.
    EXPECT_EQ(
        std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end()),
        expected);
  }
  // A null implementation refuses nothing.
  EXPECT_FALSE(installer_.RefusesNetworkCodeBases(nullptr, "App"));
  // Cleared so the last case's base does not carry over into later tests.
  zud_BaseUrlC().ClearFailover();
}

}  // namespace
