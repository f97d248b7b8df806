// Test support for the synchronisation tests: the forked child of platform/testing, under the
// names these tests use.
#pragma once

#include "platform/sync.h"
#include "platform/testing/child_process.h"

namespace plat::sync_test {

inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;

using Channel = plat::testing::ChildChannel;

// A child whose body may be any callable returning its exit status.
class Child : public plat::testing::ChildProcess {
 public:
  template <class Body>
  explicit Child(Body body)
      : plat::testing::ChildProcess(
            [body](const Channel& channel) mutable { return static_cast<int>(body(channel)); }) {}
};

}  // namespace plat::sync_test
