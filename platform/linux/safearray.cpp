// SAFEARRAY vectors: a descriptor and its elements in one allocation, the element type just before
// the descriptor (where oleaut32 keeps it for arrays made with a type).
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/com.h"

namespace plat {
namespace {

// Keeping the element type directly before the SAFEARRAY lets callers hold only the SAFEARRAY
// pointer while BlockOf still finds the type. This works only for arrays made by
// SafeArrayCreateVector.
struct ArrayBlock {
  VARTYPE element_type;
  SAFEARRAY array;
};

// Both are set in fFeatures of every new array; kFeatureBstr is added only for VT_BSTR elements.
constexpr USHORT kFeatureHaveVartype = 0x0080;
constexpr USHORT kFeatureBstr = 0x0100;

// The size of one element of the type; 0 for a type that is not offered.
ULONG ElementSize(VARTYPE type) {
  switch (type) {
    case VT_I1:
    case VT_UI1:
      return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
      return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
      return 4;
    case VT_R8:
    case VT_I8:
    case VT_UI8:
      return 8;
    // A BSTR slot holds just the string pointer. Its string is owned by the array, released by
    // SafeArrayDestroy or replaced by SafeArrayPutElement.
    case VT_BSTR:
      return sizeof(BSTR);
    default:
      return 0;
  }
}

// Steps back from the embedded SAFEARRAY to the start of its ArrayBlock, which is also the start
// of the calloc block.
ArrayBlock* BlockOf(SAFEARRAY* array) {
  return reinterpret_cast<ArrayBlock*>(reinterpret_cast<char*>(array) -
                                       offsetof(ArrayBlock, array));
}

// The address of the element at the index, or null outside the bounds.
void* ElementAt(SAFEARRAY* array, LONG index) {
  // The offset is computed in 64 bits so a LONG index minus a LONG bound cannot overflow. With
  // lower bound 5 and 3 elements, index 7 gives offset 2; index 8 gives 3 and is rejected.
  const std::int64_t offset =
      static_cast<std::int64_t>(index) - static_cast<std::int64_t>(array->rgsabound[0].lLbound);
  if (offset < 0 || offset >= static_cast<std::int64_t>(array->rgsabound[0].cElements)) {
    return nullptr;
  }
  return static_cast<char*>(array->pvData) + static_cast<std::size_t>(offset) * array->cbElements;
}

}  // namespace

SAFEARRAY* SafeArrayCreateVector(VARTYPE element_type, LONG lower_bound, ULONG elements) {
  const ULONG size = ElementSize(element_type);
  if (size == 0) return nullptr;
  const std::size_t data_bytes = static_cast<std::size_t>(size) * elements;
  // The elements follow the block, aligned for the widest of them.
  const std::size_t data_offset = (sizeof(ArrayBlock) + 7) / 8 * 8;
  // data_offset rounds the block size up to a multiple of 8, so 26 would become 32. calloc zeroes
  // the data, so numeric elements start at zero and BSTR slots start null.
  void* memory = std::calloc(1, data_offset + data_bytes);
  if (memory == nullptr) return nullptr;
  // Placement new starts the ArrayBlock's lifetime in the raw memory; SafeArrayDestroy ends it
  // with an explicit destructor call before free.
  auto* block = new (memory) ArrayBlock();
  block->element_type = element_type;
  SAFEARRAY* array = &block->array;
  array->cDims = 1;
  array->fFeatures = kFeatureHaveVartype | (element_type == VT_BSTR ? kFeatureBstr : 0);
  array->cbElements = size;
  array->cLocks = 0;
  array->pvData = static_cast<char*>(memory) + data_offset;
  array->rgsabound[0].cElements = elements;
  array->rgsabound[0].lLbound = lower_bound;
  return array;
}

HRESULT SafeArrayDestroy(SAFEARRAY* array) {
  if (array == nullptr) return E_INVALIDARG;
  if (array->cLocks != 0) return DISP_E_ARRAYISLOCKED;
  ArrayBlock* block = BlockOf(array);
  // Each BSTR slot owns its string, so all cElements slots are released before the block; slots
  // never written still hold calloc's zero.
  if (block->element_type == VT_BSTR) {
    auto* strings = static_cast<BSTR*>(array->pvData);
    for (ULONG i = 0; i < array->rgsabound[0].cElements; ++i) SysFreeString(strings[i]);
  }
  block->~ArrayBlock();
  std::free(block);
  return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* array) { return array == nullptr ? 0 : array->cDims; }

HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* element_type) {
  if (array == nullptr || element_type == nullptr) return E_INVALIDARG;
  *element_type = BlockOf(array)->element_type;
  return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dimension, LONG* bound) {
  if (array == nullptr || bound == nullptr) return E_INVALIDARG;
  if (dimension != 1) return DISP_E_BADINDEX;
  *bound = array->rgsabound[0].lLbound;
  return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dimension, LONG* bound) {
  if (array == nullptr || bound == nullptr) return E_INVALIDARG;
  // Only dimension 1 exists. Its upper bound is lower bound plus count minus one, in 64 bits, so
  // an empty vector with lower bound 0 reports -1.
  if (dimension != 1) return DISP_E_BADINDEX;
  *bound = static_cast<LONG>(static_cast<std::int64_t>(array->rgsabound[0].lLbound) +
                             static_cast<std::int64_t>(array->rgsabound[0].cElements) - 1);
  return S_OK;
}

HRESULT SafeArrayGetElement(SAFEARRAY* array, LONG* indices, void* value) {
  if (array == nullptr || indices == nullptr || value == nullptr) return E_INVALIDARG;
  // Only indices[0] is read, as every array here has one dimension.
  void* element = ElementAt(array, indices[0]);
  if (element == nullptr) return DISP_E_BADINDEX;
  // Non-BSTR elements are copied byte for byte, cbElements bytes, into the caller's buffer.
  if (BlockOf(array)->element_type != VT_BSTR) {
    std::memcpy(value, element, array->cbElements);
    return S_OK;
  }
  // A BSTR element is handed out as a fresh copy that the caller owns; a null slot yields null
  // without allocating.
  const BSTR stored = *static_cast<BSTR*>(element);
  BSTR copy = nullptr;
  if (stored != nullptr) {
    copy = SysAllocStringLen(stored, SysStringLen(stored));
    if (copy == nullptr) return E_OUTOFMEMORY;
  }
  *static_cast<BSTR*>(value) = copy;
  return S_OK;
}

HRESULT SafeArrayPutElement(SAFEARRAY* array, LONG* indices, void* value) {
  if (array == nullptr || indices == nullptr) return E_INVALIDARG;
  void* element = ElementAt(array, indices[0]);
  if (element == nullptr) return DISP_E_BADINDEX;
  if (BlockOf(array)->element_type != VT_BSTR) {
    if (value == nullptr) return E_INVALIDARG;
    std::memcpy(element, value, array->cbElements);
    return S_OK;
  }
  // For BSTR arrays value is the string itself, not a pointer to it; a null value stores null.
  const auto text = static_cast<BSTR>(value);
  BSTR copy = nullptr;
  if (text != nullptr) {
    copy = SysAllocStringLen(text, SysStringLen(text));
    if (copy == nullptr) return E_OUTOFMEMORY;
  }
  BSTR* slot = static_cast<BSTR*>(element);
  // The old string is freed only after the copy succeeds, so an allocation failure leaves the slot
  // unchanged.
  SysFreeString(*slot);
  *slot = copy;
  return S_OK;
}

}  // namespace plat
