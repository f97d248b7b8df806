/*
 * Registers two launcher classes with a COM-style registry and gives each a name. A templated
 * class factory per launcher type makes a new launcher for each CreateInstance and hands out the
 * interface the caller asked for. RegisterClass wraps one such factory and passes it to the
 * registry's RegisterClassObject. RegisterArchiveLaunchers registers the class objects only until
 * one call succeeds, guarded by a static flag. On every call it then asks the registry for its
 * name-registry interface and binds one name to each class id.
 */
#include "agent/objects/launchers/launcher_classes.h"

#include <atomic>
#include <cstdint>

#include "agent/objects/launchers/krc_launcher.h"
#include "agent/objects/launchers/osd_launcher.h"

namespace {

// Makes the launchers of one class; registered for the life of the process.
template <typename LauncherT>
class LauncherFactoryC final : public plat::IClassFactory {
 public:
  // Only IUnknown and IClassFactory are answered. The out pointer is cleared first, so a caller
  // sees null on E_NOINTERFACE. A successful answer adds a reference that the caller must release.
  plat::HRESULT QueryInterface(plat::REFIID iid, void** object) override {
    if (object == nullptr) return plat::E_INVALIDARG;
    *object = nullptr;
    if (iid != plat::IID_IUnknown && iid != plat::IID_IClassFactory) return plat::E_NOINTERFACE;
    *object = static_cast<plat::IClassFactory*>(this);
    AddRef();
    return plat::S_OK;
  }
  plat::ULONG AddRef() override { return static_cast<plat::ULONG>(++count_); }
  // The factory is deleted when the count reaches 0. The destructor is private, so this is the
  // only way a factory is destroyed.
  plat::ULONG Release() override {
    const std::int32_t left = --count_;
    if (left == 0) delete this;
    return static_cast<plat::ULONG>(left);
  }
  plat::HRESULT CreateInstance(plat::IUnknown* outer, plat::REFIID iid, void** object) override {
    if (object == nullptr) return plat::E_INVALIDARG;
    *object = nullptr;
    if (outer != nullptr) return plat::CLASS_E_NOAGGREGATION;
    // The launcher's own reference is taken before QueryInterface and dropped after it, so the
    // caller is left holding only what QueryInterface handed out.
    auto* launcher = new LauncherT();
    launcher->AddRef();
    const plat::HRESULT result = launcher->QueryInterface(iid, object);
    launcher->Release();
    return result;
  }
  plat::HRESULT LockServer(plat::BOOL) override { return plat::S_OK; }

 private:
  ~LauncherFactoryC() = default;

  std::atomic<std::int32_t> count_{0};
};

template <typename LauncherT>
plat::HRESULT RegisterClass(ComRegistryI* registry, const plat::CLSID& clsid) {
  // The count starts at 0. The AddRef/Release pair around RegisterClassObject leaves the factory
  // owned only by the references the registry took. If the registry took none, the factory is
  // deleted here.
  auto* factory = new LauncherFactoryC<LauncherT>();
  factory->AddRef();
  plat::DWORD cookie = 0;
  const plat::HRESULT result = registry->RegisterClassObject(clsid, factory, &cookie);
  factory->Release();
  return result;
}

}  // namespace

plat::HRESULT RegisterArchiveLaunchers(ComRegistryI* registry) {
  if (registry == nullptr) return plat::E_INVALIDARG;
  // The flag is set only after both classes register. If either registration fails, the next call
  // tries both again.
  static std::atomic<bool> classes_registered{false};
  if (!classes_registered) {
    if (plat::FAILED(RegisterClass<KrlOsdLauncherC>(registry, CLSID_KrlOsdLauncher)) ||
        plat::FAILED(RegisterClass<KrlKrcLauncherC>(registry, CLSID_KrlKrcLauncher))) {
      return plat::E_FAIL;
    }
    classes_registered = true;
  }
  void* names = nullptr;
  // The name registry is fetched again on every call. Its reference is released before returning,
  // on the success path and the failure path alike.
  if (plat::FAILED(registry->QueryInterface(IID_ComNameRegistryI, &names)) || names == nullptr) {
    return plat::E_FAIL;
  }
  auto* name_registry = static_cast<ComNameRegistryI*>(names);
  plat::HRESULT result = plat::S_OK;
  // Only an exact S_OK counts. Any other success code from RegisterName is reported as E_FAIL.
  if (name_registry->RegisterName(u"QVT.kR.Launcher.osd", CLSID_KrlOsdLauncher) != plat::S_OK ||
      name_registry->RegisterName(u"QVT.kR.Launcher.krc", CLSID_KrlKrcLauncher) != plat::S_OK) {
    result = plat::E_FAIL;
  }
  name_registry->Release();
  return result;
}
