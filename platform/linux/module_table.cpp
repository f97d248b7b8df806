// The Windows system libraries the system binds at run time, with the exports it looks up. Adding
// a function is one line in its module's table; adding a module is one table and one line below.
#include "platform/com.h"
#include "platform/crypt32.h"
#include "platform/help.h"
#include "platform/linux/module_internal.h"
#include "platform/locale.h"
#include "platform/module_list.h"
#include "platform/msi.h"
#include "platform/process.h"
#include "platform/process_list.h"
#include "platform/security.h"
#include "platform/shell.h"
#include "platform/shell_link.h"
#include "platform/sspi.h"
#include "platform/sync.h"
#include "platform/sysinfo.h"
#include "platform/terminal_services.h"
#include "platform/wmi.h"

namespace plat::module_internal {

// Builds the tables once, on the first call, as function-local statics, then returns the same
// array every time and sets *count to its 16 entries. Each entry's export count comes from
// std::size of its own table, so a name added to a table is counted without any other change.
const BuiltinModule* BuiltinModules(std::size_t* count) {
  // Each entry pairs an exported name with the layer's function. ExportOf stores the pointer as
  // FARPROC, so whoever takes it from the table must convert it back to that function's exact type
  // before calling it.
  static const BuiltinExport kKernel32[] = {
      {"FlsAlloc", ExportOf(&FlsAlloc)},
      {"FlsFree", ExportOf(&FlsFree)},
      {"FlsGetValue", ExportOf(&FlsGetValue)},
      {"FlsSetValue", ExportOf(&FlsSetValue)},
      {"GetNativeSystemInfo", ExportOf(&GetNativeSystemInfo)},
      {"GetSystemInfo", ExportOf(&GetSystemInfo)},
      {"GetSystemDefaultUILanguage", ExportOf(&GetSystemDefaultUILanguage)},
      {"GetUserDefaultUILanguage", ExportOf(&GetUserDefaultUILanguage)},
      {"GetThreadUILanguage", ExportOf(&GetThreadUILanguage)},
      {"SetThreadUILanguage", ExportOf(&SetThreadUILanguage)},
      {"CreateToolhelp32Snapshot", ExportOf(&CreateToolhelp32Snapshot)},
      {"Module32First", ExportOf(&Module32First)},
      {"Module32Next", ExportOf(&Module32Next)},
      {"Process32First", ExportOf(&Process32First)},
      {"Process32Next", ExportOf(&Process32Next)},
      {"Process32FirstW", ExportOf(&Process32FirstW)},
      {"Process32NextW", ExportOf(&Process32NextW)},
      {"GetComputerNameExW", ExportOf(&GetComputerNameExW)},
      {"WTSGetActiveConsoleSessionId", ExportOf(&WTSGetActiveConsoleSessionId)},
  };
  // These module functions are the ones in module_list.cpp: they answer only for the calling
  // process and refuse any other process with ERROR_ACCESS_DENIED.
  static const BuiltinExport kPsapi[] = {
      {"EnumProcessModules", ExportOf(&EnumProcessModules)},
      {"GetModuleBaseNameA", ExportOf(&GetModuleBaseNameA)},
      {"GetModuleBaseNameW", ExportOf(&GetModuleBaseNameW)},
      {"EnumProcesses", ExportOf(&EnumProcesses)},
      {"GetProcessImageFileNameW", ExportOf(&GetProcessImageFileNameW)},
  };
  // The names are looked up as written, so the spelling must match the Windows export, not the C++
  // declaration.
  static const BuiltinExport kAdvapi32[] = {
      {"LsaOpenPolicy", ExportOf(&LsaOpenPolicy)},
      {"LsaQueryInformationPolicy", ExportOf(&LsaQueryInformationPolicy)},
      {"LsaNtStatusToWinError", ExportOf(&LsaNtStatusToWinError)},
      {"LsaFreeMemory", ExportOf(&LsaFreeMemory)},
      {"LsaClose", ExportOf(&LsaClose)},
      {"DuplicateTokenEx", ExportOf(&DuplicateTokenEx)},
      {"CreateProcessWithLogonW", ExportOf(&CreateProcessWithLogonW)},
  };
  // InitSecurityInterfaceA and InitSecurityInterfaceW also appear in security.dll's table below,
  // so both modules resolve these names to the same addresses.
  static const BuiltinExport kSecur32[] = {
      {"LsaGetLogonSessionData", ExportOf(&LsaGetLogonSessionData)},
      {"LsaFreeReturnBuffer", ExportOf(&LsaFreeReturnBuffer)},
      {"GetComputerObjectNameW", ExportOf(&GetComputerObjectNameW)},
      {"InitSecurityInterfaceA", ExportOf(&InitSecurityInterfaceA)},
      {"InitSecurityInterfaceW", ExportOf(&InitSecurityInterfaceW)},
  };
  // NT 4's name for the security library (platform/sspi.h).
  static const BuiltinExport kSecurity[] = {
      {"InitSecurityInterfaceA", ExportOf(&InitSecurityInterfaceA)},
      {"InitSecurityInterfaceW", ExportOf(&InitSecurityInterfaceW)},
  };
  // The certificate-chain functions (platform/crypt32.h).
  static const BuiltinExport kCrypt32[] = {
      {"CertCreateCertificateChainEngine", ExportOf(&CertCreateCertificateChainEngine)},
      {"CertFreeCertificateChainEngine", ExportOf(&CertFreeCertificateChainEngine)},
      {"CertGetCertificateChain", ExportOf(&CertGetCertificateChain)},
      {"CertFreeCertificateChain", ExportOf(&CertFreeCertificateChain)},
      {"CertVerifyCertificateChainPolicy", ExportOf(&CertVerifyCertificateChainPolicy)},
      {"CertFreeCertificateContext", ExportOf(&CertFreeCertificateContext)},
      {"CertCreateCertificateContext", ExportOf(&CertCreateCertificateContext)},
  };
  // The directory-service functions answer from machine.conf's domain: outside a domain they
  // fail as Windows does on a machine in a workgroup (ERROR_NO_SUCH_DOMAIN).
  static const BuiltinExport kNetapi32[] = {
      {"DsGetSiteNameA", ExportOf(&DsGetSiteNameA)},
      {"DsGetDcNameA", ExportOf(&DsGetDcNameA)},
      {"DsAddressToSiteNamesExA", ExportOf(&DsAddressToSiteNamesExA)},
      {"NetWkstaGetInfo", ExportOf(&NetWkstaGetInfo)},
      {"NetGetDCName", ExportOf(&NetGetDCName)},
      {"NetGetJoinInformation", ExportOf(&NetGetJoinInformation)},
      {"NetDfsGetClientInfo", ExportOf(&NetDfsGetClientInfo)},
      {"NetApiBufferFree", ExportOf(&NetApiBufferFree)},
  };
  // The first field is the exported name, and the second can be a function with another C++ name.
  // DllGetVersion and DllGetClassObject are exported by several modules, so each module points
  // them at its own function, such as Shell32DllGetClassObject here and WbemproxDllGetClassObject
  // in wbemprox's table.
  static const BuiltinExport kShell32[] = {
      {"SHGetFolderPathA", ExportOf(&SHGetFolderPathA)},
      {"SHGetFolderPathW", ExportOf(&SHGetFolderPathW)},
      {"SHGetSpecialFolderPathA", ExportOf(&SHGetSpecialFolderPathA)},
      {"SHGetSpecialFolderPathW", ExportOf(&SHGetSpecialFolderPathW)},
      {"DllGetVersion", ExportOf(&ShellDllGetVersion)},
      {"DllGetClassObject", ExportOf(&Shell32DllGetClassObject)},
      {"SHChangeNotify", ExportOf(&SHChangeNotify)},
  };
  // These entries hold the same functions as shell32's, so both modules give the same address for
  // SHGetFolderPathA, SHGetFolderPathW and DllGetVersion.
  static const BuiltinExport kShfolder[] = {
      {"SHGetFolderPathA", ExportOf(&SHGetFolderPathA)},
      {"SHGetFolderPathW", ExportOf(&SHGetFolderPathW)},
      {"DllGetVersion", ExportOf(&ShellDllGetVersion)},
  };
  // These are the profile functions: the user's profile folder in the A and W forms, and loading a
  // profile.
  static const BuiltinExport kUserenv[] = {
      {"GetUserProfileDirectoryA", ExportOf(&GetUserProfileDirectoryA)},
      {"GetUserProfileDirectoryW", ExportOf(&GetUserProfileDirectoryW)},
      {"LoadUserProfileW", ExportOf(&LoadUserProfileW)},
  };
  // The installed products of the registry store (platform/msi.h).
  static const BuiltinExport kMsi[] = {
      {"MsiEnumProductsA", ExportOf(&MsiEnumProductsA)},
      {"MsiGetProductInfoA", ExportOf(&MsiGetProductInfoA)},
      {"MsiEnumPatchesA", ExportOf(&MsiEnumPatchesA)},
      {"MsiApplyPatchA", ExportOf(&MsiApplyPatchA)},
  };
  // Terminal Services sessions (platform/terminal_services.h).
  static const BuiltinExport kWtsapi32[] = {
      {"WTSQueryUserToken", ExportOf(&WTSQueryUserToken)},
      {"WTSQuerySessionInformationW", ExportOf(&WTSQuerySessionInformationW)},
      {"WTSEnumerateSessionsW", ExportOf(&WTSEnumerateSessionsW)},
      {"WTSFreeMemory", ExportOf(&WTSFreeMemory)},
  };
  // The component model's initialisation and security (platform/com.h).
  static const BuiltinExport kOle32[] = {
      {"CoInitializeEx", ExportOf(&CoInitializeEx)},
      {"CoInitializeSecurity", ExportOf(&CoInitializeSecurity)},
      {"CoSetProxyBlanket", ExportOf(&CoSetProxyBlanket)},
  };
  // The WMI locator's in-process server (platform/wmi.h).
  static const BuiltinExport kWbemprox[] = {
      {"DllGetClassObject", ExportOf(&WbemproxDllGetClassObject)},
  };
  // The help engine (platform/help.h); present only with a help viewer.
  static const BuiltinExport kHhctrl[] = {
      {"HtmlHelpA", ExportOf(&HtmlHelpA)},
  };
  // ProcessModules in module_list.cpp walks this array in order after the program's own handle, so
  // this order is the order in which EnumProcessModules and the tool-help snapshot list the
  // built-in modules. An entry with a null table and a count of 0, as for ntdll.dll, has a name
  // but resolves no export.
  static const BuiltinModule kModules[] = {
      {"kernel32.dll", kKernel32, std::size(kKernel32)},
      // Loaded in every process; only its resources are asked for.
      {"ntdll.dll", nullptr, 0},
      {"psapi.dll", kPsapi, std::size(kPsapi)},
      // The security, directory and shell libraries of the security and shell areas.
      {"advapi32.dll", kAdvapi32, std::size(kAdvapi32)},
      {"netapi32.dll", kNetapi32, std::size(kNetapi32)},
      {"secur32.dll", kSecur32, std::size(kSecur32)},
      {"security.dll", kSecurity, std::size(kSecurity)},
      {"crypt32.dll", kCrypt32, std::size(kCrypt32)},
      {"shell32.dll", kShell32, std::size(kShell32)},
      {"shfolder.dll", kShfolder, std::size(kShfolder)},
      {"userenv.dll", kUserenv, std::size(kUserenv)},
      {"msi.dll", kMsi, std::size(kMsi)},
      {"wtsapi32.dll", kWtsapi32, std::size(kWtsapi32)},
      {"ole32.dll", kOle32, std::size(kOle32)},
      {"wbemprox.dll", kWbemprox, std::size(kWbemprox)},
      {"hhctrl.ocx", kHhctrl, std::size(kHhctrl)},
  };
  *count = std::size(kModules);
  // The pointer is to static storage, so callers may keep it and the names it points to without
  // copying them.
  return kModules;
}

}  // namespace plat::module_internal
