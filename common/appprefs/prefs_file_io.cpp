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
#include "common/files/replacement_file.h"
#include "common/files/stream_writer.h"
#include "common/files/system_path.h"
#include "common/files/text_reader.h"
#include "common/foundation/text_conversions.h"
#include "common/kitcore_api/error_buffer.h"
#include "platform/fs.h"

namespace {

bool IsEmpty(const char* text) { return text == nullptr || *text == '\0'; }

FileNameC ToFileName(const char* path) { return FileNameC(StringC::FromText(path, kEncSystem8)); }

std::string Trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t\n\r");
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \t\n\r") - first + 1);
}

// Writes the text (LF line ends, stored as CR LF) to a new temporary file in the destination's
// directory and renames it over the destination, so that the destination holds either its old
// or its whole new content, and keeps its owner, group and mode. On any failure the destination
// is untouched, the temporary file is removed and the result is false.
bool ReplaceFileWithText(const FileNameC& destination, const std::string& text) {
  ReplacementFileC temporary;
  if (temporary.Create(destination) != 0) return false;
  std::unique_ptr<StreamWriterC> writer = OpenTextFileWriter(temporary.path());
  if (!writer) return false;
  bool written = writer->Write(StringC::FromBytes(
                     text.data(), static_cast<std::uint32_t>(text.size()), kEncSystem8)) == 0;
  written = writer->Flush() == 0 && written;
  written = writer->Close() == 0 && written;
  // On stable storage before the rename makes it the file.
  return written && temporary.FlushToDisk() == 0 && temporary.ReplaceTarget(destination) == 0;
}

// The lines of a text file without their line ends, in the system code page. Nothing when the
// file cannot be opened.
std::optional<std::vector<std::string>> ReadAllLines(const FileNameC& path) {
  std::unique_ptr<StreamReaderC> reader = OpenTextFileReader(path);
  if (!reader) return std::nullopt;
  std::vector<std::string> lines;
  while (std::optional<StringC> line = reader->ReadLineNew()) lines.push_back(ToSystem8(*line));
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
    std::string line = ToSystem8(*read);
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
