/*
 * Checks the process listing calls (EnumProcesses, the tool-help snapshot walks,
 * GetProcessImageFileNameW, GetModuleBaseNameW and GetProcessTimes) against what ps, pgrep and
 * /proc report for real children. Most tests start sleep, or a copy of it under a chosen name on
 * drive C, then wait with AwaitPgrep until pgrep sees it before asking the listing calls.
 * SnapshotProcesses turns a snapshot into Listed records, and Find picks one out by id.
 * CountRunningAsTheEnumeratorDoes repeats a psapi-based name count so that its result can be
 * compared with pgrep's.
 */
#include "platform/process_list.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/module.h"
#include "platform/process.h"
#include "platform/testing/child_process.h"
#include "platform/testing/run_program.h"
#include "platform/testing/spawned_program.h"
#include "platform/testing/temp_root.h"
#include "platform/testing/test_paths.h"

namespace {

using plat::testing::Narrow;
using plat::testing::Utf8;

// One process from a snapshot walk: its id, its parent's id, its thread count and szExeFile turned
// into UTF-8, so the W and A walks can be compared directly.
struct Listed {
  plat::DWORD id;
  plat::DWORD parent;
  plat::DWORD threads;
  std::string name;
};

// The processes of a tool-help snapshot, walked with the W or the A calls.
std::vector<Listed> SnapshotProcesses(bool wide = true) {
  std::vector<Listed> listed;
  // A process id of 0 is passed; the TH32CS_SNAPPROCESS flag alone selects the whole process list.
  plat::HANDLE snapshot = plat::CreateToolhelp32Snapshot(plat::TH32CS_SNAPPROCESS, 0);
  EXPECT_NE(snapshot, plat::INVALID_HANDLE_VALUE);
  if (wide) {
    plat::PROCESSENTRY32W entry{};
    // dwSize must hold the full record size, or the First call fails with ERROR_BAD_LENGTH (tested
    // below).
    entry.dwSize = sizeof entry;
    // The walk ends when First or Next returns false, and that last failure sets the error checked
    // after both loops.
    for (plat::BOOL more = plat::Process32FirstW(snapshot, &entry); more;
         more = plat::Process32NextW(snapshot, &entry)) {
      listed.push_back({entry.th32ProcessID, entry.th32ParentProcessID, entry.cntThreads,
                        Utf8(entry.szExeFile)});
    }
  } else {
    plat::PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (plat::BOOL more = plat::Process32First(snapshot, &entry); more;
         more = plat::Process32Next(snapshot, &entry)) {
      // The A record already holds a narrow string, so it is stored without conversion.
      listed.push_back(
          {entry.th32ProcessID, entry.th32ParentProcessID, entry.cntThreads, entry.szExeFile});
    }
  }
  // Checks that the walk stopped because the list ran out, not because of some other failure.
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_NO_MORE_FILES);
  EXPECT_TRUE(plat::CloseHandle(snapshot));
  return listed;
}

// Returns a pointer into listed, so the vector must outlive any use of the result; nullptr if no
// record has the id.
const Listed* Find(const std::vector<Listed>& listed, plat::DWORD id) {
  for (const Listed& process : listed) {
    if (process.id == id) return &process;
  }
  return nullptr;
}

std::vector<plat::DWORD> EnumeratedIds() {
  // 1 << 16 = 65536 slots, so 262144 bytes are passed as the buffer size.
  std::vector<plat::DWORD> ids(1 << 16);
  plat::DWORD needed = 0;
  EXPECT_TRUE(plat::EnumProcesses(ids.data(), static_cast<plat::DWORD>(ids.size() * 4), &needed));
  // A result that fills the whole buffer could have been cut short; being strictly below it shows
  // every id fitted.
  EXPECT_LT(needed, ids.size() * 4);
  // needed is in bytes; dividing by 4, the size of a DWORD, gives the id count, e.g. 800 bytes
  // gives 200 ids.
  ids.resize(needed / 4);
  return ids;
}

// The ids that an oracle program prints, one per line.
std::set<plat::DWORD> IdsPrintedBy(const std::vector<std::string>& command) {
  std::set<plat::DWORD> ids;
  auto result = plat::testing::RunProgram(command);
  EXPECT_TRUE(result.has_value());
  // A failed run gives an empty set, which callers then see as a wrong count.
  if (!result) return ids;
  std::istringstream lines(result->out);
  // Reads whitespace-separated numbers until the first token that is not a number.
  for (plat::DWORD id; lines >> id;) ids.insert(id);
  return ids;
}

