#include "common/prefs/save_name_list.h"

#include <memory>

#include "common/foundation/stl_containers.h"

env_SaveNameListC::env_SaveNameListC()
    : stl_ListC(std::make_unique<stl_StringCMemoryManagerC>(), nullptr, true, true) {}

std::int32_t env_SaveNameListC::Compare(stl_Word a, stl_Word b) const {
  return stl_PointerOf<const StringC>(a)->CompareIgnoreCase(*stl_PointerOf<const StringC>(b));
}

void env_SaveNameListC::Add(const StringC& name) {
  auto copy = std::make_unique<StringC>(name);
  // A unique list refuses a name it holds already; the copy then stays ours and is freed.
  if (InsertValue(stl_WordOf(copy.get())) != nullptr) copy.release();
}

StringArrayC env_SaveNameListC::Names() const {
  StringArrayC names;
  for (stl_iterator it(*this); !it.AtEnd(); it.Next()) {
    names.Add(*stl_PointerOf<const StringC>(it.Value()));
  }
  return names;
}
