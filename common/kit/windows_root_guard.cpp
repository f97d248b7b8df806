#include "common/kit/windows_root_guard.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/files/file_name.h"
#include "common/files/file_service.h"
#include "common/foundation/encoding_names.h"
#include "common/foundation/string_handle.h"
#include "common/foundation/text_conversions.h"
#include "common/kit/kit_path_text.h"
#include "common/kitcore_api/error_buffer.h"
#include "common/runtime/system_dirs.h"

namespace {

// Where a path leads, for the comparison.
struct PlaceS {
  bool unc = false;                 // a share: never the Windows folder
  char drive = 0;                   // upper case
  std::vector<StringC> components;  // below the drive's root
};

bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// Windows drops trailing dots and blanks of a name: "WINDOWS." and "WINDOWS " are "WINDOWS".
std::string TrimDotsAndBlanks(std::string component) {
  while (!component.empty() && (component.back() == '.' || component.back() == ' ')) {
    component.pop_back();
  }
  return component;
}

// The place the text names; nothing when it cannot be made full.
std::optional<PlaceS> PlaceOf(const char* text) {
  std::string path(text);
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  PlaceS place;
  // The long-path and device prefixes name the same files as the path after them.
  if (StartsWith(path, "\\\\?\\") || StartsWith(path, "\\\\.\\")) {
    path.erase(0, 4);
    if (path.size() >= 4 && (path[0] == 'U' || path[0] == 'u') &&
        (path[1] == 'N' || path[1] == 'n') && (path[2] == 'C' || path[2] == 'c') &&
        path[3] == '\\') {
      place.unc = true;
      return place;
    }
  }
  if (StartsWith(path, "\\\\")) {
    place.unc = true;
    return place;
  }
  FileServiceI* service = GetFileService();
  ErrBufMarkC mark;  // what fails here is an answer, not an error of the caller's
  std::unique_ptr<FileNameC> full =
      service->GetFullPath(StringC::FromText(path.c_str(), kEncSystem8), nullptr);
  if (!full) return std::nullopt;
  FileNameC resolved(full->GetResolvedText());
  // Short (8.3) names of existing folders are read in their long form.
  if (std::unique_ptr<FileNameC> long_path = service->GetLongPath(&resolved)) {
    resolved = FileNameC(long_path->GetResolvedText());
  }
  if (resolved.IsUnc()) {
    place.unc = true;
    return place;
  }
  if (resolved.GetDrive() == 0 || !resolved.IsRooted()) return std::nullopt;
  place.drive = resolved.GetDrive();
  const std::string resolved_text = ToSystem8(resolved.GetResolvedText());
  // Past "X:\".
  std::size_t start = 3;
  while (start <= resolved_text.size()) {
    std::size_t end = resolved_text.find('\\', start);
    if (end == std::string::npos) end = resolved_text.size();
    std::string component = TrimDotsAndBlanks(resolved_text.substr(start, end - start));
    // A ".." that had nothing above it stays on the drive's root.
    if (!component.empty() && component != "..") {
      place.components.push_back(StringC::FromText(component.c_str(), kEncSystem8));
    }
    start = end + 1;
  }
  return place;
}

}  // namespace

bool IsOutsideWindowsFolder(const char* path, const char* windows_root) {
  if (kit_internal::IsEmptyText(path) || kit_internal::IsEmptyText(windows_root)) return false;
  std::optional<PlaceS> place = PlaceOf(path);
  if (!place) return false;
  if (place->unc) return true;
  std::optional<PlaceS> root = PlaceOf(windows_root);
  if (!root || root->unc) return false;
  if (place->drive != root->drive) return true;
  // Inside when one is a prefix of the other: the folder, its subfolders and its parents.
  const std::size_t common = std::min(place->components.size(), root->components.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (place->components[i].CompareIgnoreCase(root->components[i]) != 0) return true;
  }
  return false;
}

bool IsOutsideWindowsRoot(const char* path) {
  return IsOutsideWindowsFolder(path, GetWindowsRoot());
}
