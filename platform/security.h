// Users, their SIDs and the calling thread's token.
//
// A user is a uid. Its SID text is "S-1-5-21-" + three numbers taken from the machine id
// (/etc/machine-id) + "-" + the uid, so that every user of this machine shares one domain part
// as on Windows; LocalSystem is uid 0 with the SID "S-1-5-18". An administrator is uid 0 or,
// where machine.conf names one (administrators_group), a member (primary or supplementary) of
// that one group; no group counts by default (adm, for one, is Debian's group of log readers).
//
// A token is a user, its primary group and its supplementary groups. The token of a thread is
// the process's effective uid unless the thread impersonates a user (ImpersonateNamedPipeClient,
// ImpersonateLoggedOnUser) or acts as one (ThreadTokenOverride). Impersonating switches the
// calling thread's file-system identity (setfsuid, setfsgid) and supplementary groups (the raw
// setgroups system call, which changes only the calling thread) to the user's, so that the kernel
// checks the thread's file accesses as that user's, while the process and its other threads stay
// as they are; only root can impersonate another user. (Linux starts a new thread with the
// credentials of the thread that starts it, where Windows starts it with the process's token:
// start threads before impersonating, or revert first.) An override changes only what the layer
// answers (tests act as a user without administrator rights that way). Either way the layer's
// own checks follow the token: HKCU is the token user's hive, and HKLM writes are refused to a
// user that is not an administrator.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/com.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "platform/locale.h"
#include "platform/text.h"

namespace plat {

using UserId = std::uint32_t;

// The well-known SID of LocalSystem (uid 0).
inline constexpr std::string_view kLocalSystemSid = "S-1-5-18";

// The three decimal numbers of this machine's SIDs, joined with '-' (e.g. "1029836231-...").
// Read once from /etc/machine-id (else /var/lib/dbus/machine-id): its first 24 hexadecimal digits
// as three 32-bit numbers. Without a readable machine id the numbers are 0-0-0.
const std::string& MachineSidDomain();

// The SID text of a uid: kLocalSystemSid for 0, else "S-1-5-21-<domain>-<uid>".
std::string SidTextOfUid(UserId uid);

// The uid behind a SID text of this machine (letter case of the "S" ignored): 0 for
// "S-1-5-18", the last number for "S-1-5-21-<this machine's domain>-<uid>" (uid 0 excepted, whose
// SID is LocalSystem's). Nothing for any other text.
std::optional<UserId> UidOfSidText(std::string_view sid);

// True when the uid has an entry in the user database.
bool UserExists(UserId uid);

// True for uid 0 and for members of machine.conf's administrators_group. Membership is read once
// per uid, group and process, as a Windows token's groups are fixed when it is made.
bool IsAdministrator(UserId uid);

// The calling thread's token: the user it impersonates, else its override, else the process's
// effective uid.
UserId CurrentTokenUid();
std::string CurrentTokenSidText();
// IsAdministrator of the token's user, unless the thread impersonates a token whose
// Administrators group is deny-only (CreateRestrictedToken).
bool IsCurrentTokenAdministrator();

// Makes the calling thread act as uid for the life of the object ("run this thread as uid N"):
// CurrentTokenUid and every check of the layer follow it. Overrides nest; the destructor puts
// the previous token back. The process's real credentials do not change.
class ThreadTokenOverride {
 public:
  explicit ThreadTokenOverride(UserId uid);
  ~ThreadTokenOverride();
  ThreadTokenOverride(const ThreadTokenOverride&) = delete;
  ThreadTokenOverride& operator=(const ThreadTokenOverride&) = delete;

