// The message tables behind FormatMessage. Only platform/linux/ includes this.
#pragma once

#include <string>

#include "platform/locale.h"

namespace plat::locale_internal {

// The system's English text of a code (UTF-8, insert markers kept, without the line break that
// FormatMessage adds), or null when the table has none. A 0x8007xxxx HRESULT gives its Win32
// code's text.
const char* SystemMessageText(DWORD code);

// The message table of a loaded module, as the catalogue file beside it holds it: 0 with the
// stored text (UTF-8), or ERROR_RESOURCE_TYPE_NOT_FOUND (no table), ERROR_MR_MID_NOT_FOUND (no
// such id), ERROR_INVALID_HANDLE (not a loaded module).
DWORD ModuleMessageText(HMODULE module, DWORD id, std::string* text);

}  // namespace plat::locale_internal
