#pragma once
// The order of system calls that no file ever shows afterwards (a sync before a rename, another
// after it): the current test runs again in a child under strace, and the parent reads the trace.
// The child does the work in a folder the parent names; the parent checks the calls.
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

// Runs the current test again as `strace -f -y -e trace=<calls> <this test>` with traced_folder()
// set to `folder`, and returns the trace's lines ("<pid> name(args) = result", descriptors shown
// as "N</path>"). Records a failure, and returns nothing, unless the child ran the test and it
// passed.
inline std::vector<std::string> rerun_traced(const std::string& calls, const std::filesystem::path& folder) {
  const ScratchDir scratch;
  const std::filesystem::path trace = scratch / "trace";
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = std::string(info->test_suite_name()) + "." + info->name();
  // LeakSanitizer stops the process's threads with ptrace, which a traced process cannot do.
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string asan_options = std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=0";
  const ChildRun run = run_collecting(
      {"strace", "-f", "-qq", "-y", "-e", "trace=" + calls, "-o", trace.string(),
       std::filesystem::read_symlink("/proc/self/exe").string(), "--gtest_filter=" + name},
      {"GTEST_SHARD_INDEX", "GTEST_TOTAL_SHARDS", "GTEST_OUTPUT", "ASAN_OPTIONS", kTracedFolderVariable},
      {std::string(kTracedFolderVariable) + "=" + folder.string(), asan_options});
  const bool passed = run.output.find("[       OK ] " + name + " (") != std::string::npos;
  EXPECT_TRUE(run.status == 0 && passed) << "the test, run again under strace, exited with " << run.status << ":\n"
                                         << run.output;
  if (run.status != 0 || !passed) return {};
  std::vector<std::string> lines;
  std::istringstream in(read_bytes(trace));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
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