 private:
  std::optional<UserId> previous_;
};

// Error codes of this area that the error area does not list.
inline constexpr DWORD ERROR_CALL_NOT_IMPLEMENTED = 120;
inline constexpr DWORD ERROR_NO_SUCH_LOGON_SESSION = 1312;
inline constexpr DWORD ERROR_NONE_MAPPED = 1332;
inline constexpr DWORD ERROR_NO_SUCH_DOMAIN = 1355;

// ---- Tokens as handles
// ---------------------------------------------------------------------------

inline constexpr DWORD TOKEN_QUERY = 0x0008;
inline constexpr DWORD TOKEN_READ = 0x00020008;

inline constexpr DWORD TOKEN_ASSIGN_PRIMARY = 0x0001;
inline constexpr DWORD TOKEN_DUPLICATE = 0x0002;
inline constexpr DWORD TOKEN_IMPERSONATE = 0x0004;
inline constexpr DWORD TOKEN_ADJUST_DEFAULT = 0x0080;
inline constexpr DWORD TOKEN_ADJUST_SESSIONID = 0x0100;
inline constexpr DWORD ERROR_NO_TOKEN = 1008;
inline constexpr DWORD ERROR_PRIVILEGE_NOT_HELD = 1314;

// OpenProcessToken: the token of the current process (its effective uid, not the calling
// thread's override) as a pseudo-handle that needs no closing. Only the current process
// (GetCurrentProcess) can be asked: another handle fails with ERROR_ACCESS_DENIED, a null token
// pointer with ERROR_INVALID_PARAMETER.
BOOL OpenProcessToken(HANDLE process, DWORD access, HANDLE* token);

// The pseudo handle that stands for the calling thread, as on Windows (-2); it needs no closing.
HANDLE GetCurrentThread();

// OpenThreadToken: a new handle (closed with CloseHandle) on the token of the calling thread
// (GetCurrentThread; another handle fails with ERROR_INVALID_HANDLE): the user it impersonates,
// else the user of its override with that user's groups. ERROR_NO_TOKEN when the thread has
// neither; ERROR_INVALID_PARAMETER for a null output. Access and open_as_self change nothing.
BOOL OpenThreadToken(HANDLE thread, DWORD access, BOOL open_as_self, HANDLE* token);

enum SECURITY_IMPERSONATION_LEVEL : int {
  SecurityAnonymous = 0,
  SecurityIdentification = 1,
  SecurityImpersonation = 2,
  SecurityDelegation = 3,
};
enum TOKEN_TYPE : int { TokenPrimary = 1, TokenImpersonation = 2 };

// DuplicateTokenEx (advapi32, among the exports machine.conf can make absent): a new handle on a
// copy of a token (the process's pseudo-handle or a handle from OpenThreadToken or from this
// call), closed with CloseHandle. ERROR_INVALID_HANDLE for anything that is not a token,
// ERROR_INVALID_PARAMETER for a null output, a level or a type that is not one of the above. The
// access and the security attributes change nothing.
BOOL DuplicateTokenEx(HANDLE existing, DWORD access, const SECURITY_ATTRIBUTES* attributes,
                      SECURITY_IMPERSONATION_LEVEL level, TOKEN_TYPE type, HANDLE* new_token);

// ImpersonateLoggedOnUser: the calling thread impersonates the token's user (see the top) until
// RevertToSelf or the next impersonation. ERROR_INVALID_HANDLE for anything that is not a token,
// ERROR_PRIVILEGE_NOT_HELD when the process is not root and the token is another user's.
BOOL ImpersonateLoggedOnUser(HANDLE token);
// RevertToSelf: ends the calling thread's impersonation (its file-system identity and groups are
// the process's again); TRUE also when the thread impersonates nobody.
BOOL RevertToSelf();

// The user of a token handle: null stands for the calling thread's token (CurrentTokenUid).
// Nothing for a handle that is not a token.
std::optional<UserId> UidOfToken(HANDLE token);

// ---- SIDs and token information -----------------------------------------------------------------

// A SID in its Windows binary form: revision 1, the count of sub-authorities, the 6-byte
// authority (big-endian) and the sub-authorities (32-bit, host order). "S-1-5-18" is {1, 1,
// {0,0,0,0,0,5}, 18}; a user of this machine has the five sub-authorities of its SID text.
using PSID = void*;

struct SID_AND_ATTRIBUTES {
  PSID Sid;
  DWORD Attributes;
};
struct TOKEN_USER {
  SID_AND_ATTRIBUTES User;
};

// A count and that many groups (the record declares one; the answer holds them all).
struct TOKEN_GROUPS {
  DWORD GroupCount;
  SID_AND_ATTRIBUTES Groups[1];
};

enum TOKEN_INFORMATION_CLASS : int { TokenUser = 1, TokenGroups = 2, TokenSessionId = 12 };

// Attributes of a token's groups.
inline constexpr DWORD SE_GROUP_MANDATORY = 0x00000001;
inline constexpr DWORD SE_GROUP_ENABLED_BY_DEFAULT = 0x00000002;
inline constexpr DWORD SE_GROUP_ENABLED = 0x00000004;
inline constexpr DWORD SE_GROUP_USE_FOR_DENY_ONLY = 0x00000010;

// The well-known groups a token holds: every token Everyone and Authenticated Users, every user
// but LocalSystem Users, an administrator (IsAdministrator) Administrators.
inline constexpr std::string_view kEveryoneSid = "S-1-1-0";
inline constexpr std::string_view kAuthenticatedUsersSid = "S-1-5-11";
inline constexpr std::string_view kAdministratorsSid = "S-1-5-32-544";
inline constexpr std::string_view kUsersSid = "S-1-5-32-545";

// GetTokenInformation: TokenUser gives a TOKEN_USER whose Sid points at the user's SID, which
// follows the record in the same buffer. TokenGroups gives a TOKEN_GROUPS of the groups above,
// each SE_GROUP_MANDATORY | SE_GROUP_ENABLED_BY_DEFAULT | SE_GROUP_ENABLED, except a group that
// CreateRestrictedToken made deny-only: SE_GROUP_USE_FOR_DENY_ONLY alone; the SIDs follow the
// record in the same buffer. TokenSessionId gives the token's Terminal Services session (a DWORD;
// platform/terminal_services.h): the process's own session for the process's token and its
// copies, the session SetTokenInformation set, the session of WTSQueryUserToken's token, else
// the user's own session. *return_length is the size the answer needs; a smaller length fails
// with ERROR_INSUFFICIENT_BUFFER. Other classes fail with ERROR_INVALID_PARAMETER, a handle that
// is not a token with ERROR_INVALID_HANDLE (the null handle is the calling thread's token, as for
// UidOfToken).
BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS information_class, void* information,
                         DWORD length, DWORD* return_length);

