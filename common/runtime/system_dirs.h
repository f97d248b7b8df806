// The Windows directory and the system directory, as the environment names them.
#pragma once

#include <string>

// On the NT platform (by GetVersionExA) the environment variable "SystemRoot", else (or when it
// is unset or empty) "windir", else "C:\WINDOWS". Computed once; the text lives until the process
// ends.
const char* GetWindowsRoot();

// GetWindowsRoot joined with "SYSTEM32" on the NT platform, else "SYSTEM". Computed once.
const char* GetSystemDirectoryText();

// The computations behind the two, made afresh on every call.
std::string ReadWindowsRoot();
std::string SystemDirectoryOf(const std::string& windows_root);
