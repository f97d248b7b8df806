#include "common/runtime/dyn_load.h"

#include <cstdint>
#include <string>

#include "common/foundation/encoding_names.h"
#include "common/runtime/error_report.h"
#include "platform/fs.h"

namespace {

constexpr char kLoadFailedText[] = "LoadLibrary failed.";

}  // namespace

DynLoadC::DynLoadC(const StringC& path, bool add_suffix) {
  StringC name = path;
  if (add_suffix) name.Append(StringC::FromText(".dll", kEncAscii));
  WideStringBufC wide(name);
  plat::HMODULE module = plat::LoadLibraryW(wide.Text());
  // Windows reports some load failures as small numbers rather than null.
  if (reinterpret_cast<std::uintptr_t>(module) <= 32) module = nullptr;
  module_ = module;
}

DynLoadC::~DynLoadC() { Unload(); }

void DynLoadC::Unload() {
  if (module_) plat::FreeLibrary(module_);
  module_ = nullptr;
}

plat::FARPROC DynLoadC::GetProcAddress(const char* name) const {
  if (!module_ || !name) return nullptr;
  // A value below 0x10000 is an ordinal (plat::OrdinalName), not a text to read.
  if (reinterpret_cast<std::uintptr_t>(name) >= 0x10000 && !*name) return nullptr;
  return plat::GetProcAddress(module_, name);
}

StringC DynLoadC::GetErrorText() {
  std::uint32_t error = plat::GetLastError();
  // A Win32 error is looked up as its HRESULT.
  if (static_cast<std::int32_t>(error) > 0) error = 0x80070000u | (error & 0xFFFFu);
  StringC text;
  GetCatalogMessage(&text, error, kLoadFailedText);
  return text;
}

std::unique_ptr<DynLoadC> LoadSystemLibrary(const char* name) {
  char system_directory[513] = {};
  const plat::DWORD length = plat::GetSystemDirectoryA(system_directory, 512);
  if (length == 0 || length > 512) system_directory[0] = '\0';
  const std::string path = std::string(system_directory) + "\\" + name;
  auto library = std::make_unique<DynLoadC>(StringC::FromText(path.c_str(), kEncSystem8), true);
  if (!library->IsLoaded()) library.reset();
  return library;
}
