#include "common/xml/xml_file.h"

#include <memory>
#include <string>

#include "common/files/file_service.h"
#include "common/files/file_stream.h"
#include "common/files/system_path.h"
#include "common/foundation/encoding_names.h"
#include "common/xml/xml_writer.h"
#include "platform/error.h"
#include "platform/fs.h"

namespace {

std::uint32_t LastWin32Status() {
  const std::uint32_t status = FoldWin32Error(plat::GetLastError());
  return status != 0 ? status : kXmlWriteFailed;
}

// The path's text in the system code page, or nothing when the code page cannot express it: a
// text converted with losses could name another file.
bool ToSystemCodePage(const FileNameC& path, std::string* text) {
  const StringC full = path.GetText();
  Sys8StringBufC narrow(full);
  text->assign(narrow.Text(), narrow.Length());
  return StringC::FromBytes(text->data(), static_cast<std::uint32_t>(text->size()), kEncSystem8)
             .Compare(full) == 0;
}

// The temporary file of a save, named after its target ("a.xml" is written as "a.xml.<n>.tmp"
// in the same folder), held open from its making to just before its rename: the hold gives the
// file the target's owner, group and mode before anything is written to it and flushes it to
// the disk once the writer has closed it. Unless kept, it is deleted when the object ends.
class TemporaryFileC {
 public:
  TemporaryFileC() = default;
  ~TemporaryFileC() {
    CloseHold();
    if (path_ && !kept_) GetFileService()->Delete(path_.get(), true, false);
  }
  TemporaryFileC(const TemporaryFileC&) = delete;
  TemporaryFileC& operator=(const TemporaryFileC&) = delete;

  std::uint32_t Create(const FileNameC& target) {
    const FileNameC directory = target.GetParent();
    path_ = GetFileService()->CreateUniqueFile(
        &directory, target.GetLastComponent().Concat(StringC::FromText(".", kEncAscii)),
        StringC::FromText(".tmp", kEncAscii), true);
    if (!path_) return LastWin32Status();
    // Shares everything, so that the writer's own open and the rename are not hindered.
    hold_ = plat::CreateFileW(
        GetSystemPathWide(*path_).c_str(), plat::GENERIC_READ | plat::GENERIC_WRITE,
        plat::FILE_SHARE_READ | plat::FILE_SHARE_WRITE | plat::FILE_SHARE_DELETE, nullptr,
        plat::OPEN_EXISTING, 0, nullptr);
    if (hold_ == plat::INVALID_HANDLE_VALUE) return LastWin32Status();
    if (GetFileService()->Exists(&target) &&
        !plat::CopyOwnerAndMode(GetSystemPathWide(target).c_str(), hold_)) {
      return LastWin32Status();
    }
    return 0;
  }

  const FileNameC& path() const { return *path_; }

  std::uint32_t FlushToDisk() { return plat::FlushFileBuffers(hold_) ? 0 : LastWin32Status(); }

  // Renames the file over the target; kept on success.
  std::uint32_t ReplaceTarget(const FileNameC& target) {
    CloseHold();
    const std::uint32_t status = GetFileService()->Rename(path_.get(), &target);
    kept_ = status == 0;
    return status;
  }

 private:
  void CloseHold() {
    if (hold_ != plat::INVALID_HANDLE_VALUE) plat::CloseHandle(hold_);
    hold_ = plat::INVALID_HANDLE_VALUE;
  }

  std::unique_ptr<FileNameC> path_;
  plat::HANDLE hold_ = plat::INVALID_HANDLE_VALUE;
  bool kept_ = false;
};

}  // namespace

std::uint32_t WriteXmlFile(const FileNameC* path, XmlDocumentI* document) {
  if (path == nullptr || document == nullptr) return kXmlNullPointer;
  std::unique_ptr<FileNameC> full = GetFileService()->GetFullPath(path->GetText(), nullptr);
  const FileNameC& target = full ? *full : *path;
  std::string narrow_target;
  if (!ToSystemCodePage(target, &narrow_target)) return kXmlPathNotInCodePage;

  TemporaryFileC temporary;
  std::uint32_t status = temporary.Create(target);
  if (status != 0) return status;
  std::string narrow_temporary;
  if (!ToSystemCodePage(temporary.path(), &narrow_temporary)) return kXmlPathNotInCodePage;
  {
    XmlStdioOutputStreamC writer(narrow_temporary.c_str(), "w");
    status = writer.WriteDocument(document);
    const std::uint32_t closed = writer.Close();
    if (status == 0) status = closed;
  }
  if (status == 0) status = temporary.FlushToDisk();
  if (status == 0) status = temporary.ReplaceTarget(target);
  return status;
}
