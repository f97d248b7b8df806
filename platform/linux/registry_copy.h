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

struct sqlite3;

namespace plat::registry_internal {

// This boot's stamp, never zero; zero when the boot cannot be told.
std::uint64_t BootStamp();

// Marks a new copy, open for writing at fd, as a database without a write-ahead log stamped with
// stamp (in the header's user version and application id, which the registry does not use
// otherwise). false on a failure.
bool SealCopy(int fd, std::uint64_t stamp);

// What the header of the file open at fd tells of it as a copy.
struct CopyHeader {
  bool trusted = false;    // a database stamped with zero or with this boot's stamp: may be read
  bool this_boot = false;  // stamped with this boot's stamp (never zero)
  // SQLite's count of the transactions that changed the file: a copy brought up to date in place
  // counts up, so that a reader knows the file it holds open is no longer what it read.
  std::uint32_t changes = 0;
};
CopyHeader ReadCopyHeader(int fd);

// Whether the file open at fd is a copy this boot may read: a database header stamped with zero
// or with this boot's stamp.
bool CopyTrusted(int fd);

// A copy that is not published any more may be brought up to date in place, and then published
// again. A reader holds a shared lock on the copy it reads for the length of each call; the
// publisher holds an exclusive one while it changes a copy, and changes none that a reader holds.
// Neither waits: a reader that finds the file it opened locked opens the copy anew, and a
// publisher that finds it locked makes a new copy. The locks are open file description locks on
// the bytes below SQLite's own lock bytes, so that SQLite's locks on the same file, from the same
// process or another, never meet them. false when the lock is held elsewhere (or fails).
bool LockCopy(int fd, bool exclusive);
void UnlockCopy(int fd);

// A copy leaves out the values that hold saved passwords (IsUnpublishedValueName, registry.h):
// the copy is read by every user. A new copy has them deleted, with SQLite's secure deletion so
// that no byte of them stays in the file, before anyone else can read it, and is marked in its
// change log (a row of this table number) as a copy that leaves them out; a spare brought up to
// date takes no such value from the database. A copy or spare without the mark (made before
// copies left them out) is neither brought up to date nor counted as current: the next
// publication makes a whole copy.
inline constexpr int kWithheldMarkTable = -2;

// Makes the SQL function unpublished(name) known to the connection: 1 for a value name that the
// copy leaves out, else 0. false on a failure.
bool InstallUnpublishedFunction(sqlite3* db);

// Deletes the values the copy leaves out from the new copy at path (sealed, still readable by its
// owner alone) and marks it (above). false on a failure: such a copy must not be published.
bool WithholdUnpublished(const std::string& path);

}  // namespace plat::registry_internal
