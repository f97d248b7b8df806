#include "common/log/object_dispatch.h"

#include <mutex>
#include <utility>
#include <vector>

#include "common/log/log_manager.h"  // the object model's type library id

namespace {

struct TypeInfoCache {
  std::mutex lock;
  std::vector<std::pair<plat::IID, plat::ITypeInfo*>> loaded;  // kept to the process's end
};

TypeInfoCache& Cache() {
  static TypeInfoCache* cache = new TypeInfoCache();
  return *cache;
}

}  // namespace

plat::HRESULT GetObjectModelTypeInfo(const plat::IID& iid, plat::LCID locale,
                                     plat::ITypeInfo** info) {
  *info = nullptr;
  TypeInfoCache& cache = Cache();
  std::lock_guard<std::mutex> guard(cache.lock);
  for (const auto& [cached_iid, cached] : cache.loaded) {
    if (cached_iid == iid) {
      *info = cached;
      return plat::S_OK;
    }
  }
  plat::ITypeLib* library = nullptr;
  plat::HRESULT result =
      plat::LoadRegTypeLib(kObjectModelTypeLibraryId, kObjectModelTypeLibraryMajor,
                           kObjectModelTypeLibraryMinor, locale, &library);
  if (plat::FAILED(result)) return result;
  plat::ITypeInfo* loaded = nullptr;
  result = library->GetTypeInfoOfGuid(iid, &loaded);
  library->Release();
  if (plat::FAILED(result)) return result;
  cache.loaded.emplace_back(iid, loaded);
  *info = loaded;
  return plat::S_OK;
}

plat::HRESULT ObjectDispatchC::QueryInterface(plat::REFIID iid, void** object) {
  return owner_->QueryInterface(iid, object);
}

plat::ULONG ObjectDispatchC::AddRef() { return owner_->AddRef(); }

plat::ULONG ObjectDispatchC::Release() { return owner_->Release(); }

plat::HRESULT ObjectDispatchC::GetTypeInfoCount(plat::UINT* count) {
  if (count == nullptr) return plat::E_INVALIDARG;
  *count = 1;
  return plat::S_OK;
}

plat::HRESULT ObjectDispatchC::GetTypeInfo(plat::UINT index, plat::LCID locale,
                                           plat::ITypeInfo** info) {
  if (info == nullptr) return plat::E_INVALIDARG;
  *info = nullptr;
  if (index != 0) return plat::DISP_E_BADINDEX;
  plat::ITypeInfo* cached = nullptr;
  const plat::HRESULT result = GetObjectModelTypeInfo(primary_iid_, locale, &cached);
  if (plat::FAILED(result)) return result;
  cached->AddRef();
  *info = cached;
  return plat::S_OK;
}

plat::HRESULT ObjectDispatchC::GetIDsOfNames(plat::REFIID /*reserved*/, plat::WCHAR** names,
                                             plat::UINT count, plat::LCID locale,
                                             plat::DISPID* ids) {
  plat::ITypeInfo* info = nullptr;
  const plat::HRESULT result = GetObjectModelTypeInfo(primary_iid_, locale, &info);
  if (plat::FAILED(result)) return result;
  return info->GetIDsOfNames(names, count, ids);
}

plat::HRESULT ObjectDispatchC::Invoke(plat::DISPID member, plat::REFIID /*reserved*/,
                                      plat::LCID locale, plat::WORD flags,
                                      plat::DISPPARAMS* parameters, plat::VARIANT* result,
                                      plat::EXCEPINFO* exception, plat::UINT* argument_error) {
  plat::ITypeInfo* info = nullptr;
  const plat::HRESULT loaded = GetObjectModelTypeInfo(primary_iid_, locale, &info);
  if (plat::FAILED(loaded)) return loaded;
  return info->Invoke(primary_, member, flags, parameters, result, exception, argument_error);
}
