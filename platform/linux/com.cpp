// The component-model basics: variants and the type-library entry point.
#include "platform/com.h"

namespace plat {

void VariantInit(VARIANT* variant) {
  if (variant == nullptr) return;
  variant->vt = VT_EMPTY;
  variant->wReserved1 = variant->wReserved2 = variant->wReserved3 = 0;
  variant->lVal = 0;
}

HRESULT VariantClear(VARIANT* variant) {
  if (variant == nullptr) return E_INVALIDARG;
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
    default:
      break;
  }
  VariantInit(variant);
  return S_OK;
}

HRESULT LoadRegTypeLib(REFGUID /*library_id*/, WORD /*major_version*/, WORD /*minor_version*/,
                       LCID /*locale*/, ITypeLib** library) {
  if (library == nullptr) return E_INVALIDARG;
  *library = nullptr;
  return TYPE_E_LIBNOTREGISTERED;
}

}  // namespace plat
