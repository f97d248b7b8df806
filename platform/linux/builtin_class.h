// The class objects of the classes that the layer's built-in modules serve (shell32's link
// class, the WMI locator): one per class for the process, never freed, each making new objects of
// its class.
#pragma once

#include "platform/com.h"

namespace plat {

// T starts with one reference, which CreateInstance hands over through QueryInterface.
template <class T>
class BuiltinClassFactoryT final : public IClassFactory {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IClassFactory) {
      *object = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    T* created = new T();
    const HRESULT result = created->QueryInterface(iid, object);
    created->Release();
    return result;
  }
  HRESULT LockServer(BOOL /*lock*/) override { return S_OK; }
};

// What a built-in module's DllGetClassObject answers for its one class, served.
template <class T>
HRESULT GetBuiltinClassObject(REFCLSID clsid, REFCLSID served, REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (!(clsid == served)) return CLASS_E_CLASSNOTAVAILABLE;
  static BuiltinClassFactoryT<T>* factory = new BuiltinClassFactoryT<T>();
  return factory->QueryInterface(iid, object);
}

}  // namespace plat
