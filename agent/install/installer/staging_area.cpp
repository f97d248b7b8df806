#include "agent/install/installer/staging_area.h"

#include <cctype>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "agent/describe/lines/web_file.h"
#include "agent/describe/lines/web_line.h"
#include "agent/install/installer/owned_temp_files.h"
#include "agent/install/records/install_text.h"
#include "common/files/file_name.h"
#include "common/files/md5.h"
#include "common/files/md5_file.h"
#include "common/files/replacement_file.h"
#include "common/foundation/arg_list.h"
#include "common/foundation/string_handle.h"
#include "common/foundation/text_conversions.h"
#include "common/interact_api/interactions.h"
#include "common/kit/file_helpers.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/kit_context.h"
#include "common/runtime/error_report.h"
#include "common/runtime/text_utils.h"

namespace {

constexpr const char* kIndexHeader[] = {
    "#",
    "# This file maps the final file name destinations to their temporary names",
    "# while in the staging area.",
    "# The first column contains the final destination name of the file.",
    "# The second column is the temporary staging name.",
    "# The third column is the digest of the destination file.",
    "# The fourth column is the byte offset to resume download from for BLU.",
    "#",
};

// The kind of the owned names of staged files: "stg", the owner's process id, "-", the number.
constexpr char kStagedFileKind[] = "stg";
// A staged file's compressed download lies beside it under the same name with "stz" for "stg"
// (WebFileC::GetCompressedStageName).
constexpr char kCompressedFileKind[] = "stz";

// One read of the index takes at most this many characters; longer lines are still read whole.
constexpr int kIndexReadSize = 779;

// Whether the text would break an index line: fields end at tabs, lines at CR and LF.
bool HoldsIndexSeparator(const char* text) { return std::strpbrk(text, "\t\r\n") != nullptr; }

// The MD5 of the file as 32 lower-case hexadecimal digits, or 32 zeros when it cannot be read.
std::string DigestOfFile(const std::string& path) {
  char digits[Md5C::kHexSize] = {};
  if (ComputeFileMd5Hex(path.c_str(), digits) != 0) return kUnknownDigest;
  return digits;
}

// The text from the last '.' of the last path component on; empty when that component has no
// dot. Components end at '/' as well as at '\', so that no extension can lead a temporary name
// out of the stage directory ("a./../x").
std::string ExtensionOf(const std::string& destination) {
  const std::size_t slash = destination.find_last_of("\\/");
  const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = destination.rfind('.');
  if (dot == std::string::npos || dot < start) return "";
  return destination.substr(dot);
}

// The fields of an index line: separated by tabs and line ends, runs of them counting as one.
std::vector<std::string> SplitIndexLine(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t pos = 0;
  while (pos < line.size()) {
    const std::size_t end = line.find_first_of("\t\r\n", pos);
    const std::size_t stop = end == std::string::npos ? line.size() : end;
    if (stop > pos) fields.push_back(line.substr(pos, stop - pos));
    pos = stop + 1;
  }
  return fields;
}

// The file-name part of a temporary name, in lower case: names are compared ignoring case.
std::string FileOfTemporaryName(const std::string& name) {
  const std::size_t slash = name.find_last_of("\\/");
  std::string file = name.substr(slash == std::string::npos ? 0 : slash + 1);
  for (char& c : file) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return file;
}

// The number of a temporary name: the decimal digits of its file-name part after the owner's
// "stg<id>-", or after "stg" in a name without an owner.
std::int32_t NumberOfTemporaryName(const std::string& name) {
  const std::string file = FileOfTemporaryName(name);
  std::uint32_t owner = 0;
  const std::size_t start =
      ParseOwnedTempName(file, kStagedFileKind, &owner) ? file.find('-') + 1 : 3;
  if (file.size() <= start) return 0;
  const long number = std::strtol(file.c_str() + start, nullptr, 10);
  // A number that leaves no room for a next one is taken as 0, so the numbering cannot wrap.
  return number > 0 && number < INT32_MAX ? static_cast<std::int32_t>(number) : 0;
}

// A path joined with a name by one backslash (none added after a separator).
std::string JoinedName(const std::string& directory, const char* name) {
  std::string path = directory;
  if (!path.empty() && path.back() != '\\' && path.back() != '/' && path.back() != ':') {
    path += '\\';
  }
  return path + name;
}

}  // namespace

std::string UpgraderPath(const std::string& launcher_cache) {
  return JoinedName(JoinedName(launcher_cache, "system"), "upgrader.exe");
}

std::string StageIndexPath(const std::string& launcher_cache) {
  return JoinedName(JoinedName(launcher_cache, "Launcher"), "stage.idx");
}

