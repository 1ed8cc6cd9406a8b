// The settings file: arbitrary bytes read by parse() and by load() from a real file. What parses
// writes back to bytes that parse the same; load() equals parse() or, for bytes parse() refuses,
// the defaults.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string_view>

#include "scratch.hpp"
#include "settings.hpp"
#include "url_check.hpp"

namespace {

bool same(const vemra::settings::Settings& a, const vemra::settings::Settings& b) {
  return a.keep_in_background == b.keep_in_background;
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) fuzz::fail("cannot write the scratch settings file", path.native());
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  if (std::fclose(file) != 0 || !written) fuzz::fail("cannot write the scratch settings file", path.native());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // One folder for the whole process; the file in it is overwritten by every input.
  static const fuzz::Scratch dir;
  static const std::filesystem::path file = dir.path() / std::string(vemra::settings::kFileName);

  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto parsed = vemra::settings::parse(bytes);
  if (parsed) {
    const std::string written = vemra::settings::serialize(*parsed);
    const auto reread = vemra::settings::parse(written);
    if (!reread || !same(*reread, *parsed)) fuzz::fail("serialised settings do not parse the same", written);
  }

  write_file(file, bytes);
  const vemra::settings::Settings loaded = vemra::settings::load(dir.path());
  if (!same(loaded, parsed.value_or(vemra::settings::Settings{}))) {
    fuzz::fail("load() differs from parse() of the same bytes", bytes);
  }
  return 0;
}
