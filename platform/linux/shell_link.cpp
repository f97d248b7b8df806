// The shell's link object (shell32.dll's CLSID_ShellLink) over the link file format.
#include "platform/shell_link.h"

#include <atomic>
#include <cstring>
#include <string>

#include "platform/error.h"
#include "platform/fs.h"
#include "platform/linux/builtin_class.h"
#include "platform/linux/fs_internal.h"

namespace plat {
namespace {

// Link files are small; a larger file is not one.
constexpr DWORD kMostLinkFileBytes = 1 << 20;

// A failure with no last error still gives E_FAIL, not HRESULT_FROM_WIN32(0), which equals S_OK.
HRESULT LastErrorResult() {
  const DWORD error = GetLastError();
  return error == 0 ? E_FAIL : HRESULT_FROM_WIN32(error);
}

// Copies the text and a NUL into the buffer (size characters, cut to fit).
HRESULT CopyText(const std::string& text, char* buffer, int size) {
  // Longer text is cut to fit. For example, "abcdef" into a size of 4 gives "abc" and still
  // returns S_OK.
  if (buffer == nullptr || size <= 0) return E_INVALIDARG;
  const std::size_t count = text.size() < static_cast<std::size_t>(size)
                                ? text.size()
                                : static_cast<std::size_t>(size) - 1;
  std::memcpy(buffer, text.data(), count);
  buffer[count] = '\0';
  return S_OK;
}

// The field is assigned only after a successful conversion, so on failure it keeps its old value.
HRESULT SetText(const char* text, std::u16string* field) {
  if (text == nullptr) return E_INVALIDARG;
  std::u16string wide;
  if (!fs::AnsiToWide(text, &wide)) return E_INVALIDARG;
  *field = std::move(wide);
  return S_OK;
}

// A block starts with a 4-byte size and then a 4-byte signature, read here from offset 4 in host
// byte order. AddDataBlock admits only blocks of at least 8 bytes.
DWORD BlockSignature(const std::string& block) {
  DWORD signature = 0;
  std::memcpy(&signature, block.data() + 4, 4);
  return signature;
}

// One reference-counted object serves three interfaces over a single ShellLinkDataC. Setters mark
// it dirty through Changed. Load replaces the data wholesale and clears the flag, and Save writes
// the data and clears the flag on success.
class ShellLink final : public IShellLinkA, public IPersistFile, public IShellLinkDataList {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    // IID_IUnknown is answered with the IShellLinkA base, so every IUnknown query yields the same
    // pointer.
    if (iid == IID_IUnknown || iid == IID_IShellLinkA) {
      *object = static_cast<IShellLinkA*>(this);
    } else if (iid == IID_IPersistFile) {
      *object = static_cast<IPersistFile*>(this);
    } else if (iid == IID_IShellLinkDataList) {
      *object = static_cast<IShellLinkDataList*>(this);
    } else {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  // The count starts at 1 for the creator.
  ULONG AddRef() override { return ++references_; }
  // The object deletes itself when the count reaches 0, so nothing may touch it after the last
  // Release.
  ULONG Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  // IShellLinkA
  HRESULT GetPath(char* path, int size, void* /*find_data*/, DWORD flags) override {
    std::string target = data_.target;
    // SLGP_RAWPATH returns the unexpanded target from the EXP_SZ_LINK block when the flags say
    // there is one. If the block cannot be copied, the stored target is used instead.
    if ((flags & SLGP_RAWPATH) && (data_.flags & SLDF_HAS_EXP_SZ)) {
      EXP_SZ_LINK block;
      if (CopyDataBlock(EXP_SZ_LINK_SIG, &block, sizeof block) == S_OK) {
        // strnlen bounds the length by the field, so an szTarget without a NUL still gives a
        // bounded string.
        target.assign(block.szTarget, strnlen(block.szTarget, sizeof block.szTarget));
      }
    }
    const HRESULT result = CopyText(target, path, size);
    if (result != S_OK) return result;
    // S_FALSE signals an empty target, after the empty string has been copied.
    return target.empty() ? S_FALSE : S_OK;
  }
  HRESULT GetDescription(char* name, int size) override {
    return CopyText(fs::WideToAnsi(data_.name), name, size);
  }
  HRESULT SetDescription(const char* name) override { return Changed(SetText(name, &data_.name)); }
  HRESULT GetWorkingDirectory(char* directory, int size) override {
    return CopyText(fs::WideToAnsi(data_.working_directory), directory, size);
  }
  HRESULT SetWorkingDirectory(const char* directory) override {
    return Changed(SetText(directory, &data_.working_directory));
  }
  HRESULT GetArguments(char* arguments, int size) override {
    return CopyText(fs::WideToAnsi(data_.arguments), arguments, size);
  }
  HRESULT SetArguments(const char* arguments) override {
    return Changed(SetText(arguments, &data_.arguments));
  }
  HRESULT GetHotkey(WORD* hotkey) override {
    if (hotkey == nullptr) return E_INVALIDARG;
    *hotkey = data_.hotkey;
    return S_OK;
  }
  HRESULT SetHotkey(WORD hotkey) override {
    data_.hotkey = hotkey;
    return Changed(S_OK);
  }
  HRESULT GetShowCmd(int* show) override {
    if (show == nullptr) return E_INVALIDARG;
    *show = static_cast<int>(data_.show_command);
    return S_OK;
  }
  HRESULT SetShowCmd(int show) override {
    data_.show_command = static_cast<DWORD>(show);
    return Changed(S_OK);
  }
  HRESULT GetIconLocation(char* path, int size, int* index) override {
    // The index is written before the path is copied, so it is set even when the path buffer is
    // rejected.
    if (index == nullptr) return E_INVALIDARG;
    *index = data_.icon_index;
    return CopyText(fs::WideToAnsi(data_.icon_location), path, size);
  }
  HRESULT SetIconLocation(const char* path, int index) override {
    const HRESULT result = SetText(path, &data_.icon_location);
    if (result == S_OK) data_.icon_index = index;
    return Changed(result);
  }
  HRESULT SetPath(const char* path) override {
    // The target must fit in MAX_PATH with its NUL and must convert to wide. It is then stored in
    // its ANSI form as given.
    if (path == nullptr || std::strlen(path) >= MAX_PATH) return E_INVALIDARG;
    std::u16string wide;
    if (!fs::AnsiToWide(path, &wide)) return E_INVALIDARG;
    data_.target = path;
    // The file facts are reset first, so a target that does not exist leaves them at zero rather
    // than keeping those of the old target.
    data_.file_attributes = 0;
    data_.file_size = 0;
    data_.creation_time = data_.access_time = data_.write_time = 0;
    WIN32_FILE_ATTRIBUTE_DATA facts;
    if (!wide.empty() && GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &facts)) {
      data_.file_attributes = facts.dwFileAttributes;
      // Only the low 32 bits of the size are kept.
      data_.file_size = facts.nFileSizeLow;
      data_.creation_time = FileTimeToUInt64(facts.ftCreationTime);
      data_.access_time = FileTimeToUInt64(facts.ftLastAccessTime);
      data_.write_time = FileTimeToUInt64(facts.ftLastWriteTime);
    }
    return Changed(S_OK);
  }