// Waits until pgrep with the arguments finds that many processes (the children have exec'd
// once it sees them by their new name); their ids.
std::set<plat::DWORD> AwaitPgrep(const std::vector<std::string>& arguments, std::size_t count) {
  std::vector<std::string> command = {"pgrep"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  std::set<plat::DWORD> found;
  // Polls for at most 250 × 20 ms, about 5 s. The last set found is returned even when its size
  // never matched, so callers assert the size themselves.
  for (int attempt = 0; attempt < 250; ++attempt) {
    found = IdsPrintedBy(command);
    if (found.size() == count) break;
    ::usleep(20000);
  }
  return found;
}

// The sleep that the test started.
std::set<plat::DWORD> AwaitSleepingChild() {
  // -P limits pgrep to children of this test and -x to an exact name, so sleeps started elsewhere
  // are not counted.
  return AwaitPgrep({"-x", "-P", std::to_string(::getpid()), "sleep"}, 1);
}

// A copy of sleep under a name of the test's choosing, in a folder of drive C.
std::string CopyOfSleep(const plat::testing::TempMachineRoot& root, const std::string& name) {
  const std::string folder = root.path() + "/drive_c/Windows";
  std::filesystem::create_directories(folder);
  const std::string path = folder + "/" + name;
  // overwrite_existing lets a second call with the same name replace the earlier copy instead of
  // throwing.
  std::filesystem::copy_file("/bin/sleep", path, std::filesystem::copy_options::overwrite_existing);
  return path;
}

TEST(ProcessListTest, EnumProcessesListsEveryProcessThePsOracleSeesBeforeAndAfter) {
  // Gives ps at least one process of this test's own that lives through both runs.
  plat::testing::SpawnedProgram child({"sleep", "30"});
  ASSERT_TRUE(child.started());
  // The two ps runs bracket the EnumProcesses call, so a process seen in both was alive when the
  // ids were taken.
  const std::set<plat::DWORD> before = IdsPrintedBy({"ps", "-e", "-o", "pid="});
  const std::vector<plat::DWORD> ours = EnumeratedIds();
  const std::set<plat::DWORD> after = IdsPrintedBy({"ps", "-e", "-o", "pid="});
  ASSERT_FALSE(before.empty());
  // The ids are expected to come back in ascending order.
  EXPECT_TRUE(std::is_sorted(ours.begin(), ours.end()));
  const std::set<plat::DWORD> listed(ours.begin(), ours.end());
  // A process that ps saw both times ran all along: we must list it.
  std::size_t stable = 0;
  for (const plat::DWORD id : before) {
    if (after.count(id) == 0) continue;
    ++stable;
    EXPECT_EQ(listed.count(id), 1u) << id;
  }
  // More than two such processes guards against the check passing only because ps printed almost
  // nothing.
  EXPECT_GT(stable, 2u);
  EXPECT_EQ(listed.count(static_cast<plat::DWORD>(::getpid())), 1u);
  EXPECT_EQ(before.count(static_cast<plat::DWORD>(::getpid())), 1u);
}

TEST(ProcessListTest, EnumProcessesFillsASmallBufferAndSaysHowMuchItWrote) {
  plat::DWORD ids[3] = {0, 0, 0};
  plat::DWORD needed = 0;
  // A buffer of 9 bytes holds two whole DWORDs; the odd byte is not written to, so needed is 8 and
  // ids[2] keeps its 0.
  ASSERT_TRUE(plat::EnumProcesses(ids, 2 * sizeof(plat::DWORD) + 1, &needed));
  EXPECT_EQ(needed, 2 * sizeof(plat::DWORD));
  EXPECT_NE(ids[0], 0u);
  EXPECT_LT(ids[0], ids[1]);
  EXPECT_EQ(ids[2], 0u);
  // A null buffer and a null needed pointer are each refused with ERROR_INVALID_PARAMETER.
  EXPECT_FALSE(plat::EnumProcesses(nullptr, 8, &needed));
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(plat::EnumProcesses(ids, sizeof ids, nullptr));
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_INVALID_PARAMETER);
}

