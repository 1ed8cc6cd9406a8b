// Callbacks that C code calls: whatever their work throws stops at the guard, which answers the
// fallback; work that returns normally is answered unchanged.
#include "internal/guard.hpp"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

namespace {

TEST(Guard, ThrowingWorkGivesTheFallbackAndNormalWorkItsAnswer) {
  EXPECT_EQ(platform::guarded("a test callback", 7, [] { return 3; }), 3);
  EXPECT_EQ(platform::guarded("a test callback", 7, []() -> int { throw std::runtime_error("no"); }), 7);
  EXPECT_EQ(platform::guarded("a test callback", 7, []() -> int { throw std::bad_alloc(); }), 7);
  EXPECT_EQ(platform::guarded("a test callback", 7, []() -> int { throw 42; }), 7);  // not even an exception class

  int ran = 0;
  platform::guarded("a test callback", [&] { ++ran; });
  platform::guarded("a test callback", [&] {
    ++ran;
    throw std::string("thrown text");
  });
  EXPECT_EQ(ran, 2);
}

}  // namespace
