#pragma once
// A one-square symbolic icon, as SVG and as the same black square in a 16 x 16 RGBA PNG: what a
// status-bar item needs, for tests that make one (the GTK backend decodes the picture first).
#include <string>

namespace vemra::testing {

inline const std::string kSquareIconSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16"><rect width="16" height="16"/></svg>)";
inline const std::string kSquareIconPng(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x10\x00\x00\x00\x10\x08\x06"
    "\x00\x00\x00\x1f\xf3\xff\x61\x00\x00\x00\x18\x49\x44\x41\x54\x78\xda\x63\x60\x60\x60\xf8\x4f\x21\x1e"
    "\x35\x60\xd4\x80\x51\x03\x86\x87\x01\x00\x9b\xcc\xff\x01\x4a\xe8\x04\xec\x00\x00\x00\x00\x49\x45\x4e"
    "\x44\xae\x42\x60\x82",
    81);

}  // namespace vemra::testing
