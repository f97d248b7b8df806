/*
 * Tests how the platform layer maps uids to SID texts and back, and how it decides who is an
 * administrator. A SID text is built from the uid and a domain derived from the machine id, which
 * ExpectedDomain recomputes on its own; uid 0 is the exception and maps to LocalSystem. The
 * administrator checks read the group named in the machine configuration, which the tests write
 * through a temporary machine root. ThreadTokenOverride changes the identity CurrentTokenUid
 * reports, for the current thread only.
 */
#include "platform/security.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>

#include "platform/testing/temp_root.h"

namespace {

using namespace plat;

// The domain part computed here on its own: the first 24 hexadecimal digits of the machine id
// as three 32-bit numbers.
std::string ExpectedDomain() {
  std::string id;
  std::ifstream("/etc/machine-id") >> id;
  // A missing or short /etc/machine-id leaves id under 24 characters, so the D-Bus copy is tried;
  // if that is short as well, the domain is 0-0-0.
  if (id.size() < 24) std::ifstream("/var/lib/dbus/machine-id") >> id;
  if (id.size() < 24) return "0-0-0";
  // Each 8-digit slice is read in base 16 and printed in decimal, so a slice 000000ff gives 255.
  return std::to_string(std::stoul(id.substr(0, 8), nullptr, 16)) + "-" +
         std::to_string(std::stoul(id.substr(8, 8), nullptr, 16)) + "-" +
         std::to_string(std::stoul(id.substr(16, 8), nullptr, 16));
}

TEST(SecurityTest, SidTextsComeFromTheMachineIdAndTheUid) {
  EXPECT_EQ(MachineSidDomain(), ExpectedDomain());
  EXPECT_EQ(SidTextOfUid(0), "S-1-5-18");
  EXPECT_EQ(SidTextOfUid(1000), "S-1-5-21-" + ExpectedDomain() + "-1000");
}

TEST(SecurityTest, SidTextsGiveTheirUidBack) {
  const std::string domain = MachineSidDomain();
  // The rows fix the parse rules: the S prefix may be lower case, and the domain must be this
  // machine's. The uid must fit in 32 bits, must not be empty, must not have a leading zero, and
  // must not be 0.
  const struct {
    std::string sid;
    std::optional<UserId> uid;
  } cases[] = {
      {"S-1-5-18", 0},
      {"s-1-5-18", 0},
      {"S-1-5-21-" + domain + "-1000", 1000},
      {"S-1-5-21-" + domain + "-4294967295", 4294967295u},
      {"S-1-5-21-" + domain + "-4294967296", std::nullopt},  // beyond 32 bits
      {"S-1-5-21-" + domain + "-0", std::nullopt},           // uid 0 is LocalSystem
      {"S-1-5-21-" + domain + "-01000", std::nullopt},
      {"S-1-5-21-" + domain + "-", std::nullopt},
      {"S-1-5-21-1-2-3-1000", std::nullopt},  // another machine
      {"S-1-5-19", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(UidOfSidText(c.sid), c.uid) << c.sid;
  EXPECT_EQ(UidOfSidText(SidTextOfUid(12345)), 12345u);
}

TEST(SecurityTest, AdministratorsAreRootAndMembersOfTheAdminGroups) {
  EXPECT_TRUE(IsAdministrator(0));
  EXPECT_FALSE(IsAdministrator(4242));  // no such user
  if (struct passwd* nobody = ::getpwnam("nobody")) {
    EXPECT_FALSE(IsAdministrator(nobody->pw_uid));
  }
  EXPECT_TRUE(UserExists(0));
  EXPECT_FALSE(UserExists(4242));
}

TEST(SecurityTest, AdministratorsAreRootAndTheMembersOfTheGroupMachineConfNames) {
  struct passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) FAIL() << "no user nobody here";
  const UserId nobody_uid = nobody->pw_uid;
  const std::string nobody_group =
      ::getgrgid(nobody->pw_gid) ? ::getgrgid(nobody->pw_gid)->gr_name : std::string();
  plat::testing::TempMachineRoot root;
  // No group counts by default: Debian's adm, for one, is the group of log readers.
  EXPECT_FALSE(IsAdministrator(nobody_uid));
  // Naming a group that the nobody user is not in changes nothing for it, while root stays an
  // administrator without any group.
  root.WriteMachineConf("administrators_group = adm\n");
  EXPECT_FALSE(IsAdministrator(nobody_uid));
  EXPECT_TRUE(IsAdministrator(0));
  ASSERT_FALSE(nobody_group.empty());
  // A member by its primary group.
  root.WriteMachineConf("administrators_group = " + nobody_group + "\n");
  EXPECT_TRUE(IsAdministrator(nobody_uid));
  EXPECT_FALSE(IsAdministrator(4242));
  // A member by a supplementary group, where this machine has one.
  ::setgrent();
  // Looks for a group whose first listed member is not root and does not have that group as its
  // primary group, so that the membership can only come from the supplementary list.
  while (struct group* entry = ::getgrent()) {
    if (entry->gr_mem == nullptr || entry->gr_mem[0] == nullptr) continue;
    struct passwd* member = ::getpwnam(entry->gr_mem[0]);
    if (member == nullptr || member->pw_uid == 0 || member->pw_gid == entry->gr_gid) continue;
    const std::string group = entry->gr_name;
    const UserId member_uid = member->pw_uid;
    ::endgrent();
    root.WriteMachineConf("administrators_group = " + group + "\n");
    EXPECT_TRUE(IsAdministrator(member_uid)) << group;
    // An empty configuration names no group, so the same member is no longer an administrator.
    root.WriteMachineConf("");
    EXPECT_FALSE(IsAdministrator(member_uid)) << group;
    // Stops at the first suitable group; on a machine with none, only the primary-group case above
    // is checked.
    return;
  }
  ::endgrent();
}

TEST(SecurityTest, ThreadTokenOverrideNestsAndStaysInItsThread) {
  const UserId process = ::geteuid();
  EXPECT_EQ(CurrentTokenUid(), process);
  {
    ThreadTokenOverride outer(4242);
    EXPECT_EQ(CurrentTokenUid(), 4242u);
    EXPECT_EQ(CurrentTokenSidText(), SidTextOfUid(4242));
    EXPECT_FALSE(IsCurrentTokenAdministrator());
    {
      ThreadTokenOverride inner(0);
      EXPECT_EQ(CurrentTokenUid(), 0u);
      EXPECT_TRUE(IsCurrentTokenAdministrator());
    }
    EXPECT_EQ(CurrentTokenUid(), 4242u);
    UserId other_thread = 1;
    // The new thread starts without the override and so sees the process's effective uid; join
    // makes its write visible before the check.
    std::thread([&] { other_thread = CurrentTokenUid(); }).join();
    EXPECT_EQ(other_thread, process);
  }
  EXPECT_EQ(CurrentTokenUid(), process);
}

}  // namespace
