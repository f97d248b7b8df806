// The life of a package cache entry on real files: numbering, catalog names, policy attributes,
// the prefixes of ordinary, staging and base runs, a commit whose rename fails, removal, and
// several processes (some of them killed) working on one cache.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "agent/describe/osd/osd_factory.h"
#include "agent/describe/osd/osd_objects.h"
#include "agent/install/pkgcache/pkg_cache.h"
#include "agent/install/pkgcache/testing/pkg_cache_test_util.h"
#include "common/files/testing/file_helpers.h"
#include "common/files/testing/file_tree.h"
#include "common/foundation/text_conversions.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/kit_context.h"
#include "platform/fs.h"
#include "platform/sysinfo.h"
#include "platform/testing/child_process.h"

namespace pkg_cache_entries_test {

using namespace pkgcache_testing;
using log_testing::FileExists;
using log_testing::ReadFile;
using log_testing::WriteFile;
using plat::testing::ChildChannel;
using plat::testing::ChildProcess;

// The install profile of every cache and request here; PrepareDescription copies the cache's
// profile into the request.
QVTStringC Public() { return QVTStringC::FromText("Public"); }
StringC S(const char* text) { return FromSystem8(text); }

// Builds the Windows-style path of a name directly under the cache root, such as an application
// directory "pkg00001".
std::string Dir(const std::string& directory) { return std::string(kCache) + "\\" + directory; }

namespace fs = std::filesystem;

// The names in a directory of the machine, sorted; none when it does not exist.
std::vector<std::string> ListNames(const std::string& windows_path) {
  std::vector<std::string> names;
  std::error_code error;
  // Built with an error code, so a missing directory ends the loop at once instead of throwing.
  for (const auto& entry :
       fs::directory_iterator(files_testing::LinuxPathOf(windows_path), error)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool RemoveTree(const std::string& windows_path) {
  std::error_code error;
  // remove_all on a path that does not exist removes nothing and sets no error, so a case can
  // start from a missing cache.
  fs::remove_all(files_testing::LinuxPathOf(windows_path), error);
  return !error;
}

bool IsDirectory(const std::string& windows_path) {
  std::error_code error;
  return fs::is_directory(files_testing::LinuxPathOf(windows_path), error);
}

// The files of a directory as "name=bytes", sorted.
std::vector<std::string> FilesOf(const std::string& directory) {
  std::vector<std::string> files;
  // One comparison of this list checks the names and contents of a whole directory, such as
  // {"pkg.dat=d", "pkg.osd=new"}.
  for (const std::string& name : ListNames(Dir(directory))) {
    files.push_back(name + "=" + ReadFile((Dir(directory) + "\\" + name).c_str()));
  }
  std::sort(files.begin(), files.end());
  return files;
}

// A description read from a file of the machine: its source path is that file.
class Description {
 public:
  // The description is written to and loaded from a real file; a failed load shows as an
  // expectation failure, and get() then returns null.
  explicit Description(const std::string& name, const std::string& path = "") {
    path_ = path.empty() ? "C:\\src\\" + name + ".osd" : path;
    EXPECT_TRUE(WriteFile(path_.c_str(), Osd(name)));
    document_ = factory_.LoadDocument(path_.c_str(), nullptr);
    EXPECT_NE(document_, nullptr) << path_;
    // As the catalog reader keeps where it read the description.
    if (document_ != nullptr) document_->SetSourcePath(path_.c_str());
  }
  // Released through the same factory that loaded it.
  ~Description() {
    if (document_ != nullptr) factory_.ReleaseDocument(document_);
  }
  osd_DocumentI* get() const { return document_; }
  const std::string& path() const { return path_; }

 private:
  osd_DocumentFactoryC factory_;
  osd_DocumentI* document_ = nullptr;
  std::string path_;
};

class PkgCacheEntriesTest : public PkgCacheFixture {
 protected:
  // Each test works on a pushed copy of the current context with default run flags, so flags and
  // preferences a test sets go with TearDown's Pop.
  void SetUp() override {
    PkgCacheFixture::SetUp();
    context_ = GetCurrentContext()->PushCopy();
    context_->SetRunFlags(KRContextC::kRunFlagsDefault);
  }
  void TearDown() override {
    context_->Pop();
    PkgCacheFixture::TearDown();
  }
  // The value lands in the pushed context's environment, where UpdateEntryWithPolicy reads it
  // during Commit.
  void SetPreference(const char* name, const char* value) {
    EnvPreferencesC(context_->GetEnvironment()).SetValueByName(S(name), S(value));
  }

  KRContextC* context_ = nullptr;
};

// ---- Numbering ----

struct NumberingCaseT {
  const char* what;
  std::string packages;                  // Package elements of the index
  std::vector<std::string> orphans;      // application directories without an entry
  const char* created;                   // the new entry's directory
  std::vector<std::string> directories;  // the Directory values afterwards, in file order
};

// Names the packages P1, P2 and so on in the order of the directories, one element per line.
std::string Entries(std::initializer_list<const char*> directories) {
  std::string text;
  int i = 0;
  for (const char* directory : directories) {
    text += "<Package Name=\"P" + std::to_string(++i) + "\" Directory=\"" + directory + "\"/>\r\n";
  }
  return text;
}

TEST_F(PkgCacheEntriesTest, CreateEntryTakesTheFirstFreeNumberAndNeverOneInUse) {
  // In "a gap" the walk stops at pkg00005, so pkg00003 goes before it; in "held by an entry set
  // aside" the new entry skips pkg00002, because CreateEntry's used set also counts withheld
  // entries.
  const NumberingCaseT cases[] = {
      {"empty index", "", {}, "pkg00001", {"pkg00001"}},
      {"a gap",
       Entries({"pkg00001", "pkg00002", "pkg00005"}),
       {},
       "pkg00003",
       {"pkg00001", "pkg00002", "pkg00003", "pkg00005"}},
      {"a gap at the start",
       Entries({"pkg00002", "pkg00003"}),
       {},
       "pkg00001",
       {"pkg00001", "pkg00002", "pkg00003"}},
      {"no gap",
       Entries({"pkg00001", "pkg00002"}),
       {},
       "pkg00003",
       {"pkg00001", "pkg00002", "pkg00003"}},
      {"out of order",
       Entries({"pkg00003", "pkg00001"}),
       {},
       "pkg00002",
       {"pkg00002", "pkg00003", "pkg00001"}},
      {"out of order, all below",
       Entries({"pkg00002", "pkg00001", "pkg00003"}),
       {},
       "pkg00004",
       {"pkg00004", "pkg00002", "pkg00001", "pkg00003"}},
      {"held by an entry set aside",
       Entries({"pkg00001", "pkg2x"}),
       {},
       "pkg00003",
       {"pkg00001", "pkg00003", "pkg2x"}},
      {"a directory without entry",
       Entries({"pkg00001"}),
       {"pkg00002"},
       "pkg00003",
       {"pkg00001", "pkg00003"}},
  };
  for (const NumberingCaseT& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts without a cache, so directories of a previous case hold no numbers.
    ASSERT_TRUE(RemoveTree(kCache));
    ASSERT_TRUE(WriteFile(kIndex, IndexText(c.packages)));
    lod_PkgCacheC cache(kCache, &inform_, nullptr, Public());
    // The first open removes the directories that no entry names; one made after it (a removal
    // of another process, cut short) is passed over.
    ASSERT_TRUE(cache.OpenIndex());
    cache.CloseIndex();
    for (const std::string& orphan : c.orphans) {
      ASSERT_TRUE(WriteFile((Dir(orphan) + "\\pkg.osd").c_str(), Osd("Old")));
    }
    std::string directory = "x";
    // CreateEntry needs the index that OpenIndex loads, so on a closed cache it fails.
    EXPECT_FALSE(cache.CreateEntry("New", "New", &directory));
    ASSERT_TRUE(cache.OpenIndex());
    ASSERT_TRUE(cache.CreateEntry("New", "New", &directory));
    EXPECT_EQ(directory, c.created);
    cache.CloseIndex();
    const XmllintIndexT index = XmllintIndex(kIndex);
    EXPECT_TRUE(index.well_formed);
    // The Directory values in file order show where the new entry was inserted, not only its
    // number.
    EXPECT_EQ(index.directories, c.directories);
  }
}

TEST_F(PkgCacheEntriesTest, NumbersGoPastFiveDigits) {
  // Installed packages (each with its install date), as a cache that full holds: an entry without
  // one would have the opening look for its committed files, three lookups per entry that this
  // case is not about.
  std::string packages;
  // Every number from 1 to 99999 is taken in order, so the gap walk reaches the end and the search
  // starts at 100000, whose name needs six digits.
  for (int n = 1; n <= 99999; ++n) {
    char directory[16];
    std::snprintf(directory, sizeof directory, "pkg%05d", n);
    packages += "<Package Name=\"P" + std::to_string(n) + "\" Directory=\"" + directory +
                "\" InstallDate=\"20260102T030405\"/>";
  }
  ASSERT_TRUE(WriteFile(kIndex, IndexText(packages)));
  lod_PkgCacheC cache(kCache, &inform_, nullptr, Public());
  ASSERT_TRUE(cache.OpenIndex());
  // GetOrCreateDirectory also makes the directory on disk; the CreateEntry below only adds an
  // entry, and with pkg100000 in the open index it gets 100001.
  EXPECT_EQ(cache.GetOrCreateDirectory("New", nullptr), "pkg100000");
  std::string directory;
  ASSERT_TRUE(cache.CreateEntry("Newer", nullptr, &directory));
  EXPECT_EQ(directory, "pkg100001");
  cache.CloseIndex();
  EXPECT_TRUE(IsDirectory(Dir("pkg100000")));
}

// ---- Catalog names ----

TEST_F(PkgCacheEntriesTest, TheCatalogNameIsKeptWhenItDiffersFromTheName) {
  struct {
    const char* catalog;
    const char* alias;  // as the iteration gives it, "-" for none
  } const cases[] = {
      {"Editor", "-"},
      {"EDITOR", "-"},
      {"Editor2", "Editor2"},
      {"Edito", "Edito"},
      {"", "-"},
      {nullptr, "-"},
      {"http://s/e.osd", "http://s/e.osd"},
  };
  // "EDITOR" equals the name in ASCII case and gives no catalog name; the empty and null cases
  // show no catalog name either, while a URL is kept as it is.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.catalog != nullptr ? c.catalog : "(null)");
    ASSERT_TRUE(RemoveTree(kCache));
    lod_PkgCacheC cache(kCache, &inform_, nullptr, Public());
    ASSERT_TRUE(cache.OpenIndex());
    EXPECT_EQ(cache.GetOrCreateDirectory("Editor", c.catalog), "pkg00001");
    // A second call finds the entry and keeps its catalog name.
    EXPECT_EQ(cache.GetOrCreateDirectory("editor", "Other"), "pkg00001");
    cache.CloseIndex();
    EXPECT_EQ(EntryLines(&cache),
              std::vector<std::string>{std::string("Editor|pkg00001|") + c.alias});
  }
}

// The index holds only pkg00002, so the first preparation makes pkg00001 and inserts it before
// that entry.
TEST_F(PkgCacheEntriesTest, PreparingKeepsTheSourcePathAsCatalogNameAndReusesTheEntry) {
  ASSERT_TRUE(WriteFile(kIndex, IndexText(Entries({"pkg00002"}))));
  Description editor("Editor");
  lod_PkgCacheC cache(kCache, &inform_, nullptr, Public());
  LaunchRequestC request;
  ASSERT_TRUE(cache.PrepareDescription(editor.get(), &request));
  EXPECT_EQ(RequestLine(request), "Editor|pkg00001|" + editor.path());
  EXPECT_EQ(std::string(request.GetApplicationDirectory()), Dir("pkg00001"));
  EXPECT_STREQ(request.GetInstallProfile().CStr(), "Public");
  // A second preparation, from elsewhere, reuses the entry and leaves its catalog name.
  Description again("Editor", "C:\\elsewhere\\e.osd");
  // A leftover temporary file, as a preparation cut short leaves one; the second preparation
  // deletes it before writing tmp.osd.
  ASSERT_TRUE(WriteFile((Dir("pkg00001") + "\\tmp.half").c_str(), "half"));
  LaunchRequestC second;
  ASSERT_TRUE(cache.PrepareDescription(again.get(), &second));
  EXPECT_EQ(RequestLine(second), "Editor|pkg00001|C:\\elsewhere\\e.osd");
  EXPECT_EQ(EntryLines(&cache),
            (std::vector<std::string>{"Editor|pkg00001|" + editor.path(), "P1|pkg00002|-"}));
  EXPECT_EQ(FilesOf("pkg00001"), std::vector<std::string>{"tmp.osd=" + Osd("Editor")});
  // An open cache refuses.
  ASSERT_TRUE(cache.OpenIndex());
  // PrepareDescription opens the index itself, so a cache already open is refused.
  EXPECT_FALSE(cache.PrepareDescription(editor.get(), &second));
  cache.CloseIndex();
  EXPECT_EQ(ReportedStatuses(), std::vector<std::uint32_t>());
}

// ---- Policy attributes ----

struct PolicyCaseT {
  const char* what;
  std::vector<std::pair<const char*, const char*>> preferences;
  std::string line;  // the entry afterwards, as the iteration gives it
};

TEST_F(PkgCacheEntriesTest, PolicyAttributesComeFromTheRequestOrFromTheApplyingPolicy) {
  // In the first case PolicyName comes without PolicyGuid, so the preference is ignored; true
  // flags show as bare names and false ones vanish. In the second, the preferences replace the
  // policy fields, PostponedVersion 2 survives from the request, PolicyType and SecurityPatchName
  // vanish for want of a preference, and only "YES" reads as true.
  const PolicyCaseT cases[] = {
      {"no policy applies",
       {{"PolicyName", "Pref"}},
       "Editor|pkg00001|-|InstallDate=20260102T030405|PolicyName=ReqPolicy|PolicyGuid={R}|"
       "PolicyType=Req|InstallType=Quiet|PostponedVersion=2|SecurityPatchName=KB1|Exclusive|"
       "PolicyInstalled"},
      {"a policy applies",
       {{"PolicyGuid", "{P}"},
        {"PolicyName", "Pref"},
        {"PolicyVersion", "7"},
        {"PackageObjectId", "obj"},
        {"Install", "Forced"},
        {"Exclusive", "no"},
        {"Removable", "YES"},
        {"PolicyInstalled", "maybe"}},
       "Editor|pkg00001|-|InstallDate=20260102T030405|PolicyName=Pref|PolicyGuid={P}|"
       "PolicyVersion=7|PackageObjectId=obj|InstallType=Forced|PostponedVersion=2|Removable"},
  };
  for (const PolicyCaseT& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(WriteFile(kIndex, IndexText("<Package Name=\"Editor\" Directory=\"pkg00001\" "
                                            "PolicyType=\"Old\" Removable=\"True\"/>")));
    ASSERT_TRUE(WriteFile((Dir("pkg00001") + "\\tmp.osd").c_str(), Osd("Editor")));
    // A fresh context copy per case drops the preferences of the previous case.
    context_->Pop();
    context_ = GetCurrentContext()->PushCopy();
    context_->SetRunFlags(KRContextC::kRunFlagsDefault);
    for (const auto& [name, value] : c.preferences) SetPreference(name, value);
    LaunchPolicyT policy;
    policy.install_date = S("20260102T030405");
    policy.policy_name = S("ReqPolicy");
    policy.policy_guid = S("{R}");
    policy.policy_type = S("Req");
    policy.install_type = S("Quiet");
    policy.postponed_version = S("2");
    policy.security_patch_name = S("KB1");
    policy.exclusive = true;
    policy.policy_installed = true;
    // The lower-case name still finds the "Editor" entry; its old PolicyType and Removable are
    // rewritten in both cases, since every attribute is written.
    LaunchRequestC request = LaunchRequestC::FromRecord("editor", Dir("pkg00001").c_str(), Public(),
                                                        nullptr, policy, false, false);
    lod_PkgCacheC cache(kCache, &inform_, nullptr, Public());
    ASSERT_TRUE(cache.Commit(&request));
    EXPECT_EQ(EntryLines(&cache), std::vector<std::string>{c.line});
  }
}

TEST_F(PkgCacheEntriesTest, FinalizeEntryWritesTheRequestAndEmptiesRemoveAttributes) {
  // Two entries differ only in case: the request "eDiToR" updates the first, pkg00001, and leaves
  // "EDITOR" as it was.
  ASSERT_TRUE(WriteFile(kIndex, IndexText("<Package Name=\"Editor\" Directory=\"pkg00001\" "
                                          "CatalogName=\"c\" PolicyName=\"Old\"/>"
                                          "<Package Name=\"EDITOR\" Directory=\"pkg00002\"/>")));
  // A policy in the preferences does not matter here.
  SetPreference("PolicyGuid", "{P}");
  LaunchPolicyT policy;
  policy.install_date = S("20260102T030405");
  policy.removable = true;
  LaunchRequestC request = LaunchRequestC::FromRecord("eDiToR", Dir("pkg00001").c_str(), Public(),
                                                      nullptr, policy, false, false);
  lod_PkgCacheC cache(kCache, &inform_, nullptr, Public());
  ASSERT_TRUE(cache.FinalizeEntry(&request));
  // CatalogName is not among the attributes the update writes, so it stays, while the old
  // PolicyName goes because the request's is empty.
  EXPECT_EQ(ReadFile(kIndex),
            IndexText("\t<Package Name=\"Editor\" Directory=\"pkg00001\" CatalogName=\"c\" "
                      "InstallDate=\"20260102T030405\" Exclusive=\"False\" Removable=\"True\" "
                      "PolicyInstalled=\"False\"/>\r\n"
                      "\t<Package Name=\"EDITOR\" Directory=\"pkg00002\"/>\r\n"));
  LaunchRequestC unknown = LaunchRequestC::FromRecord("Viewer", Dir("pkg00009").c_str(), Public(),
                                                      nullptr, policy, false, false);
  // A name with no entry is logged, not reported, so the reported statuses stay empty.
  EXPECT_FALSE(cache.FinalizeEntry(&unknown));
  const std::vector<std::string> log = log_testing::ReadLogTexts();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("Cannot find package 'Viewer' when finalizing package installation"),
            std::string::npos)
      << log[0];
  EXPECT_EQ(ReportedStatuses(), std::vector<std::uint32_t>());
}

// ---- The life of a package's files ----

struct LifeCaseT {
  const char* what;
  std::uint32_t flags;
  std::vector<std::string> before;  // "name=bytes" in the application directory
  enum { kPrepare, kCopy, kCommit } operation;
  std::vector<std::string> after;
};

TEST_F(PkgCacheEntriesTest, TheFilesOfAPackageFollowTheirStates) {
  // The three flag sets are given as plain values; the cases show what each selects: "tmp." and
  // "pkg." for ordinary, "stg." as the commit target for staging, "basetmp." and "base." for base.
  const std::uint32_t ordinary = 0x03;
  const std::uint32_t staging = 0x41;
  const std::uint32_t base = 0x13;
  const std::string osd = Osd("Editor");
  // In "prepare" tmp.old goes but basetmp.x stays, since only the current run's temporary prefix
  // is cleared, and "prepare, base" is the mirror case. In "copy", base.x and x.pkg.y stay because
  // the prefix must begin the name, and tmp.osd holds the new description, not the copied pkg.osd.
  const LifeCaseT cases[] = {
      {"prepare",
       ordinary,
       {"tmp.old=1", "pkg.osd=old", "basetmp.x=2"},
       LifeCaseT::kPrepare,
       {"basetmp.x=2", "pkg.osd=old", "tmp.osd=" + osd}},
      {"prepare, base",
       base,
       {"tmp.x=1", "basetmp.x=2"},
       LifeCaseT::kPrepare,
       {"basetmp.osd=" + osd, "tmp.x=1"}},
      {"copy",
       ordinary,
       {"pkg.osd=old", "pkg.sym=s", "tmp.stale=1", "base.x=b", "x.pkg.y=z"},
       LifeCaseT::kCopy,
       {"base.x=b", "pkg.osd=old", "pkg.sym=s", "tmp.osd=" + osd, "tmp.sym=s", "x.pkg.y=z"}},
      {"copy, base",
       base,
       {"base.osd=old", "base.sym=s", "pkg.osd=p"},
       LifeCaseT::kCopy,
       {"base.osd=old", "base.sym=s", "basetmp.osd=" + osd, "basetmp.sym=s", "pkg.osd=p"}},
      {"ordinary commit",
       ordinary,
       {"pkg.osd=old", "pkg.gone=g", "tmp.osd=new", "tmp.dat=d", "stg.osd=s", "base.osd=b"},
       LifeCaseT::kCommit,
       {"base.osd=b", "pkg.dat=d", "pkg.osd=new"}},
      {"staging commit",
       staging,
       {"pkg.osd=old", "stg.osd=s", "stg.gone=g", "tmp.osd=new"},
       LifeCaseT::kCommit,
       {"pkg.osd=old", "stg.osd=new"}},
      {"base commit",
       base,
       {"base.osd=old", "base.gone=g", "basetmp.osd=new", "pkg.osd=p", "tmp.osd=t"},
       LifeCaseT::kCommit,
       {"base.osd=new", "pkg.osd=p", "tmp.osd=t"}},
      {"a prefix inside a name changes with it",
       ordinary,
       {"tmp.a.tmp.b=1", "tmp.osd=n"},
       LifeCaseT::kCommit,
       {"pkg.a.pkg.b=1", "pkg.osd=n"}},
  };
  // "ordinary commit" drops pkg.gone, which got no new copy, and stg.osd, since the commit is
  // complete, and keeps base.osd; "staging commit" replaces stg.osd, drops stg.gone and keeps
  // pkg.osd; "base commit" touches only base and basetmp files.
  for (const LifeCaseT& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(RemoveTree(kCache));
    ASSERT_TRUE(WriteFile(kIndex, IndexText("<Package Name=\"Editor\" Directory=\"pkg00001\"/>")));
    for (const std::string& file : c.before) {
      const std::size_t at = file.find('=');
      ASSERT_TRUE(
          WriteFile((Dir("pkg00001") + "\\" + file.substr(0, at)).c_str(), file.substr(at + 1)));
    }
    // Set before the operation, which reads the flags at each call through the current context.
    context_->SetRunFlags(c.flags);
    Description editor("Editor");
    LaunchRequestC request = LaunchRequestC::FromRecord("Editor", Dir("pkg00001").c_str(), Public(),
                                                        nullptr, LaunchPolicyT(), false, false);
    lod_PkgCacheC cache(kCache, &inform_, nullptr, Public());
    bool done = false;
    switch (c.operation) {
      case LifeCaseT::kPrepare:
        done = cache.PrepareDescription(editor.get(), &request);
        break;
      case LifeCaseT::kCopy:
        done = cache.CopyCommittedToTemporary(editor.get(), &request);
        break;
      case LifeCaseT::kCommit:
        done = cache.Commit(&request);
        break;
    }
    EXPECT_TRUE(done);
    EXPECT_EQ(FilesOf("pkg00001"), c.after);
    // Every operation leaves the index closed, whether or not it opened it.
    EXPECT_FALSE(cache.IsOpen());
  }
  EXPECT_EQ(ReportedStatuses(), std::vector<std::uint32_t>());
}

// No index exists before the first preparation, so the first entry gets pkg00001.
TEST_F(PkgCacheEntriesTest, APackageIsPreparedCommittedUpdatedStagedAndRemoved) {
  Description editor("Editor");
  lod_PkgCacheC cache(kCache, &inform_, nullptr, Public());
  LaunchRequestC request;
  ASSERT_TRUE(cache.PrepareDescription(editor.get(), &request));
  // An extra temporary file beside the description; the commit renames it to pkg.sym.
  ASSERT_TRUE(WriteFile((Dir("pkg00001") + "\\tmp.sym").c_str(), "1"));
  ASSERT_TRUE(cache.Commit(&request));
  EXPECT_EQ(FilesOf("pkg00001"),
            (std::vector<std::string>{"pkg.osd=" + Osd("Editor"), "pkg.sym=1"}));
  // A staged update keeps the committed copy.
  context_->SetRunFlags(0x41);
  // In the staging run the copy still starts from the "pkg." files while Commit targets "stg.", so
  // both sets stand side by side afterwards.
  ASSERT_TRUE(cache.CopyCommittedToTemporary(editor.get(), &request));
  ASSERT_TRUE(WriteFile((Dir("pkg00001") + "\\tmp.sym").c_str(), "2"));
  ASSERT_TRUE(cache.Commit(&request));
  EXPECT_EQ(FilesOf("pkg00001"),
            (std::vector<std::string>{"pkg.osd=" + Osd("Editor"), "pkg.sym=1",
                                      "stg.osd=" + Osd("Editor"), "stg.sym=2"}));
  // The next ordinary commit removes the staged copy.
  context_->SetRunFlags(KRContextC::kRunFlagsDefault);
  // The copied tmp.sym is overwritten with 3 below, and this complete ordinary commit deletes the
  // stg files.
  ASSERT_TRUE(cache.CopyCommittedToTemporary(editor.get(), &request));
  ASSERT_TRUE(WriteFile((Dir("pkg00001") + "\\tmp.sym").c_str(), "3"));
  ASSERT_TRUE(cache.Commit(&request));
  EXPECT_EQ(FilesOf("pkg00001"),
            (std::vector<std::string>{"pkg.osd=" + Osd("Editor"), "pkg.sym=3"}));
  EXPECT_TRUE(cache.RemoveDescribedPackage(editor.get()));
  // Removal deletes the application directory itself, not only its files.
  EXPECT_FALSE(FileExists(Dir("pkg00001").c_str()));
  EXPECT_EQ(EntryLines(&cache), std::vector<std::string>());
  EXPECT_EQ(ReportedStatuses(), std::vector<std::uint32_t>());
}

// The names of the index's entries that name a run, as "Name=process id".
std::vector<std::string> MarkedEntries() {
  std::vector<std::string> marked;
  const std::string text = ReadFile(kIndex);
  for (std::size_t at = text.find("<Package "); at != std::string::npos;
       at = text.find("<Package ", at + 1)) {
    const std::string tag = text.substr(at, text.find('>', at) - at);
    const std::size_t mark = tag.find(" InstallingProcess=\"");
    if (mark == std::string::npos) continue;
    // 7 and 20 are the lengths of the searched texts ` Name="` and ` InstallingProcess="`, so the
    // offsets land on the first character of each value.
    const std::size_t name = tag.find(" Name=\"") + 7;
    const std::size_t value = mark + 20;
    marked.push_back(tag.substr(name, tag.find('"', name) - name) + "=" +
                     tag.substr(value, tag.find('"', value) - value));
  }
  return marked;
}

TEST_F(PkgCacheEntriesTest, ANewEntryNamesItsRunUntilCommittedOrKept) {
  const std::string self = std::to_string(plat::GetCurrentProcessId());
  Description editor("Editor");
  Description viewer("Viewer");
  lod_PkgCacheC cache(kCache, &inform_, nullptr, Public());
  LaunchRequestC editor_request;
  ASSERT_TRUE(cache.PrepareDescription(editor.get(), &editor_request));
  LaunchRequestC viewer_request;
  ASSERT_TRUE(cache.PrepareDescription(viewer.get(), &viewer_request));
  // Each new entry carries this process's id.
  EXPECT_EQ(MarkedEntries(), (std::vector<std::string>{"Editor=" + self, "Viewer=" + self}));
  ASSERT_TRUE(cache.Commit(&editor_request));
  // Commit clears the mark of its own entry only.
  EXPECT_EQ(MarkedEntries(), std::vector<std::string>{"Viewer=" + self});
  // A postponed install keeps its entry without a commit.
  ASSERT_TRUE(cache.KeepPreparedEntry(&viewer_request));
  EXPECT_EQ(MarkedEntries(), std::vector<std::string>());
  // An update reuses the entry: it names no run.
  ASSERT_TRUE(cache.PrepareDescription(editor.get(), &editor_request));
  EXPECT_EQ(MarkedEntries(), std::vector<std::string>());
  LaunchRequestC unknown = LaunchRequestC::FromRecord("Unknown", Dir("pkg00009").c_str(), Public(),
                                                      nullptr, LaunchPolicyT(), false, false);
  // KeepPreparedEntry fails for a name with no entry.
  EXPECT_FALSE(cache.KeepPreparedEntry(&unknown));
  EXPECT_EQ(ReportedStatuses(), std::vector<std::uint32_t>());
}

TEST_F(PkgCacheEntriesTest, OnlyTheFileNameChangesItsPrefix) {
  // A cache whose own path holds the prefixes.
  const std::string cache_path = "C:\\tmp.pkg.a\\pkg.tmp.b";
  const std::string application = cache_path + "\\pkg00001";
  ASSERT_TRUE(WriteFile((cache_path + "\\dir2pkg.xml").c_str(),
                        IndexText("<Package Name=\"Editor\" Directory=\"pkg00001\"/>")));
  ASSERT_TRUE(WriteFile((application + "\\pkg.osd").c_str(), "old"));
  Description editor("Editor");
  LaunchRequestC request = LaunchRequestC::FromRecord("Editor", application.c_str(), Public(),
                                                      nullptr, LaunchPolicyT(), false, false);
  lod_PkgCacheC cache(cache_path.c_str(), &inform_, nullptr, Public());
  // ReplacedName sees only the last components listed from the application directory, so the
  // "tmp." and "pkg." in the cache path stay as they are.
  ASSERT_TRUE(cache.CopyCommittedToTemporary(editor.get(), &request));
  EXPECT_EQ(ListNames(application), (std::vector<std::string>{"pkg.osd", "tmp.osd"}));
  ASSERT_TRUE(cache.Commit(&request));
  EXPECT_EQ(ListNames(application), std::vector<std::string>{"pkg.osd"});
  EXPECT_EQ(ReadFile((application + "\\pkg.osd").c_str()), Osd("Editor"));
  EXPECT_EQ(ReportedStatuses(), std::vector<std::uint32_t>());
}

TEST_F(PkgCacheEntriesTest, AFailedRenameKeepsTheOldCommittedFiles) {
  ASSERT_TRUE(WriteFile(kIndex, IndexText("<Package Name=\"Editor\" Directory=\"pkg00001\"/>")));
  const std::vector<std::pair<std::string, std::string>> files = {
      {"pkg.osd", "old"}, {"pkg.dat", "old data"}, {"pkg.gone", "g"},
      {"tmp.osd", "new"}, {"tmp.dat", "new data"}, {"stg.osd", "s"}};
  for (const auto& [name, bytes] : files) {
    ASSERT_TRUE(WriteFile((Dir("pkg00001") + "\\" + name).c_str(), bytes));
  }
  // A committed data file that is read-only, which a rename may not replace.
  const std::string held_path = Dir("pkg00001") + "\\pkg.dat";
  const std::u16string held_wide(held_path.begin(), held_path.end());
  // A read-only pkg.dat makes the rename of tmp.dat onto it fail, while tmp.osd still replaces
  // pkg.osd.
  ASSERT_TRUE(plat::SetFileAttributesW(held_wide.c_str(), plat::FILE_ATTRIBUTE_READONLY));
  LaunchRequestC request = LaunchRequestC::FromRecord("Editor", Dir("pkg00001").c_str(), Public(),
                                                      nullptr, LaunchPolicyT(), false, false);
  lod_PkgCacheC cache(kCache, &inform_, nullptr, Public());
  EXPECT_FALSE(cache.Commit(&request));
  EXPECT_EQ(ReportedStatuses(), std::vector<std::uint32_t>{kPkgCacheCannotRename});
  // One report for the one failed rename; because of it pkg.gone is not deleted, stg.osd is kept
  // and tmp.dat stays beside the old pkg.dat.
  ASSERT_EQ(inform_.reports.size(), 1u);
  EXPECT_NE(inform_.reports[0].message.find("Cannot rename \"" + Dir("pkg00001") +
                                            "\\tmp.dat\" to \"" + held_path + "\""),
            std::string::npos)
      << inform_.reports[0].message;
  // Every committed file is still there, old or new; the staged copy stays too.
  EXPECT_EQ(FilesOf("pkg00001"),
            (std::vector<std::string>{"pkg.dat=old data", "pkg.gone=g", "pkg.osd=new", "stg.osd=s",
                                      "tmp.dat=new data"}));
  // The index was closed again.
  EXPECT_FALSE(cache.IsOpen());
  EXPECT_TRUE(XmllintIndex(kIndex).well_formed);
}

// A committed file, which every user may read: another user who holds it open, denying what a
// reader may deny, does not keep root's commit from replacing it. The reader's handle keeps the
// old bytes; a new open finds the new ones.
TEST_F(PkgCacheEntriesTest, ACommitReplacesAFileThatAnotherUserHoldsOpen) {
  // The reader runs as a second user, which needs root; without it the test fails instead of
  // passing unseen.
  if (::geteuid() != 0) FAIL() << "needs root to act as a second user";
  ASSERT_TRUE(WriteFile(kIndex, IndexText("<Package Name=\"Editor\" Directory=\"pkg00001\"/>")));
  ASSERT_TRUE(WriteFile((Dir("pkg00001") + "\\pkg.dat").c_str(), "old data"));
  ASSERT_TRUE(WriteFile((Dir("pkg00001") + "\\tmp.dat").c_str(), "new data"));
  const std::string held_path = Dir("pkg00001") + "\\pkg.dat";
  // The machine's folders as far as the file may be passed through by all, the file read by all.
  const fs::path linux_path = files_testing::LinuxPathOf(held_path);
  ASSERT_EQ(::chmod(linux_path.c_str(), 0644), 0);
  const fs::path machine = fs::path(files_testing::LinuxPathOf("C:\\")).parent_path();
  // Walks from the file's folder up to the machine root's parent; the assertion stops the walk at
  // the filesystem root, where a folder is its own parent.
  for (fs::path folder = linux_path.parent_path(); folder != machine.parent_path();
       folder = folder.parent_path()) {
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0) << folder;
    ASSERT_NE(folder, folder.parent_path());
  }

