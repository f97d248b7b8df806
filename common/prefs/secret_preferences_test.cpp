/*
 * Checks both IsSecretPreference overloads against letter-case variants, blanks at the ends and
 * near misses, and checks that plat::IsUnpublishedValueName gives the same answer for each name.
 */
#include "common/prefs/secret_preferences.h"

#include <gtest/gtest.h>

#include <string>

#include "common/foundation/testing/text.h"
#include "platform/registry.h"

namespace {

using foundation_testing::S;

// Only blanks at the ends are trimmed: a blank inside the name or extra letters make it a
// different name, and all-blank text trims to empty.
TEST(SecretPreferencesTest, TheSavedPasswordsAnyCaseAndBlanksAtTheEndsAreSecret) {
  const struct {
    const char* name;
    bool secret;
  } cases[] = {
      {"ServerAuthentication", true},
      {"serverauthentication", true},
      {"SERVERAUTHENTICATION", true},
      {" ServerAuthentication", true},
      {"ServerAuthentication \t\r\n", true},
      {"\vServerAuthentication\f", true},
      {"Server Authentication", false},
      {"ServerAuthentication2", false},
      {"ServerAuthenticationFixed", false},
      {"ServerAuth", false},
      {"xServerAuthentication", false},
      {"", false},
      {"   ", false},
      {"LogLevel", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsSecretPreference(std::string_view(c.name)), c.secret);
    EXPECT_EQ(IsSecretPreference(S(c.name)), c.secret);
    // The registry's copy that every user reads leaves out the same values.
    const std::string name = c.name;
    // Each byte is widened to one UTF-16 unit, which leaves these ASCII names unchanged.
    EXPECT_EQ(plat::IsUnpublishedValueName(std::u16string(name.begin(), name.end())), c.secret);
  }
}

}  // namespace
