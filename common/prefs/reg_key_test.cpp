/*
 * Tests RegKeyC's single-key behaviour on the registry that reg_test::RegistryFixture provides:
 * the parsing and naming of roots, path clean-up, the late opening of root and key, access rights
 * that only widen, existence checks, value reads and writes through value objects, the static open
 * and close helpers, and trace lines. Before each TEST_F, the fixture constructor plants
 * HKLM\Software\RegKeyTest\Existing with v = "stored", so the tests read or overwrite that value
 * without making it. ReadV folds both outcomes of GetValue into one string, so an expectation can
 * name either the text or a hex status id.
 */
#include "common/prefs/reg_key.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/foundation/testing/text.h"
#include "common/kitcore/testing/trace_capture.h"
#include "common/prefs/testing/reg_test_util.h"
#include "platform/security.h"

namespace {

using foundation_testing::S;
using foundation_testing::Utf8;
using plat::HKEY_CURRENT_USER;
using plat::HKEY_LOCAL_MACHINE;
using plat::HKEY_USERS;
using reg_test::Hex;
using reg_test::NewStringValue;
using reg_test::RawKeyC;

// A uid without administrator rights and without an entry in the user database.
constexpr plat::UserId kPlainUser = 4242;

class RegKeyTest : public reg_test::RegistryFixture {
 protected:
  // HKLM\Software\RegKeyTest\Existing with the value v = "stored".
  RegKeyTest() {
    // The setup uses the raw registry helpers rather than RegKeyC, so the key the tests read
    // exists whether or not RegKeyC works.
    RawKeyC key(registry_test::CreateKey(HKEY_LOCAL_MACHINE, u"Software\\RegKeyTest\\Existing"));
    EXPECT_EQ(registry_test::SetString(key.get(), u"v", u"stored"), 0);
  }