// SetTokenInformation: only TokenSessionId (a DWORD, length 4) on a token handle of
// OpenThreadToken, DuplicateTokenEx, WTSQueryUserToken or CreateRestrictedToken (the process's
// pseudo-handle cannot change: ERROR_INVALID_HANDLE). The session is kept on that token (and its
// copies); CreateProcessAsUserW gives it to the child. As on Windows only a holder of
// SeTcbPrivilege (root) may set it: otherwise ERROR_PRIVILEGE_NOT_HELD. Other classes, a null
// buffer or a length other than 4 fail with ERROR_INVALID_PARAMETER.
BOOL SetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS information_class,
                         const void* information, DWORD length);

// EqualSid: TRUE when both are valid SIDs of the same value; FALSE otherwise (the last error
// ERROR_INVALID_PARAMETER when either is not a valid SID, else ERROR_SUCCESS).
BOOL EqualSid(PSID sid1, PSID sid2);

// The SID text ("S-1-5-18") of a binary SID; nothing for one that is not valid.
std::optional<std::string> SidTextOfSid(const void* sid);

// AllocateAndInitializeSid: a new SID of the authority with the first count (1 to 8)
// sub-authorities, freed with FreeSid. ERROR_INVALID_PARAMETER for a count out of range or a null
// authority or output.
struct SID_IDENTIFIER_AUTHORITY {
  std::uint8_t Value[6];
};
inline constexpr SID_IDENTIFIER_AUTHORITY SECURITY_NT_AUTHORITY = {{0, 0, 0, 0, 0, 5}};
inline constexpr DWORD SECURITY_LOCAL_SYSTEM_RID = 18;
inline constexpr DWORD SECURITY_BUILTIN_DOMAIN_RID = 32;
inline constexpr DWORD DOMAIN_ALIAS_RID_ADMINS = 544;
BOOL AllocateAndInitializeSid(const SID_IDENTIFIER_AUTHORITY* authority, std::uint8_t count,
                              DWORD sub0, DWORD sub1, DWORD sub2, DWORD sub3, DWORD sub4,
                              DWORD sub5, DWORD sub6, DWORD sub7, PSID* sid);
// FreeSid: frees a SID of AllocateAndInitializeSid (null does nothing); returns null.
void* FreeSid(PSID sid);

// ---- Security descriptors -----------------------------------------------------------------------

// What the layer reads of a descriptor: whether its DACL is present and null (every user has
// full access; the pipes) and its owner (a new folder's, CreateDirectoryW). Access lists
// themselves are not offered.
inline constexpr DWORD SECURITY_DESCRIPTOR_REVISION = 1;
inline constexpr DWORD ERROR_INVALID_OWNER = 1307;
inline constexpr std::uint16_t SE_DACL_PRESENT = 0x0004;

struct SECURITY_DESCRIPTOR {
  std::uint8_t Revision;
  std::uint8_t Sbz1;
  std::uint16_t Control;
  PSID Owner;
  PSID Group;
  void* Sacl;
  void* Dacl;
};

// InitializeSecurityDescriptor: an empty descriptor (no owner, no DACL); ERROR_INVALID_PARAMETER
// for a null descriptor or another revision.
BOOL InitializeSecurityDescriptor(SECURITY_DESCRIPTOR* descriptor, DWORD revision);
// SetSecurityDescriptorDacl: sets or clears SE_DACL_PRESENT and the DACL; a non-null DACL fails
// with ERROR_NOT_SUPPORTED (no access lists here), a null descriptor with
// ERROR_INVALID_PARAMETER.
BOOL SetSecurityDescriptorDacl(SECURITY_DESCRIPTOR* descriptor, BOOL present, void* dacl,
                               BOOL defaulted);
// SetSecurityDescriptorOwner: sets the owner (null: none) as the caller's SID, which must stay
// valid while the descriptor is used; ERROR_INVALID_PARAMETER for a null descriptor.
BOOL SetSecurityDescriptorOwner(SECURITY_DESCRIPTOR* descriptor, PSID owner, BOOL defaulted);

// ---- Access lists -------------------------------------------------------------------------------

// Windows' binary access lists, as callers build them to copy and extend a DACL. The layer
// enforces none: the only objects that take one, window stations and desktops, keep their null
// DACL (platform/window_station.h).
inline constexpr DWORD MAXDWORD = 0xFFFFFFFF;
inline constexpr DWORD ACL_REVISION = 2;
inline constexpr DWORD ACL_REVISION_DS = 4;
inline constexpr DWORD ERROR_INVALID_ACL = 1336;
inline constexpr DWORD ERROR_INVALID_SID = 1337;
inline constexpr DWORD ERROR_ALLOTTED_SPACE_EXCEEDED = 1344;

