#include "common/files/testing/file_helpers.h"

#include <vector>

#include "common/kitcore_api/error_buffer.h"
#include "platform/fs.h"
#include "platform/testing/layer_files.h"

namespace files_testing {

std::ostream& operator<<(std::ostream& out, const RecordedErrorT& entry) {
  return out << std::hex << "0x" << entry.code << std::dec << " " << entry.severity << " \""
             << entry.text << "\"";
}

std::vector<RecordedErrorT> ThreadErrors() {
  std::vector<RecordedErrorT> out;
  ErrBufI* buffer = GetThreadErrorBuffer(2);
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
  if (ErrBufI* buffer = GetThreadErrorBuffer(2)) buffer->Recover(0);
}

StringC S(const char* text) { return StringC::FromText(text, kEncUtf8); }

std::string Utf8(const StringC& text) {
  UTF8StringBufC buffer(text);
  return std::string(buffer.Text(), buffer.Length());
}

FileNameC P(const char* path) { return FileNameC(S(path)); }

bool WriteFileBytes(const char* path, const std::string& bytes) {
  return plat::testing::WriteLayerFile(path, bytes);
}

std::string ReadFileBytes(const char* path) { return plat::testing::ReadLayerFile(path); }

bool PathExists(const char* path) { return plat::testing::LayerPathExists(path); }

bool SetReadOnlyAttribute(const char* path, bool read_only) {
  return plat::testing::SetLayerReadOnly(path, read_only);
}

}  // namespace files_testing
