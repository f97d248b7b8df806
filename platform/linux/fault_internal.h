// The layer's side of platform/fault.h: the call sites ask here whether an armed fault acts on
// them.
#ifndef PLATFORM_LINUX_FAULT_INTERNAL_H_
#define PLATFORM_LINUX_FAULT_INTERNAL_H_

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "platform/fault.h"

namespace plat::fault {

// Whether any fault is armed for the site (a copy then takes the buffered road, whose writes
// the fault can act on).
bool IsArmed(SiteE site);

// ::write(fd, data, count) at the site, unless an armed fault matches the descriptor's file: then
// the bytes the fault lets pass are written, and the call fails with the fault's errno (ENOSPC,
// EIO) or, for a short write, returns fewer bytes than asked.
ssize_t Write(SiteE site, int fd, const void* data, std::size_t count);

// For a call that does not write through a descriptor (a registry commit): the errno an armed
// fault for the site and the path makes it fail with, 0 when none.
int Fail(SiteE site, const std::string& path);

}  // namespace plat::fault

#endif  // PLATFORM_LINUX_FAULT_INTERNAL_H_
