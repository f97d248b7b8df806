// The process information record: where the program lies, its names, and the directories of the
// moment it started. Texts are in the system code page, held in fixed fields of kFieldSize
// bytes, so the getters' pointers stay valid for the life of the record.
#pragma once

#include <cstddef>
#include <memory>

#include "common/runtime/spin_lock.h"

class ProcessInfoC {
 public:
  static constexpr std::size_t kFieldSize = 260;  // MAX_PATH
  static constexpr std::size_t kNumberFieldSize = 8;

  // Fills the record: the program file name and base name (without ".exe") from the first
  // argument, the program directory from the program's module file, the Windows directory, the
  // current directory, and the start number as decimal text. Directories are kept without one
  // trailing separator ("\/:"). A text that does not fit its field leaves the field empty and
  // the record incomplete.
  ProcessInfoC(int argument_count, const char* const* arguments, const char* application_name,
               int number);
  ProcessInfoC(const ProcessInfoC&) = delete;
  ProcessInfoC& operator=(const ProcessInfoC&) = delete;

  // False when a text did not fit its field.
  bool IsComplete() const { return complete_; }

  // Replaces the program directory when the text is not null or empty; false (nothing changed)
  // when it does not fit the field.
  bool SetProgramDirectory(const char* text);

  // The fields, under the record's lock; null for an empty text.
  const char* ProgramFileName() const { return Read(program_file_name_); }
  const char* WindowsDirectory() const { return Read(windows_directory_); }
  const char* StartDirectory() const { return Read(start_directory_); }
  const char* InitNumberText() const { return Read(init_number_text_); }
  const char* ApplicationName() const { return Read(application_name_.get()); }
  const char* ApplicationNameLower() const { return Read(application_name_lower_.get()); }
  const char* ProgramDirectory() const { return Read(program_directory_); }
  const char* ProgramBaseName() const { return Read(program_base_name_); }

 private:
  const char* Read(const char* field) const;
  // Copies text into a field of kFieldSize bytes, or empties it and marks the record incomplete.
  void Store(char* field, const char* text);

  char program_file_name_[kFieldSize] = {};
  char windows_directory_[kFieldSize] = {};
  char start_directory_[kFieldSize] = {};
  char init_number_text_[kNumberFieldSize] = {};
  std::unique_ptr<char[]> application_name_;
  std::unique_ptr<char[]> application_name_lower_;
  char program_directory_[kFieldSize] = {};
  char program_base_name_[kFieldSize] = {};
  mutable SpinLockC lock_;
  bool complete_ = true;
};

// The getters of the calling process's record (through GetAppContext); null when the text is
// empty or the context has no record yet.
const char* GetProgramFileName();
const char* GetWindowsDirectoryText();
const char* GetStartDirectory();
const char* GetInitNumberText();
const char* GetProgramDirectory();
const char* GetProgramBaseName();
const char* GetApplicationName();
const char* GetApplicationNameLower();
