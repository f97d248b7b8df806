#include "agent/download/client/uploader.h"

#include <cstring>
#include <string>

#include "common/files/file_name.h"
#include "common/foundation/arg_list.h"
#include "common/foundation/encoding_names.h"
#include "common/kitcore_api/error_buffer.h"
#include "common/kitcore_api/kitcore.h"
#include "common/runtime/error_report.h"
#include "common/runtime/paths.h"
#include "platform/com.h"
#include "platform/module.h"

namespace {

constexpr char kLoadFailedText[] = "\1\1e\1Failed to load library %1$s: %2$s";
constexpr char kLookupFailedText[] = "\1\1e\1Failed to lookup function %1$s: %2$s";

// The program's own module path is read into a buffer of this many characters.
constexpr std::size_t kModulePathChars = 260;
constexpr char kLibraryName[] = "uploader";
constexpr char kCommonLibrary[] = "../Common/uploader";

void ReportLoadFailure(const StringC& path) {
  ArgListC arguments;
  arguments.AddStringArg(path).AddStringArg(DynLoadC::GetErrorText());
  ReportError(kUploaderLoadFailed, kLoadFailedText, arguments);
}

// The path of the first attempt: the program's folder joined with "<directory>/uploader", or
// with "../Common/uploader".
StringC FirstAttemptPath(const FileNameC* directory) {
  char module_path[kModulePathChars + 1] = {};
  const plat::DWORD length =
      plat::GetModuleFileNameA(nullptr, module_path, static_cast<plat::DWORD>(kModulePathChars));
  if (length >= kModulePathChars) module_path[kModulePathChars - 1] = '\0';
  char module_directory[kModulePathChars + 1] = {};
  if (GetDirectoryPart(module_path, module_directory, sizeof module_directory) == nullptr) {
    module_directory[0] = '\0';
  }
  std::string name = kCommonLibrary;
  if (directory != nullptr) {
    const Sys8StringBufC text(directory->GetText());
    name = std::string(text.Text()) + "/" + kLibraryName;
  }
  std::string joined(std::strlen(module_directory) + 1 + name.size() + 1, '\0');
  if (JoinPath(module_directory, name.c_str(), joined.data(), joined.size()) == nullptr) {
    return StringC::FromText(name.c_str(), kEncSystem8);
  }
  return StringC::FromText(joined.c_str(), kEncSystem8);
}

}  // namespace

std::unique_ptr<DynLoadC> LoadUploaderLibrary(const FileNameC* directory) {
  const StringC path = FirstAttemptPath(directory);
  ErrBufI* errors = GetThreadErrorBuffer(2);
  const std::uint32_t mark = errors != nullptr ? errors->GetMark() : 0;
  auto library = std::make_unique<DynLoadC>(path, true);
  if (library->IsLoaded()) return library;
  ReportLoadFailure(path);
  library.reset();

  const StringC bare = StringC::FromText(kLibraryName, kEncAscii);
  library = std::make_unique<DynLoadC>(bare, true);
  if (library->IsLoaded()) {
    if (errors != nullptr) errors->Recover(mark);
    return library;
  }
  ReportLoadFailure(bare);
  return library;
}

namespace {

// Loads the library, looks its entry up and calls it; the load and lookup failures reported.
template <typename EntryT, typename CallT>
std::uint32_t CallUploaderEntry(const char* entry_name, const FileNameC* directory, CallT call) {
  std::unique_ptr<DynLoadC> library = LoadUploaderLibrary(directory);
  std::uint32_t result = kUploaderLoadFailed;
  if (library->IsLoaded()) {
    const auto entry = reinterpret_cast<EntryT>(library->GetProcAddress(entry_name));
    if (entry != nullptr) {
      result = call(entry);
    } else {
      ArgListC arguments;
      arguments.AddStringArg(StringC::FromText(entry_name, kEncAscii))
          .AddStringArg(DynLoadC::GetErrorText());
      result = ReportError(kUploaderEntryMissing, kLookupFailedText, arguments);
    }
  }
  library.reset();
  return result;
}

}  // namespace

std::uint32_t UploadWithContext(QVTKRContextI* context, const FileNameC* directory) {
  if (context == nullptr) return static_cast<std::uint32_t>(plat::E_INVALIDARG);
  return CallUploaderEntry<UplUploadWithContextF>(
      kUploaderEntryName, directory, [context](UplUploadWithContextF upload) { return upload(context); });
}

std::uint32_t UploadFiles(const char* const (&texts)[7], const FileNameC* directory) {
  return CallUploaderEntry<UplUploadF>(kUploaderFilesEntryName, directory, [&texts](UplUploadF upload) {
    return static_cast<std::uint32_t>(
        upload(texts[0], texts[1], texts[2], texts[3], texts[4], texts[5], texts[6]));
  });
}
