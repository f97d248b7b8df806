#include "platform/fault.h"

#include <errno.h>
#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <vector>

#include "platform/linux/fault_internal.h"

namespace plat::fault {
namespace {

struct ArmedT {
  std::uint64_t id = 0;
  FaultT fault;
  std::uint64_t passed = 0;  // bytes written through it so far
  std::int32_t hits = 0;
};

struct FaultsT {
  std::mutex lock;
  std::vector<ArmedT> armed;
  std::uint64_t next_id = 1;
  std::atomic<int> count{0};
};

// The layer's own table of armed faults: tests arm them from any thread.
FaultsT& Faults() {
  static FaultsT* faults = new FaultsT();
  return *faults;
}

std::string DescriptorPath(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[PATH_MAX];
  const ssize_t n = ::readlink(link, target, sizeof target);
  return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

// The first armed fault for the site whose path part the path holds; the table's lock is held.
ArmedT* Match(FaultsT& faults, SiteE site, const std::string& path) {
  for (ArmedT& armed : faults.armed) {
    if (armed.fault.site != site || armed.fault.times == 0) continue;
    if (!armed.fault.path_part.empty() && path.find(armed.fault.path_part) == std::string::npos) {
      continue;
    }
    return &armed;
  }
  return nullptr;
}

void Fire(ArmedT* armed) {
  ++armed->hits;
  if (armed->fault.times > 0) --armed->fault.times;
}

int ErrnoOf(KindE kind) { return kind == KindE::kIoError ? EIO : ENOSPC; }

}  // namespace

ScopedFaultC::ScopedFaultC(FaultT fault) {
  FaultsT& faults = Faults();
  std::lock_guard<std::mutex> guard(faults.lock);
  id_ = faults.next_id++;
  faults.armed.push_back(ArmedT{id_, std::move(fault)});
  faults.count.store(static_cast<int>(faults.armed.size()));
}

ScopedFaultC::~ScopedFaultC() {
  FaultsT& faults = Faults();
  std::lock_guard<std::mutex> guard(faults.lock);
  for (auto it = faults.armed.begin(); it != faults.armed.end(); ++it) {
    if (it->id == id_) {
      faults.armed.erase(it);
      break;
    }
  }
  faults.count.store(static_cast<int>(faults.armed.size()));
}

std::int32_t ScopedFaultC::Hits() const {
  FaultsT& faults = Faults();
  std::lock_guard<std::mutex> guard(faults.lock);
  for (const ArmedT& armed : faults.armed) {
    if (armed.id == id_) return armed.hits;
  }
  return 0;
}

bool IsArmed(SiteE site) {
  FaultsT& faults = Faults();
  if (faults.count.load() == 0) return false;
  std::lock_guard<std::mutex> guard(faults.lock);
  for (const ArmedT& armed : faults.armed) {
    if (armed.fault.site == site) return true;
  }
  return false;
}

ssize_t Write(SiteE site, int fd, const void* data, std::size_t count) {
  FaultsT& faults = Faults();
  if (faults.count.load() == 0) return ::write(fd, data, count);
  std::unique_lock<std::mutex> guard(faults.lock);
  ArmedT* armed = Match(faults, site, DescriptorPath(fd));
  if (armed == nullptr) {
    guard.unlock();
    return ::write(fd, data, count);
  }
  // The bytes still allowed through before the fault fires.
  const std::uint64_t allowed =
      armed->passed < armed->fault.after_bytes ? armed->fault.after_bytes - armed->passed : 0;
  if (allowed >= count) {
    const ssize_t n = ::write(fd, data, count);
    if (n > 0) armed->passed += static_cast<std::uint64_t>(n);
    return n;
  }
  if (allowed > 0) {
    // Up to the fault's byte exactly: the caller comes back for the rest and meets the fault.
    const ssize_t n = ::write(fd, data, static_cast<std::size_t>(allowed));
    if (n > 0) armed->passed += static_cast<std::uint64_t>(n);
    return n;
  }
  Fire(armed);
  if (armed->fault.kind == KindE::kShortWrite) {
    // Half of what was asked (at least one byte) goes through, as a pipe or a socket may.
    const std::size_t part = count > 1 ? count / 2 : count;
    const ssize_t n = ::write(fd, data, part);
    if (n > 0) armed->passed += static_cast<std::uint64_t>(n);
    return n;
  }
  errno = ErrnoOf(armed->fault.kind);
  return -1;
}

int Fail(SiteE site, const std::string& path) {
  FaultsT& faults = Faults();
  if (faults.count.load() == 0) return 0;
  std::lock_guard<std::mutex> guard(faults.lock);
  ArmedT* armed = Match(faults, site, path);
  if (armed == nullptr || armed->fault.kind == KindE::kShortWrite) return 0;
  Fire(armed);
  return ErrnoOf(armed->fault.kind);
}

}  // namespace plat::fault