inline constexpr std::uint8_t ACCESS_ALLOWED_ACE_TYPE = 0;
inline constexpr std::uint8_t ACCESS_DENIED_ACE_TYPE = 1;
inline constexpr std::uint8_t OBJECT_INHERIT_ACE = 0x01;
inline constexpr std::uint8_t CONTAINER_INHERIT_ACE = 0x02;
inline constexpr std::uint8_t NO_PROPAGATE_INHERIT_ACE = 0x04;
inline constexpr std::uint8_t INHERIT_ONLY_ACE = 0x08;

// An access list: this header, then AceCount entries, each starting with an ACE_HEADER and
// AceSize bytes long (a multiple of 4), within AclSize bytes.
struct ACL {
  std::uint8_t AclRevision;
  std::uint8_t Sbz1;
  std::uint16_t AclSize;
  std::uint16_t AceCount;
  std::uint16_t Sbz2;
};
struct ACE_HEADER {
  std::uint8_t AceType;
  std::uint8_t AceFlags;
  std::uint16_t AceSize;
};
// The SID starts at SidStart and runs on past the record.
struct ACCESS_ALLOWED_ACE {
  ACE_HEADER Header;
  DWORD Mask;
  DWORD SidStart;
};

enum ACL_INFORMATION_CLASS : int { AclRevisionInformation = 1, AclSizeInformation = 2 };
struct ACL_REVISION_INFORMATION {
  DWORD AclRevision;
};
struct ACL_SIZE_INFORMATION {
  DWORD AceCount;
  DWORD AclBytesInUse;
  DWORD AclBytesFree;
};

// GetLengthSid: the bytes of a valid binary SID (0 for one that is not valid).
DWORD GetLengthSid(PSID sid);
// InitializeAcl: an empty list of length bytes (at least the header, at most 65532, rounded down
// to a multiple of 4). ERROR_INVALID_PARAMETER for a null list, a length out of that range or a
// revision other than ACL_REVISION and ACL_REVISION_DS.
BOOL InitializeAcl(ACL* acl, DWORD length, DWORD revision);
// GetAclInformation: the list's revision or its entry count and bytes used and free.
// ERROR_INVALID_ACL for a list whose entries do not fit it, ERROR_INSUFFICIENT_BUFFER for a record
// too small, ERROR_INVALID_PARAMETER for another class or null.
BOOL GetAclInformation(ACL* acl, void* information, DWORD length, ACL_INFORMATION_CLASS kind);
// GetAce: the entry at the index (a pointer into the list). ERROR_INVALID_PARAMETER for an index
// past the last or a null output, ERROR_INVALID_ACL for a list whose entries do not fit it.
BOOL GetAce(ACL* acl, DWORD index, void** ace);
// AddAce: inserts the entries of ace_list (list_length bytes of whole entries) before start_index
// (MAXDWORD: at the end). ERROR_ALLOTTED_SPACE_EXCEEDED when they do not fit the free bytes,
// ERROR_INVALID_PARAMETER for entries that are not whole or a revision lower than the list's.
BOOL AddAce(ACL* acl, DWORD revision, DWORD start_index, void* ace_list, DWORD list_length);
// AddAccessAllowedAce(Ex): appends an access-allowed entry (with the inheritance flags) for the
// SID. ERROR_INVALID_SID for a SID that is not valid, ERROR_ALLOTTED_SPACE_EXCEEDED when it does
// not fit, ERROR_INVALID_PARAMETER for inheritance flags beyond the four above.
BOOL AddAccessAllowedAce(ACL* acl, DWORD revision, DWORD mask, PSID sid);
BOOL AddAccessAllowedAceEx(ACL* acl, DWORD revision, DWORD flags, DWORD mask, PSID sid);
// GetSecurityDescriptorDacl: whether the descriptor has a DACL, the DACL (null for a null DACL)
// and whether it was defaulted (FALSE here). ERROR_INVALID_PARAMETER for null arguments.
BOOL GetSecurityDescriptorDacl(SECURITY_DESCRIPTOR* descriptor, BOOL* present, ACL** dacl,
                               BOOL* defaulted);

// ---- Account names ------------------------------------------------------------------------------

// The name of a uid in the user database, or "user<uid>" when it has none (the name the
// file-system area gives the user's profile folder).
std::string AccountNameOfUid(UserId uid);

// The account behind a SID text, as LookupAccountSid names it: LocalSystem is "SYSTEM" of
// "NT AUTHORITY"; a user of this machine has its account name (AccountNameOfUid) and, when the
// machine is joined to a domain, the domain's NT name (its users are the domain's accounts),
// otherwise the computer's name (GetComputerNameA). False for a SID of no known user.
bool LookUpAccountOfSid(std::string_view sid, std::string* name, std::string* domain);

// ---- The machine's domain (machine.conf) ------------------------------------------------------

