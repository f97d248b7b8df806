/*
 * Installs the suite's Windows Installer package through msiexec as an upgrade step.
 * InstallSuitePackage first detects which generation of the agent is present. Below 5.0 it moves
 * the old package cache aside, runs the old uninstaller and moves the cache back. It then merges
 * any transforms into a copy of the package, reads its ProductCode and chooses reinstall or
 * fresh-install properties. For a fresh install, missing registry keys are created and given a
 * RemoveCSUDIR value for the length of the run; afterwards the value is deleted and the former
 * product's created keys are removed while empty. The exit code is folded into the step's result.
 */
#include "agent/upgrade/suite/suite_install.h"

#include <cstdarg>
#include <cstdlib>
#include <optional>

#include "agent/install/records/install_text.h"
#include "agent/upgrade/msidb/msi_database.h"
#include "agent/upgrade/suite/tree_move.h"
#include "common/files/file_service.h"
#include "common/foundation/text_conversions.h"
#include "common/kit/dir_iterator.h"
#include "common/kit/file_helpers.h"
#include "common/kit/kit_move.h"
#include "common/kit/kit_path_text.h"
#include "common/kit/msi_proxy.h"
#include "common/kit/run_program.h"
#include "common/log/log_manager.h"
#include "common/prefs/registry_locations.h"
#include "common/runtime/com_string.h"
#include "common/runtime/os_version.h"
#include "platform/process.h"
#include "platform/registry.h"

namespace {

constexpr std::int32_t kLogCategory = 'G';
constexpr std::int32_t kLogLevel = 0;
constexpr std::int32_t kLogModule = 0x167;

constexpr const char* kFormerProductKey =
    "SOFTWARE\\Qalvern Tessor Group\\Korrimat\\Launcher\\CurrentVersion";
constexpr const char* kRemoveValue = "RemoveCSUDIR";

constexpr auto& Log = LogUpgradeStep;

// No separator is added when the directory already ends in one: "C:\a\" and "b" give "C:\a\b". An
// empty directory gives the name alone.
std::string JoinPath(const std::string& directory, const std::string& name) {
  if (directory.empty()) return name;
  if (directory.back() == '\\' || directory.back() == '/') return directory + name;
  return directory + "\\" + name;
}

std::string ParentDirectory(const std::string& path) {
  // Trailing separators are dropped while the text is longer than three chars, so a drive root
  // like "C:\" keeps its slash. For example, "C:\Apps\Suite\" becomes "C:\Apps\Suite", and the
  // result is "C:\Apps". A path with no separator gives an empty result.
  std::string trimmed = path;
  while (trimmed.size() > 3 && (trimmed.back() == '\\' || trimmed.back() == '/')) trimmed.pop_back();
  const std::size_t slash = trimmed.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : trimmed.substr(0, slash);
}

// A file (not a directory) at the path.
bool IsRegularFileName(const char* path) {
  // True only when the path exists and is not a directory.
  const FileNameC name = kit_internal::PathOfText(path);
  return GetFileService()->Exists(&name) && !IsDirectoryName(path);
}

bool KeyExists(const std::string& path) {
  plat::HKEY key = nullptr;
  if (plat::RegOpenKeyExA(plat::HKEY_LOCAL_MACHINE, path.c_str(), 0, plat::KEY_READ, &key) !=
      plat::ERROR_SUCCESS) {
    return false;
  }
  plat::RegCloseKey(key);
  return true;
}

// The part of the path below its deepest existing ancestor (the whole path when none exists).
std::string MissingPart(const std::string& path) {
  // Walks up one backslash at a time. With only "A" existing, "A\B\C" checks "A\B", then "A", and
  // returns "B\C". A backslash at position 0, or none at all, ends the walk with the whole path.
  std::size_t end = path.size();
  while (true) {
    const std::size_t slash = path.rfind('\\', end - 1);
    if (slash == std::string::npos || slash == 0) return path;
    if (KeyExists(path.substr(0, slash))) return path.substr(slash + 1);
    end = slash;
  }
}

// Creates the key when it is missing; the path of the top-most key made, or empty.
std::string CreateMissingKey(const std::string& path) {
  // An existing key gives an empty result, so callers remove nothing. The missing part is measured
  // before creating, because afterwards all of the path exists.
  if (KeyExists(path)) return std::string();
  const std::string missing = MissingPart(path);
  plat::HKEY key = nullptr;
  if (plat::RegCreateKeyExA(plat::HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0,
                            plat::KEY_WRITE, nullptr, &key, nullptr) != plat::ERROR_SUCCESS) {
    return std::string();
  }
  plat::RegCloseKey(key);
  // The result is the path down to the first component that was missing: for "S\Q\K" with "Q\K"
  // missing it is "S\Q".
  return GetCreatedKeyRoot(path, missing);
}

void SetRemoveValue(const std::string& key_path) {
  plat::HKEY key = nullptr;
  if (plat::RegOpenKeyExA(plat::HKEY_LOCAL_MACHINE, key_path.c_str(), 0, plat::KEY_WRITE, &key) !=
      plat::ERROR_SUCCESS) {
    return;
  }
  // sizeof includes the NUL, so the stored string is terminated.
  static const char kFalse[] = "FALSE";
  plat::RegSetValueExA(key, kRemoveValue, 0, plat::REG_SZ,
                       reinterpret_cast<const std::uint8_t*>(kFalse), sizeof kFalse);
  plat::RegCloseKey(key);
}

void DeleteRemoveValue(const std::string& key_path) {
  plat::HKEY key = nullptr;
  if (plat::RegOpenKeyExA(plat::HKEY_LOCAL_MACHINE, key_path.c_str(), 0, plat::KEY_WRITE, &key) !=
      plat::ERROR_SUCCESS) {
    return;
  }
  plat::RegDeleteValueA(key, kRemoveValue);
  plat::RegCloseKey(key);
}

// A key that cannot be opened or queried reports not empty, so RemoveCreatedKeys leaves it in
// place.
bool KeyIsEmpty(const std::string& path) {
  plat::HKEY key = nullptr;
  if (plat::RegOpenKeyExA(plat::HKEY_LOCAL_MACHINE, path.c_str(), 0, plat::KEY_READ, &key) !=
      plat::ERROR_SUCCESS) {
    return false;
  }
  plat::DWORD sub_keys = 0;
  plat::DWORD values = 0;
  const plat::LONG rc = plat::RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &sub_keys, nullptr,
                                               nullptr, &values, nullptr, nullptr, nullptr, nullptr);
  plat::RegCloseKey(key);
  return rc == plat::ERROR_SUCCESS && sub_keys == 0 && values == 0;
}

