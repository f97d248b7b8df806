// The component module of a callout package of the tests: a mapper class, bound to the name
// kTestModuleMapperName, and three action classes. Initialised with a registry, it registers the
// four class objects and binds the mapper's name. The mapper registers the first action for
// "before:Install" and "after:Install" and the second for "before:Install"; each of these notes
// its runs and answers the result word 0. It registers the third, the tree action, for the four
// events of each task of kTestModuleTreeTasks.
//
// Like a callout package from outside the agent, it links nothing: it calls the agent only
// through the interfaces it is handed (BSTR functions come from the program that loads it). What
// its objects did is readable through its export TestCalloutModuleJournal, and the number of its
// live objects through TestCalloutModuleLiveObjects.
#include "agent/objectmodel/callouts/test_callout_module.h"

#include <string>

#include "agent/objectmodel/callouts/callout_action.h"
#include "agent/objectmodel/callouts/callout_registry.h"
#include "agent/objectmodel/objects/com_registry.h"
#include "agent/objectmodel/objects/component.h"
#include "agent/objectmodel/objects/counted_factory.h"
#include "common/foundation/com_object.h"

namespace {

// Kept for the life of the process (the module stays loaded and is never unloaded).
std::string& Journal() {
  static std::string* const journal = new std::string();
  return *journal;
}
int g_live_objects = 0;

// ASCII of a wide text (other characters as '?').
std::string Ascii(const plat::WCHAR* text) {
  std::string ascii;
  for (; text != nullptr && *text != 0; ++text)
    ascii += *text < 0x80 ? static_cast<char>(*text) : '?';
  return ascii;
}

class ModuleActionC final
    : public ComObjectT<ComOwnCountT, ComIfT<QVTKRLCalloutActionI, IID_QVTKRLCalloutActionI>> {
 public:
  explicit ModuleActionC(char id) : id_(id) { ++g_live_objects; }
  plat::HRESULT Run(QVTKRLCalloutEventI* event, std::uint32_t* result) override {
    if (event == nullptr || result == nullptr) return plat::E_INVALIDARG;
    plat::BSTR name = nullptr;
    (void)event->get_Name(&name);
    Journal() += std::string("run ") + id_ + " " + Ascii(name) + "\n";
    plat::SysFreeString(name);
    *result = 0;
    return plat::S_OK;
  }

 private:
  ~ModuleActionC() override { --g_live_objects; }
  char id_;
};

// The tree action: notes the event and its component's name; before a component, answers 1 for a
// component whose name begins "Skip" and 3 for one whose name begins "Stop".
class TreeActionC final
    : public ComObjectT<ComOwnCountT, ComIfT<QVTKRLCalloutActionI, IID_QVTKRLCalloutActionI>> {
 public:
  TreeActionC() { ++g_live_objects; }
  plat::HRESULT Run(QVTKRLCalloutEventI* event, std::uint32_t* result) override {
    if (event == nullptr || result == nullptr) return plat::E_INVALIDARG;
    plat::BSTR name = nullptr;
    (void)event->get_Name(&name);
    const std::string event_name = Ascii(name);
    plat::SysFreeString(name);
    std::string component_name;
    QVTKRLComponentI* component = nullptr;
    if (event->get_Component(&component) == plat::S_OK && component != nullptr) {
      plat::BSTR text = nullptr;
      if (component->get_Name(&text) == plat::S_OK) component_name = Ascii(text);
      plat::SysFreeString(text);
      component->Release();
    }
    *result = 0;
    if (event_name.rfind("before:", 0) == 0 && event_name.size() > 10 &&
        event_name.compare(event_name.size() - 10, 10, ".component") == 0) {
      if (component_name.rfind("Skip", 0) == 0) *result = 1;
      if (component_name.rfind("Stop", 0) == 0) *result = 3;
    }
    Journal() +=
        "run T " + event_name + (component_name.empty() ? "" : " " + component_name) + "\n";
    return plat::S_OK;
  }

 private:
  ~TreeActionC() override { --g_live_objects; }
};

class ModuleMapperC final
    : public ComObjectT<ComOwnCountT, ComIfT<QVTKRLCalloutMapperI, IID_QVTKRLCalloutMapperI>> {
 public:
  ModuleMapperC() { ++g_live_objects; }
  plat::HRESULT RegisterCallouts(QVTKRContextI*, QVTKRLCalloutRegistryI* registry) override {
    Journal() += "register\n";
    return Each(registry, &QVTKRLCalloutRegistryI::RegisterAction);
  }
  plat::HRESULT UnregisterCallouts(QVTKRContextI*, QVTKRLCalloutRegistryI* registry) override {
    Journal() += "unregister\n";
    return Each(registry, &QVTKRLCalloutRegistryI::DeregisterAction);
  }

 private:
  ~ModuleMapperC() override { --g_live_objects; }
  static plat::HRESULT Each(QVTKRLCalloutRegistryI* registry,
                            plat::HRESULT (QVTKRLCalloutRegistryI::*call)(const plat::WCHAR*,
                                                                          const plat::CLSID&)) {
    if (registry == nullptr) return plat::E_POINTER;
    const struct {
      const char16_t* event;
      const plat::CLSID& action;
    } pairs[] = {
        {u"before:Install", callouts_testing::kTestModuleActionA},
        {u"after:Install", callouts_testing::kTestModuleActionA},
        {u"before:Install", callouts_testing::kTestModuleActionB},
    };
    for (const auto& pair : pairs) {
      if (plat::FAILED((registry->*call)(pair.event, pair.action))) return plat::E_FAIL;
    }
    for (const char16_t* task : callouts_testing::kTestModuleTreeTasks) {
      const std::u16string name(task);
      for (const std::u16string& event : {u"before:" + name, u"before:" + name + u".component",
                                          u"after:" + name + u".component", u"after:" + name}) {
        if (plat::FAILED((registry->*call)(event.c_str(), callouts_testing::kTestModuleTreeAction)))
          return plat::E_FAIL;
      }
    }
    return plat::S_OK;
  }
};

template <typename MakerT>
plat::HRESULT RegisterClass(ComRegistryI* registry, const plat::CLSID& clsid, MakerT make) {
  class FactoryC final : public CountedClassFactoryC {
   public:
    explicit FactoryC(MakerT maker) : make_(maker) {}

   protected:
    plat::IUnknown* Make() override { return make_(); }

   private:
    MakerT make_;
  };
  auto* factory = new FactoryC(make);
  factory->AddRef();
  plat::DWORD cookie = 0;
  // The registration keeps the factory for the rest of the process.
  const plat::HRESULT result = registry->RegisterClassObject(clsid, factory, &cookie);
  factory->Release();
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
  plat::HRESULT result = RegisterClass(registry, callouts_testing::kTestModuleMapper, [] {
    return static_cast<plat::IUnknown*>(static_cast<QVTKRLCalloutMapperI*>(new ModuleMapperC()));
  });
  if (plat::SUCCEEDED(result)) {
    result = RegisterClass(registry, callouts_testing::kTestModuleActionA, [] {
      return static_cast<plat::IUnknown*>(
          static_cast<QVTKRLCalloutActionI*>(new ModuleActionC('A')));
    });
  }
  if (plat::SUCCEEDED(result)) {
    result = RegisterClass(registry, callouts_testing::kTestModuleActionB, [] {
      return static_cast<plat::IUnknown*>(
          static_cast<QVTKRLCalloutActionI*>(new ModuleActionC('B')));
    });
  }
  if (plat::SUCCEEDED(result)) {
    result = RegisterClass(registry, callouts_testing::kTestModuleTreeAction, [] {
      return static_cast<plat::IUnknown*>(static_cast<QVTKRLCalloutActionI*>(new TreeActionC()));
    });
  }
  if (plat::SUCCEEDED(result)) {
    result = name_registry->RegisterName(callouts_testing::kTestModuleMapperName,
                                         callouts_testing::kTestModuleMapper);
  }
  name_registry->Release();
  return result;
}

extern "C" __attribute__((visibility("default"))) const char* TestCalloutModuleJournal() {
  return Journal().c_str();
}

extern "C" __attribute__((visibility("default"))) int TestCalloutModuleLiveObjects() {
  return g_live_objects;
}
