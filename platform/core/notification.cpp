/*
 * Checks that the sender, title and body of a notification are each valid UTF-8, with one shared
 * message if any is not.
 */
#include "internal/notification.hpp"

#include "platform/text.hpp"

namespace platform {

Result<void> check_notification_text(std::string_view sender, std::string_view title, std::string_view body) {
  if (!text::is_valid_utf8(sender) || !text::is_valid_utf8(title) || !text::is_valid_utf8(body)) {
    return fail("The notification text is not UTF-8");
  }
  return {};
}

}  // namespace platform
