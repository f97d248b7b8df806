// The guard of tree removals: whether a path lies outside the Windows folder and its parents.
// Paths are texts in the system code page.
#pragma once

// True when removing the path cannot touch the Windows folder (GetWindowsRoot): the path is on
// another drive, on a UNC share, or in a folder that is neither the Windows folder, one of its
// subfolders nor one of its parents (such as C:\). The path is compared in full: the current
// directory applied, '/' read as '\', a "\\?\" or "\\.\" prefix removed, "." and ".." resolved,
// trailing dots and blanks of each component dropped (Windows drops them), letter case ignored.
// False for a null or empty path, for an empty Windows folder and for a path that cannot be
// made full.
bool IsOutsideWindowsRoot(const char* path);

// The same test against the given Windows folder.
bool IsOutsideWindowsFolder(const char* path, const char* windows_root);
