// The dispatch view that the object model's classes offer beside their vtable interfaces:
// IDispatch through the type information of the class's primary interface in the object model's
// registered type library (version 1.0). The type information is loaded on first use, once per
// interface for the whole process; a failed load is returned and tried again on the next call.
#pragma once

#include "platform/com.h"

class ObjectDispatchC final : public plat::IDispatch {
 public:
  // owner: the object whose IUnknown the view forwards to; primary: the view on which Invoke
  // calls the members (the object's primary interface, whose id is primary_iid). Neither is
  // counted: the view lives inside its object.
  ObjectDispatchC(plat::IUnknown* owner, void* primary, const plat::IID& primary_iid)
      : owner_(owner), primary_(primary), primary_iid_(primary_iid) {}
  ~ObjectDispatchC() = default;
  ObjectDispatchC(const ObjectDispatchC&) = delete;
  ObjectDispatchC& operator=(const ObjectDispatchC&) = delete;

  // Forwarded to the owner.
  plat::HRESULT QueryInterface(plat::REFIID iid, void** object) override;
  plat::ULONG AddRef() override;
  plat::ULONG Release() override;

  // 1.
  plat::HRESULT GetTypeInfoCount(plat::UINT* count) override;
  // DISP_E_BADINDEX for an index other than 0, without touching the type library; else the
  // primary interface's type information with one more reference, or the load's failure.
  plat::HRESULT GetTypeInfo(plat::UINT index, plat::LCID locale, plat::ITypeInfo** info) override;
  plat::HRESULT GetIDsOfNames(plat::REFIID reserved, plat::WCHAR** names, plat::UINT count,
                              plat::LCID locale, plat::DISPID* ids) override;
  plat::HRESULT Invoke(plat::DISPID member, plat::REFIID reserved, plat::LCID locale,
                       plat::WORD flags, plat::DISPPARAMS* parameters, plat::VARIANT* result,
                       plat::EXCEPINFO* exception, plat::UINT* argument_error) override;

 private:
  plat::IUnknown* owner_;
  void* primary_;
  plat::IID primary_iid_;
};

// The process's cached type information of the interface (not referenced for the caller): S_OK,
// or the failure of LoadRegTypeLib or GetTypeInfoOfGuid.
plat::HRESULT GetObjectModelTypeInfo(const plat::IID& iid, plat::LCID locale,
                                     plat::ITypeInfo** info);