  const auto reader = files_testing::StartNobodyReader(
      std::u16string(held_path.begin(), held_path.end()), "old data", "new data");
  ASSERT_TRUE(reader->started());
  // 'r' tells that the reader holds the file open before the commit starts; 'c' below lets it go
  // on after the commit, and Wait returns its exit code.
  ASSERT_TRUE(reader->channel().Expect('r'));

  LaunchRequestC request = LaunchRequestC::FromRecord("Editor", Dir("pkg00001").c_str(), Public(),
                                                      nullptr, LaunchPolicyT(), false, false);
  lod_PkgCacheC cache(kCache, &inform_, nullptr, Public());
  EXPECT_TRUE(cache.Commit(&request));
  reader->channel().Send('c');
  EXPECT_EQ(reader->Wait(), 0);
  EXPECT_EQ(ReportedStatuses(), std::vector<std::uint32_t>());
  EXPECT_EQ(FilesOf("pkg00001"), std::vector<std::string>{"pkg.dat=new data"});
}

TEST_F(PkgCacheEntriesTest, FailuresOfPrepareAndCopy) {
  // No NAME.
  ASSERT_TRUE(WriteFile("C:\\src\\noname.osd",
                        "<?xml version=\"1.0\"?>\r\n<SOFTPKG VERSION=\"1,0,0,0\"></SOFTPKG>\r\n"));
  osd_DocumentFactoryC factory;
  osd_DocumentI* nameless = factory.LoadDocument("C:\\src\\noname.osd", nullptr);
  ASSERT_NE(nameless, nullptr);
  lod_PkgCacheC cache(kCache, &inform_, nullptr, Public());
  LaunchRequestC request;
  // Both calls report kPkgCacheNoName, and the request stays unfilled.
  EXPECT_FALSE(cache.PrepareDescription(nameless, &request));
  EXPECT_FALSE(cache.RemoveDescribedPackage(nameless));
  factory.ReleaseDocument(nameless);
  EXPECT_EQ(ReportedStatuses(), (std::vector<std::uint32_t>{kPkgCacheNoName, kPkgCacheNoName}));
  EXPECT_EQ(request.GetName(), nullptr);

  // A request without a directory touches nothing.
  Description editor("Editor");
  inform_.reports.clear();
  // The file sits in the process's current folder, outside the machine root: it goes with the case.
  struct RemovedAtEndC {
    ~RemovedAtEndC() { std::filesystem::remove("tmp.osd"); }
  } remove_tmp_osd;
  // An empty directory must not lead to the current folder: this tmp.osd is checked below to be
  // unchanged, and the cache's listing as well.
  ASSERT_TRUE(WriteFile("tmp.osd", "in the current directory"));
  const std::vector<std::string> before = ListNames(kCache);
  LaunchRequestC empty;
  EXPECT_FALSE(cache.CopyCommittedToTemporary(editor.get(), &empty));
  EXPECT_FALSE(cache.Commit(&empty));
  empty.SetApplicationDirectory("");
  EXPECT_FALSE(cache.CopyCommittedToTemporary(editor.get(), &empty));
  EXPECT_FALSE(cache.Commit(&empty));
  EXPECT_EQ(ReadFile("tmp.osd"), "in the current directory");
  EXPECT_EQ(ListNames(kCache), before);
  EXPECT_EQ(ReportedStatuses(), std::vector<std::uint32_t>());

  // A description file that cannot be written: reported. (A new entry would not take the
  // directory, which has no entry: the package has one already.)
  ASSERT_TRUE(WriteFile((Dir("pkg00001") + "\\tmp.osd\\inside").c_str(), "x"));
  ASSERT_TRUE(WriteFile(kIndex, IndexText("<Package Name=\"Editor\" Directory=\"pkg00001\"/>")));
  EXPECT_FALSE(cache.PrepareDescription(editor.get(), &request));
  EXPECT_EQ(ReportedStatuses(), std::vector<std::uint32_t>{kPkgCacheNoWritePermission});
  // The entry existed before, so the failed preparation leaves the index as it was.
  EXPECT_EQ(EntryLines(&cache), std::vector<std::string>{"Editor|pkg00001|-"});
  EXPECT_EQ(request.GetName(), nullptr);
  inform_.reports.clear();

  // A directory that is gone: the description cannot be written.
  LaunchRequestC gone = LaunchRequestC::FromRecord("Editor", Dir("pkg00009").c_str(), Public(),
                                                   nullptr, LaunchPolicyT(), false, false);
  // The missing directory makes the save report a directory not created, and the copy makes no
  // directory either.
  EXPECT_FALSE(cache.CopyCommittedToTemporary(editor.get(), &gone));
  EXPECT_EQ(ReportedStatuses(), std::vector<std::uint32_t>{kPkgCacheEntryDirectoryNotCreated});
  EXPECT_FALSE(FileExists(Dir("pkg00009").c_str()));
}

