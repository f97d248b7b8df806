/*
 * Checks the environment calls against the process's real environ. Names must be found in any
 * letter case and values stored as UTF-8. It also covers the buffer-size conventions, the errors
 * for unset and bad names, conversion through a configured code page, and the whole-environment
 * block. The fixture removes the test variable in each spelling before and after every test, so no
 * value leaks from one test into the next.
 */
#include "platform/env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

// environ is read directly so that the number of live entries can be compared with the number of
// entries in the block.
extern char** environ;

#include "platform/testing/temp_root.h"

namespace {

// Removes the variable before and after the test, in every spelling the tests use.
class EnvTest : public ::testing::Test {
 protected:
  void SetUp() override { Clear(); }
  void TearDown() override { Clear(); }
  static void Clear() {
    // Three spellings are cleared because the tests also create case variants directly with
    // setenv, and a case variant that survived would be found by a case-insensitive lookup.
    for (const char* name : {"VELDRANE_ENV_TEST", "veldrane_env_test", "Veldrane_Env_Test"}) {
      ::unsetenv(name);
    }
  }
};

std::u16string GetW(const char16_t* name) {
  char16_t buffer[64];
  plat::DWORD length = plat::GetEnvironmentVariableW(name, buffer, 64);
  if (length == 0 || length >= 64) return u"<none>";
  return std::u16string(buffer, length);
}

TEST_F(EnvTest, SetThenGetInAnyLetterCase) {
  ASSERT_TRUE(plat::SetEnvironmentVariableW(u"Veldrane_Env_Test", u"caf\u00e9"));
  EXPECT_EQ(GetW(u"Veldrane_Env_Test"), u"caf\u00e9");
  EXPECT_EQ(GetW(u"VELDRANE_ENV_TEST"), u"caf\u00e9");
  EXPECT_EQ(GetW(u"veldrane_env_test"), u"caf\u00e9");
  // Linux sees the value as UTF-8.
  const char* raw = std::getenv("Veldrane_Env_Test");
  ASSERT_NE(raw, nullptr);
  // The one accented character of the value is stored in environ as two UTF-8 bytes.
  EXPECT_STREQ(raw, "caf\xc3\xa9");
}

TEST_F(EnvTest, SettingReplacesEverySpellingOfTheName) {
  ::setenv("veldrane_env_test", "old", 1);
  ::setenv("VELDRANE_ENV_TEST", "older", 1);
  ASSERT_TRUE(plat::SetEnvironmentVariableW(u"Veldrane_Env_Test", u"new"));
  // Both old spellings are gone, so only the caller's spelling remains to carry the new value.
  EXPECT_EQ(std::getenv("veldrane_env_test"), nullptr);
  EXPECT_EQ(std::getenv("VELDRANE_ENV_TEST"), nullptr);
  EXPECT_EQ(GetW(u"VELDRANE_ENV_TEST"), u"new");
}

TEST_F(EnvTest, NullValueRemovesTheVariable) {
  ASSERT_TRUE(plat::SetEnvironmentVariableW(u"VELDRANE_ENV_TEST", u"x"));
  ASSERT_TRUE(plat::SetEnvironmentVariableW(u"veldrane_env_test", nullptr));
  char16_t buffer[8];
  EXPECT_EQ(plat::GetEnvironmentVariableW(u"VELDRANE_ENV_TEST", buffer, 8), 0u);
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_ENVVAR_NOT_FOUND);
  // Removing what is not set succeeds.
  EXPECT_TRUE(plat::SetEnvironmentVariableW(u"VELDRANE_ENV_TEST", nullptr));
}

TEST_F(EnvTest, SmallBufferGetsTheSizeNeeded) {
  ASSERT_TRUE(plat::SetEnvironmentVariableW(u"VELDRANE_ENV_TEST", u"abcdef"));
  char16_t buffer[6] = {u'z', u'z', u'z', u'z', u'z', u'z'};
  // "abcdef" needs 7 units with its NUL. A 6-unit buffer gets 7 back and stays untouched; a 7-unit
  // buffer gets 6, the length without the NUL.
  EXPECT_EQ(plat::GetEnvironmentVariableW(u"VELDRANE_ENV_TEST", buffer, 6), 7u);
  EXPECT_EQ(buffer[0], u'z');
  EXPECT_EQ(plat::GetEnvironmentVariableW(u"VELDRANE_ENV_TEST", nullptr, 0), 7u);
  char16_t fits[7];
  EXPECT_EQ(plat::GetEnvironmentVariableW(u"VELDRANE_ENV_TEST", fits, 7), 6u);
  EXPECT_EQ(std::u16string(fits), u"abcdef");
}

TEST_F(EnvTest, EmptyValueIsSetButEmpty) {
  ASSERT_TRUE(plat::SetEnvironmentVariableW(u"VELDRANE_ENV_TEST", u""));
  char16_t buffer[4] = {u'z', u'z', u'z', u'z'};
  // Seeding 99 proves that the call writes ERROR_SUCCESS itself, which is the only way to tell an
  // empty value from an unset one when both return 0.
  plat::SetLastError(99);
  EXPECT_EQ(plat::GetEnvironmentVariableW(u"VELDRANE_ENV_TEST", buffer, 4), 0u);
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_SUCCESS);
  // An empty value still writes its terminating NUL into the buffer.
  EXPECT_EQ(buffer[0], 0);
}

