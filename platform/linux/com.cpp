// The component-model basics: variants and the type libraries that modules register.
#include "platform/com.h"

#include <mutex>
#include <vector>

namespace plat {

// Resets the variant to VT_EMPTY and zeroes the reserved words and the value, and ignores a null
// pointer. It frees nothing the variant held, so running it on a variant that holds a string or an
// interface drops that reference; VariantClear frees the contents first and then calls this.
void VariantInit(VARIANT* variant) {
  if (variant == nullptr) return;
  variant->vt = VT_EMPTY;
  variant->wReserved1 = variant->wReserved2 = variant->wReserved3 = 0;
  variant->lVal = 0;
}

HRESULT VariantClear(VARIANT* variant) {
  if (variant == nullptr) return E_INVALIDARG;
  // An array variant's vt is VT_ARRAY combined with the element type, so none of the cases below
  // would match it. The flag is tested first, and the whole array goes through SafeArrayDestroy.
  if ((variant->vt & VT_ARRAY) != 0) {
    if (variant->parray != nullptr) SafeArrayDestroy(variant->parray);
    VariantInit(variant);
    return S_OK;
  }
  switch (variant->vt) {
    case VT_BSTR:
      SysFreeString(variant->bstrVal);
      break;
    case VT_UNKNOWN:
      if (variant->punkVal != nullptr) variant->punkVal->Release();
      break;
    case VT_DISPATCH:
      if (variant->pdispVal != nullptr) variant->pdispVal->Release();
      break;
    // Plain values such as integers own nothing, so they only need the reset below.
    default:
      break;
  }
  VariantInit(variant);
  return S_OK;
}

namespace {

// One registered type library, keyed by id and by exact major and minor version. The entry owns
// one reference, taken by RegisterTypeLibObject and given up when the entry is replaced or
// unregistered.
struct TypeLibRegistration {
  GUID id;
  WORD major;
  WORD minor;
  ITypeLib* library;  // the layer's reference
};

struct TypeLibTable {
  std::mutex lock;
  std::vector<TypeLibRegistration> entries;
};

TypeLibTable& TypeLibs() {
  // Never destroyed: a module may unregister its library from code that runs at exit.
  static TypeLibTable* table = new TypeLibTable();
  return *table;
}

}  // namespace

HRESULT LoadRegTypeLib(REFGUID library_id, WORD major_version, WORD minor_version, LCID /*locale*/,
                       ITypeLib** library) {
  if (library == nullptr) return E_INVALIDARG;
  *library = nullptr;
  TypeLibTable& table = TypeLibs();
  std::lock_guard<std::mutex> guard(table.lock);
  // A match needs the same id and major version and a minor version at least the one asked for,
  // and the highest such minor wins. With 1.2 and 1.5 registered, asking for 1.3 returns 1.5, and
  // asking for 1.6 gives TYPE_E_LIBNOTREGISTERED.
  const TypeLibRegistration* best = nullptr;
  for (const TypeLibRegistration& entry : table.entries) {
    if (entry.id == library_id && entry.major == major_version && entry.minor >= minor_version &&
        (best == nullptr || entry.minor > best->minor)) {
      best = &entry;
    }
  }
  if (best == nullptr) return TYPE_E_LIBNOTREGISTERED;
  // The reference for the caller is taken while the lock is held, so a concurrent unregister
  // cannot release the library first.
  best->library->AddRef();
  *library = best->library;
  return S_OK;
}

HRESULT RegisterTypeLibObject(REFGUID library_id, WORD major_version, WORD minor_version,
                              ITypeLib* library) {
  if (library == nullptr) return E_INVALIDARG;
  // The new library's reference is taken before locking. It either fills a new entry or takes the
  // place of an equal version, whose old reference is released after the lock.
  library->AddRef();
  ITypeLib* replaced = nullptr;
  {
    TypeLibTable& table = TypeLibs();
    std::lock_guard<std::mutex> guard(table.lock);
    for (TypeLibRegistration& entry : table.entries) {
      // Only an exact version replaces: registering 1.2 twice keeps one entry, while 1.3 adds a
      // second one.
      if (entry.id == library_id && entry.major == major_version && entry.minor == minor_version) {
        replaced = entry.library;
        entry.library = library;
        break;
      }
    }
    if (replaced == nullptr) {
      table.entries.push_back({library_id, major_version, minor_version, library});
    }
  }
  // Outside the lock: the release may run the library's own code.
  if (replaced != nullptr) replaced->Release();
  return S_OK;
}

HRESULT UnregisterTypeLibObject(REFGUID library_id, WORD major_version, WORD minor_version) {
  ITypeLib* removed = nullptr;
  {
    TypeLibTable& table = TypeLibs();
    std::lock_guard<std::mutex> guard(table.lock);
    for (auto it = table.entries.begin(); it != table.entries.end(); ++it) {
      if (it->id == library_id && it->major == major_version && it->minor == minor_version) {
        removed = it->library;
        // Erasing invalidates the iterator, so the loop must stop right away.
        table.entries.erase(it);
        break;
      }
    }
  }
  if (removed == nullptr) return TYPE_E_LIBNOTREGISTERED;
  // The table's reference is released outside the lock, for the same reason as in
  // RegisterTypeLibObject.
  removed->Release();
  return S_OK;
}

}  // namespace plat
