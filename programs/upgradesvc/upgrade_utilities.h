// Small services of the upgrade agent: decoding its restart arguments, registry values written and
// deleted by text, the reference counts of shared files, the removal of the old service, the wait
// for the suite's programs to end and the empty module catalogue.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The key under HKEY_LOCAL_MACHINE whose values count the users of shared files: the value name is
// the file's full path, the value a REG_DWORD count.
inline constexpr char kSharedDllsKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";

// Registry failures reported through the thread's error buffer.
inline constexpr std::uint32_t kCannotOpenRegistryKey = 0xE0690001;
inline constexpr std::uint32_t kCannotSetRegistryValue = 0xE0690003;

// A new text in which every "%" followed by two hexadecimal digits is the byte they give; any
// other "%" stays as it is. Null input gives an empty text.
std::unique_ptr<char[]> DecodeArgument(const char* text);

// Writes a value given as text, creating the key's missing parts. The type name (compared
// ignoring case) chooses the conversion: "DWORD" reads hexadecimal text, "BINARY" pairs of
// hexadecimal digits, "EXPAND_SZ" and any other name (or none) write the text with its NUL.
// Without overwrite an existing value is left alone (true). A value of another type is deleted
// before the new one is written. Failures are reported (kCannotOpenRegistryKey,
// kCannotSetRegistryValue) and give false; an unknown root name gives false.
bool SetRegistryValue(bool overwrite, const char* root_name, const char* key_path,
                      const char* value_name, const char* type_name, const char* value_text);

// Deletes a value; without a value name, empties the unnamed value and deletes the key itself
// when delete_key is set or when it has no sub keys and just that one value. Nothing happens
// when the key does not open.
void DeleteRegistryValue(bool delete_key, const char* root_name, const char* key_path,
                         const char* value_name);

// The shared-file count of a full path: false for an empty path, a missing value or a value that
// is no count (REG_SZ).
bool GetSharedDllCount(const char* file_path, std::uint32_t* count);
// Lowers the count by one and returns the new count: written back as a REG_DWORD, or the value is
// deleted at 0. 0 when the file has no count or its count is 0 already.
std::uint32_t ReleaseSharedDll(const char* file_path);

// Runs "<ProgramPath>\agentsvc.exe -unregister", waits for it and ignores its exit code.
void UnregisterOldService();

// Waits up to `seconds` one-second looks for none of the programs (file names) to run; then ends
// every one still running (exit code 23) and waits up to 10 further looks. 0 when none runs any
// more, 1 when one still runs.
int WaitForProgramsToEnd(const std::vector<std::string>& programs, std::uint32_t seconds);

// Installs a catalogue without messages as the process's module catalogue, so that messages come
// from the locale's catalogue or from their default texts.
void InstallEmptyCatalog();
