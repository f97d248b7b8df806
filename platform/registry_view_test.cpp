// Bursts of reads of the machine hive, answered from what earlier reads found: every write, by
// this process or another one, is seen by the next read, and enumeration by index stays what it
// is on the hive as it is at each call.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/registry_store.h"
#include "platform/registry.h"
#include "platform/testing/registry_keys.h"
#include "platform/testing/temp_root.h"

namespace {

using namespace plat;
using registry_test::Code;
using registry_test::CreateKey;
using registry_test::GetString;
using registry_test::kOk;
using registry_test::SetString;

// Waits for a child up to the time-out; kills it when it does not end. Its exit status, or -1.
int WaitForChild(pid_t pid, std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (done < 0 || std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Runs change in a child process (which ends itself should the test lose it) and waits for it.
// True when the change succeeded there.
bool InAnotherProcess(const std::function<bool()>& change) {
  registry_internal::SettlePublications();
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    ::alarm(60);
    std::_Exit(change() ? 0 : 1);
  }
  return WaitForChild(pid, std::chrono::seconds(60)) == 0;
}

std::u16string Name(const char* prefix, int index) {
  const std::string text = prefix + std::string(index < 10 ? "0" : "") + std::to_string(index);
  return std::u16string(text.begin(), text.end());
}

// The sub-key at the index, or the error as text.
std::u16string SubKeyAt(HKEY key, DWORD index) {
  char16_t name[256];
  DWORD length = 256;
  const LONG rc = RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
  if (rc != kOk) {
    const std::string error = "<error " + std::to_string(rc) + ">";
    return std::u16string(error.begin(), error.end());
  }
  return std::u16string(name, length);
}

std::vector<std::u16string> AllSubKeys(HKEY key) {
  std::vector<std::u16string> names;
  for (DWORD index = 0;; ++index) {
    char16_t name[256];
    DWORD length = 256;
    const LONG rc = RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (rc != kOk) {
      EXPECT_EQ(rc, Code(ERROR_NO_MORE_ITEMS));
      return names;
    }
    names.emplace_back(name, length);
  }
}

std::vector<std::u16string> AllValueNames(HKEY key) {
  std::vector<std::u16string> names;
  for (DWORD index = 0;; ++index) {
    char16_t name[256];
    DWORD length = 256;
    const LONG rc = RegEnumValueW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (rc != kOk) {
      EXPECT_EQ(rc, Code(ERROR_NO_MORE_ITEMS));
      return names;
    }
    names.emplace_back(name, length);
  }
}

// HKLM\Software\Burst with the sub-keys K00..K39, each holding V = "old".
class RegistryBurstTest : public ::testing::Test {
 protected:
  static constexpr int kKeys = 40;

  void SetUp() override {
    root_ = CreateKey(HKEY_LOCAL_MACHINE, u"Software\\Burst");
    for (int i = 0; i < kKeys; ++i) {
      HKEY key = CreateKey(root_, Name("K", i).c_str());
      ASSERT_EQ(SetString(key, u"V", u"old"), kOk);
      RegCloseKey(key);
    }
  }
  void TearDown() override { RegCloseKey(root_); }

  // Reads everything below the root, as a walk over an uninstall key does: each sub-key
  // enumerated, opened, its values read (one missing) and enumerated.
  void ReadAll() {
    for (const std::u16string& name : AllSubKeys(root_)) {
      HKEY key = nullptr;
      ASSERT_EQ(RegOpenKeyExW(root_, name.c_str(), 0, KEY_READ, &key), kOk);
      GetString(key, u"V");
      GetString(key, u"W");
      AllValueNames(key);
      RegCloseKey(key);
    }
  }

  std::u16string Read(const char16_t* sub_key, const char16_t* value) {
    HKEY key = nullptr;
    const LONG rc = RegOpenKeyExW(root_, sub_key, 0, KEY_READ, &key);
    if (rc != kOk) {
      const std::string error = "<open error " + std::to_string(rc) + ">";
      return std::u16string(error.begin(), error.end());
    }
    std::u16string text = GetString(key, value);
    RegCloseKey(key);
    return text;
  }

  plat::testing::TempMachineRoot machine_;
  HKEY root_ = nullptr;
};

// Each change is made by another process after this one has read the whole tree twice; the
// reads that follow must see it.
TEST_F(RegistryBurstTest, ReadsSeeEveryChangeOfAnotherProcess) {
  const std::u16string missing = u"<error " + std::u16string(u"2") + u">";
  struct ChangeCaseT {
    const char* what;
    std::function<bool()> change;
    std::function<void()> check;
  };
  const auto set = [](const char16_t* path, const char16_t* value, const char16_t* text) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_ALL_ACCESS, &key) != kOk) return false;
    const bool done = SetString(key, value, text) == kOk;
    RegCloseKey(key);
    return done;
  };
  const ChangeCaseT cases[] = {
      {"a value changed", [&] { return set(u"Software\\Burst\\K05", u"V", u"new"); },
       [&] { EXPECT_EQ(Read(u"K05", u"V"), u"new"); }},
      {"a missing value made", [&] { return set(u"Software\\Burst\\K06", u"W", u"made"); },
       [&] { EXPECT_EQ(Read(u"K06", u"W"), u"made"); }},
      {"a value deleted",
       [] {
         HKEY key = nullptr;
         if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Burst\\K07", 0, KEY_ALL_ACCESS, &key) !=
             kOk) {
           return false;
         }
         const bool done = RegDeleteValueW(key, u"V") == kOk;
         RegCloseKey(key);
         return done;
       },
       [&] {
         EXPECT_EQ(Read(u"K07", u"V"), missing);
         HKEY key = nullptr;
         ASSERT_EQ(RegOpenKeyExW(root_, u"K07", 0, KEY_READ, &key), kOk);
         EXPECT_TRUE(AllValueNames(key).empty());
         RegCloseKey(key);
       }},
      {"a key made that sorts early",
       [] {
         HKEY key = nullptr;
         if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Burst\\k00a", 0, nullptr, 0,
                             KEY_ALL_ACCESS, nullptr, &key, nullptr) != kOk) {
           return false;
         }
         RegCloseKey(key);
         return true;
       },
       [&] {
         EXPECT_EQ(SubKeyAt(root_, 1), u"k00a");
         EXPECT_EQ(SubKeyAt(root_, 2), u"K01");
         EXPECT_EQ(SubKeyAt(root_, kKeys), u"K39");
         EXPECT_EQ(SubKeyAt(root_, kKeys + 1), u"<error 259>");
         EXPECT_EQ(Read(u"K00A", u"V"), missing);
       }},
      {"a key deleted",
       [] { return RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Software\\Burst\\K10") == kOk; },
       [&] {
         EXPECT_EQ(Read(u"K10", u"V"), u"<open error 2>");
         // K00, k00a, K01 .. K09, then K11.
         EXPECT_EQ(SubKeyAt(root_, 11), u"K11");
       }},
  };
  for (const ChangeCaseT& c : cases) {
    SCOPED_TRACE(c.what);
    ReadAll();
    ReadAll();
    ASSERT_TRUE(InAnotherProcess(c.change));
    c.check();
  }
}

