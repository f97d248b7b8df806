// The machine's own WMI classes, read from the kernel and the layer each time they are asked
// for: processors from /proc/cpuinfo, memory from /proc/meminfo, logical disks from the drive
// mapping and statvfs, the operating system from the Windows version the layer reports.
#include <sys/time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "platform/fs.h"
#include "platform/linux/wmi_internal.h"
#include "platform/locale.h"
#include "platform/machine.h"
#include "platform/security.h"
#include "platform/sysinfo.h"
#include "platform/text.h"

namespace plat::wmi_internal {
namespace {

// Cuts spaces and tabs from the front, and also carriage returns from the back, so " 3400.000\r"
// becomes "3400.000". A text of only blanks gives an empty string.
std::string Trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  const std::size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// ---- /proc/cpuinfo ------------------------------------------------------------------------------

// One "processor" block of /proc/cpuinfo, as far as the classes use it.
struct CpuEntry {
  std::string processor;
  std::string vendor;
  std::string model;
  std::string package;  // "physical id"; empty where the kernel gives none (one package)
  std::string core;     // "core id"
  std::string mhz;      // "cpu MHz"
};

std::vector<CpuEntry> ReadCpuInfo() {
  std::vector<CpuEntry> entries;
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    // Lines without a colon are skipped, such as the empty lines between blocks. The name and
    // value are trimmed separately, so "model name\t: Foo" gives the name "model name".
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string name = Trimmed(line.substr(0, colon));
    const std::string value = Trimmed(line.substr(colon + 1));
    // Each "processor" line opens a new entry. Every later field lands in the newest entry until
    // the next "processor" line. Fields that come before the first "processor" line are dropped,
    // by the empty() check below.
    if (name == "processor") {
      entries.emplace_back();
      entries.back().processor = value;
      continue;
    }
    if (entries.empty()) continue;
    CpuEntry& entry = entries.back();
    if (name == "vendor_id") entry.vendor = value;
    if (name == "model name") entry.model = value;
    if (name == "physical id") entry.package = value;
    if (name == "core id") entry.core = value;
    if (name == "cpu MHz") entry.mhz = value;
  }
  return entries;
}

// One processor package: its logical processors in the order of /proc/cpuinfo.
struct Package {
  std::string id;
  std::vector<const CpuEntry*> processors;
};

// Groups entries by their "physical id" and keeps packages in the order of first appearance. All
// entries with an empty id share one package. The Package records point into `entries`, so that
// vector must outlive the result. In ReadProcessors the vector is a local that outlives the loop.
std::vector<Package> Packages(const std::vector<CpuEntry>& entries) {
  std::vector<Package> packages;
  for (const CpuEntry& entry : entries) {
    Package* found = nullptr;
    for (Package& package : packages) {
      // The scan does not stop at a match. Ids within `packages` are unique, so at most one
      // matches.
      if (package.id == entry.package) found = &package;
    }
    if (found == nullptr) {
      packages.push_back(Package{entry.package, {}});
      found = &packages.back();
    }
    found->processors.push_back(&entry);
  }
  return packages;
}

// A clock speed in MHz: the kernel's highest frequency of the processor, else its current one
// from /proc/cpuinfo; 0 when neither is known.
std::uint64_t MaxClockMhz(const CpuEntry& entry) {
  std::ifstream in("/sys/devices/system/cpu/cpu" + entry.processor + "/cpufreq/cpuinfo_max_freq");
  unsigned long long khz = 0;
  // kHz are rounded to the nearest MHz: 2599999 gives (2599999+500)/1000 = 2600. A missing or
  // unreadable file, or a zero, falls through to the cpuinfo text.
  if (in >> khz && khz > 0) return (khz + 500) / 1000;
  // strtod reads the leading number, so "3400.123" rounds to 3400. An empty text gives 0.
  return static_cast<std::uint64_t>(std::llround(std::strtod(entry.mhz.c_str(), nullptr)));
}

WORD NativeArchitecture() {
  SYSTEM_INFO info{};
  GetNativeSystemInfo(&info);
  return info.wProcessorArchitecture;
}

bool Is64Bit(WORD architecture) {
  return architecture == PROCESSOR_ARCHITECTURE_AMD64 ||
         architecture == PROCESSOR_ARCHITECTURE_ARM64 ||
         architecture == PROCESSOR_ARCHITECTURE_IA64;
}

// Makes one Win32_Processor instance per package, not per logical processor. The name, vendor and
// clock speeds come from the package's first entry.
std::vector<WmiInstance> ReadProcessors() {
  const std::vector<CpuEntry> entries = ReadCpuInfo();
  const WORD architecture = NativeArchitecture();
  const std::uint64_t width = Is64Bit(architecture) ? 64 : 32;
  std::vector<WmiInstance> instances;
  // DeviceIDs are numbered in package order: CPU0, CPU1, and so on.
  int number = 0;
  for (const Package& package : Packages(entries)) {
    const CpuEntry& first = *package.processors.front();
    // Where the kernel names no cores (core id), each logical processor counts as one.
    std::set<std::string> cores;
    for (const CpuEntry* entry : package.processors) {
      if (!entry->core.empty()) cores.insert(entry->core);
    }
    // Four entries with core ids 0, 1, 0, 1 give 2 cores and 4 logical processors. Four entries
    // without core ids give 4 cores.
    const std::size_t core_count = cores.empty() ? package.processors.size() : cores.size();
    WmiInstance instance;
    instance.class_name = "Win32_Processor";
    instance.keys = {"DeviceID"};
    instance.Set("DeviceID", TextValue("CPU" + std::to_string(number++)));
    instance.Set("Name", TextValue(first.model));
    instance.Set("Manufacturer", TextValue(first.vendor));
    instance.Set("NumberOfCores", UnsignedValue(core_count, CIM_UINT32));
    instance.Set("NumberOfLogicalProcessors", UnsignedValue(package.processors.size(), CIM_UINT32));
    const std::uint64_t max_mhz = MaxClockMhz(first);
    const std::uint64_t current_mhz =
        static_cast<std::uint64_t>(std::llround(std::strtod(first.mhz.c_str(), nullptr)));
    instance.Set("MaxClockSpeed", UnsignedValue(max_mhz, CIM_UINT32));
    // When cpuinfo gives no current speed, or gives one that rounds to 0, the maximum stands in
    // for it.
    instance.Set("CurrentClockSpeed",
                 UnsignedValue(current_mhz != 0 ? current_mhz : max_mhz, CIM_UINT32));
    instance.Set("Architecture", UnsignedValue(architecture, CIM_UINT16));
    instance.Set("AddressWidth", UnsignedValue(width, CIM_UINT16));
    instance.Set("DataWidth", UnsignedValue(width, CIM_UINT16));
    instance.Set("ProcessorType", UnsignedValue(3, CIM_UINT16));  // a central processor
    instances.push_back(std::move(instance));
  }
  return instances;
}

// ---- /proc/meminfo ------------------------------------------------------------------------------

// The kB values of /proc/meminfo by name ("MemTotal", ...).
std::map<std::string, std::uint64_t> ReadMemInfo() {
  // Maps each name before the colon to the number after it. strtoull skips the leading blanks and
  // stops at " kB", so "MemTotal:    16318480 kB" gives 16318480. A repeated name keeps its last
  // value.
  std::map<std::string, std::uint64_t> values;
  std::ifstream in("/proc/meminfo");
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    values[line.substr(0, colon)] = std::strtoull(line.c_str() + colon + 1, nullptr, 10);
  }
  return values;
}

