// Reading preference files and writing them back through the file service.
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/appprefs/prefs_file.h"
#include "common/files/file_name.h"
#include "common/files/file_service.h"
#include "common/files/stream_writer.h"
#include "common/files/system_path.h"
#include "common/files/text_reader.h"
#include "common/kitcore_api/error_buffer.h"
#include "platform/fs.h"

namespace {

bool IsEmpty(const char* text) { return text == nullptr || *text == '\0'; }

FileNameC ToFileName(const char* path) { return FileNameC(StringC::FromText(path, kEncSystem8)); }

std::string ToSys8(const StringC& text) {
  Sys8StringBufC buffer(text);
  return std::string(buffer.Text(), buffer.Length());
}

std::string Trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t\n\r");
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \t\n\r") - first + 1);
}

// Temporary files of a rewrite are named after their target: "app.ini" is written as
// "app.ini.<n>.tmp" (n a random number) in the same folder.
StringC TemporaryPrefix(const StringC& target_name) {
  return target_name.Concat(StringC::FromText(".", kEncAscii));
}
const char kTemporarySuffix[] = ".tmp";

bool IsTemporaryOf(std::u16string_view name, std::u16string_view target_name) {
  const std::u16string_view suffix = u".tmp";
  if (name.size() <= target_name.size() + 1 + suffix.size()) return false;
  const std::u16string_view number =
      name.substr(target_name.size() + 1, name.size() - target_name.size() - 1 - suffix.size());
  for (char16_t c : number) {
    if (c < u'0' || c > u'9') return false;
  }
  return true;
}

// Removes the temporary files of the target that a rewrite killed before its rename left
// behind, so that however often rewrites are killed at most one stays. A live rewrite holds its
// temporary file open from just after making it to its rename (TemporaryHoldC): one that can be
// opened while denying reading and writing is nobody's. The search finds only names that begin
// with the target's (in any letter case) and end in ".tmp"; what lies between must be a number.
void RemoveStaleTemporaries(const FileNameC& directory, const StringC& target_name) {
  const std::u16string folder = GetSystemPathWide(directory);
  WideStringBufC wide_name(target_name);
  const std::u16string name(wide_name.Text());
  const std::u16string pattern = folder + u"\\" + name + u".*.tmp";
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

// Holds a rewrite's temporary file open from its making to its rename (sharing everything, so
// that the rename and the writer are not hindered), which marks it as a live rewrite's.
class TemporaryHoldC {
 public:
  explicit TemporaryHoldC(const FileNameC& temporary)
      : path_(GetSystemPathWide(temporary)),
        handle_(plat::CreateFileW(
            path_.c_str(), plat::GENERIC_READ,
            plat::FILE_SHARE_READ | plat::FILE_SHARE_WRITE | plat::FILE_SHARE_DELETE, nullptr,
            plat::OPEN_EXISTING, 0, nullptr)) {}
  ~TemporaryHoldC() { Release(); }
  TemporaryHoldC(const TemporaryHoldC&) = delete;
  TemporaryHoldC& operator=(const TemporaryHoldC&) = delete;

  bool held() const { return handle_ != plat::INVALID_HANDLE_VALUE; }
  // Gives the temporary file the destination's owner, group and mode before anything is written
  // to it: a user's private file rewritten by root must not be readable by all, not even for the
  // moment of the rewrite, nor end up root's.
  bool TakeOwnerAndModeOf(const FileNameC& destination) {
    return plat::CopyOwnerAndMode(GetSystemPathWide(destination).c_str(), handle_) != 0;
  }
  void Release() {
    if (held()) plat::CloseHandle(handle_);
    handle_ = plat::INVALID_HANDLE_VALUE;
  }

 private:
  std::u16string path_;
  plat::HANDLE handle_;
};

// Writes the text (LF line ends, stored as CR LF) to a new temporary file in the destination's
// directory and renames it over the destination, so that the destination holds either its old
// or its whole new content, and keeps its owner, group and mode. On any failure the destination
// is untouched, the temporary file is removed and the result is false.
bool ReplaceFileWithText(const FileNameC& destination, const std::string& text) {
  FileServiceI* service = GetFileService();
  const FileNameC directory = destination.GetParent();
  const StringC target_name = destination.GetLastComponent();
  RemoveStaleTemporaries(directory, target_name);
  std::unique_ptr<FileNameC> temporary;
  std::unique_ptr<TemporaryHoldC> hold;
  // Another rewrite's clean-up may take a new temporary file before it is held: make another.
  for (int attempt = 0; attempt < 3 && !(hold && hold->held()); ++attempt) {
    if (temporary) service->Delete(temporary.get(), true, false);
    temporary = service->CreateUniqueFile(&directory, TemporaryPrefix(target_name),
                                          StringC::FromText(kTemporarySuffix, kEncAscii), true);
    if (!temporary) return false;
    hold = std::make_unique<TemporaryHoldC>(*temporary);
  }
  bool written =
      hold->held() && (!service->Exists(&destination) || hold->TakeOwnerAndModeOf(destination));
  if (written) {
    written = false;
    if (std::unique_ptr<StreamWriterC> writer = OpenTextFileWriter(*temporary)) {
      written = writer->Write(StringC::FromBytes(
                    text.data(), static_cast<std::uint32_t>(text.size()), kEncSystem8)) == 0;
      // On stable storage before the rename makes it the file.
      written = writer->Flush() == 0 && written;
      written = writer->Close() == 0 && written;
    }
  }
  if (written && service->Rename(temporary.get(), &destination) == 0) return true;
  hold->Release();
  service->Delete(temporary.get(), true, false);
  return false;
}

// The lines of a text file without their line ends, in the system code page. Nothing when the
// file cannot be opened.
std::optional<std::vector<std::string>> ReadAllLines(const FileNameC& path) {
  std::unique_ptr<StreamReaderC> reader = OpenTextFileReader(path);
  if (!reader) return std::nullopt;
  std::vector<std::string> lines;
  while (std::optional<StringC> line = reader->ReadLineNew()) lines.push_back(ToSys8(*line));
  return lines;
}

}  // namespace

