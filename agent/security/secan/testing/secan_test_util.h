// What the security-analysis tests share: a machine root and kit context of the test's own whose
// log entries are recorded (id, category, level, severity, text), package descriptions loaded
// from text, and preference values read back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "agent/describe/osd/osd_factory.h"
#include "agent/describe/osd/osd_objects.h"
#include "common/foundation/testing/text.h"
#include "common/log/log_entry.h"
#include "common/log/log_logger.h"
#include "common/log/log_manager.h"
#include "common/log/testing/log_test_util.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/registry_locations.h"
#include "platform/registry.h"

namespace secan_testing {

struct LoggedT {
  std::uint32_t id;
  std::int32_t category;
  std::int32_t level;
  std::int32_t severity;
  std::string text;

  bool operator==(const LoggedT& other) const {
    return id == other.id && category == other.category && level == other.level &&
           severity == other.severity && text == other.text;
  }
};

inline std::ostream& operator<<(std::ostream& out, const LoggedT& logged) {
  return out << std::hex << "0x" << logged.id << std::dec << " '"
             << static_cast<char>(logged.category) << "' level " << logged.level << " severity "
             << logged.severity << " \"" << logged.text << "\"";
}

// Keeps every entry the log manager hands it.
class RecordingLoggerC : public log_LoggerC {
 public:
  RecordingLoggerC() : log_LoggerC(QVTStringC::FromText("secan-recorder")) {}
  void Write(log_LogEntryC* entry) override {
    entries.push_back({entry->MessageId(), entry->Category(), entry->Level(), entry->Severity(),
                       foundation_testing::Utf8(entry->FormattedText())});
  }
  bool IsOpen() const override { return true; }

  std::vector<LoggedT> entries;
};

// A machine root and kit context of the test's own, with a fresh log manager that records.
class SecanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ReleaseLogManager(true);
    manager_ = static_cast<log_LogManagerC*>(GetLogManager());
    recorder_ = new RecordingLoggerC();
    instance_ = new log_LogInstanceC(recorder_, QVTStringC::FromText("A-z"));
    ASSERT_TRUE(manager_->AddInstance(instance_));
  }
  void TearDown() override {
    if (manager_ == nullptr) return;  // SetUp skipped the case
    manager_->RemoveInstance(instance_);
    delete instance_;
    ReleaseLogManager(true);
  }

  const std::vector<LoggedT>& Logged() const { return recorder_->entries; }
  void ClearLogged() { recorder_->entries.clear(); }

  void SetPreference(const char* name, const char* value) { env_.Set(name, value); }
  // Sets the preference in the store and, as the machine's setting, in the machine key of the
  // suite's Root component.
  void SetMachinePreference(const char* name, const char* value) {
    SetPreference(name, value);
    const std::string key = foundation_testing::Utf8(GetComponentRegistryKey(Components::Root));
    plat::HKEY handle = nullptr;
    ASSERT_EQ(plat::RegCreateKeyExA(plat::HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0,
                                    plat::KEY_ALL_ACCESS, nullptr, &handle, nullptr),
              0);
    const std::string text(value);
    EXPECT_EQ(plat::RegSetValueExA(handle, name, 0, plat::REG_SZ,
                                   reinterpret_cast<const std::uint8_t*>(text.c_str()),
                                   static_cast<plat::DWORD>(text.size() + 1)),
              0);
    plat::RegCloseKey(handle);
  }
  static std::string Preference(const char* name) {
    return foundation_testing::Utf8(
        EnvPreferencesC().GetValueByName(foundation_testing::S(name), false));
  }
  static bool HasPreference(const char* name) {
    return EnvPreferencesC().ExistsByName(foundation_testing::S(name));
  }

  // The description of the text, written to a file of its own; the fixture keeps it.
  const osd_DocumentI* Description(const std::string& text) {
    const std::string path = "C:\\osd\\pkg" + std::to_string(documents_.size()) + ".osd";
    EXPECT_TRUE(log_testing::WriteFile(path.c_str(), text)) << path;
    osd_DocumentI* document = factory_.LoadDocument(path.c_str(), nullptr);
    EXPECT_NE(document, nullptr) << text;
    documents_.emplace_back(document, ReleaserT{&factory_});
    return document;
  }

  log_testing::LogTestEnvironment env_;

 private:
  struct ReleaserT {
    osd_DocumentFactoryC* factory;
    void operator()(osd_DocumentI* document) const { factory->ReleaseDocument(document); }
  };

  osd_DocumentFactoryC factory_;
  std::vector<std::unique_ptr<osd_DocumentI, ReleaserT>> documents_;
  log_LogManagerC* manager_ = nullptr;
  RecordingLoggerC* recorder_ = nullptr;
  log_LogInstanceC* instance_ = nullptr;
};

// A description with the properties (name, value) and the package's NAME and VERSION.
inline std::string DescriptionText(const std::vector<std::pair<std::string, std::string>>& props,
                                   const std::string& name = "patchpkg",
                                   const std::string& version = "1,2,0,0") {
  std::string text = "<SOFTPKG NAME='" + name + "' VERSION='" + version + "'>\n";
  for (const auto& [prop, value] : props) {
    text += "  <KORRIMAT::PROPERTY NAME='" + prop + "'>" + value + "</KORRIMAT::PROPERTY>\n";
  }
  return text + "</SOFTPKG>\n";
}

// The whole content of a file by its Linux path ("" when it cannot be read).
inline std::string ReadLinuxFile(const std::string& linux_path) {
  std::ifstream in(linux_path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace secan_testing
