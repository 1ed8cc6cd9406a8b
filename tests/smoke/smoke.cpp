// A smoke program for the GTK backend under Xvfb, driven by run.sh beside it (ctest's gtk_smoke),
// which makes the clicks that need a user gesture and starts a second launch: one window on
// a built-in page that exercises the page bridge, events, the new-window and navigation policy,
// an iframe's reach, answers from a worker thread and dropped answers, then reports and exits.
//
// Output lines start with "SMOKE "; the last is "SMOKE RESULT ok" or "SMOKE RESULT failed".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/acl.hpp"
#include "platform/app.hpp"
#include "platform/args.hpp"
#include "platform/assets.hpp"
#include "platform/context.hpp"
#include "platform/gtk.hpp"
#include "platform/runtime.hpp"
#include "pages.hpp"
#include "square_icon.hpp"

namespace {

// The message carried by a failed Result when a label finds no window, so the emit_me and TLS
// checks report a missing window in the same words.
constexpr const char* kNoWindowText = "no window";
// Shared by the tray and the main window's title; the page's `window.title` check compares against
// this exact text, so changing it here breaks that check unless smoke.js changes too.
constexpr const char* kSmokeTitle = "Vemra smoke";

using platform::json::Json;

// The main page. The two controls sit at fixed places given by kCss. The iframe is sandboxed with
// allow-scripts only, which gives it an opaque origin, hence the extra script-src entry in the
// context's CSP.
const char* kIndex = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Vemra smoke</title>
<link rel="stylesheet" href="smoke.css"></head>
<body><button id="open">window.open</button><a id="blank" href="https://example.com/blank" target="_blank">target=_blank</a>
<h1>Vemra backend smoke — ünïcode</h1>
<ol id="log"></ol>
<iframe id="frame" sandbox="allow-scripts" src="frame.html"></iframe>
<script src="smoke.js"></script></body></html>
)";

// #open covers x 0–200 and #blank x 220–420, both y 0–50 at the top of the viewport; the 60px top
// padding keeps the log from sliding under them.
const char* kCss =
    "body{font-family:sans-serif;background:#eef;margin:0;padding-top:60px} li.ok{color:green} li.bad{color:red}"
    "#open,#blank{position:fixed;top:0;height:50px;width:200px;display:block;background:#ccd}"
    "#open{left:0} #blank{left:220px}";

// The framed page, which only loads frame.js from the same built-in pages.
const char* kFrame = R"(<!doctype html><html><body><script src="frame.js"></script></body></html>)";

// Reports, from inside the sandboxed frame, whether the bridge or the raw message handler is
// visible. Touching `parent` from the opaque origin throws; smoke.js expects the caught error's
// name to be SecurityError. The report goes out as JSON text to origin '*'.
const char* kFrameJs = R"(
var report = { vemra: typeof window.__VEMRA__, webkit: typeof window.webkit };
try { report.parent = typeof parent.__VEMRA__; } catch (e) { report.parent = e.name; }
parent.postMessage(JSON.stringify(report), '*');
)";

