/*
 * Drives the kit trace end to end: each test writes agent registry values or preference lines,
 * starts the application, and then inspects the trace the context holds and the files it wrote.
 * The fixture gives every test a fresh machine root and a private working folder. It removes the
 * context's trace and preferences before and after each test, so every GetKitTrace call builds a
 * new trace from that test's own settings.
 */
#include "common/kit/kit_trace.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/appprefs/app_preferences.h"
#include "common/appprefs/app_settings.h"
#include "common/appprefs/app_startup.h"
#include "common/appprefs/trace_output.h"
#include "common/prefs/testing/pref_store.h"
#include "common/runtime/app_context.h"
#include "common/runtime/process_info.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/registry.h"
#include "platform/testing/layer_files.h"
#include "platform/testing/planted_files.h"
#include "platform/testing/temp_root.h"

namespace {

// A machine root of its own with a private working folder C:\Work, the application started with
// a preference file of the given "Environment" lines, and the context's trace and preference
// set removed again afterwards.
class KitTraceTest : public ::testing::Test {
 protected:
  KitTraceTest() {
    plat::CreateDirectoryW(u"C:\\Work", nullptr);
    // Only the user may write C:\Work, which the private opening of the trace file requires.
    plat::testing::SetPermissionBits("C:\\Work", 0700);
    char directory[plat::MAX_PATH];
    // The old directory is kept only when it fit the buffer, so the destructor never restores a
    // cut-off path.
    if (plat::GetCurrentDirectoryA(sizeof directory, directory) < sizeof directory) {
      saved_directory_ = directory;
    }
    plat::SetCurrentDirectoryA("C:\\Work");
    context_ = GetOrCreateAppContext();
    // Records whether the process record existed before this test, so the destructor clears only a
    // record created during the test.
    had_record_ = context_->GetProcessInfo() != nullptr;
    DropContextObjects();
  }

  ~KitTraceTest() override {
    DropContextObjects();
    if (!had_record_) context_->SetProcessInfo(nullptr);
    if (!saved_directory_.empty()) plat::SetCurrentDirectoryA(saved_directory_.c_str());
  }

  void DropContextObjects() {
    // Taking the objects into unique_ptrs deletes them once the context no longer points at them.
    std::unique_ptr<IndentedTraceC> trace(context_->GetTrace());
    context_->SetTrace(nullptr);
    std::unique_ptr<AppPreferencesC> preferences(context_->GetPreferences());
    context_->SetPreferences(nullptr);
  }

  // Starts the application with C:\Work\prefs.ini holding the lines in "Environment".
  void Start(const std::vector<std::string>& environment_lines) {
    std::string content = "[Environment]\r\n";
    for (const std::string& line : environment_lines) content += line + "\r\n";
    ASSERT_TRUE(plat::testing::WriteLayerFile("C:\\Work\\prefs.ini", content));
    std::string program = "C:\\Work\\agent.exe";
    std::string option = "-ouiprefs";
    std::string file = "C:\\Work\\prefs.ini";
    // An argv-style list that ends in null; the preference option names the file just written.
    char* arguments[] = {program.data(), option.data(), file.data(), nullptr};
    int count = 3;
    ASSERT_NE(InitApplication(&count, arguments, "Agent", 400, nullptr, 0), nullptr);
  }

  static void SetAgentValue(const char* name, plat::DWORD type, const std::string& text) {
    plat::HKEY key = nullptr;
    ASSERT_EQ(plat::RegCreateKeyExA(plat::HKEY_LOCAL_MACHINE, env_test::kAgentKey, 0, nullptr, 0,
                                    plat::KEY_ALL_ACCESS, nullptr, &key, nullptr),
              0);
    // The size counts the closing NUL, as a REG_SZ value stores it.
    ASSERT_EQ(plat::RegSetValueExA(key, name, 0, type,
                                   reinterpret_cast<const std::uint8_t*>(text.c_str()),
                                   static_cast<plat::DWORD>(text.size() + 1)),
              0);
    plat::RegCloseKey(key);
  }

