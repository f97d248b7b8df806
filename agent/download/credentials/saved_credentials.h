// The saved server credentials: the list the authentication prompt keeps (SavedCredentialListC,
// agent/ui) in its stored form, the preference ServerAuthentication. One credential's text is
// "user;password;server", each field with '\' before every ';' and '\'; the list's text is every
// credential's text with '\' before every '^' and '\', each closed by '^'. The preference holds
// the list's text with its zero byte encrypted as "!A1" under the credential-list passphrase.
#pragma once

#include <string>

#include "agent/ui/interaction_base.h"

class env_EnvironmentI;

std::string FormatSavedCredential(const SavedCredentialT& credential);
// Missing fields stay empty; the server ends at the next unescaped ';'.
SavedCredentialT ParseSavedCredential(const std::string& text);

// The list's text, walked from its first entry (the list's position is left at its end).
std::string FormatSavedCredentialList(SavedCredentialListC* list);
// Appends one credential per field of the text closed by an unescaped '^', in order; text after
// the last closing '^' is ignored.
void SplitSavedCredentialList(const std::string& text, SavedCredentialListC* list);

// Appends the credentials of the store's ServerAuthentication and rewinds the list. A value that
// is empty or cannot be decrypted adds nothing, and leaves no error in the thread's buffer.
void LoadServerAuthentication(env_EnvironmentI* store, SavedCredentialListC* list);
// Stores the list as the store's ServerAuthentication: 0; 1 when it cannot be encrypted as
// "!A1" (the value stays as it was). Leaves no error in the thread's buffer.
int SaveServerAuthentication(SavedCredentialListC* list, env_EnvironmentI* store);
