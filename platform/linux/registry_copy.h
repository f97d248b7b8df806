// The seal of the machine hive's published copy, and whether a reader may trust a copy it finds.
//
// A copy is derived data: whenever it is stale, a root process makes it again from the hive. It
// is therefore not synced to disk before it replaces the last one: syncing the whole file was
// most of what a machine write cost, and grew with the hive, while the page cache serves every
// reader the bytes as they were written for as long as the machine runs. What a crash can leave
// under the copy's name (a file cut short or holding zeros, or an older copy that was not on disk
// yet) is told by the stamp in the copy's header: the boot that wrote it. A copy of another boot
// is not read (a reader sees the machine hive as before the first copy), and the first root
// process that opens the machine hive in this boot publishes it anew. Where the boot cannot be
// told, a copy is synced before it is published and its stamp is zero; so are copies made before
// copies carried a stamp: a copy stamped zero is always read.
#pragma once

#include <cstdint>
#include <string>

namespace plat::registry_internal {

// This boot's stamp, never zero; zero when the boot cannot be told.
std::uint64_t BootStamp();

// Marks a new copy, open for writing at fd, as a database without a write-ahead log stamped with
// stamp (in the header's user version and application id, which the registry does not use
// otherwise). false on a failure.
bool SealCopy(int fd, std::uint64_t stamp);

// Whether the file open at fd is a copy this boot may read: a database header stamped with zero
// or with this boot's stamp.
bool CopyTrusted(int fd);

}  // namespace plat::registry_internal
