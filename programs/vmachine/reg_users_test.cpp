// The registry shared by users: a second user (nobody) reads the machine hive and keeps a hive of
// its own through the vmachine program (or its command's code in a forked child), but can neither
// read nor stall root's hives; hives made by processes killed at any point open for their users.
// MachineHiveCopyTest: what nobody reads of the machine hive is the copy that root's processes
// publish, whole and current, whatever those processes and other readers do meanwhile.
#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry.h"
#include "platform/security.h"
#include "platform/testing/child_process.h"
#include "platform/testing/registry_keys.h"
#include "platform/testing/run_program.h"
#include "platform/testing/temp_root.h"
#include "platform/testing/test_paths.h"
#include "programs/vmachine/reg_command.h"

namespace {

using namespace plat;
using plat::testing::ChildChannel;
using plat::testing::ChildProcess;
using plat::testing::ProgramResult;
using plat::testing::Widen;
using registry_test::CreateKey;
using registry_test::GetString;
using registry_test::kOk;
using registry_test::SetDword;
using registry_test::SetString;

constexpr UserId kNobody = 65534;
// A guard only: what a child waits for comes within moments, and the child's own alarm ends it
// at 60 seconds.
constexpr int kChildWaitMs = 50000;

// Every file and folder below path.
std::vector<std::string> FilesBelow(const std::string& path) {
  static std::vector<std::string>* found = nullptr;
  std::vector<std::string> files;
  found = &files;
  ::nftw(
      path.c_str(),
      [](const char* file, const struct stat*, int, struct FTW*) {
        found->push_back(file);
        return 0;
      },
      16, FTW_PHYS);
  found = nullptr;
  return files;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Drops the child's credentials to nobody's; false when that fails.
bool BecomeNobody() {
  return ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0;
}

// Writes all of the text to the descriptor; false when it cannot.
bool WriteAll(int fd, const std::string& text) {
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    done += static_cast<std::size_t>(wrote);
  }
  return true;
}

// Reads the descriptor to its end; false when nothing came for timeout_ms.
bool ReadToEnd(int fd, std::string* text, int timeout_ms) {
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    const int polled = ::poll(&ready, 1, timeout_ms);
    if (polled < 0 && errno == EINTR) continue;
    if (polled != 1) return false;
    char buffer[65536];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    text->append(buffer, static_cast<std::size_t>(got));
  }
}

class RegistryUsersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0 || !UserExists(kNobody) || !plat::testing::HaveProgram("setpriv")) {
      FAIL() << "needs root, the user nobody and setpriv";
    }
    // A machine root that other users may enter, as /var/lib/veldrane is.
    ASSERT_EQ(::chmod(root_.path().c_str(), 0755), 0);
    // The machine's own set-up, as root: a machine hive with something in it.
    HKEY key = CreateKey(HKEY_LOCAL_MACHINE, u"Software\\Veldrane Corp");
    ASSERT_EQ(SetString(key, u"Edition", u"machine"), kOk);
    ASSERT_EQ(RegFlushKey(key), kOk);
    RegCloseKey(key);
  }

  std::string Registry() const { return root_.path() + "/registry"; }
  std::string NobodySid() const { return SidTextOfUid(kNobody); }

  std::vector<std::string> Command(bool as_nobody, const std::vector<std::string>& args) const {
    std::vector<std::string> command;
    if (as_nobody) {
      command = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    }
    command.insert(command.end(), {"env", "VELDRANE_ROOT=" + root_.path(), VMACHINE_PATH, "reg"});
    command.insert(command.end(), args.begin(), args.end());
    return command;
  }

  ProgramResult Reg(bool as_nobody, const std::vector<std::string>& args) const {
    auto result = plat::testing::RunProgram(Command(as_nobody, args), std::string(),
                                            std::chrono::seconds(60));
    return result ? *result : ProgramResult{-2, "", "not started"};
  }
  ProgramResult AsNobody(const std::vector<std::string>& args) const { return Reg(true, args); }
  ProgramResult AsRoot(const std::vector<std::string>& args) const { return Reg(false, args); }

  // What `vmachine reg` with these arguments gives, run by its own code in a forked child of the
  // test, as nobody or as root: for the cases where the program's start is not what is tested
  // (a sanitized program takes a good part of a second to start). The child ends without
  // publishing what it wrote (it runs no exit handlers), and the fork publishes what this
  // process has pending first.
  ProgramResult RegHere(bool as_nobody, const std::vector<std::string>& args) const {
    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0) return ProgramResult{-2, "", "no pipe"};
    ChildProcess child([&](const ChildChannel&) {
      ::close(output[0]);
      std::ostringstream out;
      std::ostringstream err;
      int code = 120;
      if (!as_nobody || BecomeNobody()) {
        code = vmachine::RunRegCommand(args, out, err);
      } else {
        err << "could not become nobody\n";
      }
      // The output's length, then the output and the errors.
      const std::string said = out.str();
      return WriteAll(output[1], std::to_string(said.size()) + "\n" + said + err.str()) ? code
                                                                                        : 121;
    });
    ::close(output[1]);
    std::string received;
    const bool ended = ReadToEnd(output[0], &received, kChildWaitMs);
    ::close(output[0]);
    ProgramResult result;
    result.exit_code = child.Wait(kChildWaitMs);
    const std::size_t line = received.find('\n');
    if (!ended || line == std::string::npos) {
      result.err = "no whole answer from the child: " + received;
      return result;
    }
    const std::size_t length = std::stoul(received.substr(0, line));
    result.out = received.substr(line + 1, length);
    result.err = received.substr(std::min(received.size(), line + 1 + length));
    return result;
  }
  ProgramResult NobodyHere(const std::vector<std::string>& args) const {
    return RegHere(true, args);
  }
  ProgramResult RootHere(const std::vector<std::string>& args) const {
    return RegHere(false, args);
  }

  // Removes every entry of the user's hive from registry/users, finished or not.
  void RemoveUserHive(const std::string& sid) {
    for (const std::string& file : FilesBelow(Registry() + "/users")) {
      const std::string name = file.substr(file.rfind('/') + 1);
      if (name.rfind(sid, 0) == 0 || name.rfind(".new-" + sid, 0) == 0) {
        plat::testing::RemoveTree(file);
      }
    }
  }

  plat::testing::TempMachineRoot root_;
};