std::string ComputerName() {
  char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = sizeof name;
  // On success `size` holds the length that was written, so the string is cut to the name. On
  // failure the name is empty.
  return GetComputerNameA(name, &size) ? std::string(name, size) : std::string();
}

// The domain fields depend on whether nt_domain is set. If it is, Domain is the DNS domain and
// Workgroup is null. Otherwise both hold the workgroup.
std::vector<WmiInstance> ReadComputerSystem() {
  const std::vector<CpuEntry> entries = ReadCpuInfo();
  const std::map<std::string, std::uint64_t> memory = ReadMemInfo();
  const MachineDomainInfo domain = GetMachineDomainInfo();
  const bool joined = !domain.nt_domain.empty();
  const WORD architecture = NativeArchitecture();
  const char* system_type = architecture == PROCESSOR_ARCHITECTURE_AMD64   ? "x64-based PC"
                            : architecture == PROCESSOR_ARCHITECTURE_ARM64 ? "ARM64-based PC"
                            : architecture == PROCESSOR_ARCHITECTURE_IA64  ? "Itanium-based PC"
                                                                           : "X86-based PC";
  WmiInstance instance;
  instance.class_name = "Win32_ComputerSystem";
  instance.keys = {"Name"};
  const std::string name = ComputerName();
  instance.Set("Name", TextValue(name));
  instance.Set("Caption", TextValue(name));
  instance.Set("Domain", TextValue(joined ? domain.dns_domain : domain.workgroup));
  instance.Set("PartOfDomain", BooleanValue(joined));
  instance.Set("Workgroup", joined ? NullValue(CIM_STRING) : TextValue(domain.workgroup));
  // NumberOfProcessors counts packages, grouped as Packages does. NumberOfLogicalProcessors counts
  // cpuinfo entries.
  instance.Set("NumberOfProcessors", UnsignedValue(Packages(entries).size(), CIM_UINT32));
  instance.Set("NumberOfLogicalProcessors", UnsignedValue(entries.size(), CIM_UINT32));
  const auto total = memory.find("MemTotal");
  // meminfo gives kB, and this property is in bytes, so 16318480 kB becomes 16710123520.
  // TotalVisibleMemorySize in ReadOperatingSystem keeps kB.
  instance.Set("TotalPhysicalMemory", total == memory.end()
                                          ? NullValue(CIM_UINT64)
                                          : UnsignedValue(total->second * 1024, CIM_UINT64));
  instance.Set("SystemType", TextValue(system_type));
  return {instance};
}

