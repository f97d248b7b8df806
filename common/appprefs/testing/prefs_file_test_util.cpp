/*
 * Test helpers for the preference-file code: a private machine root whose machine configuration
 * fixes the system code page and which holds C:\work, a file service that logs and can sabotage
 * opens, writes and renames, raw byte access to files, and a text dump of a preference set.
 * RecordingFileServiceC puts itself in as the process file service when it is built and puts the
 * previous one back when it is destroyed, so instances must end in the reverse order of their
 * creation. Dump and Lines produce texts that tests compare directly against expected file or set
 * content.
 */
#include "common/appprefs/testing/prefs_file_test_util.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "common/files/testing/forwarding_stream.h"
#include "common/foundation/string_handle.h"
#include "common/foundation/text_conversions.h"
#include "common/kitcore_api/error_buffer.h"
#include "platform/fs.h"
#include "platform/testing/layer_files.h"

namespace prefs_testing {

namespace {

// A stream that passes everything to the stream it holds except writes, which fail.
class FailingWriteStreamC : public files_testing::ForwardingStreamC {
 public:
  using ForwardingStreamC::ForwardingStreamC;
  // Every write reports kStreamCannotWrite, while reads, seeks and close still reach the wrapped
  // stream, so only the write path of the code under test sees a failure.
  std::uint32_t Write(const void*, std::uint32_t) override { return kStreamCannotWrite; }
};

}  // namespace

PrefsRootC::PrefsRootC() {
  // The machine configuration is written before anything reads it; UseCodePage later replaces this
  // whole text rather than adding a line.
  root_.WriteMachineConf("system_code_page = 1252\n");
  plat::CreateDirectoryW(u"C:\\work", nullptr);
}

void PrefsRootC::UseCodePage(unsigned code_page) {
  root_.WriteMachineConf("system_code_page = " + std::to_string(code_page) + "\n");
}

// The drive_c directory of the root backs drive C, so the work folder is in lower case, as it was
// created.
std::string PrefsRootC::WorkDirectory() const { return root_.path() + "/drive_c/work"; }

// Lists files and directories alike; sorting makes the result independent of the order in which
// the directory is iterated.
std::vector<std::string> PrefsRootC::WorkFileNames() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(WorkDirectory())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// SetFileService returns the service it replaces, which the destructor puts back.
RecordingFileServiceC::RecordingFileServiceC() : previous_(SetFileService(this)) {}

RecordingFileServiceC::~RecordingFileServiceC() { SetFileService(previous_); }

std::unique_ptr<IOStreamC> RecordingFileServiceC::OpenStream(const FileNameC* path,
                                                             std::uint32_t mode,
                                                             std::uint32_t access,
                                                             std::uint32_t share, bool flag) {
  // A null path is logged as empty text, and the entry is logged before the real open, so opens
  // that fail appear in the log too.
  UTF8StringBufC text(path != nullptr ? path->GetText() : StringC());
  opened.push_back(std::string((access & kAccessWrite) != 0 ? "w " : "r ") +
                   std::string(text.Text(), text.Length()));
  // The error entry is added and the open still goes ahead, so a caller can get a working stream
  // while an error is pending in the thread's buffer.
  if (raise_errors) {
    GetThreadErrorBuffer(2)->AddError(0xE0CB0010, kSeverityError,
                                      StringC::FromText("raised while opening", kEncUtf8));
  }
  std::unique_ptr<IOStreamC> stream = FlnFileServiceC::OpenStream(path, mode, access, share, flag);
  // Only streams that opened and asked for write access are wrapped; read streams come back
  // unchanged.
  if (stream && fail_writes && (access & kAccessWrite) != 0) {
    return std::make_unique<FailingWriteStreamC>(std::move(stream));
  }
  return stream;
}

std::uint32_t RecordingFileServiceC::Rename(const FileNameC* source, const FileNameC* target) {
  // Both rename paths fail with the folded access-denied code and leave the files untouched.
  if (fail_rename) return FoldWin32Error(plat::ERROR_ACCESS_DENIED);
  return FlnFileServiceC::Rename(source, target);
}

std::uint32_t RecordingFileServiceC::ReplaceByRename(const FileNameC* source,
                                                     const FileNameC* target) {
  if (fail_rename) return FoldWin32Error(plat::ERROR_ACCESS_DENIED);
  return FlnFileServiceC::ReplaceByRename(source, target);
}

bool WriteFileBytes(const char* path, const std::string& bytes) {
  return plat::testing::WriteLayerFile(path, bytes);
}

std::string ReadFileBytes(const char* path) { return plat::testing::ReadLayerFile(path); }

bool SetReadOnlyAttribute(const char* path, bool read_only) {
  return plat::testing::SetLayerReadOnly(path, read_only);
}

std::string Dump(const PrefsC& prefs, bool lower_keys) {
  std::string out;
  // The name arrays belong to the thread: copy each before asking for the next.
  std::vector<std::string> sections;
  for (const char* const* name = prefs.GetSectionNames(); *name != nullptr; ++name) {
    sections.emplace_back(*name);
  }
  for (const std::string& section : sections) {
    out += "[" + ToUtf8(FromSystem8(section.c_str())) + "]\n";
    std::vector<std::string> keys;
    for (const char* const* key = prefs.GetKeyNames(section.c_str()); *key != nullptr; ++key) {
      keys.emplace_back(*key);
    }
    // The entry pointer advances once per key name, so the n-th key name is paired with the n-th
    // entry of the section list; only plain lines, which have an empty key, take their value from
    // that entry.
    PrefsEntryListC* entries = prefs.FindSection(section.c_str());
    const PrefsEntryC* entry = entries->First();
    for (std::string key : keys) {
      // A plain line has no key to look up by: take the entry in list order.
      const char* value = key.empty() ? entry->value.c_str()
                                      : prefs.GetValue(section.c_str(), key.c_str(), nullptr);
      // Only bytes below 0x80 are lowered; higher bytes are code-page characters and stay as they
      // are, so in code page 1252 "Käse" becomes "käse".
      if (lower_keys) {
        std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) {
          return c < 0x80 ? static_cast<char>(std::tolower(c)) : static_cast<char>(c);
        });
      }
      // Keys and values are converted from the system code page to UTF-8, so with code page 1252
      // the byte 0xE4 comes out as the two UTF-8 bytes of "ä".
      out += ToUtf8(FromSystem8(key.c_str())) + "=" + ToUtf8(FromSystem8(value)) + "\n";
      entry = entry->next.get();
    }
  }
  return out;
}

// Every line, the last one included, gets the ending: {"a","b"} with "\r\n" gives "a\r\nb\r\n".
std::string Lines(const std::vector<std::string>& lines, const char* line_end) {
  std::string out;
  for (const std::string& line : lines) out += line + line_end;
  return out;
}

}  // namespace prefs_testing
