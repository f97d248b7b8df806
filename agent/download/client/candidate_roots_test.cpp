#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/download/client/base_url.h"
#include "agent/download/client/net_prefs.h"
#include "agent/download/client/server_keys_test_util.h"
#include "agent/download/client/server_manager.h"
#include "agent/driver_base/command_line_processor.h"
#include "agent/objectmodel/objects/testing/attribute_collection.h"
#include "common/appprefs/app_settings.h"
#include "common/confvar/conf_var.h"
#include "common/confvar/conf_var_schema.h"
#include "common/files/file_name.h"
#include "common/files/file_service.h"
#include "common/foundation/arrays.h"
#include "common/foundation/testing/text.h"
#include "common/foundation/text_conversions.h"
#include "common/kit/kit_trace.h"
#include "common/log/testing/log_test_util.h"
#include "common/netlib/url_record.h"
#include "common/prefs/env_environment.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/preference_names.h"
#include "common/prefs/testing/pref_store.h"
#include "common/runtime/app_context.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/testing/planted_files.h"

namespace candidate_roots_test {
namespace {

using foundation_testing::S;
using foundation_testing::Utf8;
using server_keys_testing::ValueT;
using Texts = std::vector<std::string>;

namespace N = PreferenceNames;

// The "file" URL of the local path (system code page).
std::string FileUrl(const std::string& path) {
  URLRecordC record;
  record.SetFromFilePath(path.c_str());
  std::unique_ptr<char[]> text = record.ToText(true);
  return text ? text.get() : "";
}

// The "file" URL of the current directory with its '/': the base of relative download roots.
std::string CurrentDirectoryUrl() {
  std::unique_ptr<FileNameC> directory = GetFileService()->GetCurrentDirectory(0);
  EXPECT_TRUE(directory);
  return directory ? FileUrl(Utf8(directory->GetText()) + "\\") : "";
}

class CandidateRootsTest : public server_keys_testing::ServerKeysTest {
 protected:
  void Set(const PreferenceNameC& name, const std::string& value) {
    EnvPreferencesC().SetValueByName(name, S(value), true);
  }
  // The raw value, "<unset>" when the store has no such preference.
  static std::string Raw(const PreferenceNameC& name) {
    env_EnvironmentI* store = env_GetCurrentStore();
    if (!store->Contains(name.Get())) return "<unset>";
    return Utf8(store->Get(env_EnvOptsC(name.Get(), 0))->GetValue());
  }
  static Texts Good() { return env_test::ValuesOf(env_GetCurrentStore()->Find(N::BaseURL_Good)); }
  static Texts Bad() { return env_test::ValuesOf(env_GetCurrentStore()->Find(N::BaseURL_Bad)); }
  static std::string Rewrite(const std::string& url) {
    StringC root;
    RewriteWithDownloadRoot(root, S(url));
    return Utf8(root);
  }
  static Texts ListTexts(const StringArrayC& list) {
    Texts texts;
    for (std::uint32_t i = 0; i < list.Count(); ++i) texts.push_back(Utf8(*list.At(i)));
    return texts;
  }

