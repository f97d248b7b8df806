// The process entries of a tool-help snapshot: Process32First/Next and their W forms.
#include <algorithm>
#include <memory>
#include <string>

#include "platform/linux/fs_internal.h"
#include "platform/linux/process_list_internal.h"
#include "platform/process_list.h"

namespace plat {
namespace {

// Copies at most size - 1 characters and always ends the text with 0, so a longer name is cut
// short: a 300-character name in a 260-element array keeps its first 259 characters. The size must
// be at least 1.
void CopyName(const std::u16string& name, WCHAR* out, std::size_t size) {
  const std::size_t count = std::min(name.size(), size - 1);
  std::copy_n(name.begin(), count, out);
  out[count] = 0;
}

// Converts the name to the ANSI code page first. The cut is then made on the converted bytes, not
// on the UTF-16 units.
void CopyName(const std::u16string& name, char* out, std::size_t size) {
  const std::string ansi = fs::WideToAnsi(name);
  const std::size_t count = std::min(ansi.size(), size - 1);
  std::copy_n(ansi.begin(), count, out);
  out[count] = 0;
}

// Serves both the ANSI and the wide entry. The handle's object has to derive from ProcessWalk, so
// a handle of any other kind gets ERROR_INVALID_HANDLE.
template <typename Char>
BOOL ProcessEntry(HANDLE snapshot, BasicProcessEntry32<Char>* entry, bool first) {
  auto walk =
      std::dynamic_pointer_cast<process_list_internal::ProcessWalk>(fs::LookUpHandle(snapshot));
  if (!walk) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // dwSize must cover the whole structure of this character width. Checking it before Next means a
  // bad call does not move the walk on.
  if (entry == nullptr || entry->dwSize < sizeof(BasicProcessEntry32<Char>)) {
    SetLastError(ERROR_BAD_LENGTH);
    return 0;
  }
  process_list_internal::ProcessRecord record;
  if (!walk->Next(first, &record)) {
    SetLastError(ERROR_NO_MORE_FILES);
    return 0;
  }
  // Fields the process table does not supply are given fixed values. Only the id, parent, thread
  // count and name come from the record.
  entry->cntUsage = 0;
  entry->th32ProcessID = record.id;
  entry->th32DefaultHeapID = 0;
  entry->th32ModuleID = 0;
  entry->cntThreads = record.threads;
  entry->th32ParentProcessID = record.parent_id;
  entry->pcPriClassBase = 8;
  entry->dwFlags = 0;
  CopyName(record.exe_file, entry->szExeFile, std::size(entry->szExeFile));
  return 1;
}

}  // namespace

// The First forms restart the walk at the first record, so a snapshot can be walked again.
BOOL Process32First(HANDLE snapshot, PROCESSENTRY32* entry) {
  return ProcessEntry(snapshot, entry, true);
}

BOOL Process32Next(HANDLE snapshot, PROCESSENTRY32* entry) {
  return ProcessEntry(snapshot, entry, false);
}

BOOL Process32FirstW(HANDLE snapshot, PROCESSENTRY32W* entry) {
  return ProcessEntry(snapshot, entry, true);
}

BOOL Process32NextW(HANDLE snapshot, PROCESSENTRY32W* entry) {
  return ProcessEntry(snapshot, entry, false);
}

}  // namespace plat
