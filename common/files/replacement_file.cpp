#include "common/files/replacement_file.h"

#include <string>
#include <string_view>
#include <vector>

#include "common/files/file_service.h"
#include "common/files/system_path.h"

namespace {

constexpr std::u16string_view kTemporarySuffix = u".tmp";

plat::DWORD LastError() {
  const plat::DWORD error = plat::GetLastError();
  return error != 0 ? error : plat::ERROR_GEN_FAILURE;
}

// Whether a name is "<target>.<digits>.tmp" (the search already matched the letters of the
// target's name without regard to case).
bool IsTemporaryOf(std::u16string_view name, std::u16string_view target_name) {
  if (name.size() <= target_name.size() + 1 + kTemporarySuffix.size()) return false;
  const std::u16string_view number = name.substr(
      target_name.size() + 1, name.size() - target_name.size() - 1 - kTemporarySuffix.size());
  for (char16_t c : number) {
    if (c < u'0' || c > u'9') return false;
  }
  return true;
}

// Removes the target's temporary files that no live rewrite holds: one that can be opened while
// denying reading and writing is nobody's.
void RemoveStaleTemporaries(const FileNameC& directory, const StringC& target_name) {
  const std::u16string folder = GetSystemPathWide(directory);
  WideStringBufC wide_name(target_name);
  const std::u16string name(wide_name.Text());
  const std::u16string pattern = folder + u"\\" + name + u".*" + std::u16string(kTemporarySuffix);
  plat::WIN32_FIND_DATAW found;
  plat::HANDLE search = plat::FindFirstFileW(pattern.c_str(), &found);
  if (search == plat::INVALID_HANDLE_VALUE) return;
  std::vector<std::u16string> stale;
  do {
    const std::u16string entry(found.cFileName);
    if ((found.dwFileAttributes & plat::FILE_ATTRIBUTE_DIRECTORY) == 0 &&
        IsTemporaryOf(entry, name)) {
      stale.push_back(folder + u"\\" + entry);
    }
  } while (plat::FindNextFileW(search, &found));
  plat::FindClose(search);
  for (const std::u16string& path : stale) {
    plat::HANDLE probe =
        plat::CreateFileW(path.c_str(), plat::GENERIC_READ, plat::FILE_SHARE_DELETE, nullptr,
                          plat::OPEN_EXISTING, 0, nullptr);
    if (probe == plat::INVALID_HANDLE_VALUE) continue;  // a live rewrite's, or not ours to open
    plat::CloseHandle(probe);
    plat::DeleteFileW(path.c_str());
  }
}

}  // namespace

ReplacementFileC::~ReplacementFileC() {
  CloseHold();
  if (path_ && !replaced_) GetFileService()->Delete(path_.get(), true, false);
}

plat::DWORD ReplacementFileC::Create(const FileNameC& target) {
  FileServiceI* service = GetFileService();
  const FileNameC directory = target.GetParent();
  const StringC target_name = target.GetLastComponent();
  RemoveStaleTemporaries(directory, target_name);
  // Another rewrite's clean-up may take a new temporary file before it is held: make another.
  for (int attempt = 0; attempt < 3 && hold_ == plat::INVALID_HANDLE_VALUE; ++attempt) {
    if (path_) service->Delete(path_.get(), true, false);
    path_ =
        service->CreateUniqueFile(&directory, target_name.Concat(StringC::FromText(".", kEncAscii)),
                                  StringC::FromText(".tmp", kEncAscii), true);
    if (!path_) return LastError();
    // Reads only and shares everything, so that the caller's writer (which may deny others
    // writing) and the rename are not hindered.
    hold_ =
        plat::CreateFileW(GetSystemPathWide(*path_).c_str(), plat::GENERIC_READ,
                          plat::FILE_SHARE_READ | plat::FILE_SHARE_WRITE | plat::FILE_SHARE_DELETE,
                          nullptr, plat::OPEN_EXISTING, 0, nullptr);
  }
  if (hold_ == plat::INVALID_HANDLE_VALUE) return LastError();
  if (service->Exists(&target) &&
      !plat::CopyOwnerAndMode(GetSystemPathWide(target).c_str(), hold_)) {
    return LastError();
  }
  return 0;
}

plat::DWORD ReplacementFileC::FlushToDisk() {
  // The caller's writer is closed by now: a handle of its own may write.
  plat::HANDLE file =
      plat::CreateFileW(GetSystemPathWide(*path_).c_str(), plat::GENERIC_WRITE,
                        plat::FILE_SHARE_READ | plat::FILE_SHARE_WRITE | plat::FILE_SHARE_DELETE,
                        nullptr, plat::OPEN_EXISTING, 0, nullptr);
  if (file == plat::INVALID_HANDLE_VALUE) return LastError();
  const plat::DWORD status = plat::FlushFileBuffers(file) ? 0 : LastError();
  plat::CloseHandle(file);
  return status;
}

std::uint32_t ReplacementFileC::ReplaceTarget(const FileNameC& target) {
  CloseHold();
  const std::uint32_t status = GetFileService()->ReplaceByRename(path_.get(), &target);
  replaced_ = status == 0;
  return status;
}

void ReplacementFileC::CloseHold() {
  if (hold_ != plat::INVALID_HANDLE_VALUE) plat::CloseHandle(hold_);
  hold_ = plat::INVALID_HANDLE_VALUE;
}