// ---- Removal ----

TEST_F(PkgCacheEntriesTest, RemovalDeletesOnlyTheEntrysApplicationDirectory) {
  // "Up" names a directory outside the cache's numbered directories; its removal fails, as does
  // the one of "Viewer", which has no entry, and pkg00001 keeps its file meanwhile.
  ASSERT_TRUE(WriteFile(kIndex, IndexText("<Package Name=\"Editor\" Directory=\"pkg00001\"/>"
                                          "<Package Name=\"editor\" Directory=\"pkg00002\"/>"
                                          "<Package Name=\"Up\" Directory=\"pkg00001\\..\"/>")));
  ASSERT_TRUE(WriteFile((Dir("pkg00001") + "\\pkg.osd").c_str(), "1"));
  ASSERT_TRUE(WriteFile((Dir("pkg00002") + "\\pkg.osd").c_str(), "2"));
  // The read-only description still goes with its directory when Editor is removed.
  ASSERT_TRUE(log_testing::SetReadOnly((Dir("pkg00001") + "\\pkg.osd").c_str(), true));
  lod_PkgCacheC cache(kCache, &inform_, nullptr, Public());
  EXPECT_FALSE(cache.RemovePackage("Up"));
  EXPECT_FALSE(cache.RemovePackage("Viewer"));
  // Logged: the entry set aside, at each open; a name without entry is not.
  for (const std::string& line : log_testing::ReadLogTexts()) {
    EXPECT_EQ(line.find("when removing package"), std::string::npos) << line;
  }
  EXPECT_TRUE(FileExists((Dir("pkg00001") + "\\pkg.osd").c_str()));
  // "EDITOR" matches the first entry, "Editor", so pkg00001 goes and pkg00002 keeps its entry and
  // file.
  EXPECT_TRUE(cache.RemovePackage("EDITOR"));
  EXPECT_FALSE(FileExists(Dir("pkg00001").c_str()));
  EXPECT_TRUE(FileExists((Dir("pkg00002") + "\\pkg.osd").c_str()));
  EXPECT_EQ(XmllintIndex(kIndex).directories, (std::vector<std::string>{
                                                  "pkg00002",
                                                  "pkg00001\\..",
                                              }));
  EXPECT_EQ(ReportedStatuses(), std::vector<std::uint32_t>());
}

