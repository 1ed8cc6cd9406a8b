// The whole invoke path over the fake platform: the program set up as at start-up, the permission
// table of this build with the web app's grant, platform::dispatch and the program's command table.
//
// Input, one field per line:
//   <command name>       any bytes; the seeds hold every real name
//   <window label>       "main", "quick-ask" or anything else
//   <page address>       "@loader", "@bar", "@web<path>" (the web origin plus path) or literal text
//   <arguments>          the rest: JSON text, or raw bytes when the strict reader refuses it
// Every call is answered exactly once, before the call is dropped (the responder's fallback text
// for a dropped call counts as a fault), with JSON a page can read or with a non-empty error.
//
// Commands answered from a task (the probe, the update commands, the queued sign-in commands) run on
// the fake's runner once the call has been dispatched; the probe's HTTP client is a script that finds
// nothing listening.
#include <platform/acl.hpp>
#include <platform/bridge.hpp>
#include <platform/json.hpp>
#include <internal/platform_commands.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app_context.hpp"
#include "auth/outbox.hpp"
#include "commands.hpp"
#include "web_origin.hpp"
#include "fake_app.hpp"
#include "startup.hpp"
#include "quick_ask.hpp"
#include "scripted_http.hpp"
#include "scratch.hpp"
#include "settings.hpp"
#include "url_check.hpp"

namespace {

// After this many inputs the fake is built afresh, so its logs of what happened stay small.
constexpr int kRebuildEvery = 20000;

// The program as set up at start-up, with the authority a backend would hold.
struct Program {
  explicit Program(const fuzz::Scratch& folder) : root(folder) {}

  const fuzz::Scratch& root;
  std::unique_ptr<fake::FakeApp> app;
  std::shared_ptr<platform::acl::Authority> authority;
  std::filesystem::path settings_file;
  int uses = 0;

  void build() {
    app.reset();
    std::filesystem::remove_all(root.path() / "app");
    app = std::make_unique<fake::FakeApp>(root.path() / "app");
    app->set_http_factory([] { return fake::ScriptedHttp().client(); });
    if (auto done = vemra::setup(*app); !done) fuzz::fail("setup failed", done.message());
    auto context = vemra::app_context::build(vemra::app_context::generated());
    if (!context) fuzz::fail("the generated context does not build", context.message());
    authority = context->authority;
    for (const auto& capability : app->capabilities()) {
      if (auto added = authority->add_capability(capability); !added) fuzz::fail("grant failed", added.message());
    }
    auto dir = vemra::commands::config_dir(*app);
    if (!dir) fuzz::fail("no configuration folder", dir.message());
    settings_file = dir.value() / std::string(vemra::settings::kFileName);
    uses = 0;
  }

  // What one call may leave behind for the next: the setting, the outboxes, the windows' state.
  void reset() {
    if (++uses > kRebuildEvery) build();
    std::error_code ec;
    std::filesystem::remove(settings_file, ec);
    (void)app->state<vemra::QuickAskOutbox>()->take();
    (void)app->state<vemra::auth::AuthOutbox>()->take();
    app->fake_window("main")->set_visible(true);
    app->fake_window("quick-ask")->set_visible(false);
  }
};

Program& program() {
  // The folder goes at exit; the program is never destroyed (nothing needs its destructor).
  static const fuzz::Scratch root;
  static Program* p = [] {
    auto* made = new Program(root);
    made->build();
    return made;
  }();
  return *p;
}

std::string_view next_line(std::string_view& rest) {
  const auto end = rest.find('\n');
  const std::string_view line = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
  return line;
}

std::string page_address(std::string_view field) {
  if (field == "@loader") return "vemra://localhost/index.html";
  if (field == "@bar") return "vemra://localhost/quick-ask.html";
  if (field.starts_with("@web")) return vemra::config::web_origin().href() + std::string(field.substr(4));
  return std::string(field);
}

struct Answers {
  std::mutex mutex;
  int count = 0;
  std::optional<platform::Answer> first;

  int seen() {
    std::lock_guard lock(mutex);
    return count;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Program& p = program();
  p.reset();

  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const std::string command(next_line(rest));
  const std::string label(next_line(rest));
  const std::string address = page_address(next_line(rest));
  platform::args::CallArgs call_args;
  if (auto parsed = platform::json::parse_strict(rest)) {
    call_args.body = std::move(parsed).value();
  } else {
    call_args.body = platform::args::RawBytes{std::string(rest)};
  }
  if (auto* window = p.app->fake_window(label)) window->set_url(address);

  auto answers = std::make_shared<Answers>();
  {
    platform::Invoke call{command, std::move(call_args), label, platform::Responder([answers](platform::Answer a) {
                            std::lock_guard lock(answers->mutex);
                            if (++answers->count == 1) answers->first = std::move(a);
                          })};
    platform::dispatch(*p.authority, vemra::commands::invoke, platform::platform_commands::invoke, *p.app, call,
                       address);
    // Tasks first (they may post to the main thread), then the main thread's posted work.
    p.app->background_tasks().run_pending();
    p.app->run_main_tasks();
    if (answers->seen() == 0) fuzz::fail("the call was not answered", command);
  }
  // Dropping the call must not answer it a second time.
  std::lock_guard lock(answers->mutex);
  if (answers->count != 1) fuzz::fail("the sink was not called exactly once", command);
  const platform::Answer& got = *answers->first;
  if (got.ok) {
    if (!platform::json::parse_strict(got.json)) fuzz::fail("the answer is not JSON", got.json);
  } else {
    if (got.json.empty()) fuzz::fail("an error without text", command);
    if (got.json == platform::kNoAnswerText) fuzz::fail("the command dropped its call unanswered", command);
  }
  return 0;
}
