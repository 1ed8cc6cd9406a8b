// A window's native parts, built on the main thread (the GtkWindow, its webview, title bar and menu
// bar, the saved geometry), and its signal handlers. What the program and the page ask of a built
// window is the WindowHandle's, in window_handle.cpp.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstddef>
#include <cstdio>
#include <utility>

#include "gtk_app.hpp"
#include "internal/guard.hpp"
#include "main_loop.hpp"
#include "menu_bar.hpp"
#include "native_window.hpp"
#include "window_state_saves.hpp"
#include "workarounds.hpp"
#include "internal/trace.hpp"

namespace platform::gtk {

namespace {

int logical(double value, int fallback) { return window_length(value).value_or(fallback); }

// WebKit throttles timers and suspends animations of pages it considers hidden; a window that
// asks for no throttling turns those features off where this WebKit has them.
void disable_background_throttling(WebKitSettings* settings) {
  static constexpr const char* kThrottling[] = {"HiddenPageDOMTimerThrottling", "HiddenPageCSSAnimationSuspension"};
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    for (const char* id : kThrottling) {
      if (g_strcmp0(webkit_feature_get_identifier(feature), id) == 0) {
        webkit_settings_set_feature_enabled(settings, feature, FALSE);
      }
    }
  }
  webkit_feature_list_unref(features);
}

}  // namespace

void fire_window_event(NativeWindow& window, WindowEvent::Kind kind) {
  auto& handler = window.app.handlers().on_window_event;
  if (!handler || !window.handle) return;
  WindowEvent event{kind, false};
  handler(window.app, *window.handle, event);
}

namespace {

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto& window = *static_cast<NativeWindow*>(data);
  return guarded("a window close request", FALSE, [&]() -> gboolean {
    bool keep_open = false;
    window.app.window_close_requested(window, keep_open);
    return keep_open ? TRUE : FALSE;
  });
}

void on_destroy(GtkWidget*, gpointer data) {
  auto& window = *static_cast<NativeWindow*>(data);
  window.pending_reload.reset();  // no reload of a page whose window is gone
  guarded("a window's destruction", [&] { window.app.window_destroyed(window); });
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  auto& window = *static_cast<NativeWindow*>(data);
  cancel_focus_loss(window);
  guarded("a focus change", [&] { fire_window_event(window, WindowEvent::Kind::Focused); });
  return FALSE;
}

// A focus loss is reported late, and only if it still holds: workaround::kFocusLossDelayMs says why.
gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  auto& window = *static_cast<NativeWindow*>(data);
  cancel_focus_loss(window);
  // The allocation may throw; it must not unwind into GTK.
  guarded("a focus change", [&] {
    window.pending_focus_loss = after(window, std::chrono::milliseconds(workaround::kFocusLossDelayMs),
                                      "a focus change", [](NativeWindow& native) {
                                        if (gtk_window_has_toplevel_focus(gtk_window(native))) return;
                                        fire_window_event(native, WindowEvent::Kind::Unfocused);
                                      });
  });
  return FALSE;
}

gboolean on_configure(GtkWidget*, GdkEvent*, gpointer data) {
  auto& window = *static_cast<NativeWindow*>(data);
  guarded("a window move", [&] {
    window.app.remember_geometry(window);
    window_state_changed(window);
  });
  return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto& window = *static_cast<NativeWindow*>(data);
  window.geometry.maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  window.geometry.fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  if ((event->changed_mask & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) != 0) {
    guarded("a window state change", [&] { window_state_changed(window); });
  }
  return FALSE;
}

gboolean on_mapped_traced(GtkWidget*, GdkEvent*, gpointer data) {
  trace("window " + static_cast<NativeWindow*>(data)->config.label + " mapped");
  return FALSE;
}

gboolean on_unmapped_traced(GtkWidget*, GdkEvent*, gpointer data) {
  trace("window " + static_cast<NativeWindow*>(data)->config.label + " unmapped");
  return FALSE;
}

void load_page(NativeWindow& window, const std::string& address) {
  if (tracing()) trace("window " + window.config.label + " load " + address);
  webkit_web_view_load_uri(window.view.get(), address.c_str());
}

// A window created hidden loads its page once a visible window has finished loading its first
// page, so that page has the web process to itself while the user waits for it (at the latest a
// second after it was created); or at once when it is shown before that. A navigation before
// that replaces the page.
constexpr std::chrono::milliseconds kHiddenPageDelay{1000};

std::string take_pending_page(NativeWindow& window) {
  window.pending_load.reset();
  return std::exchange(window.pending_page, std::string());
}

}  // namespace

