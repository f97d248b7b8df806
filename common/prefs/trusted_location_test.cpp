/*
 * Tests the field splitter, the wildcard matcher, the location's text form and matching, and the
 * two lists, ending with a round trip through a preference store. Most tests are tables of cases
 * whose failures are tagged with the input text or row. Two tests feed the matcher very long texts
 * that a matcher trying every split would not finish in time.
 */
#include "common/prefs/trusted_location.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/prefs/env_environment.h"
#include "common/prefs/preference_names.h"
#include "common/prefs/testing/pref_store.h"

namespace {

QVTStringC Q(const char* text) { return QVTStringC::FromText(text); }

// Length characters are copied, so the result does not depend on a terminator.
std::string Str(const QVTStringC& text) { return std::string(text.CStr(), text.Length()); }

TrustedLocationC Location(const char* name, const char* scheme, const char* host, const char* port,
                          const char* path) {
  TrustedLocationC location;
  location.SetName(Q(name));
  location.SetScheme(Q(scheme));
  location.SetHost(Q(host));
  location.SetPort(Q(port));
  location.SetPath(Q(path));
  return location;
}

// Five texts in field order let one EXPECT_EQ compare whole locations and print every field on
// failure.
std::vector<std::string> Fields(const TrustedLocationC& location) {
  return {Str(location.GetName()), Str(location.GetScheme()), Str(location.GetHost()),
          Str(location.GetPort()), Str(location.GetPath())};
}

TEST(FieldSplitterTest, EscapePrefixesSeparatorAndEscapeCharacter) {
  const FieldSplitterC splitter(',', '\\');
  // A backslash goes before each comma and each backslash: ",\," becomes "\,\\\,", three
  // characters in and six out.
  const struct {
    const char* text;
    const char* escaped;
  } cases[] = {
      {"", ""}, {"plain", "plain"}, {"a,b", "a\\,b"}, {"a\\b", "a\\\\b"}, {",\\,", "\\,\\\\\\,"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Str(splitter.Escape(Q(c.text))), c.escaped) << c.text;
  }
}

TEST(FieldSplitterTest, TakeFieldUnescapesAndKeepsOrDropsTheRest) {
  // A ';' separator shows the splitter is not tied to ','. "x\y;z" loses the lone escape before y,
  // "a\\;b" keeps one backslash and ends the field at the then-unescaped ';', and "end;" leaves an
  // empty rest.
  const FieldSplitterC splitter(';', '\\');
  const struct {
    const char* text;
    bool keep_rest;
    const char* field;
    const char* rest;
  } cases[] = {
      {"a;b;c", true, "a", "b;c"},
      {"a;b;c", false, "a", ""},
      {"no separator", true, "no separator", ""},
      {"a\\;b;c", true, "a;b", "c"},
      {"a\\\\;b", true, "a\\", "b"},
      {"x\\y;z", true, "xy", "z"},
      {";rest", true, "", "rest"},
      {"trailing\\", true, "trailing", ""},
      {"", true, "", ""},
      {"end;", true, "end", ""},
  };
  for (const auto& c : cases) {
    QVTStringC text = Q(c.text);
    EXPECT_EQ(Str(splitter.TakeField(text, c.keep_rest)), c.field) << c.text;
    EXPECT_EQ(Str(text), c.rest) << c.text;
  }
}

TEST(MatchWildcardTest, FollowsStarAndQuestionMarkRules) {
  // "*a*b" against "xaxbxab" needs the last star retried: 'a' and 'b' are first found at 1 and 3,
  // the pattern then ends with text left, so the second star widens until the final "ab" matches.
  // "*.example.com" fails on "example.com" because the dot must be present.
  const struct {
    const char* pattern;
    const char* text;
    bool case_sensitive;
    bool matches;
  } cases[] = {
      {"*", "", true, true},
      {"*", "anything at all", true, true},
      {"", "", true, true},
      {"", "a", true, false},
      {"a?c", "abc", true, true},
      {"a?c", "ac", true, false},
      {"a*c", "ac", true, true},
      {"a*c", "abc", true, true},
      {"a*c", "abbc", true, true},
      {"a*c", "abcd", true, false},
      {"?", "", true, false},
      {"*.example.com", "www.example.com", true, true},
      {"*.example.com", "example.com", true, false},
      {"*a*b", "xaxbxab", true, true},
      {"*a*b", "xaxbxa", true, false},
      {"**", "x", true, true},
      {"HOST", "host", false, true},
      {"HOST", "host", true, false},
      {"h*T", "HosT", false, true},
      {"abc", "ab", true, false},
      {"ab", "abc", true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MatchWildcard(c.pattern, c.text, c.case_sensitive), c.matches)
        << "'" << c.pattern << "' vs '" << c.text << "'";
  }
  // Null pointers count as empty texts: two nulls match, and so does "*" against null.
  EXPECT_TRUE(MatchWildcard(nullptr, nullptr, true));
  EXPECT_TRUE(MatchWildcard("*", nullptr, true));
}

TEST(MatchWildcardTest, ManyStarsOverALongTextAnswerWithoutTryingEverySplit) {
  // A pattern of many stars that cannot match would take exponential time if every split
  // were tried (the test would then hit its time-out).
  const std::string text(20000, 'a');
  std::string pattern;
  for (int i = 0; i < 30; ++i) pattern += "*a";
  pattern += "b";
  // Thirty "*a" pairs and a final 'b' cannot match a text of only 'a's; with the 'b' replaced by
  // '*' the pattern matches.
  EXPECT_FALSE(MatchWildcard(pattern.c_str(), text.c_str(), true));
  EXPECT_TRUE(
      MatchWildcard((pattern.substr(0, pattern.size() - 1) + "*").c_str(), text.c_str(), true));
}

// A million-character text: the pattern fails for want of a 'b', and the same pattern ending in
// '*' matches.
TEST(MatchWildcardTest, AMillionCharacterPathAnswersWithoutDeepRecursion) {
  const std::string path(1000000, 'a');
  EXPECT_FALSE(MatchWildcard("*a*a*a*a*b", path.c_str(), true));
  EXPECT_TRUE(MatchWildcard("*a*a*a*a*", path.c_str(), true));
  // The entry's scheme, host and port are "*", which match the empty parts of a default subject,
  // so the answer rests on the path alone.
  TrustedLocationC entry = TrustedLocationC::FromText(QVTStringC::FromText("n,*,*,*,*a*a*a*a*b"));
  TrustedLocationC subject;
  subject.SetPath(QVTStringC::FromText(path.c_str()));
  EXPECT_FALSE(entry.Matches(subject));
}

TEST(TrustedLocationTest, StartsEmpty) {
  const TrustedLocationC location;
  EXPECT_EQ(Fields(location), (std::vector<std::string>{"", "", "", "", ""}));
  // Four separators join the five empty fields.
  EXPECT_EQ(Str(location.ToText()), ",,,,");
}

TEST(TrustedLocationTest, TextFormEscapesAndRoundTrips) {
  // In the literals "\\" is one backslash: "Entry, one" becomes "Entry\, one", "host\name" becomes
  // "host\\name", and FromText undoes both.
  const TrustedLocationC location =
      Location("Entry, one", "http", "host\\name", "80", "/dir,with\\both");
  const std::string text = Str(location.ToText());
  EXPECT_EQ(text, "Entry\\, one,http,host\\\\name,80,/dir\\,with\\\\both");
  EXPECT_EQ(Fields(TrustedLocationC::FromText(Q(text.c_str()))), Fields(location));
  EXPECT_EQ(Fields(TrustedLocationC::CopyConstruct(location)), Fields(location));
}

TEST(TrustedLocationTest, FromTextFillsMissingFieldsEmptyAndDropsExtraOnes) {
  // Fewer than five fields leave the rest empty; everything after the fifth field's ending comma
  // is dropped.
  const struct {
    const char* text;
    std::vector<std::string> fields;
  } cases[] = {
      {"", {"", "", "", "", ""}},
      {"name", {"name", "", "", "", ""}},
      {"name,http,host", {"name", "http", "host", "", ""}},
      {"n,ftp,h,21,/p,extra,more", {"n", "ftp", "h", "21", "/p"}},
      {"n,*,*,*,*", {"n", "*", "*", "*", "*"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Fields(TrustedLocationC::FromText(Q(c.text))), c.fields) << c.text;
  }
}

TEST(TrustedLocationTest, MatchesSchemeHostPortAndPath) {
  // Notable rows: "080" fails against "80" because ports compare as text, "8?" fails against
  // "8080" because '?' takes one character, and a "*" or "f*" scheme matches "file", so the path
  // then compares without case.
  const struct {
    TrustedLocationC entry;
    TrustedLocationC subject;
    bool matches;
  } cases[] = {
      // "*" in every part matches anything, empty parts included.
      {Location("any", "*", "*", "*", "*"), Location("", "http", "h", "80", "/x"), true},
      {Location("any", "*", "*", "*", "*"), Location("", "", "", "", ""), true},
      // An empty pattern matches only an empty part.
      {Location("", "http", "", "80", "/x"), Location("", "http", "h", "80", "/x"), false},
      // Scheme and host ignore letter case.
      {Location("", "http", "server.example.com", "80", "/pkg"),
       Location("", "HTTP", "SERVER.EXAMPLE.COM", "80", "/pkg"), true},
      {Location("", "ftp", "*", "*", "*"), Location("", "http", "h", "80", "/"), false},
      {Location("", "*", "*.example.com", "*", "*"), Location("", "http", "a.example.com", "1", ""),
       true},
      {Location("", "*", "*.example.com", "*", "*"), Location("", "http", "a.example.org", "1", ""),
       false},
      // Ports are decimal text compared exactly.
      {Location("", "http", "h", "80", "*"), Location("", "http", "h", "80", "/"), true},
      {Location("", "http", "h", "080", "*"), Location("", "http", "h", "80", "/"), false},
      {Location("", "http", "h", "8?", "*"), Location("", "http", "h", "8080", "/"), false},
      // Paths: exact for http, without case for file or a scheme pattern matching file.
      {Location("", "http", "h", "80", "/pkg/app"), Location("", "http", "h", "80", "/pkg/App"),
       false},
      {Location("", "file", "h", "0", "/pkg/app"), Location("", "file", "h", "0", "/pkg/App"),
       true},
      {Location("", "*", "h", "0", "/pkg/app"), Location("", "http", "h", "0", "/pkg/App"), true},
      {Location("", "f*", "h", "0", "/pkg/app"), Location("", "ftp", "h", "0", "/pkg/APP"), true},
      {Location("", "http", "h", "80", "/pkg/*"), Location("", "http", "h", "80", "/pkg/a/b"),
       true},
      {Location("", "http", "h", "80", "/pkg/*"), Location("", "http", "h", "80", "/other"), false},
      // The name is never compared.
      {Location("label", "*", "*", "*", "*"), Location("different", "http", "h", "1", "/"), true},
  };
  // The row index names the failing case in the table.
  int row = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(c.entry.Matches(c.subject), c.matches) << "row " << row;
    ++row;
  }
}

TEST(TrustListsTest, ExcludedWinsOverTrusted) {
  // In the fourth case both lists match the subject and excluded decides; in the fifth only the
  // second trusted entry matches and the excluded host "other" does not.
  const TrustedLocationC subject = Location("", "http", "server", "80", "/pkg");
  const struct {
    std::vector<TrustedLocationC> trusted;
    std::vector<TrustedLocationC> excluded;
    TrustClassE expected;
  } cases[] = {
      {{}, {}, TrustClassE::kNoMatch},
      {{Location("", "*", "server", "*", "*")}, {}, TrustClassE::kTrusted},
      {{}, {Location("", "*", "server", "*", "*")}, TrustClassE::kExcluded},
      {{Location("", "*", "*", "*", "*")},
       {Location("", "http", "server", "80", "/pkg")},
       TrustClassE::kExcluded},
      {{Location("", "ftp", "*", "*", "*"), Location("", "http", "*", "80", "*")},
       {Location("", "*", "other", "*", "*")},
       TrustClassE::kTrusted},
  };
  for (const auto& c : cases) {
    // A fresh pair of lists per case keeps entries of earlier cases out.
    TrustListsC lists;
    for (const auto& entry : c.trusted) lists.AddTrusted(entry);
    for (const auto& entry : c.excluded) lists.AddExcluded(entry);
    EXPECT_EQ(lists.Classify(subject), c.expected);
  }
}

TEST(TrustListsTest, AddKeepsCopiesInOrder) {
  TrustListsC lists;
  TrustedLocationC location = Location("first", "http", "a", "80", "/");
  lists.AddTrusted(location);
  // The first entry keeps the name "first" after this rename, since AddTrusted stored a copy.
  location.SetName(Q("second"));
  lists.AddTrusted(location);
  lists.AddExcluded(Location("third", "ftp", "b", "21", "/"));
  const auto trusted = lists.GetTrusted();
  ASSERT_EQ(trusted.size(), 2u);
  EXPECT_EQ(Str(trusted[0]->GetName()), "first");
  EXPECT_EQ(Str(trusted[1]->GetName()), "second");
  const auto excluded = lists.GetExcluded();
  ASSERT_EQ(excluded.size(), 1u);
  EXPECT_EQ(Str(excluded[0]->GetName()), "third");
}

TEST(TrustListsTest, StoreInPreferencesAddsEachTextOnceAndLoadReadsThemBack) {
  // Two rounds of StoreInPreferences write into the same store.
  env_EnvironmentC store;
  {
    TrustListsC lists;
    lists.AddTrusted(Location("a", "http", "host", "80", "/x,y"));
    lists.AddTrusted(Location("b", "*", "*", "*", "*"));
    lists.AddExcluded(Location("c", "ftp", "bad", "21", "*"));
    lists.StoreInPreferences(&store);
  }
  {
    // A second layer naming the same location adds nothing new.
    TrustListsC lists;
    lists.AddTrusted(Location("b", "*", "*", "*", "*"));
    lists.AddTrusted(Location("d", "file", "share", "0", "/"));
    lists.StoreInPreferences(&store);
  }
  KrlEnvParamI* trusted = store.Get(PreferenceNames::TrustedLocations);
  EXPECT_TRUE(trusted->GetOptions()->HasFlags(kEnvOptMultiValued | kEnvOptUniqueValues));
  // The second round adds only "d": "b,*,*,*,*" is already held once, and the comma of "/x,y" is
  // stored escaped.
  EXPECT_EQ(env_test::ValuesOf(trusted),
            (std::vector<std::string>{"a,http,host,80,/x\\,y", "b,*,*,*,*", "d,file,share,0,/"}));
  EXPECT_EQ(env_test::ValuesOf(store.Get(PreferenceNames::ExcludedLocations)),
            (std::vector<std::string>{"c,ftp,bad,21,*"}));

  TrustListsC loaded;
  loaded.Load(&store);
  const auto entries = loaded.GetTrusted();
  ASSERT_EQ(entries.size(), 3u);
  // Load unescapes "/x\,y" back to "/x,y", and entries[2] is "d", so store order is kept.
  EXPECT_EQ(Fields(*entries[0]), (std::vector<std::string>{"a", "http", "host", "80", "/x,y"}));
  EXPECT_EQ(Fields(*entries[2]), (std::vector<std::string>{"d", "file", "share", "0", "/"}));
  ASSERT_EQ(loaded.GetExcluded().size(), 1u);
  // The excluded entry's path "*" matches "/z", so this subject is excluded.
  EXPECT_EQ(loaded.Classify(Location("", "ftp", "bad", "21", "/z")), TrustClassE::kExcluded);
}

TEST(TrustListsTest, LoadOfAStoreWithoutListsAddsNothing) {
  env_EnvironmentC store;
  TrustListsC lists;
  lists.Load(&store);
  // A null store makes Load and StoreInPreferences return at once.
  lists.Load(nullptr);
  lists.StoreInPreferences(nullptr);
  EXPECT_TRUE(lists.GetTrusted().empty());
  EXPECT_TRUE(lists.GetExcluded().empty());
  // Load asked Contains before Get, so reading an empty store did not create TrustedLocations.
  EXPECT_FALSE(store.Contains(PreferenceNames::TrustedLocations.Get().GetName()));
}

}  // namespace