// ---- Logical disks ------------------------------------------------------------------------------

constexpr std::uint64_t kLocalDisk = 3;
constexpr std::uint64_t kNetworkDrive = 4;
constexpr std::uint64_t kFixedHardDisk = 12;

std::vector<WmiInstance> ReadLogicalDisks() {
  std::vector<WmiInstance> instances;
  // Bit 0 of the mask is A, bit 2 is C, and so on. Only letters whose bit is set get an instance.
  const DWORD drives = GetLogicalDrives();
  for (int index = 0; index < 26; ++index) {
    if ((drives & (1u << index)) == 0) continue;
    // The letter is upper case for DeviceID and the root path. The lower-case form builds the
    // machine.conf key, such as "drive_d_user". C is never treated as a network drive, even when
    // that key exists.
    const char letter = static_cast<char>('A' + index);
    const std::string device = std::string(1, letter) + ":";
    const char lower = static_cast<char>('a' + index);
    // A drive that machine.conf maps for one user stands for a network drive of that logon.
    const bool network =
        MachineConfValue(std::string("drive_") + lower + "_user").has_value() && letter != 'C';
    WmiInstance instance;
    instance.class_name = "Win32_LogicalDisk";
    instance.keys = {"DeviceID"};
    instance.Set("DeviceID", TextValue(device));
    instance.Set("Name", TextValue(device));
    instance.Set("Caption", TextValue(device));
    instance.Set("Description", TextValue(network ? "Network Connection" : "Local Fixed Disk"));
    instance.Set("DriveType", UnsignedValue(network ? kNetworkDrive : kLocalDisk, CIM_UINT32));
    instance.Set("MediaType",
                 network ? NullValue(CIM_UINT32) : UnsignedValue(kFixedHardDisk, CIM_UINT32));
    // Builds a root such as "D:\". The sizes are the drive's total bytes and its total free bytes.
    // The caller-available count is not asked for. If the query fails, both properties are null
    // rather than absent.
    const std::u16string root = {static_cast<char16_t>(letter), u':', u'\\'};
    std::uint64_t total = 0;
    std::uint64_t free = 0;
    if (GetDiskFreeSpaceExW(root.c_str(), nullptr, &total, &free)) {
      instance.Set("Size", UnsignedValue(total, CIM_UINT64));
      instance.Set("FreeSpace", UnsignedValue(free, CIM_UINT64));
    } else {
      instance.Set("Size", NullValue(CIM_UINT64));
      instance.Set("FreeSpace", NullValue(CIM_UINT64));
    }
    instances.push_back(std::move(instance));
  }
  return instances;
}

// ---- The operating system -----------------------------------------------------------------------

// A time as CIM writes it in the local zone: yyyymmddHHMMSS.mmmmmm and the offset from UTC in
// minutes, signed, three digits.
std::string CimDateTime(std::time_t seconds, long microseconds) {
  std::tm local{};
  if (::localtime_r(&seconds, &local) == nullptr) return std::string();
  // tm_gmtoff is in seconds east of UTC. An offset of 3600 gives 60, written "+060", and -19800
  // gives -330, written "-330". If localtime_r fails, the result is an empty text.
  const long offset = local.tm_gmtoff / 60;
  char text[64];
  std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d.%06ld%c%03ld", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                microseconds, offset < 0 ? '-' : '+', offset < 0 ? -offset : offset);
  return text;
}

