// EnumResourceLanguagesA for the version resource, the one resource this layer knows.
#include <cstdint>
#include <vector>

#include "platform/linux/locale_internal.h"
#include "platform/linux/module_internal.h"
#include "platform/locale.h"
#include "platform/version.h"

namespace plat {
namespace {

// Integer form of the version resource type: callers pass it as the value of the type pointer
// rather than as a string, and it is compared as a number.
constexpr std::uintptr_t kVersionType = 16;
// Integer name of the version resource; a string name or any other number fails with
// ERROR_RESOURCE_NAME_NOT_FOUND.
constexpr std::uintptr_t kVersionName = 1;

// True when the handle equals the loaded handle of one of the module_internal built-in modules,
// found by resolving each listed name with GetModuleHandleA.
bool IsBuiltinModule(HMODULE module) {
  std::size_t count = 0;
  const module_internal::BuiltinModule* builtins = module_internal::BuiltinModules(&count);
  // GetModuleHandleA sets the last error for a name that is not loaded, so the caller's error
  // value is saved here and restored after the loop, keeping this check free of side effects.
  const DWORD saved_error = GetLastError();
  bool found = false;
  // The loop stops at the first built-in whose handle matches.
  for (std::size_t i = 0; i < count && !found; ++i) {
    found = GetModuleHandleA(builtins[i].name) == module;
  }
  SetLastError(saved_error);
  return found;
}

// The languages a module's version information lists; false when it has none.
bool VersionLanguages(HMODULE module, std::vector<WORD>* languages) {
  // A buffer of 32768 characters lets a long module path come back without truncation.
  std::vector<WCHAR> path(32768);
  // Without a file path there is no version information to read; the caller turns false into
  // ERROR_RESOURCE_TYPE_NOT_FOUND.
  if (GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size())) == 0) return false;
  const DWORD size = GetFileVersionInfoSizeW(path.data(), nullptr);
  // A size of 0 means the file has no version resource, or that it could not be read.
  if (size == 0) return false;
  std::vector<unsigned char> block(size);
  // The block is sized exactly to what GetFileVersionInfoSizeW reported, so a failure here means
  // the file changed or could not be read.
  if (!GetFileVersionInfoW(path.data(), 0, size, block.data())) return false;
  void* pairs = nullptr;
  UINT length = 0;
  // The Translation value is an array of 4-byte entries, each a little-endian language WORD
  // followed by a code-page WORD.
  if (VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation", &pairs, &length) &&
      pairs != nullptr) {
    const auto* words = static_cast<const unsigned char*>(pairs);
    // The test i + 4 <= length takes whole entries only: a length of 8 gives i = 0 and 4, so two
    // languages, and any trailing partial entry is ignored.
    for (UINT i = 0; i + 4 <= length; i += 4) {
      // Only the first two bytes of each entry are assembled, low byte first; the bytes 09 04 B0
      // 04 give language 0x0409, and the code page is dropped.
      languages->push_back(static_cast<WORD>(words[i] | (words[i + 1] << 8)));
    }
  }
  // Version information without a translation is language-neutral.
  if (languages->empty()) languages->push_back(LANG_NEUTRAL);
  // True whenever version information exists, even without a Translation value, because that case
  // has already been given LANG_NEUTRAL.
  return true;
}

}  // namespace

// Checks its inputs in a fixed order (callback, module handle, type, name), collects the
// languages, then calls the callback once per language in list order. The callback receives the
// same type and name pointers the caller passed, with the chosen language.
BOOL EnumResourceLanguagesA(HMODULE module, const char* type, const char* name,
                            ENUMRESLANGPROCA callback, std::intptr_t parameter) {
  // A null callback fails before any module work.
  if (callback == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // A null module means the main executable, as on Windows.
  if (module == nullptr) module = GetModuleHandleW(nullptr);
  // A 2-character buffer is enough, because this call only tests whether the handle names a loaded
  // module.
  std::vector<WCHAR> probe(2);
  // Only ERROR_INVALID_HANDLE counts as failure, and the error set by GetModuleFileNameW is left
  // in place for the caller. A truncated path, or any other error, passes on.
  if (GetModuleFileNameW(module, probe.data(), 2) == 0 && GetLastError() == ERROR_INVALID_HANDLE) {
    return 0;
  }
  // Any type other than the integer 16, including any string type, is reported as having no
  // resources of that type.
  if (reinterpret_cast<std::uintptr_t>(type) != kVersionType) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return 0;
  }
  if (reinterpret_cast<std::uintptr_t>(name) != kVersionName) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return 0;
  }
  std::vector<WORD> languages;
  // Built-in modules get a single language, the system user-interface language, without reading
  // any file.
  if (IsBuiltinModule(module)) {
    languages.push_back(locale_internal::SystemUILanguage());
  } else if (!VersionLanguages(module, &languages)) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return 0;
  }
  for (WORD language : languages) {
    // A callback returning FALSE stops the enumeration early.
    if (!callback(module, type, name, language, parameter)) break;
  }
  // Success is returned even when the callback stopped early.
  return 1;
}

}  // namespace plat
