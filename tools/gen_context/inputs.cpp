/*
 * Helpers for the context generator's inputs. They read whole files, list folders in sorted order,
 * compress with Brotli, form a CSP SHA-256 source and decode a PNG to RGBA through libpng's
 * simplified API. Each failure comes back as a Result message, and the file and PNG messages name
 * the path.
 */
#include "inputs.hpp"

#include <brotli/encode.h>
#include <png.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/base64.hpp"
#include "platform/crypto.hpp"

namespace gen_context {
namespace fs = std::filesystem;

platform::Result<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return platform::fail("cannot open " + path.string());
  // Reads to end of file. bad() then tells a real read error apart from the end being reached.
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return platform::fail("cannot read " + path.string());
  return bytes;
}

// Only regular files are listed, and folders and other entries are skipped. One error code is
// shared by the iterator and the is_regular_file test, so an error from either stops the loop and
// fails the call.
platform::Result<std::vector<std::string>> list_files(const fs::path& root, bool recursive) {
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return platform::fail("not a folder: " + root.string());
  std::vector<std::string> names;
  auto add = [&](const fs::directory_entry& entry) {
    if (entry.is_regular_file(ec)) {
      names.push_back(entry.path().lexically_relative(root).generic_string());
    }
  };
  if (recursive) {
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
      add(*it);
    }
  } else {
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) add(*it);
  }
  if (ec) return platform::fail("cannot list " + root.string() + ": " + ec.message());
  // std::string ordering compares characters as unsigned bytes, which gives the byte order the
  // callers rely on.
  std::sort(names.begin(), names.end());
  return names;
}

platform::Result<std::string> brotli_compress(const std::string& bytes) {
  std::size_t capacity = BrotliEncoderMaxCompressedSize(bytes.size());
  // A zero bound means the input is too large for Brotli to size its output.
  if (capacity == 0) return platform::fail("file too large to compress");
  std::string out(capacity, '\0');
  std::size_t size = capacity;
  // Maximum quality with a 2^22 window into a buffer of the worst-case size. size comes back as
  // the bytes actually written, and the buffer is cut to that.
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, 22, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    return platform::fail("Brotli compression failed");
  }
  out.resize(size);
  return out;
}

std::string sha256_source(const std::string& bytes) {
  // The raw digest bytes, not a hex string, are base64-encoded and wrapped in single quotes.
  platform::crypto::Sha256Digest digest = platform::crypto::sha256(bytes);
  std::string raw(reinterpret_cast<const char*>(digest.data()), digest.size());
  return "'sha256-" + platform::base64::encode(raw) + "'";
}

platform::Result<Image> decode_png(const fs::path& path) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  // png_image_free may be called at any time and again after libpng has freed the image itself.
  struct Release {
    // Holds the image by reference, so the destructor frees it on every return path, including
    // after a failed begin.
    png_image& image;
    ~Release() { png_image_free(&image); }
  } release{png};
  if (!png_image_begin_read_from_file(&png, path.c_str())) {
    return platform::fail(path.string() + ": " + png.message);
  }
  // The format must be set before PNG_IMAGE_SIZE is computed, because the size depends on it. Four
  // bytes per pixel gives width × height × 4.
  png.format = PNG_FORMAT_RGBA;
  Image image;
  image.width = png.width;
  image.height = png.height;
  image.rgba.resize(PNG_IMAGE_SIZE(png));
  // A row stride of 0 means tightly packed rows from the top. The null background and colormap are
  // allowed because RGBA keeps the alpha channel.
  if (!png_image_finish_read(&png, nullptr, image.rgba.data(), 0, nullptr)) {
    return platform::fail(path.string() + ": " + png.message);
  }
  return image;
}

}  // namespace gen_context
