// VariantToText: a WMI property value (a VARIANT with the CIM type WMI reports for it) as wide
// text, in a buffer of the C run time's heap.
#pragma once

#include <cstddef>

#include "platform/wmi.h"

// Sizes of the text buffers, in bytes: an integer or boolean value, and each floating-point
// value, have room for their widest text; a string gets two bytes per character and 6 more; an
// array the size of its element type per element (at least one), string arrays as much as they
// need.
inline constexpr std::size_t kWmiIntegerTextBytes = 64;
inline constexpr std::size_t kWmiRealTextBytes = 698;

// The text of "any other type" without a fallback converter.
inline constexpr char kWmiConversionErrorText[] = "<conversion error>";

// A converter for the variant types the table does not know: a new text in a buffer of the C run
// time's heap, or null.
using VariantFallbackF = plat::WCHAR* (*)(plat::CIMTYPE type, const plat::VARIANT* value);

// The value's text by its variant type:
//   VT_EMPTY, VT_NULL                  empty
//   VT_I2, VT_I1                       "%hd"
//   VT_I4                              "%d", or "%u" when the CIM type is CIM_UINT32 (WMI hands
//                                      unsigned 32-bit values out in VT_I4)
//   VT_R4, VT_R8                       "%10.4f"
//   VT_BSTR with CIM_SINT64            the text read as a signed 64-bit decimal number, clamped
//                                      to its range, written in decimal
//   VT_BSTR with CIM_UINT64            the same as an unsigned 64-bit number (a negative text is
//                                      0, a larger one the largest)
//   VT_BSTR with another CIM type      the string itself
//   VT_BOOL                            "TRUE" when not 0, else "FALSE"
//   VT_UI1, VT_UI2                     "%hu"
//   VT_UI4                             "%u"
//   VT_ARRAY of any of these but VT_EMPTY and VT_NULL: the elements of the first dimension from
//   the lower to the upper bound, each as its scalar type (strings by the CIM type with
//   CIM_FLAG_ARRAY), separated by ","; an array without elements gives the empty text.
// Any other type: the fallback's text, or "<conversion error>" without a fallback.
//
// The result is a new buffer of the C run time's heap, which the caller frees with free(); it is
// also stored in *result when result is not null. Null only when the fallback gave null or memory
// is short.
plat::WCHAR* VariantToText(plat::CIMTYPE type, const plat::VARIANT* value, plat::WCHAR** result,
                           VariantFallbackF fallback = nullptr);
