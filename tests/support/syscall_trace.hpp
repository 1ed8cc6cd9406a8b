#pragma once
// The order of system calls that no file ever shows afterwards (a sync before a rename, another
// after it), and what a crash at one of them leaves: the current test runs again in a child under
// strace, and the parent reads the trace or the folder. The child does the work in a folder the
// parent names; the parent checks the calls or what is left.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "rerun_test.hpp"
#include "scratch_dir.hpp"

namespace vemra::testing {

inline constexpr const char* kTracedFolderVariable = "VEMRA_TEST_TRACED_FOLDER";

// In the traced child: the folder to work in. Empty in the parent.
inline std::filesystem::path traced_folder() {
  const char* folder = std::getenv(kTracedFolderVariable);
  return folder ? std::filesystem::path(folder) : std::filesystem::path();
}

// The current test's full name, and its run again as `strace <options> <this test>` with
// traced_folder() set to `folder`.
struct StraceRun {
  std::string name;
  ChildRun run;
};

inline StraceRun rerun_under_strace(std::vector<std::string> options, const std::filesystem::path& folder) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = std::string(info->test_suite_name()) + "." + info->name();
  // LeakSanitizer stops the process's threads with ptrace, which a traced process cannot do.
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string asan_options = std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=0";
  options.insert(options.begin(), "strace");
  options.push_back(std::filesystem::read_symlink("/proc/self/exe").string());
  options.push_back("--gtest_filter=" + name);
  return {name, run_collecting(options,
                               {"GTEST_SHARD_INDEX", "GTEST_TOTAL_SHARDS", "GTEST_OUTPUT", "ASAN_OPTIONS",
                                kTracedFolderVariable},
                               {std::string(kTracedFolderVariable) + "=" + folder.string(), asan_options})};
}

// Runs the current test again as `strace -f -y -e trace=<calls> <this test>` with traced_folder()
// set to `folder`, and returns the trace's lines ("<pid> name(args) = result", descriptors shown
// as "N</path>"). Records a failure, and returns nothing, unless the child ran the test and it
// passed.
inline std::vector<std::string> rerun_traced(const std::string& calls, const std::filesystem::path& folder) {
  const ScratchDir scratch;
  const std::filesystem::path trace = scratch / "trace";
  const auto [name, run] = rerun_under_strace({"-f", "-qq", "-y", "-e", "trace=" + calls, "-o", trace.string()}, folder);
  const bool passed = run.output.find("[       OK ] " + name + " (") != std::string::npos;
  EXPECT_TRUE(run.status == 0 && passed) << "the test, run again under strace, exited with " << run.status << ":\n"
                                         << run.output;
  if (run.status != 0 || !passed) return {};
  std::vector<std::string> lines;
  std::istringstream in(read_bytes(trace));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Runs the current test again with traced_folder() set to `folder`, killed (SIGKILL, as a crash or
// a power cut ends a program) by strace at its first system call `call`. Records a failure unless
// the child was killed so.
inline void rerun_killed_at(const std::string& call, const std::filesystem::path& folder) {
  const auto [name, run] =
      rerun_under_strace({"-f", "-qq", "-o", "/dev/null", "-e", "trace=" + call, "-e", "inject=" + call + ":signal=SIGKILL"},
                         folder);
  const bool finished = run.output.find("[       OK ] " + name + " (") != std::string::npos ||
                        run.output.find("[  FAILED  ] " + name + " (") != std::string::npos;
  EXPECT_TRUE(run.status == -1 && !finished) << "the test, run again to be killed at " << call
                                             << ", exited with " << run.status << ":\n"
                                             << run.output;
}

// The index of the first line at or after `from` that holds every one of `parts`; -1 when none.
inline long find_call(const std::vector<std::string>& lines, const std::vector<std::string>& parts, long from = 0) {
  for (long i = from < 0 ? 0 : from; i < static_cast<long>(lines.size()); ++i) {
    bool all = true;
    for (const auto& part : parts) all = all && lines[static_cast<std::size_t>(i)].find(part) != std::string::npos;
    if (all) return i;
  }
  return -1;
}

}  // namespace vemra::testing