// ---- Several processes ----

class PkgCacheEntriesProcessTest : public PkgCacheEntriesTest {};

// One worker's round for package "W<worker>-<round>": prepare, add a file, commit; every other
// package is then removed again. Says 'r' after each round, 'f' at the end.
int Worker(const ChildChannel& channel, int worker, int rounds) {
  // Each child sets the run flags of its own current context.
  KRContextC* context = GetCurrentContext();
  context->SetRunFlags(KRContextC::kRunFlagsDefault);
  for (int round = 0; round < rounds; ++round) {
    const std::string name = "W" + std::to_string(worker) + "-" + std::to_string(round);
    // A new cache object each round, with no inform sink; the workers share the cache only through
    // its files.
    lod_PkgCacheC cache(kCache, nullptr, nullptr, Public());
    Description description(name, "C:\\src\\" + name + ".osd");
    LaunchRequestC request;
    // Each failing step returns its own code, 3 to 7, which the parent sees through Wait.
    if (!cache.PrepareDescription(description.get(), &request)) return 3;
    const std::string data = std::string(request.GetApplicationDirectory()) + "\\tmp.dat";
    if (!WriteFile(data.c_str(), name)) return 4;
    if (!cache.Commit(&request)) return 5;
    // Odd rounds remove their package again, so half the packages remain.
    if (round % 2 == 1 && !cache.RemovePackage(name.c_str())) return 6;
    if (!channel.Send('r')) return 7;
  }
  channel.Send('f');
  return 0;
}

