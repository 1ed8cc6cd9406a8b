#pragma once
// The two clocks the program reads: monotonic for intervals and deadlines, wall for stored times.
// Code takes a `Clocks&` so tests can drive time by hand.
#include <chrono>
#include <mutex>

namespace platform {

class Clocks {
 public:
  virtual ~Clocks() = default;
  [[nodiscard]] virtual std::chrono::steady_clock::time_point monotonic() const = 0;
  [[nodiscard]] virtual std::chrono::system_clock::time_point wall() const = 0;
};

// The real clocks of the system. Stateless; one instance serves the whole process.
[[nodiscard]] inline Clocks& system_clocks() {
  struct System final : Clocks {
    std::chrono::steady_clock::time_point monotonic() const override {
      return std::chrono::steady_clock::now();
    }
    std::chrono::system_clock::time_point wall() const override {
      return std::chrono::system_clock::now();
    }
  };
  static System clocks;
  return clocks;
}

// Clocks that move only when told to; safe to read and move from several threads.
class ManualClocks final : public Clocks {
 public:
  ManualClocks() = default;
  explicit ManualClocks(std::chrono::system_clock::time_point wall) : wall_(wall) {}

  std::chrono::steady_clock::time_point monotonic() const override {
    std::lock_guard lock(mutex_);
    return monotonic_;
  }
  std::chrono::system_clock::time_point wall() const override {
    std::lock_guard lock(mutex_);
    return wall_;
  }

  // Time passes: both clocks move forward together.
  void advance(std::chrono::steady_clock::duration by) {
    std::lock_guard lock(mutex_);
    monotonic_ += by;
    wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(by);
  }

  // The wall clock is set (it may jump either way); the monotonic clock does not move.
  void set_wall(std::chrono::system_clock::time_point to) {
    std::lock_guard lock(mutex_);
    wall_ = to;
  }

 private:
  mutable std::mutex mutex_;
  // Arbitrary fixed starting points, so tests are repeatable.
  std::chrono::steady_clock::time_point monotonic_{std::chrono::hours(1000)};
  std::chrono::system_clock::time_point wall_{std::chrono::sys_days{std::chrono::year{2024} /
                                                                    std::chrono::January / 1}};
};

}  // namespace platform
