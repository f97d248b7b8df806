// What the component-module library of the tests (test_plugin_module.cpp) registers when it is
// initialised: an archive launcher of the archive type "test" and a task class, each with its
// class object and name.
#pragma once

#include "platform/com.h"

namespace objects_testing {

inline constexpr char16_t kTestLauncherName[] = u"QVT.kR.Launcher.test";
inline constexpr char16_t kTestTaskName[] = u"QVT.kR.Launcher.test.Task";

// {6B1C0F3A-2D4E-4A51-9C77-0E5D8A1B2C41}
inline constexpr plat::CLSID kTestLauncherClass = {
    0x6B1C0F3A, 0x2D4E, 0x4A51, {0x9C, 0x77, 0x0E, 0x5D, 0x8A, 0x1B, 0x2C, 0x41}};
// {6B1C0F3A-2D4E-4A51-9C77-0E5D8A1B2C42}
inline constexpr plat::CLSID kTestTaskClass = {
    0x6B1C0F3A, 0x2D4E, 0x4A51, {0x9C, 0x77, 0x0E, 0x5D, 0x8A, 0x1B, 0x2C, 0x42}};

// The texts the module's launcher gives for the two name texts.
inline constexpr char16_t kTestLauncherFirstName[] = u"Test Module";
inline constexpr char16_t kTestLauncherSecondName[] = u"test";

}  // namespace objects_testing
