/*
 * Turns the saved-credential list into the encrypted ServerAuthentication preference and back.
 * Saving walks the list through FormatSavedCredentialList, which escapes each credential's text a
 * second time at the list level, then encrypts the result as AES and stores it. Loading decrypts
 * the stored text; SplitSavedCredentialList strips the list-level escapes and ParseSavedCredential
 * strips the credential-level ones. Every clear copy of the list's text is wiped once used, and
 * list entries wipe their user name and password when removed or destroyed.
 */
#include "agent/download/credentials/saved_credentials.h"

#include "agent/download/credentials/sec_byte_buffer.h"
#include "agent/download/credentials/sec_password.h"
#include "common/foundation/encoding_names.h"
#include "common/kitcore_api/error_buffer.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/trusted_location.h"
#include "common/runtime/com_string.h"

namespace {

// The splitters of a credential's fields and of the list's entries.
FieldSplitterC CredentialSplitter() { return FieldSplitterC(';', '\\'); }
FieldSplitterC ListSplitter() { return FieldSplitterC('^', '\\'); }

StringC ServerAuthenticationName() { return StringC::FromText("ServerAuthentication", kEncAscii); }

std::string Escaped(const FieldSplitterC& splitter, const std::string& text) {
  return splitter.Escape(QVTStringC::FromText(text.c_str())).CStr();
}

// The server is left as is; only the user name and password are overwritten.
void WipeEntry(SavedCredentialT* entry) {
  sec_Wipe(entry->password.data(), entry->password.size());
  sec_Wipe(entry->user.data(), entry->user.size());
}

}  // namespace

SavedCredentialListC::~SavedCredentialListC() {
  // Wipes before the vector frees the strings, so the freed memory holds no password.
  for (SavedCredentialT& entry : entries_) WipeEntry(&entry);
}

bool SavedCredentialListC::Next(SavedCredentialT* entry) {
  if (position_ >= entries_.size()) return false;
  *entry = entries_[position_++];
  return true;
}

void SavedCredentialListC::Remove(const SavedCredentialT& entry) {
  Rewind();
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    // All three fields must match, and only the first match goes: removing A from A, B, A leaves
    // B, A.
    if (it->server == entry.server && it->user == entry.user && it->password == entry.password) {
      WipeEntry(&*it);
      entries_.erase(it);
      return;
    }
  }
}

// Each field gets '\' before ';' and '\': {"s;v", "u\\", "p"} gives u\\;p;s\;v.
std::string FormatSavedCredential(const SavedCredentialT& credential) {
  return Escaped(CredentialSplitter(), credential.user) + ";" +
         Escaped(CredentialSplitter(), credential.password) + ";" +
         Escaped(CredentialSplitter(), credential.server);
}

SavedCredentialT ParseSavedCredential(const std::string& text) {
  QVTStringC rest = QVTStringC::FromText(text.c_str());
  SavedCredentialT credential;
  credential.user = CredentialSplitter().TakeField(rest, true).CStr();
  credential.password = CredentialSplitter().TakeField(rest, true).CStr();
  credential.server = CredentialSplitter().TakeField(rest, false).CStr();
  return credential;
}

std::string FormatSavedCredentialList(SavedCredentialListC* list) {
  std::string text;
  list->Rewind();
  SavedCredentialT credential;
  while (list->Next(&credential)) {
    // Escapes the credential's text again at the list level: "u;p^;s" becomes "u;p\^;s", then the
    // closing '^' follows.
    text += Escaped(ListSplitter(), FormatSavedCredential(credential));
    text += '^';
  }
  return text;
}

void SplitSavedCredentialList(const std::string& text, SavedCredentialListC* list) {
  // Walks the text once, as TakeField would field by field, so that a long list stays linear.
  std::string field;
  bool escaped = false;
  for (const char c : text) {
    // A '\' is dropped and the next character kept whatever it is, so "\\" yields one '\' that
    // ParseSavedCredential later reads as the credential's own escape; a lone '\' at the very end
    // adds nothing.
    if (!escaped && c == '\\') {
      escaped = true;
      continue;
    }
    if (!escaped && c == '^') {
      // Only a closing '^' adds an entry; a field still open when the text ends is dropped, so
      // "a;b;c^d;e;f" gives one credential.
      list->Add(ParseSavedCredential(field));
      field.clear();
      continue;
    }
    field += c;
    escaped = false;
  }
}

void LoadServerAuthentication(env_EnvironmentI* store, SavedCredentialListC* list) {
  EnvPreferencesC preferences(store);
  const StringC value = preferences.GetValueByName(ServerAuthenticationName(), false);
  if (!value.IsEmpty()) {
    // Held across the decryption; the header promises that no error is left in the thread's
    // buffer.
    const ErrBufMarkC keep_errors;
    const Sys8StringBufC text(value);
    sec_PwdEncryptionC encryption(new sec_FunctionKeyGenC(&GetCredentialListPassphrase), kSecDes40);
    const sec_ByteBufferC plaintext =
        encryption.DecryptPassword(sec_ByteBufferC::FromText(text.Text()));
    if (!plaintext.IsNone()) {
      std::string clear = plaintext.ToText();
      SplitSavedCredentialList(clear, list);
      // Zeroes the decrypted text once parsed; the plaintext buffer wipes its own bytes when it
      // goes out of scope.
      sec_Wipe(clear.data(), clear.size());
    }
  }
  // Runs even when nothing was added, so the first Next starts at the first entry.
  list->Rewind();
}

int SaveServerAuthentication(SavedCredentialListC* list, env_EnvironmentI* store) {
  std::string clear = FormatSavedCredentialList(list);
  const ErrBufMarkC keep_errors;
  sec_PwdEncryptionC encryption(new sec_FunctionKeyGenC(&GetCredentialListPassphrase), kSecAes128);
  const sec_ByteBufferC stored =
      encryption.EncryptPassword(sec_ByteBufferC::FromText(clear.c_str()));
  // Wiped before the result is checked, so a failed save leaves no clear copy either.
  sec_Wipe(clear.data(), clear.size());
  // Returns before the preferences are opened, so a failure never touches the stored value.
  if (stored.IsNone()) return 1;
  EnvPreferencesC preferences(store);
  preferences.SetValueByName(ServerAuthenticationName(),
                             StringC::FromText(stored.ToText().c_str(), kEncSystem8));
  return 0;
}
