// The text formatter: a format text and a typed argument list to a sequence of code points.
#pragma once

#include "common/kitcore_api/string_impl.h"

class ArgListC;

// Runs the format (read by index with CharAt) and hands every output character to the callback.
void FormatText(FormatCallbackF callback, void* context, StringImplI* format,
                const ArgListC& arguments);
