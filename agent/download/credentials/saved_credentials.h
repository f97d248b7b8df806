// The saved server credentials: the list the authentication prompt keeps (SavedCredentialListC)
// and its stored form, the preference ServerAuthentication. One credential's text is
// "user;password;server", each field with '\' before every ';' and '\'; the list's text is every
// credential's text with '\' before every '^' and '\', each closed by '^'. The preference holds
// the list's text with its zero byte encrypted as "!A1" under the credential-list passphrase.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class env_EnvironmentI;

// One saved server credential: the server is the key under which the prompt files it (the
// title of the authentication request), compared byte for byte.
struct SavedCredentialT {
  std::string server;
  std::string user;
  std::string password;
};

// The saved credentials in order, with a read position. The passwords are held in clear while
// the list lives and wiped when an entry goes.
class SavedCredentialListC {
 public:
  SavedCredentialListC() = default;
  ~SavedCredentialListC();
  SavedCredentialListC(const SavedCredentialListC&) = delete;
  SavedCredentialListC& operator=(const SavedCredentialListC&) = delete;

  // Appends a copy at the end.
  void Add(SavedCredentialT entry) { entries_.push_back(std::move(entry)); }
  void Rewind() { position_ = 0; }
  // The entry at the position, then advances; false at the end.
  bool Next(SavedCredentialT* entry);
  // Rewinds, then takes out the first entry equal in server, user name and password (nothing
  // when there is none).
  void Remove(const SavedCredentialT& entry);
  std::size_t Count() const { return entries_.size(); }

 private:
  std::vector<SavedCredentialT> entries_;
  std::size_t position_ = 0;
};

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
