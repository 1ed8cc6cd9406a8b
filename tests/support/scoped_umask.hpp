#pragma once
// The process's umask for one scope: what a new file's mode depends on, and a kept mode must not.
#include <sys/stat.h>
#include <sys/types.h>

namespace vemra::testing {

class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

}  // namespace vemra::testing
