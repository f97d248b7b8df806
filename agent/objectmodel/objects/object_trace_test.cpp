#include "agent/objectmodel/objects/object_trace.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "agent/objectmodel/objects/archive.h"
#include "agent/objectmodel/objects/launcher_choice.h"
#include "agent/objectmodel/objects/testing/test_launcher.h"
#include "common/appprefs/app_settings.h"
#include "common/appprefs/trace_output.h"
#include "common/log/testing/log_test_util.h"
#include "common/runtime/process_services.h"
#include "platform/env.h"

namespace {

constexpr char kTraceSetting[] = "KRKRLTRACE";
constexpr char kTraceFile[] = "C:\\trace\\objects.txt";

// The process environment variable's value, or nothing.
std::optional<std::string> Variable(const char* name) {
  std::string value;
  if (!ReadProcessEnvironmentVariable(name, &value)) return std::nullopt;
  return value;
}

void SetVariable(const char* name, const std::optional<std::string>& value) {
  plat::SetEnvironmentVariableA(name, value ? value->c_str() : nullptr);
}

// The object-model trace read from the process environment, with trace text going to
// kTraceFile of a machine root of the test's own; everything is put back afterwards.
class ObjectTraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_trace_ = Variable(kTraceSetting);
    saved_file_ = Variable("KRTRACEFILE");
    SetVariable("KRTRACEFILE", kTraceFile);
    ASSERT_TRUE(log_testing::WriteFile("C:\\trace\\placeholder", ""));
    ResetTraceOutputForTesting();
    AllowEnvironment();
    // A process object of the test's own: the flag set is built afresh in it and goes with it.
    services_.emplace();
  }
  void TearDown() override {
    services_.reset();
    ResetTraceOutputForTesting();
    ResetAppSettingFlagsForTesting();
    SetVariable(kTraceSetting, saved_trace_);
    SetVariable("KRTRACEFILE", saved_file_);
  }

  // The trace text written so far (the file is closed first).
  static std::string TraceText() {
    ResetTraceOutputForTesting();
    const std::string text = log_testing::ReadFile(kTraceFile);
    return text == "<missing>" ? std::string() : text;
  }

  log_testing::LogTestEnvironment environment_;
  std::optional<std::string> saved_trace_, saved_file_;
  std::optional<ProcessServicesC> services_;
};

TEST_F(ObjectTraceTest, TheSettingNamesTheFlagsAndAMissingOneClearsThemAll) {
  const struct {
    const char* setting;  // null: not set
    char letter;
    int bit;
    bool set;
  } cases[] = {
      {"L5", 'L', 5, true},   {"L5", 'L', 4, false},    {"C", 'C', 31, true},
      {"X4,L", 'X', 4, true}, {nullptr, 'L', 5, false}, {"", 'C', 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.setting ? c.setting : "<unset>") + " " + c.letter);
    SetVariable(kTraceSetting, c.setting ? std::optional<std::string>(c.setting) : std::nullopt);
    const std::unique_ptr<TraceC> trace = CreateObjectModelTrace();
    ASSERT_NE(trace, nullptr);
    EXPECT_EQ(trace->IsSet(c.letter, c.bit), c.set);
  }
}

TEST_F(ObjectTraceTest, IsBuiltOncePerProcess) {
  EXPECT_EQ(GetObjectModelTrace(), nullptr);
  EXPECT_FALSE(IsObjectTraceOn('L', 5));
  SetVariable(kTraceSetting, "L5");
  EXPECT_TRUE(InitObjectModelTrace());
  const TraceC* trace = GetObjectModelTrace();
  ASSERT_NE(trace, nullptr);
  EXPECT_TRUE(IsObjectTraceOn('L', 5));
  // A later change of the setting is not seen.
  SetVariable(kTraceSetting, std::nullopt);
  EXPECT_TRUE(InitObjectModelTrace());
  EXPECT_EQ(GetObjectModelTrace(), trace);
  EXPECT_TRUE(IsObjectTraceOn('L', 5));
}

TEST_F(ObjectTraceTest, TheLauncherChoiceTracesItsArchiveAndItsAnswer) {
  objects_testing::TestLauncherRegistrationC msi("msi", {});
  KrlArchiveC archive(nullptr, nullptr, nullptr);
  archive.AddRef();
  archive.SetAttribute("stageName", "C:\\stage\\setup.msi");

  // Without the bit nothing is written.
  SetVariable(kTraceSetting, "L4,C");
  ASSERT_TRUE(InitObjectModelTrace());
  ArchiveLauncherI* launcher = KrlLauncherC::Create(&archive);
  ASSERT_NE(launcher, nullptr);
  launcher->Release();
  EXPECT_EQ(TraceText().find("KrlLauncherC"), std::string::npos);

  // A new process reads the setting again.
  services_.reset();
  services_.emplace();
  SetVariable(kTraceSetting, "L5");
  ASSERT_TRUE(InitObjectModelTrace());
  launcher = KrlLauncherC::Create(&archive);
  ASSERT_NE(launcher, nullptr);
  // Pointers are written as the message formatter writes them: "0x" and at least 8 upper-case
  // hexadecimal digits.
  char answer[64];
  std::snprintf(answer, sizeof answer, "0x%08llX",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(launcher)));
  launcher->Release();
  archive.SetAttribute("stageName", "C:\\stage\\setup.cab");
  EXPECT_EQ(KrlLauncherC::Create(&archive), nullptr);

  const std::string text = TraceText();
  const std::string expected = std::string("KrlLauncherC::Create(C:\\stage\\setup.msi)\r\n") +
                               "KrlLauncherC::Create(C:\\stage\\setup.msi) => "
                               "(QVT.kR.Launcher.msi " +
                               answer + ")\r\n" + "KrlLauncherC::Create(C:\\stage\\setup.cab)\r\n" +
                               "KrlLauncherC::Create(C:\\stage\\setup.cab) => "
                               "(QVT.kR.Launcher.cab 0x00000000)\r\n";
  const std::size_t start = text.find("KrlLauncherC");
  ASSERT_NE(start, std::string::npos) << text;
  EXPECT_EQ(text.substr(start), expected);
}

}  // namespace
