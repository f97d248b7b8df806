/*
 * Exposes the log manager through IDispatch by handing name lookup and calls to the type
 * information of QVTKRLoggerI, loaded from the registered object model type library. That
 * information is cached once for the whole process in an atomic pointer. GetTypeInfo,
 * GetIDsOfNames and Invoke each go through GetLoggerTypeInfo, so whichever runs first does the
 * load, and a failed load is tried again on the next call. The view keeps no reference count of
 * its own: its IUnknown calls go to the manager.
 */
#include "common/log/log_dispatch_view.h"

#include <atomic>

namespace {

// Null until a load succeeds; once set it holds the one reference the cache owns. Acquire loads
// pair with the acq_rel exchange, so a thread that sees the pointer also sees the loaded object.
std::atomic<plat::ITypeInfo*> logger_type_info{nullptr};

}  // namespace

plat::HRESULT GetLoggerTypeInfo(plat::LCID locale, plat::ITypeInfo** info) {
  *info = logger_type_info.load(std::memory_order_acquire);
  // Fast path: the caller borrows the cached pointer and gets no new reference.
  if (*info != nullptr) return plat::S_OK;
  plat::ITypeLib* library = nullptr;
  plat::HRESULT result =
      plat::LoadRegTypeLib(kObjectModelTypeLibraryId, kObjectModelTypeLibraryMajor,
                           kObjectModelTypeLibraryMinor, locale, &library);
  if (plat::FAILED(result)) return result;
  plat::ITypeInfo* loaded = nullptr;
  result = library->GetTypeInfoOfGuid(IID_QVTKRLoggerI, &loaded);
  library->Release();
  if (plat::FAILED(result)) return result;
  // Another thread may have loaded it meanwhile: keep the first, drop ours.
  plat::ITypeInfo* expected = nullptr;
  // When the exchange fails, compare_exchange_strong writes the pointer that is already stored
  // into expected, so that pointer is returned in place of ours.
  if (!logger_type_info.compare_exchange_strong(expected, loaded, std::memory_order_acq_rel)) {
    loaded->Release();
    loaded = expected;
  }
  *info = loaded;
  return plat::S_OK;
}

plat::HRESULT log_LogManagerC::DispatchViewC::QueryInterface(plat::REFIID iid, void** object) {
  // Forwarding makes the view share the manager's identity and lifetime.
  return manager_->QueryInterface(iid, object);
}

plat::ULONG log_LogManagerC::DispatchViewC::AddRef() { return manager_->AddRef(); }

plat::ULONG log_LogManagerC::DispatchViewC::Release() { return manager_->Release(); }

plat::HRESULT log_LogManagerC::DispatchViewC::GetTypeInfoCount(plat::UINT* count) {
  if (count == nullptr) return plat::E_INVALIDARG;
  *count = 1;
  return plat::S_OK;
}

plat::HRESULT log_LogManagerC::DispatchViewC::GetTypeInfo(plat::UINT index, plat::LCID locale,
                                                          plat::ITypeInfo** info) {
  if (info == nullptr) return plat::E_INVALIDARG;
  *info = nullptr;
  // The output is nulled first, so a bad index or a failed load never leaves the caller an
  // uninitialised pointer.
  if (index != 0) return plat::DISP_E_BADINDEX;
  plat::ITypeInfo* cached = nullptr;
  const plat::HRESULT result = GetLoggerTypeInfo(locale, &cached);
  if (plat::FAILED(result)) return result;
  // The caller owns the returned reference and releases it; the cache keeps its own.
  cached->AddRef();
  *info = cached;
  return plat::S_OK;
}

plat::HRESULT log_LogManagerC::DispatchViewC::GetIDsOfNames(plat::REFIID /*reserved*/,
                                                            plat::WCHAR** names, plat::UINT count,
                                                            plat::LCID locale, plat::DISPID* ids) {
  plat::ITypeInfo* info = nullptr;
  const plat::HRESULT result = GetLoggerTypeInfo(locale, &info);
  if (plat::FAILED(result)) return result;
  // The cached pointer is only borrowed here, so nothing is released afterwards.
  return info->GetIDsOfNames(names, count, ids);
}

plat::HRESULT log_LogManagerC::DispatchViewC::Invoke(plat::DISPID member, plat::REFIID /*reserved*/,
                                                     plat::LCID locale, plat::WORD flags,
                                                     plat::DISPPARAMS* parameters,
                                                     plat::VARIANT* result,
                                                     plat::EXCEPINFO* exception,
                                                     plat::UINT* argument_error) {
  plat::ITypeInfo* info = nullptr;
  const plat::HRESULT loaded = GetLoggerTypeInfo(locale, &info);
  if (plat::FAILED(loaded)) return loaded;
  // The implicit conversion is the manager's QVTKRLoggerI base, whose table the type information's
  // Invoke calls the member through.
  QVTKRLoggerI* view = manager_;
  return info->Invoke(view, member, flags, parameters, result, exception, argument_error);
}