TEST(ProcessListTest, AProgramNamedExplorerExeShowsByThatNameAsPgrepFindsIt) {
  plat::testing::TempMachineRoot root;
  const std::string program = CopyOfSleep(root, "explorer.exe");
  // Two copies of the same program under the same name, so the name match must find both and
  // nothing else.
  plat::testing::SpawnedProgram first({program, "30"});
  plat::testing::SpawnedProgram second({program, "30"});
  ASSERT_TRUE(first.started() && second.started());
  // Waits until pgrep finds both by their new name, which shows that both have exec'd.
  const std::set<plat::DWORD> pgrep = AwaitPgrep({"-x", "explorer.exe"}, 2);
  std::set<plat::DWORD> ours;
  // Both the W walk and the A walk must give the same ids as pgrep; ours keeps the last walk's
  // result for the checks after the loop.
  for (const bool wide : {true, false}) {
    ours.clear();
    for (const Listed& process : SnapshotProcesses(wide)) {
      // As the process enumerator compares: the file name, without regard to case.
      if (strcasecmp(process.name.c_str(), "EXPLORER.EXE") == 0) ours.insert(process.id);
    }
    EXPECT_EQ(ours, pgrep);
  }
  EXPECT_EQ(ours.size(), 2u);
  const std::vector<Listed> listed = SnapshotProcesses();
  // With exactly two ids in the set, begin and rbegin are the two programs started above.
  for (const Listed* process : {Find(listed, *ours.begin()), Find(listed, *ours.rbegin())}) {
    ASSERT_NE(process, nullptr);
    EXPECT_EQ(process->parent, static_cast<plat::DWORD>(::getpid()));
    // sleep runs a single thread, so each record should count one.
    EXPECT_EQ(process->threads, 1u);
  }
}

// Counts the processes whose image file name is the name (letter case ignored) the way the
// process enumerator does on the NT family: psapi bound at run time, each process opened for
// query and read, its image's file name, else its program's base name.
int CountRunningAsTheEnumeratorDoes(const std::string& name) {
  // Binds psapi by name at run time rather than linking to it; -1 marks a library or export that
  // could not be found.
  plat::HMODULE psapi = plat::LoadLibraryA("psapi.dll");
  if (psapi == nullptr) return -1;
  using Enum = plat::BOOL (*)(plat::DWORD*, plat::DWORD, plat::DWORD*);
  using Image = plat::DWORD (*)(plat::HANDLE, plat::WCHAR*, plat::DWORD);
  using Base = plat::DWORD (*)(plat::HANDLE, plat::HMODULE, plat::WCHAR*, plat::DWORD);
  auto enum_processes = reinterpret_cast<Enum>(plat::GetProcAddress(psapi, "EnumProcesses"));
  auto image_name =
      reinterpret_cast<Image>(plat::GetProcAddress(psapi, "GetProcessImageFileNameW"));
  auto base_name = reinterpret_cast<Base>(plat::GetProcAddress(psapi, "GetModuleBaseNameW"));
  if (enum_processes == nullptr || image_name == nullptr || base_name == nullptr) return -1;
  std::vector<plat::DWORD> ids(1024);
  plat::DWORD needed = 0;
  // 4096 bytes match the 1024 DWORD slots of ids.
  if (!enum_processes(ids.data(), 4096, &needed)) return -1;
  int count = 0;
  for (plat::DWORD i = 0; i < needed / 4; ++i) {
    plat::HANDLE process =
        plat::OpenProcess(plat::PROCESS_QUERY_INFORMATION | plat::PROCESS_VM_READ, 0, ids[i]);
    // Processes that cannot be opened with these rights are skipped, not counted as failures.
    if (process == nullptr) continue;
    plat::WCHAR buffer[plat::MAX_PATH];
    plat::DWORD length = image_name(process, buffer, plat::MAX_PATH);
    // When the image name is not available, the base name of the process's main module (null
    // module) is used instead.
    if (length == 0) length = base_name(process, nullptr, buffer, plat::MAX_PATH);
    plat::CloseHandle(process);
    if (length == 0) continue;
    const std::string path = Utf8(std::u16string(buffer, length));
    // rfind returns npos when there is no backslash, and npos + 1 wraps to 0, so the whole string
    // is kept as the file name.
    const std::string file = path.substr(path.rfind('\\') + 1);
    if (strcasecmp(file.c_str(), name.c_str()) == 0) ++count;
  }
  plat::FreeLibrary(psapi);
  return count;
}