  zud_BaseUrlC base_;
};

TEST_F(CandidateRootsTest, RootEndsBeforeTheKindFolderOrThePath) {
  const struct {
    const char* pkg_type;
    const char* url;
    const char* root;
  } cases[] = {
      {"", "http://server/base/packages/office/setup.osd", "http://server/base/"},
      {"", "http://server/base/Packages/office/setup.osd", "http://server/base/"},
      {"", "http://s/a/policies/x/packages/y.osd", "http://s/a/policies/x/"},
      {"Policy", "http://s/a/policies/x/packages/y.osd", "http://s/a/"},
      {"profile", "http://s/a/policies/x/packages/y.osd", "http://s/a/"},
      {"application", "http://s/a/schedules/b/packages/y.osd", "http://s/a/schedules/b/"},
      {"UploadSettings", "http://s/a/clientsettings/c.osd", "http://s/a/"},
      {"", "http://s/a/clientconfiguration/c.osd", "http://s/a/"},
      // A kind the table does not know searches no folder: the root ends before the path.
      {"Gadget", "http://s/a/packages/y.osd", "http://s/"},
      // No kind folder: the root is everything before the path.
      {"", "http://server/dir/setup.osd", "http://server/"},
      {"", "http://server/", "http://server/"},
      {"", "http://b/b/c.osd", "http://b/"},
      {"", "ftp://u:p@host:2121/pub/a.osd", "ftp://u:p@host:2121/"},
      {"", "file:////server/share/packages/a.osd", "file:////server/share/"},
      // A drive path: the root ends at the '/' before the drive, not after its letter.
      {"", "file:///Z:/work/samples/hello.osd", "file:///"},
      {"", "file:///c:/Packages/a.osd", "file:///c:/"},
      // The reference to the download root, with or without its '/'.
      {"", "$(DownloadRootURL)/packages/a.osd", "$(DownloadRootURL)/"},
      {"", "$(downloadrooturl)packages/a.osd", "$(downloadrooturl)"},
      // Not URL texts.
      {"", "office/setup.osd", ""},
      {"", "\\\\server\\share\\a.osd", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    Set(N::PkgType, c.pkg_type);
    EXPECT_EQ(c.root, Rewrite(c.url)) << c.url << " " << c.pkg_type;
  }
}

TEST_F(CandidateRootsTest, RelativeDownloadRootsResolveAgainstTheCurrentFolder) {
  const std::string base = CurrentDirectoryUrl();
  Set(N::DownloadRootURL, "r1; r2;");
  StringArrayC list;
  base_.InitialiseRoots("http://server/base/packages/a.osd", &list);
  EXPECT_EQ(Raw(N::BaseURL_Relative), "packages/a.osd");
  // The trailing separator gives one more, empty piece: a single '/' resolved the same way.
  const Texts expected = {URLRecordC("r1/", base.c_str()).ToText(true).get(),
                          URLRecordC("r2/", base.c_str()).ToText(true).get(),
                          URLRecordC("/", base.c_str()).ToText(true).get()};
  EXPECT_EQ(expected[0], base + "r1/");
  // The package's own root is not among them: only AddBase adds that one.
  EXPECT_EQ(Good(), expected);
  EXPECT_EQ(ListTexts(list), expected);

  // Offered again: nothing is added twice, the list gets nothing.
  StringArrayC again;
  base_.InitialiseRoots("http://server/base/packages/b.osd", &again);
  EXPECT_EQ(Raw(N::BaseURL_Relative), "packages/b.osd");
  EXPECT_EQ(again.Count(), 0u);
}

// The roots resolved for one package are those of the DownloadRootURL value at that time.
TEST_F(CandidateRootsTest, EachPackageGetsTheDownloadRootsOfTheValueAtThatTime) {
  const std::string base = CurrentDirectoryUrl();
  for (const char* value : {"r1", "r2;r3", "r2;r3", "", "r1"}) {
    SCOPED_TRACE(value);
    Set(N::DownloadRootURL, value);
    base_.ClearFailover();
    base_.InitialiseRoots("http://server/base/packages/a.osd", nullptr);
    Texts expected;
    if (std::string(value) == "r1") expected = {base + "r1/"};
    if (std::string(value) == "r2;r3") expected = {base + "r2/", base + "r3/"};
    EXPECT_EQ(Good(), expected);
  }
}

// Every piece of DownloadRootURL is offered as the list splitter cuts the value (at ';' and ',',
// blanks and tabs trimmed, empty pieces kept), with its '/' and resolved against the current
// folder. With AllowPeerToPeer the list gets every piece, repeated ones too.
TEST_F(CandidateRootsTest, DownloadRootPiecesAreCutAsTheListSplitterCutsThem) {
  const std::string base = CurrentDirectoryUrl();
  const char* const values[] = {
      "http://dl1.example/a;http://dl2.example/b,http://dl3.example/c/",
      " \thttp://dl1.example/x \t;\t http://dl2.example/ ,rel \t",
      ";;,",
      " ",
      "http://dl.example/a b/;http://dl.example/a b/",
      "http://caf\xc3\xa9.example/k\xc3\xa9ts;r\xc3\xa9l, \xe6\x97\xa5\xe6\x9c\xac ",
      "",
  };
  Set(N::AllowPeerToPeer, "True");
  for (const char* value : values) {
    Set(N::DownloadRootURL, value);
    Texts expected;
    std::unique_ptr<StringArrayC> pieces = SplitString(S(value), S(";,"), true, true);
    for (std::uint32_t i = 0; i < pieces->Count(); ++i) {
      StringC piece = *pieces->At(i);
      if (piece.IsEmpty() || piece.CharAt(piece.Length() - 1) != '/') piece.AppendChar('/');
      const URLRecordC record(ToSystem8(piece).c_str(), base.c_str());
      std::unique_ptr<char[]> text = record.ToText(true);
      if (text) expected.push_back(Utf8(FromSystem8(text.get())));
    }
    base_.ClearFailover();
    StringArrayC list;
    base_.InitialiseRoots("http://server/base/packages/a.osd", &list);
    EXPECT_EQ(ListTexts(list), expected) << value;
  }
}

TEST_F(CandidateRootsTest, PackageWithoutRootOrRelativePathSkipsTheOtherRoots) {
  Set(N::DownloadRootURL, "http://dl1/");
  PlaceDownloadServer("S", {{"Protocol", "http"}, {"Host", "srv"}});
  const struct {
    const char* url;
    const char* relative;
    Texts good;
  } cases[] = {
      {"/office/$(PkgType).osd", "office/Application.osd", {"http://dl1/", "http://srv/"}},
      {"office/a.osd", "office/a.osd", {"http://dl1/", "http://srv/"}},
      {"http://server/", "", {}},  // a root but no relative path
      {"/", "", {}},
      {"", "", {}},
  };
  Set(N::PkgType, "Application");
  Set(N::BaseURL_Root, "$(PkgType)/");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    base_.ClearFailover();
    Set(N::BaseURL_Root, "$(PkgType)/");
    base_.InitialiseRoots(c.url, nullptr);
    EXPECT_EQ(Raw(N::BaseURL_Relative), c.relative);
    // The current URL is the root read with its references expanded.
    EXPECT_EQ(Raw(N::BaseURL_Current), std::string("Application/") + c.relative);
    EXPECT_EQ(Good(), c.good);
  }
}

// Two download servers and one upload server in the registry, the download roots, and the walk
// through every candidate.
TEST_F(CandidateRootsTest, DownloadRootsThenServerLocationsAreWalkedInOrder) {
  PlaceDownloadServer("Second", {{"Protocol", "http"},
                                 {"Host", "second.example"},
                                 {"Directory", "kits"},
                                 {"Priority", "20"}});
  PlaceDownloadServer("First", {{"Protocol", "https"},
                                {"Host", "first.example"},
                                {"Port", "8443"},
                                {"User", "agent"},
                                {"Password", "s3cret"},
                                {"Priority", "10"}});
  PlaceUploadServer("Inbox", {{"Protocol", "http"}, {"Host", "inbox.example"}, {"Priority", "1"}});
  Set(N::DownloadRootURL, "http://dl.example/root, ftp://ftp.example/pub/");
  Set(N::PkgType, "Application");
  base_.AddBase("http://origin.example/base/packages/office/setup.osd");
  base_.InitialiseRoots("http://origin.example/base/packages/office/setup.osd", nullptr);

  // Each step: the root in use, the candidates left and the discarded roots.
  const struct {
    const char* root;
    Texts good;
    Texts bad;
  } steps[] = {
      {"http://origin.example/base/",
       {"http://dl.example/root/", "ftp://ftp.example/pub/", "https://agent@first.example:8443/",
        "http://second.example/kits/"},
       {}},
      {"http://dl.example/root/",
       {"ftp://ftp.example/pub/", "https://agent@first.example:8443/",
        "http://second.example/kits/"},
       {"http://origin.example/base/"}},
      {"ftp://ftp.example/pub/",
       {"https://agent@first.example:8443/", "http://second.example/kits/"},
       {"http://origin.example/base/", "http://dl.example/root/"}},
      {"https://agent@first.example:8443/",
       {"http://second.example/kits/"},
       {"http://origin.example/base/", "http://dl.example/root/", "ftp://ftp.example/pub/"}},
      {"http://second.example/kits/",
       {},
       {"http://origin.example/base/", "http://dl.example/root/", "ftp://ftp.example/pub/",
        "https://agent@first.example:8443/"}},
      {"",
       {},
       {"http://origin.example/base/", "http://dl.example/root/", "ftp://ftp.example/pub/",
        "https://agent@first.example:8443/", "http://second.example/kits/"}},
  };
  EXPECT_EQ(Raw(N::BaseURL_Relative), "packages/office/setup.osd");
  for (const auto& step : steps) {
    SCOPED_TRACE(step.root);
    UrlTargetC target("setup.osd", nullptr);
    EXPECT_EQ(std::string(base_.GetCurrentBase(&target)),
              std::string(step.root) + "packages/office/setup.osd");
    EXPECT_EQ(Raw(N::BaseURL_Root), step.root);
    EXPECT_EQ(Good(), step.good);
    EXPECT_EQ(base_.CountCandidateRoots(), static_cast<std::int32_t>(step.good.size()));
    base_.MarkCurrentAsBad();
    EXPECT_EQ(Raw(N::BaseURL_Root), "<unset>");
  }
  // The upload server was not loaded for the candidates.
  EXPECT_EQ(GetServerManager()->GetLocationCount(), 2u);
}

TEST_F(CandidateRootsTest, WithPeerToPeerThePeerCacheIsTheOnlyCandidate) {
  PlaceDownloadServer("S", {{"Protocol", "http"}, {"Host", "srv"}, {"Directory", "/d/"}});
  Set(N::DownloadRootURL, "http://dl1/,http://dl2");
  Set(N::AllowPeerToPeer, "True");
  const std::string cache =
      Utf8(EnvPreferencesC().ExpandText(BuildConfVarSchema().downloader_CacheDir.GetValue()));
  ASSERT_NE(cache.find("PeerCache"), std::string::npos);
  const std::string cache_url = FileUrl(cache) + "/";
  ASSERT_EQ(cache_url.rfind("file:", 0), 0u);

  StringArrayC list;
  base_.InitialiseRoots("http://server/packages/a.osd", &list);
  EXPECT_EQ(Good(), Texts{cache_url});
  EXPECT_EQ(ListTexts(list), (Texts{"http://dl1/", "http://dl2/", "http://srv/d/"}));

  // Without a relative path the other roots are skipped, the peer cache is still offered (and,
  // being a candidate already, not added again).
  base_.ClearFailover();
  StringArrayC none;
  base_.InitialiseRoots("http://server/", &none);
  EXPECT_EQ(Good(), Texts{cache_url});
  EXPECT_EQ(none.Count(), 0u);
}

TEST_F(CandidateRootsTest, ServerKeysWithBadPiecesGiveNoCandidate) {
  const struct {
    const char* name;
    std::vector<ValueT> values;
  } servers[] = {
      // Any integer is a priority here (the list orders "0x10" as no number: 101).
      {"Hex", {{"Protocol", "http"}, {"Host", "hex"}, {"Priority", "0x10"}}},
      {"Minus", {{"Protocol", "http"}, {"Host", "minus"}, {"Priority", "-1"}}},
      {"BarePrefix", {{"Protocol", "http"}, {"Host", "bare"}, {"Priority", "0x"}}},
      {"Word", {{"Protocol", "http"}, {"Host", "word"}, {"Priority", "high"}}},
      {"BigPort", {{"Protocol", "http"}, {"Host", "bigport"}, {"Port", "99999"}}},
      {"LineFeed", {{"Protocol", "http"}, {"Host", "line\nfeed"}}},
      {"OtherHost", {{"Protocol", "http"}, {"Host", "h"}, {"User", "x@evil"}}},
      {"Emptied", {{"Protocol", "http"}, {"Host", "emptied"}, {"Port", "8080"}}},
  };
  for (const auto& server : servers) PlaceDownloadServer(server.name, server.values);
  ZudServerManagerI* manager = GetServerManager();
  ASSERT_EQ(manager->GetLocationCount(), 8u);
  // A location whose priority became empty after it was added is not used either.
  QVTLKIServerLocationI* emptied = manager->FindLocation(S("Emptied"));
  ASSERT_NE(emptied, nullptr);
  objects_testing::Add(emptied, "Priority", "");
  emptied->Release();

  StringArrayC list;
  base_.InitialiseRoots("http://server/packages/a.osd", &list);
  EXPECT_EQ(Good(), (Texts{"http://minus/", "http://hex/"}));
  EXPECT_EQ(ListTexts(list), Good());
}

TEST_F(CandidateRootsTest, AThousandDownloadRootsAreEachACandidateOnce) {
  std::string roots;
  Texts expected;
  for (int i = 0; i < 1000; ++i) {
    const std::string root = "http://dl" + std::to_string(i % 500) + ".example/";
    roots += root + (i % 2 == 0 ? ";" : ",");
    if (i < 500) expected.push_back(root);
  }
  roots.pop_back();
  Set(N::DownloadRootURL, roots);
  base_.InitialiseRoots("http://server/packages/a.osd", nullptr);
  EXPECT_EQ(Good(), expected);
}

// The kit trace file of a machine root of the test's own, with the failover's trace lines on.
class CandidateRootsTraceTest : public CandidateRootsTest {
 protected:
  static constexpr char kTraceFile[] = "C:\\Work\\kit.txt";

