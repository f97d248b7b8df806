// What other areas of the layer need to know of users and groups in Linux terms. Only
// platform/linux/ includes this.
#pragma once

#include <sys/types.h>

#include <optional>

namespace plat {

// The Linux group whose members are administrators (machine.conf's administrators_group), or
// nothing when machine.conf names none or no such group exists.
std::optional<gid_t> AdministratorsGroupId();

}  // namespace plat