// A suite of its own, so that CTest runs it in a process of its own beside the other: a sanitized
// process that has run many cases allocates and forks more slowly.
class MachineHiveCopyTest : public RegistryUsersTest {};

// The vmachine program started as nobody reads the machine hive and makes and reads nobody's own
// hive; the rest is asked of the command's code as nobody.
TEST_F(RegistryUsersTest, NobodyReadsTheMachineHiveAndKeepsItsOwnCurrentUser) {
  ProgramResult read = AsNobody({"query", "HKLM\\Software\\Veldrane Corp", "Edition"});
  EXPECT_EQ(read.exit_code, 0) << read.err;
  EXPECT_EQ(read.out, "machine\n");
  read = NobodyHere({"list", "HKCR"});
  EXPECT_EQ(read.exit_code, 0) << read.err;

  // Its own hive, made on first use, and only its own.
  ProgramResult own = AsNobody({"set", "HKCU\\Software\\Mine", "Who", "SZ", "nobody"});
  ASSERT_EQ(own.exit_code, 0) << own.err;
  own = NobodyHere({"query", "HKCU\\Software\\Mine", "Who"});
  EXPECT_EQ(own.out, "nobody\n");
  const std::string folder = Registry() + "/users/" + NobodySid();
  for (const std::string& file : FilesBelow(folder)) {
    struct stat st;
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kNobody) << file;
    EXPECT_EQ(st.st_mode & 077, 0u) << file;
  }

  // Writing the machine hive, or reading another user's hive, is refused.
  ProgramResult refused = NobodyHere({"set", "HKLM\\Software\\Veldrane Corp", "x", "DWORD", "1"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find("error 5"), std::string::npos) << refused.err;
  refused = NobodyHere({"list", "HKU\\S-1-5-18"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find("error 5"), std::string::npos) << refused.err;

  // Root reads and writes nobody's hive as nobody: what it leaves there is nobody's.
  const std::u16string path = Widen(NobodySid()) + u"\\Software\\Mine";
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_USERS, path.c_str(), 0, KEY_ALL_ACCESS, &key), kOk);
  EXPECT_EQ(GetString(key, u"Who"), u"nobody");
  EXPECT_EQ(SetString(key, u"Root", u"was here"), kOk);
  RegCloseKey(key);
  for (const std::string& file : FilesBelow(folder)) {
    struct stat st;
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kNobody) << file;
  }
  own = AsNobody({"query", "HKCU\\Software\\Mine", "Root"});
  EXPECT_EQ(own.out, "was here\n");
}

// The copy that nobody reads follows root's writes within the debounce without any flush, and at
// once when the writing process has ended.
TEST_F(MachineHiveCopyTest, TheMachineHiveCopyFollowsRootsWrites) {
  // nobody reads before root writes, and again at each new copy, until it reads the write. It is
  // started first: a fork would publish the write at once.
  ChildProcess follower([&](const ChildChannel& parent) {
    if (!BecomeNobody()) return 10;
    const int copies = ::inotify_init1(IN_CLOEXEC);
    if (copies < 0 || ::inotify_add_watch(copies, (Registry() + "/public").c_str(),
                                          IN_MOVED_TO | IN_CREATE) < 0) {
      return 11;
    }
    HKEY held = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Veldrane Corp", 0, KEY_READ, &held) != kOk) {
      return 12;
    }
    if (GetString(held, u"Fresh") == u"1") return 13;
    parent.Send('w');
    while (GetString(held, u"Fresh") != u"1") {
      pollfd published{copies, POLLIN, 0};
      if (::poll(&published, 1, kChildWaitMs) != 1) return 20;  // no copy followed
      char events[4096];
      if (::read(copies, events, sizeof events) <= 0) return 21;
    }
    return 0;
  });
  ASSERT_TRUE(follower.channel().Expect('w', kChildWaitMs));
  HKEY key = CreateKey(HKEY_LOCAL_MACHINE, u"Software\\Veldrane Corp");
  ASSERT_EQ(SetString(key, u"Fresh", u"1"), kOk);
  RegCloseKey(key);
  EXPECT_EQ(follower.Wait(kChildWaitMs + 5000), 0) << "nobody never read the write";

  // A write of another root process that was never published: it ended without its exit
  // handlers.
  ChildProcess unpublished([](const ChildChannel&) {
    HKEY machine = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Veldrane Corp", 0, KEY_SET_VALUE, &machine) !=
        kOk) {
      return 10;
    }
    return SetString(machine, u"Fresh", u"2") == kOk ? 0 : 11;
  });
  ASSERT_EQ(unpublished.Wait(kChildWaitMs), 0);

  ProgramResult set = AsRoot({"set", "HKLM\\Software\\Veldrane Corp", "ByProgram", "SZ", "yes"});
  ASSERT_EQ(set.exit_code, 0) << set.err;
  ProgramResult seen = NobodyHere({"query", "HKLM\\Software\\Veldrane Corp", "ByProgram"});
  EXPECT_EQ(seen.out, "yes\n") << seen.err;
  // The program's copy held what the other process wrote before it, too.
  seen = NobodyHere({"query", "HKLM\\Software\\Veldrane Corp", "Fresh"});
  EXPECT_EQ(seen.out, "2\n") << seen.err;
}

