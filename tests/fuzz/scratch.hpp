#pragma once
// A scratch folder for targets that touch files on every input: in memory (/dev/shm) when the
// system has it, because rewriting a file on a disk takes milliseconds and the fuzzer would
// crawl; otherwise in the temporary folder. Removed with its contents when it goes.
#include <filesystem>
#include <system_error>

#include "scratch_dir.hpp"

namespace fuzz {

class Scratch : public vemra::testing::ScratchDir {
 public:
  Scratch() : ScratchDir(memory_or_temp()) {}

 private:
  static std::filesystem::path memory_or_temp() {
    std::error_code ec;
    const std::filesystem::path shm = "/dev/shm";
    return std::filesystem::is_directory(shm, ec) ? shm : std::filesystem::temp_directory_path();
  }
};

}  // namespace fuzz
