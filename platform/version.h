// Version resources (GetFileVersionInfo, VerQueryValue) with the semantics of the Windows calls.
//
// The resource is the VS_VERSIONINFO block in its UTF-16 layout: each block is a 16-bit total
// length, a 16-bit value length (characters for text values, bytes otherwise), a 16-bit type (1
// text, 0 binary), the key as NUL-terminated UTF-16, padding to a 32-bit boundary, the value,
// padding, then the children, each on a 32-bit boundary. The root "VS_VERSION_INFO" holds a
// VS_FIXEDFILEINFO, then "StringFileInfo" (string tables keyed by language and code page such as
// "040904b0", holding the strings) and "VarFileInfo" ("Translation": pairs of 16-bit language and
// code page).
//
// Where it is found:
// - Windows programs and libraries (PE files, 32- and 64-bit): the RT_VERSION resource of the
//   resource section (the first name and the first language).
// - The system's own Linux programs and libraries (ELF files): the same block in the section
//   ".veldrane_version", which cmake/version_resource.cmake's veldrane_add_version_resource puts
//   there.
// Other files have none. Paths are Windows paths (the file-system area's mapping); a module's
// file name as GetModuleFileName reports it ("...\agent.exe" for the program file "agent",
// "...\name.dll" for "libname.so") finds the module's file.
//
// The "A" calls, as on the Windows NT family, give the same UTF-16 block; VerQueryValueA converts
// text values into the system code page in room that GetFileVersionInfoSizeA counts after the
// block.
//
// Whether a copy has that room is written into the copy itself: GetFileVersionInfo sets the two
// padding bytes between the root's key and its value (bytes 38 and 39 of the block) to "VA" when
// the length it was given holds the whole size, and to zeros when it holds the block only.
// VerQueryValueA decides by those two bytes alone, which lie inside the block, so it reads and
// writes only within the length given to GetFileVersionInfo, also in a buffer that an earlier
// call filled with a longer length. A block copied elsewhere by the caller keeps its two bytes:
// copy the whole size, or use only the wide queries on the copy.
#pragma once

#include <cstdint>

#include "platform/error.h"
#include "platform/text.h"

namespace plat {


inline constexpr DWORD VS_FFI_SIGNATURE = 0xFEEF04BD;
inline constexpr DWORD VS_FFI_STRUCVERSION = 0x00010000;
inline constexpr DWORD VS_FFI_FILEFLAGSMASK = 0x0000003F;
inline constexpr DWORD VOS_NT_WINDOWS32 = 0x00040004;
inline constexpr DWORD VFT_APP = 1;
inline constexpr DWORD VFT_DLL = 2;

// The fixed file information: 52 bytes, signature first. Versions are two 32-bit halves of four
// 16-bit numbers: MS = (major << 16) | minor, LS = (build << 16) | revision.
struct VS_FIXEDFILEINFO {
  DWORD dwSignature;
  DWORD dwStrucVersion;
  DWORD dwFileVersionMS;
  DWORD dwFileVersionLS;
  DWORD dwProductVersionMS;
  DWORD dwProductVersionLS;
  DWORD dwFileFlagsMask;
  DWORD dwFileFlags;
  DWORD dwFileOS;
  DWORD dwFileType;
  DWORD dwFileSubtype;
  DWORD dwFileDateMS;
  DWORD dwFileDateLS;
};
static_assert(sizeof(VS_FIXEDFILEINFO) == 52);

// The bytes GetFileVersionInfo needs for the file's version information; 0 when it has none
// (ERROR_RESOURCE_DATA_NOT_FOUND / ERROR_RESOURCE_TYPE_NOT_FOUND) or cannot be read
// (ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED). *handle (when not null) is
// set to 0.
DWORD GetFileVersionInfoSizeW(const WCHAR* path, DWORD* handle);
DWORD GetFileVersionInfoSizeA(const char* path, DWORD* handle);

// Copies the version information into data (length bytes; the handle argument is not used).
// FALSE with ERROR_INSUFFICIENT_BUFFER when the block itself does not fit; a length between the
// block and the size GetFileVersionInfoSize reported leaves no room for VerQueryValueA's texts,
// and the copy says so (see above). Nothing past the length is written.
BOOL GetFileVersionInfoW(const WCHAR* path, DWORD handle, DWORD length, void* data);
BOOL GetFileVersionInfoA(const char* path, DWORD handle, DWORD length, void* data);

// Finds a value in a block from GetFileVersionInfo by its path of keys, separated by '\' and
// compared without regard to case: "\" is the VS_FIXEDFILEINFO (length 52),
// "\VarFileInfo\Translation" the translation pairs (length in bytes),
// "\StringFileInfo\040904b0\ProductName" a string (length in characters, as the resource gives
// it). *buffer points into the block.
// FALSE when there is no such key, or for a block that is not version information.
BOOL VerQueryValueW(const void* block, const WCHAR* sub_block, void** buffer, UINT* length);
// The same with the key path in the system code page; string values come back converted into the
// system code page, other values as they are. FALSE for a string when the block was copied
// without the room GetFileVersionInfoSizeA counted (or was not copied by GetFileVersionInfo).
BOOL VerQueryValueA(const void* block, const char* sub_block, void** buffer, UINT* length);

}  // namespace plat