TEST(ProcessListTest, TheEnumeratorsWayFindsWhatPgrepFindsByImageName) {
  plat::testing::TempMachineRoot root;
  // A name unlikely to match any other running process, so the expected counts are exact.
  const std::string program = CopyOfSleep(root, "vtaskhost.exe");
  plat::testing::SpawnedProgram first({program, "30"});
  plat::testing::SpawnedProgram second({program, "30"});
  ASSERT_TRUE(first.started() && second.started());
  const std::set<plat::DWORD> running = AwaitPgrep({"-x", "vtaskhost.exe"}, 2);
  ASSERT_EQ(running.size(), 2u);
  // The name is given in mixed case to show that the count ignores letter case.
  EXPECT_EQ(CountRunningAsTheEnumeratorDoes("VTaskHost.EXE"), 2);
  first.Kill();
  EXPECT_NE(first.Wait(), 0);
  // Waits until pgrep no longer sees the killed copy before counting again, so the count of 1 is
  // not checked against a process still in the table.
  EXPECT_EQ(AwaitPgrep({"-x", "vtaskhost.exe"}, 1).size(), 1u);
  EXPECT_EQ(CountRunningAsTheEnumeratorDoes("vtaskhost.exe"), 1);

  // The image is the program's path on drive C, the base name its file name.
  plat::HANDLE process = plat::OpenProcess(plat::PROCESS_QUERY_INFORMATION | plat::PROCESS_VM_READ,
                                           0, *AwaitPgrep({"-x", "vtaskhost.exe"}, 1).begin());
  ASSERT_NE(process, nullptr);
  plat::WCHAR buffer[plat::MAX_PATH];
  plat::DWORD length = plat::GetProcessImageFileNameW(process, buffer, plat::MAX_PATH);
  EXPECT_EQ(Utf8(std::u16string(buffer, length)), "C:\\Windows\\vtaskhost.exe");
  length = plat::GetModuleBaseNameW(process, nullptr, buffer, plat::MAX_PATH);
  EXPECT_EQ(Utf8(std::u16string(buffer, length)), "vtaskhost.exe");
  // Only the program of another process has a name here.
  EXPECT_EQ(
      plat::GetModuleBaseNameW(process, plat::GetModuleHandleW(nullptr), buffer, plat::MAX_PATH),
      0u);
  // A module handle of this process cannot name a module of another process, so the call fails
  // with ERROR_ACCESS_DENIED.
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_ACCESS_DENIED);
  EXPECT_TRUE(plat::CloseHandle(process));
}

TEST(ProcessListTest, AHandleNeedsItsQueryRights) {
  plat::testing::SpawnedProgram child({"sleep", "30"});
  ASSERT_TRUE(child.started());
  const std::set<plat::DWORD> sleeping = AwaitSleepingChild();
  ASSERT_EQ(sleeping.size(), 1u);
  struct Case {
    plat::DWORD access;
    bool image;  // GetProcessImageFileNameW answers
    bool base;   // GetModuleBaseNameW answers
  };
  // Each row gives an access mask and whether each of the two name queries should answer with it.
  // The base name also needs PROCESS_VM_READ, while the image name needs only one of the query
  // rights.
  const Case cases[] = {
      {plat::SYNCHRONIZE, false, false},
      {plat::PROCESS_QUERY_LIMITED_INFORMATION, true, false},
      {plat::PROCESS_QUERY_INFORMATION, true, false},
      {plat::PROCESS_QUERY_INFORMATION | plat::PROCESS_VM_READ, true, true},
      {plat::PROCESS_ALL_ACCESS, true, true},
      {0x02000000, true, true},  // MAXIMUM_ALLOWED
  };
  for (const Case& c : cases) {
    plat::HANDLE process = plat::OpenProcess(c.access, 0, *sleeping.begin());
    ASSERT_NE(process, nullptr) << c.access;
    plat::WCHAR buffer[plat::MAX_PATH];
    const plat::DWORD image = plat::GetProcessImageFileNameW(process, buffer, plat::MAX_PATH);
    if (c.image) {
      // A program outside drive C is expected to show under Z: with .exe added to its file name.
      EXPECT_EQ(Utf8(std::u16string(buffer, image)), "Z:\\usr\\bin\\sleep.exe") << c.access;
    } else {
      EXPECT_EQ(image, 0u);
      EXPECT_EQ(plat::GetLastError(), plat::ERROR_ACCESS_DENIED);
    }
    const plat::DWORD base = plat::GetModuleBaseNameW(process, nullptr, buffer, plat::MAX_PATH);
    EXPECT_EQ(base != 0, c.base) << c.access;
    if (!c.base) {
      EXPECT_EQ(plat::GetLastError(), plat::ERROR_ACCESS_DENIED);
    }
    EXPECT_TRUE(plat::CloseHandle(process));
  }
  // A process that has ended has no image any more.
  plat::HANDLE process = plat::OpenProcess(plat::PROCESS_QUERY_INFORMATION, 0, *sleeping.begin());
  ASSERT_NE(process, nullptr);
  child.Kill();
  EXPECT_NE(child.Wait(), 0);
  plat::WCHAR buffer[plat::MAX_PATH];
  EXPECT_EQ(plat::GetProcessImageFileNameW(process, buffer, plat::MAX_PATH), 0u);
  // Once the process has been reaped, the image query fails with ERROR_INVALID_PARAMETER, not
  // ERROR_ACCESS_DENIED.
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(plat::CloseHandle(process));
}

