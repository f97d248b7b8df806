// The operating-system version as the program sees it, and whether the machine is 64-bit.
#pragma once

#include <cstdint>
#include <memory>

class OsVersionC {
 public:
  // Platform codes.
  static constexpr std::uint32_t kWin16 = 2;
  static constexpr std::uint32_t kWin32Windows = 3;
  static constexpr std::uint32_t kWin32Nt = 4;

  // Reads the version with GetVersionExA: the extended record, else the basic one (which gives
  // no service pack and no product type).
  OsVersionC();
  ~OsVersionC();
  OsVersionC(const OsVersionC&) = delete;
  OsVersionC& operator=(const OsVersionC&) = delete;

  // 2 "WIN16", 3 "WIN32_WINDOWS", 4 "WIN32_NT" (platform ids 0, 1, 2); 3 for any other id.
  std::uint32_t PlatformCode() const { return platform_code_; }
  // 1 for WIN16 and for NT 3 and before, else 2.
  std::uint32_t Family() const { return family_; }
  // 1 workstation, 2 domain controller, 3 server, 0 when not reported.
  std::uint32_t ProductType() const { return product_type_; }
  std::uint32_t MajorVersion() const { return major_; }
  std::uint32_t MinorVersion() const { return minor_; }
  std::uint32_t ServicePackMajor() const { return service_pack_major_; }
  std::uint32_t ServicePackMinor() const { return service_pack_minor_; }
  // "WIN16", "WIN32_WINDOWS", "WIN32_NT", or null for another platform id.
  const char* PlatformName() const { return platform_name_.get(); }

 private:
  std::uint32_t platform_code_ = 0;
  std::uint32_t family_ = 0;
  std::uint32_t product_type_ = 0;
  std::uint32_t major_ = 0;
  std::uint32_t minor_ = 0;
  std::uint32_t service_pack_major_ = 0;
  std::uint32_t service_pack_minor_ = 0;
  std::unique_ptr<char[]> platform_name_;
};

// The process-wide version, read on first use and kept.
const OsVersionC& GetOsVersion();

// True on the NT family from version 5.1 on.
bool IsNt51OrLater(const OsVersionC& version);

// True when kernel32.dll's GetNativeSystemInfo exists and reports an AMD64 processor.
bool IsNative64BitSystem();