// Runs every check in order through log(), which both shows a line and stores it in `results`. The
// last step sends `results` to the `done` command, which prints one SMOKE line per entry. Expected
// rejection texts here must match the native messages exactly; for example ping's 41 must come
// back as 42. The frame report falls back to 'no report' after 3 s, and the clicks wait at most 8
// s.
const char* kSmokeJs = R"(
const results = {};
function log(name, ok, detail) {
  results[name] = { ok, detail };
  const li = document.createElement('li');
  li.className = ok ? 'ok' : 'bad';
  li.textContent = name + ': ' + (ok ? 'ok' : 'FAILED') + ' ' + (detail || '');
  document.getElementById('log').appendChild(li);
}
function rejection(p) { return p.then((v) => 'resolved ' + JSON.stringify(v), (e) => e); }
const frameReport = new Promise((resolve) => {
  window.addEventListener('message', (e) => resolve(e.data));
  setTimeout(() => resolve('no report'), 3000);
});
(async () => {
  const api = window.__VEMRA__;
  log('bridge present', typeof api === 'object' && Object.isFrozen(api), typeof api);
  log('bridge not writable', (() => { try { window.__VEMRA__ = 1; } catch (_) {} return window.__VEMRA__ === api; })());
  log('raw handler hidden', typeof window.webkit === 'undefined', typeof window.webkit);
  const pong = await api.invoke('ping', { n: 41, text: 'é\u2028"</script>' });
  log('invoke answers', pong && pong.n === 42 && pong.text === 'é\u2028"</script>', JSON.stringify(pong));
  const refused = await rejection(api.invoke('not_granted'));
  log('permission refusal', refused === 'Command not_granted not allowed by ACL', refused);
  const unknown = await rejection(api.invoke('granted_unknown'));
  log('not found', unknown === 'command `granted_unknown` not found', unknown);
  const slow = await api.invoke('slow');
  log('answer from a worker', slow === 'slow-ok', JSON.stringify(slow));
  const dropped = await rejection(api.invoke('drop'));
  log('dropped answer rejects', dropped === 'The command ended without an answer', dropped);
  const notText = await rejection(api.invoke(42, {}));
  log('command name not text', notText === 'The bridge call is malformed', notText);
  let deep = 1;
  for (let i = 0; i < 100; i++) deep = [deep];
  const tooDeep = await rejection(api.invoke('ping', { n: deep }));
  log('nesting too deep', tooDeep === 'The bridge call is malformed', tooDeep);
  const bad = await rejection(api.invoke('ping', { n: 'x' }));
  log('bad args', bad.startsWith('invalid args `n` for command `ping`'), bad);

  const got = [];
  const unlisten = await api.listen('smoke:event', (e) => got.push(e));
  await api.invoke('emit_me');
  await new Promise((r) => setTimeout(r, 300));
  log('event delivered', got.length === 1 && got[0].event === 'smoke:event' && got[0].payload.text === '</script>"\'\u2028',
      JSON.stringify(got));
  unlisten();
  await new Promise((r) => setTimeout(r, 100));
  await api.invoke('emit_me');
  await new Promise((r) => setTimeout(r, 300));
  log('unlisten stops events', got.length === 1, String(got.length));
  const badListen = await rejection(api.listen('bad event!', () => {}));
  log('invalid event name', badListen === 'invalid event name `bad event!`', badListen);

  // The platform's own commands, on this built-in page's window (900x640, no menu bar).
  const size = await api.invoke('window.inner_size');
  log('inner size is the web view\'s', JSON.stringify(size) === JSON.stringify({ width: 900, height: 640 }) &&
      window.innerWidth === 900 && window.innerHeight === 640, JSON.stringify(size));
  const title = await api.invoke('window.title');
  log('window title', title === 'Vemra smoke', JSON.stringify(title));
  const emitted = [];
  const stopEmitted = await api.listen('smoke:emitted', (e) => emitted.push(e.payload));
  const emitAnswer = await api.invoke('event.emit', { event: 'smoke:emitted', payload: { n: 1 } });
  await new Promise((r) => setTimeout(r, 300));
  log('event.emit reaches the page\'s listener', emitAnswer === null && JSON.stringify(emitted) === '[{"n":1}]',
      JSON.stringify(emitted));
  stopEmitted();
  const badColour = await rejection(api.invoke('window.set_background_color', { color: [0, 0, 256] }));
  log('colour out of range', badColour.startsWith('invalid args `color` for command `window.set_background_color`'),
      badColour);
  const colour = await api.invoke('window.set_background_color', { color: [32, 64, 96] });
  log('background colour set', colour === null, JSON.stringify(colour));
  const notGranted = await rejection(api.invoke('window.outer_size'));
  log('ungranted platform command refused', notGranted === 'Command window.outer_size not allowed by ACL', notGranted);

  const link = document.createElement('a');
  link.href = 'data:text/plain,hello%20vemra';
  link.download = 'greeting.txt';
  document.body.appendChild(link);
  link.click();

  // New windows need a user gesture: the smoke's driver clicks the two controls.
  const clicked = new Promise((resolve) => {
    let count = 0;
    document.getElementById('open').addEventListener('click', () => {
      const opened = window.open('https://example.com/popup');
      log('window.open opens nothing', opened === null, String(opened));
      if (++count === 2) resolve();
    });
    document.getElementById('blank').addEventListener('click', () => { if (++count === 2) setTimeout(resolve, 200); });
    setTimeout(resolve, 8000);
  });
  await api.invoke('click_me');
  await clicked;
  const blocked = document.createElement('iframe');
  blocked.src = 'https://blocked.invalid/';
  document.body.appendChild(blocked);

  const report = await frameReport;
  let frame = {};
  try { frame = JSON.parse(report); } catch (_) {}
  log('iframe cannot reach the bridge', frame.vemra === 'undefined' && frame.webkit === 'undefined' &&
      frame.parent === 'SecurityError', report);
  await new Promise((r) => setTimeout(r, 300));
  await api.invoke('done', { results });
})().catch((e) => log('script error', false, String(e)));
)";