void load_pending_page(NativeWindow& window) {
  const std::string page = take_pending_page(window);
  if (!page.empty()) load_page(window, page);
}

void load_page_now(NativeWindow& window, const std::string& address) {
  (void)take_pending_page(window);
  load_page(window, address);
}

void cancel_focus_loss(NativeWindow& window) { window.pending_focus_loss.reset(); }

namespace {

// The built-in application icon, for window managers, task bars and switchers that show a
// window's own icon. The pixels stay in the program's read-only data.
void set_window_icon(GtkWindow* win, const RgbaImage& image) {
  const std::size_t stride = std::size_t{image.width} * 4;
  if (image.width == 0 || image.height == 0 || image.rgba.size() != stride * image.height) return;
  GBytesPtr bytes(g_bytes_new_static(image.rgba.data(), image.rgba.size()));
  GObjectPtr<GdkPixbuf> icon(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                       static_cast<int>(image.width), static_cast<int>(image.height),
                                                       static_cast<int>(stride)));
  if (icon) gtk_window_set_icon(win, icon.get());
}

// A title bar that shows no title: a header bar the program draws, holding the window buttons the
// desktop's button layout asks for (GTK leaves out those the window does not allow), and an empty
// title, so that the window's name only reaches task bars and switchers. A window with a menu
// has it at the start of this bar (see attach_menu_bar). The bar takes the window's own
// background colour instead of the theme's title-bar look, so it reads as part of the window,
// with the page content below it.
void set_untitled_title_bar(GtkWindow* win) {
  GtkWidget* bar = gtk_header_bar_new();
  gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), TRUE);
  gtk_header_bar_set_custom_title(GTK_HEADER_BAR(bar), gtk_label_new(nullptr));
  GObjectPtr<GtkCssProvider> css(gtk_css_provider_new());
  static constexpr char kPlainBar[] =
      "headerbar { background-image: none; background-color: @theme_bg_color; box-shadow: none;"
      " border-color: transparent; }";
  if (gtk_css_provider_load_from_data(css.get(), kPlainBar, -1, nullptr)) {
    gtk_style_context_add_provider(gtk_widget_get_style_context(bar), GTK_STYLE_PROVIDER(css.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  gtk_widget_show_all(bar);
  gtk_window_set_titlebar(win, bar);
}

// The natural height of what sits above the page in the window's content (the menu bar, where
// it is not in the title bar).
int height_above_page(GtkWidget* box, GtkWidget* page) {
  int total = 0;
  GList* children = gtk_container_get_children(GTK_CONTAINER(box));
  for (GList* child = children; child != nullptr; child = child->next) {
    auto* widget = static_cast<GtkWidget*>(child->data);
    if (widget == page || !gtk_widget_get_visible(widget)) continue;
    int minimum = 0;
    int natural = 0;
    gtk_widget_get_preferred_height(widget, &minimum, &natural);
    total += natural;
  }
  g_list_free(children);
  return total;
}

// The webview, with the window's own content manager (and with it the bridge). Related to a live
// view, so that windows share one web process instead of one each (about 160 MB apiece).
void make_webview(GtkApp& app, NativeWindow& native) {
  const WindowConfig& c = native.config;
  native.content = make_bridge_content_manager(app.bridge_names());
  auto sibling = app.any_native();
  if (sibling && sibling->view) {
    native.view = retain(WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", sibling->view.get(),
                                                      "user-content-manager", native.content.get(), nullptr)));
  } else {
    native.view = retain(WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.web_context(),
                                                      "user-content-manager", native.content.get(), nullptr)));
  }
  WebKitWebView* view = native.view.get();
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  if (!c.user_agent.empty()) webkit_settings_set_user_agent(settings, c.user_agent.c_str());
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  if (!c.background_throttling) disable_background_throttling(settings);
  if (c.transparent) {
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
}

// The top-level window as the config describes it: title, icon, title bar, size rules and the
// window manager's hints.
void make_window(GtkApp& app, NativeWindow& native, const LogicalSize& inner) {
  const WindowConfig& c = native.config;
  native.window = retain(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  GtkWindow* win = gtk_window(native);
  // The title names the window for task bars and switchers even where the bar shows none.
  gtk_window_set_title(win, c.title.c_str());
  if (c.hidden_title && c.decorations) set_untitled_title_bar(win);
  set_window_icon(win, app.context().default_window_icon);
  gtk_window_set_resizable(win, c.resizable);
  // A fixed-size window is as large as its size request, and GtkWindow's own natural height
  // (200) beats the default size; the request is what holds the configured size.
  if (!c.resizable) {
    gtk_widget_set_size_request(GTK_WIDGET(win), static_cast<int>(inner.width), static_cast<int>(inner.height));
  }
  gtk_window_set_decorated(win, c.decorations);
  gtk_window_set_keep_above(win, c.always_on_top);
  gtk_window_set_skip_taskbar_hint(win, c.skip_taskbar);
  gtk_window_set_skip_pager_hint(win, c.skip_taskbar);
  if (c.all_workspaces) gtk_window_stick(win);
  if (c.transparent) {
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(GTK_WIDGET(win)))) {
      gtk_widget_set_visual(GTK_WIDGET(win), visual);
    }
    gtk_widget_set_app_paintable(GTK_WIDGET(win), TRUE);
  }
}