// What machine.conf says of the machine's domain (keys domain, dns_domain, domain_controller,
// workgroup and site; see platform/machine.h). Without "domain" the machine is in a workgroup.
struct MachineDomainInfo {
  bool joined = false;
  std::string nt_domain;   // flat name ("EXAMPLE"), empty when not joined
  std::string dns_domain;  // "example.com", empty when not joined
  std::string controller;  // the domain controller's host name ("dc"), empty when not joined
  std::string workgroup;   // "WORKGROUP" unless machine.conf names another
  std::string site;        // the directory site ("Default-First-Site-Name")
};
MachineDomainInfo GetMachineDomainInfo();

// GetComputerNameExW (kernel32): the computer's name in one of the formats below.
// The NetBIOS formats give GetComputerNameW's name; the DNS host name is the host name's first
// label in lower case; the DNS domain is the machine's DNS domain (empty outside a domain); the
// fully qualified name is host + "." + domain, or the host alone outside a domain. *size: in,
// the buffer's characters; out, the characters written without the NUL, or, failing with
// ERROR_MORE_DATA, the characters needed with it. Other formats fail with
// ERROR_INVALID_PARAMETER.
inline constexpr int ComputerNameNetBIOS = 0;
inline constexpr int ComputerNameDnsHostname = 1;
inline constexpr int ComputerNameDnsDomain = 2;
inline constexpr int ComputerNameDnsFullyQualified = 3;
inline constexpr int ComputerNamePhysicalNetBIOS = 4;
inline constexpr int ComputerNamePhysicalDnsHostname = 5;
inline constexpr int ComputerNamePhysicalDnsDomain = 6;
inline constexpr int ComputerNamePhysicalDnsFullyQualified = 7;
BOOL GetComputerNameExW(int format, WCHAR* buffer, DWORD* size);

// ---- Local security authority (advapi32, secur32) ---------------------------------------------

using NTSTATUS = std::int32_t;
using USHORT = std::uint16_t;
using ULONG32 = std::uint32_t;
inline constexpr NTSTATUS STATUS_SUCCESS = 0;
inline constexpr NTSTATUS STATUS_INVALID_HANDLE = static_cast<NTSTATUS>(0xC0000008);
inline constexpr NTSTATUS STATUS_INVALID_PARAMETER = static_cast<NTSTATUS>(0xC000000D);
inline constexpr NTSTATUS STATUS_NO_SUCH_LOGON_SESSION = static_cast<NTSTATUS>(0xC000005F);

// A counted wide text; lengths in bytes, without a NUL.
struct LSA_UNICODE_STRING {
  USHORT Length;
  USHORT MaximumLength;
  WCHAR* Buffer;
};

struct LUID {
  DWORD LowPart;
  std::int32_t HighPart;
};

// The logon id of the calling thread's token: one logon session per user, numbered by its uid
// (LowPart = uid + 1000, so that no user gets one of the ids Windows reserves below 1000).
LUID CurrentTokenLogonId();

// What LsaGetLogonSessionData answers (the fields the system reads).
struct SECURITY_LOGON_SESSION_DATA {
  ULONG32 Size;
  LUID LogonId;
  LSA_UNICODE_STRING UserName;       // the account (LookUpAccountOfSid)
  LSA_UNICODE_STRING LogonDomain;    // its domain
  LSA_UNICODE_STRING LogonServer;    // the domain controller's host name, else the computer's
  LSA_UNICODE_STRING DnsDomainName;  // the machine's DNS domain; empty for local accounts
};

// secur32: the session of a logon id given by CurrentTokenLogonId; STATUS_NO_SUCH_LOGON_SESSION
// for an id of no user, STATUS_INVALID_PARAMETER for null arguments. The record is freed with
// LsaFreeReturnBuffer.
NTSTATUS LsaGetLogonSessionData(LUID* logon_id, SECURITY_LOGON_SESSION_DATA** data);
NTSTATUS LsaFreeReturnBuffer(void* buffer);

// The policy of the local machine (advapi32): LsaOpenPolicy gives a handle for a null or empty
// system name (the local machine), STATUS_INVALID_PARAMETER otherwise; LsaQueryInformationPolicy
// answers the two classes below (other classes STATUS_INVALID_PARAMETER), each a record freed
// with LsaFreeMemory. In a workgroup there is no domain SID: the primary-domain record names the
// workgroup with a null Sid, the DNS record has empty names and a null Sid.
using LSA_HANDLE = void*;
struct LSA_OBJECT_ATTRIBUTES {
  ULONG32 Length;
  HANDLE RootDirectory;
  void* ObjectName;
  ULONG32 Attributes;
  void* SecurityDescriptor;
  void* SecurityQualityOfService;
};
inline constexpr DWORD POLICY_VIEW_LOCAL_INFORMATION = 0x1;
inline constexpr int PolicyPrimaryDomainInformation = 3;
inline constexpr int PolicyDnsDomainInformation = 12;

struct POLICY_PRIMARY_DOMAIN_INFO {
  LSA_UNICODE_STRING Name;
  void* Sid;  // the domain's SID as NUL-terminated text, null outside a domain
};