// The machine's start from the kernel's boot time (btime of /proc/stat); nothing when unknown.
std::optional<std::time_t> BootTime() {
  // Reads whitespace-separated words until "btime", then takes the next number as seconds since
  // the epoch. If that number does not read, the result is nothing.
  std::ifstream in("/proc/stat");
  std::string word;
  while (in >> word) {
    if (word == "btime") {
      long long seconds = 0;
      if (in >> seconds) return static_cast<std::time_t>(seconds);
      break;
    }
  }
  return std::nullopt;
}

// The product name a standard installation of the version shows.
std::string OsCaption(const OSVERSIONINFOEXW& version) {
  // Any product type other than 1 takes the server column of the table below.
  const bool server = version.wProductType != 1;  // VER_NT_WORKSTATION
  const DWORD major = version.dwMajorVersion;
  const DWORD minor = version.dwMinorVersion;
  // Platform 1 picks a name by minor version alone: 90 or more, then 10 or more, otherwise the
  // oldest.
  if (version.dwPlatformId == 1) {
    if (minor >= 90) return "Microsoft Windows Millennium Edition";
    return minor >= 10 ? "Microsoft Windows 98" : "Microsoft Windows 95";
  }
  struct Name {
    DWORD major;
    DWORD minor;
    const char* workstation;
    const char* server;
  };
  static constexpr Name kNames[] = {
      {4, 0, "Microsoft Windows NT Workstation", "Microsoft Windows NT Server"},
      {5, 0, "Microsoft Windows 2000 Professional", "Microsoft Windows 2000 Server"},
      {5, 1, "Microsoft Windows XP Professional", "Microsoft Windows XP Professional"},
      {5, 2, "Microsoft Windows XP Professional x64 Edition",
       "Microsoft(R) Windows(R) Server 2003, Standard Edition"},
      {6, 0, "Microsoft Windows Vista Business", "Microsoft Windows Server 2008 Standard"},
      {6, 1, "Microsoft Windows 7 Professional", "Microsoft Windows Server 2008 R2 Standard"},
      {6, 2, "Microsoft Windows 8 Pro", "Microsoft Windows Server 2012 Standard"},
      {6, 3, "Microsoft Windows 8.1 Pro", "Microsoft Windows Server 2012 R2 Standard"},
      {10, 0, "Microsoft Windows 10 Pro", "Microsoft Windows Server 2016 Standard"},
  };
  // Needs an exact major and minor match. For example, 6.1 with product type 1 gives "Microsoft
  // Windows 7 Professional", and an unlisted pair gives "Microsoft Windows".
  for (const Name& name : kNames) {
    if (name.major == major && name.minor == minor) return server ? name.server : name.workstation;
  }
  return "Microsoft Windows";
}

