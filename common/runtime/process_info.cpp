/*
 * ProcessInfoC gathers facts about the process when it is constructed and keeps them in fixed-size
 * character fields. These are the program names from argv[0], the program, Windows and start
 * directories, and the init number as text. A fact that cannot be read or does not fit leaves its
 * field empty and clears complete_, except the start directory. The getters read under the spin
 * lock and return null for an empty field. The free functions reach the record through the
 * application context and return null when there is none.
 */
#include "common/runtime/process_info.h"

#include <cstdio>
#include <cstring>

#include "common/runtime/app_context.h"
#include "common/runtime/c_text.h"
#include "common/runtime/paths.h"
#include "common/runtime/text_utils.h"
#include "platform/fs.h"
#include "platform/module.h"

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/' || c == ':'; }

// Removes one trailing separator.
void CutOneSeparator(char* text) {
  const std::size_t length = std::strlen(text);
  if (length > 0 && IsSeparator(text[length - 1])) text[length - 1] = '\0';
}

}  // namespace

ProcessInfoC::ProcessInfoC(int argument_count, const char* const* arguments,
                           const char* application_name, int number) {
  // A null application name is stored as empty text in both the original and the lower-case copy.
  application_name_ = DuplicateText(application_name ? application_name : "");
  application_name_lower_ = DuplicateText(application_name ? application_name : "");
  ToLowerInPlace(application_name_lower_.get());

  SpinLockGuardM<SpinLockC> guard(lock_);
  if (argument_count > 0 && arguments && arguments[0]) {
    // GetBaseNameWithoutSuffix never makes a name longer than the path it is given.
    std::unique_ptr<char[]> name = DuplicateText(arguments[0]);
    // The first pass keeps only the file name, so "C:\Prog\Agent.EXE" gives "Agent.EXE". The
    // second pass cuts ".exe" ignoring case, giving "Agent".
    GetBaseNameWithoutSuffix(name.get(), nullptr, 0, nullptr);
    Store(program_file_name_, name.get());
    GetBaseNameWithoutSuffix(name.get(), nullptr, 0, ".exe");
    Store(program_base_name_, name.get());
  }

  char module_path[kFieldSize];
  const plat::DWORD module_length = plat::GetModuleFileNameA(nullptr, module_path, kFieldSize);
  // A length of kFieldSize or more means the path did not fit, so it counts as a failure.
  if (module_length > 0 && module_length < kFieldSize) {
    // The module path is cut in place to its directory: "C:\Prog\agent.exe" becomes "C:\Prog".
    GetDirectoryPart(module_path, nullptr, 0);
    Store(program_directory_, module_path);
    // A root such as "C:\" loses its backslash here and becomes "C:".
    CutOneSeparator(program_directory_);
  } else {
    complete_ = false;
  }

  char directory[kFieldSize];
  const plat::DWORD windows_length = plat::GetWindowsDirectoryA(directory, kFieldSize);
  if (windows_length > 0 && windows_length < kFieldSize) {
    Store(windows_directory_, directory);
    CutOneSeparator(windows_directory_);
  } else {
    complete_ = false;
  }

  // The same buffer is reused. A failure here leaves the start directory empty but does not clear
  // complete_.
  const plat::DWORD current_length = plat::GetCurrentDirectoryA(kFieldSize, directory);
  if (current_length > 0 && current_length < kFieldSize) {
    Store(start_directory_, directory);
    CutOneSeparator(start_directory_);
  }

  char number_text[16];
  std::snprintf(number_text, sizeof(number_text), "%d", number);
  // CopyText returns null when the text does not fit in kNumberFieldSize bytes.
  if (!CopyText(number_text, init_number_text_, kNumberFieldSize)) {
    init_number_text_[0] = '\0';
    complete_ = false;
  }
}

void ProcessInfoC::Store(char* field, const char* text) {
  if (!CopyText(text, field, kFieldSize)) {
    field[0] = '\0';
    complete_ = false;
  }
}

bool ProcessInfoC::SetProgramDirectory(const char* text) {
  // Null or empty text leaves the directory as it is and still reports success.
  if (!text || !*text) return true;
  SpinLockGuardM<SpinLockC> guard(lock_);
  return CopyText(text, program_directory_, kFieldSize) != nullptr;
}

const char* ProcessInfoC::Read(const char* field) const {
  SpinLockGuardM<SpinLockC> guard(lock_);
  // An empty field reads as null, so callers can only tell an unknown value by the null result.
  return field && *field ? field : nullptr;
}

namespace {

const ProcessInfoC* Record() {
  // Without an application context there is no record, and every getter below returns null.
  AppContextC* context = GetAppContext();
  return context ? context->GetProcessInfo() : nullptr;
}

}  // namespace

const char* GetProgramFileName() {
  const ProcessInfoC* info = Record();
  return info ? info->ProgramFileName() : nullptr;
}

const char* GetWindowsDirectoryText() {
  const ProcessInfoC* info = Record();
  return info ? info->WindowsDirectory() : nullptr;
}

const char* GetStartDirectory() {
  const ProcessInfoC* info = Record();
  return info ? info->StartDirectory() : nullptr;
}

const char* GetInitNumberText() {
  const ProcessInfoC* info = Record();
  return info ? info->InitNumberText() : nullptr;
}

const char* GetProgramDirectory() {
  const ProcessInfoC* info = Record();
  return info ? info->ProgramDirectory() : nullptr;
}

const char* GetProgramBaseName() {
  const ProcessInfoC* info = Record();
  return info ? info->ProgramBaseName() : nullptr;
}

const char* GetApplicationName() {
  const ProcessInfoC* info = Record();
  return info ? info->ApplicationName() : nullptr;
}

const char* GetApplicationNameLower() {
  const ProcessInfoC* info = Record();
  return info ? info->ApplicationNameLower() : nullptr;
}