// The copy a writing process publishes as it exits holds its writes, also while another root
// process reads an older state of the database (whose log cannot be moved into the file then),
// and is a database without a write-ahead log: nobody opens it without writing anything.
TEST_F(MachineHiveCopyTest, TheCopyHoldsEveryWriteWhateverOthersRead) {
  const std::string database = Registry() + "/machine/HKLM.db";
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "an older state read meanwhile" : "no other reader");
    sqlite3* reader = nullptr;
    if (held) {
      ASSERT_EQ(sqlite3_open_v2(database.c_str(), &reader, SQLITE_OPEN_READONLY, nullptr),
                SQLITE_OK);
      ASSERT_EQ(
          sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM meta;", nullptr, nullptr, nullptr),
          SQLITE_OK);
    }
    const std::string value = held ? "while held" : "alone";
    for (int round = 0; round < 2; ++round) {
      const std::string name = "Round" + std::to_string(round);
      ProgramResult set = AsRoot({"set", "HKLM\\Software\\Veldrane Corp", name, "SZ", value});
      ASSERT_EQ(set.exit_code, 0) << set.err;
      ProgramResult seen = NobodyHere({"query", "HKLM\\Software\\Veldrane Corp", name});
      EXPECT_EQ(seen.out, value + "\n") << seen.err;
    }
    if (reader != nullptr) {
      sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
      sqlite3_close(reader);
    }
    const int copy = ::open((Registry() + "/public/HKLM.db").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(copy, 0);
    unsigned char versions[2] = {0, 0};
    EXPECT_EQ(::pread(copy, versions, sizeof versions, 18), 2);
    ::close(copy);
    EXPECT_EQ(versions[0], 1);
    EXPECT_EQ(versions[1], 1);
    for (const char* beside : {"-wal", "-shm", "-journal"}) {
      EXPECT_NE(::access((Registry() + "/public/HKLM.db" + beside).c_str(), F_OK), 0) << beside;
    }
  }
}

// What a crash can leave under the copy's name, made in place of the copy. The copy is not synced
// before it is published, and carries the stamp of the boot that wrote it (in its header, the
// user version and the application id): a copy of another boot, whole or not, is never read, and
// the next root process that opens the machine hive publishes it anew. A copy stamped zero was
// synced before it was published and is read as it is.
TEST_F(MachineHiveCopyTest, ACopyThatACrashMayHaveTornIsNeverRead) {
  const std::string copy = Registry() + "/public/HKLM.db";
  constexpr off_t kStampAt[] = {60, 68};
  const struct {
    const char* what;
    std::uint32_t flip;    // changes each half of the stamp; zero: the stamp is set to zero
    bool cut_short;        // the second half of the file lost
    bool first_page_lost;  // zeros in place of the first page
    bool read;
  } cases[] = {
      {"whole, from another boot", 0x5A5A5A5A, false, false, false},
      {"cut short, from another boot", 0x01000000, true, false, false},
      {"its first page lost", 0xFFFFFFFF, false, true, false},
      {"synced before it was published", 0, false, false, true},
  };
  for (const auto& damage : cases) {
    SCOPED_TRACE(damage.what);
    {
      const int fd = ::open(copy.c_str(), O_RDWR | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      std::uint32_t halves[2] = {0, 0};
      for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(::pread(fd, &halves[i], 4, kStampAt[i]), 4);
      }
      // Published in this boot: stamped, and not with zero.
      ASSERT_TRUE(halves[0] != 0 || halves[1] != 0);
      for (int i = 0; i < 2; ++i) {
        const std::uint32_t half = damage.flip != 0 ? halves[i] ^ damage.flip : 0;
        EXPECT_EQ(::pwrite(fd, &half, 4, kStampAt[i]), 4);
      }
      struct stat st;
      ASSERT_EQ(::fstat(fd, &st), 0);
      if (damage.cut_short) {
        EXPECT_EQ(::ftruncate(fd, st.st_size / 2), 0);
      }
      if (damage.first_page_lost) {
        const std::vector<char> zeros(4096, 0);
        EXPECT_EQ(::pwrite(fd, zeros.data(), zeros.size(), 0), 4096);
      }
      ::close(fd);
    }
    ProgramResult read = NobodyHere({"query", "HKLM\\Software\\Veldrane Corp", "Edition"});
    if (damage.read) {
      EXPECT_EQ(read.out, "machine\n") << read.err;
    } else {
      // As before the first copy: a new machine hive, without the key.
      EXPECT_EQ(read.out, "");
      EXPECT_NE(read.err.find("error 2\n"), std::string::npos) << read.err;
      read = NobodyHere({"list", "HKCR"});
      EXPECT_EQ(read.exit_code, 0) << read.err;
    }
    const ProgramResult root_read = AsRoot({"list", "HKLM\\Software"});
    ASSERT_EQ(root_read.exit_code, 0) << root_read.err;
    read = NobodyHere({"query", "HKLM\\Software\\Veldrane Corp", "Edition"});
    EXPECT_EQ(read.out, "machine\n") << read.err;
  }
}