TEST(ProcessListTest, AnotherProcesssTimesAreItsOwnWhenAskedForAndKeptOnceRead) {
  // Taken before the child starts, so the child's creation time cannot be earlier than this, apart
  // from the 2 s slack below.
  const std::uint64_t before = static_cast<std::uint64_t>(std::time(nullptr));
  plat::testing::SpawnedProgram child({"sleep", "30"});
  ASSERT_TRUE(child.started());
  const std::set<plat::DWORD> sleeping = AwaitSleepingChild();
  ASSERT_EQ(sleeping.size(), 1u);
  // Two handles to the same process: only read_first queries times before the process ends.
  plat::HANDLE read_first =
      plat::OpenProcess(plat::PROCESS_QUERY_INFORMATION, 0, *sleeping.begin());
  plat::HANDLE never_read =
      plat::OpenProcess(plat::PROCESS_QUERY_INFORMATION, 0, *sleeping.begin());
  ASSERT_NE(read_first, nullptr);
  ASSERT_NE(never_read, nullptr);
  plat::FILETIME creation{}, exit{}, kernel{}, user{};
  ASSERT_TRUE(plat::GetProcessTimes(read_first, &creation, &exit, &kernel, &user));
  const std::uint64_t created = plat::FileTimeToUInt64(creation);
  // Seconds since 1970 from 100 ns units since 1601.
  const std::uint64_t created_seconds = created / 10000000 - 11644473600ull;
  // The 2 s slack on each side allows for clock granularity and the rounding down to whole
  // seconds.
  EXPECT_GE(created_seconds + 2, before);
  EXPECT_LE(created_seconds, static_cast<std::uint64_t>(std::time(nullptr)) + 2);
  // A running process reports an exit time of zero.
  EXPECT_EQ(plat::FileTimeToUInt64(exit), 0u);

  child.Kill();
  EXPECT_NE(child.Wait(), 0);
  // Ended and reaped by its parent: what was read stays, with the end; a handle that never
  // asked has nothing that is surely the process's own.
  ASSERT_TRUE(plat::GetProcessTimes(read_first, &creation, &exit, &kernel, &user));
  EXPECT_EQ(plat::FileTimeToUInt64(creation), created);
  // After the end, the exit time is filled in and cannot come before the creation time.
  EXPECT_GE(plat::FileTimeToUInt64(exit), created);
  EXPECT_FALSE(plat::GetProcessTimes(never_read, &creation, &exit, &kernel, &user));
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_ACCESS_DENIED);
  EXPECT_TRUE(plat::CloseHandle(read_first));
  EXPECT_TRUE(plat::CloseHandle(never_read));
}

TEST(ProcessListTest, AProcessThatEndedUnreapedHasNoImage) {
  const pid_t zombie = ::fork();
  ASSERT_GE(zombie, 0);
  // The child exits at once and is not reaped, so it stays in the process table as a zombie.
  if (zombie == 0) ::_exit(0);
  // Until its parent reaps it, it stays in the table without a program file.
  for (int i = 0; i < 500; ++i) {
    std::string stat;
    std::ifstream("/proc/" + std::to_string(zombie) + "/stat") >> stat >> stat >> stat;
    if (stat == "Z") break;
    ::usleep(10000);
  }
  plat::HANDLE process = plat::OpenProcess(plat::PROCESS_QUERY_INFORMATION | plat::PROCESS_VM_READ,
                                           0, static_cast<plat::DWORD>(zombie));
  ASSERT_NE(process, nullptr);
  plat::WCHAR buffer[plat::MAX_PATH];
  EXPECT_EQ(plat::GetProcessImageFileNameW(process, buffer, plat::MAX_PATH), 0u);
  // A zombie has no program file, so both name queries fail with ERROR_ACCESS_DENIED even with
  // full query rights.
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_ACCESS_DENIED);
  EXPECT_EQ(plat::GetModuleBaseNameW(process, nullptr, buffer, plat::MAX_PATH), 0u);
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_ACCESS_DENIED);
  int status = 0;
  // Reaps the child so that it does not outlive the test as a zombie.
  EXPECT_EQ(::waitpid(zombie, &status, 0), zombie);
  EXPECT_TRUE(plat::CloseHandle(process));
}

