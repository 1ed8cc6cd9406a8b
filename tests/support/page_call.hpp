#pragma once
// One call from a page through the dispatch both backends use (the program's command table and
// the platform's), answered once; returns what the page receives. A command answered from a task
// is answered once the fake's background tasks have run.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "commands.hpp"
#include "fake_app.hpp"
#include "platform/acl.hpp"
#include "platform/app.hpp"
#include "platform/bridge.hpp"
#include "internal/platform_commands.hpp"

namespace vemra::testing {

inline platform::Answer page_call(const platform::acl::Authority& authority, fake::FakeApp& app,
                                  const std::string& window, const std::string& url, const std::string& command,
                                  nlohmann::ordered_json args = nlohmann::ordered_json::object()) {
  platform::Answer got{false, "<no answer>"};
  int answers = 0;
  {
    platform::Invoke invoke{command, platform::args::CallArgs{std::move(args)}, window,
                            platform::Responder([&](platform::Answer a) {
                              got = std::move(a);
                              ++answers;
                            })};
    platform::dispatch(authority, vemra::commands::invoke, platform::platform_commands::invoke, app, invoke, url);
  }
  app.background_tasks().run_pending();
  EXPECT_EQ(answers, 1) << command;
  return got;
}

}  // namespace vemra::testing
