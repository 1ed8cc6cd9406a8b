#pragma once
// A scratch folder for targets that touch files on every input: in memory (/dev/shm) when the
// system has it, because rewriting a file on a disk takes milliseconds and the fuzzer would
// crawl; otherwise in the temporary folder. Removed with its contents when it goes.
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "url_check.hpp"

namespace fuzz {

class Scratch {
 public:
  Scratch() {
    std::error_code ec;
    const std::filesystem::path shm = "/dev/shm";
    const auto parent = std::filesystem::is_directory(shm, ec) ? shm : std::filesystem::temp_directory_path();
    std::string pattern = (parent / "vemra-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) fail("cannot create a scratch folder", pattern);
    path_ = pattern;
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace fuzz
