// Test helper: what another user could plant or loosen on the machine, for tests of code that
// must not be misled by it. Paths are Windows paths of the layer (mapped to the machine root).
#pragma once

#include <string>

namespace plat::testing {

// Creates a symbolic link at link_path that points at target_path (which need not exist).
bool PlantSymbolicLink(const std::string& link_path, const std::string& target_path);

// Sets the permission bits of an existing file or directory ("chmod"), e.g. 0777 or 01777.
bool SetPermissionBits(const std::string& path, unsigned mode);

// Whether the path is a symbolic link (without following it).
bool IsSymbolicLink(const std::string& path);

// The permission bits of an existing file or directory; -1 when it does not exist.
int PermissionBits(const std::string& path);

// Gives an existing file or folder to another user and group ("chown"; root only).
bool SetOwner(const std::string& path, unsigned uid, unsigned gid);

// The user and group that own an existing file or folder; false when it does not exist.
bool GetOwner(const std::string& path, unsigned* uid, unsigned* gid);

}  // namespace plat::testing
