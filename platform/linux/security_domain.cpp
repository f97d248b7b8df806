// Account names, the machine's domain from machine.conf, and the stand-ins of the
// local security authority (advapi32, secur32) and GetComputerNameExW.
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "platform/linux/fs_internal.h"
#include "platform/machine.h"
#include "platform/process.h"
#include "platform/security.h"
#include "platform/sysinfo.h"

namespace plat {
namespace {

using fs::FromUtf8;

// The one local policy handle; its address is the handle.
int g_policy_handle_tag;

// Logon ids are the token's uid plus this base, with HighPart 0, so uid 1001 becomes LowPart 2001
// and LsaGetLogonSessionData subtracts it back; a LowPart below it names no session.
constexpr DWORD kLogonIdBase = 1000;

// Only ASCII letters change, so the domain and host comparisons made with it ignore case for ASCII
// names alone.
std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// A key that machine.conf lacks reads as the empty text, which GetMachineDomainInfo treats as
// unset and replaces with its default.
std::string ConfText(std::string_view key) {
  std::optional<std::string> value = MachineConfValue(key);
  return value ? *value : std::string();
}

// GetComputerNameW sets size to the characters written, without the NUL; if the call fails the
// name falls back to "LOCALHOST".
std::string ComputerNetBiosName() {
  WCHAR buffer[MAX_COMPUTERNAME_LENGTH + 1];
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  if (!GetComputerNameW(buffer, &size)) return "LOCALHOST";
  return fs::ToUtf8(std::u16string_view(buffer, size));
}

// The node name is cut at its first dot and lowercased, so "Web01.corp.example" gives "web01"; a
// failed uname or an empty name gives "localhost".
std::string DnsHostName() {
  struct utsname uts;
  std::string host = ::uname(&uts) == 0 ? uts.nodename : "";
  host = host.substr(0, host.find('.'));
  return host.empty() ? "localhost" : Lower(host);
}

// The "DC=example,DC=com" form of a DNS domain.
std::string DomainDn(const std::string& dns_domain) {
  // Empty labels are skipped: "corp..example." gives "DC=corp,DC=example", and an empty domain
  // gives an empty text because the one pass finds dot == start.
  std::string dn;
  std::size_t start = 0;
  while (start <= dns_domain.size()) {
    std::size_t dot = dns_domain.find('.', start);
    if (dot == std::string::npos) dot = dns_domain.size();
    if (dot > start) {
      if (!dn.empty()) dn += ',';
      dn += "DC=" + dns_domain.substr(start, dot - start);
    }
    start = dot + 1;
  }
  return dn;
}

// The domain's SID text: the machine's SID domain stands in for it.
std::string DomainSidText() { return "S-1-5-21-" + MachineSidDomain(); }

// Sizes count WCHARs. When the buffer is null or too small, *size gets the length plus the NUL; on
// success it gets the length without the NUL. For "HOST", *size must be at least 5 and comes back
// as 4.
BOOL CopyWide(const std::u16string& text, WCHAR* buffer, DWORD* size, DWORD too_small_error) {
  if (!size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (!buffer || *size < text.size() + 1) {
    *size = static_cast<DWORD>(text.size() + 1);
    SetLastError(too_small_error);
    return 0;
  }
  std::memcpy(buffer, text.data(), text.size() * sizeof(WCHAR));
  buffer[text.size()] = 0;
  *size = static_cast<DWORD>(text.size());
  return 1;
}

// One block that holds a record and its texts, freed with one call: the record first, then the
// texts, each with a NUL.
class RecordBlock {
 public:
  // Use follows a fixed order: Reserve every text, Allocate once, then Fill or FillBytes in any
  // order whose total stays within what was reserved.
  explicit RecordBlock(std::size_t record_size) : record_size_(record_size) {}

  // Reserves room for a text; Fill places it.
  void Reserve(const std::u16string& text) { texts_ += text.size() + 1; }

  template <typename Record>
  Record* Allocate() {
    // The 64 spare bytes cover the up to 15 bytes of padding that the 16-byte alignment of the
    // texts adds. calloc zeroes the block, so unfilled fields start at zero.
    const std::size_t bytes = record_size_ + texts_ * sizeof(WCHAR) + 64;
    block_ = static_cast<char*>(std::calloc(1, bytes));
    if (!block_) return nullptr;
    next_ = reinterpret_cast<WCHAR*>(block_ + ((record_size_ + 15) & ~std::size_t{15}));
    // The record is constructed in place at the block's start. The block's address is the one that
    // LsaFreeReturnBuffer or LsaFreeMemory later frees with std::free.
    return new (block_) Record{};
  }

  // Length counts bytes without the NUL and MaximumLength counts them with it, so "ab" gives 4 and
  // 6. Buffer points into the same block, so it lives exactly as long as the record.
  void Fill(const std::u16string& text, LSA_UNICODE_STRING* out) {
    std::memcpy(next_, text.data(), text.size() * sizeof(WCHAR));
    next_[text.size()] = 0;
    out->Buffer = next_;
    out->Length = static_cast<USHORT>(text.size() * sizeof(WCHAR));
    out->MaximumLength = static_cast<USHORT>(out->Length + sizeof(WCHAR));
    next_ += text.size() + 1;
  }

  // A NUL-terminated byte text in the block (the SIDs); reserved as wide characters.
  char* FillBytes(const std::string& text) {
    // The bytes take text.size() / 2 + 1 WCHAR slots, which always holds the text and its NUL: a
    // 5-byte text gets 3 slots, or 6 bytes.
    char* out = reinterpret_cast<char*>(next_);
    std::memcpy(out, text.c_str(), text.size() + 1);
    next_ += text.size() / sizeof(WCHAR) + 1;
    return out;
  }

 private:
  std::size_t record_size_;
  std::size_t texts_ = 0;
  char* block_ = nullptr;
  WCHAR* next_ = nullptr;
};

}  // namespace

// ---- Accounts -----------------------------------------------------------------------------------

bool LookUpAccountOfSid(std::string_view sid, std::string* name, std::string* domain) {
  // Only SIDs that map to a uid are accounts here. uid 0 is reported as the built-in LocalSystem
  // account, whether or not it has a user-database entry.
  std::optional<UserId> uid = UidOfSidText(sid);
  if (!uid) return false;
  if (*uid == 0) {
    if (name) *name = "SYSTEM";
    if (domain) *domain = "NT AUTHORITY";
    return true;
  }
  if (!UserExists(*uid)) return false;
  const MachineDomainInfo info = GetMachineDomainInfo();
  if (name) *name = AccountNameOfUid(*uid);
  // A joined machine names its accounts in the NT domain; otherwise the computer's NetBIOS name
  // serves as the account domain.
  if (domain) *domain = info.joined ? info.nt_domain : ComputerNetBiosName();
  return true;
}

// ---- The machine's domain -----------------------------------------------------------------------

MachineDomainInfo GetMachineDomainInfo() {
  MachineDomainInfo info;
  // Each key that is missing or empty gets a default. The machine counts as joined only when the
  // domain key is set.
  info.workgroup = ConfText("workgroup");
  if (info.workgroup.empty()) info.workgroup = "WORKGROUP";
  info.site = ConfText("site");
  if (info.site.empty()) info.site = "Default-First-Site-Name";
  info.nt_domain = Upper(ConfText("domain"));
  // On a machine that is not joined, dns_domain and controller keep MachineDomainInfo's defaults.
  if (info.nt_domain.empty()) return info;
  info.joined = true;
  info.dns_domain = Lower(ConfText("dns_domain"));
  // With domain=Corp and no dns_domain key, nt_domain is "CORP" and dns_domain is "corp".
  if (info.dns_domain.empty()) info.dns_domain = Lower(info.nt_domain);
  info.controller = Lower(ConfText("domain_controller"));
  if (info.controller.empty()) info.controller = "dc";
  return info;
}

BOOL GetComputerNameExW(int format, WCHAR* buffer, DWORD* size) {
  const MachineDomainInfo info = GetMachineDomainInfo();
  std::string name;
  switch (format) {
    case ComputerNameNetBIOS:
    case ComputerNamePhysicalNetBIOS:
      name = ComputerNetBiosName();
      break;
    case ComputerNameDnsHostname:
    case ComputerNamePhysicalDnsHostname:
      name = DnsHostName();
      break;
    case ComputerNameDnsDomain:
    case ComputerNamePhysicalDnsDomain:
      name = info.dns_domain;
      break;
    case ComputerNameDnsFullyQualified:
    case ComputerNamePhysicalDnsFullyQualified:
      name = DnsHostName();
      // On a joined machine this gives "web01.corp.example"; otherwise only the host name.
      if (info.joined) name += "." + info.dns_domain;
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
  }
  return CopyWide(FromUtf8(name), buffer, size, ERROR_MORE_DATA);
}

// ---- Local security authority -------------------------------------------------------------------

LUID CurrentTokenLogonId() {
  LUID id{};
  // uid 1001 gives the logon id 2001.
  id.LowPart = CurrentTokenUid() + kLogonIdBase;
  return id;
}

NTSTATUS LsaGetLogonSessionData(LUID* logon_id, SECURITY_LOGON_SESSION_DATA** data) {
  if (!logon_id || !data) return STATUS_INVALID_PARAMETER;
  *data = nullptr;
  if (logon_id->HighPart != 0 || logon_id->LowPart < kLogonIdBase) {
    return STATUS_NO_SUCH_LOGON_SESSION;
  }
  // The inverse of CurrentTokenLogonId: LowPart 2001 gives uid 1001. A uid with no account, other
  // than 0, fails the lookup below.
  const UserId uid = logon_id->LowPart - kLogonIdBase;
  std::string name, domain;
  if (!LookUpAccountOfSid(SidTextOfUid(uid), &name, &domain)) return STATUS_NO_SUCH_LOGON_SESSION;
  const MachineDomainInfo info = GetMachineDomainInfo();
  // LocalSystem and local accounts log on at this computer; domain accounts at the controller.
  const bool domain_account = info.joined && uid != 0;
  // The texts are LogonDomain, the logon server and the DNS domain. Local sessions name the
  // computer and have an empty DNS domain; domain sessions name the controller in capitals, e.g.
  // "DC".
  const std::u16string texts[] = {
      FromUtf8(name), FromUtf8(domain),
      FromUtf8(domain_account ? Upper(info.controller) : ComputerNetBiosName()),
      FromUtf8(domain_account ? info.dns_domain : std::string())};
  RecordBlock block(sizeof(SECURITY_LOGON_SESSION_DATA));
  // All four texts are reserved before Allocate sizes the block. Filling a text that was not
  // reserved would write past it.
  for (const std::u16string& text : texts) block.Reserve(text);
  auto* record = block.Allocate<SECURITY_LOGON_SESSION_DATA>();
  if (!record) return STATUS_INVALID_PARAMETER;
  record->Size = sizeof(SECURITY_LOGON_SESSION_DATA);
  record->LogonId = *logon_id;
  block.Fill(texts[0], &record->UserName);
  block.Fill(texts[1], &record->LogonDomain);
  block.Fill(texts[2], &record->LogonServer);
  block.Fill(texts[3], &record->DnsDomainName);
  *data = record;
  return STATUS_SUCCESS;
}

NTSTATUS LsaFreeReturnBuffer(void* buffer) {
  std::free(buffer);
  return STATUS_SUCCESS;
}

// Only the local machine (a null or empty name) is served. Every open returns the same handle, so
// nothing is counted or released per open.
NTSTATUS LsaOpenPolicy(LSA_UNICODE_STRING* system_name, LSA_OBJECT_ATTRIBUTES* /*attributes*/,
                       DWORD /*access*/, LSA_HANDLE* policy) {
  if (!policy) return STATUS_INVALID_PARAMETER;
  *policy = nullptr;
  if (system_name && system_name->Length != 0) return STATUS_INVALID_PARAMETER;
  *policy = &g_policy_handle_tag;
  return STATUS_SUCCESS;
}

NTSTATUS LsaQueryInformationPolicy(LSA_HANDLE policy, int information_class, void** buffer) {
  if (!buffer) return STATUS_INVALID_PARAMETER;
  *buffer = nullptr;
  if (policy != &g_policy_handle_tag) return STATUS_INVALID_HANDLE;
  const MachineDomainInfo info = GetMachineDomainInfo();
  // An unjoined machine has no domain SID: the record's Sid is left null, and the reservation
  // below shrinks to the single slot that sid.size() / 2 + 1 gives for an empty text.
  const std::string sid = info.joined ? DomainSidText() : std::string();
  if (information_class == PolicyPrimaryDomainInformation) {
    // An unjoined machine reports its workgroup as the primary domain name.
    const std::u16string name = FromUtf8(info.joined ? info.nt_domain : info.workgroup);
    RecordBlock block(sizeof(POLICY_PRIMARY_DOMAIN_INFO));
    block.Reserve(name);
    // The reserved text's length matches the slots FillBytes takes for the SID bytes; its content
    // is never copied.
    block.Reserve(std::u16string(sid.size() / 2 + 1, u' '));
    auto* record = block.Allocate<POLICY_PRIMARY_DOMAIN_INFO>();
    if (!record) return STATUS_INVALID_PARAMETER;
    block.Fill(name, &record->Name);
    record->Sid = info.joined ? block.FillBytes(sid) : nullptr;
    *buffer = record;
    return STATUS_SUCCESS;
  }
  if (information_class == PolicyDnsDomainInformation) {
    const std::u16string name = FromUtf8(info.nt_domain);
    const std::u16string dns = FromUtf8(info.dns_domain);
    RecordBlock block(sizeof(POLICY_DNS_DOMAIN_INFO));
    block.Reserve(name);
    block.Reserve(dns);
    // The DNS domain is reserved twice because it is filled as both the domain name and the forest
    // name.
    block.Reserve(dns);
    block.Reserve(std::u16string(sid.size() / 2 + 1, u' '));
    auto* record = block.Allocate<POLICY_DNS_DOMAIN_INFO>();
    if (!record) return STATUS_INVALID_PARAMETER;
    block.Fill(name, &record->Name);
    block.Fill(dns, &record->DnsDomainName);
    block.Fill(dns, &record->DnsForestName);
    record->Sid = info.joined ? block.FillBytes(sid) : nullptr;
    *buffer = record;
    return STATUS_SUCCESS;
  }
  return STATUS_INVALID_PARAMETER;
}

NTSTATUS LsaFreeMemory(void* buffer) {
  std::free(buffer);
  return STATUS_SUCCESS;
}

// The handle was never allocated, so closing only checks that it is the policy handle.
NTSTATUS LsaClose(LSA_HANDLE policy) {
  return policy == &g_policy_handle_tag ? STATUS_SUCCESS : STATUS_INVALID_HANDLE;
}

// Only the four statuses this file returns are mapped; any other status gives
// ERROR_MR_MID_NOT_FOUND.
ULONG32 LsaNtStatusToWinError(NTSTATUS status) {
  switch (status) {
    case STATUS_SUCCESS:
      return ERROR_SUCCESS;
    case STATUS_INVALID_HANDLE:
      return ERROR_INVALID_HANDLE;
    case STATUS_INVALID_PARAMETER:
      return ERROR_INVALID_PARAMETER;
    case STATUS_NO_SUCH_LOGON_SESSION:
      return ERROR_NO_SUCH_LOGON_SESSION;
    default:
      return ERROR_MR_MID_NOT_FOUND;
  }
}

// Only a joined machine has a computer object. For NT domain CORP, DNS domain corp.example and
// computer HOST, the formats give "CORP\HOST$" or "CN=HOST,CN=Computers,DC=corp,DC=example".
BOOL GetComputerObjectNameW(int format, WCHAR* buffer, ULONG32* size) {
  const MachineDomainInfo info = GetMachineDomainInfo();
  if (!info.joined) {
    SetLastError(ERROR_NONE_MAPPED);
    return 0;
  }
  const std::string computer = ComputerNetBiosName();
  std::string name;
  if (format == NameSamCompatible) {
    name = info.nt_domain + "\\" + computer + "$";
  } else if (format == NameFullyQualifiedDN) {
    name = "CN=" + computer + ",CN=Computers," + DomainDn(info.dns_domain);
  } else {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return CopyWide(FromUtf8(name), buffer, size, ERROR_MORE_DATA);
}

}  // namespace plat
