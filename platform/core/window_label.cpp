#include "platform/window.hpp"

namespace platform {

Result<void> check_new_window_label(std::string_view label, bool taken) {
  if (label.empty()) return fail("A window needs a label");
  // Windows are found by label, so two with one label would make every lookup ambiguous.
  if (taken) return fail("A window labelled `" + std::string(label) + "` already exists");
  return {};
}

}  // namespace platform