TEST_F(RegistryBurstTest, AHandleOfAKeyDeletedByAnotherProcessSaysSo) {
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(root_, u"K03", 0, KEY_READ, &key), kOk);
  ReadAll();
  EXPECT_EQ(GetString(key, u"V"), u"old");
  ASSERT_TRUE(InAnotherProcess([] {
    HKEY burst = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Burst", 0, KEY_ALL_ACCESS, &burst) != kOk) {
      return false;
    }
    const bool done = RegDeleteKeyW(burst, u"K03") == kOk;
    RegCloseKey(burst);
    return done;
  }));
  char16_t name[64];
  DWORD length = 64;
  EXPECT_EQ(GetString(key, u"V"), u"<error 1018>");
  EXPECT_EQ(RegEnumValueW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr),
            Code(ERROR_KEY_DELETED));
  length = 64;
  EXPECT_EQ(RegEnumKeyExW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr),
            Code(ERROR_KEY_DELETED));
  HKEY child = nullptr;
  EXPECT_EQ(RegOpenKeyExW(key, u"Below", 0, KEY_READ, &child), Code(ERROR_KEY_DELETED));
  RegCloseKey(key);
}

// A writer in another process counts up while this one reads: no read goes back to an older
// count, and the last read, after the writer ended, gives its last count.
TEST_F(RegistryBurstTest, ReadsFollowAWriterInAnotherProcess) {
  constexpr int kWrites = 150;
  registry_internal::SettlePublications();
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::alarm(60);
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Burst\\K20", 0, KEY_ALL_ACCESS, &key) !=
        kOk) {
      std::_Exit(2);
    }
    for (DWORD i = 1; i <= kWrites; ++i) {
      if (RegSetValueExW(key, u"Count", 0, REG_DWORD, reinterpret_cast<std::uint8_t*>(&i),
                         sizeof i) != kOk) {
        std::_Exit(1);
      }
    }
    std::_Exit(0);
  }
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(root_, u"K20", 0, KEY_READ, &key), kOk);
  DWORD seen = 0;
  bool went_back = false;
  int exit_code = -2;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    DWORD count = 0;
    DWORD size = sizeof count;
    if (RegQueryValueExW(key, u"Count", nullptr, nullptr, reinterpret_cast<std::uint8_t*>(&count),
                         &size) == kOk) {
      went_back = went_back || count < seen;
      seen = std::max(seen, count);
    }
    if (done == pid) {
      exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      break;
    }
  }
  if (exit_code == -2) exit_code = WaitForChild(pid, std::chrono::seconds(5));
  EXPECT_EQ(exit_code, 0);
  EXPECT_FALSE(went_back);
  DWORD last = 0;
  DWORD size = sizeof last;
  ASSERT_EQ(RegQueryValueExW(key, u"Count", nullptr, nullptr,
                             reinterpret_cast<std::uint8_t*>(&last), &size),
            kOk);
  EXPECT_EQ(last, static_cast<DWORD>(kWrites));
  RegCloseKey(key);
}