TEST(ProcessListTest, AProgramWithoutExtensionShowsWithExeAsItsOwnModuleName) {
  const std::vector<Listed> listed = SnapshotProcesses();
  const Listed* self = Find(listed, static_cast<plat::DWORD>(::getpid()));
  ASSERT_NE(self, nullptr);
  plat::WCHAR module[plat::MAX_PATH];
  const plat::DWORD length = plat::GetModuleFileNameW(nullptr, module, plat::MAX_PATH);
  ASSERT_GT(length, 0u);
  const std::string path = Utf8(std::u16string(module, length));
  // The snapshot name equals the last part of this program's module path.
  EXPECT_EQ(self->name, path.substr(path.rfind('\\') + 1));
  // The test binary's own file has no extension; it is listed with .exe added.
  EXPECT_EQ(self->name, "platform_test.exe");

  plat::WCHAR image[plat::MAX_PATH];
  const plat::DWORD image_length =
      plat::GetProcessImageFileNameW(plat::GetCurrentProcess(), image, plat::MAX_PATH);
  ASSERT_GT(image_length, 0u);
  EXPECT_EQ(Utf8(std::u16string(image, image_length)), path);
  // GetModuleBaseNameW returns the name length in characters, without the terminator.
  EXPECT_EQ(plat::GetModuleBaseNameW(plat::GetCurrentProcess(), nullptr, image, plat::MAX_PATH),
            self->name.size());
  EXPECT_EQ(Utf8(image), self->name);
}

TEST(ProcessListTest, GetProcessImageFileNameFailsWhenThePathDoesNotFit) {
  plat::WCHAR image[plat::MAX_PATH];
  const plat::DWORD length =
      plat::GetProcessImageFileNameW(plat::GetCurrentProcess(), image, plat::MAX_PATH);
  ASSERT_GT(length, 0u);
  // A buffer of exactly length characters leaves no room for the terminator, so the call fails
  // with ERROR_INSUFFICIENT_BUFFER; one more character is enough.
  EXPECT_EQ(plat::GetProcessImageFileNameW(plat::GetCurrentProcess(), image, length), 0u);
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(plat::GetProcessImageFileNameW(plat::GetCurrentProcess(), image, length + 1), length);
  // A value that is not an open handle gives ERROR_INVALID_HANDLE.
  EXPECT_EQ(plat::GetProcessImageFileNameW(reinterpret_cast<plat::HANDLE>(0x12345), image,
                                           plat::MAX_PATH),
            0u);
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_INVALID_HANDLE);
}

TEST(ProcessListTest, ADeletedProgramKeepsItsName) {
  plat::testing::TempMachineRoot root;
  const std::string program = CopyOfSleep(root, "setup.exe");
  plat::testing::SpawnedProgram child({program, "30"});
  ASSERT_TRUE(child.started());
  const std::set<plat::DWORD> pgrep = AwaitPgrep({"-x", "setup.exe"}, 1);
  ASSERT_EQ(pgrep.size(), 1u);
  // The program file is removed while its process runs; the snapshot still gives the name it was
  // started under.
  ASSERT_TRUE(std::filesystem::remove(program));
  const Listed* process = nullptr;
  const std::vector<Listed> listed = SnapshotProcesses();
  process = Find(listed, *pgrep.begin());
  ASSERT_NE(process, nullptr);
  EXPECT_EQ(process->name, "setup.exe");
}

