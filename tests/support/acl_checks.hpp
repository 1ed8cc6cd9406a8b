#pragma once
// The command authority's answers to a table of calls, as the tests of who may call what check them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/acl.hpp"

namespace vemra::testing {

// What the page receives for a command its window and address may not use. Spelled out here, not
// taken from the program, so that a changed text is seen.
inline std::string refused(const std::string& key) { return "Command " + key + " not allowed by ACL"; }

struct AclCheck {
  std::string key;
  std::string window;
  std::string url;
  bool allowed;
};

inline void expect_acl_checks(const platform::acl::Authority& authority, const std::vector<AclCheck>& cases) {
  for (const AclCheck& c : cases) {
    SCOPED_TRACE(c.key + " from " + c.window + " at " + c.url);
    const auto result = authority.check(c.key, c.window, c.url);
    EXPECT_EQ(result.ok(), c.allowed);
    if (!result.ok()) {
      EXPECT_EQ(result.message(), refused(c.key));
    }
  }
}

}  // namespace vemra::testing
