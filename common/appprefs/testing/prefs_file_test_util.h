// Helpers of the preference-file tests: a machine root with a work folder on drive C, files
// written and read as raw bytes, and a set's content as one text.
#pragma once

#include <string>
#include <vector>

#include "common/appprefs/prefs_file.h"
#include "common/files/local_file_service.h"
#include "platform/testing/temp_root.h"

namespace prefs_testing {

// The preference file of the tests, in the work folder.
inline constexpr char kPath[] = "C:\\work\\app.ini";

// A private machine root (system code page 1252) with the folder C:\work.
class PrefsRootC {
 public:
  PrefsRootC();

  // Makes the machine's system code page the given one.
  void UseCodePage(unsigned code_page);
  // The Linux path of C:\work.
  std::string WorkDirectory() const;
  // The names in C:\work, sorted.
  std::vector<std::string> WorkFileNames() const;

 private:
  plat::testing::TempMachineRoot root_;
};

// The local file service, installed as the process's service for its lifetime, that records the
// streams opened through it and can raise an error entry on every open or fail every rename.
class RecordingFileServiceC : public FlnFileServiceC {
 public:
  RecordingFileServiceC();
  ~RecordingFileServiceC() override;

  std::unique_ptr<IOStreamC> OpenStream(const FileNameC* path, std::uint32_t mode,
                                        std::uint32_t access, std::uint32_t share,
                                        bool flag) override;
  std::uint32_t Rename(const FileNameC* source, const FileNameC* target) override;
  std::uint32_t ReplaceByRename(const FileNameC* source, const FileNameC* target) override;

  // "r " or "w " and the path of every stream opened, in order.
  std::vector<std::string> opened;
  bool raise_errors = false;
  bool fail_rename = false;
  bool fail_writes = false;  // streams opened for writing refuse every write

 private:
  FileServiceI* previous_;
};

// Creates or replaces the file (a Windows path) with the bytes; false on failure.
bool WriteFileBytes(const char* path, const std::string& bytes);
// The file's bytes, or "<missing>" when it cannot be read.
std::string ReadFileBytes(const char* path);
bool SetReadOnlyAttribute(const char* path, bool read_only);

// Every section as "[name]" and every entry as "key=value" (a plain line as "=text"), one per
// line, in list order, in UTF-8; keys in ASCII lower case when lower_keys is set.
std::string Dump(const PrefsC& prefs, bool lower_keys = false);

// The text's lines joined with LF or CR LF after each.
std::string Lines(const std::vector<std::string>& lines, const char* line_end = "\n");

}  // namespace prefs_testing