TEST(ProcessListTest, ASnapshotKeepsTheProcessesOfItsTime) {
  plat::testing::SpawnedProgram child({"sleep", "30"});
  ASSERT_TRUE(child.started());
  const std::set<plat::DWORD> sleeping = AwaitSleepingChild();
  ASSERT_EQ(sleeping.size(), 1u);
  const plat::DWORD id = *sleeping.begin();
  // The snapshot is taken before the child is killed, so it should still hold the child after the
  // child is reaped.
  plat::HANDLE snapshot = plat::CreateToolhelp32Snapshot(plat::TH32CS_SNAPPROCESS, 0);
  ASSERT_NE(snapshot, plat::INVALID_HANDLE_VALUE);
  child.Kill();
  EXPECT_NE(child.Wait(), 0);
  bool seen = false;
  plat::PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (plat::BOOL more = plat::Process32FirstW(snapshot, &entry); more;
       more = plat::Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == id) {
      seen = true;
      EXPECT_EQ(Utf8(entry.szExeFile), "sleep.exe");
    }
  }
  EXPECT_TRUE(seen);
  // First starts the walk again.
  ASSERT_TRUE(plat::Process32FirstW(snapshot, &entry));
  EXPECT_TRUE(plat::CloseHandle(snapshot));
  const std::vector<Listed> later = SnapshotProcesses();
  // A new snapshot taken after the child was reaped no longer has it.
  EXPECT_EQ(Find(later, id), nullptr);
}

TEST(ProcessListTest, SnapshotCallsRefuseWhatTheyCannotAnswer) {
  // A nonzero process id still gives a usable process snapshot.
  plat::HANDLE processes = plat::CreateToolhelp32Snapshot(plat::TH32CS_SNAPPROCESS, 12345);
  ASSERT_NE(processes, plat::INVALID_HANDLE_VALUE);
  plat::HANDLE modules = plat::CreateToolhelp32Snapshot(plat::TH32CS_SNAPMODULE, 0);
  ASSERT_NE(modules, plat::INVALID_HANDLE_VALUE);
  plat::HANDLE both =
      plat::CreateToolhelp32Snapshot(plat::TH32CS_SNAPPROCESS | plat::TH32CS_SNAPMODULE, 0);
  ASSERT_NE(both, plat::INVALID_HANDLE_VALUE);
  plat::PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  plat::MODULEENTRY32 module{};
  module.dwSize = sizeof module;
  plat::PROCESSENTRY32W short_entry{};
  // One byte short of the record size, so the First call rejects the record with ERROR_BAD_LENGTH.
  short_entry.dwSize = sizeof short_entry - 1;

  struct Case {
    const char* what;
    std::function<plat::BOOL()> call;
    plat::DWORD error;
  };
  // Each row names the misuse, the call that should fail and the error it should set; the lambdas
  // capture the handles and records by reference.
  const Case cases[] = {
      {"processes of a module snapshot", [&] { return plat::Process32FirstW(modules, &entry); },
       plat::ERROR_NO_MORE_FILES},
      {"modules of a process snapshot", [&] { return plat::Module32First(processes, &module); },
       plat::ERROR_NO_MORE_FILES},
      {"a record too short", [&] { return plat::Process32FirstW(processes, &short_entry); },
       plat::ERROR_BAD_LENGTH},
      {"no record", [&] { return plat::Process32NextW(processes, nullptr); },
       plat::ERROR_BAD_LENGTH},
      {"a handle that is no snapshot",
       [&] { return plat::Process32FirstW(plat::GetCurrentProcess(), &entry); },
       plat::ERROR_INVALID_HANDLE},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(c.call()) << c.what;
    EXPECT_EQ(plat::GetLastError(), c.error) << c.what;
  }

  // A snapshot of both walks both lists.
  EXPECT_TRUE(plat::Process32FirstW(both, &entry));
  EXPECT_TRUE(plat::Module32First(both, &module));
  // Threads are not listed.
  EXPECT_EQ(plat::CreateToolhelp32Snapshot(0x4, 0), plat::INVALID_HANDLE_VALUE);
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_INVALID_PARAMETER);
  for (plat::HANDLE handle : {processes, modules, both}) EXPECT_TRUE(plat::CloseHandle(handle));
}