  // IPersistFile
  HRESULT GetClassID(CLSID* clsid) override {
    if (clsid == nullptr) return E_POINTER;
    *clsid = CLSID_ShellLink;
    return S_OK;
  }
  HRESULT IsDirty() override { return dirty_ ? S_OK : S_FALSE; }
  HRESULT Load(const WCHAR* path, DWORD /*mode*/) override {
    if (path == nullptr) return E_INVALIDARG;
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return LastErrorResult();
    std::string bytes;
    char chunk[4096];
    DWORD count = 0;
    bool read_ok = true;
    // Reads 4096-byte chunks until end of file or an error. Once past kMostLinkFileBytes it stops
    // early, and the size check below rejects the file.
    while ((read_ok = ReadFile(file, chunk, sizeof chunk, &count, nullptr) != 0) && count > 0) {
      bytes.append(chunk, count);
      if (bytes.size() > kMostLinkFileBytes) break;
    }
    // The read error is taken before CloseHandle, which could change the last error.
    const HRESULT read_error = read_ok ? S_OK : LastErrorResult();
    CloseHandle(file);
    if (read_error != S_OK) return read_error;
    ShellLinkDataC data;
    // data_ is replaced only after a complete parse, so a failed Load leaves the current link and
    // the dirty flag as they were.
    if (bytes.size() > kMostLinkFileBytes || !ParseShellLink(bytes, &data)) return E_FAIL;
    data_ = std::move(data);
    dirty_ = false;
    return S_OK;
  }
  HRESULT Save(const WCHAR* path, BOOL /*remember*/) override {
    if (path == nullptr) return E_INVALIDARG;
    // The bytes are built before the file is opened. CREATE_ALWAYS replaces any existing file.
    const std::string bytes = SerializeShellLink(data_);
    HANDLE file =
        CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return LastErrorResult();
    DWORD written = 0;
    const bool ok =
        WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) != 0 &&
        written == bytes.size();
    const HRESULT result = ok ? S_OK : LastErrorResult();
    // A close failure turns an otherwise good save into a failure. After a write failure, the
    // write's error is kept.
    if (!CloseHandle(file) && ok) return LastErrorResult();
    if (result == S_OK) dirty_ = false;
    return result;
  }
  HRESULT SaveCompleted(const WCHAR* /*path*/) override { return S_OK; }

