/*
 * Reads the operating-system version and turns the platform id into a code, a family and a name.
 * The constructor first asks GetVersionExA for the extended record. If that call fails, it falls
 * back to the basic record, which leaves the service pack and the product type at zero.
 * GetOsVersion keeps one instance for the whole process. IsNt51OrLater and IsNative64BitSystem
 * derive their answers from that instance and from kernel32.
 */
#include "common/runtime/os_version.h"

#include "common/runtime/c_text.h"
#include "common/runtime/dyn_load.h"
#include "platform/sysinfo.h"

OsVersionC::OsVersionC() {
  plat::OSVERSIONINFOEXA info{};
  info.dwOSVersionInfoSize = sizeof(plat::OSVERSIONINFOEXA);
  std::uint32_t platform_id = 0;
  if (plat::GetVersionExA(&info)) {
    major_ = info.dwMajorVersion;
    minor_ = info.dwMinorVersion;
    service_pack_major_ = info.wServicePackMajor;
    service_pack_minor_ = info.wServicePackMinor;
    // Product types outside the workstation-to-server range stay 0, which reads as "not reported".
    if (info.wProductType >= plat::VER_NT_WORKSTATION && info.wProductType <= plat::VER_NT_SERVER) {
      product_type_ = info.wProductType;
    }
    platform_id = info.dwPlatformId;
  } else {
    plat::OSVERSIONINFOA basic{};
    basic.dwOSVersionInfoSize = sizeof(plat::OSVERSIONINFOA);
    plat::GetVersionExA(&basic);
    major_ = basic.dwMajorVersion;
    minor_ = basic.dwMinorVersion;
    platform_id = basic.dwPlatformId;
  }
  switch (platform_id) {
    case plat::VER_PLATFORM_WIN32s:
      platform_code_ = kWin16;
      family_ = 1;
      platform_name_ = DuplicateText("WIN16");
      break;
    case plat::VER_PLATFORM_WIN32_WINDOWS:
      platform_code_ = kWin32Windows;
      family_ = 2;
      platform_name_ = DuplicateText("WIN32_WINDOWS");
      break;
    case plat::VER_PLATFORM_WIN32_NT:
      platform_code_ = kWin32Nt;
      // NT 3.51 gives family 1, and NT 4.0 or later gives family 2.
      family_ = major_ > 3 ? 2 : 1;
      platform_name_ = DuplicateText("WIN32_NT");
      break;
    // Any other id gets code 3 and family 2 but no name, so PlatformName returns null.
    default:
      platform_code_ = kWin32Windows;
      family_ = 2;
      break;
  }
}

OsVersionC::~OsVersionC() = default;

const OsVersionC& GetOsVersion() {
  // The object is never deleted, so the reference stays valid even during static destruction. A
  // function-local static is initialised only once.
  static const OsVersionC* version = new OsVersionC;  // kept until the process ends
  return *version;
}

bool IsNt51OrLater(const OsVersionC& version) {
  if (version.PlatformCode() != OsVersionC::kWin32Nt) return false;
  // 5.0 gives false, 5.1 gives true and 6.0 gives true; a non-NT platform is always false.
  return version.MajorVersion() > 5 || (version.MajorVersion() == 5 && version.MinorVersion() > 0);
}

bool IsNative64BitSystem() {
  // GetNativeSystemInfo is looked up at run time. When the library or the export is missing, the
  // answer is false rather than a failed call.
  DynLoadC kernel32(StringC::FromText("kernel32.dll", kEncAscii), false);
  auto get_native_system_info = reinterpret_cast<void (*)(plat::SYSTEM_INFO*)>(
      kernel32.GetProcAddress("GetNativeSystemInfo"));
  if (!get_native_system_info) return false;
  plat::SYSTEM_INFO info{};
  get_native_system_info(&info);
  return info.wProcessorArchitecture == plat::PROCESSOR_ARCHITECTURE_AMD64;
}
