/*
 * Registers three launcher classes with the object model's registry and binds two of their names.
 * Each class gets a template factory whose Make hands out a new launcher. RegisterClass builds
 * that factory and registers it. RegisterArchiveLaunchers registers the classes only until one
 * call has registered all three. It binds the osd and krc names on every call.
 */
#include "agent/launchers/launcher_classes.h"

#include <atomic>
#include <cstdint>

#include "agent/launchers/krc_launcher.h"
#include "agent/launchers/nop_launcher.h"
#include "agent/launchers/osd_launcher.h"
#include "agent/objectmodel/objects/counted_factory.h"

namespace {

// Makes the launchers of one class; registered for the life of the process.
template <typename LauncherT>
class LauncherFactoryC final : public CountedClassFactoryC {
 protected:
  // The launcher derives from two interfaces, so the cast through ArchiveLauncherI picks one
  // IUnknown base; a plain conversion would be ambiguous.
  plat::IUnknown* Make() override { return static_cast<ArchiveLauncherI*>(new LauncherT()); }
};

template <typename LauncherT>
plat::HRESULT RegisterClass(ComRegistryI* registry, const plat::CLSID& clsid) {
  auto* factory = new LauncherFactoryC<LauncherT>();
  // The factory's reference is held only across registration; after the Release, its life rests on
  // whatever references the registry took.
  factory->AddRef();
  plat::DWORD cookie = 0;
  const plat::HRESULT result = registry->RegisterClassObject(clsid, factory, &cookie);
  factory->Release();
  return result;
}

}  // namespace

plat::HRESULT RegisterArchiveLaunchers(ComRegistryI* registry) {
  if (registry == nullptr) return plat::E_INVALIDARG;
  static std::atomic<bool> classes_registered{false};
  // The flag is set only after all three registrations succeed, so a failed call tries all three
  // again next time.
  if (!classes_registered) {
    if (plat::FAILED(RegisterClass<KrlOsdLauncherC>(registry, CLSID_KrlOsdLauncher)) ||
        plat::FAILED(RegisterClass<KrlKrcLauncherC>(registry, CLSID_KrlKrcLauncher)) ||
        plat::FAILED(RegisterClass<KrlNopLauncherC>(registry, CLSID_KrlNopLauncher))) {
      return plat::E_FAIL;
    }
    classes_registered = true;
  }
  void* names = nullptr;
  // A registry without the name interface fails here even though the classes were registered.
  if (plat::FAILED(registry->QueryInterface(IID_ComNameRegistryI, &names)) || names == nullptr) {
    return plat::E_FAIL;
  }
  auto* name_registry = static_cast<ComNameRegistryI*>(names);
  plat::HRESULT result = plat::S_OK;
  // The || stops at the first failure, so when the osd name is refused the krc name is not bound
  // on that call.
  if (name_registry->RegisterName(u"QVT.kR.Launcher.osd", CLSID_KrlOsdLauncher) != plat::S_OK ||
      name_registry->RegisterName(u"QVT.kR.Launcher.krc", CLSID_KrlKrcLauncher) != plat::S_OK) {
    result = plat::E_FAIL;
  }
  name_registry->Release();
  return result;
}
