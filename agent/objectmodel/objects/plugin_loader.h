// The plug-in scan: the main run loads every component-module library (com_module.h) found under
// the directory that the preference PluginDirectory names, so that their classes join the
// registry. Loaded modules stay loaded until the process ends.
//
// Trust. The agent runs as root and a requester can influence its preferences, so a library is
// loaded only when no other user could have put or changed its code. A file or folder is
// protected when it is owned by root or by the process's own user and is writable by neither
// group nor others (a link counts as what it leads to; one the platform does not follow is not
// protected). A plug-in file is trusted when it and its directory are protected (a sticky bit
// does not help: others could still add files beside it), when every folder above that one up to
// its drive is protected or is a root-owned shared folder with the sticky bit (others cannot
// rename what they do not own there), and when so is every existing file that its
// module name may load instead, since the platform's module names let "x.dll" load libx.so or
// x.so (see platform/module.h). Any other library is not loaded: it counts as a failed load and
// is reported in the thread's error buffer (kUntrustedPluginMessage, with the file's path).
#pragma once

#include <cstdint>

#include "common/foundation/string_handle.h"

// Reported, with the library's path, for a plug-in that is not loaded because of its trust.
inline constexpr std::uint32_t kUntrustedPluginMessage = 0xE0750300;

class PluginLoaderC {
 public:
  PluginLoaderC() = default;
  // UnloadPlugins.
  ~PluginLoaderC();
  PluginLoaderC(const PluginLoaderC&) = delete;
  PluginLoaderC& operator=(const PluginLoaderC&) = delete;

  // Walks the PluginDirectory tree (files only) and loads every plug-in file in it; true when
  // every load succeeded, also when there was nothing to load (a missing or empty directory, or
  // no PluginDirectory at all).
  bool LoadPlugins();
  // Loads every plug-in file of the directory's tree, as LoadPlugins does for PluginDirectory;
  // true when every load succeeded, also when there was nothing to load. The directory must be
  // a full path: an empty one loads nothing.
  static bool LoadPluginsFrom(const StringC& directory);
  // Does nothing: loaded modules stay loaded until the process ends. False.
  bool UnloadPlugins();

  // A plug-in file's name ends in ".dll" (any letter case) after at least one character.
  static bool IsPluginFile(const StringC& file_name);
  // Loads the library the file names (its name cut at the last '.', which LoadComModule
  // completes), provided it is trusted (see above), and initialises it with the process's
  // registry. True when the module's initialise export returned 0.
  static bool LoadPlugin(const StringC& file_name);
  // Whether the file passes the trust rule above.
  static bool IsTrustedPluginFile(const StringC& file_name);
};
