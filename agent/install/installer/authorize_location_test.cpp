/*
 * Tests AuthorizeLocation against trust lists stored in the environment's preferences: its
 * verdicts, the three log lines each checked location writes, and the fall-back to signature
 * checking when a location is refused. Each case builds a fresh log test environment, sets
 * UseTrustDatabase, stores the lists and then calls AuthorizeLocation.
 */
#include "agent/install/installer/authorize_location.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/install/installer/testing/install_test_util.h"
#include "agent/install/records/install_text.h"
#include "common/log/testing/log_test_util.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/kit_context.h"
#include "common/prefs/trusted_location.h"

namespace {

// Writes one trusted and one excluded list to the current context's environment, each entry parsed
// from comma-separated text such as 'web,http,*.example.com,80,/apps*'.
void StoreLists(const std::vector<const char*>& trusted, const std::vector<const char*>& excluded) {
  TrustListsC lists;
  for (const char* text : trusted)
    lists.AddTrusted(TrustedLocationC::FromText(QVTStringC::FromText(text)));
  for (const char* text : excluded)
    lists.AddExcluded(TrustedLocationC::FromText(QVTStringC::FromText(text)));
  lists.StoreInPreferences(GetCurrentContext()->GetEnvironment());
}

// Even with the trust database switched on, null and empty locations are allowed and the log stays
// empty, so no check ran.
TEST(AuthorizeLocationTest, AnEmptyLocationIsAllowedWithoutCheck) {
  log_testing::LogTestEnvironment env;
  env.Set("UseTrustDatabase", "True");
  EXPECT_TRUE(AuthorizeLocation(""));
  EXPECT_TRUE(AuthorizeLocation(nullptr));
  EXPECT_TRUE(log_testing::ReadLogTexts().empty());
}

// An exclusion of every location has no effect while UseTrustDatabase is unset or False, and
// nothing is logged.
TEST(AuthorizeLocationTest, WithoutTheTrustDatabaseEveryLocationIsAllowed) {
  log_testing::LogTestEnvironment env;
  StoreLists({}, {"all,*,*,*,*"});
  EXPECT_TRUE(AuthorizeLocation("http://anywhere/x.osd"));
  env.Set("UseTrustDatabase", "False");
  EXPECT_TRUE(AuthorizeLocation("http://anywhere/x.osd"));
  EXPECT_TRUE(log_testing::ReadLogTexts().empty());
}

// One location, whether the lists allow it, and how its classification and URL appear in the log.
struct LocationCaseT {
  const char* url;
  bool allowed;
  const char* classified;  // the four fields of the classification line
  const char* logged;      // the URL as the record writes it; null: as given
};

TEST(AuthorizeLocationTest, LocationsAreJudgedByTheTrustLists) {
  const LocationCaseT cases[] = {
      {"http://pkgs.example.com/apps/editor.osd", true, "http pkgs.example.com 80 /apps/editor.osd",
       nullptr},
      {"HTTP://PKGS.EXAMPLE.COM:80/apps/", true, "http PKGS.EXAMPLE.COM 80 /apps",
       "http://PKGS.EXAMPLE.COM/apps/"},
      {"http://user@pkgs.example.com/Apps/x", false, "http pkgs.example.com 80 /Apps/x", nullptr},
      {"http://pkgs.example.com:8080/apps/x", false, "http pkgs.example.com 8080 /apps/x", nullptr},
      {"http://pkgs.example.com/apps\\sub\\x", true, "http pkgs.example.com 80 /apps/sub/x",
       nullptr},
      {"https://pkgs.example.com/apps/x", false, "https pkgs.example.com 443 /apps/x", nullptr},
      {"http://bad.example.com/apps/x", false, "http bad.example.com 80 /apps/x", nullptr},
      {"file:////Server/Share/PKG/a.osd", true, "file Server 0 /Share/PKG/a.osd", nullptr},
      {"gopher://pkgs.example.com/apps", false, " pkgs.example.com 70 /apps", nullptr},
  };
  for (const LocationCaseT& c : cases) {
    SCOPED_TRACE(c.url);
    log_testing::LogTestEnvironment env;
    env.Set("UseTrustDatabase", "Yes");
    StoreLists({"web,http,*.example.com,80,/apps*", "share,file,server,*,/share/pkg*"},
               {"bad,*,bad.example.com,*,*"});
    EXPECT_EQ(AuthorizeLocation(c.url), c.allowed);
    const std::vector<std::string> lines = log_testing::ReadLogTexts();
    // Each check writes exactly three lines: the URL asked for, its classification and the
    // verdict.
    ASSERT_EQ(lines.size(), 3u);
    const std::string logged = c.logged != nullptr ? c.logged : c.url;
    EXPECT_EQ(lines[0], "Authorize URL \x93" + logged + "\x94");
    // The four quoted fields of the classification line, joined by blanks.
    std::string fields;
    const char* separator = "";
    // Each field starts after a \x93 mark and ends just before the next \x94 mark.
    for (std::size_t at = lines[1].find('\x93'); at != std::string::npos;
         at = lines[1].find('\x93', at + 1)) {
      fields += separator + lines[1].substr(at + 1, lines[1].find('\x94', at) - at - 1);
      separator = " ";
    }
    EXPECT_EQ(fields, c.classified);
    EXPECT_EQ(lines[2],
              std::string(c.allowed ? "Authorize OK URL \x93" : "Authorize FAILED URL \x93") +
                  logged + "\x94");
    // Judging a location leaves the UseTrustDatabase preference as it was.
    EXPECT_EQ(install_testing::RawPreference("UseTrustDatabase"), "Yes");
  }
}

// With VerifyTrustOrSign on, a location that no list trusts is still allowed, but
// VerifyCatalogSigned is set to True and the change is logged.
TEST(AuthorizeLocationTest, ARefusalTurnsIntoSignatureChecking) {
  log_testing::LogTestEnvironment env;
  env.Set("UseTrustDatabase", "True");
  env.Set("VerifyTrustOrSign", "Yes");
  EXPECT_TRUE(AuthorizeLocation("http://unknown/x.osd"));
  EXPECT_EQ(install_testing::RawPreference("VerifyCatalogSigned"), "True");
  EXPECT_EQ(install_testing::RawPreference("UseTrustDatabase"), "True");
  EXPECT_EQ(log_testing::ReadLogTexts().back(), "Set VerifyCatalogSign to True.");
  // The fall-back allowed that location only: the next one is checked again.
  EXPECT_TRUE(AuthorizeLocation("http://other/x.osd"));
  // The eight lines show that the second location was also checked and logged rather than let
  // through silently.
  EXPECT_EQ(log_testing::ReadLogTexts().size(), 8u);
}

}  // namespace