std::string StagingFileLine(const std::string& destination) {
  std::string escaped(EncodeEscapes(destination.c_str(), nullptr, 0) + 1, '\0');
  EncodeEscapes(destination.c_str(), escaped.data(), escaped.size());
  escaped.pop_back();
  return "File: \"" + escaped + "\"";
}

zud_StagingAreaC::zud_StagingAreaC(const char* cache_name, ngi_InformInteractionI* inform,
                                   ngi_StringManagerI* string_manager)
    : zud_StageI(inform, string_manager) {
  entries_.reserve(4);
  zud_StagingAreaC::SetUp(cache_name);
}

void zud_StagingAreaC::SetUp(const char* cache_name) {
  EnvPreferencesC preferences(GetCurrentContext()->GetEnvironment());
  const std::string profile =
      Sys8StringBufC(preferences.GetValueByName(FromSystem8("InstallProfile"))).Text();
  const char* base_name = "PublicAppCache";
  if (profile == "Callout") {
    base_name = "CalloutAppCache";
  } else if (profile == "Private") {
    base_name = "PrivateAppCache";
  }
  std::string base = Sys8StringBufC(preferences.GetValueByName(FromSystem8(base_name))).Text();
  if (base.empty()) {
    cache_directory_.clear();
    stage_directory_.clear();
    index_path_.clear();
    ReportAreaError(kStagingCacheNotSet, kStagingCacheNotSetText, base_name);
    return;
  }
  if (base.back() != '\\') base += '\\';
  cache_directory_ = base + (cache_name != nullptr ? cache_name : "") + "\\";
  stage_directory_ = cache_directory_ + "stage\\";
  index_path_ = cache_directory_ + "stage.idx";
}

zud_StagingAreaC::~zud_StagingAreaC() {
  if (entries_.empty() || !IsDirectoryName(stage_directory_.c_str())) return;
  if (!WriteIndex()) ReportAreaError(kCannotOpenStagingIndex, kCannotOpenStagingIndexText);
}

bool zud_StagingAreaC::WriteIndex() {
  const FileNameC target(FromSystem8(index_path_.c_str()));
  ReplacementFileC temporary;
  if (temporary.Create(target) != 0) return false;
  std::FILE* file = OpenFileOrStdStream(Sys8StringBufC(temporary.path().GetText()).Text(), "w");
  if (file == nullptr) return false;
  bool written = true;
  for (const char* line : kIndexHeader) written = std::fprintf(file, "%s\n", line) >= 0 && written;
  for (const auto& entry : entries_) {
    written = std::fprintf(file, "%s\t%s\t%s\t%" PRId64 "\n", entry->destination.c_str(),
                           entry->temporary_name.c_str(), entry->digest.c_str(),
                           entry->resume_offset) >= 0 &&
              written;
  }
  written = std::fflush(file) == 0 && written;
  written = std::fclose(file) == 0 && written;
  // A partly written file never replaces the index; it is on stable storage before the rename.
  return written && temporary.FlushToDisk() == 0 && temporary.ReplaceTarget(target) == 0;
}

void zud_StagingAreaC::ReportAreaError(std::uint32_t id, const char* text, const char* argument) {
  ArgListC arguments;
  arguments.AddTextArg(argument != nullptr ? argument : index_path_.c_str());
  ReportError(id, text, arguments);
  if (inform_ != nullptr) inform_->ReportThreadError(nullptr, 0, nullptr, nullptr, nullptr);
}

zud_StagingAreaC::EntryT* zud_StagingAreaC::FindEntry(const char* destination) {
  if (destination == nullptr) return nullptr;
  if (last_index_ >= 0 && last_index_ < static_cast<std::int32_t>(entries_.size()) &&
      EqualsAsciiNoCase(last_destination_, destination)) {
    return entries_[last_index_].get();
  }
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (!EqualsAsciiNoCase(entries_[i]->destination, destination)) continue;
    last_destination_ = destination;
    last_index_ = static_cast<std::int32_t>(i);
    return entries_[i].get();
  }
  return nullptr;
}

zud_StagingAreaC::EntryT* zud_StagingAreaC::FindEntry(const WebFileC* line) {
  return line != nullptr ? FindEntry(line->GetDestination()) : nullptr;
}