// What the index says and what stands on disk agree: the index reads, every entry has its own
// directory, and each committed package its committed description and data.
void ExpectSoundCache(const std::map<std::string, bool>& committed) {
  // A process killed before its first save leaves no index, which an open makes.
  if (!FileExists(kIndex)) {
    EXPECT_TRUE(committed.empty());
  }
  const XmllintIndexT index = FileExists(kIndex) ? XmllintIndex(kIndex) : XmllintIndexT{true, {}};
  ASSERT_TRUE(index.well_formed);
  std::vector<std::string> directories = index.directories;
  std::sort(directories.begin(), directories.end());
  // After sorting, equal neighbours would mean two entries share a directory.
  EXPECT_EQ(std::adjacent_find(directories.begin(), directories.end()), directories.end());
  lod_PkgCacheC cache(kCache, nullptr, nullptr, Public());
  // Open, AtEnd and Next walk every entry the index holds, giving each package's full application
  // path.
  ASSERT_TRUE(cache.Open());
  std::map<std::string, std::string> entries;
  for (; !cache.AtEnd(); cache.Next()) {
    LaunchRequestC request;
    cache.GetCurrent(&request);
    entries[request.GetName()] = request.GetApplicationDirectory();
  }
  cache.Close();
  for (const auto& [name, directory] : entries) {
    EXPECT_TRUE(IsDirectory(directory)) << name;
  }
  for (const auto& [name, present] : committed) {
    // Packages removed again are not checked here.
    if (!present) continue;
    ASSERT_EQ(entries.count(name), 1u) << name;
    EXPECT_EQ(ReadFile((entries[name] + "\\pkg.osd").c_str()), Osd(name)) << name;
    EXPECT_EQ(ReadFile((entries[name] + "\\pkg.dat").c_str()), name) << name;
  }
}

