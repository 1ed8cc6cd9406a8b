#pragma once
// The single-instance guard: a Unix socket named after the application identifier in
// $XDG_RUNTIME_DIR (or a private folder in the cache folder when that is unset). The first
// process listens; a later one sends it its arguments and working directory, waits for the
// acknowledgement and ends. Peers of another user are refused.
//
// Wire format, all integers 32-bit big-endian: argument count, then each argument as length and
// bytes, then the working directory as length and bytes. The answer is one byte, kAck.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.hpp"

namespace platform::gtk {

struct SecondLaunch {
  std::vector<std::string> args;
  std::string cwd;
};

inline constexpr unsigned char kAck = 0x06;

// Limits of one message; a peer that exceeds them is dropped.
inline constexpr std::uint32_t kMaxArgs = 4096;
inline constexpr std::uint32_t kMaxTextBytes = 1u << 20;

class SingleInstance {
 public:
  enum class Outcome {
    First,      // this process holds the socket
    Forwarded,  // a running instance took the launch: end with status 0
  };

  // Connects to a running instance and forwards `launch`, or becomes the first instance.
  // An error means neither could be done (for example an unusable folder); the caller may run
  // without the guard.
  [[nodiscard]] static Result<Outcome> claim(const std::string& identifier, const SecondLaunch& launch,
                                             std::unique_ptr<SingleInstance>& owner);

  // Accepts launches on a thread of its own; on_launch runs on that thread after the peer has
  // been acknowledged.
  void listen(std::function<void(SecondLaunch)> on_launch);

  // Stops listening, closes the socket and removes its file. Idempotent, any thread.
  void release();

  ~SingleInstance();

  struct State;

 private:
  explicit SingleInstance(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// Message encoding, shared by both ends.
[[nodiscard]] std::string encode_launch(const SecondLaunch& launch);
// Reads one message from a connected socket; nullopt on a malformed or oversized one.
[[nodiscard]] std::optional<SecondLaunch> read_launch(int fd);

}  // namespace platform::gtk
