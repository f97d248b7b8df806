#include "agent/download/client/upload_directory.h"

#include "common/foundation/text_conversions.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/preference_names.h"
#include "common/process/process.h"

FileNameC& ResolveUploadDirectory(FileNameC* out, const StringC& kind, const StringC& server_path) {
  EnvPreferencesC preferences;
  StringC effective_kind = kind;
  if (effective_kind.IsEmpty()) {
    effective_kind =
        FromAscii(ProcessC::IsRunningAsLocalSystem() ? kUploadKindMachine : kUploadKindUser);
  }
  StringC base = preferences.GetValueByName(PreferenceNames::UploadDirectory);
  if (base.IsEmpty()) {
    base = StringEqualsIgnoreCase(effective_kind, FromAscii(kUploadKindMachine))
               ? preferences.GetValueByName(PreferenceNames::MachineUploadDirectory)
               : preferences.GetValueByName(PreferenceNames::UserUploadDirectory);
  }
  const std::int32_t slash = server_path.FindChar('/');
  if (slash < 0) {
    *out = FileNameC(base);
    return *out;
  }
  const StringC below =
      server_path.Substring(slash + 1).Replace(FromAscii("/"), FromAscii("\\"));
  *out = FileNameC::FromTwoTexts(base, below).GetParent();
  return *out;
}

bool IsPathAtOrBelow(const FileNameC& path, const FileNameC& directory) {
  const StringC inner = FileNameC(path.GetResolvedText()).GetText();
  const StringC outer = FileNameC(directory.GetResolvedText()).GetText();
  if (outer.IsEmpty() || !directory.IsRooted()) return false;
  if (StringEqualsIgnoreCase(inner, outer)) return true;
  const StringC prefix = outer.ConcatChar('\\');
  return inner.Length() > prefix.Length() &&
         StringEqualsIgnoreCase(inner.Substring(0, static_cast<std::int32_t>(prefix.Length())),
                                prefix);
}