// The app's own commands. not_granted has a permission here, but kCapability does not grant it, so
// calling it fails the ACL check. granted_unknown is granted but not handled by `invoke`, so it
// reaches the not-found error.
const char* kAppManifest = R"({
  "name": "app",
  "permissions": [
    {"identifier": "allow-ping", "commands": {"allow": ["ping"]}},
    {"identifier": "allow-granted-unknown", "commands": {"allow": ["granted_unknown"]}},
    {"identifier": "allow-slow", "commands": {"allow": ["slow"]}},
    {"identifier": "allow-drop", "commands": {"allow": ["drop"]}},
    {"identifier": "allow-emit-me", "commands": {"allow": ["emit_me"]}},
    {"identifier": "allow-done", "commands": {"allow": ["done"]}},
    {"identifier": "allow-click-me", "commands": {"allow": ["click_me"]}},
    {"identifier": "allow-not-granted", "commands": {"allow": ["not_granted"]}}
  ]
})";

// The event plugin's commands, granted in kCapability with the "event:" prefix; listen, unlisten
// and event.emit in smoke.js go through them.
const char* kEventManifest = R"({
  "name": "event",
  "permissions": [
    {"identifier": "allow-listen", "commands": {"allow": ["listen"]}},
    {"identifier": "allow-unlisten", "commands": {"allow": ["unlisten"]}},
    {"identifier": "allow-emit", "commands": {"allow": ["emit"]}}
  ]
})";

// Only three window commands are granted; outer_size is absent, so the page's call to it is
// refused. The native outer_size() call from the worker in `done` does not pass through this
// table.
const char* kWindowManifest = R"({
  "name": "window",
  "permissions": [
    {"identifier": "allow-inner-size", "commands": {"allow": ["inner_size"]}},
    {"identifier": "allow-title", "commands": {"allow": ["title"]}},
    {"identifier": "allow-set-background-color", "commands": {"allow": ["set_background_color"]}}
  ]
})";

// Grants apply to the window labelled "smoke". Plugin permissions carry their manifest's name as a
// prefix, while the app manifest's permissions go unprefixed.
const char* kCapability = R"({
  "identifier": "smoke",
  "windows": ["smoke"],
  "local": true,
  "permissions": ["allow-ping", "allow-granted-unknown", "allow-slow", "allow-drop", "allow-emit-me",
                  "allow-done", "allow-click-me", "event:allow-listen", "event:allow-unlisten", "event:allow-emit",
                  "window:allow-inner-size", "window:allow-title", "window:allow-set-background-color"]
})";

