// The store shared by several processes: concurrent writers, writers killed mid-write, the
// write-ahead log's size.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/registry_store.h"
#include "platform/registry.h"
#include "platform/security.h"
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

// Forks a child that ends itself (SIGALRM) if the test loses track of it, so that no failure
// leaves a writer running behind the test.
pid_t ForkChild() {
  // No publishing thread may be busy at the fork.
  registry_internal::SettlePublications();
  const pid_t pid = ::fork();
  if (pid == 0) ::alarm(180);
  return pid;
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
    pid_t pid = ForkChild();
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
  pid_t pid = ForkChild();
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
      // Ready once a few values are stored: each write may wait for a checkpoint's sync, which
      // a disk busy with other work can make slow.
      if (i == 3) {
        char byte = 1;
        if (::write(ready[1], &byte, 1) != 1) std::_Exit(4);
      }
    }
  }
  ::close(ready[1]);
  struct pollfd wait_ready = {ready[0], POLLIN, 0};
  if (::poll(&wait_ready, 1, 120000) != 1) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    FAIL() << "the writer did not start";
  }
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
  EXPECT_GE(values_seen, 4);
  const DWORD after = 1;
  EXPECT_EQ(RegSetValueExW(key, u"after", 0, REG_DWORD,
                           reinterpret_cast<const std::uint8_t*>(&after), sizeof(after)),
            kOk);
  RegCloseKey(key);
}