// Removes the keys this run made on the way to the full path, deepest first, each only while it
// is empty: what Windows Installer (or anyone) put there meanwhile stays.
void RemoveCreatedKeys(const std::string& full_path, const std::string& created_root) {
  std::string path = full_path;
  // The walk ends at the created root. For "S\Q\K" with root "S\Q", K is deleted, then Q, and the
  // loop stops on reaching the root's length, leaving S. A non-empty key or a failed delete ends
  // it at once.
  while (path.size() >= created_root.size()) {
    if (!KeyIsEmpty(path)) return;
    if (plat::RegDeleteKeyA(plat::HKEY_LOCAL_MACHINE, path.c_str()) != plat::ERROR_SUCCESS) return;
    const std::size_t slash = path.rfind('\\');
    if (slash == std::string::npos || path.size() == created_root.size()) return;
    path.resize(slash);
  }
}

bool ProductInstalled(const SuiteInstallServicesS& services, const std::string& code) {
  // An empty code, for example from a package whose database could not be opened, never counts as
  // installed.
  if (code.empty()) return false;
  if (services.is_product_installed) return services.is_product_installed(code);
  return IsProductInstalled(QVTStringC::FromStringC(FromSystem8(code)));
}

std::string Privileged(const SuiteInstallServicesS& services, const char* name) {
  // Without the hook, every privileged preference is empty.
  return services.privileged_preference ? services.privileged_preference(name) : std::string();
}

