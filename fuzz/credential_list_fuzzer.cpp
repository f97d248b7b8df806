// Decrypted texts of the saved credential list (ServerAuthentication, whose value a user's
// preference layers hold) as the list's split reads them.
//
// Checks: the list read formats to a text that reads back as the same entries, and formats to
// the same text again.
#include <cstdint>
#include <string>
#include <vector>

#include "agent/download/credentials/saved_credentials.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_target.h"

namespace {

std::vector<std::string> Entries(SavedCredentialListC* list) {
  std::vector<std::string> entries;
  list->Rewind();
  SavedCredentialT entry;
  while (list->Next(&entry)) {
    entries.push_back(entry.server + '\0' + entry.user + '\0' + entry.password);
  }
  return entries;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The decrypted text is read up to its first zero byte.
  const std::string text(reinterpret_cast<const char*>(data), size);
  SavedCredentialListC list;
  SplitSavedCredentialList(text.c_str(), &list);
  const std::string formatted = FormatSavedCredentialList(&list);
  SavedCredentialListC again;
  SplitSavedCredentialList(formatted, &again);
  FUZZ_CHECK(Entries(&list) == Entries(&again));
  FUZZ_CHECK(FormatSavedCredentialList(&again) == formatted);
  return 0;
}
