// Faults a test switches on: a full disk, an input/output error or a short write where the layer
// writes a file, and a full disk or an input/output error where it commits a registry change.
// With them a test shows what the code does when the machine fails it, without a broken
// machine. Nothing is armed unless a test arms it; with nothing armed the layer's writes pay one
// atomic load.
//
// A fault names the layer's call site it hits and, for files, the part of the Linux path that
// the written file's path must contain (empty: every file), so that one file or one folder fails
// while the rest of the run goes on. A fault can wait for a number of bytes to pass (the file is
// then cut short exactly there) and can fire a given number of times.
#ifndef PLATFORM_FAULT_H_
#define PLATFORM_FAULT_H_

#include <cstdint>
#include <string>

namespace plat::fault {

enum class KindE {
  kNoSpace,     // the write fails as on a full disk (ERROR_DISK_FULL)
  kIoError,     // the write fails as on a failing disk (EIO beneath: ERROR_GEN_FAILURE for files)
  kShortWrite,  // the write stops short without an error of its own; the caller sees the count
};

// The layer's call sites that a fault can name.
enum class SiteE {
  kFileWrite,       // WriteFile, the C run time's streams and descriptors, private files
  kFileCopy,        // CopyFileW, CopyFileExW and the copies of a search's entries
  kRegistryCommit,  // the commit of a change to a hive (set, create, delete)
};

struct FaultT {
  SiteE site = SiteE::kFileWrite;
  KindE kind = KindE::kNoSpace;
  // Files only: the written file's Linux path must contain this text; empty matches every file.
  std::string path_part;
  // Writes only: the bytes written through this fault before it fires (in all, across calls).
  std::uint64_t after_bytes = 0;
  // How many times it fires; negative: every time.
  std::int32_t times = -1;
};

// Arms a fault for its lifetime; several may be armed, and the one armed first among those that
// match a call is the one that acts on it. Hits() counts the calls it failed or cut short.
class ScopedFaultC {
 public:
  explicit ScopedFaultC(FaultT fault);
  ~ScopedFaultC();
  ScopedFaultC(const ScopedFaultC&) = delete;
  ScopedFaultC& operator=(const ScopedFaultC&) = delete;

  std::int32_t Hits() const;

 private:
  std::uint64_t id_ = 0;
};

}  // namespace plat::fault

#endif  // PLATFORM_FAULT_H_
