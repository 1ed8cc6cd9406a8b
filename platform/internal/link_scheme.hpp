#pragma once
// Which command-line arguments are links of the application's own schemes: the ones a launch
// hands to the running program, and the ones a restart does not pass on again.
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Whether `arg` is a link of one of `schemes`: the scheme (ASCII case ignored), then ':'.
[[nodiscard]] bool is_link(std::string_view arg, const std::vector<std::string>& schemes);

}  // namespace platform
