// The reserved package name of the agent's own self-update package; package names are compared
// with it without regard to letter case.
#pragma once

inline constexpr char kSelfUpdatePackageId[] = "com.korrimat.launcher.agent";