// A writing process that ends publishes its writes before it does, also when another root process
// holds the copy's lock longer than the publishing thread waits for it.
TEST_F(MachineHiveCopyTest, TheCopyHoldsTheWritesOfAProcessThatEndedWhileAnotherPublished) {
  const int lock =
      ::open((Registry() + "/machine/publish.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  struct flock whole = {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(lock, F_OFD_SETLK, &whole), 0);
  // Past the five seconds the publishing thread waits before it tries again later.
  std::thread holder([lock] {
    std::this_thread::sleep_for(std::chrono::seconds(7));
    ::close(lock);
  });
  const ProgramResult set = AsRoot({"set", "HKLM\\Software\\Veldrane Corp", "Late", "SZ", "yes"});
  holder.join();
  ASSERT_EQ(set.exit_code, 0) << set.err;
  const ProgramResult seen = NobodyHere({"query", "HKLM\\Software\\Veldrane Corp", "Late"});
  EXPECT_EQ(seen.out, "yes\n") << seen.err;
}

// Where a write's publication leaves the copy and the spare (the copy it replaced, kept in root's
// folder): their inodes.
struct CopyFiles {
  ino_t copy = 0;
  ino_t spare = 0;
};

CopyFiles InodesOf(const std::string& registry) {
  CopyFiles files;
  struct stat st;
  if (::stat((registry + "/public/HKLM.db").c_str(), &st) == 0) files.copy = st.st_ino;
  if (::stat((registry + "/machine/HKLM.db.spare").c_str(), &st) == 0) files.spare = st.st_ino;
  return files;
}

// Each machine write is published (here at once, by a flush) by bringing the spare up to date and
// swapping it with the copy: two files take turns, none is made anew, and nobody reads after each
// write what root wrote, replaced and deleted, values and keys alike.
TEST_F(MachineHiveCopyTest, EachMachineWriteBringsTheSpareUpToDateAndSwapsItIn) {
  const std::string key = "HKLM\\Software\\Veldrane Corp\\Turns";
  const struct {
    std::vector<std::string> write;
    const char* listed;  // by nobody afterwards
  } steps[] = {
      {{"set", key, "A", "SZ", "one"}, "A\tREG_SZ\tone\n"},
      {{"set", key, "B", "SZ", "two"}, "A\tREG_SZ\tone\nB\tREG_SZ\ttwo\n"},
      {{"set", key, "A", "SZ", "three"}, "A\tREG_SZ\tthree\nB\tREG_SZ\ttwo\n"},
      {{"delete", key, "B"}, "A\tREG_SZ\tthree\n"},
      {{"set", key + "\\Sub", "C", "DWORD", "4"}, "Sub\\\nA\tREG_SZ\tthree\n"},
      {{"delete", key + "\\Sub"}, "A\tREG_SZ\tthree\n"},
      {{"set", key, "", "SZ", "default"}, "A\tREG_SZ\tthree\n(Default)\tREG_SZ\tdefault\n"},
  };
  std::vector<CopyFiles> turns;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.write[0] + " " + step.write[1]);
    std::ostringstream out;
    std::ostringstream err;
    ASSERT_EQ(vmachine::RunRegCommand(step.write, out, err), 0) << err.str();
    ASSERT_EQ(RegFlushKey(HKEY_LOCAL_MACHINE), kOk);
    const ProgramResult seen = NobodyHere({"list", key});
    EXPECT_EQ(seen.out, step.listed) << seen.err;
    turns.push_back(InodesOf(Registry()));
  }
  // The first write may still have had no spare to bring up to date.
  for (std::size_t i = 2; i < turns.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(turns[i].copy, turns[i - 1].spare);
    EXPECT_EQ(turns[i].spare, turns[i - 1].copy);
  }
  // The spare lies where no other user reaches it.
  struct stat st;
  ASSERT_EQ(::stat((Registry() + "/machine/HKLM.db.spare").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  ChildProcess child([&](const ChildChannel&) {
    if (!BecomeNobody()) return 10;
    return ::open((Registry() + "/machine/HKLM.db.spare").c_str(), O_RDONLY | O_CLOEXEC) < 0 ? 0
                                                                                             : 11;
  });
  EXPECT_EQ(child.Wait(), 0);
}

// The value a round writes: its number, then one letter of the round many times, long enough to
// take pages of its own.
std::u16string RoundText(int round) {
  return Widen(std::to_string(round) + ":") +
         std::u16string(1800, static_cast<char16_t>(u'a' + round % 26));
}

// The round of a value written by RoundText; -1 when the text is not one whole such value.
int RoundOf(const std::u16string& text) {
  const std::size_t colon = text.find(u':');
  if (colon == std::u16string::npos || colon == 0 || colon > 6) return -1;
  int round = 0;
  for (std::size_t i = 0; i < colon; ++i) {
    if (text[i] < u'0' || text[i] > u'9') return -1;
    round = round * 10 + (text[i] - u'0');
  }
  return text == Widen(std::to_string(round) + ":") + std::u16string(1800, u'a' + round % 26)
             ? round
             : -1;
}

// nobody keeps one handle and reads two values over and over while root writes them round after
// round, each round published by bringing a copy up to date in place (or by a new copy when
// nobody reads the spare just then). Every read finds a whole value, no value goes back to an
// older round, and nobody comes to read the last round.
TEST_F(MachineHiveCopyTest, AReaderNeverSeesACopyBeingBroughtUpToDate) {
  constexpr int kRounds = 40;
  const char16_t* const kPath = u"Software\\Veldrane Corp\\Rounds";
  HKEY key = CreateKey(HKEY_LOCAL_MACHINE, kPath);
  ASSERT_EQ(SetString(key, u"A", RoundText(0)), kOk);
  ASSERT_EQ(SetString(key, u"B", RoundText(0)), kOk);
  ASSERT_EQ(RegFlushKey(key), kOk);
  ChildProcess reader([&](const ChildChannel& parent) {
    if (!BecomeNobody()) return 10;
    HKEY held = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPath, 0, KEY_READ, &held) != kOk) return 11;
    int last[2] = {0, 0};
    bool told = false;
    for (;;) {
      char said = 0;
      if (parent.Receive(&said, 0) && said == 'x') return told ? 0 : 12;
      for (int i = 0; i < 2; ++i) {
        const int round = RoundOf(GetString(held, i == 0 ? u"A" : u"B"));
        if (round < 0) return 20;        // a value not whole, or an error
        if (round < last[i]) return 21;  // an older state after a newer one
        last[i] = round;
      }
      if (!told && last[0] == kRounds && last[1] == kRounds) {
        told = parent.Send('r');
      }
    }
  });
  for (int round = 1; round <= kRounds; ++round) {
    ASSERT_EQ(SetString(key, u"A", RoundText(round)), kOk);
    ASSERT_EQ(SetString(key, u"B", RoundText(round)), kOk);
    ASSERT_EQ(RegFlushKey(key), kOk);
  }
  RegCloseKey(key);
  EXPECT_TRUE(reader.channel().Expect('r', 60000)) << "nobody never read the last round";
  reader.channel().Send('x');
  EXPECT_EQ(reader.Wait(30000), 0);
}

