// Small conveniences of the driver over the current kit context's preference store: texts in the
// system code page in and out.
#pragma once

#include <string>

#include "agent/install/records/install_text.h"
#include "common/foundation/string_handle.h"

// A text in the system code page as a StringC, and back.

// PreferenceValue (the value of a preference in the current kit context) is the installer's.
// The preference parsed as a boolean, false when it does not parse.
bool PreferenceFlag(const char* name);
// Sets the value straight in the store's parameter, creating it when missing: the driver's own
// facts are not subject to the locks of the layers.
void SetPreferenceValue(const char* name, const std::string& value);