// Filled by callbacks that may run off the main thread; every access takes `mutex`. Each vector
// keeps arrival order, and `done` compares whole vectors against expected sequences, so both order
// and count matter.
struct Record {
  std::mutex mutex;
  std::vector<std::string> new_windows;
  std::vector<std::string> navigations;
  std::vector<std::string> links;
  std::vector<std::string> second_launch_args;
  std::vector<std::string> events;
  std::vector<std::string> downloads;
  std::vector<std::string> services;  // outcomes of tray, shortcut and badge calls
  // `done` requires exactly one press of the registered shortcut.
  int shortcut_presses = 0;
};

using vemra::testing::kSquareIconPng;
using vemra::testing::kSquareIconSvg;

// Returns an empty string when the file cannot be opened, so a missing download fails the content
// comparison instead of stopping the program. Reads in 256-byte chunks until fread returns 0.
std::string read_file(const std::string& path) {
  std::string text;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buffer[256];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
  }
  return text;
}

// SMOKE_TLS_URLS: comma-separated https URLs served with the test CA's certificate.
std::vector<std::string> tls_urls() {
  std::vector<std::string> urls;
  const char* list = std::getenv("SMOKE_TLS_URLS");
  std::string rest = list != nullptr ? list : "";
  // Splits on each comma: "a,b" gives a and b, "a," gives only a, because the remainder ends up
  // empty, ",a" gives an empty first entry, and an unset variable gives none. Position in this
  // list decides the window labels tls0, tls1 and so on.
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    urls.push_back(rest.substr(0, comma));
    rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
  }
  return urls;
}

}  // namespace