// The pre-5.0 removal; false when the package cache could not be moved aside, so that nothing
// is removed or installed.
bool RemovePre50Installation(const std::string& version, const SuiteInstallServicesS& services) {
  Log("Pre 5.0 installation found (%s)", version.c_str());
  if (services.unregister_old_service) services.unregister_old_service();
  // The old service is unregistered and agentsvc.exe is waited on before anything in the cache is
  // moved.
  if (services.wait_for_programs_to_end) services.wait_for_programs_to_end("agentsvc.exe", 60, 23);
  const std::string uninstall = Privileged(services, "UninstallString");
  // With no uninstall string, nothing is removed and the install goes on.
  if (uninstall.empty()) return true;
  const std::string cache = PreferenceValue("PkgCacheDirectory");
  const std::string temp = PreferenceValue("TempDirectory");
  krk_MoveC move;
  const char* const files[] = {"\\krapps.db", "\\dir2pkg.txt"};
  // The two files and the pkg00001 tree must all be moved for the removal to go ahead. A file that
  // is absent is not moved and does not count against this.
  bool aside = true;
  for (const char* file : files) {
    const std::string source = cache + file;
    if (IsRegularFileName(source.c_str()) && move.Move(source.c_str(), (temp + file).c_str()) != 0) {
      aside = false;
    }
  }
  MoveDirectoryTree((cache + "\\pkg00001").c_str(), (temp + "\\pkg00001").c_str(), &move);
  // The tree counts as moved aside only when nothing remains at its source.
  if (IsDirectoryName((cache + "\\pkg00001").c_str())) aside = false;
  if (!aside) {
    // Whatever went aside comes back; the old installation stays as it was.
    for (const char* file : files) {
      const std::string moved = temp + file;
      if (IsRegularFileName(moved.c_str())) static_cast<void>(move.Move(moved.c_str(), (cache + file).c_str()));
    }
    MoveDirectoryTree((temp + "\\pkg00001").c_str(), (cache + "\\pkg00001").c_str(), &move);
    Log("Failed to move the package cache aside");
    return false;
  }
  const std::string control_panel = JoinPath(PreferenceValue("SystemFolder"), "agentgui.cpl");
  if (services.release_shared_dll) services.release_shared_dll(control_panel.c_str());
  const FileNameC panel = kit_internal::PathOfText(control_panel.c_str());
  GetFileService()->Delete(&panel, true, false);
  std::uint32_t ignored = 0;
  // The uninstaller's exit code is ignored, and the cache is restored either way.
  RunProgram(uninstall.c_str(), nullptr, &ignored, false, false, false, nullptr, nullptr, nullptr,
             true);
  // The old uninstaller may have taken the package cache's folder with it: it is made again, so
  // that what went aside has its place to come back to.
  CreateDirectoryTree(cache.c_str());
  // Files that never went aside fail to move back, so the move results are dropped.
  for (const char* file : files) {
    static_cast<void>(move.Move((temp + file).c_str(), (cache + file).c_str()));
  }
  MoveDirectoryTree((temp + "\\pkg00001").c_str(), (cache + "\\pkg00001").c_str(), &move);
  return true;
}

}  // namespace

// All step messages share one category, level and module.
void LogUpgradeStep(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  GetLogManager()->LogMessageVa(kLogCategory, kLogLevel, kLogModule, 0, format, arguments);
  va_end(arguments);
}

bool IsMsiexecSuccess(std::uint32_t exit_code) {
  // Besides 0, the Windows Installer codes 1641 and 3010 count as success, so a run that reports a
  // needed restart is not a failure.
  return exit_code == 0 || exit_code == 1641 || exit_code == 3010;
}

std::string DetectInstalledVersion() {
  // Checks run from oldest to newest. A contents.krc in a first-level folder of CacheDirectory
  // means 3.0, and a Common folder in the package cache means 4.0. After that, the MigrationState
  // preference is used when set, and 6.0 otherwise. InstallSuitePackage compares the result with
  // atof, so a MigrationState that is not a number reads as 0 and counts as pre-5.0.
  const std::string cache = PreferenceValue("CacheDirectory");
  if (!cache.empty() && IsDirectoryName(cache.c_str())) {
    krk_DirIteratorC iterator(cache.c_str(), false, false);
    for (iterator.Rewind(); !iterator.AtEnd(); iterator.Fetch()) {
      // Only subfolders count; ".", ".." and the cache folder itself are skipped.
      if (iterator.GetState() != krk_DirIteratorC::kDirectory || iterator.GetPath() == nullptr) {
        continue;
      }
      const std::string directory = iterator.GetPath();
      const std::size_t slash = directory.find_last_of("\\/");
      const std::string name = slash == std::string::npos ? directory : directory.substr(slash + 1);
      if (name == "." || name == ".." || directory == cache) continue;
      // A growable text: a long path is checked as it is.
      const std::string contents = JoinPath(directory, "contents.krc");
      if (IsRegularFileName(contents.c_str())) return "3.0";
    }
  }
  const std::string common = PreferenceValue("PkgCacheDirectory") + "\\Common";
  if (IsDirectoryName(common.c_str())) return "4.0";
  const std::string state = PreferenceValue("MigrationState");
  if (!state.empty()) return state;
  return "6.0";
}

