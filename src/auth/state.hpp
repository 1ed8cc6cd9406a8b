#pragma once
// What the sign-in service keeps in memory between its operations.
#include <cstdint>

namespace vemra::auth {

struct SessionState {
  // Raised by every begin, cancel and sign-out. A completion notes it before its network steps
  // and compares it afterwards: a moved value means its sign-in is no longer the current one.
  // Starts at 0 in every run and is never reset.
  std::uint64_t generation = 0;
};

}  // namespace vemra::auth