TEST_F(PkgCacheEntriesProcessTest, ProcessesAtWorkTogetherLoseNothing) {
  constexpr int kWorkers = 3;
  constexpr int kRounds = 6;
  std::vector<std::unique_ptr<ChildProcess>> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.push_back(std::make_unique<ChildProcess>(
        [w](const ChildChannel& channel) { return Worker(channel, w, kRounds); }));
  }
  for (auto& worker : workers) {
    ASSERT_TRUE(worker->started());
    // Each worker must report every round and then finish, each wait within 60000; the workers run
    // at once, and this loop only reads their reports in turn.
    for (int round = 0; round < kRounds; ++round) ASSERT_TRUE(worker->channel().Expect('r', 60000));
    ASSERT_TRUE(worker->channel().Expect('f', 60000));
    EXPECT_EQ(worker->Wait(60000), 0);
  }
  std::map<std::string, bool> committed;
  for (int w = 0; w < kWorkers; ++w) {
    for (int round = 0; round < kRounds; ++round) {
      // Even rounds are committed and kept, odd ones removed, so 3 workers of 6 rounds leave 9
      // entries.
      committed["W" + std::to_string(w) + "-" + std::to_string(round)] = round % 2 == 0;
    }
  }
  ExpectSoundCache(committed);
  lod_PkgCacheC cache(kCache, nullptr, nullptr, Public());
  EXPECT_EQ(EntryLines(&cache).size(), static_cast<std::size_t>(kWorkers * kRounds / 2));
}

