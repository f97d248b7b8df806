// Windows' binary access lists: building, reading and extending them, and the DACL of a
// descriptor.
#include <cstddef>
#include <cstring>
#include <vector>

#include "platform/linux/security_internal.h"
#include "platform/security.h"

namespace plat {
namespace {

// This is the largest length InitializeAcl accepts: it fits AclSize's 16 bits and is a multiple of
// 4.
constexpr DWORD kMaxAclSize = 65532;

// Sets the thread's last error and returns FALSE, so failing paths can return its result directly.
BOOL Fail(DWORD error) {
  SetLastError(error);
  return 0;
}

std::uint8_t* Bytes(ACL* acl) { return reinterpret_cast<std::uint8_t*>(acl); }

// The bytes the entries take (header included), or 0 when they do not fit the list.
DWORD BytesInUse(const ACL* acl) {
  // Headers are read through memcpy because an entry inside the list's bytes need not be aligned
  // for ACE_HEADER.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(acl);
  DWORD used = sizeof(ACL);
  for (DWORD i = 0; i < acl->AceCount; ++i) {
    if (used + sizeof(ACE_HEADER) > acl->AclSize) return 0;
    ACE_HEADER header;
    std::memcpy(&header, bytes + used, sizeof header);
    // Rejecting sizes below a header makes every step advance. AclSize 32 with one 20-byte entry
    // uses 8 + 20 = 28 bytes; a 30-byte entry would reach 38 and give 0.
    if (header.AceSize < sizeof(ACE_HEADER) || used + header.AceSize > acl->AclSize) return 0;
    used += header.AceSize;
  }
  return used;
}

// Every public call checks this before reading or changing a list; OffsetOfEntry and Insert depend
// on that check having passed.
bool IsValidAcl(const ACL* acl) {
  return acl != nullptr &&
         (acl->AclRevision == ACL_REVISION || acl->AclRevision == ACL_REVISION_DS) &&
         acl->AclSize >= sizeof(ACL) && BytesInUse(acl) != 0;
}

// The offset of the entry at the index (the end of the entries for the count itself).
DWORD OffsetOfEntry(const ACL* acl, DWORD index) {
  // There are no bounds checks here; the index must not exceed AceCount of a list that IsValidAcl
  // accepted.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(acl);
  DWORD offset = sizeof(ACL);
  for (DWORD i = 0; i < index; ++i) {
    ACE_HEADER header;
    std::memcpy(&header, bytes + offset, sizeof header);
    offset += header.AceSize;
  }
  return offset;
}

// Inserts whole entries before the index; the list is valid.
BOOL Insert(ACL* acl, DWORD index, const std::uint8_t* entries, DWORD length, DWORD count) {
  const DWORD used = BytesInUse(acl);
  // On this failure the list is left unchanged.
  if (used + length > acl->AclSize) return Fail(ERROR_ALLOTTED_SPACE_EXCEEDED);
  // An index past the count, such as MAXDWORD, appends.
  const DWORD at = OffsetOfEntry(acl, index > acl->AceCount ? acl->AceCount : index);
  // memmove shifts the tail, used - at bytes, forward by length even though the ranges overlap;
  // the new entries then fill the gap.
  std::memmove(Bytes(acl) + at + length, Bytes(acl) + at, used - at);
  std::memcpy(Bytes(acl) + at, entries, length);
  acl->AceCount = static_cast<std::uint16_t>(acl->AceCount + count);
  return 1;
}

}  // namespace

DWORD GetLengthSid(PSID sid) {
  if (!SidTextOfSid(sid)) return 0;
  // A SID is 8 bytes of revision, count and authority plus 4 bytes per sub-authority, with the
  // count in byte 1, so five sub-authorities give 28. When SidTextOfSid rejects the SID, the
  // length is 0.
  return 8 + 4u * static_cast<const std::uint8_t*>(sid)[1];
}

BOOL InitializeAcl(ACL* acl, DWORD length, DWORD revision) {
  if (acl == nullptr || length < sizeof(ACL) || length > kMaxAclSize ||
      (revision != ACL_REVISION && revision != ACL_REVISION_DS)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  acl->AclRevision = static_cast<std::uint8_t>(revision);
  acl->Sbz1 = 0;
  // AclSize is rounded down to a multiple of 4: a length of 30 gives 28.
  acl->AclSize = static_cast<std::uint16_t>(length & ~DWORD{3});
  acl->AceCount = 0;
  acl->Sbz2 = 0;
  return 1;
}

BOOL GetAclInformation(ACL* acl, void* information, DWORD length, ACL_INFORMATION_CLASS kind) {
  if (acl == nullptr || information == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (!IsValidAcl(acl)) return Fail(ERROR_INVALID_ACL);
  if (kind == AclRevisionInformation) {
    if (length < sizeof(ACL_REVISION_INFORMATION)) return Fail(ERROR_INSUFFICIENT_BUFFER);
    static_cast<ACL_REVISION_INFORMATION*>(information)->AclRevision = acl->AclRevision;
    return 1;
  }
  if (kind != AclSizeInformation) return Fail(ERROR_INVALID_PARAMETER);
  if (length < sizeof(ACL_SIZE_INFORMATION)) return Fail(ERROR_INSUFFICIENT_BUFFER);
  auto* size = static_cast<ACL_SIZE_INFORMATION*>(information);
  size->AceCount = acl->AceCount;
  size->AclBytesInUse = BytesInUse(acl);
  size->AclBytesFree = acl->AclSize - size->AclBytesInUse;
  return 1;
}

BOOL GetAce(ACL* acl, DWORD index, void** ace) {
  if (acl == nullptr || ace == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (!IsValidAcl(acl)) return Fail(ERROR_INVALID_ACL);
  if (index >= acl->AceCount) return Fail(ERROR_INVALID_PARAMETER);
  *ace = Bytes(acl) + OffsetOfEntry(acl, index);
  return 1;
}

BOOL AddAce(ACL* acl, DWORD revision, DWORD start_index, void* ace_list, DWORD list_length) {
  if (acl == nullptr || (ace_list == nullptr && list_length != 0)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  if (!IsValidAcl(acl)) return Fail(ERROR_INVALID_ACL);
  if (revision < acl->AclRevision) return Fail(ERROR_INVALID_PARAMETER);
  // The list must be whole entries.
  const auto* entries = static_cast<const std::uint8_t*>(ace_list);
  DWORD count = 0;
  // Counts the entries so Insert can raise AceCount. A 24-byte list of two 12-byte entries gives
  // 2; a length of 0 inserts nothing.
  for (DWORD offset = 0; offset < list_length; ++count) {
    ACE_HEADER header;
    if (list_length - offset < sizeof header) return Fail(ERROR_INVALID_PARAMETER);
    std::memcpy(&header, entries + offset, sizeof header);
    // An entry must be at least a header and must end within the list, or the count and the copy
    // would run past it.
    if (header.AceSize < sizeof header || header.AceSize > list_length - offset) {
      return Fail(ERROR_INVALID_PARAMETER);
    }
    offset += header.AceSize;
  }
  if (!Insert(acl, start_index, entries, list_length, count)) return 0;
  // A higher revision raises the list's own revision only after the insert succeeds.
  if (revision > acl->AclRevision) acl->AclRevision = static_cast<std::uint8_t>(revision);
  return 1;
}

BOOL AddAccessAllowedAceEx(ACL* acl, DWORD revision, DWORD flags, DWORD mask, PSID sid) {
  if (acl == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (!IsValidAcl(acl)) return Fail(ERROR_INVALID_ACL);
  // Only the four lowest flag bits are accepted.
  if ((flags & ~DWORD{0x0F}) != 0) return Fail(ERROR_INVALID_PARAMETER);
  const DWORD sid_length = GetLengthSid(sid);
  if (sid_length == 0) return Fail(ERROR_INVALID_SID);
  // With the 8-byte header-and-mask prefix, a 28-byte SID makes a 36-byte entry.
  const DWORD size = offsetof(ACCESS_ALLOWED_ACE, SidStart) + sid_length;
  std::vector<std::uint8_t> entry(size);
  const ACE_HEADER header{ACCESS_ALLOWED_ACE_TYPE, static_cast<std::uint8_t>(flags),
                          static_cast<std::uint16_t>(size)};
  std::memcpy(entry.data(), &header, sizeof header);
  std::memcpy(entry.data() + offsetof(ACCESS_ALLOWED_ACE, Mask), &mask, sizeof mask);
  std::memcpy(entry.data() + offsetof(ACCESS_ALLOWED_ACE, SidStart), sid, sid_length);
  // Appends after every existing entry.
  if (!Insert(acl, MAXDWORD, entry.data(), size, 1)) return 0;
  if (revision > acl->AclRevision) acl->AclRevision = static_cast<std::uint8_t>(revision);
  return 1;
}

BOOL AddAccessAllowedAce(ACL* acl, DWORD revision, DWORD mask, PSID sid) {
  return AddAccessAllowedAceEx(acl, revision, 0, mask, sid);
}

BOOL GetSecurityDescriptorDacl(SECURITY_DESCRIPTOR* descriptor, BOOL* present, ACL** dacl,
                               BOOL* defaulted) {
  // Defaulted is always reported as 0. A set SE_DACL_PRESENT with a null Dacl reports present with
  // a null list.
  if (descriptor == nullptr || present == nullptr || dacl == nullptr || defaulted == nullptr) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  *present = (descriptor->Control & SE_DACL_PRESENT) != 0;
  *dacl = *present ? static_cast<ACL*>(descriptor->Dacl) : nullptr;
  *defaulted = 0;
  return 1;
}

bool HasNullDacl(const SECURITY_ATTRIBUTES* security) {
  if (!security || !security->lpSecurityDescriptor) return false;
  const auto* descriptor = static_cast<const SECURITY_DESCRIPTOR*>(security->lpSecurityDescriptor);
  // True only when the DACL-present flag is set and the Dacl pointer is null; missing attributes
  // or a missing descriptor give false.
  return (descriptor->Control & SE_DACL_PRESENT) && !descriptor->Dacl;
}

}  // namespace plat
