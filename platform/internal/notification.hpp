#pragma once
// What every backend checks before it shows a notification.
#include <string_view>

#include "platform/result.hpp"

namespace platform {

// The texts of a notification (the sender's name, the title, the body) must be UTF-8, the only
// encoding the desktop's notification service takes.
[[nodiscard]] Result<void> check_notification_text(std::string_view sender, std::string_view title,
                                                   std::string_view body);

}  // namespace platform
