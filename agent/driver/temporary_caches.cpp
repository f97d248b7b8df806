/*
 * Gives the run a temporary folder for any cache the command line does not use, pointing
 * CacheDirectory and PkgCacheDirectory into its Cache and PkgCache subfolders. The folder's name
 * is kept in a process service, so either RemoveTemporaryCaches with the name returned or
 * RemoveRunTemporaryCaches can delete it; both clear the name first, so only one of them removes
 * anything.
 */
#include "agent/driver/temporary_caches.h"

#include <memory>
#include <vector>

#include "agent/driver/driver_preferences.h"
#include "agent/driver_base/command_line_processor.h"
#include "agent/driver_base/move_strategies.h"
#include "common/kit/dir_walk.h"
#include "common/kit/file_helpers.h"
#include "common/runtime/file_queries.h"
#include "common/runtime/paths.h"
#include "common/runtime/process_services.h"

namespace {

// The run's folder while it exists; empty when there is none. Kept by the process object.
constinit ProcessServiceKeyT kRunFolderKey{"run temporary caches folder"};

// Shared by all three entry points; clearing it marks that no folder is left to remove.
std::string& RunFolder() { return ProcessServicesC::Get<std::string>(kRunFolderKey); }

bool BothCachesUsed(const zud_CommandLineProcessorC& processor) {
  return processor.useAppCache && processor.usePackageCache;
}

void RemoveFolder(const std::string& directory) {
  // Never the current directory: an empty name would stand for it.
  if (directory.empty()) return;
  std::vector<char> parent(directory.begin(), directory.end());
  parent.push_back('\0');
  // Moves to the folder's parent when one can be taken, so the run's current directory is not left
  // inside the tree being removed.
  if (GetDirectoryPart(parent.data(), nullptr, 0) != nullptr) (void)ChangeDirectory(parent.data());
  zud_SmartMoveC remover(nullptr, nullptr);
  RemoveDirectoryTree(directory.c_str(), &remover, false);
}

}  // namespace

std::string SetUpTemporaryCaches(const zud_CommandLineProcessorC& processor) {
  // With both caches in use nothing is made and an empty name is returned.
  if (BothCachesUsed(processor)) return std::string();
  const std::string temp = PreferenceValue("TempDirectory");
  std::unique_ptr<char[]> made = MakeTempFileName(temp.c_str(), nullptr);
  // Empty when no temporary name could be made; then no preference changes and the empty name is
  // kept and returned.
  const std::string name = made != nullptr ? made.get() : "";
  if (!name.empty()) {
    std::string base = name;
    // For example "C:\Temp\ab12" becomes "C:\Temp\ab12\", giving "C:\Temp\ab12\Cache" and
    // "C:\Temp\ab12\PkgCache".
    if (base.back() != '\\') base += '\\';
    if (!processor.useAppCache) SetPreferenceValue("CacheDirectory", base + "Cache");
    if (!processor.usePackageCache) SetPreferenceValue("PkgCacheDirectory", base + "PkgCache");
  }
  RunFolder() = name;
  return name;
}

void RemoveTemporaryCaches(const zud_CommandLineProcessorC& processor,
                           const std::string& directory) {
  // Cleared even when nothing is removed, so a later RemoveRunTemporaryCaches does nothing.
  RunFolder().clear();
  if (BothCachesUsed(processor)) return;
  RemoveFolder(directory);
}

void RemoveRunTemporaryCaches() {
  // Copied before the name is cleared.
  const std::string directory = RunFolder();
  RunFolder().clear();
  RemoveFolder(directory);
}
