// The process-wide user SID that maps HKEY_CURRENT_USER of RegKeyC to HKEY_USERS\<SID>.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/foundation/testing/text.h"
#include "common/kitcore/testing/trace_capture.h"
#include "common/prefs/reg_key.h"
#include "common/prefs/testing/reg_test_util.h"
#include "platform/security.h"
#include "platform/testing/test_paths.h"

namespace {

using plat::testing::Widen;

using foundation_testing::Utf8;
using plat::HKEY_CURRENT_USER;
using plat::HKEY_USERS;
using reg_test::Hex;
using reg_test::NewStringValue;
using reg_test::RawKeyC;

// The value v of root\path, or "<missing>" when the key does not open.
std::u16string RawValue(plat::HKEY root, const std::u16string& path) {
  plat::HKEY key = nullptr;
  // Reads straight from the platform registry, so the check sees where a value really landed
  // rather than what RegKeyC resolves.
  if (plat::RegOpenKeyExW(root, path.c_str(), 0, plat::KEY_READ, &key) != 0) return u"<missing>";
  RawKeyC hold(key);
  return registry_test::GetString(key, u"v");
}

// The SID of a user of this machine other than the one the tests run as; empty when there is
// none.
std::string OtherUserSid() {
  // The uids are tried in order, skipping the one the tests run as and any without an entry in the
  // user database; the first one left gives the SID.
  for (plat::UserId uid : {65534u, 1u, 2u, 1000u}) {
    if (uid != plat::CurrentTokenUid() && plat::UserExists(uid)) return plat::SidTextOfUid(uid);
  }
  return std::string();
}

void WriteV(RegKeyC& key, const char16_t* text) {
  // CreateKey comes first, so the write works whether or not the key already exists.
  ASSERT_TRUE(key.CreateKey().Succeeded());
  auto value = NewStringValue();
  value->SetString(text);
  ASSERT_TRUE(key.SetValue("v", value.get()).Succeeded());
}

using RegUserSidTest = reg_test::RegistryFixture;

// The accepted forms are S-1-, an authority, up to 15 sub-authorities, and a lower-case s. Refused
// are 16 sub-authorities, any path suffix, revision 2, missing or empty parts, a trailing dash,
// the two oversized numbers and a leading space.
TEST_F(RegUserSidTest, OnlySidTextsAreTaken) {
  const struct {
    const char* text;
    bool taken;
  } cases[] = {
      {"S-1-5-18", true},
      {"s-1-5-21-1029836231-2216489834-3127712340-1000", true},
      {"S-1-0", true},
      {"S-1-5-21-1-2-3-4-5-6-7-8-9-10-11-12-13-14", true},  // 15 sub-authorities
      {"S-1-5-21-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15", false},
      {"S-1-5-18\\Software", false},
      {"S-1-5-18\\..\\S-1-5-19", false},
      {"S-1-5-18/x", false},
      {"S-2-5-18", false},
      {"S-1", false},
      {"S-1-", false},
      {"S-1-5--18", false},
      {"S-1-5-18-", false},
      {"X-1-5-18", false},
      {"S-1-5-4294967296", false},
      {"S-1-281474976710656-1", false},
      {" S-1-5-18", false},
      {"", false},
      {nullptr, false},
  };
  for (const auto& c : cases) {
    // The SID is cleared before each case, so a refused text must leave it empty.
    ClearUserSidForTesting();
    EXPECT_EQ(SetUserSidForCurrentUser(c.text), c.taken) << (c.text ? c.text : "(null)");
    EXPECT_EQ(Utf8(GetUserSidForCurrentUser()), c.taken ? c.text : "");
  }
  // A text that is not taken leaves the SID set before.
  ASSERT_TRUE(SetUserSidForCurrentUser("S-1-5-18"));
  for (const char* text : {"", "S-1-5-18\\Software", static_cast<const char*>(nullptr)}) {
    EXPECT_FALSE(SetUserSidForCurrentUser(text));
    EXPECT_EQ(Utf8(GetUserSidForCurrentUser()), "S-1-5-18");
  }
}

TEST_F(RegUserSidTest, CurrentUserKeysResolveUnderTheUsersHive) {
  // A second user is needed so that HKEY_USERS\<SID> differs from the token's own hive; without
  // one the test fails rather than being skipped.
  const std::string sid = OtherUserSid();
  if (sid.empty()) FAIL() << "no second user on this machine";
  RegKeyC before(HKEY_CURRENT_USER, "Software\\Before");  // root opened before the SID is set

  ASSERT_TRUE(SetUserSidForCurrentUser(sid.c_str()));
  TraceCaptureC trace({"Configuring/Registry/Keys/Open"});
  // This key is made after the SID is set, so its root opens as HKEY_USERS\<sid>. The value lands
  // there and not under the token's HKEY_CURRENT_USER, and the first Open line reports the
  // re-mapping.
  RegKeyC mapped(HKEY_CURRENT_USER, "Software\\Mapped");
  WriteV(mapped, u"mapped");
  EXPECT_EQ(RawValue(HKEY_USERS, Widen(sid) + u"\\Software\\Mapped"), u"mapped");
  EXPECT_EQ(RawValue(HKEY_CURRENT_USER, u"Software\\Mapped"), u"<missing>");
  const std::vector<std::string> lines = trace.Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "RegKeyC::OpenRoot(): re-mapping HKCU!");

  // A key made before keeps the token's own hive.
  WriteV(before, u"own hive");
  // The earlier key opened its root before the SID was set, so it keeps writing to the token's own
  // hive.
  EXPECT_EQ(RawValue(HKEY_CURRENT_USER, u"Software\\Before"), u"own hive");
  EXPECT_EQ(RawValue(HKEY_USERS, Widen(sid) + u"\\Software\\Before"), u"<missing>");

  // An empty SID later changes nothing.
  EXPECT_FALSE(SetUserSidForCurrentUser(""));
  // The refused empty SID leaves the mapping in place, so a new HKEY_CURRENT_USER key reads the
  // value written under the other user's hive.
  RegKeyC again(HKEY_CURRENT_USER, "Software\\Mapped");
  auto value = NewStringValue();
  ASSERT_TRUE(again.GetValue("v", value.get()).Succeeded());
  EXPECT_EQ(Utf8(value->Text()), "mapped");
}

TEST_F(RegUserSidTest, ASidWithoutHiveLeavesTheKeyWithoutRoot) {
  // A SID that is taken but has no hive under HKEY_USERS makes the root fail to open at
  // construction. RootHandle is null, operations answer kRegInvalidKey, and *exists is set to
  // false.
  ASSERT_TRUE(SetUserSidForCurrentUser("S-1-5-99-1"));
  RegKeyC key(HKEY_CURRENT_USER, "Software");
  EXPECT_EQ(key.RootHandle(), nullptr);
  EXPECT_EQ(Hex(key.CreateKey().Id()), Hex(kRegInvalidKey));
  bool exists = true;
  EXPECT_EQ(Hex(key.ExistsKey(&exists).Id()), Hex(kRegInvalidKey));
  EXPECT_FALSE(exists);
}

}  // namespace
