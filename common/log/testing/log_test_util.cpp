#include "common/log/testing/log_test_util.h"

#include <algorithm>

#include "common/files/file_name.h"
#include "common/files/file_service.h"
#include "common/foundation/encoding_names.h"
#include "common/foundation/testing/text.h"
#include "common/log/log_manager.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/kit_context.h"
#include "platform/fs.h"
#include "platform/testing/layer_files.h"

namespace log_testing {

using foundation_testing::S;
using foundation_testing::Utf8;

// The process's log manager reads its settings when it is made, and outlives a test that never
// reads its log back: each environment drops the process's reference at its start and at its end,
// so that the manager that writes its lines is one made with its settings, into its own machine
// root, whichever tests ran before.
LogTestEnvironment::LogTestEnvironment() : context_(GetCurrentContext()->PushCopy()) {
  ReleaseLogManager(false);
  Set("LogFile", kLogFile);
  Set("LogFileOld", kOldFile);
  Set("LogFileSize", "0");
  Set("LogLevel", "A-z");
  Set("LogModules", "default");
  Set("LogFlags", "0");
}

LogTestEnvironment::~LogTestEnvironment() {
  ReleaseLogManager(false);
  context_->Pop();
}

void LogTestEnvironment::Set(const char* name, const char* value) {
  EnvPreferencesC(context_->GetEnvironment()).SetValueByName(S(name), S(value), true);
}

std::string ReadFile(const char* path) { return plat::testing::ReadLayerFile(path); }

bool WriteFile(const char* path, const std::string& bytes) {
  const FileNameC name(S(path));
  const FileNameC directory = name.GetParent();
  GetFileService()->CreateDirectory(&directory, true);
  return plat::testing::WriteLayerFile(path, bytes);
}

bool FileExists(const char* path) { return plat::testing::LayerPathExists(path); }

bool WriteCatalog(const char* path, std::vector<CatalogTextT> texts) {
  std::sort(texts.begin(), texts.end(), [](const CatalogTextT& a, const CatalogTextT& b) {
    return ((a.id >> 16) & 0xFFF) != ((b.id >> 16) & 0xFFF)
               ? ((a.id >> 16) & 0xFFF) < ((b.id >> 16) & 0xFFF)
               : (a.id & 0xFFFF) < (b.id & 0xFFFF);
  });
  auto put16 = [](std::string* out, std::uint32_t value) {
    out->push_back(static_cast<char>(value >> 8));
    out->push_back(static_cast<char>(value));
  };
  auto put32 = [&](std::string* out, std::uint32_t value) {
    put16(out, value >> 16);
    put16(out, value & 0xFFFF);
  };
  std::string bytes = "openuict";
  put32(&bytes, static_cast<std::uint32_t>(texts.size()));
  std::uint32_t offset = static_cast<std::uint32_t>(12 + 12 * texts.size());
  std::string stored;
  for (const CatalogTextT& text : texts) {
    put16(&bytes, (text.id >> 16) & 0xFFF);
    put16(&bytes, static_cast<std::uint32_t>(text.text.size()));
    put32(&bytes, text.id & 0xFFFF);
    put32(&bytes, offset);
    offset += static_cast<std::uint32_t>(text.text.size());
    stored += text.text;
  }
  return WriteFile(path, bytes + stored);
}

bool SetReadOnly(const char* path, bool read_only) {
  return plat::testing::SetLayerReadOnly(path, read_only);
}

std::vector<std::string> ReadLines(const char* path) {
  std::vector<std::string> lines;
  const std::string bytes = ReadFile(path);
  if (bytes == "<missing>") return lines;
  std::size_t start = 0;
  while (start < bytes.size()) {
    const std::size_t end = bytes.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(bytes.substr(start));
      break;
    }
    lines.push_back(bytes.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

std::vector<std::string> ReadLogTexts() {
  ReleaseLogManager(true);
  std::vector<std::string> texts;
  for (const std::string& line : ReadLines(kLogFile)) {
    const std::size_t end = line.find("] ");
    texts.push_back(end == std::string::npos ? line : line.substr(end + 2));
  }
  return texts;
}

}  // namespace log_testing