  // The text of value v of the key, or the message id of the failure.
  static std::string ReadV(RegKeyC& key) {
    auto value = NewStringValue();
    const RegStatusC status = key.GetValue("v", value.get());
    // A hex id never equals a value text, so a failed read shows up as a mismatch that names the
    // id.
    return status.Succeeded() ? Utf8(value->Text()) : Hex(status.Id());
  }
};

// Short and long names are accepted in mixed case. A predefined root the parser does not know, a
// root followed by a path, empty text and null all give null.
TEST(RegistryRootTest, NamesParseInAnyLetterCase) {
  const struct {
    const char* text;
    plat::HKEY root;
  } cases[] = {
      {"HKLM", HKEY_LOCAL_MACHINE},
      {"hkey_local_machine", HKEY_LOCAL_MACHINE},
      {"Hku", HKEY_USERS},
      {"HKEY_USERS", HKEY_USERS},
      {"hkcc", plat::HKEY_CURRENT_CONFIG},
      {"HKEY_Current_Config", plat::HKEY_CURRENT_CONFIG},
      {"HKCU", HKEY_CURRENT_USER},
      {"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
      {"hkcr", plat::HKEY_CLASSES_ROOT},
      {"HKEY_CLASSES_ROOT", plat::HKEY_CLASSES_ROOT},
      {"HKEY_PERFORMANCE_DATA", nullptr},
      {"HKLM\\Software", nullptr},
      {"", nullptr},
      {nullptr, nullptr},
  };
  // The streamed label names a failing case; a null text is printed as "(null)" because streaming
  // a null char pointer is not allowed.
  for (const auto& c : cases) {
    EXPECT_EQ(ParseRegistryRoot(c.text), c.root) << (c.text ? c.text : "(null)");
  }
}

TEST(RegistryRootTest, PredefinedRootsHaveTheirLongNames) {
  EXPECT_STREQ(GetRegistryRootName(HKEY_LOCAL_MACHINE), "HKEY_LOCAL_MACHINE");
  EXPECT_STREQ(GetRegistryRootName(HKEY_USERS), "HKEY_USERS");
  EXPECT_STREQ(GetRegistryRootName(plat::HKEY_CURRENT_CONFIG), "HKEY_CURRENT_CONFIG");
  EXPECT_STREQ(GetRegistryRootName(HKEY_CURRENT_USER), "HKEY_CURRENT_USER");
  EXPECT_STREQ(GetRegistryRootName(plat::HKEY_CLASSES_ROOT), "HKEY_CLASSES_ROOT");
  // HKEY_PERFORMANCE_DATA is predefined but has no name here, so like null it gives the empty
  // string.
  EXPECT_STREQ(GetRegistryRootName(plat::HKEY_PERFORMANCE_DATA), "");
  EXPECT_STREQ(GetRegistryRootName(nullptr), "");
}

// Both leading backslashes are stripped, and the stripped path still reaches the planted value. A
// path of a single backslash and a null path both end up empty.
TEST_F(RegKeyTest, LeadingBackslashesAreDropped) {
  RegKeyC key(HKEY_LOCAL_MACHINE, "\\\\Software\\RegKeyTest\\Existing");
  EXPECT_EQ(Utf8(key.Path()), "Software\\RegKeyTest\\Existing");
  EXPECT_EQ(ReadV(key), "stored");
  EXPECT_EQ(Utf8(RegKeyC(HKEY_LOCAL_MACHINE, "\\").Path()), "");
  EXPECT_EQ(Utf8(RegKeyC(HKEY_LOCAL_MACHINE, static_cast<const char*>(nullptr)).Path()), "");
}

// Null and HKEY_PERFORMANCE_DATA both leave RootHandle null after construction. Every operation
// then answers kRegInvalidKey, except CloseKey: it has no key handle and reports
// kRegCloseKeyFailed.
TEST_F(RegKeyTest, AKeyWithoutRootAnswersInvalidKeyToEveryOperation) {
  for (plat::HKEY root : {static_cast<plat::HKEY>(nullptr), plat::HKEY_PERFORMANCE_DATA}) {
    RegKeyC key(root, "Software");
    EXPECT_EQ(key.RootHandle(), nullptr);
    bool exists = true;
    // ExistsKey writes false to *exists even on this failure, which is why exists starts true.
    EXPECT_EQ(Hex(key.ExistsKey(&exists).Id()), Hex(kRegInvalidKey));
    EXPECT_FALSE(exists);
    const RegStatusC created = key.CreateKey();
    EXPECT_EQ(Hex(created.Id()), Hex(kRegInvalidKey));
    EXPECT_EQ(Utf8(created.Text()), "\1\1e\1Invalid key specified");
    // Detail stays empty here, unlike failures of a platform call such as the double close below,
    // where Detail holds the system message.
    EXPECT_TRUE(created.Detail().IsEmpty());
    EXPECT_EQ(Hex(key.DestroyKey().Id()), Hex(kRegInvalidKey));
    EXPECT_EQ(Hex(key.OpenKey(plat::KEY_READ).Id()), Hex(kRegInvalidKey));
    EXPECT_EQ(Hex(key.OpenRoot(plat::KEY_READ).Id()), Hex(kRegInvalidKey));
    auto value = NewStringValue();
    EXPECT_EQ(Hex(key.GetValue("v", value.get()).Id()), Hex(kRegInvalidKey));
    EXPECT_EQ(Hex(key.SetValue("v", value.get()).Id()), Hex(kRegInvalidKey));
    std::unique_ptr<StringArrayC> names;
    EXPECT_EQ(Hex(key.EnumerateSubKeys(&names).Id()), Hex(kRegInvalidKey));
    // EnumerateSubKeys makes the array only once the key is open, so without a root *names is left
    // null.
    EXPECT_EQ(names, nullptr);
    const RegStatusC closed = key.CloseKey();
    EXPECT_EQ(Hex(closed.Id()), Hex(kRegCloseKeyFailed));
    EXPECT_EQ(Utf8(closed.Text()), "\1\1e\1Failed to close key");
  }
}

// The root handle is a fresh handle opened from the predefined key with KEY_READ, not
// HKEY_LOCAL_MACHINE itself. The key handle stays null until GetValue inside ReadV opens it with
// KEY_READ, and CloseKey clears it again.
TEST_F(RegKeyTest, TheRootOpensAtOnceAndTheKeyOnFirstUse) {
  RegKeyC key(HKEY_LOCAL_MACHINE, "Software\\RegKeyTest\\Existing");
  EXPECT_NE(key.RootHandle(), nullptr);
  EXPECT_NE(key.RootHandle(), HKEY_LOCAL_MACHINE);
  EXPECT_EQ(key.RootAccess(), plat::KEY_READ);
  EXPECT_EQ(key.KeyHandle(), nullptr);
  EXPECT_EQ(ReadV(key), "stored");
  EXPECT_NE(key.KeyHandle(), nullptr);
  EXPECT_EQ(key.KeyAccess(), plat::KEY_READ);
  EXPECT_TRUE(key.CloseKey().Succeeded());
  EXPECT_EQ(key.KeyHandle(), nullptr);
}

// kRegView64 and kRegView32 add their WOW64 bit to the key access from construction; 0 and any
// other number, such as 3, add nothing. The access is checked again after a read to show that the
// first open keeps the view bit.
TEST_F(RegKeyTest, TheViewAddsItsBitToTheKeyAccess) {
  const struct {
    int view;
    plat::REGSAM access;
  } cases[] = {{kRegView64, plat::KEY_READ | plat::KEY_WOW64_64KEY},
               {kRegView32, plat::KEY_READ | plat::KEY_WOW64_32KEY},
               {0, plat::KEY_READ},
               {3, plat::KEY_READ}};
  for (const auto& c : cases) {
    RegKeyC key(HKEY_LOCAL_MACHINE, "Software\\RegKeyTest\\Existing", c.view);
    EXPECT_EQ(key.KeyAccess(), c.access) << c.view;
    EXPECT_EQ(ReadV(key), "stored") << c.view;
    EXPECT_EQ(key.KeyAccess(), c.access) << c.view;
  }
}

// Walks the widening rule. A read opens with KEY_READ; a write then re-opens with KEY_READ |
// KEY_WRITE and logs one re-open line. A request already covered reuses the handle and logs
// nothing. A new right re-opens with the whole union, so after KEY_READ | KEY_WRITE, asking for
// kDelete gives KEY_READ | KEY_WRITE | kDelete and a second line.
TEST_F(RegKeyTest, AccessGrowsToTheUnionAndNeverShrinks) {
  RegKeyC key(HKEY_LOCAL_MACHINE, "Software\\RegKeyTest\\Existing");
  TraceCaptureC trace({"Configuring/Registry/Keys/Open"});
  const std::string reopen = "RegKeyC::OpenKey(): different access mode required.";
  // The first open of the key, inside ReadV, writes nothing on this channel; only a widening
  // re-open writes the expected line.
  EXPECT_EQ(ReadV(key), "stored");
  auto value = NewStringValue();
  value->SetString(u"new");
  ASSERT_TRUE(key.SetValue("v", value.get()).Succeeded());
  EXPECT_EQ(key.KeyAccess(), plat::KEY_READ | plat::KEY_WRITE);
  EXPECT_EQ(trace.Lines(), std::vector<std::string>{reopen});

  // Less than the key has: nothing is opened again and nothing is given up.
  const plat::HKEY open = key.KeyHandle();
  EXPECT_EQ(ReadV(key), "new");
  // KEY_QUERY_VALUE already lies within KEY_READ, so OpenKey succeeds on the same handle without a
  // re-open.
  EXPECT_TRUE(key.OpenKey(plat::KEY_QUERY_VALUE).Succeeded());
  EXPECT_EQ(key.KeyHandle(), open);
  EXPECT_EQ(key.KeyAccess(), plat::KEY_READ | plat::KEY_WRITE);
  EXPECT_EQ(trace.Lines().size(), 1u);

  // A new right: re-opened with everything it had.
  constexpr plat::REGSAM kDelete = 0x10000;
  // A bit the key lacks forces a re-open with the union, seen as the second trace line. Writes
  // still work afterwards because KEY_WRITE was kept.
  EXPECT_TRUE(key.OpenKey(kDelete).Succeeded());
  EXPECT_EQ(key.KeyAccess(), plat::KEY_READ | plat::KEY_WRITE | kDelete);
  EXPECT_EQ(trace.Lines().size(), 2u);
  value->SetString(u"again");
  EXPECT_TRUE(key.SetValue("v", value.get()).Succeeded());
  EXPECT_EQ(ReadV(key), "again");

  // The root likewise.
  EXPECT_TRUE(key.OpenRoot(plat::KEY_WRITE).Succeeded());
  // The root follows the same rule: from KEY_READ at construction it widens to KEY_READ |
  // KEY_WRITE, and a later, narrower request keeps both.
  EXPECT_EQ(key.RootAccess(), plat::KEY_READ | plat::KEY_WRITE);
  EXPECT_TRUE(key.OpenRoot(plat::KEY_QUERY_VALUE).Succeeded());
  EXPECT_EQ(key.RootAccess(), plat::KEY_READ | plat::KEY_WRITE);
}

// Under kPlainUser's token the read open succeeds but the write re-open is refused. SetValue
// returns kRegOpenKeyFailed with an empty Detail, and the key keeps its earlier handle and
// KEY_READ, so the next read still sees "stored". The root behaves the same when asked for
// KEY_WRITE.
TEST_F(RegKeyTest, ARefusedWideningKeepsWhatWasOpen) {
  plat::ThreadTokenOverride token(kPlainUser);
  RegKeyC key(HKEY_LOCAL_MACHINE, "Software\\RegKeyTest\\Existing");
  EXPECT_EQ(ReadV(key), "stored");
  const plat::HKEY open = key.KeyHandle();
  auto value = NewStringValue();
  value->SetString(u"refused");
  const RegStatusC refused = key.SetValue("v", value.get());
  EXPECT_EQ(Hex(refused.Id()), Hex(kRegOpenKeyFailed));
  EXPECT_TRUE(refused.Detail().IsEmpty());
  EXPECT_EQ(key.KeyHandle(), open);
  EXPECT_EQ(key.KeyAccess(), plat::KEY_READ);
  EXPECT_EQ(ReadV(key), "stored");

  const plat::HKEY root = key.RootHandle();
  EXPECT_EQ(Hex(key.OpenRoot(plat::KEY_WRITE).Id()), Hex(kRegOpenKeyFailed));
  EXPECT_EQ(key.RootHandle(), root);
  EXPECT_EQ(key.RootAccess(), plat::KEY_READ);
  // The key is open already: nothing to create.
  EXPECT_TRUE(key.CreateKey().Succeeded());
}

// missing is the path below the deepest existing ancestor. For Existing\B\C it is B\C; when the
// first component is absent it is the whole path; for an existing key it is empty.
TEST_F(RegKeyTest, ExistsKeyNamesTheMissingPartOfThePath) {
  const struct {
    const char* path;
    bool exists;
    const char* missing;
  } cases[] = {
      {"Software\\RegKeyTest\\Existing", true, ""},
      {"Software\\RegKeyTest\\Existing\\B\\C", false, "B\\C"},
      {"Software\\RegKeyTest\\Other", false, "Other"},
      {"Nowhere\\At\\All", false, "Nowhere\\At\\All"},
      {"Nowhere", false, "Nowhere"},
  };
  for (const auto& c : cases) {
    RegKeyC key(HKEY_LOCAL_MACHINE, c.path);
    // Each case starts exists at the opposite of the expected answer and missing at a sentinel, so
    // a call that left them untouched fails.
    bool exists = !c.exists;
    StringC missing = S("not set");
    EXPECT_TRUE(key.ExistsKey(&exists, &missing).Succeeded()) << c.path;
    EXPECT_EQ(exists, c.exists) << c.path;
    EXPECT_EQ(Utf8(missing), c.missing) << c.path;
    // Both out-pointers are optional, and the call without them must still succeed.
    EXPECT_TRUE(key.ExistsKey().Succeeded()) << c.path;
  }
}

TEST_F(RegKeyTest, ValuesGoThroughTheValueObjects) {
  RegKeyC key(HKEY_LOCAL_MACHINE, "Software\\RegKeyTest\\Existing");
  auto value = NewStringValue(kRegStringKindMultiSz);
  // The text, including its backslash before a comma, must read back unchanged through a MULTI_SZ
  // object.
  value->SetString(u"x,y\\,z");
  ASSERT_TRUE(key.SetValue("list", value.get()).Succeeded());
  auto read = NewStringValue(kRegStringKindMultiSz);
  ASSERT_TRUE(key.GetValue("list", read.get()).Succeeded());
  EXPECT_EQ(Utf8(read->Text()), "x,y\\,z");

  // The unnamed value.
  value = NewStringValue();
  value->SetString(u"default");
  ASSERT_TRUE(key.SetValue(nullptr, value.get()).Succeeded());
  // The empty name reaches the same string value that null wrote, so the MULTI_SZ object reports a
  // type mismatch, while a plain string object reads "default".
  EXPECT_EQ(Hex(key.GetValue("", read.get()).Id()),
            Hex(kRegValueTypeMismatch));  // a MULTI_SZ object
  auto unnamed = NewStringValue();
  ASSERT_TRUE(key.GetValue(nullptr, unnamed.get()).Succeeded());
  EXPECT_EQ(Utf8(unnamed->Text()), "default");

  // Failures: the value object's message id, without texts.
  const RegStatusC missing_value = key.GetValue("missing", unnamed.get());
  // A missing value, and a null value object for GetValue or for SetValue, each fail with a read
  // or write failure id and an empty Text, unlike the key-level failures above.
  EXPECT_EQ(Hex(missing_value.Id()), Hex(kRegReadValueFailed));
  EXPECT_TRUE(missing_value.Text().IsEmpty());
  EXPECT_EQ(Hex(key.GetValue("v", nullptr).Id()), Hex(kRegReadValueFailed));
  EXPECT_EQ(Hex(key.SetValue("v", nullptr).Id()), Hex(kRegWriteValueFailed));

  // A key that does not exist fails at the open step, before any value object is used, so both
  // reading and writing give kRegOpenKeyFailed.
  RegKeyC missing_key(HKEY_LOCAL_MACHINE, "Software\\RegKeyTest\\Missing");
  EXPECT_EQ(Hex(missing_key.GetValue("v", unnamed.get()).Id()), Hex(kRegOpenKeyFailed));
  EXPECT_EQ(Hex(missing_key.SetValue("v", unnamed.get()).Id()), Hex(kRegOpenKeyFailed));
}

// A null handle is rejected with no Detail. A handle already closed fails with the system message
// in Detail. Closing the predefined HKEY_LOCAL_MACHINE succeeds.
TEST_F(RegKeyTest, CloseRootReportsNullAndInvalidHandles) {
  const RegStatusC null_handle = RegKeyC::CloseRoot(nullptr);
  EXPECT_EQ(Hex(null_handle.Id()), Hex(kRegCloseKeyFailed));
  EXPECT_TRUE(null_handle.Detail().IsEmpty());

  // Access 0 still opens, because OpenKeyWithAccess adds KEY_READ.
  plat::HKEY key = RegKeyC::OpenKeyWithAccess(HKEY_LOCAL_MACHINE, S("Software"), 0);
  ASSERT_NE(key, nullptr);
  EXPECT_TRUE(RegKeyC::CloseRoot(key).Succeeded());
  const RegStatusC closed_twice = RegKeyC::CloseRoot(key);
  EXPECT_EQ(Hex(closed_twice.Id()), Hex(kRegCloseKeyFailed));
  EXPECT_EQ(Utf8(closed_twice.Detail()), "The handle is invalid.");
  EXPECT_TRUE(RegKeyC::CloseRoot(HKEY_LOCAL_MACHINE).Succeeded());
}

TEST_F(RegKeyTest, OpenKeyWithAccessAddsReadAccess) {
  // Asked only for KEY_SET_VALUE, the handle can both read v, thanks to the added KEY_READ, and
  // write w. A missing path gives null.
  RawKeyC key(RegKeyC::OpenKeyWithAccess(HKEY_LOCAL_MACHINE, S("Software\\RegKeyTest\\Existing"),
                                         plat::KEY_SET_VALUE));
  ASSERT_NE(key.get(), nullptr);
  EXPECT_EQ(registry_test::GetString(key.get(), u"v"), u"stored");
  EXPECT_EQ(registry_test::SetString(key.get(), u"w", u"written"), 0);
  EXPECT_EQ(RegKeyC::OpenKeyWithAccess(HKEY_LOCAL_MACHINE, S("Software\\Missing"), 0), nullptr);
}

TEST_F(RegKeyTest, TraceLinesNameTheRootAndThePath) {
  TraceCaptureC trace({"Configuring/Registry/Keys"});
  {
    RegKeyC key(HKEY_LOCAL_MACHINE, "Software\\RegKeyTest\\Existing");
    EXPECT_EQ(ReadV(key), "stored");
  }
  const std::vector<std::string> lines = trace.Lines();
  ASSERT_GE(lines.size(), 3u);
  // rfind with position 0 tests for a prefix. Only the text up to "@ " is compared; the
  // constructor's line names the root by its long name, then the path.
  EXPECT_EQ(lines.front().rfind(
                "RegKeyC::RegKeyC(HKEY_LOCAL_MACHINE, \"Software\\RegKeyTest\\Existing\") @ ", 0),
            0u)
      << lines.front();
  EXPECT_EQ(lines.back().rfind("RegKeyC::~RegKeyC() @ ", 0), 0u) << lines.back();
  const std::vector<std::string> channels = trace.Channels();
  // The constructor's line is written on the Keys channel itself.
  EXPECT_EQ(channels.front(), "Configuring/Registry/Keys");
}

}  // namespace
