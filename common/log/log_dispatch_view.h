// The log manager's dispatch view: IDispatch over the scriptable interface QVTKRLoggerI, through
// the type information of the object model's type library.
#pragma once

#include "common/log/log_manager.h"
#include "platform/com.h"

class log_LogManagerC::DispatchViewC final : public plat::IDispatch {
 public:
  explicit DispatchViewC(log_LogManagerC* manager) : manager_(manager) {}
  ~DispatchViewC() = default;

  // Forwarded to the manager.
  plat::HRESULT QueryInterface(plat::REFIID iid, void** object) override;
  plat::ULONG AddRef() override;
  plat::ULONG Release() override;

  // 1.
  plat::HRESULT GetTypeInfoCount(plat::UINT* count) override;
  // DISP_E_BADINDEX for an index other than 0; else the type information of QVTKRLoggerI with
  // one more reference, loaded on first use, or the load's failure (tried again next time).
  plat::HRESULT GetTypeInfo(plat::UINT index, plat::LCID locale, plat::ITypeInfo** info) override;
  plat::HRESULT GetIDsOfNames(plat::REFIID reserved, plat::WCHAR** names, plat::UINT count,
                              plat::LCID locale, plat::DISPID* ids) override;
  // Calls the member on the manager's QVTKRLoggerI view.
  plat::HRESULT Invoke(plat::DISPID member, plat::REFIID reserved, plat::LCID locale,
                       plat::WORD flags, plat::DISPPARAMS* parameters, plat::VARIANT* result,
                       plat::EXCEPINFO* exception, plat::UINT* argument_error) override;

 private:
  log_LogManagerC* manager_;
};

// The process's cached type information of QVTKRLoggerI (not AddRef'd for the caller): loaded
// with LoadRegTypeLib of the object model's library, version 1.0, and GetTypeInfoOfGuid on first
// success and kept for the life of the process. S_OK, or the failure of the load.
plat::HRESULT GetLoggerTypeInfo(plat::LCID locale, plat::ITypeInfo** info);
