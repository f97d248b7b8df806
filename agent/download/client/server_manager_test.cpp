/*
 * Tests of the server manager, on registry keys the ServerKeysTest fixture places. They cover the
 * order in which locations are loaded and sorted, upload locations replacing download locations of
 * the same name, and URLs built from location attributes with the user but never the password.
 * They also cover URLs that follow later attribute changes, rule templates expanded with the
 * server location, and the list operations AddServerUrl, AddLocation, SortLocations and
 * MarkLocationBad. The helpers release every reference they take, so each test balances its own
 * GetLocation, FindLocation and GetCurrentLocation calls with Release.
 */
#include "agent/download/client/server_manager.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "agent/download/client/server_keys_test_util.h"
#include "agent/objectmodel/objects/testing/attribute_collection.h"
#include "common/foundation/testing/text.h"
#include "common/prefs/env_preferences.h"
#include "common/runtime/com_string.h"

namespace server_manager_test {
namespace {

using foundation_testing::S;
using foundation_testing::Utf8;
using objects_testing::Add;
using objects_testing::Item;
using server_keys_testing::NameOf;
using server_keys_testing::ValueT;

// The location names in list order, so a test can compare the order after loading, adding, sorting
// or removing.
std::vector<std::string> Names(ZudServerManagerI* manager) {
  std::vector<std::string> names;
  for (std::uint32_t i = 0; i < manager->GetLocationCount(); ++i) {
    QVTLKIServerLocationI* location = manager->GetLocation(i);
    names.push_back(NameOf(location));
    // GetLocation hands out a reference; releasing it right after reading the name keeps the
    // counts balanced across repeated calls.
    location->Release();
  }
  return names;
}

// A location named name with the attributes, holding the caller's reference.
ZudServerLocationC* NewLocation(const char* name, const std::vector<ValueT>& attributes) {
  auto* location = new ZudServerLocationC();
  location->put_Name(BSTRHolderC(S(name), false).Get());
  // Each attribute is added as a named item, so the location is built the same way a loaded key
  // would fill it.
  for (const ValueT& attribute : attributes) Add(location, attribute.name, attribute.text.c_str());
  return location;
}

// The entry's URL text ("<none>" for no entry, "<null>" for an entry without a usable URL); the
// entry is given back.
std::string UrlOf(ZudServerManagerI* manager, ZudServerEntryC* entry) {
  if (entry == nullptr) return "<none>";
  std::unique_ptr<char[]> text = entry->GetUrlText();
  // The text is owned by the unique_ptr, so the entry can be freed before the text is read for the
  // result.
  manager->FreeServer(entry);
  return text ? text.get() : "<null>";
}

// All setup helpers (PlaceDownloadServer, PlaceUploadServer, Place, MachinePath, ListedSubKeys)
// come from the fixture.
class ServerManagerTest : public server_keys_testing::ServerKeysTest {};

// Expected order: Primary (10), then Mirror and Backup (both 20), then Share (default 50);
// NoProtocol and NoPlace are dropped despite priority 1.
TEST_F(ServerManagerTest, RegistryServersComeInPriorityOrderAndEqualOnesInTheRegistrysOrder) {
  PlaceDownloadServer("Mirror",
                      {{"Protocol", "http"}, {"Host", "mirror.example"}, {"Priority", "20"}});
  PlaceDownloadServer("Primary",
                      {{"Protocol", "http"}, {"Host", "primary.example"}, {"Priority", "10"}});
  PlaceDownloadServer("Backup",
                      {{"Protocol", "ftp"}, {"Host", "backup.example"}, {"Priority", "20"}});
  // No priority: 50.
  PlaceDownloadServer("Share", {{"Protocol", "file"}, {"Directory", "\\\\srv\\share"}});
  // Incomplete: no protocol, or neither host nor directory.
  PlaceDownloadServer("NoProtocol", {{"Host", "x.example"}, {"Priority", "1"}});
  // Has a protocol and a user but neither host nor directory, so it is incomplete.
  PlaceDownloadServer("NoPlace", {{"Protocol", "http"}, {"User", "u"}, {"Priority", "1"}});
  PlaceUploadServer("Inbox",
                    {{"Protocol", "https"}, {"Host", "inbox.example"}, {"Priority", "15"}});

  // The two of priority 20 in the order the registry lists them.
  std::vector<std::string> equal;
  // The registry's listing order is read here rather than assumed, since ties keep that order.
  for (const std::string& name : ListedSubKeys(MachinePath(Components::CommonDownloadSettings))) {
    if (name == "Mirror" || name == "Backup") equal.push_back(name);
  }
  ASSERT_EQ(equal.size(), 2u);

  ZudServerManagerI* manager = GetServerManager();
  // The manager is shared: a second call gives the same instance.
  EXPECT_EQ(manager, GetServerManager());
  // Made with the download servers only.
  EXPECT_EQ(Names(manager), (std::vector<std::string>{"Primary", equal[0], equal[1], "Share"}));
  QVTLKIServerLocationI* share = manager->FindLocation(S("Share"));
  ASSERT_NE(share, nullptr);
  EXPECT_EQ(Item(share, "Priority"), "50");
  EXPECT_EQ(Item(share, "Type"), "Download");
  share->Release();

  // Inbox has priority 15, so it lands between Primary (10) and the two at 20.
  EXPECT_EQ(manager->LoadUploadServers(), plat::S_OK);
  EXPECT_EQ(Names(manager),
            (std::vector<std::string>{"Primary", "Inbox", equal[0], equal[1], "Share"}));
  QVTLKIServerLocationI* inbox = manager->FindLocation(S("Inbox"));
  ASSERT_NE(inbox, nullptr);
  EXPECT_EQ(Item(inbox, "Type"), "Upload");
  inbox->Release();
  // A lower-case name finds nothing.
  EXPECT_EQ(manager->FindLocation(S("inbox")), nullptr);  // names compare exactly

  // A key that does not exist leaves the list as it is.
  EXPECT_EQ(manager->LoadServers(S("HKLM\\Software\\Nowhere"), S("Download")), plat::E_FAIL);
  // The failed load leaves the five locations loaded before it.
  EXPECT_EQ(manager->GetLocationCount(), 5u);
}

// The download server Main is loaded first; loading uploads then leaves a single Main whose host
// is the upload one.
TEST_F(ServerManagerTest, AnUploadServerWithADownloadServersNameReplacesIt) {
  PlaceDownloadServer("Main", {{"Protocol", "http"}, {"Host", "down.example"}});
  PlaceUploadServer("Main", {{"Protocol", "http"}, {"Host", "up.example"}});
  ZudServerManagerI* manager = GetServerManager();
  ASSERT_EQ(manager->LoadUploadServers(), plat::S_OK);
  // One location, not two: the name is held once.
  ASSERT_EQ(manager->GetLocationCount(), 1u);
  QVTLKIServerLocationI* main = manager->GetLocation(0);
  EXPECT_EQ(Item(main, "Host"), "up.example");
  main->Release();
}

TEST_F(ServerManagerTest, LocationUrlsHoldTheUserButNeverThePassword) {
  const struct {
    const char* what;
    std::vector<ValueT> attributes;
    const char* path;
    const char* url;  // the entry's URL text
  } cases[] = {
      {"user, port and a directory with backslashes",
       {{"Protocol", "http"},
        {"Host", "h.example"},
        {"Port", "8080"},
        {"User", "fetch"},
        {"Password", "s3cret"},
        {"Directory", "\\pkgs\\"}},
       "/",
       "http://fetch@h.example:8080/pkgs/"},
      {"a path without a leading '/'",
       {{"Protocol", "http"},
        {"Host", "h.example"},
        {"User", "fetch"},
        {"Password", "s3cret"},
        {"Directory", "pkgs"}},
       "office/setup.osd",
       "http://fetch@h.example/pkgs/office/setup.osd"},
      {"the same path with its '/'",
       {{"Protocol", "http"},
        {"Host", "h.example"},
        {"User", "fetch"},
        {"Password", "s3cret"},
        {"Directory", "pkgs"}},
       "/office/setup.osd",
       "http://fetch@h.example/pkgs/office/setup.osd"},
      {"a path that places the reference itself",
       {{"Protocol", "ftp"}, {"Host", "f.example"}, {"Directory", "/pub/"}},
       "$(ServerLocation)/in/$(ServerLocation)",
       "ftp://f.example/pub/in/ftp://f.example/pub"},
      {"a file share: the host after '//', the user left out",
       {{"Protocol", "file"}, {"Host", "srv"}, {"User", "nobody"}, {"Directory", "share"}},
       "/a.osd",
       "file:////srv/share/a.osd"},
      {"no host: the directory alone",
       {{"Protocol", "file"}, {"Directory", "\\\\srv\\share\\"}},
       "/a.osd",
       "file:////srv/share/a.osd"},
      // Pieces that would move the URL to another server, port or path give no URL at all;
      // those the URL record refuses give an entry without a URL.
      {"a port out of range",
       {{"Protocol", "http"}, {"Host", "h"}, {"Port", "99999"}},
       "/",
       "<null>"},
      {"a port that is not a number",
       {{"Protocol", "http"}, {"Host", "h"}, {"Port", "80/x"}},
       "/",
       "<none>"},
      {"a host with a line feed", {{"Protocol", "http"}, {"Host", "h\nx"}}, "/", "<none>"},
      {"a host with a path", {{"Protocol", "http"}, {"Host", "evil.example/h"}}, "/", "<none>"},
      {"a user naming another host",
       {{"Protocol", "http"}, {"Host", "h"}, {"User", "evil.example/x"}},
       "/",
       "<none>"},
      {"a user with a colon",
       {{"Protocol", "http"}, {"Host", "h"}, {"User", "u:fake"}},
       "/",
       "<none>"},
  };
  // One manager serves every case, and the test after the loop also uses it.
  ZudServerManagerC manager;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ZudServerLocationC* location = NewLocation("L", c.attributes);
    // The path is appended to the location's URL; a "$(ServerLocation)" in the path is replaced by
    // that URL without a trailing '/'.
    ZudServerEntryC* entry = manager.GetServerForPath(S(c.path), location);
    // No entry means the pieces were refused outright; with an entry, user and password stay
    // available even when the URL text leaves the password out.
    if (entry != nullptr) {
      EXPECT_EQ(entry->Location(), location);
      EXPECT_EQ(Utf8(entry->GetPassword()), Item(location, "Password"));
      EXPECT_EQ(Utf8(entry->GetUser()), Item(location, "User"));
    }
    const std::string url = UrlOf(&manager, entry);
    EXPECT_EQ(url, c.url);
    EXPECT_EQ(url.find("s3cret"), std::string::npos);
    // Gives back the reference NewLocation returned.
    location->Release();
  }
  // The last location URL made stays in the preference ServerLocation.
  ZudServerLocationC* last = NewLocation("L", {{"Protocol", "http"}, {"Host", "h"}});
  EXPECT_EQ(UrlOf(&manager, manager.GetServerForPath(S("x"), last)), "http://h/x");
  EXPECT_EQ(Utf8(EnvPreferencesC().GetValueByName(S("ServerLocation"))), "http://h");
  last->Release();
  // Without a location: the current one, and none in an empty list.
  EXPECT_EQ(UrlOf(&manager, manager.GetServerForPath(S("x"), nullptr)), "<none>");
}

// What a location's attributes made is kept only until one of them changes: every change, by
// Add or by loading a key, shows in the next URL.
TEST_F(ServerManagerTest, ALocationsUrlFollowsEveryChangeOfItsAttributes) {
  const struct {
    const char* name;
    const char* value;
    const char* url;  // "<none>": the location gives no URL
  } steps[] = {
      {"Host", "h2", "http://h2"},
      {"Port", "81", "http://h2:81"},
      {"User", "u", "http://u@h2:81"},
      {"Directory", "d", "http://u@h2:81/d"},
      {"Password", "s3cret", "http://u@h2:81/d"},
      {"Host", "evil.example/h", "<none>"},
      {"Host", "h3", "http://u@h3:81/d"},
      {"Port", "x", "<none>"},
      {"Port", "", "http://u@h3/d"},
      {"Protocol", "ftp", "ftp://u@h3/d"},
  };
  const auto url_of = [](QVTLKIServerLocationI* location) {
    StringC url = S("<unchanged>");
    return GetLocationUrl(location, &url) ? Utf8(url) : "<none>";
  };
  ZudServerLocationC* location = NewLocation("L", {{"Protocol", "http"}, {"Host", "h"}});
  // Asked twice so that the second answer, possibly kept from the first, must match.
  EXPECT_EQ(url_of(location), "http://h");
  EXPECT_EQ(url_of(location), "http://h");
  for (const auto& step : steps) {
    Add(location, step.name, step.value);
    EXPECT_EQ(url_of(location), step.url) << step.name << "=" << step.value;
    EXPECT_EQ(url_of(location), step.url) << step.name << "=" << step.value << ", again";
  }
  PlaceDownloadServer("Loaded", {{"Protocol", "https"}, {"Host", "loaded.example"}});
  location->LoadFromKey(S(MachinePath(Components::CommonDownloadSettings) + "\\Loaded"));
  EXPECT_EQ(url_of(location), "https://u@loaded.example/d");
  location->Release();
}

TEST_F(ServerManagerTest, RuleTemplatesExpandWithTheServerLocation) {
  PlaceDownloadServer("Primary", {{"Protocol", "http"},
                                  {"Host", "p.example"},
                                  {"User", "u"},
                                  {"Password", "pw"},
                                  {"Directory", "kits"}});
  // Packages is a template; Empty has no text.
  Place(MachinePath(Components::Rules),
        {{"Packages", "$(ServerLocation)/pkgs/$(PkgName).osd"}, {"Empty", ""}});
  // PkgName is the second variable the Packages template uses.
  EnvPreferencesC().SetValueByName(S("PkgName"), S("editor"), true);
  ZudServerManagerI* manager = GetServerManager();
  EXPECT_EQ(UrlOf(manager, manager->GetServerForRule(S("Packages"), nullptr)),
            "http://u@p.example/kits/pkgs/editor.osd");
  // An empty rule and an unknown rule both give no entry.
  EXPECT_EQ(UrlOf(manager, manager->GetServerForRule(S("Empty"), nullptr)), "<none>");
  EXPECT_EQ(UrlOf(manager, manager->GetServerForRule(S("Missing"), nullptr)), "<none>");
  // Rules loaded from another key replace nothing but add their own.
  ZudServerManagerC own;
  // A fresh manager reads the same key into its own rules.
  EXPECT_EQ(own.LoadRulesFromKey(S(MachinePath(Components::Rules))), plat::S_OK);
  EXPECT_EQ(Item(&own.Rules(), "Packages"), "$(ServerLocation)/pkgs/$(PkgName).osd");
}

TEST_F(ServerManagerTest, NamesAddedOnceByUrlAndReplacedByLocation) {
  ZudServerManagerC manager;
  // An empty priority gives the default 50.
  EXPECT_EQ(manager.AddServerUrl(S("A"), S("http://u:pw@a.example:81/d/"), S("")), plat::S_OK);
  // A second URL for the name A is refused and leaves the first in place.
  EXPECT_EQ(manager.AddServerUrl(S("A"), S("http://other/"), S("1")), plat::E_FAIL);
  EXPECT_EQ(manager.AddServerUrl(S("B"), S("ftp://b.example/pub"), S("-1")), plat::S_OK);
  // B's priority -1 sorts it before A's 50.
  EXPECT_EQ(Names(&manager), (std::vector<std::string>{"B", "A"}));
  QVTLKIServerLocationI* a = manager.FindLocation(S("A"));
  ASSERT_NE(a, nullptr);
  // The URL is split into one item per piece; the third value of each expectation is the count 1,
  // so none is doubled.
  objects_testing::ExpectItems(a, {{"Protocol", "http", 1},
                                   {"Host", "a.example", 1},
                                   {"Port", "81", 1},
                                   {"User", "u", 1},
                                   {"Password", "pw", 1},
                                   {"Directory", "/d/", 1},
                                   {"Priority", "50", 1}});
  // Built back from those items without "pw".
  EXPECT_EQ(UrlOf(&manager, manager.GetServerForPath(S("x"), a)), "http://u@a.example:81/d/x");
  a->Release();

  // AddLocation with a name present replaces every location of that name.
  ZudServerLocationC* replacement =
      NewLocation("A", {{"Protocol", "http"}, {"Host", "new"}, {"Priority", "0"}});
  // Replaces the A made by URL; with priority 0 it still comes after B (-1).
  EXPECT_EQ(manager.AddLocation(replacement), plat::S_OK);
  EXPECT_EQ(manager.AddLocation(nullptr), plat::E_INVALIDARG);
  EXPECT_EQ(Names(&manager), (std::vector<std::string>{"B", "A"}));
  // The same location again is held once.
  EXPECT_EQ(manager.AddLocation(replacement), plat::S_OK);
  EXPECT_EQ(Names(&manager), (std::vector<std::string>{"B", "A"}));
  // The current location is the first in the list, B.
  QVTLKIServerLocationI* current = manager.GetCurrentLocation();
  EXPECT_EQ(current, static_cast<QVTLKIServerLocationI*>(manager.FindLocation(S("B"))));
  // Two releases: one for GetCurrentLocation and one for FindLocation.
  current->Release();
  current->Release();

  // Priorities changed after insertion count once the list is sorted again.
  Add(replacement, "Priority", "-5");
  EXPECT_EQ(Names(&manager), (std::vector<std::string>{"B", "A"}));
  EXPECT_EQ(manager.SortLocations(), plat::S_OK);
  EXPECT_EQ(Names(&manager), (std::vector<std::string>{"A", "B"}));

  // Marked bad: out of the list for good, its name free again.
  EXPECT_EQ(manager.MarkLocationBad(nullptr), plat::S_OK);
  EXPECT_EQ(Names(&manager), (std::vector<std::string>{"B"}));
  EXPECT_EQ(manager.BadLocations().Count(), 1u);
  // A bad location is no longer in the list, so removing it fails.
  EXPECT_EQ(manager.RemoveLocation(replacement), plat::E_FAIL);
  EXPECT_EQ(manager.RemoveLocation(nullptr), plat::E_INVALIDARG);
  // The name A is accepted again once its location is marked bad.
  EXPECT_EQ(manager.AddServerUrl(S("A"), S("http://again/"), S("")), plat::S_OK);
  replacement->Release();

  // With only B and A in the list, index 2 is past the end and gives null.
  EXPECT_EQ(manager.GetLocation(2), nullptr);
  manager.RemoveAllLocations();
  EXPECT_EQ(manager.GetLocationCount(), 0u);
  // An emptied list has no current location.
  EXPECT_EQ(manager.GetCurrentLocation(), nullptr);
  EXPECT_EQ(manager.AddServerUrl(S("B"), S("http://b/"), S("")), plat::E_FAIL);
}

}  // namespace
}  // namespace server_manager_test