TEST(RegistryProcessTest, AHandleStaysUsableInAForkedChild) {
  plat::testing::TempMachineRoot root;
  HKEY key = CreateKey(HKEY_LOCAL_MACHINE, u"Software\\Inherited");
  pid_t pid = ForkChild();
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

  pid_t pid = ForkChild();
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

// Writers that overwrite large values while a reader keeps reading: the log is checkpointed and
// emptied as it goes, so it stays far below what passes through it.
TEST(RegistryProcessTest, TheWriteAheadLogStaysBounded) {
  plat::testing::TempMachineRoot root;
  RegCloseKey(CreateKey(HKEY_LOCAL_MACHINE, u"Software\\Log"));
  constexpr int kWriters = 4;
  // 64 MiB pass through the log in all, twice the bound: a log kept short by passive checkpoints
  // alone grows past the bound within them while the reader reads (to 35-58 MiB).
  constexpr int kRounds = 16;
  constexpr int kValues = 16;
  constexpr std::size_t kSize = 64 * 1024;
  constexpr off_t kBound = 32 * 1024 * 1024;
  auto name_of = [](int writer, int value) {
    return "w" + std::to_string(writer) + "_" + std::to_string(value);
  };
  std::vector<pid_t> writers;
  for (int writer = 0; writer < kWriters; ++writer) {
    pid_t pid = ForkChild();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::alarm(120);
      HKEY key = nullptr;
      if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Log", 0, KEY_ALL_ACCESS, &key) != kOk) {
        std::_Exit(2);
      }
      for (int round = 0; round < kRounds; ++round) {
        for (int value = 0; value < kValues; ++value) {
          const std::string name = name_of(writer, value);
          const std::vector<std::uint8_t> data =
              Pattern(name + "#" + std::to_string(round) + "#", kSize);
          if (RegSetValueExW(key, Widen(name).c_str(), 0, REG_BINARY, data.data(),
                             static_cast<DWORD>(data.size())) != kOk) {
            std::_Exit(3);
          }
        }
      }
      std::_Exit(0);
    }
    writers.push_back(pid);
  }
  pid_t reader = ForkChild();
  ASSERT_GE(reader, 0);
  if (reader == 0) {
    ::alarm(120);
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Log", 0, KEY_READ, &key) != kOk) {
      std::_Exit(2);
    }
    std::vector<std::uint8_t> data(kSize);
    for (;;) {
      for (DWORD index = 0;; ++index) {
        char16_t name[32];
        DWORD length = 32;
        DWORD size = static_cast<DWORD>(data.size());
        if (RegEnumValueW(key, index, name, &length, nullptr, nullptr, data.data(), &size) != kOk) {
          break;
        }
      }
    }
  }
  const std::string log = root.path() + "/registry/machine/HKLM.db-wal";
  off_t largest = 0;
  std::set<pid_t> running(writers.begin(), writers.end());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
  while (!running.empty() && std::chrono::steady_clock::now() < deadline) {
    struct stat st;
    if (::stat(log.c_str(), &st) == 0) largest = std::max(largest, st.st_size);
    for (auto it = running.begin(); it != running.end();) {
      int status = 0;
      if (::waitpid(*it, &status, WNOHANG) == *it) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer " << *it;
        it = running.erase(it);
      } else {
        ++it;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (pid_t pid : running) EXPECT_EQ(WaitForChild(pid, std::chrono::seconds(0)), 0);
  ::kill(reader, SIGKILL);
  ::waitpid(reader, nullptr, 0);
  EXPECT_GT(largest, 0);
  EXPECT_LT(largest, kBound);
  // Every value holds its writer's last round.
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Log", 0, KEY_READ, &key), kOk);
  std::vector<std::uint8_t> data(kSize);
  for (int writer = 0; writer < kWriters; ++writer) {
    for (int value = 0; value < kValues; ++value) {
      const std::string name = name_of(writer, value);
      DWORD size = static_cast<DWORD>(data.size());
      ASSERT_EQ(RegQueryValueExW(key, Widen(name).c_str(), nullptr, nullptr, data.data(), &size),
                kOk);
      EXPECT_EQ(data, Pattern(name + "#" + std::to_string(kRounds - 1) + "#", kSize)) << name;
    }
  }
  RegCloseKey(key);
}

// A writer that reports each write once RegSetValueEx has returned, killed again and again at
// random moments, in the machine hive (write-ahead log) and in another user's hive that root
// writes as that user (rollback journal): no reported write is lost or altered, and a new process
// writes afterwards (a wait for what a killed writer left would end in the busy time-out's
// failure).
TEST(RegistryProcessTest, AcknowledgedWritesSurviveRepeatedKills) {
  if (::geteuid() != 0) FAIL() << "needs root to write another user's hive";
  const UserId other_user = 4242;
  const struct {
    HKEY root;
    std::u16string path;
    bool as_user;
  } hives[] = {
      {HKEY_LOCAL_MACHINE, u"Software\\Killed", false},
      {HKEY_CURRENT_USER, u"Software\\Killed", true},
  };
  for (const auto& hive : hives) {
    SCOPED_TRACE(hive.as_user ? "user hive" : "machine hive");
    plat::testing::TempMachineRoot root;
    auto open_key = [&](HKEY* key) {
      return RegCreateKeyExW(hive.root, hive.path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                             key, nullptr);
    };
    auto data_of = [](std::uint32_t index) {
      return Pattern("v" + std::to_string(index) + "/", 512 + index % 1024);
    };
    constexpr int kKills = 25;
    std::mt19937 random(12345);
    std::uint32_t next = 0;
    std::set<std::uint32_t> acknowledged;
    for (int kill = 0; kill < kKills; ++kill) {
      int acks[2];
      ASSERT_EQ(::pipe(acks), 0);
      const std::uint32_t first = next;
      pid_t pid = ForkChild();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        ::alarm(60);
        ::close(acks[0]);
        std::optional<ThreadTokenOverride> user;
        if (hive.as_user) user.emplace(other_user);
        HKEY key = nullptr;
        if (open_key(&key) != kOk) std::_Exit(2);
        for (std::uint32_t index = first;; ++index) {
          const std::vector<std::uint8_t> data = data_of(index);
          const std::u16string name = Widen("v" + std::to_string(index));
          if (RegSetValueExW(key, name.c_str(), 0, REG_BINARY, data.data(),
                             static_cast<DWORD>(data.size())) != kOk) {
            std::_Exit(3);
          }
          if (::write(acks[1], &index, sizeof(index)) != sizeof(index)) std::_Exit(4);
        }
      }
      ::close(acks[1]);
      // Killed at a random moment once it writes: mostly inside a write.
      std::optional<std::chrono::steady_clock::time_point> kill_at;
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      bool killed = false;
      for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (!killed && ((kill_at && now >= *kill_at) || now >= give_up)) {
          ::kill(pid, SIGKILL);
          killed = true;
        }
        struct pollfd ready = {acks[0], POLLIN, 0};
        if (::poll(&ready, 1, 2) < 0) break;
        if (!(ready.revents & (POLLIN | POLLHUP))) continue;
        std::uint32_t index = 0;
        const ssize_t got = ::read(acks[0], &index, sizeof(index));
        if (got == 0) break;  // the writer is gone and everything it reported is read
        ASSERT_EQ(got, static_cast<ssize_t>(sizeof(index)));
        acknowledged.insert(index);
        next = index + 1;
        if (!kill_at) {
          kill_at =
              now + std::chrono::microseconds(std::uniform_int_distribution<>(0, 30000)(random));
        }
      }
      ::close(acks[0]);
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself: " << status;
    }
    ASSERT_GE(acknowledged.size(), static_cast<std::size_t>(kKills));

    std::optional<ThreadTokenOverride> user;
    if (hive.as_user) user.emplace(other_user);
    HKEY key = nullptr;
    ASSERT_EQ(open_key(&key), kOk);
    std::vector<std::uint8_t> data(4096);
    for (std::uint32_t index : acknowledged) {
      DWORD size = static_cast<DWORD>(data.size());
      ASSERT_EQ(RegQueryValueExW(key, Widen("v" + std::to_string(index)).c_str(), nullptr, nullptr,
                                 data.data(), &size),
                kOk)
          << index;
      EXPECT_EQ(std::vector<std::uint8_t>(data.begin(), data.begin() + size), data_of(index))
          << index;
    }
    RegCloseKey(key);
    user.reset();

    pid_t pid = ForkChild();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::optional<ThreadTokenOverride> again;
      if (hive.as_user) again.emplace(other_user);
      HKEY after = nullptr;
      const DWORD value = 1;
      LONG rc = open_key(&after);
      if (rc == kOk) {
        rc = RegSetValueExW(after, u"after", 0, REG_DWORD,
                            reinterpret_cast<const std::uint8_t*>(&value), sizeof(value));
      }
      std::_Exit(rc == kOk ? 0 : 1);
    }
    EXPECT_EQ(WaitForChild(pid, std::chrono::seconds(120)), 0);
  }
}

}  // namespace
