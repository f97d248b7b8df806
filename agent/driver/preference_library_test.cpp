/*
 * Checks in a child process that starting the runtime leaves an application context holding this
 * module's instance handle, the directory cut from the given path and a kit trace.
 */
#include "agent/driver/preference_library.h"

#include <gtest/gtest.h>

#include <cstring>

#include "agent/driver_base/agent_build.h"
#include "common/kit/kit_trace.h"
#include "common/runtime/app_context.h"
#include "common/runtime/process_info.h"
#include "platform/module.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_root.h"

namespace {

TEST(PreferenceLibraryTest, TheRuntimeKeepsTheInstanceTheProgramsDirectoryAndTheKitTrace) {
  plat::testing::TempMachineRoot root;
  // The application context is the process's: a child of its own starts it.
  plat::testing::ChildProcess child([](const plat::testing::ChildChannel&) {
    SetAgentBuild(DesktopBuildSettings("someone"));
    InitPreferenceLibrary("C:\\Program Files\\Veldrane\\agentgui.exe");
    AppContextC* context = GetAppContext();
    // Each failed check ends the child with its own code from 10 to 13, so the parent's expected 0
    // means all passed and any other value names the check.
    if (context == nullptr || context->GetProcessInfo() == nullptr) return 10;
    if (context->GetInstance() != plat::GetModuleHandleW(nullptr)) return 11;
    const char* directory = context->GetProcessInfo()->ProgramDirectory();
    if (directory == nullptr || std::strcmp(directory, "C:\\Program Files\\Veldrane") != 0) {
      return 12;
    }
    if (GetKitTrace() == nullptr) return 13;
    return 0;
  });
  EXPECT_EQ(child.Wait(), 0);
}

}  // namespace
