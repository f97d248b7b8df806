#include "agent/driver/requester_file.h"

#include <cstdint>
#include <memory>

#include "agent/driver_base/command_line_processor.h"
#include "common/files/file_name.h"
#include "common/foundation/encoding_names.h"
#include "common/foundation/string_handle.h"
#include "common/netlib/url_record.h"
#include "common/prefs/kit_context.h"
#include "common/runtime/file_queries.h"
#include "platform/fs.h"

namespace {

// What the file is given as after the rewrite; in the text the option is quoted, as the
// requester's own words may be.
constexpr char kRetrieveOption[] = "-r";
constexpr char kQuotedRetrieveOption[] = "\"-r\" ";

// The longest current directory of a drive that is read, with its NUL.
constexpr int kDriveDirectoryCapacity = 260;

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool IsSeparator(char c) { return c == '\\' || c == '/' || c == ':'; }

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The arguments reach the processor as C texts, so a name with a NUL never came from them.
bool IsUsableName(const std::string& name) {
  return !name.empty() && name.find('\0') == std::string::npos;
}

// "X:" or "X:name": a drive letter and a colon with no separator after them.
bool IsDriveRelative(const std::string& name) {
  return name.size() >= 2 && IsAsciiLetter(name[0]) && name[1] == ':' &&
         (name.size() == 2 || !IsSeparator(name[2]));
}

// The current directory of the name's drive; false when it cannot be read.
bool GetDriveDirectory(char letter, std::string* directory) {
  char16_t buffer[kDriveDirectoryCapacity] = {};
  const int drive = (letter & ~0x20) - 64;
  if (plat::crt::_wgetdcwd(drive, buffer, kDriveDirectoryCapacity) == nullptr) return false;
  *directory = Sys8StringBufC(StringC::FromWideText(buffer)).Text();
  return !directory->empty();
}

// The "file" URL of the name's absolute path as the requester sees it; empty when none can be
// made.
std::string FileUrlOf(const std::string& name) {
  URLRecordC record;
  record.SetFromFilePath(MakeRequesterAbsolutePath(name).c_str());
  const std::unique_ptr<char[]> text = record.ToText(true);
  return text ? std::string(text.get()) : std::string();
}

// Where the last occurrence of the name that stands as a whole word begins: before it only
// double quotes back to a blank or the text's start, after it a blank, a double quote or the
// end. npos when there is none.
std::size_t FindLastWord(const std::string& name, const std::string& text) {
  std::size_t at = text.rfind(name);
  while (at != std::string::npos) {
    std::size_t word = at;
    while (word > 0 && text[word - 1] == '"') --word;
    const std::size_t end = at + name.size();
    const bool starts = word == 0 || IsBlank(text[word - 1]);
    const bool ends = end == text.size() || IsBlank(text[end]) || text[end] == '"';
    if (starts && ends) return at;
    if (at == 0) break;
    at = text.rfind(name, at - 1);
  }
  return std::string::npos;
}

}  // namespace

bool RemapRequesterFileArgument(const std::string& text, const std::vector<std::string>& arguments,
                                const zud_CommandLineProcessorC& processor, std::string* out_text,
                                std::vector<std::string>* out_arguments) {
  const bool requester_only = processor.fileGiven && !processor.retrieveGiven &&
                              processor.fileName && IsRequesterOnlyFile(*processor.fileName);
  if (!requester_only) {
    *out_text = text;
    *out_arguments = arguments;
    return false;
  }
  *out_text = RewriteCommandLineText(*processor.fileName, text);
  *out_arguments = RewriteArgumentVector(*processor.fileName, arguments);
  return out_arguments->size() != arguments.size();
}

bool IsRequesterOnlyFile(const std::string& name) {
  if (!HasRequester() || !IsUsableName(name)) return false;
  const std::string path = MakeRequesterAbsolutePath(name);
  if (GetRegularFileSize(path.c_str(), nullptr)) return false;
  const RequesterIdentityC as_requester;
  return as_requester.Impersonating() && GetRegularFileSize(path.c_str(), nullptr);
}

std::string MakeRequesterAbsolutePath(const std::string& name) {
  if (!IsUsableName(name)) return name;
  if (FileNameC(StringC::FromText(name.c_str(), kEncSystem8)).IsRooted()) return name;
  std::string directory;
  std::string rest = name;
  {
    // The drives and their directories are the requester's.
    const RequesterIdentityC as_requester;
    if (IsDriveRelative(name)) {
      if (!GetDriveDirectory(name[0], &directory)) return name;
      rest.erase(0, 2);
    } else {
      directory = GetCurrentDirectoryString();
      if (directory.empty()) return name;
    }
  }
  if (rest.empty()) return directory;
  if (!IsSeparator(directory.back())) directory.push_back('\\');
  return directory + rest;
}

std::string RewriteCommandLineText(const std::string& name, const std::string& text) {
  if (!IsUsableName(name)) return text;
  const std::size_t at = FindLastWord(name, text);
  if (at == std::string::npos) return text;
  const std::string url = FileUrlOf(name);
  if (url.empty()) return text;
  std::size_t word = at;
  while (word > 0 && !IsBlank(text[word - 1])) --word;
  return text.substr(0, word) + kQuotedRetrieveOption + text.substr(word, at - word) + url +
         text.substr(at + name.size());
}

std::vector<std::string> RewriteArgumentVector(const std::string& name,
                                               const std::vector<std::string>& arguments) {
  std::vector<std::string> rewritten = arguments;
  if (!IsUsableName(name)) return rewritten;
  for (std::size_t i = 0; i < rewritten.size(); ++i) {
    if (rewritten[i] != name) continue;
    const std::string url = FileUrlOf(name);
    if (url.empty()) break;
    rewritten[i] = url;
    rewritten.insert(rewritten.begin() + static_cast<std::ptrdiff_t>(i), kRetrieveOption);
    break;
  }
  return rewritten;
}
