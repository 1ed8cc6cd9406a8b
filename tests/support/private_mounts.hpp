#pragma once
// Tests of mount points (a read-only bind mount over a folder, a folder that is a mount point) run
// again in a child with a mount namespace of its own, where the test may mount over its scratch
// folders and nothing it mounts reaches the rest of the system. A user other than root gets a
// user namespace too, in which it may mount.
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "rerun_test.hpp"

namespace vemra::testing {

// First line of such a test: `if (vemra::testing::rerun_with_private_mounts()) return;`. Returns
// false in the child, which runs the test; otherwise the test has run again in that child, its
// result is recorded here, and it returns true.
inline bool rerun_with_private_mounts() {
  constexpr const char* kMarker = "VEMRA_TEST_PRIVATE_MOUNTS";
  if (std::getenv(kMarker) != nullptr) return false;
  std::vector<std::string> wrapper = {"unshare", "--mount", "--propagation", "private"};
  if (::geteuid() != 0) wrapper.insert(wrapper.begin() + 1, {"--user", "--map-root-user"});
  rerun_current_test(wrapper, {std::string(kMarker) + "=1"});
  return true;
}

}  // namespace vemra::testing
