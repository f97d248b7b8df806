// A component-module library of the plug-in tests. Built as module 1 and 2 it exports the
// initialise function, which binds "QVT.Test.Plugin1" or "QVT.Test.Plugin2" to a class id in the
// registry it is given; built as module 0 it has no initialise export.
#include "agent/objectmodel/objects/com_registry.h"

#ifndef OBJECTS_TEST_MODULE_INDEX
#error OBJECTS_TEST_MODULE_INDEX names the module
#endif

#if OBJECTS_TEST_MODULE_INDEX != 0

namespace {

constexpr const char16_t* kModuleNames[] = {u"", u"QVT.Test.Plugin1", u"QVT.Test.Plugin2"};
// {6B1C0F3A-2D4E-4A51-9C77-0E5D8A1B2C30} + the module's index in the last byte.
constexpr plat::CLSID kModuleClass = {
    0x6B1C0F3A,
    0x2D4E,
    0x4A51,
    {0x9C, 0x77, 0x0E, 0x5D, 0x8A, 0x1B, 0x2C, 0x30 + OBJECTS_TEST_MODULE_INDEX}};

}  // namespace

extern "C" __attribute__((visibility("default"))) plat::HRESULT QVTComModuleInitialize(
    ComRegistryI* registry) {
  void* names = nullptr;
  if (registry == nullptr || plat::FAILED(registry->QueryInterface(IID_ComNameRegistryI, &names))) {
    return plat::E_FAIL;
  }
  auto* name_registry = static_cast<ComNameRegistryI*>(names);
  const plat::HRESULT result =
      name_registry->RegisterName(kModuleNames[OBJECTS_TEST_MODULE_INDEX], kModuleClass);
  name_registry->Release();
  return result;
}

#else

extern "C" __attribute__((visibility("default"))) int QVTComModuleOther() { return 0; }

#endif
