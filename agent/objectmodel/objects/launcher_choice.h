// The choice of an archive's launcher by its type, the built-in names of the launcher classes,
// and the extension rule of package files.
#pragma once

#include "agent/objectmodel/objects/archive_launcher.h"
#include "agent/objectmodel/objects/com_registry.h"
#include "agent/objectmodel/objects/component.h"
#include "common/foundation/string_handle.h"

// The common start of every launcher's name.
inline constexpr char kLauncherNamePrefix[] = "QVT.kR.Launcher.";

class KrlLauncherC {
 public:
  // The launcher named "QVT.kR.Launcher." + the archive's type, created through the process
  // registry's names (own name space first, then the system's ProgIDs) and asked for
  // ArchiveLauncherI; referenced, or null when none could be created. The type is the
  // "archiveType" attribute as it is; without one, "osd" for a package description file, "krc"
  // for a line-format description file, else the lower-case text after the last '.' of
  // "stageName". An "href" whose last extension is "gz" (any case) gives the archive the
  // "encoding" attribute "gzip".
  static ArchiveLauncherI* Create(QVTKRLComponentI* archive);
  // The launcher's name for the archive, as Create chooses it (Create sets "encoding" too).
  static StringC ChooseName(QVTKRLComponentI* archive);
};

// The built-in names of the registry's name space, in the order they are registered:
// "QVT.kR.Launcher.Task", "QVT.kR.Launcher.Context" (classes the agent serves),
// "QVT.kR.Launcher.nop" and "QVT.kR.Launcher.NOPInstallTaskBuilder" (classes of component
// modules).
struct BuiltInNameT {
  const char16_t* name;
  plat::CLSID clsid;
};
extern const BuiltInNameT kBuiltInLauncherNames[4];

// Binds the built-in names; false for a null registry or at the first refused binding.
bool RegisterLauncherClassNames(ComNameRegistryI* names);

// The package file extension of a path: the text after the last '.', or for a last extension
// "gz" (any case) the one before it; the empty text when there is none or when it holds anything
// but ASCII letters and digits. Letter case is kept.
StringC GetPackageFileExtension(const StringC& path);
