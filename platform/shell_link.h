// Shell links: the shell's link object (CLSID_ShellLink with IShellLinkA, IPersistFile and
// IShellLinkDataList), the shell-link file format it saves and loads, and SHChangeNotify.
//
// The link object is a system class served by the layer's "shell32.dll" (platform/com.h):
// CoCreateInstance(CLSID_ShellLink) makes one, unless machine.conf makes shell32.dll absent. A link
// is saved as a ".lnk" file in the shell link binary format: the 76-byte header with the link
// class id, a link-info structure whose local base path is the target, the string data (name,
// working directory, arguments, icon location) in UTF-16, and the extra data blocks the link
// carries (the expandable-target block among them), ended by the terminal block. No item-id list
// is written (there is no shell namespace here); loading accepts one and skips it.
//
// A link file is outside input (any user may place one): ParseShellLink reads only within the
// bytes it is given and refuses what does not hold together.
//
// The internet shortcut class ({FBF23B40-E3F0-101B-8488-00AA003E56F8}) is not served here: its
// creation gives REGDB_E_CLASSNOTREG, as on a machine without it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com.h"

namespace plat {

// {00021401-0000-0000-C000-000000000046}
inline constexpr CLSID CLSID_ShellLink = {
    0x00021401, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {FBF23B40-E3F0-101B-8488-00AA003E56F8}
inline constexpr CLSID CLSID_InternetShortcut = {
    0xFBF23B40, 0xE3F0, 0x101B, {0x84, 0x88, 0x00, 0xAA, 0x00, 0x3E, 0x56, 0xF8}};
// {000214EE-0000-0000-C000-000000000046}
inline constexpr IID IID_IShellLinkA = {
    0x000214EE, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {0000010B-0000-0000-C000-000000000046}
inline constexpr IID IID_IPersistFile = {
    0x0000010B, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {45E2B4AE-B1C3-11D0-B92F-00A0C90312E1}
inline constexpr IID IID_IShellLinkDataList = {
    0x45E2B4AE, 0xB1C3, 0x11D0, {0xB9, 0x2F, 0x00, 0xA0, 0xC9, 0x03, 0x12, 0xE1}};
// {CABB0DA0-DA57-11CF-9974-0020AFD79762}
inline constexpr IID IID_IUniformResourceLocatorA = {
    0xCABB0DA0, 0xDA57, 0x11CF, {0x99, 0x74, 0x00, 0x20, 0xAF, 0xD7, 0x97, 0x62}};

// Link flags of the file header (and of IShellLinkDataList::GetFlags).
inline constexpr DWORD SLDF_HAS_ID_LIST = 0x1;
inline constexpr DWORD SLDF_HAS_LINK_INFO = 0x2;
inline constexpr DWORD SLDF_HAS_NAME = 0x4;
inline constexpr DWORD SLDF_HAS_RELPATH = 0x8;
inline constexpr DWORD SLDF_HAS_WORKINGDIR = 0x10;
inline constexpr DWORD SLDF_HAS_ARGS = 0x20;
inline constexpr DWORD SLDF_HAS_ICONLOCATION = 0x40;
inline constexpr DWORD SLDF_UNICODE = 0x80;
inline constexpr DWORD SLDF_FORCE_NO_LINKINFO = 0x100;
inline constexpr DWORD SLDF_HAS_EXP_SZ = 0x200;

// The expandable-target data block: 788 bytes.
inline constexpr DWORD EXP_SZ_LINK_SIG = 0xA0000001;
struct EXP_SZ_LINK {
  DWORD cbSize;       // 788
  DWORD dwSignature;  // EXP_SZ_LINK_SIG
  char szTarget[260];
  WCHAR swzTarget[260];
};
static_assert(sizeof(EXP_SZ_LINK) == 788);

// GetPath flags.
inline constexpr DWORD SLGP_SHORTPATH = 0x1;
inline constexpr DWORD SLGP_UNCPRIORITY = 0x2;
inline constexpr DWORD SLGP_RAWPATH = 0x4;

// IPersistFile::Load modes.
inline constexpr DWORD STGM_READ = 0x0;
inline constexpr DWORD STGM_WRITE = 0x1;

class IPersistFile : public IUnknown {
 public:
  virtual HRESULT GetClassID(CLSID* clsid) = 0;
  // S_OK when the object changed since it was last saved or loaded, else S_FALSE.
  virtual HRESULT IsDirty() = 0;
  // Reads the link file (a Windows path): S_OK; the file's error as an HRESULT when it cannot be
  // read; E_FAIL when it is not a shell link. The object is unchanged on failure.
  virtual HRESULT Load(const WCHAR* path, DWORD mode) = 0;
  // Writes the link file (created or replaced): S_OK or the file's error as an HRESULT;
  // E_INVALIDARG for a null path. remember: the path becomes the object's current file.
  virtual HRESULT Save(const WCHAR* path, BOOL remember) = 0;
  virtual HRESULT SaveCompleted(const WCHAR* path) = 0;

 protected:
  ~IPersistFile() = default;
};

// The texts are in the system code page. A Get copies at most size - 1 characters and a NUL.
class IShellLinkA : public IUnknown {
 public:
  // The target (flags SLGP_*; with SLGP_RAWPATH and an expandable target, its unexpanded text).
  // find_data is not filled (may be null). S_FALSE and an empty text when there is no target.
  virtual HRESULT GetPath(char* path, int size, void* find_data, DWORD flags) = 0;
  virtual HRESULT GetDescription(char* name, int size) = 0;
  virtual HRESULT SetDescription(const char* name) = 0;
  virtual HRESULT GetWorkingDirectory(char* directory, int size) = 0;
  virtual HRESULT SetWorkingDirectory(const char* directory) = 0;
  virtual HRESULT GetArguments(char* arguments, int size) = 0;
  virtual HRESULT SetArguments(const char* arguments) = 0;
  virtual HRESULT GetHotkey(WORD* hotkey) = 0;
  virtual HRESULT SetHotkey(WORD hotkey) = 0;
  virtual HRESULT GetShowCmd(int* show) = 0;
  virtual HRESULT SetShowCmd(int show) = 0;
  virtual HRESULT GetIconLocation(char* path, int size, int* index) = 0;
  virtual HRESULT SetIconLocation(const char* path, int index) = 0;
  // The target: a path of the Windows syntax (at most 259 characters, else E_INVALIDARG). Its
  // attributes and size are taken from the file when it exists.
  virtual HRESULT SetPath(const char* path) = 0;

 protected:
  ~IShellLinkA() = default;
};

class IShellLinkDataList : public IUnknown {
 public:
  // Adds a copy of a data block (its first DWORD its size, its second its signature); a block of
  // a signature the link holds already is refused (E_FAIL). E_INVALIDARG for a block smaller than
  // 8 bytes or, for EXP_SZ_LINK_SIG, not 788 bytes.
  virtual HRESULT AddDataBlock(void* block) = 0;
  // Copies the block with the signature into the buffer when it holds it (size bytes): S_OK;
  // E_FAIL when the link holds no such block, E_OUTOFMEMORY when the buffer is smaller than it.
  virtual HRESULT CopyDataBlock(DWORD signature, void* block, DWORD size) = 0;
  virtual HRESULT RemoveDataBlock(DWORD signature) = 0;
  virtual HRESULT GetFlags(DWORD* flags) = 0;
  virtual HRESULT SetFlags(DWORD flags) = 0;

 protected:
  ~IShellLinkDataList() = default;
};

// What a link file holds: the header's values, the target from the link info (system code page),
// the string data (UTF-16) and the extra data blocks whole (size and signature included).
struct ShellLinkDataC {
  DWORD flags = 0;
  DWORD file_attributes = 0;
  std::uint64_t creation_time = 0;
  std::uint64_t access_time = 0;
  std::uint64_t write_time = 0;
  DWORD file_size = 0;
  std::int32_t icon_index = 0;
  DWORD show_command = 1;  // SW_SHOWNORMAL (platform/ui.h)
  WORD hotkey = 0;
  std::string target;  // the link info's local base path; empty without link info
  std::u16string name, relative_path, working_directory, arguments, icon_location;
  std::vector<std::string> extra_blocks;
};

// The bytes of a link file for the data (the flags' string and link-info bits follow the texts
// that are set; SLDF_UNICODE is always set).
std::string SerializeShellLink(const ShellLinkDataC& data);
// Reads a link file's bytes; false (data unspecified) when they are not a shell link: a header
// of another size or class, a structure or text reaching past the end or past its own size, a
// link info without a NUL-ended local base path, an extra block smaller than 8 bytes, or no
// terminal block.
bool ParseShellLink(std::string_view bytes, ShellLinkDataC* data);

// Shell change notifications: nothing watches the shell's namespace here, so they are accepted
// and dropped.
inline constexpr LONG SHCNE_UPDATEITEM = 0x2000;
inline constexpr UINT SHCNF_PATHA = 0x1;
void SHChangeNotify(LONG event, UINT flags, const void* item1, const void* item2);

// The in-process server of shell32.dll's classes (CLSID_ShellLink).
HRESULT Shell32DllGetClassObject(REFCLSID clsid, REFIID iid, void** object);

}  // namespace plat
