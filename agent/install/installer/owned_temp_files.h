// Temporary files and folders that name the process that owns them. Several runs of the agent
// (for different users) work at once in the same temporary folder, and a run that is killed
// cannot remove what it made: an entry whose name carries its owner's process id is removed by a
// later run only once that process has ended, never while its run may still use it.
//
// Such a name is the kind, the owner's process id in decimal, "-" and whatever follows. A name of
// the kind without an owner (older runs named their files so) is left alone: nothing tells
// whether its run is over.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "agent/install/pkgcache/running_process.h"

class FileNameC;

// The kinds of the installer's temporary entries in the temporary directory: the descriptions
// of dependent packages and the copies their callout checks read (files), and the copy of an
// installed package's cache entry that a downgrade keeps until the older version is in (a
// folder), the copy of new contents that an update reads whole before it changes anything
// installed (a file), and the copy of a package description read with the requester's rights
// (a file).
inline constexpr char kDependencyTempKind[] = "DEP";
inline constexpr char kInstalledCopyTempKind[] = "OLD";
inline constexpr char kVerifyTempKind[] = "VFY";
inline constexpr char kDescriptionCopyTempKind[] = "OSD";

// The name prefix of a temporary file of the kind that this process owns: "DEP" gives
// "DEP4711-".
std::string OwnedTempPrefix(const char* kind);

// Whether the name is one of OwnedTempPrefix's for the kind; *owner then holds the owner's id.
bool ParseOwnedTempName(const std::string& name, const char* kind, std::uint32_t* owner);

// Deletes the files and folders (with all they hold) of the folder that are owned temporary
// entries of the kind whose owner has ended, except those whose name `keep` (when given) accepts;
// the number deleted. A link is left alone.
int RemoveOrphanedTempFiles(const FileNameC& folder, const char* kind,
                            const std::function<bool(const std::string& name)>& keep = nullptr);

// RemoveOrphanedTempFiles of every kind of the installer in the current context's temporary
// directory (preference TempDirectory); the number deleted, 0 without such a directory.
int RemoveInstallerOrphans();
