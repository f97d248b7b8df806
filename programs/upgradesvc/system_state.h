// The system state that the upgrade agent announces to the suite's other programs: 1 (busy) while
// it removes older products, 0 afterwards. The state is kept in the named shared memory block
// "KRSystemState" (4 bytes), which every user may read and only its maker (root) writes, and
// announced by the window message registered under the same name, both parameters 0; the
// receivers read the block when the message comes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/fs.h"

class SimpleSemaphoreC;

inline constexpr char kSystemStateName[] = "KRSystemState";
// The lock that serialises the making of a block between processes: this prefix and its name.
inline constexpr char kSharedMemoryLockPrefix[] = "VLD.SharedMemoryC.";

// A named block of shared memory, opened or made (zero-filled) under its lock. A new block is
// readable by every user; writing it stays with its maker. Unmapped (null address) when the lock
// or the block cannot be had.
class SharedMemoryC {
 public:
  SharedMemoryC(const std::string& name, std::size_t size);
  ~SharedMemoryC();
  SharedMemoryC(const SharedMemoryC&) = delete;
  SharedMemoryC& operator=(const SharedMemoryC&) = delete;

  void* Address() const { return address_; }
  std::size_t Size() const { return size_; }
  // The name the block has in the namespaces: "Global\" in front on the NT family before
  // version 6.
  static std::string MappingName(const std::string& name);

 private:
  void* address_ = nullptr;
  std::size_t size_;
  plat::HANDLE mapping_ = nullptr;
  std::unique_ptr<SimpleSemaphoreC> lock_;
};

// The process's system-state block, made on the first broadcast and kept until the object goes
// (the program's entry keeps it for the whole run).
class SystemStateC {
 public:
  SystemStateC();
  ~SystemStateC();
  SystemStateC(const SystemStateC&) = delete;
  SystemStateC& operator=(const SystemStateC&) = delete;

  // Stores the state in the block (when it could be made) and posts the registered message to
  // every top-level window. False when the message could not be registered or sent.
  bool Broadcast(std::uint32_t state);
  const SharedMemoryC* Block() const { return block_.get(); }

 private:
  std::unique_ptr<SharedMemoryC> block_;
};