// Long keys are read in batches: every index gives the sub-key or value at that place, in the
// enumeration order, whichever index is asked first, until ERROR_NO_MORE_ITEMS.
TEST_F(RegistryBurstTest, LongKeysEnumerateInOrderFromAnyIndex) {
  constexpr int kMany = 700;
  HKEY many = CreateKey(HKEY_LOCAL_MACHINE, u"Software\\Many");
  std::vector<int> order(kMany);
  for (int i = 0; i < kMany; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  std::vector<std::u16string> keys;
  std::vector<std::u16string> values;
  for (int i : order) {
    // Mixed case: the order is that of the upper-case names.
    std::u16string key = Name(i % 2 ? "key" : "KEY", i);
    RegCloseKey(CreateKey(many, key.c_str()));
    keys.push_back(key);
    std::u16string value = Name("v", i);
    ASSERT_EQ(SetString(many, value.c_str(), u"x"), kOk);
    values.push_back(value);
  }
  std::vector<std::u16string> sorted = keys;
  const auto upper = [](std::u16string text) {
    for (char16_t& c : text) c = c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
    return text;
  };
  std::sort(sorted.begin(), sorted.end(),
            [&](const std::u16string& a, const std::u16string& b) { return upper(a) < upper(b); });
  const DWORD starts[] = {0, 1, 15, 16, 17, 350, kMany - 1, kMany, kMany + 5};
  for (DWORD start : starts) {
    SCOPED_TRACE(start);
    for (DWORD index = start; index < kMany; index += 1) {
      ASSERT_EQ(SubKeyAt(many, index), sorted[index]) << index;
    }
    EXPECT_EQ(SubKeyAt(many, kMany), u"<error 259>");
    // Values come in the order they were made.
    for (DWORD index = start; index < kMany; ++index) {
      char16_t name[64];
      DWORD length = 64;
      ASSERT_EQ(RegEnumValueW(many, index, name, &length, nullptr, nullptr, nullptr, nullptr), kOk);
      ASSERT_EQ(std::u16string(name, length), values[index]) << index;
    }
  }
  // Backwards, one index at a time.
  for (DWORD index = kMany; index-- > 0;) ASSERT_EQ(SubKeyAt(many, index), sorted[index]);
  RegCloseKey(many);
}

// A write between the calls of an enumeration moves the indexes, as it does without bursts.
TEST_F(RegistryBurstTest, AWriteDuringAnEnumerationMovesTheIndexes) {
  EXPECT_EQ(SubKeyAt(root_, 4), u"K04");
  RegCloseKey(CreateKey(root_, u"A"));
  EXPECT_EQ(SubKeyAt(root_, 5), u"K04");
  ASSERT_EQ(RegDeleteKeyW(root_, u"K02"), kOk);
  EXPECT_EQ(SubKeyAt(root_, 5), u"K05");
  EXPECT_EQ(SubKeyAt(root_, kKeys), u"<error 259>");
  EXPECT_EQ(SubKeyAt(root_, kKeys - 1), u"K39");
}

}  // namespace
