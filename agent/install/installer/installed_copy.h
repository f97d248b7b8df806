// A copy of an installed package's committed cache files, taken before the installed version is
// removed for another one, from which it is put back when the other one does not install.
#pragma once

#include <cstdint>
#include <string>

#include "agent/install/records/launch_request.h"

// The committed files ("pkg." and the staged copy's names; no temporary ones) of the request's
// cache entry, copied into a folder of the temporary directory, and the entry's record. The
// folder goes with the object.
class InstalledCopyC {
 public:
  InstalledCopyC() = default;
  ~InstalledCopyC();
  InstalledCopyC(const InstalledCopyC&) = delete;
  InstalledCopyC& operator=(const InstalledCopyC&) = delete;

  // False (and nothing kept) when the entry has no directory or a file cannot be copied.
  bool Take(const LaunchRequestC& installed);
  bool IsTaken() const { return !folder_.empty(); }
  const LaunchRequestC& Record() const { return record_; }
  // The kept copy of the committed description.
  std::string DescriptionPath() const { return folder_ + "\\pkg.osd"; }
  // Copies the files kept into the directory of the request's entry, under their own names.
  bool PutInto(const LaunchRequestC& entry) const;

 private:
  void Drop();

  std::string folder_;
  LaunchRequestC record_;
};
