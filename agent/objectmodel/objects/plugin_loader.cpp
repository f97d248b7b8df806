#include "agent/objectmodel/objects/plugin_loader.h"

#include <memory>
#include <string>
#include <vector>

#include "agent/objectmodel/objects/com_module.h"
#include "common/foundation/arg_list.h"
#include "common/foundation/encoding_names.h"
#include "common/foundation/text_conversions.h"
#include "common/kit/dir_iterator.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/kit_context.h"
#include "common/prefs/preference_names.h"
#include "common/runtime/error_report.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/security.h"

namespace {

constexpr char kUntrustedPluginText[] =
    "\1\1w\1The plug-in \u201c%1$s\u201d is not loaded: another user could have changed it.";

// The modules the scans loaded, kept until the process ends: their classes may serve until then.
std::vector<std::unique_ptr<ComModuleC>>& KeptModules() {
  static auto* modules = new std::vector<std::unique_ptr<ComModuleC>>();
  return *modules;
}

// The index of the last '.', when it stands above index 0; -1 otherwise.
std::int32_t ExtensionDot(const StringC& name) {
  const std::int32_t dot = name.FindLastChar('.');
  return dot > 0 ? dot : -1;
}

// The module name of a plug-in file: its name cut at the last '.' (LoadComModule adds ".dll").
StringC ModuleNameOf(const StringC& file_name) {
  const std::int32_t dot = ExtensionDot(file_name);
  return dot > 0 ? file_name.Left(dot) : file_name;
}

// The length of a path's directory part with its separator ("C:\p\" of "C:\p\x.dll"); 0 without
// one.
std::int32_t DirectoryLength(const StringC& path) {
  std::int32_t end = path.Length();
  while (end > 0 && path.CharAt(end - 1) != '\\' && path.CharAt(end - 1) != '/') --end;
  return end;
}

// The files the module name of a plug-in file may load, as platform/module.h names them: the
// name with ".dll" as it stands, then lib<name>.so and <name>.so, as written and in lower case.
std::vector<StringC> ModuleFilesOf(const StringC& file_name) {
  const StringC module = ModuleNameOf(file_name);
  const std::int32_t directory_length = DirectoryLength(module);
  const StringC directory = module.Left(directory_length);
  const StringC leaf = module.Substring(directory_length);
  std::vector<StringC> files = {module + FromAscii(".dll")};
  for (const StringC& name : {leaf, leaf.ToLower()}) {
    files.push_back(directory + FromAscii("lib") + name + FromAscii(".so"));
    files.push_back(directory + name + FromAscii(".so"));
  }
  return files;
}

plat::UserId ProcessUser() {
  plat::HANDLE token = nullptr;
  if (!plat::OpenProcessToken(plat::GetCurrentProcess(), plat::TOKEN_QUERY, &token)) return 0;
  return plat::UidOfToken(token).value_or(0);
}

enum class ProtectionE { kProtected, kMissing, kExposed };

// Protected: owned by root or the process's user, and writable by nobody else. A folder above the
// plug-in's own may also be a shared one with the sticky bit (as the temporary folder is): others
// can add entries to it but not take away or replace the ones they do not own.
ProtectionE ProtectionOf(const StringC& path, plat::UserId self, bool sticky_allowed = false) {
  plat::FileOwnerAndMode found{};
  if (!plat::GetFileOwnerAndMode(WideStringBufC(path).Text(), &found)) {
    const plat::DWORD error = plat::GetLastError();
    const bool missing = error == plat::ERROR_FILE_NOT_FOUND || error == plat::ERROR_PATH_NOT_FOUND;
    return missing ? ProtectionE::kMissing : ProtectionE::kExposed;
  }
  const bool trusted_owner = found.owner == 0 || found.owner == self;
  const bool shielded = (found.mode & 022) == 0 || (sticky_allowed && (found.mode & 01000) != 0);
  return trusted_owner && shielded ? ProtectionE::kProtected : ProtectionE::kExposed;
}

// Whether every folder above the directory (given with its separator) up to its drive or share
// is protected: whoever may rename one of them may put another tree in the plug-in's place.
bool AncestorsProtected(StringC directory, plat::UserId self) {
  for (;;) {
    // Drop the separator, then take the parent's part with its separator.
    const std::int32_t parent = DirectoryLength(directory.Left(directory.Length() - 1));
    if (parent <= 0 || parent >= directory.Length()) return true;
    directory = directory.Left(parent);
    if (ProtectionOf(directory, self, true) == ProtectionE::kExposed) return false;
  }
}

}  // namespace

PluginLoaderC::~PluginLoaderC() { (void)UnloadPlugins(); }

bool PluginLoaderC::LoadPlugins() {
  KRContextC* context = GetCurrentContext();
  if (context == nullptr) return true;
  EnvPreferencesC preferences(context->GetEnvironment());
  return LoadPluginsFrom(preferences.GetValueByName(PreferenceNames::PluginDirectory));
}

bool PluginLoaderC::LoadPluginsFrom(const StringC& directory) {
  // No directory is no plug-ins: an empty name must not stand for the current directory.
  if (directory.IsEmpty()) return true;
  bool all_loaded = true;
  krk_DirIteratorC files(Sys8StringBufC(directory).Text(), true, false);
  for (files.Rewind(); !files.AtEnd(); files.Fetch()) {
    if (files.GetState() != krk_DirIteratorC::kFile || files.GetFileName() == nullptr) continue;
    std::string path = files.GetPath() != nullptr ? files.GetPath() : "";
    if (!path.empty()) path += '\\';
    path += files.GetFileName();
    const StringC file = StringC::FromText(path.c_str(), kEncSystem8);
    if (IsPluginFile(file) && !LoadPlugin(file)) all_loaded = false;
  }
  return all_loaded;
}

bool PluginLoaderC::UnloadPlugins() { return false; }

bool PluginLoaderC::IsPluginFile(const StringC& file_name) {
  const std::int32_t dot = ExtensionDot(file_name);
  return dot > 0 && StringEqualsIgnoreCase(file_name.Substring(dot), FromAscii(".dll"));
}

bool PluginLoaderC::IsTrustedPluginFile(const StringC& file_name) {
  const plat::UserId self = ProcessUser();
  const std::int32_t directory_length = DirectoryLength(file_name);
  const StringC directory =
      directory_length > 0 ? file_name.Left(directory_length) : FromAscii(".");
  if (ProtectionOf(file_name, self) != ProtectionE::kProtected ||
      ProtectionOf(directory, self) != ProtectionE::kProtected ||
      (directory_length > 0 && !AncestorsProtected(directory, self))) {
    return false;
  }
  for (const StringC& file : ModuleFilesOf(file_name)) {
    if (ProtectionOf(file, self) == ProtectionE::kExposed) return false;
  }
  return true;
}

bool PluginLoaderC::LoadPlugin(const StringC& file_name) {
  if (!IsTrustedPluginFile(file_name)) {
    ArgListC arguments;
    arguments.AddTextArg(Sys8StringBufC(file_name).Text());
    ReportError(kUntrustedPluginMessage, kUntrustedPluginText, arguments);
    return false;
  }
  std::unique_ptr<ComModuleC> module;
  const plat::HRESULT result = LoadComModule(ModuleNameOf(file_name), &module);
  if (module != nullptr) KeptModules().push_back(std::move(module));
  return result == plat::S_OK;
}