  void SetUp() override {
    plat::CreateDirectoryW(u"C:\\Work", nullptr);
    plat::testing::SetPermissionBits("C:\\Work", 0700);
    Place(std::string("HKLM\\") + env_test::kAgentKey, {{"TraceFile", kTraceFile}});
    DropKitTrace();
    std::string saved;
    if (ReadProcessEnvironmentVariable("ZudTrace", &saved)) saved_flags_ = saved;
    plat::SetEnvironmentVariableA("ZudTrace", "B");
    // The flags are read at start-up, as the program's main does.
    services_.reset();
    services_.emplace();
    InitZudTrace();
  }
  void TearDown() override {
    DropKitTrace();
    plat::SetEnvironmentVariableA("ZudTrace", saved_flags_ ? saved_flags_->c_str() : nullptr);
    InitZudTrace();
    CandidateRootsTest::TearDown();
  }
  static void DropKitTrace() {
    AppContextC* context = GetAppContext();
    if (context == nullptr) return;
    std::unique_ptr<IndentedTraceC> trace(context->GetTrace());
    context->SetTrace(nullptr);
  }

  std::optional<std::string> saved_flags_;
};

TEST_F(CandidateRootsTraceTest, PasswordsStayInTheCandidatesButNotInLogOrTrace) {
  PlaceDownloadServer(
      "S", {{"Protocol", "http"}, {"Host", "srv"}, {"User", "agent"}, {"Password", "serverpw"}});
  Set(N::DownloadRootURL, "http://fetch:rootpw@dl.example/kits/");
  base_.AddBase("ftp://ftpuser:basepw@origin.example/packages/a.osd");
  base_.InitialiseRoots("ftp://ftpuser:basepw@origin.example/packages/a.osd", nullptr);
  EXPECT_EQ(Good(), (Texts{"ftp://ftpuser:basepw@origin.example/",
                           "http://fetch:rootpw@dl.example/kits/", "http://agent@srv/"}));
  while (base_.CountCandidateRoots() > 0) {
    (void)base_.GetCurrentRoot();
    base_.MarkCurrentAsBad();
  }
  krk_TraceC* trace = GetKitTrace();
  ASSERT_NE(trace, nullptr);
  ASSERT_TRUE(trace->HasFile());
  DropKitTrace();

  const std::string traced = log_testing::ReadFile(kTraceFile);
  const std::vector<std::string> logged = log_testing::ReadLogTexts();
  // The lines name the roots, without their passwords.
  EXPECT_NE(traced.find("BaseAdded --> http://fetch@dl.example/kits/"), std::string::npos)
      << traced;
  ASSERT_FALSE(logged.empty());
  std::string log_text;
  for (const std::string& line : logged) log_text += line + "\n";
  EXPECT_NE(log_text.find("ftp://ftpuser@origin.example/"), std::string::npos) << log_text;
  // Every root InitialiseRoots adds is logged, download roots and server locations alike.
  for (const char* root : {"http://fetch@dl.example/kits/", "http://agent@srv/"}) {
    EXPECT_NE(log_text.find(std::string("Base URL \x93") + root + "\x94 appended to the list"),
              std::string::npos)
        << root << "\n"
        << log_text;
  }
  for (const char* password : {"serverpw", "rootpw", "basepw"}) {
    EXPECT_EQ(traced.find(password), std::string::npos) << password << "\n" << traced;
    EXPECT_EQ(log_text.find(password), std::string::npos) << password << "\n" << log_text;
  }
}

}  // namespace
}  // namespace candidate_roots_test
