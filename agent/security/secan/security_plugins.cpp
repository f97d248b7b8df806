// The scanner plug-ins of the built-in analysis object: libraries in the suite's plug-in
// directory (or named by SecurityPlugins) that export VldSecurityPlugin and fill the analysis
// through its interface.
#include <cstdint>
#include <memory>
#include <vector>

#include "agent/objectmodel/objects/context.h"
#include "agent/security/secan/security_machine_settings.h"
#include "agent/security/secan/security_patch_information.h"
#include "common/files/file_lister.h"
#include "common/files/file_name.h"
#include "common/files/file_service.h"
#include "common/foundation/arrays.h"
#include "common/foundation/text_conversions.h"
#include "common/log/log_manager.h"
#include "common/prefs/preference_names.h"
#include "platform/com.h"
#include "platform/module.h"

namespace {

struct KnownPluginT {
  const char* name;
  std::uint32_t kinds;  // it runs when the kinds to load hold one of these
};
constexpr KnownPluginT kKnownPlugins[] = {
    {"mbsa", kSecurityKindWindowsPatches | kSecurityKindVulnerabilities},
    {"office", kSecurityKindOfficePatches},
    {"malware", kSecurityKindMalware},
    {"ldevmgr", kSecurityKindLocalDevices},
};

// Whether a plug-in of that name is left out of a load of the kinds.
bool IsSkipped(const StringC& name, std::uint32_t kinds) {
  for (const KnownPluginT& known : kKnownPlugins) {
    if (StringEqualsIgnoreCase(name, FromAscii(known.name))) return (known.kinds & kinds) == 0;
  }
  return false;
}

// The list of SecurityPlugins as paths, with the star entry (if any) replaced by the ".dll"
// files of the plug-in directory that the list does not name otherwise.
// Both preferences come from the machine's settings alone: the plug-ins run as root. Without an
// installation directory there is no plug-in directory, and relative names name nothing.
std::vector<FileNameC> PluginList(FileServiceI* files) {
  const std::unique_ptr<StringArrayC> entries =
      SplitString(MachineSecurityPreference(PreferenceNames::SecurityPlugins, FromAscii("*")),
                  FromAscii(";"), true, false);
  const StringC install_dir =
      MachineSecurityPreference(PreferenceNames::TOLVInstallDir, StringC());
  const StringC directory =
      install_dir.IsEmpty()
          ? StringC()
          : FileNameC::FromTwoTexts(install_dir, FromAscii(kSecurityPluginDirectory)).GetText();
  const StringC star = FromAscii("*");
  std::vector<FileNameC> list;
  std::ptrdiff_t star_at = -1;
  for (std::uint32_t i = 0; entries != nullptr && i < entries->Count(); ++i) {
    const StringC& entry = *entries->At(i);
    if (entry == star) {
      if (star_at < 0) {
        star_at = static_cast<std::ptrdiff_t>(list.size());
        list.emplace_back(star);
      }
      continue;
    }
    const FileNameC path(entry);
    if (path.IsRooted() || path.IsUnc()) {
      list.push_back(path);
    } else if (!directory.IsEmpty()) {
      list.push_back(FileNameC::FromTwoTexts(directory, entry));
    }
  }
  if (star_at < 0) return list;
  if (directory.IsEmpty()) {
    list.erase(list.begin() + star_at);
    return list;
  }

  std::vector<FileNameC> found;
  const FileNameC plugin_directory(directory);
  if (FileListerI* lister = files->CreateLister(&plugin_directory, kListRecursive)) {
    std::unique_ptr<FileNameC> path;
    bool is_directory = false;
    while (lister->NextEntry(&path, &is_directory) == 0) {
      if (path == nullptr || is_directory) continue;
      const StringC extension = path->TextAfterLast('.');
      if (!StringEqualsIgnoreCase(extension, FromAscii("dll"))) continue;
      bool listed = false;
      for (std::size_t i = 0; i < list.size() && !listed; ++i) {
        listed = static_cast<std::ptrdiff_t>(i) != star_at && list[i].Compare(*path) == 0;
      }
      if (!listed) found.push_back(*path);
    }
  }
  list.erase(list.begin() + star_at);
  list.insert(list.begin() + star_at, found.begin(), found.end());
  return list;
}

}  // namespace

std::int32_t SecurityPatchInformationC::RunPlugins(std::uint32_t kinds) {
  FileServiceI* files = GetFileService();
  if (files == nullptr) return static_cast<std::int32_t>(plat::E_FAIL);
  const std::vector<FileNameC> plugins = PluginList(files);

  // One context for every plug-in of the run.
  KrlContextC* context = new KrlContextC();
  context->AddRef();
  std::int32_t status = 0;
  const StringC dll_suffix = FromAscii(".dll");
  for (const FileNameC& plugin : plugins) {
    if (status < 0) break;
    const StringC path = plugin.GetText();
    if (IsSkipped(plugin.GetLastComponent(dll_suffix), kinds)) {
      GetLogManager()->LogMessage(kLogCategoryGeneral, 0, kSkippedPlugin, kSkippedPluginText,
                                  &path);
      continue;
    }
    if (!IsTrustedSecurityLibrary(path)) continue;
    Sys8StringBufC text(path);
    plat::HMODULE library = plat::LoadLibraryA(text.Text());
    if (library == nullptr) continue;
    // Libraries stay loaded: a plug-in of a later load is called again in the same module.
    const auto plugin_entry =
        reinterpret_cast<VldSecurityPluginF>(plat::GetProcAddress(library, kSecurityPluginExport));
    if (plugin_entry == nullptr) continue;
    GetLogManager()->LogMessage(kLogCategoryGeneral, 0, kLoadingPlugin, kLoadingPluginText,
                                text.Text());
    status = plugin_entry(context, this);
    if (status < 0) {
      GetLogManager()->LogMessage(
          kLogCategoryGeneral, 0, kPluginFailed, kPluginFailedText, text.Text(),
          static_cast<unsigned long>(static_cast<std::uint32_t>(status)));  // NOLINT(runtime/int)
    }
  }
  context->Release();
  return status;
}