// The window's content: the webview, with the menu bar above it where the title bar cannot hold
// it, sized so that the configured sizes are the page's.
void fill_window(GtkApp& app, NativeWindow& native, const LogicalSize& inner) {
  const WindowConfig& c = native.config;
  GtkWindow* win = gtk_window(native);
  GtkWidget* view = GTK_WIDGET(native.view.get());
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_end(GTK_BOX(box), view, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(win), box);
  if (c.with_menu && !app.menu().empty()) attach_menu_bar(native, box, app.menu());
  gtk_widget_show_all(box);
  // The window's content is as much taller as a menu bar above the page, and the page itself
  // never gets smaller than the minimum.
  gtk_window_set_default_size(win, static_cast<int>(inner.width),
                              static_cast<int>(inner.height) + height_above_page(box, view));
  if (c.min_size) {
    gtk_widget_set_size_request(view, logical(c.min_size->width, 1), logical(c.min_size->height, 1));
  }
}

void connect_window_handlers(NativeWindow& native) {
  GtkWindow* win = gtk_window(native);
  auto& s = native.signals;
  s.push_back(connect_signal(win, "delete-event", &on_delete, &native));
  s.push_back(connect_signal(win, "destroy", &on_destroy, &native));
  s.push_back(connect_signal(win, "focus-in-event", &on_focus_in, &native));
  s.push_back(connect_signal(win, "focus-out-event", &on_focus_out, &native));
  s.push_back(connect_signal(win, "configure-event", &on_configure, &native));
  s.push_back(connect_signal(win, "window-state-event", &on_window_state, &native));
}

// The size, place and states of the last run. Visibility is the config's, never the saved
// state's (see WindowGeometry).
void restore_geometry(NativeWindow& native, const WindowGeometry& saved) {
  GtkWindow* win = gtk_window(native);
  gtk_window_set_default_size(win, saved.width, saved.height);
  if (saved.has_position) gtk_window_move(win, saved.x, saved.y);
  if (saved.decorated) gtk_window_set_decorated(win, *saved.decorated);
  if (saved.maximized) gtk_window_maximize(win);
  if (saved.fullscreen) gtk_window_fullscreen(win);
  native.geometry = saved;
  native.stored_geometry = saved;
}

// A visible window is shown (its page is loading already); a hidden one loads its page later.
void show_or_defer_page(const std::shared_ptr<NativeWindow>& native, const std::string& address) {
  if (tracing()) {
    native->signals.push_back(connect_signal(gtk_window(*native), "map-event", &on_mapped_traced, native.get()));
    native->signals.push_back(connect_signal(gtk_window(*native), "unmap-event", &on_unmapped_traced, native.get()));
  }
  if (native->config.visible) {
    gtk_widget_show(native->window.get());
  } else {
    native->pending_page = address;
    native->pending_load = after(*native, kHiddenPageDelay, "a hidden window's page", &load_pending_page);
  }
}

}  // namespace

Result<std::shared_ptr<NativeWindow>> build_native_window(GtkApp& app, WindowConfig config,
                                                          const std::optional<WindowGeometry>& saved) {
  const std::string address = page_address(config.page);
  auto native = std::make_shared<NativeWindow>(app, std::move(config));
  const LogicalSize inner = initial_window_size(native->config.size);
  native->handle = std::make_shared<WindowHandle>(native->config.label, native, native->facts);

  make_webview(app, *native);
  attach_webview_policy(*native);
  attach_bridge(*native);
  // The web process starts with the first load: asked for before the window and its theme are
  // built, its start-up runs beside theirs.
  if (native->config.visible) load_page(*native, address);
  make_window(app, *native, inner);
  fill_window(app, *native, inner);
  connect_window_handlers(*native);
  if (saved) restore_geometry(*native, *saved);
  show_or_defer_page(native, address);
  return native;
}

}  // namespace platform::gtk
