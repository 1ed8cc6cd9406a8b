/*
 * Keeps one running process per identifier through a Unix stream socket. claim first calls
 * forward, which connects, checks that the listener runs as the same user, sends the encoded
 * launch and waits for the one-byte acknowledgement. Only when nothing listens does claim remove a
 * leftover socket file and bind its own. The winner owns a shared State holding the listening
 * descriptor, a wake pipe and the accept thread that listen starts; release writes to that pipe,
 * ends the thread and removes the file. listen is only useful after claim returned First.
 */
#include "single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <glib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/file_name.hpp"
#include "internal/guard.hpp"
#include "platform/unique_fd.hpp"
#include "private_folder.hpp"

namespace platform::gtk {

namespace {

// Applied in whole seconds by set_timeouts: a peer that stalls mid-message makes send or recv fail
// instead of blocking the accept loop or a second launch indefinitely.
constexpr int kIoTimeoutMs = 5000;

void set_timeouts(int fd) {
  timeval tv{kIoTimeoutMs / 1000, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// SO_PEERCRED gives the credentials of the process at the other end. The check is made on both
// sides: forward checks the listener, and the accept loop checks each client.
bool peer_is_us(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return false;
  return peer.uid == geteuid();
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL turns a peer that has closed into an EPIPE failure instead of a SIGPIPE that
    // would end the process.
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool read_all(int fd, char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::recv(fd, data, size, 0);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the peer closed before all bytes came; it counts as failure, like an error or a
    // timeout.
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Big-endian: 261 (0x105) is appended as the bytes 00 00 01 05.
void put_u32(std::string& out, std::uint32_t value) {
  const char bytes[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
                         static_cast<char>(value)};
  out.append(bytes, 4);
}

std::optional<std::uint32_t> get_u32(int fd) {
  unsigned char bytes[4];
  if (!read_all(fd, reinterpret_cast<char*>(bytes), 4)) return std::nullopt;
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) | bytes[3];
}

// Each call charges its length against one budget shared by the whole message, before the string
// is allocated, so a peer cannot claim a huge length. With kMaxTextBytes of 1 MiB, arguments of
// 600 KiB and 500 KiB fail on the second.
std::optional<std::string> get_text(int fd, std::uint32_t& budget) {
  auto size = get_u32(fd);
  if (!size || *size > budget) return std::nullopt;
  budget -= *size;
  std::string text(*size, '\0');
  if (!read_all(fd, text.data(), text.size())) return std::nullopt;
  return text;
}

// With XDG_RUNTIME_DIR set to an absolute private folder such as /run/user/N, identifier "app"
// gives /run/user/N/app.sock; otherwise the path is <cache>/app/instance.sock, in a folder made
// private here.
Result<std::filesystem::path> socket_path(const std::string& identifier) {
  // It names a file or a folder of its own in the runtime or cache folder.
  if (!is_plain_name(identifier)) {
    return fail("invalid identifier");
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::filesystem::path path;
  if (runtime != nullptr && *runtime == '/' && is_private_folder(runtime)) {
    path = std::filesystem::path(runtime) / (identifier + ".sock");
  } else {
    // The folder carries the identifier already; a short name keeps within sun_path.
    const auto dir = std::filesystem::path(g_get_user_cache_dir()) / identifier;
    if (auto made = make_private_folder(dir); !made) return made.error();
    path = dir / "instance.sock";
  }
  return path;
}

// A socket address for `path`. A path longer than sun_path (a deep XDG_RUNTIME_DIR or home) is
// reached through an open descriptor of its folder, "/proc/self/fd/N/name", which the kernel
// resolves like the full path; the descriptor must stay open for the bind or connect.
struct SocketAddress {
  sockaddr_un address{};
  UniqueFd folder;
};

Result<SocketAddress> address_of(const std::filesystem::path& path) {
  SocketAddress out;
  out.address.sun_family = AF_UNIX;
  std::string text = path.string();
  // The zero-initialised address supplies the terminating byte, which is why the text must stay
  // below the size of sun_path, not reach it.
  if (text.size() >= sizeof out.address.sun_path) {
    // O_PATH is enough, because the descriptor only serves to resolve the name through /proc.
    out.folder = UniqueFd(::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!out.folder.valid()) return fail("cannot open " + path.parent_path().string());
    text = "/proc/self/fd/" + std::to_string(out.folder.get()) + "/" + path.filename().string();
    // Even through /proc, a long file name can still exceed sun_path.
    if (text.size() >= sizeof out.address.sun_path) return fail("socket name too long: " + path.string());
  }
  std::memcpy(out.address.sun_path, text.c_str(), text.size());
  return out;
}

enum class Connect { Forwarded, NoListener, Failed };

// Returns NoListener only when connect finds no file (ENOENT) or nobody accepting (ECONNREFUSED).
// Any later failure is Failed, so that claim does not take over a socket that someone still holds.
Connect forward(const std::filesystem::path& path, const SecondLaunch& launch) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return Connect::Failed;
  const auto address = address_of(path);
  if (!address) return Connect::Failed;
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address->address), sizeof address->address) != 0) {
    return errno == ECONNREFUSED || errno == ENOENT ? Connect::NoListener : Connect::Failed;
  }
  set_timeouts(fd.get());
  // Checked before the arguments are written, so they never reach a listener run by another user.
  if (!peer_is_us(fd.get())) return Connect::Failed;
  const std::string message = encode_launch(launch);
  if (!write_all(fd.get(), message.data(), message.size())) return Connect::Failed;
  unsigned char ack = 0;
  if (!read_all(fd.get(), reinterpret_cast<char*>(&ack), 1) || ack != kAck) return Connect::Failed;
  return Connect::Forwarded;
}

}  // namespace

// Shared by the owner and the accept thread's lifetime. The flag `released` makes release run its
// work once and makes a later listen do nothing.
struct SingleInstance::State {
  std::mutex mutex;
  std::filesystem::path path;
  UniqueFd listener;
  UniqueFd wake_read;
  UniqueFd wake_write;
  std::thread thread;
  bool released = false;
};

// Example: args {"a"} with cwd "/" encode as 00000001, then 00000001 'a', then 00000001 '/', 14
// bytes in all.
std::string encode_launch(const SecondLaunch& launch) {
  std::string out;
  put_u32(out, static_cast<std::uint32_t>(launch.args.size()));
  for (const auto& arg : launch.args) {
    put_u32(out, static_cast<std::uint32_t>(arg.size()));
    out += arg;
  }
  put_u32(out, static_cast<std::uint32_t>(launch.cwd.size()));
  out += launch.cwd;
  return out;
}

std::optional<SecondLaunch> read_launch(int fd) {
  auto count = get_u32(fd);
  // The count is bounded before any argument is read, so a forged count cannot drive billions of
  // reads.
  if (!count || *count > kMaxArgs) return std::nullopt;
  std::uint32_t budget = kMaxTextBytes;
  SecondLaunch launch;
  for (std::uint32_t i = 0; i < *count; ++i) {
    auto arg = get_text(fd, budget);
    if (!arg) return std::nullopt;
    launch.args.push_back(std::move(*arg));
  }
  auto cwd = get_text(fd, budget);
  if (!cwd) return std::nullopt;
  launch.cwd = std::move(*cwd);
  return launch;
}

Result<SingleInstance::Outcome> SingleInstance::claim(const std::string& identifier, const SecondLaunch& launch,
                                                      std::unique_ptr<SingleInstance>& owner) {
  auto path = socket_path(identifier);
  if (!path) return path.error();
  // Two attempts: another process may bind between our failed connect and our bind.
  for (int attempt = 0; attempt < 2; ++attempt) {
    switch (forward(*path, launch)) {
      case Connect::Forwarded:
        return Outcome::Forwarded;
      case Connect::Failed:
        return fail("a running instance did not take the launch");
      case Connect::NoListener:
        break;
    }
    // A socket file nobody listens on is left over from an ended process.
    struct stat st {};
    // lstat, not stat: a symbolic link at the path is not a socket and ends the claim instead of
    // being followed. Only a socket file is unlinked.
    if (lstat(path->c_str(), &st) == 0) {
      if (!S_ISSOCK(st.st_mode)) return fail(path->string() + " is not a socket");
      ::unlink(path->c_str());
    }
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return fail("cannot create a socket");
    const auto address = address_of(*path);
    if (!address) return address.error();
    // A mask of 077 makes bind create the socket file with access for its owner only; the old mask
    // is restored straight after.
    const mode_t old_mask = ::umask(077);
    const int bound = ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address->address), sizeof address->address);
    ::umask(old_mask);
    if (bound != 0) {
      // Another process bound in the meantime; the next attempt connects to it and forwards.
      if (errno == EADDRINUSE) continue;
      return fail("cannot bind " + path->string());
    }
    if (::listen(fd.get(), 8) != 0) return fail("cannot listen on " + path->string());
    auto state = std::make_shared<State>();
    state->path = *path;
    state->listener = std::move(fd);
    owner.reset(new SingleInstance(std::move(state)));
    return Outcome::First;
  }
  // Reached only when bind met EADDRINUSE on both attempts.
  return fail("another instance is starting");
}

