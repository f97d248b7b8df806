// The names a preference builder is asked to save.
#pragma once

#include <cstdint>

#include "common/foundation/arrays.h"
#include "common/foundation/stl_list.h"
#include "common/foundation/string_handle.h"

// Heap StringC copies that the list owns, sorted without regard to letter case and unique.
class env_SaveNameListC : public stl_ListC {
 public:
  env_SaveNameListC();
  std::int32_t Compare(stl_Word a, stl_Word b) const override;

  // Adds a copy of the name unless the list holds it already (letter case ignored).
  void Add(const StringC& name);
  // The names in the list's order.
  StringArrayC Names() const;
};
