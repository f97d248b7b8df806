// The preferences that hold saved passwords, and the one rule that keeps them in: no text from
// elsewhere (a description, a line-format file, the requester's environment, a command-line
// value, a server's reply) may read them, whether it names one directly or through the value of
// another preference.
//
// The store itself holds them like any other preference, and the code that owns them reads and
// writes them raw (store Get, or the accessor without expansion). Every expanded read answers a
// secret as empty text (env_preferences.h), and the readers that take a preference name from
// elsewhere ask IsSecretPreference first. A secret is never put into the environment of a program
// the run starts nor into a package's symbol file.
#pragma once

#include <string_view>

#include "common/foundation/string_handle.h"

// True when the name reaches a secret preference: it equals one of the secret names ignoring
// letter case as the store ignores it, once the blanks (spaces, tabs, CR, LF, VT, FF) at either
// end are taken away, since some readers trim names.
bool IsSecretPreference(const StringC& name);
// The same for a name in the system code page.
bool IsSecretPreference(std::string_view name);
