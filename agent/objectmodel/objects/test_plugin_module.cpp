// A component-module library of the plug-in tests. Built as module 1 and 2 it exports the
// initialise function, which binds "QVT.Test.Plugin1" or "QVT.Test.Plugin2" to a class id in the
// registry it is given and registers the archive launcher "QVT.kR.Launcher.test" and a task class
// (testing/test_module_classes.h); built as module 0 it has no initialise export.
//
// Like a module from outside the agent, it links nothing: the BSTR allocation it calls comes from
// the platform library of the program that loads it, and its objects keep their own counts (the
// agent's count of live objects is the agent's classes'). It stays loaded once loaded (linked
// "nodelete"), since the class objects it registers serve for the rest of the process.
#include "agent/objectmodel/objects/archive_launcher.h"
#include "agent/objectmodel/objects/com_registry.h"
#include "agent/objectmodel/objects/context.h"
#include "agent/objectmodel/objects/counted_factory.h"
#include "agent/objectmodel/objects/testing/test_module_classes.h"
#include "common/foundation/com_object.h"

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

// ---- The launcher of the archive type "test" and the task class

// A launcher that accepts every archive and succeeds in every operation, leaving the summary it is
// given alone.
class ModuleLauncherC final
    : public ComObjectT<ComOwnCountT, ComIfT<ArchiveLauncherUnusedSlotsI, IID_ArchiveLauncherI>,
                        ComIfT<SummaryHolderI, IID_SummaryHolderI>> {
 public:
  plat::HRESULT Initialize(ArchiveLauncherI* /*parent*/, QVTKRContextI* context,
                           QVTKRLComponentI* /*archive*/) override {
    if (context != nullptr) context->AddRef();
    if (context_ != nullptr) context_->Release();
    context_ = context;
    return plat::S_OK;
  }
  plat::HRESULT Install() override { return plat::S_OK; }
  plat::HRESULT Uninstall() override { return plat::S_OK; }
  plat::HRESULT Launch() override { return plat::S_OK; }
  plat::HRESULT GetContext(QVTKRContextI** context) override {
    if (context == nullptr) return plat::E_POINTER;
    *context = context_;
    if (context_ != nullptr) context_->AddRef();
    return plat::S_OK;
  }
  plat::HRESULT GetFirstNameText(plat::BSTR* text) override {
    return Text(objects_testing::kTestLauncherFirstName, text);
  }
  plat::HRESULT GetSecondNameText(plat::BSTR* text) override {
    return Text(objects_testing::kTestLauncherSecondName, text);
  }
  plat::HRESULT SetSummary(PkgSummaryC* summary) override {
    summary_ = summary;
    return plat::S_OK;
  }
  plat::HRESULT GetSummary(PkgSummaryC** summary) override {
    if (summary == nullptr) return plat::E_POINTER;
    *summary = summary_;
    return plat::S_OK;
  }

 private:
  ~ModuleLauncherC() override {
    if (context_ != nullptr) context_->Release();
  }
  static plat::HRESULT Text(const char16_t* value, plat::BSTR* text) {
    if (text == nullptr) return plat::E_POINTER;
    *text = plat::SysAllocString(value);
    return *text != nullptr ? plat::S_OK : plat::E_OUTOFMEMORY;
  }

  QVTKRContextI* context_ = nullptr;
  PkgSummaryC* summary_ = nullptr;
};

// The task class: an object with nothing but IUnknown.
class ModuleTaskC final
    : public ComObjectT<ComOwnCountT, ComIfT<plat::IUnknown, plat::IID_IUnknown>> {
 private:
  ~ModuleTaskC() override = default;
};

template <typename T, typename Interface>
plat::HRESULT RegisterModuleClass(ComRegistryI* registry, const plat::CLSID& clsid) {
  class FactoryC final : public CountedClassFactoryC {
   protected:
    plat::IUnknown* Make() override { return static_cast<Interface*>(new T()); }
  };
  auto* factory = new FactoryC();
  factory->AddRef();
  plat::DWORD cookie = 0;
  // The registration keeps the factory for the rest of the process.
  const plat::HRESULT result = registry->RegisterClassObject(clsid, factory, &cookie);
  factory->Release();
  return result;
}

// Registers the launcher's and the task's class objects and binds their names.
plat::HRESULT RegisterLauncherClasses(ComRegistryI* registry, ComNameRegistryI* names) {
  plat::HRESULT result = RegisterModuleClass<ModuleLauncherC, ArchiveLauncherI>(
      registry, objects_testing::kTestLauncherClass);
  if (plat::SUCCEEDED(result)) {
    result =
        RegisterModuleClass<ModuleTaskC, plat::IUnknown>(registry, objects_testing::kTestTaskClass);
  }
  if (plat::SUCCEEDED(result)) {
    result = names->RegisterName(objects_testing::kTestLauncherName,
                                 objects_testing::kTestLauncherClass);
  }
  if (plat::SUCCEEDED(result)) {
    result = names->RegisterName(objects_testing::kTestTaskName, objects_testing::kTestTaskClass);
  }
  return result;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) plat::HRESULT QVTComModuleInitialize(
    ComRegistryI* registry) {
  void* names = nullptr;
  if (registry == nullptr || plat::FAILED(registry->QueryInterface(IID_ComNameRegistryI, &names))) {
    return plat::E_FAIL;
  }
  auto* name_registry = static_cast<ComNameRegistryI*>(names);
  plat::HRESULT result =
      name_registry->RegisterName(kModuleNames[OBJECTS_TEST_MODULE_INDEX], kModuleClass);
  if (plat::SUCCEEDED(result)) result = RegisterLauncherClasses(registry, name_registry);
  name_registry->Release();
  return result;
}

#else

extern "C" __attribute__((visibility("default"))) int QVTComModuleOther() { return 0; }

#endif
