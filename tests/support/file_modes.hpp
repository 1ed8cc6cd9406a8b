#pragma once
// Tests of permission faults (unreadable files, read-only or unsearchable folders) need the mode
// bits to stop the process. Root, or any process holding CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH or
// CAP_FOWNER, passes them, so under root such a test runs again in a child without those
// capabilities, the way the end-to-end fault tests start the program.
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>

#include "rerun_test.hpp"

namespace vemra::testing {

// Whether the permission bits bind this process.
inline bool held_to_file_modes() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  const __u32 overrides = CAP_TO_MASK(CAP_DAC_OVERRIDE) | CAP_TO_MASK(CAP_DAC_READ_SEARCH) | CAP_TO_MASK(CAP_FOWNER);
  return (data[0].effective & overrides) == 0;
}

// First line of such a test: `if (vemra::testing::rerun_held_to_file_modes()) return;`. Returns
// false when the permission bits bind this process, which then runs the test itself; otherwise
// the test has run again in a child held to them, its result is recorded here, and it returns true.
inline bool rerun_held_to_file_modes() {
  if (held_to_file_modes()) return false;
  constexpr const char* kMarker = "VEMRA_TEST_CAPABILITIES_DROPPED";
  if (std::getenv(kMarker) != nullptr) {
    ADD_FAILURE() << "setpriv left this process a capability that overrides file permissions";
    return true;
  }
  rerun_current_test({"setpriv", "--inh-caps=-all", "--ambient-caps=-all",
                      "--bounding-set=-dac_override,-dac_read_search,-fowner"},
                     {std::string(kMarker) + "=1"});
  return true;
}

}  // namespace vemra::testing
