// Run-time binding of libraries and their exports.
//
// Programs bind the common services library "by ordinal"; on Linux an ordinal import goes through
// this fixed table from ordinal to exported name.
#pragma once

#include <cstdint>

namespace plat {

struct OrdinalExport {
  std::uint16_t ordinal;
  const char* name;
};

// The exports of the common services library, by ordinal.
inline constexpr OrdinalExport kKitcoreExports[] = {
    {2, "GetThreadErrorBuffer"},
    {3, "GetProcessTracer"},
    {5, "GetStringImplFactory"},
    {6, "GetLocale"},
    {7, "GetConfiguration"},
};

// The file name of the common services library.
inline constexpr const char* kKitcoreLibraryName = "libkitcore.so";

// The exported name behind a kitcore ordinal, or null when the ordinal is not in the table.
constexpr const char* KitcoreExportName(std::uint16_t ordinal) {
  for (const OrdinalExport& entry : kKitcoreExports) {
    if (entry.ordinal == ordinal) return entry.name;
  }
  return nullptr;
}

}  // namespace plat