std::vector<WmiInstance> ReadOperatingSystem() {
  OSVERSIONINFOEXW version{};
  version.dwOSVersionInfoSize = sizeof version;
  // A refused extended query is retried with the basic record. Its fields are copied into a zeroed
  // extended record, so the service pack numbers and the suite mask stay 0.
  if (!GetVersionExW(&version)) {
    // A version without the extended record: a workstation, service pack numbers unknown.
    OSVERSIONINFOW basic{};
    basic.dwOSVersionInfoSize = sizeof basic;
    GetVersionExW(&basic);
    version = OSVERSIONINFOEXW{};
    version.dwMajorVersion = basic.dwMajorVersion;
    version.dwMinorVersion = basic.dwMinorVersion;
    version.dwBuildNumber = basic.dwBuildNumber;
    version.dwPlatformId = basic.dwPlatformId;
    std::copy(std::begin(basic.szCSDVersion), std::end(basic.szCSDVersion), version.szCSDVersion);
    version.wProductType = 1;
  }
  const std::map<std::string, std::uint64_t> memory = ReadMemInfo();
  const std::string caption = OsCaption(version);
  const std::string csd = Utf8OfWide(std::u16string_view(version.szCSDVersion));
  // Only the low 16 bits count, so a build field of 0x11DB1 reads as 7601. That build is used both
  // in Version and in BuildNumber.
  const std::string build = std::to_string(version.dwBuildNumber & 0xFFFF);

  WmiInstance instance;
  instance.class_name = "Win32_OperatingSystem";
  instance.singleton = true;
  instance.Set("Caption", TextValue(caption));
  // The caption, Windows directory and partition, joined by '|'.
  instance.Set("Name", TextValue(caption + "|C:\\Windows|\\Device\\Harddisk0\\Partition1"));
  instance.Set("Version", TextValue(std::to_string(version.dwMajorVersion) + "." +
                                    std::to_string(version.dwMinorVersion) + "." + build));
  instance.Set("BuildNumber", TextValue(build));
  instance.Set("CSDVersion", csd.empty() ? NullValue(CIM_STRING) : TextValue(csd));
  instance.Set("ServicePackMajorVersion", UnsignedValue(version.wServicePackMajor, CIM_UINT16));
  instance.Set("ServicePackMinorVersion", UnsignedValue(version.wServicePackMinor, CIM_UINT16));
  // WINNT, or WIN95 and WIN98 (Millennium counts as 98).
  const std::uint64_t os_type =
      version.dwPlatformId == 2 ? 18 : (version.dwMinorVersion >= 10 ? 17 : 16);
  instance.Set("OSType", UnsignedValue(os_type, CIM_UINT16));
  instance.Set("ProductType", UnsignedValue(version.wProductType, CIM_UINT32));
  instance.Set("SuiteMask", UnsignedValue(version.wSuiteMask, CIM_UINT32));
  instance.Set("OSLanguage", UnsignedValue(GetSystemDefaultUILanguage(), CIM_UINT32));
  char locale[8];
  // The LCID as four lower-case hex digits, so 0x409 gives "0409".
  std::snprintf(locale, sizeof locale, "%04x", static_cast<unsigned>(GetSystemDefaultLCID()));
  instance.Set("Locale", TextValue(locale));
  instance.Set("CodeSet", TextValue(std::to_string(GetACP())));
  instance.Set("Manufacturer", TextValue("Microsoft Corporation"));
  instance.Set("CSName", TextValue(ComputerName()));
  instance.Set("WindowsDirectory", TextValue("C:\\Windows"));
  instance.Set("SystemDirectory", TextValue("C:\\Windows\\System32"));
  instance.Set("SystemDrive", TextValue("C:"));
  instance.Set("Primary", BooleanValue(true));
  const auto total = memory.find("MemTotal");
  auto available = memory.find("MemAvailable");
  // MemAvailable is used when meminfo has it, else MemFree. Both memory sizes here stay in kB.
  if (available == memory.end()) available = memory.find("MemFree");
  instance.Set("TotalVisibleMemorySize", total == memory.end()
                                             ? NullValue(CIM_UINT64)
                                             : UnsignedValue(total->second, CIM_UINT64));
  instance.Set("FreePhysicalMemory", available == memory.end()
                                         ? NullValue(CIM_UINT64)
                                         : UnsignedValue(available->second, CIM_UINT64));
  const std::optional<std::time_t> boot = BootTime();
  // Boot time carries no sub-second part. LocalDateTime below is read fresh on each call, with
  // microseconds.
  instance.Set("LastBootUpTime",
               boot ? TextValue(CimDateTime(*boot, 0), CIM_DATETIME) : NullValue(CIM_DATETIME));
  struct timeval now {};
  ::gettimeofday(&now, nullptr);
  instance.Set("LocalDateTime", TextValue(CimDateTime(now.tv_sec, now.tv_usec), CIM_DATETIME));
  return {instance};
}

// Ties a class name to the function that builds its instances. Nothing is cached: each lookup
// reads /proc and the other sources again.
struct MachineClass {
  const char* name;
  std::vector<WmiInstance> (*read)();
};

constexpr MachineClass kMachineClasses[] = {
    {"Win32_Processor", ReadProcessors},
    {"Win32_ComputerSystem", ReadComputerSystem},
    {"Win32_LogicalDisk", ReadLogicalDisks},
    {"Win32_OperatingSystem", ReadOperatingSystem},
};

}  // namespace

std::optional<std::vector<WmiInstance>> ReadMachineClass(std::string_view class_name) {
  for (const MachineClass& entry : kMachineClasses) {
    // Class names match without regard to ASCII case, and the first match wins. A known class can
    // still give an empty vector, for example when no drive bits are set. That is different from
    // the nothing returned for a class that is not in the table.
    if (EqualsIgnoringAsciiCase(entry.name, class_name)) return entry.read();
  }
  return std::nullopt;
}

}  // namespace plat::wmi_internal