std::string GetCreatedKeyRoot(const std::string& full_path, const std::string& missing) {
  // Finds the first occurrence of the missing part and keeps the path up to the backslash that
  // ends its first component. An empty missing part or no match gives an empty result, and a match
  // with no later backslash gives the whole path.
  if (missing.empty()) return std::string();
  const std::size_t at = full_path.find(missing);
  if (at == std::string::npos) return std::string();
  const std::size_t slash = full_path.find('\\', at);
  return slash == std::string::npos ? full_path : full_path.substr(0, slash);
}

std::string QuoteCommandLineArgument(const std::string& argument) {
  // The quoting is done in UTF-16 by the platform, and the result is converted back.
  return ToSystem8(FromUtf16(plat::QuoteCommandLineArgument(System8ToUtf16(argument), true)));
}

std::string BuildMsiexecCommandLine(const MsiexecCommandS& command) {
  std::string line = "msiexec /i \"" + command.package + "\" " + command.ui_switch + " ";
  // "-msi" is appended to log_file. properties must supply their own trailing space, because the
  // quoted extra arguments follow them directly.
  if (!command.log_file.empty()) line += "/l*v \"" + command.log_file + "-msi\" ";
  line += command.properties;
  line += QuoteEachArgument(command.extra_arguments);
  return line;
}

std::string QuoteEachArgument(const std::string& arguments) {
  std::string quoted;
  // Split as the C run time splits arguments (after a program name of its own).
  if (arguments.find_first_not_of(" \t") == std::string::npos) return quoted;
  // Blank input gives an empty result. Otherwise a placeholder program name "x " goes in front, so
  // the split treats every real word as an argument, and word 0 is skipped. For example,
  // /norestart TARGET="x y" splits into /norestart and TARGET=x y, and each is quoted alone.
  const std::vector<std::u16string> words = plat::SplitCommandLine(u"x " + System8ToUtf16(arguments));
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (i > 1) quoted += ' ';
    quoted += QuoteCommandLineArgument(ToSystem8(FromUtf16(words[i])));
  }
  return quoted;
}

bool MergeTransforms(const FileNameC& package, const StringArrayC& transforms,
                     const std::string& setup_directory, std::unique_ptr<FileNameC>* merged) {
  if (merged == nullptr) return false;
  FileServiceI* service = GetFileService();
  StringArrayC paths;
  bool all_exist = true;
  // Transforms are resolved relative to the setup directory. Every one is checked before
  // returning, so each present file is logged even when another is missing.
  for (std::uint32_t i = 0; i < transforms.Count(); ++i) {
    const std::string path = JoinPath(setup_directory, ToSystem8(*transforms.At(i)));
    const FileNameC name = kit_internal::PathOfText(path.c_str());
    if (service->Exists(&name)) {
      paths.Add(FromSystem8(path));
      Log("Added Transforms file \"%s\"", path.c_str());
    } else {
      all_exist = false;
    }
  }
  if (!all_exist) return false;
  const std::string package_text = ToSystem8(package.GetText());
  const FileNameC directory = kit_internal::PathOfText(ParentDirectory(package_text).c_str());
  // The copy is made in the package's own directory under a unique msi-prefixed name, and the
  // transforms are applied to it, not to the original.
  std::unique_ptr<FileNameC> copy =
      service->CreateUniqueFile(&directory, FromAscii("msi"), FromAscii(".msi"), true);
  if (!copy) return false;
  if (!service->Exists(&package) || service->Copy(&package, copy.get(), nullptr, nullptr) != 0) {
    return false;
  }
  bool failed = false;
  {
    MSIDbC database(copy->GetText(), MSIDbC::kOpenTransact);
    // A database that did not open counts as failure, and so does ApplyTransforms returning true.
    failed = !database.IsOk() || database.ApplyTransforms(paths);
  }  // closing commits
  if (failed) {
    Log("Error merging transforms");
    return false;
  }
  // merged is set only here, after the transacted database has been closed.
  Log("Transforms merged successful");
  *merged = std::move(copy);
  return true;
}