struct POLICY_DNS_DOMAIN_INFO {
  LSA_UNICODE_STRING Name;
  LSA_UNICODE_STRING DnsDomainName;
  LSA_UNICODE_STRING DnsForestName;
  GUID DomainGuid;
  void* Sid;  // as above
};

NTSTATUS LsaOpenPolicy(LSA_UNICODE_STRING* system_name, LSA_OBJECT_ATTRIBUTES* attributes,
                       DWORD access, LSA_HANDLE* policy);
NTSTATUS LsaQueryInformationPolicy(LSA_HANDLE policy, int information_class, void** buffer);
NTSTATUS LsaFreeMemory(void* buffer);
NTSTATUS LsaClose(LSA_HANDLE policy);
// The Win32 error of a status: 0 for success, ERROR_INVALID_HANDLE, ERROR_INVALID_PARAMETER,
// ERROR_NO_SUCH_LOGON_SESSION (1312); ERROR_MR_MID_NOT_FOUND (317) for any other.
ULONG32 LsaNtStatusToWinError(NTSTATUS status);

// secur32 GetComputerObjectNameW: the computer's account in the directory, only when joined
// (else FALSE with ERROR_NONE_MAPPED, 1332): NameSamCompatible "EXAMPLE\NAME$",
// NameFullyQualifiedDN "CN=NAME,CN=Computers,DC=example,DC=com"; other formats
// ERROR_INVALID_PARAMETER. *size as for GetComputerNameExW.
inline constexpr int NameFullyQualifiedDN = 1;
inline constexpr int NameSamCompatible = 2;
BOOL GetComputerObjectNameW(int format, WCHAR* buffer, ULONG32* size);

// ---- Privileges ---------------------------------------------------------------------------------

// root holds every privilege, always enabled; no other user holds any (not even an administrator
// of machine.conf's group, who is not root to the kernel). Privileges are not switched on or off:
// what a token may do is what its user may do.
inline constexpr DWORD TOKEN_ADJUST_PRIVILEGES = 0x0020;
inline constexpr DWORD SE_PRIVILEGE_ENABLED_BY_DEFAULT = 0x00000001;
inline constexpr DWORD SE_PRIVILEGE_ENABLED = 0x00000002;
inline constexpr DWORD SE_PRIVILEGE_REMOVED = 0x00000004;
inline constexpr DWORD ERROR_NOT_ALL_ASSIGNED = 1300;
inline constexpr DWORD ERROR_NO_SUCH_PRIVILEGE = 1313;

struct LUID_AND_ATTRIBUTES {
  LUID Luid;
  DWORD Attributes;
};
// A count and that many privileges (the record declares one; callers allocate room for more).
struct TOKEN_PRIVILEGES {
  DWORD PrivilegeCount;
  LUID_AND_ATTRIBUTES Privileges[1];
};

// LookupPrivilegeValueW: the LUID of a privilege name ("SeShutdownPrivilege", letter case
// ignored), Windows' own numbers (SeTcbPrivilege 7, SeShutdownPrivilege 19, ...). The system is
// null, empty or the local computer's name (with or without "\\"); another gives
// ERROR_BAD_NETPATH. ERROR_NO_SUCH_PRIVILEGE for a name Windows does not define,
// ERROR_INVALID_PARAMETER for a null name or LUID.
BOOL LookupPrivilegeValueW(const WCHAR* system_name, const WCHAR* name, LUID* luid);
// The same with texts in the system code page.
BOOL LookupPrivilegeValueA(const char* system_name, const char* name, LUID* luid);

// AdjustTokenPrivileges: asks to enable or disable privileges of a token (OpenProcessToken's,
// OpenThreadToken's or DuplicateTokenEx's). TRUE when the call is valid; the last error is then
// ERROR_SUCCESS when the token's user holds every privilege named (root, or none named), else
// ERROR_NOT_ALL_ASSIGNED (to enable, disable or remove one, the token must hold it). Nothing
// changes (see above), so a previous state, when asked for, holds no privilege: its count is 0 and
// *return_length (not null) the record's size (ERROR_INSUFFICIENT_BUFFER when length is less).
// FALSE with ERROR_INVALID_HANDLE for a handle that is not a token, ERROR_INVALID_PARAMETER for a
// null new state without disable_all, or a privilege whose LUID Windows does not define.
BOOL AdjustTokenPrivileges(HANDLE token, BOOL disable_all, const TOKEN_PRIVILEGES* new_state,
                           DWORD length, TOKEN_PRIVILEGES* previous_state, DWORD* return_length);