// nobody holds a handle whose reads went to one file, which root's publications then swap out,
// bring up to date and swap back in under the same name: nobody's next read finds the file
// changed under it and reads what it holds now, not what it read before.
TEST_F(MachineHiveCopyTest, AReaderFollowsTheFileItReadBroughtUpToDateUnderIt) {
  const char16_t* const kPath = u"Software\\Veldrane Corp\\Held";
  HKEY key = CreateKey(HKEY_LOCAL_MACHINE, kPath);
  ASSERT_EQ(SetString(key, u"A", RoundText(1)), kOk);
  ASSERT_EQ(RegFlushKey(key), kOk);
  // Two files taking turns from here on.
  ASSERT_EQ(SetString(key, u"A", RoundText(2)), kOk);
  ASSERT_EQ(RegFlushKey(key), kOk);
  const ino_t read_first = InodesOf(Registry()).copy;
  ChildProcess reader([&](const ChildChannel& parent) {
    if (!BecomeNobody()) return 10;
    HKEY held = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPath, 0, KEY_READ, &held) != kOk) return 11;
    if (RoundOf(GetString(held, u"A")) != 2) return 12;
    parent.Send('1');
    if (!parent.Expect('2', 60000)) return 13;
    const int round = RoundOf(GetString(held, u"A"));
    return round == 4 ? 0 : 20 + round;
  });
  ASSERT_TRUE(reader.channel().Expect('1', 60000));
  for (int round = 3; round <= 4; ++round) {
    ASSERT_EQ(SetString(key, u"A", RoundText(round)), kOk);
    ASSERT_EQ(RegFlushKey(key), kOk);
  }
  RegCloseKey(key);
  ASSERT_EQ(InodesOf(Registry()).copy, read_first) << "the file read is not the copy again";
  reader.channel().Send('2');
  EXPECT_EQ(reader.Wait(60000), 0);
}