TEST_F(EnvTest, BadNamesAreRefused) {
  // A null name, an empty name and a name holding '=' are each refused by the set with
  // ERROR_INVALID_PARAMETER and read by the get as not set.
  for (const char16_t* name : {static_cast<const char16_t*>(nullptr), u"", u"A=B"}) {
    plat::SetLastError(0);
    EXPECT_FALSE(plat::SetEnvironmentVariableW(name, u"x"));
    EXPECT_EQ(plat::GetLastError(), plat::ERROR_INVALID_PARAMETER);
    char16_t buffer[4];
    EXPECT_EQ(plat::GetEnvironmentVariableW(name, buffer, 4), 0u);
    EXPECT_EQ(plat::GetLastError(), plat::ERROR_ENVVAR_NOT_FOUND);
  }
}

TEST_F(EnvTest, NarrowCallsUseTheSystemCodePage) {
  plat::testing::TempMachineRoot root;
  // With code page 1252 the narrow calls convert. The single byte \xe9 goes in, environ holds its
  // UTF-8 form, and the A call gives back 4 bytes.
  root.WriteMachineConf("system_code_page = 1252\n");
  ASSERT_TRUE(plat::SetEnvironmentVariableA("Veldrane_Env_Test", "caf\xe9"));
  EXPECT_STREQ(std::getenv("Veldrane_Env_Test"), "caf\xc3\xa9");
  char buffer[16];
  EXPECT_EQ(plat::GetEnvironmentVariableA("VELDRANE_ENV_TEST", buffer, 16), 4u);
  EXPECT_STREQ(buffer, "caf\xe9");
  // A 4-byte buffer cannot hold 4 bytes plus the NUL, so the needed size 5 comes back.
  EXPECT_EQ(plat::GetEnvironmentVariableA("VELDRANE_ENV_TEST", buffer, 4), 5u);
  // A character the code page cannot hold becomes its default character.
  ASSERT_TRUE(plat::SetEnvironmentVariableW(u"VELDRANE_ENV_TEST", u"a\u4e00b"));
  // U+4E00 has no byte in code page 1252, so it becomes '?' and the value is 3 bytes long.
  EXPECT_EQ(plat::GetEnvironmentVariableA("VELDRANE_ENV_TEST", buffer, 16), 3u);
  EXPECT_STREQ(buffer, "a?b");
}

}  // namespace

namespace {

template <typename Char>
std::vector<std::basic_string<Char>> SplitBlock(const Char* block) {
  std::vector<std::basic_string<Char>> entries;
  // Each entry is stepped over by its length plus its NUL; the loop stops at the empty string that
  // ends the block.
  for (const Char* entry = block; *entry; entry += std::char_traits<Char>::length(entry) + 1) {
    entries.emplace_back(entry);
  }
  return entries;
}

TEST_F(EnvTest, TheWholeEnvironmentComesAsOneBlock) {
  ASSERT_TRUE(plat::SetEnvironmentVariableW(u"VELDRANE_ENV_TEST", u"caf\u00e9 \u4e2d"));
  char16_t* wide = plat::GetEnvironmentStringsW();
  ASSERT_NE(wide, nullptr);
  const auto wide_entries = SplitBlock(wide);
  EXPECT_NE(std::find(wide_entries.begin(), wide_entries.end(),
                      std::u16string(u"VELDRANE_ENV_TEST=caf\u00e9 \u4e2d")),
            wide_entries.end());
  std::size_t count = 0;
  for (char** entry = environ; *entry; ++entry) ++count;
  // One block entry per environ entry shows that the conversion dropped none.
  EXPECT_EQ(wide_entries.size(), count);
  EXPECT_TRUE(plat::FreeEnvironmentStringsW(wide));

  // The system code page here is UTF-8 unless the machine says otherwise: the entry is there,
  // in its bytes.
  char* ansi = plat::GetEnvironmentStringsA();
  ASSERT_NE(ansi, nullptr);
  const auto ansi_entries = SplitBlock(ansi);
  char value[64];
  // The expected A bytes come from GetEnvironmentVariableA, which converts values the same way the
  // block does, so the check holds whatever code page the machine uses.
  const plat::DWORD length = plat::GetEnvironmentVariableA("VELDRANE_ENV_TEST", value, 64);
  ASSERT_GT(length, 0u);
  ASSERT_LT(length, 64u);
  EXPECT_NE(std::find(ansi_entries.begin(), ansi_entries.end(),
                      "VELDRANE_ENV_TEST=" + std::string(value, length)),
            ansi_entries.end());
  EXPECT_TRUE(plat::FreeEnvironmentStringsA(ansi));
  // A null block is refused, and the last error must be ERROR_INVALID_PARAMETER.
  EXPECT_FALSE(plat::FreeEnvironmentStringsA(nullptr));
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_INVALID_PARAMETER);
}

}  // namespace