  // IShellLinkDataList
  HRESULT AddDataBlock(void* block) override {
    if (block == nullptr) return E_INVALIDARG;
    DWORD size = 0;
    DWORD signature = 0;
    std::memcpy(&size, block, 4);
    std::memcpy(&signature, static_cast<const char*>(block) + 4, 4);
    // A block shorter than its own 8-byte header is rejected. An EXP_SZ_LINK block must be exactly
    // its struct's size, since GetPath copies it into one.
    if (size < 8 || (signature == EXP_SZ_LINK_SIG && size != sizeof(EXP_SZ_LINK))) {
      return E_INVALIDARG;
    }
    // At most one block is held per signature; a second block with the same signature fails with
    // E_FAIL.
    for (const std::string& held : data_.extra_blocks) {
      if (BlockSignature(held) == signature) return E_FAIL;
    }
    // size bytes are copied from the caller's block into a held string.
    data_.extra_blocks.emplace_back(static_cast<const char*>(block), size);
    return Changed(S_OK);
  }
  HRESULT CopyDataBlock(DWORD signature, void* block, DWORD size) override {
    if (block == nullptr) return E_INVALIDARG;
    for (const std::string& held : data_.extra_blocks) {
      if (BlockSignature(held) != signature) continue;
      // The caller's size must hold the whole block. A smaller size gets E_OUTOFMEMORY, and
      // nothing is copied.
      if (held.size() > size) return E_OUTOFMEMORY;
      std::memcpy(block, held.data(), held.size());
      return S_OK;
    }
    return E_FAIL;
  }
  HRESULT RemoveDataBlock(DWORD signature) override {
    for (auto it = data_.extra_blocks.begin(); it != data_.extra_blocks.end(); ++it) {
      if (BlockSignature(*it) == signature) {
        // Only the first block with the signature is removed.
        data_.extra_blocks.erase(it);
        return Changed(S_OK);
      }
    }
    return E_FAIL;
  }
  HRESULT GetFlags(DWORD* flags) override {
    if (flags == nullptr) return E_INVALIDARG;
    *flags = data_.flags;
    return S_OK;
  }
  HRESULT SetFlags(DWORD flags) override {
    // Flags are stored as given, and no block is added or removed to match them. For example,
    // SLDF_HAS_EXP_SZ set without an EXP_SZ_LINK block makes GetPath fall back to the stored
    // target.
    data_.flags = flags;
    return Changed(S_OK);
  }

 private:
  // The destructor is private, so only Release can destroy the object.
  ~ShellLink() = default;
  // Only S_OK marks the link dirty, so a rejected setter leaves IsDirty unchanged.
  HRESULT Changed(HRESULT result) {
    if (result == S_OK) dirty_ = true;
    return result;
  }

  std::atomic<ULONG> references_{1};
  ShellLinkDataC data_;
  bool dirty_ = false;
};

}  // namespace

// Change notifications are accepted and ignored.
void SHChangeNotify(LONG /*event*/, UINT /*flags*/, const void* /*item1*/, const void* /*item2*/) {}

HRESULT Shell32DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  // Passes CLSID_ShellLink as the class this module serves; matching and creation are left to
  // GetBuiltinClassObject.
  return GetBuiltinClassObject<ShellLink>(clsid, CLSID_ShellLink, iid, object);
}

}  // namespace plat
