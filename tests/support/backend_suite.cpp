/*
 * Defines each case of the backend suite as a function over App, Driver and Findings, and lists
 * them in cases(). A case drives the backend only through App, waits for its asynchronous work
 * only through Driver::wait_until, and writes each mismatch to Findings as one line instead of
 * stopping. Small helpers build the window and status-bar configs and turn results into comparable
 * strings. Most window cases close what they made through close_and_wait, so a label is free for a
 * later case.
 */
#include "backend_suite.hpp"

#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <thread>
#include <utility>

#include "platform/bridge.hpp"
#include "platform/menu.hpp"
#include "platform/window.hpp"
#include "square_icon.hpp"

namespace backend_suite {

namespace {

using platform::App;
using platform::MenuEntry;
using platform::Window;
using platform::WindowEvent;

// Held as a std::string so Findings::equal can compare each refused operation's message against it
// directly.
const std::string kUnavailable(platform::kWindowUnavailableText);

using vemra::testing::kSquareIconPng;
using vemra::testing::kSquareIconSvg;

// Every window's title is "Vemra suite " plus its label, which is what Driver::built_windows
// counts by: label "suite-race" gives the title "Vemra suite suite-race" checked in
// window_labels_off_main.
platform::WindowConfig window_config(const std::string& label, const std::string& page = kFirstPage) {
  platform::WindowConfig config;
  config.label = label;
  config.page = page;
  config.title = "Vemra suite " + label;
  config.size = {320, 200};
  return config;
}

// Every status-bar item the suite makes shares this id, icon pair and tooltip and differs only in
// its menu; one_tray_item overwrites the id afterwards to try refused ones.
platform::TrayConfig tray_config(platform::Menu menu) {
  return platform::TrayConfig{"vemra-suite", kSquareIconSvg, kSquareIconPng, "Vemra suite", std::move(menu)};
}

// An error becomes "error " plus its message, so a failed url() can never compare equal to an
// address such as "about:blank".
std::string answer(const platform::Result<std::string>& url) { return url ? *url : "error " + url.message(); }

// Checks the list app.windows() returns, apart from the look-up by label, because a window could
// be found one way and not the other; the close and gone cases check both.
bool listed(App& app, const std::string& label) {
  for (const auto& window : app.windows()) {
    if (window->label() == label) return true;
  }
  return false;
}

// Closes a window the case made and waits until it is gone.
bool close_and_wait(App& app, Driver& driver, const std::string& label) {
  // A label with no window counts as already gone, so this answers true without waiting.
  auto window = app.window(label);
  if (!window) return true;
  (void)window->close();
  // False when the window is still found after the driver's time limit; callers record that as a
  // finding.
  return driver.wait_until([&] { return app.window(label) == nullptr; });
}

// A label is needed, and taken while its window lives; free again once it has gone.
void window_labels(App& app, Driver& driver, Findings& f) {
  // The empty label must be refused with exactly this text, before any window is built.
  f.refused(app.create_window(window_config("")), "A window needs a label", "an empty label");
  f.accepted(app.create_window(window_config("suite-labels")), "a new label");
  auto first = app.window("suite-labels");
  f.expect(first != nullptr && first->label() == "suite-labels", "the window is found by its label");
  f.refused(app.create_window(window_config("suite-labels")), "A window labelled `suite-labels` already exists",
            "a label in use");
  // Compares handles, so a refused duplicate that replaced the first window's entry would fail
  // here.
  f.expect(app.window("suite-labels") == first, "the first window keeps its label");
  f.expect(close_and_wait(app, driver, "suite-labels"), "the window goes once closed");
  f.accepted(app.create_window(window_config("suite-labels")), "the label of a window gone");
  // The handle must differ from the old one: the label now belongs to a freshly built window.
  f.expect(app.window("suite-labels") != nullptr && app.window("suite-labels") != first,
           "a new window holds the label");
}

// Two windows asked for with one label from another thread: one is built, however late the
// backend builds them.
void window_labels_off_main(App& app, Driver& driver, Findings& f) {
  // Shared, not local, because the posted callback holds it and may still run after this case
  // returns if the wait below times out.
  auto marker = std::make_shared<std::atomic<bool>>(false);
  std::thread([&app, marker] {
    // Both calls come from a thread other than the main one and are joined before any waiting;
    // their results are ignored, since only the count of built windows matters.
    for (int i = 0; i < 2; ++i) (void)app.create_window(window_config("suite-race"));
    // Runs after both builds, wherever the backend runs them.
    app.post_to_main([marker] { *marker = true; });
  }).join();
  f.expect(driver.wait_until([&] { return marker->load(); }), "the work posted after both calls runs");
  f.expect(app.window("suite-race") != nullptr, "a window holds the label");
  // built_windows counts windows the backend built even if they were never listed, so a duplicate
  // built and then dropped still shows as 2 here.
  f.expect(driver.built_windows("Vemra suite suite-race") == 1, "one window was built");
  (void)close_and_wait(app, driver, "suite-race");
}

// close() is a close request, as the user's: the program may keep the window open.
void close_request(App& app, Driver& driver, Findings& f) {
  // Shared with the handler, which stays installed in the driver until it is cleared at the end of
  // this case.
  auto events = std::make_shared<std::vector<std::string>>();
  auto keep = std::make_shared<bool>(true);
  driver.on_window_event([events, keep](Window& window, WindowEvent& event) {
    if (window.label() != "suite-close") return;
    if (event.kind == WindowEvent::Kind::CloseRequested) {
      events->push_back("close requested");
      // While *keep is true every close request is refused, so the first close() must leave the
      // window alive.
      event.prevent_close = *keep;
    } else if (event.kind == WindowEvent::Kind::Destroyed) {
      events->push_back("destroyed");
    }
  });
  f.accepted(app.create_window(window_config("suite-close")), "the window");
  auto window = app.window("suite-close");
  // Returning f.expect(...) records the finding and ends the case, as nothing below can run
  // without the window.
  if (!window) return f.expect(false, "the window is there");

  f.accepted(window->close(), "a close kept");
  f.expect(driver.wait_until([&] { return !events->empty(); }), "the close request reaches the program");
  // An exact match, so a Destroyed event arriving despite the kept close fails this check.
  f.expect(*events == std::vector<std::string>{"close requested"}, "kept open: no destruction");
  f.expect(app.window("suite-close") == window && listed(app, "suite-close"), "kept open: still listed");
  f.accepted(window->is_visible(), "kept open: still answering");

  *keep = false;
  f.accepted(window->close(), "a close let through");
  f.expect(driver.wait_until([&] { return app.window("suite-close") == nullptr; }), "let through: the window goes");
  // Events accumulate over both closes: the kept request, the let-through request, then the
  // destruction.
  f.expect(*events == std::vector<std::string>{"close requested", "close requested", "destroyed"},
           "let through: a second request, then the destruction");
  f.expect(!listed(app, "suite-close"), "let through: no longer listed");
  // Cleared so window events from later cases do not reach this case's vectors.
  driver.on_window_event(nullptr);
}

// url() is the committed document's address: the initial empty document's until the first page
// commits, and the old page's until a navigation commits.
void url_before_commit(App& app, Driver& driver, Findings& f) {
  // page_address gives a built-in page's full address, the form url() answers with once that page
  // commits.
  const std::string first = platform::page_address(kFirstPage);
  const std::string second = platform::page_address(kSecondPage);
  f.accepted(app.create_window(window_config("suite-url")), "the window");
  auto window = app.window("suite-url");
  if (!window) return f.expect(false, "the window is there");
  // Asked right after creation, before the driver has let the backend run, so no page can have
  // committed yet.
  f.equal(answer(window->url()), "about:blank", "before the first commit");
  f.expect(driver.wait_until([&] { return answer(window->url()) == first; }), "the first page commits");
  f.equal(answer(window->url()), first, "after the first commit");

  f.accepted(window->navigate(second), "a navigation");
  // Asked at once after navigate(): until the new page commits, url() must still answer the first
  // page.
  f.equal(answer(window->url()), first, "before the navigation commits");
  f.expect(driver.wait_until([&] { return answer(window->url()) == second; }), "the navigation commits");
  f.equal(answer(window->url()), second, "after the navigation commits");
  (void)close_and_wait(app, driver, "suite-url");
}

// A handle kept past its window's end refuses everything with "Window unavailable"; argument
// checks still come first.
void gone_window(App& app, Driver& driver, Findings& f) {
  f.accepted(app.create_window(window_config("suite-gone")), "the window");
  auto window = app.window("suite-gone");
  if (!window) return f.expect(false, "the window is there");
  f.expect(close_and_wait(app, driver, "suite-gone"), "the window goes once closed");
  f.expect(!listed(app, "suite-gone"), "no longer listed");
  f.equal(window->label(), "suite-gone", "the handle keeps its label");

  // Maps any result type to "(accepted)" or its message, so every operation below can share one
  // comparison.
  const auto text = [](const auto& result) { return result ? std::string("(accepted)") : result.message(); };
  // Stays valid for the lambdas below because `window` keeps the handle alive for the whole case.
  Window& w = *window;
  const std::vector<std::pair<const char*, std::function<std::string()>>> operations = {
      {"show", [&] { return text(w.show()); }},
      {"hide", [&] { return text(w.hide()); }},
      {"unminimize", [&] { return text(w.unminimize()); }},
      {"set_focus", [&] { return text(w.set_focus()); }},
      {"close", [&] { return text(w.close()); }},
      {"is_visible", [&] { return text(w.is_visible()); }},
      {"set_position", [&] { return text(w.set_position({10, 10})); }},
      {"set_size", [&] { return text(w.set_size({300, 200})); }},
      {"outer_size", [&] { return text(w.outer_size()); }},
      {"scale_factor", [&] { return text(w.scale_factor()); }},
      {"eval", [&] { return text(w.eval("1")); }},
      {"navigate", [&] { return text(w.navigate(platform::page_address(kSecondPage))); }},
      {"url", [&] { return text(w.url()); }},
      {"emit", [&] { return text(w.emit("suite:event", nullptr)); }},
      {"listen", [&] { return text(w.listen("suite:event", 1)); }},
      {"unlisten", [&] { return text(w.unlisten("suite:event", 1)); }},
      {"inner_size", [&] { return text(w.inner_size()); }},
      {"inner_position", [&] { return text(w.inner_position()); }},
      {"outer_position", [&] { return text(w.outer_position()); }},
      {"is_focused", [&] { return text(w.is_focused()); }},
      {"is_maximized", [&] { return text(w.is_maximized()); }},
      {"is_minimized", [&] { return text(w.is_minimized()); }},
      {"is_fullscreen", [&] { return text(w.is_fullscreen()); }},
      {"title", [&] { return text(w.title()); }},
      {"theme", [&] { return text(w.theme()); }},
      {"toggle_maximize", [&] { return text(w.toggle_maximize()); }},
      {"start_dragging", [&] { return text(w.start_dragging()); }},
      {"set_background_color", [&] { return text(w.set_background_color(platform::Rgba{1, 2, 3, 255})); }},
      {"set_theme", [&] { return text(w.set_theme(platform::Theme::Dark)); }},
  };
  // Each operation on the dead handle must answer exactly the unavailable text; the name in the
  // finding says which one did not.
  for (const auto& [name, run] : operations) f.equal(run(), kUnavailable, std::string("gone: ") + name);
  // A bad argument is answered as such before the window is looked for.
  f.refused(w.navigate("second.html"), "Invalid URL", "gone: a relative navigation");
  f.refused(w.emit("a b", nullptr), "invalid event name `a b`", "gone: a bad event name");
}

// A live window refuses arguments no backend can act on, each with its reason, and takes the
// nearest ones that it can.
void window_arguments(App& app, Driver&, Findings& f) {
  f.accepted(app.create_window(window_config("suite-arguments")), "the window");
  auto window = app.window("suite-arguments");
  if (!window) return f.expect(false, "the window is there");
  Window& w = *window;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (const auto& [size, what] : std::vector<std::pair<platform::LogicalSize, std::string>>{
           {{0, 200}, "zero wide"}, {{300, 0.4}, "under a pixel high"}, {{100001, 200}, "too wide"},
           {{nan, 200}, "NaN wide"}, {{300, inf}, "infinitely high"}, {{-300, 200}, "negative"}}) {
    // Together with the accepted case below, this shows lengths from 1 to 100000 are taken: 0, 0.4
    // and 100001 fall outside, as do NaN, infinity and negatives.
    f.refused(w.set_size(size), "Invalid window size", "size " + what);
  }
  f.accepted(w.set_size({1, 100000}), "the smallest and largest lengths");
  for (const auto& [position, what] : std::vector<std::pair<platform::LogicalPosition, std::string>>{
           {{nan, 0}, "NaN x"}, {{0, -inf}, "infinite y"}}) {
    f.refused(w.set_position(position), "Invalid window position", "position " + what);
  }
  // Unlike sizes, negative coordinates are valid: only NaN and infinite positions are refused.
  f.accepted(w.set_position({-40, -40}), "a place partly off the screen");
  f.refused(w.navigate("second.html"), "Invalid URL", "a relative navigation");
  f.refused(w.emit("", nullptr), "invalid event name ``", "an empty event name");
  f.accepted(w.emit("suite:event", nullptr), "an event nobody listens to");
}

// One status-bar item per application, with an id that names one file; nothing to change while
// there is none.
void one_tray_item(App& app, Driver&, Findings& f) {
  // Every tray operation before an item exists must answer with this text.
  const std::string none(platform::kNoTrayText);
  f.refused(app.set_tray_tooltip("Tip"), none, "a tooltip before the item");
  f.refused(app.set_tray_item("suite-a", "A", true), none, "an entry before the item");
  // An id names one file, so the empty id and ids containing a slash are refused.
  for (const std::string id : {"", "suite/tray", "/"}) {
    auto config = tray_config({MenuEntry::item("suite-a", "A")});
    config.id = id;
    f.refused(app.create_tray(std::move(config), nullptr), "Invalid status-bar item id", "the id `" + id + "`");
  }
  // A refused creation must leave no item behind that later calls could reach.
  f.refused(app.set_tray_tooltip("Tip"), none, "a tooltip after refused items");
  f.accepted(app.create_tray(tray_config({MenuEntry::item("suite-a", "A")}), nullptr), "the item");
  f.refused(app.create_tray(tray_config({MenuEntry::item("suite-b", "B")}), nullptr),
            "The status-bar item exists already", "a second item");
  f.accepted(app.set_tray_tooltip("Tip"), "its tooltip");
  f.accepted(app.set_tray_item("suite-a", "A 2", false), "its entry");
  // The refused second item's entries must not have been merged into the first one's menu.
  f.refused(app.set_tray_item("suite-b", "B", true), platform::no_tray_item_text("suite-b"),
            "an entry of the refused second item");
}

// A status-bar item asked for from another thread while the backend is busy past the caller's
// wait: made after all, it is the one item, and its entries can be changed.
void tray_made_late(App& app, Driver& driver, Findings& f) {
  // Local and captured by reference; the thread is joined below, before this case returns.
  std::atomic<bool> answered = false;
  std::thread caller([&] {
    (void)app.create_tray(tray_config({MenuEntry::item("suite-a", "A")}), nullptr);
    answered = true;
  });
  // Busy here until the caller has its answer: a backend that waits for this thread gives up first.
  while (!answered) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The caller has returned here, possibly before the item was built.
  caller.join();
  // Retried while the driver lets the backend run, until the late-built item exists and accepts
  // the change or the time limit passes.
  f.expect(driver.wait_until([&] { return static_cast<bool>(app.set_tray_item("suite-a", "A 2", false)); }),
           "the item made late takes a change of its entry");
  // The item made late counts as the one item, so a second is refused as usual.
  f.refused(app.create_tray(tray_config({MenuEntry::item("suite-b", "B")}), nullptr),
            "The status-bar item exists already", "a second item");
}

// Items inside submenus, at any depth, are the item's lines like those at the top.
void nested_tray_entries(App& app, Driver&, Findings& f) {
  // Three levels: a top item, a submenu with an item and a separator, and a submenu inside that.
  auto menu = platform::Menu{
      MenuEntry::item("suite-top", "Top"),
      MenuEntry::submenu("More", {MenuEntry::item("suite-inner", "Inner"), MenuEntry::separator(),
                                  MenuEntry::submenu("Deeper", {MenuEntry::item("suite-deepest", "Deepest")})}),
  };
  f.accepted(app.create_tray(tray_config(std::move(menu)), [](const std::string&) {}), "a menu with submenus");
  f.accepted(app.set_tray_item("suite-top", "Top 2", false), "a top-level item");
  f.accepted(app.set_tray_item("suite-inner", "Inner 2", false), "an item in a submenu");
  f.accepted(app.set_tray_item("suite-deepest", "Deepest 2", true), "an item two submenus down");
  // A submenu's label is not an id of any line, so it is refused like an unknown id.
  f.refused(app.set_tray_item("More", "x", true), platform::no_tray_item_text("More"), "a submenu's label");
  f.refused(app.set_tray_item("suite-none", "x", true), platform::no_tray_item_text("suite-none"), "an unknown id");
}

// Accelerators of the status-bar menu's items, at any depth, must be in the menu's grammar; the
// item is not made when one is not.
void tray_accelerators(App& app, Driver&, Findings& f) {
  const std::vector<std::string> invalid = {
      "Ctrl+",     "Hyper+K", "Ctrl+Shift", "F25", "F0", "Space+K", "Ctrl+Tabs", "Ctrl+\xc3\xa9", "Ctrl++K",
  };
  // Each invalid accelerator is tried twice, at the top level and in a submenu beside a valid
  // item, and both must give the same refusal naming it.
  for (const auto& accelerator : invalid) {
    const std::string want = "Invalid accelerator `" + accelerator + "`";
    f.refused(app.create_tray(tray_config({MenuEntry::item("suite-a", "A", accelerator)}), nullptr), want,
              "top level " + accelerator);
    f.refused(app.create_tray(tray_config({MenuEntry::item("suite-ok", "Ok", "Ctrl+O"),
                                           MenuEntry::submenu("More", {MenuEntry::item("suite-a", "A", accelerator)})}),
                              nullptr),
              want, "in a submenu " + accelerator);
  }
  // None of the refused creations above may have left an item.
  f.refused(app.set_tray_item("suite-a", "A", true), std::string(platform::kNoTrayText), "nothing was made");
  const std::vector<std::string> valid = {
      "CmdOrCtrl+Shift+N", "Ctrl++", "alt+shift+space", "F11", "F24", "CmdOrCtrl+\\", "Super+PageUp",
      "Meta+Esc",          ",",      "+",               "Option+Delete", "Command+Plus", "CONTROL+q",
  };
  platform::Menu menu;
  // Ids run "suite-0" to "suite-12", one per valid accelerator, so every entry is distinct.
  for (std::size_t i = 0; i < valid.size(); ++i) {
    menu.push_back(MenuEntry::item("suite-" + std::to_string(i), "Item " + std::to_string(i), valid[i]));
  }
  // Checks the grammar is also applied inside a submenu, with every modifier at once.
  menu.push_back(MenuEntry::submenu("More", {MenuEntry::item("suite-inner", "Inner", "Ctrl+Alt+Shift+Super+F1")}));
  f.accepted(app.create_tray(tray_config(std::move(menu)), nullptr), "every accelerator in the grammar");
}

// One global shortcut per key: a second registration of the same keys is refused, another
// key is bound.
void second_shortcut(App& app, Driver&, Findings& f) {
  // Turns a registration into "bound", "asked" or its error text, so one comparison covers all
  // three outcomes.
  const auto bound = [](const platform::Result<platform::ShortcutBinding>& got) {
    return got ? std::string(*got == platform::ShortcutBinding::Bound ? "bound" : "asked") : got.message();
  };
  f.equal(bound(app.register_shortcut({"suite-first", "First", {.ctrl = true, .alt = true, .key = "F9"}}, [] {}, [](bool) {})), "bound",
          "the first registration");
  // The same modifiers and key under a different id must be refused with the registered text.
  f.equal(bound(app.register_shortcut({"suite-second", "Second", {.ctrl = true, .alt = true, .key = "F9"}}, [] {}, [](bool) {})),
          std::string(platform::kShortcutRegisteredText), "the same key again");
  f.equal(bound(app.register_shortcut({"suite-third", "Third", {.ctrl = true, .alt = true, .key = "F10"}}, [] {}, [](bool) {})), "bound",
          "another key");
}

}  // namespace

// Built once on first call and kept for the process; the order here is the order the runner
// reports cases in.
const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"window_labels", &window_labels},
      {"window_labels_off_main", &window_labels_off_main},
      {"close_request", &close_request},
      {"url_before_commit", &url_before_commit},
      {"gone_window", &gone_window},
      {"window_arguments", &window_arguments},
      {"one_tray_item", &one_tray_item},
      {"tray_made_late", &tray_made_late},
      {"nested_tray_entries", &nested_tray_entries},
      {"tray_accelerators", &tray_accelerators},
      {"second_shortcut", &second_shortcut},
  };
  return all;
}

}  // namespace backend_suite
