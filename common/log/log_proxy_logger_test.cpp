#include "common/log/log_proxy_logger.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "common/log/log_entry.h"
#include "common/log/log_manager.h"
#include "common/log/testing/log_test_util.h"
#include "platform/module.h"
#include "platform/sysinfo.h"
#include "platform/testing/test_paths.h"

namespace {

using log_testing::LogTestEnvironment;

constexpr char kPluginName[] = "log_test_plugin.dll";

// A machine whose system directory holds the test's logger libraries, built beside the program.
class PluginEnvironment : public LogTestEnvironment {
 public:
  PluginEnvironment() {
    for (const char* file : {"/liblog_test_plugin.so", "/liblog_test_probe.so"}) {
      InstallSystemLibrary(plat::testing::ProgramDirectory() + file);
    }
  }
};

// The test's own reference to the logger library, through which it reads the library's journal
// (which thus outlives the log's reference).
class PluginJournal {
 public:
  PluginJournal(const char* preferred_level, const char* argument_kinds) {
    module_ = plat::LoadLibraryA(kPluginName);
    if (module_ == nullptr) return;
    reset_ = reinterpret_cast<void (*)(const char*, const char*)>(
        plat::GetProcAddress(module_, "TestPluginReset"));
    journal_ =
        reinterpret_cast<const char* (*)()>(plat::GetProcAddress(module_, "TestPluginJournal"));
    set_callback_ = reinterpret_cast<void (*)(void (*)(const char*))>(
        plat::GetProcAddress(module_, "TestPluginSetCallback"));
    if (reset_ != nullptr) reset_(preferred_level, argument_kinds);
  }
  ~PluginJournal() {
    if (set_callback_ != nullptr) set_callback_(nullptr);
    if (module_ != nullptr) plat::FreeLibrary(module_);
  }
  PluginJournal(const PluginJournal&) = delete;
  PluginJournal& operator=(const PluginJournal&) = delete;

  bool Loaded() const {
    return module_ != nullptr && reset_ != nullptr && journal_ != nullptr &&
           set_callback_ != nullptr;
  }
  // The library calls the function with the text of every entry it receives.
  void SetCallback(void (*callback)(const char*)) { set_callback_(callback); }

  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::istringstream in(journal_());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  plat::HMODULE module_ = nullptr;
  void (*reset_)(const char*, const char*) = nullptr;
  const char* (*journal_)() = nullptr;
  void (*set_callback_)(void (*)(const char*)) = nullptr;
};

TEST(LogProxyLoggerTest, LibraryReceivesEveryCallInOrder) {
  PluginEnvironment environment;
  environment.Set("LogModules", kPluginName);
  environment.Set("LogFlags", "1");
  PluginJournal journal(nullptr, "sd");
  ASSERT_TRUE(journal.Loaded());
  {
    log_LogManagerC manager;
    ASSERT_EQ(manager.InstanceCount(), 1);
    EXPECT_STREQ(manager.InstanceAt(0)->Name().CStr(), kPluginName);
    manager.LogMessage('N', 3, 0xE0A60012, "\1\1w\1Fetching %1$s try %2$d", "http://u:pw@h/x", 2);
  }
  const std::string pid = std::to_string(plat::GetCurrentProcessId());
  // The text keeps its URL password and has no process-id prefix; the arguments are the
  // caller's, read by the library from the record.
  EXPECT_EQ(journal.Lines(),
            (std::vector<std::string>{
                "initialize",
                "level A-z",
                "log 166 18 3 N3 flags=1 pid=" + pid +
                    " time=yes format=Fetching %1$s try %2$d args=http://u:pw@h/x|2| "
                    "text=Fetching http://u:pw@h/x try 2",
                "finalize",
            }));
}

TEST(LogProxyLoggerTest, LibrarysPreferredLevelBecomesItsFilter) {
  PluginEnvironment environment;
  environment.Set("LogModules", std::string(std::string("default;") + kPluginName).c_str());
  environment.Set("LogLevel", "A-z");
  PluginJournal journal("G0-2", "");
  ASSERT_TRUE(journal.Loaded());
  {
    log_LogManagerC manager;
    ASSERT_EQ(manager.InstanceCount(), 2);
    for (int level = 0; level < 5; ++level) {
      manager.LogMessage('G', level, 0xE0010001, kLogTextDefaultText, "x");
    }
    manager.LogMessage('H', 0, 0xE0010001, kLogTextDefaultText, "x");
  }
  int logged = 0;
  for (const std::string& line : journal.Lines()) {
    if (line.rfind("log ", 0) != 0) continue;
    ++logged;
    EXPECT_NE(line.find(" G" + std::to_string(logged - 1) + " "), std::string::npos) << line;
  }
  EXPECT_EQ(logged, 3);
  // The file logger kept the configured level.
  EXPECT_EQ(log_testing::ReadLines(log_testing::kLogFile).size(), 6u);
}

log_LogManagerC* reentered_manager = nullptr;
int reentry_depth = 0;

// Logs once more through the manager from inside the library's call.
void LogFromInsideTheLibrary(const char* text) {
  if (reentry_depth > 0 || reentered_manager == nullptr) return;
  ++reentry_depth;
  reentered_manager->LogMessage('G', 1, 0xE0020011, "\1\1i\1inner after %1$s", text);
  --reentry_depth;
}

TEST(LogProxyLoggerTest, LibraryMayLogThroughTheManagerFromItsCall) {
  PluginEnvironment environment;
  environment.Set("LogModules", std::string(std::string(kPluginName) + ";default").c_str());
  PluginJournal journal(nullptr, "");
  ASSERT_TRUE(journal.Loaded());
  journal.SetCallback(&LogFromInsideTheLibrary);
  {
    log_LogManagerC manager;
    reentered_manager = &manager;
    manager.LogMessage('G', 0, 0xE0010001, kLogTextDefaultText, "outer");
    reentered_manager = nullptr;
  }
  journal.SetCallback(nullptr);
  // Both loggers received both entries; the file logger, after the library in the list, still
  // got the outer entry that was being written when the inner one came.
  int logged = 0;
  for (const std::string& line : journal.Lines()) logged += line.rfind("log ", 0) == 0 ? 1 : 0;
  EXPECT_EQ(logged, 2);
  const std::vector<std::string> lines = log_testing::ReadLines(log_testing::kLogFile);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("] inner after outer"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("] outer"), std::string::npos) << lines[1];
}

TEST(LogProxyLoggerTest, LibraryThatDoesNotLoadLeavesNoInstance) {
  PluginEnvironment environment;
  log_LogDynamicProxyLoggerC missing(QVTStringC::FromText("no_such_logger.dll"));
  EXPECT_FALSE(missing.IsOpen());
  QVTStringC level;
  missing.PreferredLogLevel(&level, QVTStringC::FromText("B1"));
  EXPECT_STREQ(level.CStr(), "B1");
  // The name is used as given: no ".dll" is added to a name without it when it does not load.
  environment.Set("LogModules", "no_such_logger");
  log_LogManagerC manager;
  EXPECT_EQ(manager.InstanceCount(), 0);
}

TEST(LogProxyLoggerTest, LibraryWithoutTheExportsIsOpenAndQuiet) {
  PluginEnvironment environment;
  environment.Set("LogModules", "log_test_probe.dll");
  log_LogManagerC manager;
  ASSERT_EQ(manager.InstanceCount(), 1);
  EXPECT_TRUE(manager.InstanceAt(0)->IsOpen());
  EXPECT_EQ(manager.LogMessage('G', 0, 0xE0010001, kLogTextDefaultText, "nowhere"), plat::S_OK);
}

}  // namespace
