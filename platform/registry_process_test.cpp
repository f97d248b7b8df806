// The store shared by several processes: concurrent writers and a writer killed mid-write.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry.h"
#include "platform/testing/registry_keys.h"
#include "platform/testing/temp_root.h"
#include "platform/testing/test_paths.h"

namespace {

using plat::testing::Widen;
using namespace plat;
using registry_test::CreateKey;
using registry_test::kOk;

// Waits for a child up to the time-out; kills it when it does not end. Its exit status, or -1.
int WaitForChild(pid_t pid, std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (done < 0 || std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// The data a writer stores under a value name: the name's bytes repeated to size.
std::vector<std::uint8_t> Pattern(const std::string& name, std::size_t size) {
  std::vector<std::uint8_t> data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(name[i % name.size()]);
  return data;
}

TEST(RegistryProcessTest, FourWritersAtOnceLoseNoWrite) {
  plat::testing::TempMachineRoot root;
  // The hive exists before the writers start, as it would on a machine in use; the writers also
  // make the same keys at the same time.
  RegCloseKey(CreateKey(HKEY_LOCAL_MACHINE, u"Software"));
  constexpr int kWriters = 4;
  constexpr int kWrites = 100;
  std::vector<pid_t> children;
  for (int writer = 0; writer < kWriters; ++writer) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int failures = 0;
      for (int i = 0; i < kWrites; ++i) {
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Shared\\Deeper", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr) != kOk) {
          ++failures;
          continue;
        }
        const std::string name = "w" + std::to_string(writer) + "_" + std::to_string(i);
        const std::u16string wide = Widen(name);
        const std::vector<std::uint8_t> data = Pattern(name, 100);
        if (RegSetValueExW(key, wide.c_str(), 0, REG_BINARY, data.data(),
                           static_cast<DWORD>(data.size())) != kOk) {
          ++failures;
        }
        DWORD counter = static_cast<DWORD>(i);
        if (RegSetValueExW(key, u"Last", 0, REG_DWORD, reinterpret_cast<std::uint8_t*>(&counter),
                           sizeof(counter)) != kOk) {
          ++failures;
        }
        RegCloseKey(key);
      }
      std::_Exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) EXPECT_EQ(WaitForChild(pid, std::chrono::seconds(120)), 0);

  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Shared\\Deeper", 0, KEY_READ, &key), kOk);
  DWORD values = 0;
  ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                             nullptr, nullptr, nullptr, nullptr),
            kOk);
  EXPECT_EQ(values, static_cast<DWORD>(kWriters * kWrites + 1));
  for (int writer = 0; writer < kWriters; ++writer) {
    for (int i = 0; i < kWrites; ++i) {
      const std::string name = "w" + std::to_string(writer) + "_" + std::to_string(i);
      std::vector<std::uint8_t> data(100);
      DWORD size = static_cast<DWORD>(data.size());
      ASSERT_EQ(RegQueryValueExW(key, Widen(name).c_str(), nullptr, nullptr, data.data(), &size),
                kOk)
          << name;
      EXPECT_EQ(data, Pattern(name, 100)) << name;
    }
  }
  RegCloseKey(key);
}

TEST(RegistryProcessTest, AWriterKilledMidWriteLeavesAStoreThatOpensAndReads) {
  plat::testing::TempMachineRoot root;
  RegCloseKey(CreateKey(HKEY_LOCAL_MACHINE, u"Software\\Crash"));
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(ready[0]);
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Crash", 0, KEY_ALL_ACCESS, &key) != kOk) {
      std::_Exit(2);
    }
    // Large values in many keys, so that the kill lands inside a write.
    for (int i = 0;; ++i) {
      const std::string name = "value" + std::to_string(i % 500);
      const std::vector<std::uint8_t> data = Pattern(name + "#", 256 * 1024);
      HKEY child = nullptr;
      const std::u16string child_name = Widen("k" + std::to_string(i % 50));
      if (RegCreateKeyExW(key, child_name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child,
                          nullptr) != kOk ||
          RegSetValueExW(child, Widen(name).c_str(), 0, REG_BINARY, data.data(),
                         static_cast<DWORD>(data.size())) != kOk) {
        std::_Exit(3);
      }
      RegCloseKey(child);
      if (i == 20) {
        char byte = 1;
        if (::write(ready[1], &byte, 1) != 1) std::_Exit(4);
      }
    }
  }
  ::close(ready[1]);
  struct pollfd wait_ready = {ready[0], POLLIN, 0};
  ASSERT_EQ(::poll(&wait_ready, 1, 60000), 1) << "the writer did not start";
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  ::kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status));

  // Every value that is there is whole, and the store takes writes again.
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Crash", 0, KEY_ALL_ACCESS, &key), kOk);
  int values_seen = 0;
  for (DWORD index = 0;; ++index) {
    char16_t child_name[16];
    DWORD length = 16;
    LONG rc = RegEnumKeyExW(key, index, child_name, &length, nullptr, nullptr, nullptr, nullptr);
    if (rc == static_cast<LONG>(ERROR_NO_MORE_ITEMS)) break;
    ASSERT_EQ(rc, kOk);
    HKEY child = nullptr;
    ASSERT_EQ(RegOpenKeyExW(key, child_name, 0, KEY_READ, &child), kOk);
    for (DWORD value = 0;; ++value) {
      char16_t name[32];
      DWORD name_length = 32;
      std::vector<std::uint8_t> data(256 * 1024);
      DWORD size = static_cast<DWORD>(data.size());
      rc = RegEnumValueW(child, value, name, &name_length, nullptr, nullptr, data.data(), &size);
      if (rc == static_cast<LONG>(ERROR_NO_MORE_ITEMS)) break;
      ASSERT_EQ(rc, kOk);
      const std::string narrow(name, name + name_length);
      ASSERT_EQ(size, data.size()) << narrow;
      EXPECT_EQ(data, Pattern(narrow + "#", data.size())) << narrow;
      ++values_seen;
    }
    RegCloseKey(child);
  }
  EXPECT_GE(values_seen, 20);
  const DWORD after = 1;
  EXPECT_EQ(RegSetValueExW(key, u"after", 0, REG_DWORD,
                           reinterpret_cast<const std::uint8_t*>(&after), sizeof(after)),
            kOk);
  RegCloseKey(key);
}