TEST(ProcessListTest, AnotherUserSeesEveryProcessButOnlyTheKernelsNameOfRootsPrograms) {
  plat::testing::SpawnedProgram child({"sleep", "30"});
  ASSERT_TRUE(child.started());
  const std::set<plat::DWORD> sleeping = AwaitSleepingChild();
  ASSERT_EQ(sleeping.size(), 1u);
  const plat::DWORD id = *sleeping.begin();
  const plat::DWORD test_id = static_cast<plat::DWORD>(::getpid());
  // The lambda runs in a separate process that drops to an ordinary user; each nonzero return
  // names the check that failed, and 0 means all passed.
  plat::testing::ChildProcess nobody([id, test_id](const plat::testing::ChildChannel&) {
    if (!plat::testing::BecomeUser()) return 10;
    const std::vector<Listed> listed = SnapshotProcesses();
    const Listed* sleep = Find(listed, id);
    const Listed* test = Find(listed, test_id);
    const Listed* self = Find(listed, static_cast<plat::DWORD>(::getpid()));
    if (sleep == nullptr || test == nullptr || self == nullptr) return 11;
    // Root's programs by the kernel's short name; its own by the image.
    if (sleep->name != "sleep") return 12;
    if (test->name != "platform_test") return 13;
    if (self->name != "platform_test.exe") return 14;
    plat::WCHAR image[plat::MAX_PATH];
    if (plat::GetProcessImageFileNameW(plat::GetCurrentProcess(), image, plat::MAX_PATH) == 0) {
      return 15;
    }
    // Root's processes cannot be opened for query: the enumerator passes them over.
    if (CountRunningAsTheEnumeratorDoes("sleep.exe") != 0) return 16;
    // The child can open only itself, so exactly one process, its own, is counted.
    if (CountRunningAsTheEnumeratorDoes("platform_test.exe") != 1) return 17;
    return 0;
  });
  ASSERT_TRUE(nobody.started());
  EXPECT_EQ(nobody.Wait(), 0);
  const std::vector<Listed> listed = SnapshotProcesses();
  const Listed* sleep = Find(listed, id);
  ASSERT_NE(sleep, nullptr);
  // Root, running the test itself, still sees the full .exe name of the same process.
  EXPECT_EQ(sleep->name, "sleep.exe");
}

TEST(ProcessListTest, PsapiAndToolHelpAreExportsThatCanBeAbsent) {
  plat::testing::TempMachineRoot root;
  struct Case {
    const char* module;
    const char* function;
    plat::FARPROC address;
  };
  // Each row gives a library, an export and the address of the function that GetProcAddress should
  // return for it.
  const Case cases[] = {
      {"psapi.dll", "EnumProcesses", reinterpret_cast<plat::FARPROC>(&plat::EnumProcesses)},
      {"psapi.dll", "GetProcessImageFileNameW",
       reinterpret_cast<plat::FARPROC>(&plat::GetProcessImageFileNameW)},
      {"psapi.dll", "GetModuleBaseNameW",
       reinterpret_cast<plat::FARPROC>(&plat::GetModuleBaseNameW)},
      {"kernel32.dll", "CreateToolhelp32Snapshot",
       reinterpret_cast<plat::FARPROC>(&plat::CreateToolhelp32Snapshot)},
      {"kernel32.dll", "Process32First", reinterpret_cast<plat::FARPROC>(&plat::Process32First)},
      {"kernel32.dll", "Process32Next", reinterpret_cast<plat::FARPROC>(&plat::Process32Next)},
      {"kernel32.dll", "Process32FirstW", reinterpret_cast<plat::FARPROC>(&plat::Process32FirstW)},
      {"kernel32.dll", "Process32NextW", reinterpret_cast<plat::FARPROC>(&plat::Process32NextW)},
  };
  for (const Case& c : cases) {
    plat::HMODULE module = plat::LoadLibraryA(c.module);
    ASSERT_NE(module, nullptr) << c.module;
    EXPECT_EQ(plat::GetProcAddress(module, c.function), c.address) << c.function;
    plat::FreeLibrary(module);
  }
  // The machine configuration can hide a whole library (psapi.dll) or a single export of one
  // (kernel32.dll!Process32First).
  root.WriteMachineConf("absent = psapi.dll, kernel32.dll!Process32First\n");
  EXPECT_EQ(plat::LoadLibraryA("psapi.dll"), nullptr);
  plat::HMODULE kernel32 = plat::LoadLibraryA("kernel32.dll");
  ASSERT_NE(kernel32, nullptr);
  EXPECT_EQ(plat::GetProcAddress(kernel32, "Process32First"), nullptr);
  // Only the named export is hidden; the other exports of kernel32.dll stay available.
  EXPECT_NE(plat::GetProcAddress(kernel32, "Process32Next"), nullptr);
  plat::FreeLibrary(kernel32);
}

}  // namespace
