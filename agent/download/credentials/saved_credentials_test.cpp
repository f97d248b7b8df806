/*
 * Checks the saved-credential text forms and the preference round trip against the current
 * context's store. Each test either writes through SaveServerAuthentication or sets the raw value
 * with env_. It then reads the value back into a fresh list through Loaded and compares the
 * entries as "server|user|password" texts. SetUp clears the thread's errors, so ThreadErrorCodes
 * sees only what the test's own calls left behind. Several tests require the error buffer to stay
 * empty, even after failed loads and saves.
 */
#include "agent/download/credentials/saved_credentials.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/download/credentials/sec_password.h"
#include "common/foundation/encoding_names.h"
#include "common/foundation/testing/thread_errors.h"
#include "common/log/testing/log_test_util.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/kit_context.h"

namespace {

using foundation_testing::ClearThreadErrors;
using foundation_testing::ThreadErrorCodes;

env_EnvironmentI* Store() { return GetCurrentContext()->GetEnvironment(); }

// Reads the raw, still encrypted preference; its first three characters show the form a save
// wrote.
std::string StoredValue() {
  EnvPreferencesC preferences(Store());
  return Sys8StringBufC(preferences.GetValueByName(
                            StringC::FromText("ServerAuthentication", kEncAscii), false))
      .Text();
}

// Each entry as "server|user|password".
using Texts = std::vector<std::string>;

// Rewinds first, so the list's position before the call does not matter.
Texts Entries(SavedCredentialListC* list) {
  Texts entries;
  list->Rewind();
  SavedCredentialT entry;
  while (list->Next(&entry))
    entries.push_back(entry.server + "|" + entry.user + "|" + entry.password);
  return entries;
}

Texts Loaded() {
  SavedCredentialListC list;
  LoadServerAuthentication(Store(), &list);
  return Entries(&list);
}

class SavedCredentialsTest : public ::testing::Test {
 protected:
  void SetUp() override { ClearThreadErrors(); }
  log_testing::LogTestEnvironment env_;
};

TEST_F(SavedCredentialsTest, EntriesWithSeparatorsAndEscapesSurviveASaveAndALoad) {
  // Every separator and escape character appears in some field, including a trailing '\' and an
  // empty user and password.
  const std::vector<SavedCredentialT> entries = {
      {"srv.example.com", "dom;ain\\user", "p^w\\"},
      {"srv.example.com", "second", "^;\\^"},
      {"other\\", "", ""},
  };
  SavedCredentialListC list;
  for (const SavedCredentialT& entry : entries) list.Add(entry);
  ASSERT_EQ(SaveServerAuthentication(&list, Store()), 0);
  EXPECT_EQ(StoredValue().substr(0, 3), "!A1");
  // The loaded list must equal the saved one in order and content.
  EXPECT_EQ(Loaded(), Entries(&list));
  EXPECT_EQ(Loaded(), (Texts{"srv.example.com|dom;ain\\user|p^w\\", "srv.example.com|second|^;\\^",
                             "other\\||"}));
  EXPECT_EQ(ThreadErrorCodes(), std::vector<std::uint32_t>{});
}

TEST_F(SavedCredentialsTest, TextFormsEscapeTheirSeparators) {
  EXPECT_EQ(FormatSavedCredential({"s;v", "u\\", "p"}), "u\\\\;p;s\\;v");
  SavedCredentialListC list;
  list.Add({"s", "u", "p^"});
  EXPECT_EQ(FormatSavedCredentialList(&list), "u;p\\^;s^");
  const SavedCredentialT partial = ParseSavedCredential("only-user");
  EXPECT_EQ(partial.user, "only-user");
  EXPECT_EQ(partial.password, "");
  EXPECT_EQ(partial.server, "");
  // Text after the last closing '^' is ignored; a list without any '^' holds nothing.
  SavedCredentialListC split;
  SplitSavedCredentialList("a;b;c^d;e;f", &split);
  // The one closed field "a;b;c" gives user a, password b and server c.
  EXPECT_EQ(Entries(&split), (Texts{"c|a|b"}));
  SavedCredentialListC none;
  // The escaped '^' is part of the field, so no field is ever closed.
  SplitSavedCredentialList("a;b;c\\^", &none);
  EXPECT_TRUE(Entries(&none).empty());
}

TEST_F(SavedCredentialsTest, ForgettingOneRewritesTheValue) {
  SavedCredentialListC list;
  list.Add({"A", "u1", "p1"});
  list.Add({"B", "u2", "p2"});
  list.Add({"A", "u1", "p1"});
  ASSERT_EQ(SaveServerAuthentication(&list, Store()), 0);
  const std::string before = StoredValue();
  SavedCredentialListC loaded;
  LoadServerAuthentication(Store(), &loaded);
  // Removes only the first of the two equal entries.
  loaded.Remove({"A", "u1", "p1"});
  ASSERT_EQ(SaveServerAuthentication(&loaded, Store()), 0);
  EXPECT_NE(StoredValue(), before);
  // The remaining duplicate now comes after B.
  EXPECT_EQ(Loaded(), (Texts{"B|u2|p2", "A|u1|p1"}));
}

TEST_F(SavedCredentialsTest, EmptyListsAndValues) {
  EXPECT_TRUE(Loaded().empty());  // no value at all
  SavedCredentialListC empty;
  ASSERT_EQ(SaveServerAuthentication(&empty, Store()), 0);
  EXPECT_EQ(StoredValue().substr(0, 3), "!A1");  // the single zero byte, encrypted
  EXPECT_TRUE(Loaded().empty());
}

TEST_F(SavedCredentialsTest, ValuesThatCannotBeDecryptedGiveAnEmptyListSilently) {
  for (const char* value : {"!ZZgarbage", "!A1AAAA", "!A1*not base64*", "AAAAAAAAAAAA", "!A"}) {
    SCOPED_TRACE(value);
    // The value is set raw, bypassing the encryption entirely.
    env_.Set("ServerAuthentication", value);
    EXPECT_TRUE(Loaded().empty());
    EXPECT_EQ(ThreadErrorCodes(), std::vector<std::uint32_t>{});
  }
}

TEST_F(SavedCredentialsTest, OlderFormsAreReadAndTheNextSaveWritesAes) {
  // Made with python3-cryptography (testdata/stored_forms.py) and with the DES-56 form.
  sec_PwdEncryptionC des(new sec_FunctionKeyGenC(&GetCredentialListPassphrase), kSecDes56);
  const std::string des_value = des.EncryptPassword(sec_ByteBufferC::FromText("x;y;z^")).ToText();
  ASSERT_EQ(des_value.substr(0, 3), "!D1");
  for (const std::string& value : {des_value, std::string("!D3wHrb69wklydJ9IFrIypiKVMHK8H+/MsK")}) {
    SCOPED_TRACE(value);
    env_.Set("ServerAuthentication", value.c_str());
    SavedCredentialListC list;
    LoadServerAuthentication(Store(), &list);
    ASSERT_EQ(Entries(&list).size(), 1u);
    // Each load is saved again at once, and that save must write the AES form.
    ASSERT_EQ(SaveServerAuthentication(&list, Store()), 0);
    EXPECT_EQ(StoredValue().substr(0, 3), "!A1");
  }
  // The store now holds the resave of the fixed value, so its single entry is what the last load
  // found.
  EXPECT_EQ(Loaded(), (Texts{"server|alice|s3cret"}));
}

TEST_F(SavedCredentialsTest, WithoutTheAesProviderTheSaveFailsAndTheOldValueStays) {
  SavedCredentialListC list;
  list.Add({"A", "u", "p"});
  ASSERT_EQ(SaveServerAuthentication(&list, Store()), 0);
  const std::string before = StoredValue();
  // With the AES provider declared absent in the machine configuration, the next encryption cannot
  // succeed.
  env_.WriteMachineConf("absent = rsaenh.dll!PROV_RSA_AES\n");
  list.Add({"B", "u2", "p2"});
  // The save reports 1; the checks below show that the stored value and the error buffer are
  // untouched.
  EXPECT_EQ(SaveServerAuthentication(&list, Store()), 1);
  EXPECT_EQ(StoredValue(), before);
  EXPECT_EQ(ThreadErrorCodes(), std::vector<std::uint32_t>{});
}

}  // namespace