// CreateRestrictedToken: a new handle (CloseHandle) on a copy of a token whose groups named in
// sids_to_disable are deny-only (SE_GROUP_USE_FOR_DENY_ONLY; a SID the token does not hold is
// ignored). A thread that impersonates such a token with a deny-only Administrators group is no
// administrator to the layer's checks (IsCurrentTokenAdministrator: HKLM writes are refused),
// though the kernel still sees the user. DISABLE_MAX_PRIVILEGE is accepted and changes nothing
// (privileges follow the user). Deleting privileges and restricting SIDs are not offered:
// ERROR_NOT_SUPPORTED. ERROR_INVALID_HANDLE for a handle that is not a token,
// ERROR_INVALID_PARAMETER for other flags, a null output or a null list with a count.
inline constexpr DWORD DISABLE_MAX_PRIVILEGE = 0x1;
BOOL CreateRestrictedToken(HANDLE existing, DWORD flags, DWORD disable_sid_count,
                           const SID_AND_ATTRIBUTES* sids_to_disable, DWORD delete_privilege_count,
                           const LUID_AND_ATTRIBUTES* privileges_to_delete,
                           DWORD restricted_sid_count, const SID_AND_ATTRIBUTES* sids_to_restrict,
                           HANDLE* new_token);

// ---- Directory service (netapi32) -------------------------------------------------------------

// What DsGetDcNameA answers. The texts follow the record in the same block.
struct DOMAIN_CONTROLLER_INFOA {
  char* DomainControllerName;           // "\\dc.example.com" (DNS) or "\\DC" (flat)
  char* DomainControllerAddress;        // "\\DC", the controller's NetBIOS name
  ULONG32 DomainControllerAddressType;  // DS_NETBIOS_ADDRESS
  GUID DomainGuid;                      // zero
  char* DomainName;                     // "example.com" (DNS) or "EXAMPLE" (flat)
  char* DnsForestName;                  // "example.com"
  ULONG32 Flags;                        // DS_DS_FLAG and, for DNS names, the DNS flags
  char* DcSiteName;
  char* ClientSiteName;
};
inline constexpr ULONG32 DS_NETBIOS_ADDRESS = 2;
inline constexpr ULONG32 DS_DIRECTORY_SERVICE_REQUIRED = 0x00000010;
inline constexpr ULONG32 DS_IS_FLAT_NAME = 0x00010000;
inline constexpr ULONG32 DS_RETURN_DNS_NAME = 0x40000000;
inline constexpr ULONG32 DS_DS_FLAG = 0x00000010;
inline constexpr ULONG32 DS_DNS_CONTROLLER_FLAG = 0x20000000;
inline constexpr ULONG32 DS_DNS_DOMAIN_FLAG = 0x40000000;
inline constexpr ULONG32 DS_DNS_FOREST_FLAG = 0x80000000;

// The machine's domain controller (machine.conf domain_controller): for a null or empty domain
// the machine's own; a named domain must be the machine's (its flat or DNS name, letter case
// ignored). ERROR_NO_SUCH_DOMAIN outside a domain or for another domain, ERROR_INVALID_PARAMETER
// for a null info. The computer, GUID and site arguments are not used. Freed with
// NetApiBufferFree.
DWORD DsGetDcNameA(const char* computer, const char* domain, GUID* domain_guid, const char* site,
                   ULONG32 flags, DOMAIN_CONTROLLER_INFOA** info);
// The machine's site (machine.conf site); ERROR_NO_SUCH_DOMAIN outside a domain. Freed with
// NetApiBufferFree.
DWORD DsGetSiteNameA(const char* computer, char** site);
// The workgroup (status NetSetupWorkgroupName) or the domain (NetSetupDomainName) the machine
// belongs to; only the local machine (null or empty server), else ERROR_BAD_NETPATH. Freed with
// NetApiBufferFree.
inline constexpr int NetSetupWorkgroupName = 2;
inline constexpr int NetSetupDomainName = 3;
DWORD NetGetJoinInformation(const WCHAR* server, WCHAR** name, int* status);

// The sites of addresses (DsAddressToSiteNamesExA): a socket address as Winsock describes one.
struct SOCKET_ADDRESS {
  void* lpSockaddr;
  std::int32_t iSockaddrLength;
};
// Every address is in the machine's site (machine.conf site): *site_names gets count texts, all
// the site, and *subnet_names (when not null) count null texts, since no subnet is configured;
// each array is one block, freed with NetApiBufferFree. ERROR_NO_SUCH_DOMAIN outside a domain,
// ERROR_INVALID_PARAMETER for a null site_names, or null addresses with a count. The computer
// argument is not used.
DWORD DsAddressToSiteNamesExA(const char* computer, DWORD count, SOCKET_ADDRESS* addresses,
                              char*** site_names, char*** subnet_names);

// NetWkstaGetInfo level 100: the workstation's platform, name, domain or workgroup, and the
// operating system version it reports (GetVersionEx).
inline constexpr DWORD PLATFORM_ID_NT = 500;
struct WKSTA_INFO_100 {
  DWORD wki100_platform_id;   // PLATFORM_ID_NT
  WCHAR* wki100_computername;  // GetComputerNameW's name
  WCHAR* wki100_langroup;      // the domain's flat name when joined, else the workgroup
  DWORD wki100_ver_major;
  DWORD wki100_ver_minor;
};
inline constexpr DWORD ERROR_INVALID_LEVEL = 124;
// Only level 100 (ERROR_INVALID_LEVEL for others) and the local machine (null or empty server,
// else ERROR_BAD_NETPATH). The record and its texts are one block, freed with NetApiBufferFree.
DWORD NetWkstaGetInfo(WCHAR* server, DWORD level, unsigned char** buffer);