TEST(RegistryProcessTest, AHandleStaysUsableInAForkedChild) {
  plat::testing::TempMachineRoot root;
  HKEY key = CreateKey(HKEY_LOCAL_MACHINE, u"Software\\Inherited");
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const DWORD value = 9;
    LONG rc = RegSetValueExW(key, u"from child", 0, REG_DWORD,
                             reinterpret_cast<const std::uint8_t*>(&value), sizeof(value));
    std::_Exit(rc == kOk ? 0 : 1);
  }
  EXPECT_EQ(WaitForChild(pid, std::chrono::seconds(60)), 0);
  DWORD value = 0;
  DWORD size = sizeof(value);
  EXPECT_EQ(RegQueryValueExW(key, u"from child", nullptr, nullptr,
                             reinterpret_cast<std::uint8_t*>(&value), &size),
            kOk);
  EXPECT_EQ(value, 9u);
  RegCloseKey(key);
}

// Enumeration goes on from where the previous call stopped only while nothing has changed; a
// change in this or another process makes the index count in the new order.
TEST(RegistryProcessTest, EnumerationIndexesFollowChangesFromAnyProcess) {
  plat::testing::TempMachineRoot root;
  HKEY parent = CreateKey(HKEY_LOCAL_MACHINE, u"Software\\Walk");
  for (const char16_t* name : {u"b", u"d", u"f"}) RegCloseKey(CreateKey(parent, name));
  for (const char16_t* name : {u"v1", u"v2", u"v3"}) {
    const DWORD value = 1;
    ASSERT_EQ(RegSetValueExW(parent, name, 0, REG_DWORD,
                             reinterpret_cast<const std::uint8_t*>(&value), sizeof(value)),
              kOk);
  }
  auto key_at = [&](DWORD index) {
    char16_t name[16];
    DWORD length = 16;
    LONG rc = RegEnumKeyExW(parent, index, name, &length, nullptr, nullptr, nullptr, nullptr);
    return rc == kOk ? std::u16string(name, length) : u"<" + Widen(std::to_string(rc)) + u">";
  };
  auto value_at = [&](DWORD index) {
    char16_t name[16];
    DWORD length = 16;
    LONG rc = RegEnumValueW(parent, index, name, &length, nullptr, nullptr, nullptr, nullptr);
    return rc == kOk ? std::u16string(name, length) : u"<" + Widen(std::to_string(rc)) + u">";
  };
  EXPECT_EQ(key_at(0), u"b");
  RegCloseKey(CreateKey(parent, u"a"));  // this process
  EXPECT_EQ(key_at(1), u"b");
  EXPECT_EQ(key_at(2), u"d");
  EXPECT_EQ(value_at(0), u"v1");
  EXPECT_EQ(value_at(1), u"v2");

  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    HKEY key = nullptr;
    LONG rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Walk", 0, KEY_ALL_ACCESS, &key);
    if (rc == kOk) rc = RegDeleteKeyW(key, u"a");
    if (rc == kOk) rc = RegDeleteValueW(key, u"v1");
    std::_Exit(rc == kOk ? 0 : 1);
  }
  ASSERT_EQ(WaitForChild(pid, std::chrono::seconds(60)), 0);
  EXPECT_EQ(key_at(3), u"<259>");  // b, d, f remain
  EXPECT_EQ(key_at(2), u"f");
  EXPECT_EQ(value_at(2), u"<259>");  // v2, v3 remain
  EXPECT_EQ(value_at(1), u"v3");
  EXPECT_EQ(value_at(0), u"v2");
  RegCloseKey(parent);
}

}  // namespace