bool PrefsC::ReadFile(const char* path, bool clear_on_error, bool join_continued_lines) {
  if (IsEmpty(path)) return false;
  ErrBufMarkC mark;
  std::unique_ptr<StreamReaderC> reader = OpenTextFileReader(ToFileName(path));
  if (!reader) return false;
  // The path may be this set's own file name, which Clear frees.
  std::string read_path = path;
  Clear();

  std::string section;
  std::string pending;
  bool continued = false;
  while (std::optional<StringC> read = reader->ReadLineNew()) {
    // Names and values are stored as C texts: a NUL ends the line's text before it is trimmed,
    // so that what is trimmed is what is stored and the line reads as if it ended there (a key
    // cut at a NUL after trimming would keep the blanks before the NUL, which no file can give
    // back, and a blank before the NUL would stop a backslash from continuing the line).
    std::string line = ToSys8(*read);
    line.resize(std::strlen(line.c_str()));
    line = Trimmed(line);
    if (continued) {
      pending += line;
    } else {
      pending = std::move(line);
    }
    if (pending.empty()) continue;
    if (join_continued_lines) {
      const std::size_t kept = pending.find_last_not_of('\\');
      const std::size_t backslashes = pending.size() - (kept == std::string::npos ? 0 : kept + 1);
      continued = backslashes % 2 == 1;
      if (continued) {
        pending.pop_back();
        continue;
      }
    }

    bool good = true;
    if (pending[0] == ';') {
      continue;
    } else if (pending[0] == '[') {
      const std::size_t close = pending.find(']');
      if (close == std::string::npos) {
        good = false;
      } else {
        section = Trimmed(pending.substr(1, close - 1));
        if (section.empty()) {
          good = false;
        } else if (FindSection(section.c_str()) == nullptr) {
          AddSection(section.c_str(), true);
        }
      }
    } else {
      const std::size_t equals = pending.find('=');
      if (equals == std::string::npos || equals == 0) {
        good = false;
      } else {
        const std::string key = Trimmed(pending.substr(0, equals));
        const std::string value = Trimmed(pending.substr(equals + 1));
        good = SetValue(section.c_str(), key.c_str(), value.c_str(), false);
      }
    }
    if (!good && clear_on_error) {
      Clear();
      return false;
    }
  }
  // A line still waiting for its continuation at the end of the file is dropped.
  file_name_ = std::move(read_path);
  return true;
}

bool PrefsC::WriteFile(const char* path) {
  if (IsEmpty(path)) return false;
  return ReplaceFileWithText(ToFileName(path), RenderFresh());
}

bool PrefsC::UpdateFile(const char* path) {
  if (IsEmpty(path)) return false;
  const FileNameC file = ToFileName(path);
  return MergeIntoFile(file, file);
}

bool PrefsC::MergeIntoFile(const FileNameC& source, const FileNameC& destination) {
  // The whole source is read before the destination is replaced, so both may be one file.
  std::optional<std::vector<std::string>> lines = ReadAllLines(source);
  // A source that exists but cannot be read would lose everything the program did not change.
  if (!lines && GetFileService()->Exists(&source)) return false;
  return ReplaceFileWithText(destination, RenderMerge(lines ? &*lines : nullptr));
}

bool PrefsC::Save(const char* path, bool keep_layout, const char* layout_source) {
  ErrBufMarkC mark;
  // A copy: the recorded name must outlive whatever the save does to the set.
  std::string target;
  if (path != nullptr) {
    target = path;
  } else if (file_name_) {
    target = *file_name_;
  }
  if (!keep_layout) return WriteFile(target.c_str());
  if (IsEmpty(layout_source)) return UpdateFile(target.c_str());
  if (target.empty()) return false;
  return MergeIntoFile(ToFileName(layout_source), ToFileName(target.c_str()));
}
