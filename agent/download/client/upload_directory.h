// Where the agent's results wait for the uploader: the local directory that mirrors the server
// path of an upload rule, and the test that keeps a rule's file inside that tree.
#pragma once

#include "common/files/file_name.h"
#include "common/foundation/string_handle.h"

// The kinds of an upload.
inline constexpr char kUploadKindMachine[] = "Machine";
inline constexpr char kUploadKindUser[] = "User";

// The local directory that mirrors the server path of an upload rule: the base is the expanded
// UploadDirectory, else MachineUploadDirectory for the kind "Machine" (any letter case) and
// UserUploadDirectory for any other (an empty kind is "Machine" when running as LocalSystem, else
// "User"); a server path without "/" gives the base, else the parent of the base joined with
// what follows the first "/". Fills the output and returns it.
FileNameC& ResolveUploadDirectory(FileNameC* out, const StringC& kind, const StringC& server_path);

// Whether the path is the directory or lies below it (resolved texts, letter case ignored); false
// for a directory that is empty or not rooted.
bool IsPathAtOrBelow(const FileNameC& path, const FileNameC& directory);
