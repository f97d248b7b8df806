/*
 * Builds large test trees directly on the Linux side with std::filesystem, and maps Windows
 * machine paths to Linux ones. MakeTree starts a recursive Fill whose file and folder counters are
 * shared by the whole recursion. Fill places some files in a folder and splits the rest evenly
 * over new subfolders.
 */
#include "common/files/testing/file_tree.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/fs.h"

namespace files_testing {

std::string LinuxPathOf(const std::string& windows_path) {
  std::u16string wide(windows_path.begin(), windows_path.end());
  std::string linux_path;
  if (!plat::WindowsPathToLinux(wide, &linux_path)) {
    std::fprintf(stderr, "cannot map %s\n", windows_path.c_str());
    std::abort();
  }
  return linux_path;
}

namespace {

// Fills the folder with up to `count` files (and folders, when more are needed) and returns the
// bytes written; `made` counts the files made so far and `folders` the folders.
std::uint64_t Fill(const std::filesystem::path& folder, int count, int per_folder, int* made,
                   int* folders) {
  std::filesystem::create_directories(folder);
  std::uint64_t bytes = 0;
  // When all files fit, they all stay here; otherwise half the slots take files and the rest
  // become subfolders. For example, count 10 with per_folder 4 gives here 2 and 2 subfolders for
  // the other 8.
  const int here = count <= per_folder ? count : per_folder / 2;
  for (int i = 0; i < here; ++i) {
    // Sizes follow from the running file number: file 5 gets 5*977 % 4096 = 789 bytes.
    const std::size_t size = static_cast<std::size_t>((*made * 977) % 4096);
    std::ofstream(folder / ("file" + std::to_string(*made) + ".dat"), std::ios::binary)
        << std::string(size, static_cast<char>('a' + *made % 26));
    bytes += size;
    ++*made;
  }
  int left = count - here;
  const int subfolders = per_folder - here;
  for (int f = 0; left > 0 && f < subfolders; ++f) {
    // Ceiling division over the subfolders still free: with 8 left and 2 free, the first share is
    // 4.
    const int share = (left + (subfolders - f) - 1) / (subfolders - f);
    std::string name = "folder" + std::to_string(++*folders);
    if (*folders % 2 == 0) name += std::string(120, 'l');
    bytes += Fill(folder / name, share, per_folder, made, folders);
    left -= share;
  }
  return bytes;
}

}  // namespace

std::uint64_t MakeTree(const std::string& linux_root, int file_count, int per_folder) {
  int made = 0;
  int folders = 0;
  // A minimum of 4 keeps both halves nonzero. With per_folder 1 and count 2, here would be 0 and
  // the single subfolder would get the same count again, without end.
  return Fill(linux_root, file_count, per_folder < 4 ? 4 : per_folder, &made, &folders);
}

}  // namespace files_testing