TEST_F(PkgCacheEntriesProcessTest, AKilledProcessLeavesASoundCache) {
  // The number of rounds a worker reports before it is killed, in the middle of the next one.
  for (int rounds_seen : {0, 1, 2, 3, 5}) {
    // With 0 rounds seen the worker may be killed before its first save, which leaves no index at
    // all.
    SCOPED_TRACE(rounds_seen);
    ASSERT_TRUE(RemoveTree(kCache));
    ChildProcess worker([](const ChildChannel& channel) { return Worker(channel, 0, 1000); });
    ChildProcess other([](const ChildChannel& channel) { return Worker(channel, 1, 1000); });
    ASSERT_TRUE(worker.started());
    ASSERT_TRUE(other.started());
    // The second worker's progress is unknown, so only the first worker's reported packages are
    // checked.
    for (int i = 0; i < rounds_seen; ++i) ASSERT_TRUE(worker.channel().Expect('r', 60000));
    worker.Kill();
    other.Kill();
    worker.Wait(60000);
    other.Wait(60000);
    // The packages of the rounds reported were committed (or removed again).
    std::map<std::string, bool> committed;
    for (int round = 0; round < rounds_seen; ++round) {
      committed["W0-" + std::to_string(round)] = round % 2 == 0;
    }
    ExpectSoundCache(committed);
  }
}

}  // namespace pkg_cache_entries_test