// A reader in the middle of a call holds its lock on the copy it reads (here nobody holds it
// for as long as the test says): root's publications go on, yet never change that file, which
// keeps every byte nobody read from it; the copy published meanwhile is a new file.
TEST_F(MachineHiveCopyTest, ACopyAReaderHoldsIsNeverChanged) {
  HKEY key = CreateKey(HKEY_LOCAL_MACHINE, u"Software\\Veldrane Corp\\Read");
  for (int round = 1; round <= 2; ++round) {
    ASSERT_EQ(SetString(key, u"A", RoundText(round)), kOk);
    ASSERT_EQ(RegFlushKey(key), kOk);
  }
  ChildProcess reader([&](const ChildChannel& parent) {
    if (!BecomeNobody()) return 10;
    const int fd = ::open((Registry() + "/public/HKLM.db").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 11;
    struct flock range = {};
    range.l_type = F_RDLCK;
    range.l_whence = SEEK_SET;
    range.l_len = 0x40000000;
    if (::fcntl(fd, F_OFD_SETLK, &range) != 0) return 12;
    const auto contents = [fd] {
      std::string bytes;
      char buffer[65536];
      ssize_t got;
      for (off_t at = 0; (got = ::pread(fd, buffer, sizeof buffer, at)) > 0; at += got) {
        bytes.append(buffer, static_cast<std::size_t>(got));
      }
      return bytes;
    };
    const std::string before = contents();
    parent.Send('l');
    if (!parent.Expect('p', 60000)) return 13;
    return contents() == before ? 0 : 20;
  });
  ASSERT_TRUE(reader.channel().Expect('l', 60000));
  const ino_t held = InodesOf(Registry()).copy;
  for (int round = 3; round <= 5; ++round) {
    ASSERT_EQ(SetString(key, u"A", RoundText(round)), kOk);
    ASSERT_EQ(RegFlushKey(key), kOk);
  }
  RegCloseKey(key);
  reader.channel().Send('p');
  EXPECT_EQ(reader.Wait(60000), 0) << "the file nobody held changed";
  EXPECT_NE(InodesOf(Registry()).copy, held);
  const ProgramResult seen = NobodyHere({"query", "HKLM\\Software\\Veldrane Corp\\Read", "A"});
  EXPECT_EQ(seen.out.substr(0, 2), "5:") << seen.err;
}

// Whether a process holds the publisher's lock on the spare now: it is bringing the spare up to
// date.
bool SpareBeingUpdated(const std::string& registry) {
  const int fd = ::open((registry + "/machine/HKLM.db.spare").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock range = {};
  range.l_type = F_RDLCK;
  range.l_whence = SEEK_SET;
  range.l_len = 0x40000000;
  const bool held = ::fcntl(fd, F_OFD_GETLK, &range) == 0 && range.l_type != F_UNLCK;
  ::close(fd);
  return held;
}

// A root process deletes a key of many values (one write), publishes it and is killed while it
// brings the spare up to date, at moments spread over that time: nobody then reads the key either
// as it was or deleted, never anything else, and the next write of root publishes what root
// holds, from the spare the killed process left (which SQLite restores from its journal).
TEST_F(MachineHiveCopyTest, APublisherKilledWhileItBringsTheSpareUpToDateLeavesAWholeCopy) {
  constexpr int kValues = 120;
  const std::string bulk = "HKLM\\Software\\Veldrane Corp\\Bulk";
  int caught = 0;
  for (int round = 1; round <= 8 && caught < 3; ++round) {
    SCOPED_TRACE(round);
    HKEY key = CreateKey(HKEY_LOCAL_MACHINE, u"Software\\Veldrane Corp\\Bulk");
    std::string whole;  // the key as nobody lists it
    for (int i = 0; i < kValues; ++i) {
      const std::u16string name = Widen("V" + std::to_string(1000 + i));
      ASSERT_EQ(SetString(key, name.c_str(), RoundText(round)), kOk);
      whole += "V" + std::to_string(1000 + i) + "\tREG_SZ\t" + std::to_string(round) + ":" +
               std::string(1800, static_cast<char>('a' + round % 26)) + "\n";
    }
    ASSERT_EQ(RegFlushKey(key), kOk);
    RegCloseKey(key);
    ASSERT_EQ(NobodyHere({"list", bulk}).out, whole);

    ChildProcess deleting([](const ChildChannel& parent) {
      if (RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"Software\\Veldrane Corp\\Bulk") != kOk) return 10;
      const LONG published = RegFlushKey(HKEY_LOCAL_MACHINE);
      parent.Send('d');
      return published == kOk ? 0 : 11;
    });
    // Until the spare is seen locked, or the process has ended (its word or its end closes the
    // channel's other side).
    bool seen = false;
    bool ended = false;
    const auto guard = std::chrono::steady_clock::now() + std::chrono::milliseconds(kChildWaitMs);
    while (!seen && !ended && std::chrono::steady_clock::now() < guard) {
      pollfd done{deleting.channel().in(), POLLIN, 0};
      ended = ::poll(&done, 1, 0) == 1;
      if (!ended) seen = SpareBeingUpdated(Registry());
    }
    if (seen) {
      // Further into the update each round.
      std::this_thread::sleep_for(std::chrono::microseconds(250 * (round % 8)));
      deleting.Kill();
      ++caught;
    } else {
      ASSERT_TRUE(ended) << "the deleting process neither published nor ended";
      EXPECT_EQ(deleting.Wait(kChildWaitMs), 0);
    }

    const ProgramResult after_kill = NobodyHere({"list", bulk});
    if (after_kill.exit_code == 0) {
      EXPECT_EQ(after_kill.out, whole);
    } else {
      EXPECT_NE(after_kill.err.find("error 2\n"), std::string::npos) << after_kill.err;
    }
    // Root's next write publishes what root holds, whatever the killed process left.
    HKEY machine = CreateKey(HKEY_LOCAL_MACHINE, u"Software\\Veldrane Corp");
    ASSERT_EQ(SetDword(machine, u"Round", static_cast<DWORD>(round)), kOk);
    ASSERT_EQ(RegFlushKey(machine), kOk);
    RegCloseKey(machine);
    const ProgramResult root_view = RootHere({"list", bulk});
    const ProgramResult nobody_view = NobodyHere({"list", bulk});
    EXPECT_EQ(nobody_view.exit_code, root_view.exit_code) << nobody_view.err;
    EXPECT_EQ(nobody_view.out, root_view.out);
    EXPECT_EQ(NobodyHere({"query", "HKLM\\Software\\Veldrane Corp", "Round"}).out,
              std::to_string(round) + "\n");
    // Whether the key was deleted or not, the next round starts without it.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"Software\\Veldrane Corp\\Bulk");
  }
  EXPECT_GT(caught, 0) << "no process was caught bringing the spare up to date";
}

// nobody opens no file of a hive but its own and the machine hive's copy.
TEST_F(RegistryUsersTest, NobodyReadsNoOtherUsersHiveFiles) {
  RegCloseKey(CreateKey(HKEY_CURRENT_USER, u"Software\\Root"));
  const std::u16string daemon = Widen(SidTextOfUid(1)) + u"\\Software\\Daemon";
  if (UserExists(1)) RegCloseKey(CreateKey(HKEY_USERS, daemon.c_str()));
  ASSERT_EQ(NobodyHere({"set", "HKCU\\Software\\Mine", "v", "DWORD", "1"}).exit_code, 0);
  std::vector<std::string> files;
  std::string expected;
  for (const std::string& file : FilesBelow(Registry())) {
    struct stat st;
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    if (!S_ISREG(st.st_mode)) continue;
    files.push_back(file);
    const bool readable = EndsWith(file, "/public/HKLM.db") ||
                          file.find("/users/" + NobodySid() + "/") != std::string::npos;
    expected += readable ? 'y' : 'n';
  }
  ASSERT_NE(expected.find('n'), std::string::npos);
  ChildProcess child([&](const ChildChannel& parent) {
    if (!BecomeNobody()) return 10;
    for (const std::string& file : files) {
      const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      parent.Send(fd >= 0 ? 'y' : 'n');
      if (fd >= 0) ::close(fd);
    }
    return 0;
  });
  for (std::size_t i = 0; i < files.size(); ++i) {
    char opened = 0;
    ASSERT_TRUE(child.channel().Receive(&opened, 10000));
    EXPECT_EQ(opened, expected[i]) << files[i];
  }
  EXPECT_EQ(child.Wait(), 0);
}

// nobody holds every lock it can take on every file of the registry it can open; root's calls,
// and root's new processes' first opens of their hives, go on as if it did not.
TEST_F(RegistryUsersTest, NobodyHoldingLocksStallsNoneOfRootsCalls) {
  RegCloseKey(CreateKey(HKEY_CURRENT_USER, u"Software\\Root"));
  ASSERT_EQ(NobodyHere({"set", "HKCU\\Software\\Mine", "v", "DWORD", "1"}).exit_code, 0);
  std::vector<std::string> files = FilesBelow(Registry());
  ChildProcess locker([&](const ChildChannel& parent) {
    if (!BecomeNobody()) return 10;
    std::vector<int> held;
    for (const std::string& file : files) {
      int fd = ::open(file.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
      const bool writable = fd >= 0;
      if (fd < 0) fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) {
        parent.Send('n');
        continue;
      }
      struct flock whole = {};
      whole.l_type = writable ? F_WRLCK : F_RDLCK;
      whole.l_whence = SEEK_SET;
      const bool locked = ::fcntl(fd, F_SETLK, &whole) == 0;
      ::flock(fd, (writable ? LOCK_EX : LOCK_SH) | LOCK_NB);
      held.push_back(fd);
      parent.Send(locked ? 'y' : 'o');
    }
    // Every lock is held until the test says: a call of root that returned before meant it did
    // not wait for them.
    return parent.Expect('x', 600000) ? 0 : 20;
  });
  std::string holds;
  for (std::size_t i = 0; i < files.size(); ++i) {
    char held = 0;
    ASSERT_TRUE(locker.channel().Receive(&held, 10000));
    holds += held;
    // Of root's hives nobody opens nothing.
    const bool roots = files[i].find("/machine/") != std::string::npos ||
                       files[i].find("/users/S-1-5-18") != std::string::npos;
    if (roots) {
      EXPECT_EQ(held, 'n') << files[i];
    }
    if (EndsWith(files[i], "/public/HKLM.db")) {
      EXPECT_EQ(held, 'y') << "the copy is locked";
    }
  }
  EXPECT_NE(holds.find('y'), std::string::npos);

  // Waiting for a lock nobody holds ends only in a failure (the busy time-out), never in
  // success, so each call that succeeds while they are held went past them.
  auto while_locked = [](const char* what, auto call) {
    SCOPED_TRACE(what);
    call();
  };
  while_locked("machine write", [] {
    HKEY key = CreateKey(HKEY_LOCAL_MACHINE, u"Software\\Veldrane Corp\\Stalled");
    EXPECT_EQ(SetString(key, u"v", u"written"), kOk);
    EXPECT_EQ(RegFlushKey(key), kOk);  // replaces the locked copy
    RegCloseKey(key);
  });
  while_locked("classes write", [] {
    HKEY key = CreateKey(HKEY_CLASSES_ROOT, u".stalled");
    EXPECT_EQ(SetString(key, u"", u"Veldrane.Stalled"), kOk);
    RegCloseKey(key);
  });
  while_locked("tree deletion", [] {
    EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"Software\\Veldrane Corp\\Stalled"), kOk);
  });
  while_locked("own user write", [] {
    HKEY key = CreateKey(HKEY_CURRENT_USER, u"Software\\Root");
    EXPECT_EQ(SetString(key, u"v", u"written"), kOk);
    RegCloseKey(key);
  });
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"set", "HKLM\\Software\\Fresh", "v", "DWORD", "1"},
        std::vector<std::string>{"set", "HKCU\\Software\\Fresh", "v", "DWORD", "1"},
        std::vector<std::string>{"list", "HKLM\\Software"}}) {
    while_locked(args[1].c_str(), [&] {
      const ProgramResult result = AsRoot(args);
      EXPECT_EQ(result.exit_code, 0) << result.err;
    });
  }
  // The copy replaced under nobody's lock is the new one.
  const ProgramResult seen = NobodyHere({"list", "HKCR\\.stalled"});
  EXPECT_EQ(seen.out, "(Default)\tREG_SZ\tVeldrane.Stalled\n") << seen.err;
  locker.channel().Send('x');
  EXPECT_EQ(locker.Wait(), 0);
}

