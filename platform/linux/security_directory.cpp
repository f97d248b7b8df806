// The directory-service stand-ins of netapi32, answering from machine.conf's domain.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/linux/fs_internal.h"
#include "platform/security.h"
#include "platform/sysinfo.h"

namespace plat {
namespace {

// Only ASCII letters are folded, so names that differ in the case of other letters do not match.
bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Only ASCII a to z change.
std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// A block with the record and then its texts, each NUL-terminated (byte or wide texts).
template <typename Record, typename Char>
Record* AllocateWithTexts(const std::vector<std::basic_string<Char>>& texts,
                          std::vector<Char*>* placed) {
  // The record's size is rounded up to 16 so the texts start aligned: 48 stays 48 and 50 becomes
  // 64.
  std::size_t bytes = (sizeof(Record) + 15) & ~std::size_t{15};
  const std::size_t offset = bytes;
  for (const auto& text : texts) bytes += (text.size() + 1) * sizeof(Char);
  // One calloc holds the record and its texts, so one NetApiBufferFree of the record releases
  // both.
  char* block = static_cast<char*>(std::calloc(1, bytes));
  if (!block) return nullptr;
  auto* next = reinterpret_cast<Char*>(block + offset);
  for (const auto& text : texts) {
    std::memcpy(next, text.c_str(), (text.size() + 1) * sizeof(Char));
    // placed receives the text addresses in the order of texts; callers index it by position.
    placed->push_back(next);
    next += text.size() + 1;
  }
  // The record is constructed at the block's start, so the returned pointer is the one free
  // expects.
  return new (block) Record{};
}

// A copy of the text in a block of its own (NetApiBufferFree); null when out of memory.
WCHAR* CopyWide(const std::u16string& text) {
  auto* copy = static_cast<WCHAR*>(std::malloc((text.size() + 1) * sizeof(WCHAR)));
  if (copy) std::memcpy(copy, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
  return copy;
}

// Whether the domain names the machine's own: null or empty, its flat or its DNS name.
bool IsMachineDomain(const MachineDomainInfo& machine, const std::string& domain) {
  // A null domain arrives as an empty string and counts as the machine's own; the comparison
  // ignores ASCII case.
  return domain.empty() || EqualNoCase(domain, machine.nt_domain) ||
         EqualNoCase(domain, machine.dns_domain);
}

}  // namespace

DWORD DsGetDcNameA(const char* /*computer*/, const char* domain, GUID* /*domain_guid*/,
                   const char* /*site*/, ULONG32 flags, DOMAIN_CONTROLLER_INFOA** info) {
  if (!info) return ERROR_INVALID_PARAMETER;
  *info = nullptr;
  const MachineDomainInfo machine = GetMachineDomainInfo();
  // Unjoined machines and other domains get ERROR_NO_SUCH_DOMAIN with *info left null.
  if (!machine.joined) return ERROR_NO_SUCH_DOMAIN;
  if (!IsMachineDomain(machine, domain ? domain : "")) return ERROR_NO_SUCH_DOMAIN;
  const bool dns = (flags & DS_RETURN_DNS_NAME) != 0;
  const std::string controller_flat = Upper(machine.controller);
  // placed[0] to placed[5] are assigned by position below, so the order matters. With
  // DS_RETURN_DNS_NAME, controller dc1 in domain corp.test gives two backslashes then
  // dc1.corp.test; without it, two backslashes then DC1.
  std::vector<std::string> texts = {
      "\\\\" + (dns ? machine.controller + "." + machine.dns_domain : controller_flat),
      "\\\\" + controller_flat,
      dns ? machine.dns_domain : machine.nt_domain,
      machine.dns_domain,
      machine.site,
      machine.site,
  };
  std::vector<char*> placed;
  auto* record = AllocateWithTexts<DOMAIN_CONTROLLER_INFOA, char>(texts, &placed);
  if (!record) return ERROR_NOT_ENOUGH_MEMORY;
  record->DomainControllerName = placed[0];
  record->DomainControllerAddress = placed[1];
  // The address is always the upper-cased flat name, hence the NetBIOS type.
  record->DomainControllerAddressType = DS_NETBIOS_ADDRESS;
  record->DomainName = placed[2];
  record->DnsForestName = placed[3];
  record->DcSiteName = placed[4];
  record->ClientSiteName = placed[5];
  record->Flags = DS_DS_FLAG;
  if (dns) record->Flags |= DS_DNS_CONTROLLER_FLAG | DS_DNS_DOMAIN_FLAG | DS_DNS_FOREST_FLAG;
  *info = record;
  return ERROR_SUCCESS;
}

DWORD DsGetSiteNameA(const char* /*computer*/, char** site) {
  if (!site) return ERROR_INVALID_PARAMETER;
  *site = nullptr;
  const MachineDomainInfo machine = GetMachineDomainInfo();
  if (!machine.joined) return ERROR_NO_SUCH_DOMAIN;
  // The text is allocated with malloc so that NetApiBufferFree can release it.
  char* text = static_cast<char*>(std::malloc(machine.site.size() + 1));
  if (!text) return ERROR_NOT_ENOUGH_MEMORY;
  std::memcpy(text, machine.site.c_str(), machine.site.size() + 1);
  *site = text;
  return ERROR_SUCCESS;
}

DWORD NetGetJoinInformation(const WCHAR* server, WCHAR** name, int* status) {
  if (!name || !status) return ERROR_INVALID_PARAMETER;
  *name = nullptr;
  // Only the local machine, meaning a null or empty server, is answered.
  if (server && *server) return ERROR_BAD_NETPATH;
  const MachineDomainInfo machine = GetMachineDomainInfo();
  // Joined machines report their flat domain name and others their workgroup, each converted from
  // UTF-8.
  WCHAR* copy = CopyWide(fs::FromUtf8(machine.joined ? machine.nt_domain : machine.workgroup));
  if (!copy) return ERROR_NOT_ENOUGH_MEMORY;
  *name = copy;
  *status = machine.joined ? NetSetupDomainName : NetSetupWorkgroupName;
  return ERROR_SUCCESS;
}

DWORD DsAddressToSiteNamesExA(const char* /*computer*/, DWORD count, SOCKET_ADDRESS* addresses,
                              char*** site_names, char*** subnet_names) {
  if (!site_names || (count > 0 && !addresses)) return ERROR_INVALID_PARAMETER;
  *site_names = nullptr;
  if (subnet_names) *subnet_names = nullptr;
  const MachineDomainInfo machine = GetMachineDomainInfo();
  if (!machine.joined) return ERROR_NO_SUCH_DOMAIN;
  // One block: the array, then the site's text that every entry points to.
  const std::size_t array_bytes = (sizeof(char*) * count + 15) & ~std::size_t{15};
  // The pointer array is padded to 16 bytes before the site text: with 8-byte pointers, count 3
  // gives 24 bytes, padded to 32.
  char* block = static_cast<char*>(std::calloc(1, array_bytes + machine.site.size() + 1));
  if (!block) return ERROR_NOT_ENOUGH_MEMORY;
  char* site = block + array_bytes;
  std::memcpy(site, machine.site.c_str(), machine.site.size() + 1);
  auto** sites = reinterpret_cast<char**>(block);
  // The addresses are not examined. Every entry names the machine's site, and all entries share
  // one text.
  for (DWORD i = 0; i < count; ++i) sites[i] = site;
  if (subnet_names) {
    // calloc leaves every subnet entry null; a count of 0 still requests one slot.
    auto** subnets = static_cast<char**>(std::calloc(count > 0 ? count : 1, sizeof(char*)));
    if (!subnets) {
      // Freeing the site block here leaves both outputs null and nothing allocated on failure.
      std::free(block);
      return ERROR_NOT_ENOUGH_MEMORY;
    }
    *subnet_names = subnets;
  }
  *site_names = sites;
  return ERROR_SUCCESS;
}

DWORD NetWkstaGetInfo(WCHAR* server, DWORD level, unsigned char** buffer) {
  if (!buffer) return ERROR_INVALID_PARAMETER;
  *buffer = nullptr;
  if (server && *server) return ERROR_BAD_NETPATH;
  if (level != 100) return ERROR_INVALID_LEVEL;
  WCHAR computer[256] = {};
  DWORD size = 256;
  // size goes in as the buffer's capacity and comes back as the name's length, which the u16string
  // below uses.
  if (!GetComputerNameW(computer, &size)) return GetLastError();
  OSVERSIONINFOW version = {};
  version.dwOSVersionInfoSize = sizeof version;
  if (!GetVersionExW(&version)) return GetLastError();
  const MachineDomainInfo machine = GetMachineDomainInfo();
  std::vector<WCHAR*> placed;
  // The computer name comes first and then the domain or workgroup, matching placed[0] and
  // placed[1].
  auto* record = AllocateWithTexts<WKSTA_INFO_100, WCHAR>(
      {std::u16string(computer, size),
       fs::FromUtf8(machine.joined ? machine.nt_domain : machine.workgroup)},
      &placed);
  if (!record) return ERROR_NOT_ENOUGH_MEMORY;
  record->wki100_platform_id = PLATFORM_ID_NT;
  record->wki100_computername = placed[0];
  record->wki100_langroup = placed[1];
  record->wki100_ver_major = version.dwMajorVersion;
  record->wki100_ver_minor = version.dwMinorVersion;
  *buffer = reinterpret_cast<unsigned char*>(record);
  return ERROR_SUCCESS;
}

DWORD NetGetDCName(const WCHAR* server, const WCHAR* domain, unsigned char** buffer) {
  if (!buffer) return ERROR_INVALID_PARAMETER;
  *buffer = nullptr;
  if (server && *server) return ERROR_BAD_NETPATH;
  const MachineDomainInfo machine = GetMachineDomainInfo();
  // The wide domain is converted to UTF-8 so IsMachineDomain can compare it; a null domain means
  // the machine's own.
  if (!machine.joined || !IsMachineDomain(machine, domain ? fs::ToUtf8(domain) : std::string())) {
    return NERR_DCNotFound;
  }
  // The answer is two backslashes followed by the upper-cased controller name.
  WCHAR* copy = CopyWide(fs::FromUtf8("\\\\" + Upper(machine.controller)));
  if (!copy) return ERROR_NOT_ENOUGH_MEMORY;
  *buffer = reinterpret_cast<unsigned char*>(copy);
  return ERROR_SUCCESS;
}

DWORD NetDfsGetClientInfo(WCHAR* entry_path, WCHAR* /*server*/, WCHAR* /*share*/, DWORD /*level*/,
                          unsigned char** buffer) {
  if (!entry_path || !buffer) return ERROR_INVALID_PARAMETER;
  *buffer = nullptr;
  // After checking its arguments, this always reports no such volume.
  return NERR_DfsNoSuchVolume;
}

DWORD NetApiBufferFree(void* buffer) {
  // Each buffer handed out here is a single malloc or calloc block, so free releases it whole. The
  // two arrays from DsAddressToSiteNamesExA each take a call of their own.
  std::free(buffer);
  return ERROR_SUCCESS;
}

}  // namespace plat