const char* zud_StagingAreaC::GetTemporaryName(WebFileC* line) {
  // Without an application cache there is no place for the area.
  if (stage_directory_.empty()) return nullptr;
  if (!index_read_) {
    index_read_ = true;
    if (!IsDirectoryName(stage_directory_.c_str())) CreateDirectoryTree(stage_directory_.c_str());
    // Only a whole index tells which staged files are still wanted.
    if (ReadIndex()) {
      RemoveUnlistedFiles();
    } else {
      ReportAreaError(kCannotReadStagingIndex, kCannotReadStagingIndexText);
    }
  }
  if (line == nullptr || line->GetDestination() == nullptr) return nullptr;
  if (HoldsIndexSeparator(line->GetDestination())) {
    ReportAreaError(kCannotStageDestination, kCannotStageDestinationText, line->GetDestination());
    return nullptr;
  }
  EntryT* entry = FindEntry(line);
  if (entry == nullptr) {
    // The numbers are used up (an index can claim the highest); handing one out twice would give
    // two destinations one file.
    if (next_number_ == INT32_MAX) return nullptr;
    auto created = std::make_unique<EntryT>();
    created->destination = line->GetDestination();
    char number[16];
    std::snprintf(number, sizeof number, "%05d", static_cast<int>(next_number_));
    created->temporary_name = stage_directory_ + OwnedTempPrefix(kStagedFileKind) + number +
                              ExtensionOf(created->destination);
    created->digest = std::strlen(line->GetDigest()) == 32 ? std::string(line->GetDigest())
                                                           : DigestOfFile(created->temporary_name);
    entries_.push_back(std::move(created));
    entry = entries_.back().get();
    ++next_number_;
  }
  line->SetStageName(entry->temporary_name.c_str());
  return entry->temporary_name.c_str();
}

bool zud_StagingAreaC::ReadIndex() {
  std::FILE* file = OpenFileOrStdStream(index_path_.c_str(), "r");
  if (file == nullptr) {
    std::FILE* created = OpenFileOrStdStream(index_path_.c_str(), "w");
    if (created == nullptr) return false;
    std::fclose(created);
    return true;
  }
  ForEachTextLine(file, kIndexReadSize, [this](const std::string& read) {
    // The index is text: a NUL ends the line, as it would end the fields written back.
    const std::string line = read.substr(0, read.find('\0'));
    if (line.empty() || line[0] != '#') KeepIndexLine(SplitIndexLine(line));
  });
  std::fclose(file);
  return true;
}

int zud_StagingAreaC::RemoveUnlistedFiles() {
  const auto listed = [this](const std::string& name) {
    for (const auto& entry : entries_) {
      if (EqualsAsciiNoCase(FileOfTemporaryName(entry->temporary_name), name)) return true;
    }
    return false;
  };
  // A compressed download stays while its staged file is listed: a resumed download continues it.
  const auto listed_compressed = [&listed](const std::string& name) {
    return listed(kStagedFileKind + name.substr(std::strlen(kCompressedFileKind)));
  };
  const FileNameC stage(FromSystem8(stage_directory_.c_str()));
  return RemoveOrphanedTempFiles(stage, kStagedFileKind, listed) +
         RemoveOrphanedTempFiles(stage, kCompressedFileKind, listed_compressed);
}

void zud_StagingAreaC::KeepIndexLine(const std::vector<std::string>& fields) {
  if (fields.size() < 2) return;
  // A destination written back at the start of a line would make that line a comment.
  if (fields[0][0] == '#') return;
  // Lines of another staging area (temporary names in another directory) are left out.
  const std::string& temporary_name = fields[1];
  const std::size_t slash = temporary_name.find_last_of("\\/");
  const std::string directory =
      slash == std::string::npos ? std::string() : temporary_name.substr(0, slash);
  const std::string own_directory = stage_directory_.substr(0, stage_directory_.size() - 1);
  if (!EqualsAsciiNoCase(directory, own_directory)) return;
  // A name that is the stage directory itself or its parent names no staged file.
  const std::string file = temporary_name.substr(slash + 1);
  if (file.empty() || file == "." || file == "..") return;

  auto entry = std::make_unique<EntryT>();
  entry->destination = fields[0];
  entry->temporary_name = temporary_name;
  if (fields.size() < 3) {
    entry->digest = DigestOfFile(temporary_name);
  } else {
    entry->digest = fields[2];
    if (fields.size() >= 4) entry->resume_offset = FromSystem8(fields[3].c_str()).ToInt64();
  }
  const std::int32_t number = NumberOfTemporaryName(temporary_name);
  entries_.push_back(std::move(entry));
  if (number >= next_number_) next_number_ = number + 1;
}

const char* zud_StagingAreaC::GetDigest(const WebFileC* line) {
  const EntryT* entry = FindEntry(line);
  return entry != nullptr ? entry->digest.c_str() : nullptr;
}

std::int64_t zud_StagingAreaC::GetResumeOffset(const WebFileC* line) {
  const EntryT* entry = FindEntry(line);
  return entry != nullptr ? entry->resume_offset : 0;
}

void zud_StagingAreaC::SetDigest(const WebFileC* line, const char* digest) {
  if (EntryT* entry = FindEntry(line)) entry->digest = digest != nullptr ? digest : "";
}

void zud_StagingAreaC::SetResumeOffset(const WebFileC* line, std::int64_t offset) {
  if (EntryT* entry = FindEntry(line)) entry->resume_offset = offset;
}
