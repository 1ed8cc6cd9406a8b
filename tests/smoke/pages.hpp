#pragma once
// Built-in pages for the backend's smoke programs: plain text compressed at start, as the build
// does for the program's own pages.
#include <brotli/encode.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "platform/assets.hpp"
#include "platform/context.hpp"

namespace smoke {

inline std::string compress(const std::string& plain) {
  std::string out(BrotliEncoderMaxCompressedSize(plain.size()) + 16, '\0');
  size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                             reinterpret_cast<const uint8_t*>(plain.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    std::fprintf(stderr, "SMOKE brotli failed\n");
    std::exit(2);
  }
  out.resize(size);
  return out;
}

// The table refers to its bytes in place; they live as long as the process. Added in key order.
struct Pages {
  std::deque<std::string> bytes;
  std::vector<platform::assets::File> files;

  void add(const char* key, const std::string& plain) {
    bytes.push_back(compress(plain));
    files.push_back({key, bytes.back(), plain.size()});
  }
};

// A context whose built-in pages are "/index.html", titled `first`, and "/second.html"; made once
// a program, its pages live as long as the process.
inline platform::Context two_page_context(const std::string& identifier, const std::string& first) {
  static Pages pages;  // sorted by key
  pages.add("/index.html", "<!doctype html><html><head><title>" + first + "</title></head><body>" + first +
                               "</body></html>");
  pages.add("/second.html", "<!doctype html><html><head><title>second</title></head><body>second</body></html>");
  platform::Context context;
  context.product_name = "Vemra";
  context.identifier = identifier;
  context.version_text = "1.0.0";
  context.csp = "default-src 'self'";
  context.assets.files = pages.files;
  return context;
}

}  // namespace smoke