void SingleInstance::listen(std::function<void(SecondLaunch)> on_launch) {
  std::lock_guard lock(state_->mutex);
  // Does nothing after release, on a second call, or when the pipe cannot be made; no error is
  // reported.
  if (state_->released || state_->thread.joinable()) return;
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return;
  state_->wake_read = UniqueFd(pipe_fds[0]);
  state_->wake_write = UniqueFd(pipe_fds[1]);
  // The thread captures the raw descriptors, not State. release wakes it and, unless it runs on
  // that thread, joins it before closing the listener.
  const int listener = state_->listener.get();
  const int wake = state_->wake_read.get();
  state_->thread = std::thread([listener, wake, on_launch = std::move(on_launch)] {
    for (;;) {
      pollfd fds[2] = {{listener, POLLIN, 0}, {wake, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Any event on the wake pipe ends the thread, whether it is the byte release writes or a
      // hangup.
      if (fds[1].revents != 0) return;
      if ((fds[0].revents & POLLIN) == 0) continue;
      UniqueFd peer(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
      // A failed accept, a peer of another user or a malformed message only drops that connection;
      // the loop goes on.
      if (!peer.valid()) continue;
      set_timeouts(peer.get());
      if (!peer_is_us(peer.get())) continue;
      auto launch = read_launch(peer.get());
      if (!launch) continue;
      // The acknowledgement is sent and the connection closed before on_launch runs, so the second
      // process can end without waiting for the work.
      const unsigned char ack = kAck;
      write_all(peer.get(), reinterpret_cast<const char*>(&ack), 1);
      peer.reset();
      // guarded reports a throw from on_launch under this name instead of letting it leave the
      // thread.
      guarded("a second launch", [&] { on_launch(std::move(*launch)); });
    }
  });
}

void SingleInstance::release() {
  // The thread is moved out under the lock and joined outside it, so on_launch can call into this
  // object while release waits.
  std::thread thread;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->released) return;
    state_->released = true;
    if (state_->wake_write.valid()) {
      const char byte = 1;
      (void)!::write(state_->wake_write.get(), &byte, 1);
    }
    thread = std::move(state_->thread);
  }
  if (thread.joinable()) {
    // When release is called from on_launch, it runs on the listener thread, which cannot join
    // itself. The thread is detached instead, and the wake byte already written ends its loop once
    // on_launch returns.
    if (thread.get_id() == std::this_thread::get_id()) thread.detach();
    else thread.join();
  }
  std::lock_guard lock(state_->mutex);
  ::unlink(state_->path.c_str());
  state_->listener.reset();
}

// Dropping the owner stops the thread and removes the socket file, unless release already did so.
SingleInstance::~SingleInstance() { release(); }

}  // namespace platform::gtk
