#pragma once
// Running the current test again in a child process started through a wrapper that changes what
// the child may do (file-access capabilities dropped, a private session bus). The child's result
// is this test's result: it fails here unless the child ran the test and the test passed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace vemra::testing {

struct ChildRun {
  int status = -1;  // exit status, or -1 when the child did not start or did not exit normally
  std::string output;  // stdout and stderr together
};

// Runs argv (argv[0] looked up in PATH) with this process's environment less `drop` (variable
// names) plus `add` ("NAME=value"), collecting everything it writes.
inline ChildRun run_collecting(const std::vector<std::string>& argv, const std::vector<std::string>& drop,
                               const std::vector<std::string>& add) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    bool dropped = false;
    for (const auto& d : drop) dropped = dropped || d == name;
    if (!dropped) env.push_back(entry);
  }
  env.insert(env.end(), add.begin(), add.end());
  std::vector<char*> raw_env;
  for (auto& e : env) raw_env.push_back(e.data());
  raw_env.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> raw_args;
  for (auto& a : args) raw_args.push_back(a.data());
  raw_args.push_back(nullptr);

  ChildRun run;
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, raw_args[0], &actions, nullptr, raw_args.data(), raw_env.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (spawned != 0) {
    ::close(pipe_fds[0]);
    run.output = "could not start " + argv[0] + ": " + std::strerror(spawned);
    return run;
  }
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) != 0;) {
    if (n > 0) run.output.append(buffer, static_cast<size_t>(n));
    else if (errno != EINTR) break;
  }
  ::close(pipe_fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  return run;
}

// Runs the current test again as `wrapper... <this executable> --gtest_filter=<this test>`, with
// `add` in the child's environment. Sharding and report-file settings stay out of the child, so
// it runs exactly this one test and writes no report over this process's.
inline void rerun_current_test(std::vector<std::string> wrapper, const std::vector<std::string>& add) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = std::string(info->test_suite_name()) + "." + info->name();
  wrapper.push_back(std::filesystem::read_symlink("/proc/self/exe").string());
  wrapper.push_back("--gtest_filter=" + name);
  const ChildRun run = run_collecting(wrapper, {"GTEST_SHARD_INDEX", "GTEST_TOTAL_SHARDS", "GTEST_OUTPUT"}, add);
  // A child that skipped the test, or ran none, prints no OK line for it.
  const bool passed = run.output.find("[       OK ] " + name + " (") != std::string::npos;
  EXPECT_TRUE(run.status == 0 && passed) << "the test, run again through " << wrapper.front()
                                         << ", exited with " << run.status << ":\n"
                                         << run.output;
}

}  // namespace vemra::testing
