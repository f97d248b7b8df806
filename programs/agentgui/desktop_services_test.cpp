/*
 * Checks that the user name read matches the effective user's name in the password database.
 */
#include "programs/agentgui/desktop_services.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

namespace {

TEST(DesktopServicesTest, TheLoggedOnUserIsTheProcesssUser) {
  const passwd* entry = ::getpwuid(::geteuid());
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(GetCurrentUserName(), entry->pw_name);
}

}  // namespace