// Another user may take a SID's name in registry/users before that user's hive is made: with a
// folder, a file or a link. The name is then not that user's hive, and the hive lives elsewhere.
TEST_F(RegistryUsersTest, AnotherUsersEntryUnderASidIsNeverUsed) {
  const std::string users = Registry() + "/users";
  const std::string daemon_sid = SidTextOfUid(1);
  const bool daemon = UserExists(1);
  ChildProcess squatter([&](const ChildChannel&) {
    if (!BecomeNobody()) return 10;
    if (::mkdir((users + "/S-1-5-18").c_str(), 0777) != 0) return 11;
    if (::mkdir((users + "/S-1-5-18.0000").c_str(), 0777) != 0) return 12;
    if (::mkdir((users + "/trap").c_str(), 0777) != 0) return 13;
    if (::symlink((users + "/trap").c_str(), (users + "/" + daemon_sid).c_str()) != 0) return 14;
    return 0;
  });
  ASSERT_EQ(squatter.Wait(), 0);

  HKEY key = CreateKey(HKEY_CURRENT_USER, u"Software\\Root");
  ASSERT_EQ(SetString(key, u"v", u"root's"), kOk);
  RegCloseKey(key);
  if (daemon) {
    key = CreateKey(HKEY_USERS, (Widen(daemon_sid) + u"\\Software\\Daemon").c_str());
    EXPECT_EQ(SetString(key, u"v", u"daemon's"), kOk);
    RegCloseKey(key);
  }
  for (const char* squatted : {"/S-1-5-18", "/S-1-5-18.0000", "/trap"}) {
    EXPECT_EQ(FilesBelow(users + squatted).size(), 1u) << squatted << " was used";
  }
  // Root's hive and daemon's each have a folder of their owner, which nobody cannot enter.
  int folders_of_owners = 0;
  for (const std::string& file : FilesBelow(users)) {
    struct stat st;
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    if (!EndsWith(file, "/hive.db")) continue;
    const std::string folder = file.substr(0, file.rfind('/'));
    struct stat folder_st;
    ASSERT_EQ(::lstat(folder.c_str(), &folder_st), 0);
    EXPECT_EQ(folder_st.st_uid, st.st_uid) << file;
    EXPECT_EQ(folder_st.st_mode, 040700u) << folder;
    ++folders_of_owners;
  }
  EXPECT_EQ(folders_of_owners, daemon ? 2 : 1);
  // A process that comes later finds the same hives, and lists each SID once.
  const ProgramResult root_read = AsRoot({"query", "HKCU\\Software\\Root", "v"});
  EXPECT_EQ(root_read.out, "root's\n") << root_read.err;
  const ProgramResult listed = AsRoot({"list", "HKU"});
  EXPECT_EQ(std::count(listed.out.begin(), listed.out.end(), '\n'), 1 + (daemon ? 1 : 0))
      << listed.out;
}