  plat::testing::TempMachineRoot root_;
  AppContextC* context_ = nullptr;
  bool had_record_ = false;
  std::string saved_directory_;
};

TEST_F(KitTraceTest, ARegistryTraceFileReceivesEveryLineAtOnce) {
  SetAgentValue("TraceFile", plat::REG_SZ, "C:\\Work\\kit.txt");
  SetAgentValue("Trace", plat::REG_SZ, "N0,3");
  // The preference line names another file, which must stay unwritten because the registry value
  // wins.
  Start({"KRTRACEFILE=C:\\Work\\ignored.txt"});
  krk_TraceC* trace = GetKitTrace();
  ASSERT_NE(trace, nullptr);
  EXPECT_EQ(GetKitTrace(), trace);
  EXPECT_EQ(GetProcessTrace(), trace);
  EXPECT_STREQ(trace->FileName(), "C:\\Work\\kit.txt");
  // The flags "N0,3" set bits 0 and 3 of letter N: 1 + 8 = 0x9.
  EXPECT_EQ(trace->Word('N'), 0x9u);
  EXPECT_EQ(trace->Depth(), 0);

  // Each line must be on disk right after Printf, which shows the flush; '\n' is stored as "\r\n".
  trace->Printf("line %d of %s\n", 1, "two");
  EXPECT_EQ(plat::testing::ReadLayerFile("C:\\Work\\kit.txt"),
            "line 1 of two\r\n");  // flushed, text mode
  trace->Printf("line %d\n", 2);
  EXPECT_EQ(plat::testing::ReadLayerFile("C:\\Work\\kit.txt"), "line 1 of two\r\nline 2\r\n");
  EXPECT_EQ(plat::testing::ReadLayerFile("C:\\Work\\ignored.txt"), "<missing>");
  // The new file may be read and written by its owner only.
  EXPECT_EQ(plat::testing::PermissionBits("C:\\Work\\kit.txt"), 0600);
}

TEST_F(KitTraceTest, ARegistryValueOfAnotherTypeIsIgnored) {
  SetAgentValue("TraceFile", plat::REG_EXPAND_SZ, "C:\\Work\\expand.txt");
  Start({"KRTRACEFILE=C:\\Work\\prefs-trace.txt", "KRTRACE=A-C"});
  // The REG_EXPAND_SZ value is passed over, so the preference fallback answers instead.
  EXPECT_STREQ(GetEnvironmentWithFallback("TraceFile"), "C:\\Work\\prefs-trace.txt");
  krk_TraceC* trace = GetKitTrace();
  ASSERT_NE(trace, nullptr);
  EXPECT_TRUE(trace->HasFile());
  // The range "A-C" sets all 32 bits of B, while D, outside the range, stays 0.
  EXPECT_EQ(trace->Word('B'), 0xFFFFFFFFu);
  EXPECT_EQ(trace->Word('D'), 0u);
  trace->Printf("x\n");
  EXPECT_EQ(plat::testing::ReadLayerFile("C:\\Work\\prefs-trace.txt"), "x\r\n");
  EXPECT_EQ(plat::testing::ReadLayerFile("C:\\Work\\expand.txt"), "<missing>");
}

TEST_F(KitTraceTest, ABadFlagTextIsReportedInTheTraceFile) {
  Start({"KRTRACEFILE=C:\\Work\\bad.txt", "KRTRACE=B1,A-5"});
  krk_TraceC* trace = GetKitTrace();
  ASSERT_NE(trace, nullptr);
  EXPECT_EQ(plat::testing::ReadLayerFile("C:\\Work\\bad.txt"),
            "Error initializing trace flags \"B1,A-5\"\r\n");
  // B1 was taken before the bad range stopped parsing, so B holds bit 1, which is 2.
  EXPECT_EQ(trace->Word('B'), 2u);  // written before the error
}

TEST_F(KitTraceTest, WithoutATraceFileNothingIsWritten) {
  struct CaseT {
    const char* name;
    std::vector<std::string> lines;
  };
  const CaseT cases[] = {
      {"no setting", {}}, {"standard stream", {"KRTRACEFILE=-"}}, {"empty", {"KRTRACEFILE="}}};
  for (const CaseT& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a context without a trace; otherwise GetKitTrace would return the
    // previous case's object.
    DropContextObjects();
    Start(c.lines);
    krk_TraceC* trace = GetKitTrace();
    ASSERT_NE(trace, nullptr);
    EXPECT_FALSE(trace->HasFile());
    trace->Printf("nowhere\n");  // no effect, no failure
  }
  // The name "-" was never opened as a file in the working folder.
  EXPECT_EQ(plat::testing::ReadLayerFile("C:\\Work\\-"), "<missing>");
}

TEST_F(KitTraceTest, NeverWritesThroughAPlantedLink) {
  ASSERT_TRUE(plat::testing::WriteLayerFile("C:\\victim.txt", "precious"));
  // kit.txt is a link to a file outside the folder, and the private opening must refuse it.
  ASSERT_TRUE(plat::testing::PlantSymbolicLink("C:\\Work\\kit.txt", "C:\\victim.txt"));
  Start({"KRTRACEFILE=C:\\Work\\kit.txt"});
  krk_TraceC* trace = GetKitTrace();
  ASSERT_NE(trace, nullptr);
  EXPECT_FALSE(trace->HasFile());
  trace->Printf("secret\n");
  // The link's target keeps its content, and the trace has no file.
  EXPECT_EQ(plat::testing::ReadLayerFile("C:\\victim.txt"), "precious");
}

TEST_F(KitTraceTest, TheInitialiserGivesTheContextAKitTraceOnce) {
  Start({});
  // Starting the application alone leaves the context without a trace.
  EXPECT_EQ(context_->GetTrace(), nullptr);
  EXPECT_TRUE(InitKitTrace(context_));
  IndentedTraceC* first = context_->GetTrace();
  ASSERT_NE(first, nullptr);
  // A second call keeps the first trace instead of replacing it.
  EXPECT_TRUE(InitKitTrace(context_));
  EXPECT_EQ(context_->GetTrace(), first);
  EXPECT_EQ(GetKitTrace(), first);
}

TEST_F(KitTraceTest, AnotherKindOfTraceObjectIsNotAKitTrace) {
  Start({});
  // A plain IndentedTraceC fails the dynamic_cast, so GetKitTrace gives null rather than making
  // another trace.
  context_->SetTrace(new IndentedTraceC(1));
  EXPECT_EQ(GetKitTrace(), nullptr);
}

}  // namespace
