// Helpers of the files tests and benchmarks: directory trees made on the Linux side of the test's
// machine root, fast enough for trees of thousands of files.
#pragma once

#include <cstdint>
#include <string>

namespace files_testing {

// The Linux path of a Windows path of the test's machine ("C:\\t" -> "<root>/drive_c/t"); aborts
// the test program when it cannot be mapped.
std::string LinuxPathOf(const std::string& windows_path);

// Makes `file_count` files below the Linux folder (created), spread over nested folders of at
// most `per_folder` entries each, with sizes from 0 to a few kilobytes. Every other folder has a
// long name, so that paths pass 260 characters in deeper trees. Returns the bytes written.
std::uint64_t MakeTree(const std::string& linux_root, int file_count, int per_folder);

}  // namespace files_testing
