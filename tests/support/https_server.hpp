#pragma once
// Runs tests/support/https_server.py on 127.0.0.2 for the life of the object.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "internal/curl_http.hpp"

// The servers' certificate comes from the test CA, which only test builds add to the built-in
// roots: a test that talks to one skips itself in a build without it.
#define REQUIRE_TEST_CA()                                                                   \
  do {                                                                                      \
    if (!platform::builtin_roots_include_extra_ca()) {                                      \
      GTEST_SKIP() << "this build's built-in roots hold no test CA (VEMRA_EXTRA_CA_FILE empty)"; \
    }                                                                                       \
  } while (false)

namespace vemra::testing {

class HttpsServer {
 public:
  // `mode` as the script takes it, e.g. {"status", "503"}, {"stall"}, {"echo"}.
  explicit HttpsServer(const std::vector<std::string>& mode) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> argv = {"python3", VEMRA_SOURCE_DIR "/tests/support/https_server.py"};
    argv.insert(argv.end(), mode.begin(), mode.end());
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      std::vector<char*> raw;
      for (auto& a : argv) raw.push_back(a.data());
      raw.push_back(nullptr);
      execvp("python3", raw.data());
      _exit(127);
    }
    close(out[1]);
    std::string line;
    char c = 0;
    while (read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    close(out[0]);
    if (line.empty()) {
      stop();
      throw std::runtime_error("test HTTPS server did not start");
    }
    port_ = static_cast<std::uint16_t>(std::stoul(line));
  }
  ~HttpsServer() { stop(); }
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  [[nodiscard]] std::uint16_t port() const { return port_; }
  // "https://127.0.0.2:<port>" (no trailing slash).
  [[nodiscard]] std::string origin() const { return "https://127.0.0.2:" + std::to_string(port_); }

 private:
  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

// A port on 127.0.0.2 that nothing listens on (free when probed; closed again at once).
inline std::uint16_t unused_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.2", &addr.sin_addr);
  socklen_t len = sizeof addr;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (fd >= 0) close(fd);
    throw std::runtime_error("no free port");
  }
  close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace vemra::testing
