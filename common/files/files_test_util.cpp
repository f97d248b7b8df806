/*
 * Test helpers that turn the thread's error buffer into comparable values, convert text between
 * StringC and UTF-8, and create, read and inspect files through the platform calls directly, so
 * file checks do not go through the streams and services under test.
 */
#include "common/files/files_test_util.h"

#include <vector>

#include "common/kitcore/error_buffer.h"
#include "platform/fs.h"

namespace files_testing {

namespace {

std::u16string Wide(const char* path) {
  WideStringBufC wide(S(path));
  // Length() is divided by sizeof(char16_t), so it is taken as a byte count: a path of 8 bytes
  // gives 4 UTF-16 units.
  return std::u16string(wide.Text(), wide.Length() / sizeof(char16_t));
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const RecordedErrorT& entry) {
  // The code prints in hex after a 0x prefix, then the stream returns to decimal for the severity,
  // so gtest failure messages show codes as the tests write them.
  return out << std::hex << "0x" << entry.code << std::dec << " " << entry.severity << " \""
             << entry.text << "\"";
}

std::vector<RecordedErrorT> ThreadErrors() {
  std::vector<RecordedErrorT> out;
  ErrBufI* buffer = GetThreadErrorBuffer(2);
  // A null buffer gives an empty list, the same as a buffer with no records.
  for (std::uint32_t i = 0; buffer != nullptr && i < buffer->GetCount(); ++i) {
    ErrEntryI* entry = buffer->GetEntry(i);
    out.push_back({entry->GetCode(), entry->GetSeverity(), Utf8(entry->GetText())});
  }
  return out;
}

std::vector<std::uint32_t> ThreadErrorCodes() {
  std::vector<std::uint32_t> out;
  for (const RecordedErrorT& entry : ThreadErrors()) out.push_back(entry.code);
  return out;
}

void ClearThreadErrors() {
  // The tests expect no records to remain after this call.
  if (ErrBufI* buffer = GetThreadErrorBuffer(2)) buffer->Recover(0);
}

StringC S(const char* text) { return StringC::FromText(text, kEncUtf8); }

std::string Utf8(const StringC& text) {
  UTF8StringBufC buffer(text);
  return std::string(buffer.Text(), buffer.Length());
}

FileNameC P(const char* path) { return FileNameC(S(path)); }

bool WriteFileBytes(const char* path, const std::string& bytes) {
  // Share 0 with CREATE_ALWAYS replaces any existing file and keeps every other open out until the
  // handle is closed.
  plat::HANDLE file = plat::CreateFileW(Wide(path).c_str(), plat::GENERIC_WRITE, 0, nullptr,
                                        plat::CREATE_ALWAYS, 0, nullptr);
  if (file == plat::INVALID_HANDLE_VALUE) return false;
  plat::DWORD written = 0;
  bool ok =
      bytes.empty() || (plat::WriteFile(file, bytes.data(), static_cast<plat::DWORD>(bytes.size()),
                                        &written, nullptr) &&
                        written == bytes.size());
  plat::CloseHandle(file);
  return ok;
}

std::string ReadFileBytes(const char* path) {
  // Sharing reading and writing lets this open succeed while a test still holds a stream that
  // shares both.
  plat::HANDLE file = plat::CreateFileW(Wide(path).c_str(), plat::GENERIC_READ,
                                        plat::FILE_SHARE_READ | plat::FILE_SHARE_WRITE, nullptr,
                                        plat::OPEN_EXISTING, 0, nullptr);
  // This marker text is what tests compare against for a file that cannot be opened.
  if (file == plat::INVALID_HANDLE_VALUE) return "<missing>";
  std::string out;
  char buffer[4096];
  plat::DWORD got = 0;
  // The loop stops at a failed read or at a read of 0 bytes, the end of the file.
  while (plat::ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    out.append(buffer, got);
  }
  plat::CloseHandle(file);
  return out;
}

bool PathExists(const char* path) {
  return plat::GetFileAttributesW(Wide(path).c_str()) != plat::INVALID_FILE_ATTRIBUTES;
}

bool SetReadOnlyAttribute(const char* path, bool read_only) {
  std::u16string wide = Wide(path);
  plat::DWORD attributes = plat::GetFileAttributesW(wide.c_str());
  if (attributes == plat::INVALID_FILE_ATTRIBUTES) return false;
  // Only the read-only bit changes; all other attribute bits are written back as they were.
  attributes = read_only ? (attributes | plat::FILE_ATTRIBUTE_READONLY)
                         : (attributes & ~plat::FILE_ATTRIBUTE_READONLY);
  return plat::SetFileAttributesW(wide.c_str(), attributes) != 0;
}

}  // namespace files_testing
