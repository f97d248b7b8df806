// The kit's paths are texts in the system code page; the file service takes FileNameC values.
#pragma once

#include <memory>
#include <string>

#include "common/files/file_name.h"
#include "common/foundation/encoding_names.h"
#include "common/foundation/string_handle.h"

namespace kit_internal {

inline bool IsEmptyText(const char* text) { return text == nullptr || *text == '\0'; }

inline FileNameC PathOfText(const char* text) {
  return FileNameC(StringC::FromText(text, kEncSystem8));
}

}  // namespace kit_internal
