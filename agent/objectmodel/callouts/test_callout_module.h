// What the callout module of the tests (test_callout_module.cpp) serves once it is initialised:
// a mapper class bound to a name, and three action classes; and the exports through which a test
// reads what they did.
#pragma once

#include "platform/com.h"

namespace callouts_testing {

inline constexpr char16_t kTestModuleMapperName[] = u"Test.Callout.ModuleMapper";

// {5C0A11E0-7E57-4C0D-9A11-000000000001}
inline constexpr plat::CLSID kTestModuleMapper = {
    0x5C0A11E0, 0x7E57, 0x4C0D, {0x9A, 0x11, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}};
// {5C0A11E0-7E57-4C0D-9A11-000000000002}
inline constexpr plat::CLSID kTestModuleActionA = {
    0x5C0A11E0, 0x7E57, 0x4C0D, {0x9A, 0x11, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02}};
// {5C0A11E0-7E57-4C0D-9A11-000000000003}
inline constexpr plat::CLSID kTestModuleActionB = {
    0x5C0A11E0, 0x7E57, 0x4C0D, {0x9A, 0x11, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03}};
// {5C0A11E0-7E57-4C0D-9A11-000000000004}: the action of the task tree's events (see below).
inline constexpr plat::CLSID kTestModuleTreeAction = {
    0x5C0A11E0, 0x7E57, 0x4C0D, {0x9A, 0x11, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04}};

// The tasks whose four events the mapper also registers the tree action for: a root task
// "Install" owned by a launcher whose name texts are "Test" and "Tree", and its sub-tasks "High"
// and "Low". The tree action notes "run T <event> <component>" and answers, before a component,
// the result word 1 for a component whose name begins "Skip" and 3 for one whose name begins
// "Stop"; 0 otherwise.
inline constexpr const char16_t* kTestModuleTreeTasks[] = {
    u"Test.Tree.Install", u"Test.Tree.Install.High", u"Test.Tree.Install.Low"};

// The exports: the journal (one line per call: "register", "unregister", "run A <event>") and
// the number of the module's objects alive.
inline constexpr char kTestModuleJournalExport[] = "TestCalloutModuleJournal";
inline constexpr char kTestModuleLiveObjectsExport[] = "TestCalloutModuleLiveObjects";
using TestModuleJournalT = const char* (*)();
using TestModuleLiveObjectsT = int (*)();

}  // namespace callouts_testing