std::uint32_t InstallSuitePackage(const std::string& setup_directory, const std::string& package_name,
                         const std::string& ui_switch, const StringArrayC& transforms,
                         const std::string& application_directory,
                         const SuiteInstallServicesS& services) {
  Log("Initiate TOLV system update ...");
  const std::string version = DetectInstalledVersion();
  // atof of "3.0" or "4.0" is below 5.0, so those detections lead to the removal. A failed removal
  // returns before anything is merged or installed.
  if (std::atof(version.c_str()) < 5.0) {
    if (!RemovePre50Installation(version, services)) return kSuiteMigrationFailed;
  } else {
    Log("Veldrane installation found");
  }
  std::string package = JoinPath(setup_directory, package_name);
  if (transforms.Count() > 0) {
    std::unique_ptr<FileNameC> merged;
    const FileNameC original = kit_internal::PathOfText(package.c_str());
    // On success the merged copy replaces the package path, so it is what gets read and installed
    // below.
    if (!MergeTransforms(original, transforms, setup_directory, &merged)) {
      Log("Failed to merge MSI transforms");
      return kSuiteMergeFailed;
    }
    package = ToSystem8(merged->GetText());
  }
  std::string product_code;
  {
    MSIDbC database(FromSystem8(package), MSIDbC::kOpenReadOnly);
    // An unreadable package leaves the code empty, so it reads as not installed both before and
    // after the run.
    if (database.IsOk()) product_code = ToSystem8(database.GetProperty(FromAscii("ProductCode")));
  }
  const std::string agent_key = ToSystem8(GetComponentRegistryKey(FromAscii("InstallationAgent")));
  // Only the former product key's created root is kept for cleanup; whatever is created for the
  // agent key is not recorded, so it stays.
  const std::string former_root = CreateMissingKey(kFormerProductKey);
  static_cast<void>(CreateMissingKey(agent_key));

  std::string properties =
      "ALLUSERS=1 REFRESHNATIVEPOLICY=FALSE INSTALLUSERPOLICY=\"\" INSTALLMACHINEPOLICY=\"\" ";
  // Legacy products are removed only when the OS reports the kWin32Windows platform code.
  if (services.remove_legacy_products && OsVersionC().PlatformCode() == OsVersionC::kWin32Windows) {
    services.remove_legacy_products(ui_switch);
  }
  // When installed, everything is reinstalled in place. Otherwise the install goes under the
  // parent of ProgramPath (C:\Apps\Suite\agent.exe gives C:\Apps\Suite), and both keys get
  // RemoveCSUDIR set to FALSE for the run.
  if (ProductInstalled(services, product_code)) {
    properties += "REINSTALL=ALL REINSTALLMODE=vomus ";
  } else {
    properties += "INSTALLDIR=\"" + ParentDirectory(PreferenceValue("ProgramPath")) +
                  "\" REINSTALLMODE=amus ";
    SetRemoveValue(kFormerProductKey);
    SetRemoveValue(agent_key);
  }
  MsiexecCommandS command;
  command.package = package;
  command.ui_switch = ui_switch;
  command.log_file = PreferenceValue("LogFile");
  command.properties = properties;
  command.extra_arguments = Privileged(services, "VldMsiArgs");
  const std::string line = BuildMsiexecCommandLine(command);

  // result stays kSuiteNotStarted only when the launch itself fails.
  std::uint32_t result = kSuiteNotStarted;
  std::uint32_t exit_code = 0;
  const std::int32_t ran = RunProgram(line.c_str(), nullptr, &exit_code, false, false, false,
                                      nullptr, nullptr, nullptr, true);
  if (ran == kLaunchStarted) {
    // The exit code is logged as signed, so a value above 0x7FFFFFFF prints as negative.
    Log("TOLV system update completed (%ld)", static_cast<long>(static_cast<std::int32_t>(exit_code)));
    if (!IsMsiexecSuccess(exit_code)) {
      const char* text = FindMsiErrorText(exit_code);
      Log("Windows Installer error %lu: %s", static_cast<unsigned long>(exit_code),
          text ? text : "Unknown Windows Installer error");
      result = FoldMsiexecError(exit_code);
    } else if (!ProductInstalled(services, product_code)) {
      result = FoldMsiexecError(plat::ERROR_UNKNOWN_PRODUCT);
    } else {
      result = 0;
      FileServiceI* service = GetFileService();
      // The tmp files are renamed to their pkg names only on full success, and the result of each
      // rename is not checked.
      for (const auto& [from, to] : {std::pair{"tmp.osd", "pkg.osd"}, std::pair{"tmp.krc", "pkg.krc"}}) {
        const FileNameC source = kit_internal::PathOfText(JoinPath(application_directory, from).c_str());
        const FileNameC target = kit_internal::PathOfText(JoinPath(application_directory, to).c_str());
        service->Rename(&source, &target);
      }
    }
  } else {
    Log("Failed to execute \"%s\"", line.c_str());
  }
  // Cleanup runs after every launch, whether it succeeded or not. The marker values are deleted,
  // and the former product's created keys are removed while they stay empty.
  DeleteRemoveValue(kFormerProductKey);
  DeleteRemoveValue(agent_key);
  if (!former_root.empty()) RemoveCreatedKeys(kFormerProductKey, former_root);
  return result;
}
