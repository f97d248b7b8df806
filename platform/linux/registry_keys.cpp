// Opening, creating, closing, deleting and flushing keys; connecting to a machine's registry.
#include <unistd.h>

#include <string>

#include "platform/linux/registry_internal.h"
#include "platform/sysinfo.h"

namespace plat {

using registry_internal::KeyKind;
using registry_internal::KeyObject;
using registry_internal::KeyPath;

namespace {

constexpr REGSAM kDeleteRight = 0x00010000;

LONG OpenKey(HKEY key, std::u16string_view sub_key, REGSAM desired, HKEY* result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  KeyObject base;
  DWORD rc = registry_internal::ResolveHandle(key, &base);
  if (rc != ERROR_SUCCESS) return static_cast<LONG>(rc);
  KeyPath path;
  rc = registry_internal::ParseSubKey(sub_key, &path);
  if (rc != ERROR_SUCCESS) return static_cast<LONG>(rc);
  KeyObject target;
  rc = registry_internal::OpenTarget(base, path, &target);
  if (rc != ERROR_SUCCESS) return static_cast<LONG>(rc);
  const REGSAM max = registry_internal::MaxAccess(target);
  const REGSAM access = registry_internal::NormalizeAccess(desired, max);
  if (max == 0 || (access & ~max)) return static_cast<LONG>(ERROR_ACCESS_DENIED);
  target.granted = access;
  *result = registry_internal::AddHandle(std::move(target));
  return ERROR_SUCCESS;
}

LONG CreateKey(HKEY key, std::u16string_view sub_key, std::u16string_view class_text, DWORD options,
               REGSAM desired, HKEY* result, DWORD* disposition) {
  if (!result) return static_cast<LONG>(ERROR_BADKEY);
  *result = nullptr;
  if (options & (REG_OPTION_CREATE_LINK | REG_OPTION_BACKUP_RESTORE)) {
    return static_cast<LONG>(ERROR_INVALID_PARAMETER);
  }
  KeyObject base;
  DWORD rc = registry_internal::ResolveHandle(key, &base);
  if (rc != ERROR_SUCCESS) return static_cast<LONG>(rc);
  KeyPath path;
  rc = registry_internal::ParseSubKey(sub_key, &path);
  if (rc != ERROR_SUCCESS) return static_cast<LONG>(rc);
  KeyObject target;
  bool created = false;
  rc = registry_internal::CreateTarget(base, path, class_text, desired, &target, &created);
  if (rc != ERROR_SUCCESS) return static_cast<LONG>(rc);
  target.granted =
      registry_internal::NormalizeAccess(desired, registry_internal::MaxAccess(target));
  *result = registry_internal::AddHandle(std::move(target));
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return ERROR_SUCCESS;
}

LONG DeleteKey(HKEY key, std::u16string_view sub_key) {
  KeyObject base;
  DWORD rc = registry_internal::ResolveHandle(key, &base);
  if (rc != ERROR_SUCCESS) return static_cast<LONG>(rc);
  KeyPath path;
  rc = registry_internal::ParseSubKey(sub_key, &path);
  if (rc != ERROR_SUCCESS) return static_cast<LONG>(rc);
  // A root is never deleted, nor a hive's top key.
  if (path.empty() && base.predefined) return static_cast<LONG>(ERROR_ACCESS_DENIED);
  KeyObject target;
  rc = registry_internal::OpenTarget(base, path, &target);
  if (rc != ERROR_SUCCESS) return static_cast<LONG>(rc);
  if (target.kind == KeyKind::kUsersRoot || target.id == registry_internal::kTopKeyId ||
      !(registry_internal::MaxAccess(target) & kDeleteRight)) {
    return static_cast<LONG>(ERROR_ACCESS_DENIED);
  }
  return static_cast<LONG>(target.hive->DeleteKey(target.id));
}

// This machine's host name, its first label, and the same of a name asked for.
bool IsLocalMachine(std::u16string_view name) {
  while (!name.empty() && name.front() == u'\\') name.remove_prefix(1);
  if (name.empty()) return true;
  char host[256] = {};
  if (::gethostname(host, sizeof(host) - 1) != 0) return false;
  auto lower = [](std::u16string_view text) {
    std::u16string out(text);
    for (char16_t& c : out) {
      if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    }
    return out;
  };
  auto first_label = [](std::u16string_view text) { return text.substr(0, text.find(u'.')); };
  std::u16string host_name;
  for (const char* p = host; *p; ++p)
    host_name += static_cast<char16_t>(static_cast<unsigned char>(*p));
  const std::u16string asked = lower(name);
  const std::u16string local = lower(host_name);
  if (asked == local || first_label(asked) == first_label(local)) return true;
  // The computer name as GetComputerNameW reports it (cut to a NetBIOS name) is this machine too.
  WCHAR computer[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  return GetComputerNameW(computer, &size) && asked == lower(std::u16string_view(computer, size));
}

LONG ConnectRegistry(std::u16string_view machine, HKEY key, HKEY* result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  const std::uint32_t root = registry_internal::PredefinedValue(key);
  if (root != 0x80000002u && root != 0x80000003u) return static_cast<LONG>(ERROR_INVALID_HANDLE);
  if (!IsLocalMachine(machine)) return static_cast<LONG>(ERROR_BAD_NETPATH);
  KeyObject target;
  DWORD rc = registry_internal::ResolveHandle(key, &target);
  if (rc != ERROR_SUCCESS) return static_cast<LONG>(rc);
  *result = registry_internal::AddHandle(std::move(target));
  return ERROR_SUCCESS;
}

}  // namespace

LONG RegOpenKeyExW(HKEY hKey, const WCHAR* lpSubKey, DWORD, REGSAM samDesired, HKEY* phkResult) {
  return OpenKey(hKey, registry_internal::WideView(lpSubKey), samDesired, phkResult);
}

LONG RegOpenKeyExA(HKEY hKey, const char* lpSubKey, DWORD, REGSAM samDesired, HKEY* phkResult) {
  return OpenKey(hKey, registry_internal::AnsiToWide(lpSubKey), samDesired, phkResult);
}

LONG RegCreateKeyExW(HKEY hKey, const WCHAR* lpSubKey, DWORD, const WCHAR* lpClass, DWORD dwOptions,
                     REGSAM samDesired, const SECURITY_ATTRIBUTES*, HKEY* phkResult,
                     DWORD* lpdwDisposition) {
  return CreateKey(hKey, registry_internal::WideView(lpSubKey),
                   registry_internal::WideView(lpClass), dwOptions, samDesired, phkResult,
                   lpdwDisposition);
}

LONG RegCreateKeyExA(HKEY hKey, const char* lpSubKey, DWORD, const char* lpClass, DWORD dwOptions,
                     REGSAM samDesired, const SECURITY_ATTRIBUTES*, HKEY* phkResult,
                     DWORD* lpdwDisposition) {
  return CreateKey(hKey, registry_internal::AnsiToWide(lpSubKey),
                   registry_internal::AnsiToWide(lpClass), dwOptions, samDesired, phkResult,
                   lpdwDisposition);
}

LONG RegCloseKey(HKEY hKey) { return static_cast<LONG>(registry_internal::CloseHandle(hKey)); }

LONG RegDeleteKeyW(HKEY hKey, const WCHAR* lpSubKey) {
  if (!lpSubKey) return ERROR_INVALID_PARAMETER;
  return DeleteKey(hKey, registry_internal::WideView(lpSubKey));
}

LONG RegDeleteKeyA(HKEY hKey, const char* lpSubKey) {
  if (!lpSubKey) return ERROR_INVALID_PARAMETER;
  return DeleteKey(hKey, registry_internal::AnsiToWide(lpSubKey));
}

LONG RegFlushKey(HKEY hKey) {
  KeyObject key;
  DWORD rc = registry_internal::ResolveHandle(hKey, &key);
  if (rc != ERROR_SUCCESS) return static_cast<LONG>(rc);
  if (key.kind == KeyKind::kUsersRoot) return ERROR_SUCCESS;
  return static_cast<LONG>(key.hive->Flush());
}

LONG RegConnectRegistryW(const WCHAR* lpMachineName, HKEY hKey, HKEY* phkResult) {
  return ConnectRegistry(registry_internal::WideView(lpMachineName), hKey, phkResult);
}

LONG RegConnectRegistryA(const char* lpMachineName, HKEY hKey, HKEY* phkResult) {
  return ConnectRegistry(registry_internal::AnsiToWide(lpMachineName), hKey, phkResult);
}

}  // namespace plat