// The primary domain controller's name, "\\DC" (its flat name, upper case), for the machine's
// domain (a null or empty domain, or its flat or DNS name). NERR_DCNotFound outside a domain or
// for another domain; ERROR_BAD_NETPATH for a server other than the local machine. Freed with
// NetApiBufferFree.
inline constexpr DWORD NERR_DCNotFound = 2453;
DWORD NetGetDCName(const WCHAR* server, const WCHAR* domain, unsigned char** buffer);

// The machine has no distributed file system: every path gives NERR_DfsNoSuchVolume (and a null
// buffer); ERROR_INVALID_PARAMETER for a null entry path or buffer.
inline constexpr DWORD NERR_DfsNoSuchVolume = 2662;
DWORD NetDfsGetClientInfo(WCHAR* entry_path, WCHAR* server, WCHAR* share, DWORD level,
                          unsigned char** buffer);

DWORD NetApiBufferFree(void* buffer);

// ---- Directory name translator (the NameTranslate class) ---------------------------------------

// {274FAE1F-3626-11D1-A3A4-00C04FB950DC}
inline constexpr CLSID CLSID_NameTranslate = {
    0x274FAE1F, 0x3626, 0x11D1, {0xA3, 0xA4, 0x00, 0xC0, 0x4F, 0xB9, 0x50, 0xDC}};
// {B1B272A3-3625-11D1-A3A4-00C04FB950DC}
inline constexpr IID IID_IADsNameTranslate = {
    0xB1B272A3, 0x3625, 0x11D1, {0xA3, 0xA4, 0x00, 0xC0, 0x4F, 0xB9, 0x50, 0xDC}};

// Initialisation types and name formats of the translator.
inline constexpr std::int32_t ADS_NAME_INITTYPE_DOMAIN = 1;
inline constexpr std::int32_t ADS_NAME_INITTYPE_SERVER = 2;
inline constexpr std::int32_t ADS_NAME_INITTYPE_GC = 3;
inline constexpr std::int32_t ADS_NAME_TYPE_1779 = 1;                 // distinguished name
inline constexpr std::int32_t ADS_NAME_TYPE_NT4 = 3;                  // "DOMAIN\account"
inline constexpr std::int32_t ADS_NAME_TYPE_DISPLAY = 4;              // display name
inline constexpr std::int32_t ADS_NAME_TYPE_GUID = 7;                 // "{...}"
inline constexpr std::int32_t ADS_NAME_TYPE_USER_PRINCIPAL_NAME = 9;  // "account@dns.domain"

// The translator's interface; the dispatch operations are not offered (E_NOTIMPL).
class IADsNameTranslate : public IDispatch {
 public:
  virtual HRESULT put_ChaseReferral(std::int32_t chase) = 0;
  // Binds to the machine's domain: type 1 with its flat or DNS name, type 2 with its controller
  // (host or DNS name), type 3 with any path. HRESULT_FROM_WIN32(ERROR_NO_SUCH_DOMAIN) for
  // anything else.
  virtual HRESULT Init(std::int32_t init_type, BSTR path) = 0;
  virtual HRESULT InitEx(std::int32_t init_type, BSTR path, BSTR user, BSTR domain,
                         BSTR password) = 0;
  // Names the object to translate: only ADS_NAME_TYPE_NT4, "DOMAIN\account" of the machine's
  // domain, where the account is the computer's ("NAME$") or a user of this machine.
  // HRESULT_FROM_WIN32(ERROR_NONE_MAPPED) for an unknown account, E_INVALIDARG for another
  // format, E_UNEXPECTED before Init.
  virtual HRESULT Set(std::int32_t set_type, BSTR path) = 0;
  // The object's name in a format: 1779 "CN=<name>,CN=Computers|Users,DC=..,DC=..", display
  // (the user's full name from the user database, else the account; the computer's name), GUID
  // (a fixed text made from the object's SID), user principal name ("account@dns.domain").
  // E_UNEXPECTED before Set, E_INVALIDARG for another format or a null output.
  virtual HRESULT Get(std::int32_t format_type, BSTR* path) = 0;
  virtual HRESULT SetEx(std::int32_t set_type, VARIANT path) = 0;
  virtual HRESULT GetEx(std::int32_t format_type, VARIANT* path) = 0;

 protected:
  ~IADsNameTranslate() = default;
};

// A new translator with one reference, for the interface asked for (IID_IADsNameTranslate,
// IID_IDispatch or IID_IUnknown; else E_NOINTERFACE). The class exists only on a machine joined
// to a domain: REGDB_E_CLASSNOTREG otherwise, as where the directory client is not installed.
// E_POINTER for a null output.
HRESULT CreateNameTranslator(REFIID iid, void** object);

}  // namespace plat