// Root makes nobody's hive, and nobody its own, each killed at moments spread over the time a
// whole creation takes: every time, nobody's next process opens its hive and root reads it.
TEST_F(RegistryUsersTest, AHiveWhoseMakerIsKilledAtAnyPointOpensForItsUser) {
  const std::string sid = NobodySid();
  const std::u16string path = Widen(sid) + u"\\Software";
  const std::function<int()> root_makes = [&] {
    HKEY key = nullptr;
    return RegOpenKeyExW(HKEY_USERS, path.c_str(), 0, KEY_READ, &key) == kOk ? 0 : 1;
  };
  const std::function<int()> nobody_makes = [] {
    if (!BecomeNobody()) return 10;
    std::ostringstream out;
    std::ostringstream err;
    return vmachine::RunRegCommand({"set", "HKCU\\Software\\Own", "v", "DWORD", "1"}, out, err);
  };
  const struct {
    const char* maker;
    const std::function<int()>& make;
  } makers[] = {{"root", root_makes}, {"nobody", nobody_makes}};
  for (const auto& maker : makers) {
    SCOPED_TRACE(maker.maker);
    // How long one whole creation takes, from the start of its process.
    RemoveUserHive(sid);
    const auto started = std::chrono::steady_clock::now();
    {
      ChildProcess whole([&](const ChildChannel&) { return maker.make(); });
      ASSERT_EQ(whole.Wait(30000), 0);
    }
    const auto whole = std::chrono::steady_clock::now() - started;
    // A forked maker spends its whole time making the hive (a program would spend most of it
    // starting), so a few steps kill it inside the making.
    constexpr int kSteps = 8;
    for (int step = 0; step <= kSteps; ++step) {
      SCOPED_TRACE(step);
      RemoveUserHive(sid);
      const auto delay = whole * step * 5 / (kSteps * 4);  // up to 1.25 times the whole
      {
        ChildProcess killed([&](const ChildChannel&) { return maker.make(); });
        std::this_thread::sleep_for(delay);
        killed.Kill();
      }
      // Nothing of it is root's, whoever made it.
      for (const std::string& file : FilesBelow(Registry() + "/users")) {
        if (file.find(sid) == std::string::npos) continue;
        struct stat st;
        ASSERT_EQ(::lstat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, kNobody) << file;
      }
      const ProgramResult own = NobodyHere({"set", "HKCU\\Software\\After", "k", "DWORD", "1"});
      ASSERT_EQ(own.exit_code, 0) << own.err;
      const ProgramResult read = RootHere({"list", "HKU\\" + sid + "\\Software"});
      EXPECT_EQ(read.exit_code, 0) << read.err;
      EXPECT_NE(read.out.find("After\\"), std::string::npos) << read.out;
    }
  }
}

}  // namespace
