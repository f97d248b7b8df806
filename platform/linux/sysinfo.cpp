/*
 * Answers Windows-style system queries from Linux facts and machine.conf settings. The OS version
 * comes from machine.conf keys, each with a built-in default, and is reread on every GetVersionEx
 * call. The processor and memory layout come from sysconf and uname, the computer name from the
 * host name, and the user name from the password database. Thread ids are cached per thread and
 * dropped in a forked child. Times come from the kernel's monotonic clocks.
 */
#include "platform/sysinfo.h"

#include <pthread.h>
#include <pwd.h>
#include <sched.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "platform/linux/fs_internal.h"
#include "platform/machine.h"

namespace plat {
namespace {

// The defaults below stand whenever a machine.conf key is missing, malformed or out of range.
// ReadOsVersion overrides only the fields whose keys parse.
struct OsVersionFacts {
  DWORD major = 5;
  DWORD minor = 1;
  DWORD build = 2600;
  DWORD platform = VER_PLATFORM_WIN32_NT;
  WORD sp_major = 0;
  WORD sp_minor = 0;
  WORD suite_mask = 0;
  BYTE product_type = VER_NT_WORKSTATION;
  bool has_extended = true;
  std::string csd;  // "Service Pack N"
};

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// "5.1" into 5 and 1; a missing minor part is 0. False for anything else.
bool ParseDotted(const std::string& text, unsigned long* major, unsigned long* minor) {
  // Rejects an empty text or a leading non-digit before any part is read. Each part is capped at
  // 0xFFFF, so "70000" fails. "5." fails because the second part is empty, and "5.1.2" fails at
  // the second dot.
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  size_t pos = 0;
  unsigned long values[2] = {0, 0};
  for (int part = 0; part < 2; ++part) {
    if (pos >= text.size() || text[pos] < '0' || text[pos] > '9') return false;
    unsigned long value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      value = value * 10 + static_cast<unsigned long>(text[pos] - '0');
      if (value > 0xFFFF) return false;
      ++pos;
    }
    values[part] = value;
    if (pos == text.size()) break;
    if (text[pos] != '.' || part == 1) return false;
    ++pos;
  }
  *major = values[0];
  *minor = values[1];
  return true;
}

OsVersionFacts ReadOsVersion() {
  OsVersionFacts facts;
  unsigned long major = 0, minor = 0;
  // ParseDotted writes major and minor only on success, so a bad value leaves the defaults in
  // place. The same two locals are reused for the service pack below.
  if (auto value = MachineConfValue("os_version"); value && ParseDotted(*value, &major, &minor)) {
    facts.major = static_cast<DWORD>(major);
    facts.minor = static_cast<DWORD>(minor);
  }
  long build = MachineConfNumber("os_build", 2600);
  if (build >= 0 && build <= 0xFFFF) facts.build = static_cast<DWORD>(build);
  long platform = MachineConfNumber("os_platform", VER_PLATFORM_WIN32_NT);
  if (platform >= 0 && platform <= 0xFFFF) facts.platform = static_cast<DWORD>(platform);
  if (auto value = MachineConfValue("os_service_pack");
      value && ParseDotted(*value, &major, &minor)) {
    facts.sp_major = static_cast<WORD>(major);
    facts.sp_minor = static_cast<WORD>(minor);
  }
  // A service pack of 3.0 gives "Service Pack 3" and 3.1 gives "Service Pack 3.1". A major of 0
  // leaves the text empty even when the minor is set.
  if (facts.sp_major != 0) {
    facts.csd = "Service Pack " + std::to_string(facts.sp_major);
    if (facts.sp_minor != 0) facts.csd += "." + std::to_string(facts.sp_minor);
  }
  long suite = MachineConfNumber("os_suite_mask", 0);
  if (suite >= 0 && suite <= 0xFFFF) facts.suite_mask = static_cast<WORD>(suite);
  // Names match without regard to case, and the numeric forms 1 to 3 are also accepted. Any other
  // text keeps the workstation default.
  if (auto value = MachineConfValue("os_product_type")) {
    const std::string type = Lower(*value);
    if (type == "workstation" || type == "1") {
      facts.product_type = VER_NT_WORKSTATION;
    } else if (type == "domain_controller" || type == "2") {
      facts.product_type = VER_NT_DOMAIN_CONTROLLER;
    } else if (type == "server" || type == "3") {
      facts.product_type = VER_NT_SERVER;
    }
  }
  // A value of 0 makes GetVersionExtended refuse the extended record size, while the basic size
  // still succeeds.
  facts.has_extended = MachineConfNumber("os_version_info_ex", 1) != 0;
  return facts;
}

template <typename Record>
void FillBasic(const OsVersionFacts& facts, Record* info) {
  info->dwMajorVersion = facts.major;
  info->dwMinorVersion = facts.minor;
  info->dwBuildNumber = facts.build;
  info->dwPlatformId = facts.platform;
  // The CSD text is short ASCII; the record holds 127 characters and a NUL.
  const size_t length = std::min<size_t>(facts.csd.size(), 127);
  for (size_t i = 0; i < length; ++i) info->szCSDVersion[i] = facts.csd[i];
  for (size_t i = length; i < 128; ++i) info->szCSDVersion[i] = 0;
}

template <typename Record>
void FillExtended(const OsVersionFacts& facts, Record* info) {
  FillBasic(facts, info);
  info->wServicePackMajor = facts.sp_major;
  info->wServicePackMinor = facts.sp_minor;
  info->wSuiteMask = facts.suite_mask;
  info->wProductType = facts.product_type;
  info->wReserved = 0;
}

template <typename Basic>
BOOL GetVersionBasic(Basic* info) {
  // The caller must set dwOSVersionInfoSize to exactly the record's size. A null record or any
  // other size fails without writing anything.
  if (!info || info->dwOSVersionInfoSize != sizeof(Basic)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  FillBasic(ReadOsVersion(), info);
  return 1;
}

template <typename Basic, typename Extended>
BOOL GetVersionExtended(Extended* info) {
  if (!info) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  const OsVersionFacts facts = ReadOsVersion();
  // An extended record whose size field holds the basic size gets only the basic fields. The
  // service pack, suite and product fields are left as the caller had them.
  if (info->dwOSVersionInfoSize == sizeof(Basic)) {
    FillBasic(facts, info);
    return 1;
  }
  if (info->dwOSVersionInfoSize != sizeof(Extended) || !facts.has_extended) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  FillExtended(facts, info);
  return 1;
}

WORD ArchitectureOf(std::string_view machine) {
  if (machine == "x86_64") return PROCESSOR_ARCHITECTURE_AMD64;
  if (machine == "aarch64" || machine == "arm64") return PROCESSOR_ARCHITECTURE_ARM64;
  if (machine == "ia64") return PROCESSOR_ARCHITECTURE_IA64;
  // Matches any four-character name of the form i?86, such as "i386" or "i686". "arm64" is caught
  // above, so only the 32-bit ARM names reach the prefix test below.
  if (machine.size() == 4 && machine[0] == 'i' && machine.substr(2) == "86") {
    return PROCESSOR_ARCHITECTURE_INTEL;
  }
  if (machine.substr(0, 3) == "arm") return PROCESSOR_ARCHITECTURE_ARM;
  return PROCESSOR_ARCHITECTURE_UNKNOWN;
}

// The architecture this program was compiled for.
constexpr WORD ProgramArchitecture() {
#if defined(__x86_64__)
  return PROCESSOR_ARCHITECTURE_AMD64;
#elif defined(__aarch64__)
  return PROCESSOR_ARCHITECTURE_ARM64;
#elif defined(__i386__)
  return PROCESSOR_ARCHITECTURE_INTEL;
#elif defined(__arm__)
  return PROCESSOR_ARCHITECTURE_ARM;
#else
  return PROCESSOR_ARCHITECTURE_UNKNOWN;
#endif
}

// The processor type numbers Windows reports beside the architecture.
DWORD ProcessorTypeOf(WORD architecture) {
  switch (architecture) {
    case PROCESSOR_ARCHITECTURE_INTEL:
      return 586;
    case PROCESSOR_ARCHITECTURE_AMD64:
      return 8664;
    case PROCESSOR_ARCHITECTURE_IA64:
      return 2200;
    default:
      return 0;
  }
}

void FillSystemInfo(SYSTEM_INFO* info, WORD architecture) {
  if (!info) return;
  // Fields not set below stay zero.
  std::memset(info, 0, sizeof(*info));
  info->wProcessorArchitecture = architecture;
  long page = ::sysconf(_SC_PAGESIZE);
  // Falls back to 4096 if sysconf fails.
  info->dwPageSize = page > 0 ? static_cast<DWORD>(page) : 4096;
  info->lpMinimumApplicationAddress = reinterpret_cast<void*>(std::uintptr_t{0x10000});
  info->lpMaximumApplicationAddress = reinterpret_cast<void*>(
      sizeof(void*) == 8 ? std::uintptr_t{0x7FFFFFFEFFFF} : std::uintptr_t{0x7FFEFFFF});
  long processors = ::sysconf(_SC_NPROCESSORS_ONLN);
  if (processors < 1) processors = 1;
  const unsigned mask_bits = sizeof(std::uintptr_t) * 8;
  info->dwNumberOfProcessors = static_cast<DWORD>(processors);
  // Shifting by the full width of uintptr_t is undefined, so a count of 64 or more (on 64-bit)
  // sets every bit. Otherwise 4 processors give (1 << 4) - 1 = 0xF.
  info->dwActiveProcessorMask = static_cast<unsigned long>(processors) >= mask_bits
                                    ? ~std::uintptr_t{0}
                                    : (std::uintptr_t{1} << processors) - 1;
  info->dwProcessorType = ProcessorTypeOf(architecture);
  info->dwAllocationGranularity = 65536;
}

// Copies text into a caller's buffer by GetComputerName's rules.
template <typename Char>
BOOL CopyComputerName(const std::u16string& name, Char* buffer, DWORD* size) {
  // On success *size becomes the length without the NUL. On a short or null buffer it becomes the
  // length with the NUL, with ERROR_BUFFER_OVERFLOW. For "HOST" with *size 4, the call fails and
  // sets *size to 5.
  if (!size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const DWORD length = static_cast<DWORD>(name.size());
  if (!buffer || *size < length + 1) {
    *size = length + 1;
    SetLastError(ERROR_BUFFER_OVERFLOW);
    return 0;
  }
  for (DWORD i = 0; i < length; ++i) buffer[i] = static_cast<Char>(name[i]);
  buffer[length] = 0;
  *size = length;
  return 1;
}

// The NetBIOS form of the host name; the name is ASCII after the mapping (other characters
// become '_', as Windows replaces characters a NetBIOS name cannot hold).
std::u16string ComputerName() {
  struct utsname uts;
  // Only the first label of the host name is kept. For example, "build.example" gives "BUILD", and
  // an empty name becomes "LOCALHOST".
  std::string host = ::uname(&uts) == 0 ? uts.nodename : "";
  host = host.substr(0, host.find('.'));
  if (host.empty()) host = "LOCALHOST";
  std::u16string name;
  for (char c : host) {
    // Stops at MAX_COMPUTERNAME_LENGTH characters.
    if (name.size() == MAX_COMPUTERNAME_LENGTH) break;
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte >= 'a' && byte <= 'z') byte = static_cast<unsigned char>(byte - 'a' + 'A');
    // Each byte outside printable ASCII becomes one '_'. A two-byte UTF-8 character therefore
    // gives "__".
    if (byte < 0x20 || byte >= 0x7F) byte = '_';
    name.push_back(static_cast<char16_t>(byte));
  }
  return name;
}

std::string UserName() {
  const uid_t uid = ::geteuid();
  struct passwd entry;
  struct passwd* found = nullptr;
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // Starts from sysconf's hint, or 4096 bytes without one. On ERANGE the buffer doubles until it
  // reaches 1 MiB, and then the loop gives up.
  std::string buffer(hint > 0 ? static_cast<size_t>(hint) : 4096, '\0');
  int rc = 0;
  while ((rc = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
         buffer.size() < (1u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  // With no entry or an empty name, the decimal uid is returned instead. For example, uid 1001
  // gives "1001".
  if (rc == 0 && found && found->pw_name && *found->pw_name) return found->pw_name;
  return std::to_string(uid);
}

template <typename Char>
BOOL CopyUserName(const std::basic_string<Char>& name, Char* buffer, DWORD* size) {
  if (!size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Unlike CopyComputerName, *size counts the NUL both on success and on failure. The memcpy
  // copies the terminator too.
  const DWORD needed = static_cast<DWORD>(name.size() + 1);
  if (!buffer || *size < needed) {
    *size = needed;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(buffer, name.c_str(), needed * sizeof(Char));
  *size = needed;
  return 1;
}

}  // namespace

BOOL GetVersionExA(OSVERSIONINFOA* info) { return GetVersionBasic(info); }
BOOL GetVersionExA(OSVERSIONINFOEXA* info) { return GetVersionExtended<OSVERSIONINFOA>(info); }
BOOL GetVersionExW(OSVERSIONINFOW* info) { return GetVersionBasic(info); }
BOOL GetVersionExW(OSVERSIONINFOEXW* info) { return GetVersionExtended<OSVERSIONINFOW>(info); }

// Reports the architecture this program was compiled for. A 32-bit x86 build running on an x86_64
// kernel reports INTEL here, but AMD64 from GetNativeSystemInfo.
void GetSystemInfo(SYSTEM_INFO* info) { FillSystemInfo(info, ProgramArchitecture()); }

void GetNativeSystemInfo(SYSTEM_INFO* info) {
  struct utsname uts;
  WORD architecture = ProgramArchitecture();
  // The kernel's machine name overrides the compiled architecture unless ArchitectureOf does not
  // know it.
  if (::uname(&uts) == 0) {
    WORD machine = ArchitectureOf(uts.machine);
    if (machine != PROCESSOR_ARCHITECTURE_UNKNOWN) architecture = machine;
  }
  FillSystemInfo(info, architecture);
}

BOOL GetComputerNameA(char* buffer, DWORD* size) {
  return CopyComputerName(ComputerName(), buffer, size);
}

BOOL GetComputerNameW(WCHAR* buffer, DWORD* size) {
  return CopyComputerName(ComputerName(), buffer, size);
}

BOOL GetUserNameA(char* buffer, DWORD* size) {
  // Converts the UTF-8 name to UTF-16, then to the ANSI code page.
  return CopyUserName(fs::WideToAnsi(fs::FromUtf8(UserName())), buffer, size);
}

BOOL GetUserNameW(WCHAR* buffer, DWORD* size) {
  return CopyUserName(fs::FromUtf8(UserName()), buffer, size);
}

DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }

// Not cached: a forked child's thread has a new id.
namespace {

// The calling thread's id, asked of the kernel once per thread: locks ask for it on every use.
// A child made by fork is a new thread with the forking thread's copy of the cache, which the
// fork handler clears.
thread_local DWORD t_thread_id = 0;

// Runs in the child through the pthread_atfork handler, so the child's next GetCurrentThreadId
// asks the kernel again.
void ForgetThreadIdInChild() { t_thread_id = 0; }

}  // namespace

DWORD GetCurrentThreadId() {
  // Zero means the id is not cached yet, since a kernel thread id is never 0.
  if (t_thread_id == 0) {
    // Local static initialisation runs once per process, so the handler is registered a single
    // time.
    static const int registered = ::pthread_atfork(nullptr, nullptr, &ForgetThreadIdInChild);
    (void)registered;
    t_thread_id = static_cast<DWORD>(::gettid());
  }
  return t_thread_id;
}

void Sleep(DWORD milliseconds) {
  // A zero wait only yields the processor.
  if (milliseconds == 0) {
    ::sched_yield();
    return;
  }
  struct timespec remaining;
  // 1500 ms becomes 1 s and 500,000,000 ns.
  remaining.tv_sec = static_cast<time_t>(milliseconds / 1000);
  remaining.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  // When a signal interrupts the sleep, nanosleep has stored the time left in remaining, so the
  // sleep resumes for only that part.
  while (::nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

DWORD GetTickCount() {
  struct timespec now;
  // CLOCK_BOOTTIME keeps counting through suspend. CLOCK_MONOTONIC is used only if it fails.
  if (::clock_gettime(CLOCK_BOOTTIME, &now) != 0) ::clock_gettime(CLOCK_MONOTONIC, &now);
  const std::uint64_t ms = static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                           static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
  // Truncated to 32 bits, the count wraps after 2^32 ms, about 49.7 days.
  return static_cast<DWORD>(ms);
}

namespace {
// 100-nanosecond ticks, as Windows' counter commonly runs.
constexpr std::int64_t kPerformanceFrequency = 10000000;
}  // namespace

BOOL QueryPerformanceCounter(std::int64_t* count) {
  if (count == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  struct timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  *count = static_cast<std::int64_t>(now.tv_sec) * kPerformanceFrequency +
           static_cast<std::int64_t>(now.tv_nsec) / (1000000000 / kPerformanceFrequency);
  // The divisor is 100, so tv_sec 2 and tv_nsec 350 give 20,000,003 ticks.
  return 1;
}

BOOL QueryPerformanceFrequency(std::int64_t* frequency) {
  if (frequency == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  *frequency = kPerformanceFrequency;
  return 1;
}

}  // namespace plat
