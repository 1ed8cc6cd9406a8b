// Build tool: renders an SVG icon to a PNG of a given size, so the program can ship a raster form
// of an icon it keeps as vector art without rendering SVG itself at run time.
//   raster_icon INPUT.svg SIZE OUTPUT.png
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};

int failed(const char* what, const std::unique_ptr<GError, ErrorFree>& error) {
  std::fprintf(stderr, "raster_icon: %s: %s\n", what, error ? error->message : "failed");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s INPUT.svg SIZE OUTPUT.png\n", argv[0]);
    return 2;
  }
  const int size = std::atoi(argv[2]);
  if (size <= 0) {
    std::fprintf(stderr, "raster_icon: bad size \"%s\"\n", argv[2]);
    return 2;
  }
  GError* raw = nullptr;
  std::unique_ptr<GdkPixbuf, ObjectUnref> icon(gdk_pixbuf_new_from_file_at_scale(argv[1], size, size, FALSE, &raw));
  std::unique_ptr<GError, ErrorFree> error(raw);
  if (!icon) return failed(argv[1], error);
  // Written whole or not at all: a half-written PNG must not look up to date to the build.
  const std::string temporary = std::string(argv[3]) + ".tmp";
  raw = nullptr;
  const bool saved = gdk_pixbuf_save(icon.get(), temporary.c_str(), "png", &raw, nullptr) != FALSE;
  error.reset(raw);
  if (!saved || std::rename(temporary.c_str(), argv[3]) != 0) {
    std::remove(temporary.c_str());
    return failed(argv[3], error);
  }
  return 0;
}
