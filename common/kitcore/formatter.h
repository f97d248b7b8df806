// The text formatter: a format text and a typed argument list to a sequence of code points.
#pragma once

#include "common/kitcore_api/string_impl.h"

class ArgListC;
class StringImplC;

// Runs the format (read by index with CharAt) and hands every output character to the callback.
void FormatText(FormatCallbackF callback, void* context, StringImplI* format,
                const ArgListC& arguments);

// The same run with the output collected into a new representation (reference count 0), each
// character written as its AppendChar writes it; a missing format gives the empty text.
StringImplC* FormatToNewImpl(StringImplI* format, const ArgListC& arguments);