int main(int argc, char** argv) {
  // Added in key order, as smoke::Pages expects; `files` points into the static deque, so the
  // pages outlive `context`.
  static smoke::Pages pages;  // sorted by key
  pages.add("/frame.html", kFrame);
  pages.add("/frame.js", kFrameJs);
  pages.add("/index.html", kIndex);
  pages.add("/smoke.css", kCss);
  pages.add("/smoke.js", kSmokeJs);

  // Parses the three manifests and the one capability. Any error stops the program with status 2
  // before a window exists.
  auto authority = platform::acl::Authority::build({kAppManifest, kEventManifest, kWindowManifest}, {kCapability});
  if (!authority) {
    std::fprintf(stderr, "SMOKE acl: %s\n", authority.message().c_str());
    return 2;
  }

  platform::Context context;
  context.product_name = "Vemra";
  context.identifier = "io.vemra.desktop.smoke";
  context.version_text = "1.0.0";
  // The sandboxed frame has an opaque origin, so 'self' does not cover its script.
  context.csp = "default-src 'self'; script-src 'self' vemra://localhost; style-src 'self'; "
                "frame-src 'self' https://blocked.invalid";
  context.plugins = Json::parse(R"({"deep-link":{"desktop":{"schemes":["vemra-desktop"]}}})");
  context.assets.files = pages.files;
  context.authority = std::make_shared<platform::acl::Authority>(std::move(*authority));

  auto record = std::make_shared<Record>();
  platform::AppHandlers handlers;
  // An empty menu; the page's inner-size check expects the full 900x640 with no menu bar taking
  // space.
  handlers.menu = [](platform::App&) -> platform::Result<platform::Menu> { return platform::Menu{}; };
  // Only the last second launch's arguments are kept; `done` expects three of them.
  handlers.on_second_launch = [record](platform::App&, std::vector<std::string> args, std::string cwd) {
    std::lock_guard lock(record->mutex);
    std::printf("SMOKE second launch: %zu args, cwd %s\n", args.size(), cwd.c_str());
    std::fflush(stdout);
    record->second_launch_args = std::move(args);
  };
  handlers.on_window_event = [record](platform::App&, platform::Window& window, platform::WindowEvent& event) {
    // Names are picked by the numeric value of event.kind. The Exit check looks for "smoke
    // close-requested" and "smoke destroyed" built from them.
    static const char* kNames[] = {"close-requested", "focused", "unfocused", "destroyed"};
    std::lock_guard lock(record->mutex);
    record->events.push_back(window.label() + " " + kNames[static_cast<int>(event.kind)]);
  };
  // Returns true for each command it takes on, whether answered now, later or never. Returning
  // false leaves the command unhandled, which the page's granted_unknown check expects to surface
  // as not found.
  handlers.invoke = [record](platform::App& app, platform::Invoke& call) -> bool {
    const std::string& c = call.command;
    if (c == "ping") {
      // A non-numeric n fails here with the "invalid args `n` for command `ping`" text the page
      // checks. A missing text becomes "".
      auto n = platform::args::get_u32(call.args, c, "n");
      // The comma runs reject and then returns true, so the command counts as handled.
      if (!n) return call.responder.reject(n.message()), true;
      auto text = platform::args::get_text(call.args, c, "text");
      call.responder.resolve(Json{{"n", *n + 1}, {"text", text ? *text : ""}});
      return true;
    }
    if (c == "slow") {
      // The responder is copied into the worker and answered about 50 ms later, off the main
      // thread.
      platform::runtime().spawn([responder = call.responder] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        responder.resolve("slow-ok");
      });
      return true;
    }
    if (c == "drop") return true;  // the responder goes unanswered
    if (c == "click_me") {
      // This line is the signal for the outside driver to click. It is printed before resolving,
      // because the page awaits click_me before it starts waiting for the clicks.
      std::printf("SMOKE CLICK-NOW\n");
      std::fflush(stdout);
      call.responder.resolve_null();
      return true;
    }
    if (c == "emit_me") {
      // Sends to the calling window only. The payload mixes </script>, both quote kinds and
      // U+2028; the page compares it exactly.
      auto window = app.window(call.window_label);
      auto sent = window ? window->emit("smoke:event", Json{{"text", "</script>\"'\u2028"}})
                         : platform::Result<void>(platform::fail(kNoWindowText));
      if (!sent) return call.responder.reject(sent.message()), true;
      call.responder.resolve_null();
      return true;
    }
    if (c == "done") {
      // `results` maps each check's name to {ok, detail}; a missing ok counts as failed.
      const auto& body = std::get<platform::json::Json>(call.args.body);
      bool all_ok = true;
      for (const auto& [name, result] : body["results"].items()) {
        const bool ok = result.value("ok", false);
        all_ok = all_ok && ok;
        std::printf("SMOKE %s %s %s\n", ok ? "ok  " : "FAIL", name.c_str(), result.value("detail", "").c_str());
      }
      {
        std::lock_guard lock(record->mutex);
        // window.open on #open must come before the target=_blank link, matching the order the
        // page's clicks produce.
        const bool opened = record->new_windows == std::vector<std::string>{"https://example.com/popup",
                                                                              "https://example.com/blank"};
        // `navigations` holds every URL offered to the policy; this only confirms the blocked
        // frame's URL reached it.
        const bool refused = std::find(record->navigations.begin(), record->navigations.end(),
                                       "https://blocked.invalid/") != record->navigations.end();
        std::printf("SMOKE %s native new-window handler saw %zu request(s)\n", opened ? "ok  " : "FAIL",
                    record->new_windows.size());
        std::printf("SMOKE %s navigation policy refused the blocked frame\n", refused ? "ok  " : "FAIL");
        const bool linked = record->links == std::vector<std::string>{"vemra-desktop://open/x"} &&
                            record->second_launch_args.size() == 3;
        std::printf("SMOKE %s second launch forwarded %zu args and %zu link(s)\n", linked ? "ok  " : "FAIL",
                    record->second_launch_args.size(), record->links.size());
        // The data: URL decodes to "hello vemra", and the file is expected as greeting.txt in the
        // Downloads folder under HOME, reported first as requested and then as finished.
        const std::string expected = std::string(std::getenv("HOME")) + "/Downloads/greeting.txt";
        const bool downloaded = record->downloads == std::vector<std::string>{"requested " + expected,
                                                                              "finished ok " + expected} &&
                                read_file(expected) == "hello vemra";
        std::printf("SMOKE %s download reported and written:", downloaded ? "ok  " : "FAIL");
        for (const auto& d : record->downloads) std::printf(" [%s]", d.c_str());
        std::printf("\n");
        // Same order as the `note` calls in setup. The unknown item must fail with exactly this
        // text.
        const std::vector<std::string> services = {"tray ok", "tray item ok",
                                                   "unknown tray item error: The status-bar menu has no item `nope`",
                                                   "tooltip ok", "shortcut ok", "badge ok"};
        const bool services_ok = record->services == services && record->shortcut_presses == 1;
        std::printf("SMOKE %s tray, shortcut (%d press) and badge:", services_ok ? "ok  " : "FAIL",
                    record->shortcut_presses);
        for (const auto& d : record->services) std::printf(" [%s]", d.c_str());
        std::printf("\n");
        all_ok = all_ok && opened && refused && linked && downloaded && services_ok;
        int index = 0;
        // Labels are rebuilt in the same order setup used, and each window's committed URL must
        // equal its listed URL exactly.
        for (const auto& url : tls_urls()) {
          auto tls = app.window("tls" + std::to_string(index++));
          auto committed = tls ? tls->url() : platform::Result<std::string>(platform::fail(kNoWindowText));
          const bool ok = committed && *committed == url;
          std::printf("SMOKE %s TLS page committed: %s\n", ok ? "ok  " : "FAIL",
                      committed ? committed->c_str() : committed.message().c_str());
          all_ok = all_ok && ok;
        }
      }
      // From a worker: url() answers without the main thread, other operations are posted.
      auto window = app.window(call.window_label);
      // Detached, with the window captured by value. Because this thread prints the RESULT line,
      // it comes after every summary line above.
      std::thread([window, all_ok] {
        auto url = window->url();
        const bool url_ok = url && *url == "vemra://localhost/index.html";
        std::printf("SMOKE %s url() from a worker: %s\n", url_ok ? "ok  " : "FAIL",
                    url ? url->c_str() : url.message().c_str());
        auto size = window->outer_size();
        std::printf("SMOKE %s outer_size() from a worker: %dx%d\n", size ? "ok  " : "FAIL", size ? size->width : 0,
                    size ? size->height : 0);
        std::printf("SMOKE READY-FOR-SCREENSHOT\n");
        std::printf("SMOKE RESULT %s\n", all_ok && url_ok && size ? "ok" : "failed");
        std::fflush(stdout);
      }).detach();
      // Answered before the windows close, so the page's await on `done` completes.
      call.responder.resolve_null();
      const char* hold = std::getenv("SMOKE_HOLD_MS");
      // SMOKE_HOLD_MS sets how long the window stays before closing, 1500 ms by default; a
      // non-numeric value reads as 0.
      const int hold_ms = hold != nullptr ? std::atoi(hold) : 1500;
      // Closing every window from a worker ends the process: the last window's destruction
      // leads to the exit work, as it does for the program.
      platform::runtime().spawn([&app, hold_ms] {
        // Closes by label after the hold; a label with no window is skipped, since app.window then
        // returns nothing.
        std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms));
        for (const auto& label : {std::string("smoke"), std::string("tls0"), std::string("tls1")}) {
          if (auto window = app.window(label)) (void)window->close();
        }
      });
      return true;
    }
    return false;
  };
  // The `note` calls run in a fixed order, and that order is what `done` compares `services`
  // against.
  handlers.setup = [record](platform::App& app) -> platform::Result<void> {
    // Links may arrive in batches; each one is printed and kept in arrival order.
    app.on_open_links([record](std::vector<std::string> links) {
      std::lock_guard lock(record->mutex);
      for (auto& link : links) {
        std::printf("SMOKE link received: %s\n", link.c_str());
        record->links.push_back(link);
      }
      std::fflush(stdout);
    });
    auto note = [record](const std::string& what, const platform::Result<void>& r) {
      std::lock_guard lock(record->mutex);
      record->services.push_back(what + (r ? " ok" : " error: " + r.message()));
    };
    platform::TrayConfig tray{"smoke-tray", kSquareIconSvg, kSquareIconPng, kSmokeTitle,
                              {platform::MenuEntry::item("show", "Show Vemra"), platform::MenuEntry::separator(),
                               platform::MenuEntry::item("quit", "Quit")}};
    // Tray choices are ignored; only whether the tray and its updates succeed is recorded.
    note("tray", app.create_tray(tray, [](const std::string&) {}));
    // Changes the existing "quit" entry, while the next call targets an entry that does not exist
    // and must fail.
    note("tray item", app.set_tray_item("quit", "Quit Vemra", false));
    note("unknown tray item", app.set_tray_item("nope", "x", true));
    note("tooltip", app.set_tray_tooltip("Vemra smoke 2"));
    auto shortcut = app.register_shortcut(
        {"smoke", "Smoke", {.alt = true, .shift = true, .key = "Space"}},
        [record] {
          std::lock_guard lock(record->mutex);
          ++record->shortcut_presses;
        },
        [](bool) {});
    // Turns the shortcut's Result into a Result<void> for `note`, keeping its error.
    note("shortcut", shortcut ? platform::Result<void>{} : platform::Result<void>{shortcut.error()});
    note("badge", app.set_badge_count(3));
    auto launch = app.launch_links();
    std::printf("SMOKE launch links: %zu\n", launch ? launch->size() : 0);
    platform::WindowConfig config;
    config.label = "smoke";
    config.page = "index.html";
    config.title = kSmokeTitle;
    config.size = {900, 640};
    config.on_navigation = [record](const std::string& url, bool) {
      std::lock_guard lock(record->mutex);
      record->navigations.push_back(url);
      return url.rfind("https://blocked.invalid", 0) != 0;
    };
    // Records a "requested" line and then a "finished ok/failed" line, each with the destination
    // path that `done` expects.
    config.on_download = [record](platform::DownloadEvent& event) {
      std::lock_guard lock(record->mutex);
      if (event.kind == platform::DownloadEvent::Kind::Requested) {
        record->downloads.push_back("requested " + event.destination);
      } else {
        record->downloads.push_back(std::string("finished ") + (event.success ? "ok " : "failed ") + event.destination);
      }
      return true;
    };
    // Only records the URL; the page separately checks that window.open returns null.
    config.on_new_window = [record](const std::string& url) {
      std::lock_guard lock(record->mutex);
      record->new_windows.push_back(url);
    };
    // If the main window fails, setup returns that error and no TLS windows are created.
    if (auto created = app.create_window(std::move(config)); !created) return created;
    // Optional: pages on loopback HTTPS servers with the test CA's certificate, one window each.
    int index = 0;
    for (const auto& url : tls_urls()) {
      platform::WindowConfig tls;
      tls.label = "tls" + std::to_string(index++);
      tls.page = url;
      tls.title = "Vemra smoke TLS";
      tls.size = {400, 200};
      // Each TLS URL gets its own small window, labelled by its position in SMOKE_TLS_URLS.
      if (auto created = app.create_window(std::move(tls)); !created) return created;
    }
    return {};
  };
  handlers.on_run_event = [record](platform::App& app, platform::RunEvent event) {
    if (event == platform::RunEvent::Ready) {
      // Ready comes once the application is running; it prints the monitor count.
      std::printf("SMOKE ready; monitors %zu\n", app.monitors().size());
    } else if (event == platform::RunEvent::Exit) {
      std::lock_guard lock(record->mutex);
      const auto& e = record->events;
      // The close passed only if the smoke window got both a close request and a destruction event
      // and no window with that label remains.
      const bool closed = std::find(e.begin(), e.end(), "smoke close-requested") != e.end() &&
                          std::find(e.begin(), e.end(), "smoke destroyed") != e.end() && !app.window("smoke");
      std::printf("SMOKE %s close request, destruction, then exit\n", closed ? "CLOSE-OK" : "CLOSE-FAIL");
    }
    std::fflush(stdout);
  };
  // Takes over the thread until the application exits; the handlers above are called from here.
  platform::gtk::run(std::move(handlers), std::move(context), argc, argv);
}
