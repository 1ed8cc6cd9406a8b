// The WindowHandle on GTK: everything the program and the page may ask of a window, each
// operation finding its native window on the main thread (window_handle_ops.hpp). Sizes and
// positions the page reads are physical pixels (GTK's logical pixels times the scale factor).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "bridge.hpp"
#include "gtk_app.hpp"
#include "native_window.hpp"
#include "window_handle_ops.hpp"

namespace platform::gtk {

namespace {

int scale_of(NativeWindow& native) { return gtk_widget_get_scale_factor(native.window.get()); }

GdkWindowState state_of(NativeWindow& native) {
  GdkWindow* gdk = gtk_widget_get_window(native.window.get());
  return gdk != nullptr ? gdk_window_get_state(gdk) : static_cast<GdkWindowState>(0);
}

bool ends_with_dark(std::string_view name) {
  constexpr std::string_view kDark = "dark";
  if (name.size() <= kDark.size()) return false;
  const char separator = name[name.size() - kDark.size() - 1];
  if (separator != '-' && separator != ':') return false;
  for (std::size_t i = 0; i < kDark.size(); ++i) {
    if (g_ascii_tolower(name[name.size() - kDark.size() + i]) != kDark[i]) return false;
  }
  return true;
}

// GTK 3 themes its windows per screen: the dark variant is the application's preference or a
// theme whose name says so ("Adwaita-dark", "Adwaita:dark").
Theme effective_theme(NativeWindow& native) {
  GtkSettings* settings = gtk_widget_get_settings(native.window.get());
  gboolean prefer_dark = FALSE;
  gchar* name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
  GCharPtr theme_name(name);
  const bool dark = prefer_dark != FALSE || (theme_name && ends_with_dark(theme_name.get()));
  return dark ? Theme::Dark : Theme::Light;
}

// A window whose title bar GTK draws itself carries an invisible shadow around it, announced to
// the window manager as _GTK_FRAME_EXTENTS (left, right, top, bottom, in device pixels). The
// window as the user sees it is the frame without that margin.
struct Margins {
  int left = 0;
  int right = 0;
  int top = 0;
  int bottom = 0;
};

Margins shadow_of(GdkWindow* gdk, int scale) {
  GdkAtom type = nullptr;
  gint format = 0;
  gint length = 0;
  guchar* raw = nullptr;
  const bool got = gdk_property_get(gdk, gdk_atom_intern_static_string("_GTK_FRAME_EXTENTS"),
                                    gdk_atom_intern_static_string("CARDINAL"), 0, 4 * 4, FALSE, &type, &format,
                                    &length, &raw);
  const CHandle<guchar, g_free> data(raw);
  Margins margins;
  if (got && format == 32 && length >= static_cast<gint>(4 * sizeof(long)) && scale > 0) {
    // Format-32 items arrive as C longs.
    const auto* items = reinterpret_cast<const long*>(data.get());
    margins = Margins{static_cast<int>(items[0]) / scale, static_cast<int>(items[1]) / scale,
                      static_cast<int>(items[2]) / scale, static_cast<int>(items[3]) / scale};
  }
  return margins;
}

// The whole window as the user sees it, title bar and frame included, in logical pixels.
GdkRectangle outer_rectangle(NativeWindow& native) {
  GdkWindow* gdk = gtk_widget_get_window(native.window.get());
  if (gdk == nullptr || !gtk_widget_get_mapped(native.window.get())) {
    GdkRectangle rect{};
    gtk_window_get_position(gtk_window(native), &rect.x, &rect.y);
    gtk_window_get_size(gtk_window(native), &rect.width, &rect.height);
    return rect;
  }
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gdk, &frame);
  const Margins shadow = shadow_of(gdk, scale_of(native));
  return GdkRectangle{frame.x + shadow.left, frame.y + shadow.top, frame.width - shadow.left - shadow.right,
                      frame.height - shadow.top - shadow.bottom};
}

std::string css_color(const Rgba& c) {
  char text[64];
  std::snprintf(text, sizeof text, "rgba(%u,%u,%u,%.4f)", static_cast<unsigned>(c.r), static_cast<unsigned>(c.g),
                static_cast<unsigned>(c.b), c.a / 255.0);
  return text;
}

}  // namespace

Result<void> WindowHandle::listen(std::string_view event, std::uint32_t handler) {
  return act("listen", [event = std::string(event), handler](NativeWindow& w) -> Result<void> {
    // Kept with the document that asked, so a later document never receives its events.
    w.bridge.listeners.add(event, handler, w.bridge.calling_document);
    return {};
  });
}

Result<void> WindowHandle::unlisten(std::string_view event, std::uint32_t handler) {
  return act("unlisten", [event = std::string(event), handler](NativeWindow& w) -> Result<void> {
    w.bridge.listeners.remove(event, handler);
    return {};
  });
}

Result<PhysicalSize> WindowHandle::inner_size() {
  return query<PhysicalSize>([](NativeWindow& w) {
    const int scale = scale_of(w);
    GtkWidget* view = GTK_WIDGET(w.view.get());
    return PhysicalSize{gtk_widget_get_allocated_width(view) * scale, gtk_widget_get_allocated_height(view) * scale};
  });
}

Result<PhysicalSize> WindowHandle::outer_size() {
  return query<PhysicalSize>([](NativeWindow& w) {
    const int scale = scale_of(w);
    const GdkRectangle outer = outer_rectangle(w);
    return PhysicalSize{outer.width * scale, outer.height * scale};
  });
}

Result<PhysicalPosition> WindowHandle::inner_position() {
  return query<PhysicalPosition>([](NativeWindow& w) {
    const int scale = scale_of(w);
    int x = 0;
    int y = 0;
    gtk_widget_translate_coordinates(GTK_WIDGET(w.view.get()), w.window.get(), 0, 0, &x, &y);
    if (GdkWindow* gdk = gtk_widget_get_window(w.window.get()); gdk != nullptr && gtk_widget_get_mapped(w.window.get())) {
      int origin_x = 0;
      int origin_y = 0;
      gdk_window_get_origin(gdk, &origin_x, &origin_y);
      x += origin_x;
      y += origin_y;
    } else {
      int window_x = 0;
      int window_y = 0;
      gtk_window_get_position(gtk_window(w), &window_x, &window_y);
      x += window_x;
      y += window_y;
    }
    return PhysicalPosition{x * scale, y * scale};
  });
}

Result<PhysicalPosition> WindowHandle::outer_position() {
  return query<PhysicalPosition>([](NativeWindow& w) {
    const int scale = scale_of(w);
    const GdkRectangle outer = outer_rectangle(w);
    return PhysicalPosition{outer.x * scale, outer.y * scale};
  });
}

Result<bool> WindowHandle::is_focused() {
  return query<bool>([](NativeWindow& w) { return gtk_window_is_active(gtk_window(w)) != FALSE; });
}

Result<bool> WindowHandle::is_maximized() {
  return query<bool>([](NativeWindow& w) { return gtk_window_is_maximized(gtk_window(w)) != FALSE; });
}

Result<bool> WindowHandle::is_minimized() {
  return query<bool>([](NativeWindow& w) { return (state_of(w) & GDK_WINDOW_STATE_ICONIFIED) != 0; });
}

Result<bool> WindowHandle::is_fullscreen() {
  return query<bool>([](NativeWindow& w) { return (state_of(w) & GDK_WINDOW_STATE_FULLSCREEN) != 0; });
}

Result<std::string> WindowHandle::title() {
  return query<std::string>([](NativeWindow& w) {
    const char* title = gtk_window_get_title(gtk_window(w));
    return std::string(title != nullptr ? title : "");
  });
}

Result<Theme> WindowHandle::theme() {
  return query<Theme>([](NativeWindow& w) { return effective_theme(w); });
}

Result<void> WindowHandle::toggle_maximize() {
  return act("toggle maximize", [](NativeWindow& w) -> Result<void> {
    if (gtk_window_is_maximized(gtk_window(w))) {
      gtk_window_unmaximize(gtk_window(w));
    } else {
      gtk_window_maximize(gtk_window(w));
    }
    return {};
  });
}

Result<void> WindowHandle::start_dragging() {
  return act("start dragging", [](NativeWindow& w) -> Result<void> {
    // The window manager moves the window with the pointer from where it is now, for as long as
    // the first button stays down.
    GdkDisplay* display = gtk_widget_get_display(w.window.get());
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    if (pointer == nullptr) return fail("No pointer to drag the window with");
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(gtk_window(w), GDK_BUTTON_PRIMARY, x, y, gtk_get_current_event_time());
    return {};
  });
}

Result<void> WindowHandle::set_background_color(std::optional<Rgba> color) {
  return act("set background", [color](NativeWindow& w) -> Result<void> {
    GtkStyleContext* style = gtk_widget_get_style_context(w.window.get());
    if (w.background) {
      gtk_style_context_remove_provider(style, GTK_STYLE_PROVIDER(w.background.get()));
      w.background.reset();
    }
    // WebKit's own default is opaque white; a transparent window starts with a clear view.
    GdkRGBA view_color = w.config.transparent ? GdkRGBA{0, 0, 0, 0} : GdkRGBA{1, 1, 1, 1};
    if (color) {
      GObjectPtr<GtkCssProvider> provider(gtk_css_provider_new());
      const std::string css = "window { background-color: " + css_color(*color) + "; }";
      if (!gtk_css_provider_load_from_data(provider.get(), css.c_str(), -1, nullptr)) {
        return fail("The background colour could not be set");
      }
      gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(provider.get()),
                                     GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
      w.background = std::move(provider);
      view_color = GdkRGBA{color->r / 255.0, color->g / 255.0, color->b / 255.0, color->a / 255.0};
    }
    webkit_web_view_set_background_color(w.view.get(), &view_color);
    return {};
  });
}

Result<void> WindowHandle::set_theme(std::optional<Theme> theme) {
  // GTK 3 has no theme per window: the choice holds for every window of the program.
  return act("set theme", [theme](NativeWindow& w) -> Result<void> {
    w.app.color_scheme().choose(theme);
    return {};
  });
}

std::shared_ptr<NativeWindow> WindowHandle::native_on_main(const std::weak_ptr<NativeWindow>& native) {
  expect_main_thread("a window's native state was looked up");
  auto live = native.lock();
  if (!live || live->destroyed) return nullptr;
  return live;
}

Result<void> WindowHandle::show() {
  return act("show", [](NativeWindow& w) -> Result<void> {
    cancel_focus_loss(w);
    load_pending_page(w);
    gtk_widget_show(w.window.get());
    return {};
  });
}

Result<void> WindowHandle::hide() {
  return act("hide", [](NativeWindow& w) -> Result<void> {
    gtk_widget_hide(w.window.get());
    return {};
  });
}

Result<void> WindowHandle::unminimize() {
  return act("unminimize", [](NativeWindow& w) -> Result<void> {
    gtk_window_deiconify(gtk_window(w));
    return {};
  });
}

Result<void> WindowHandle::set_focus() {
  return act("focus", [](NativeWindow& w) -> Result<void> {
    load_pending_page(w);  // presenting shows a hidden window
    gtk_window_present_with_time(gtk_window(w), gtk_get_current_event_time());
    return {};
  });
}

Result<void> WindowHandle::close() {
  // As if the user closed it: the close request reaches the program, which may keep it open.
  return act("close", [](NativeWindow& w) -> Result<void> {
    gtk_window_close(gtk_window(w));
    return {};
  });
}

Result<bool> WindowHandle::is_visible() {
  return query<bool>([](NativeWindow& w) { return gtk_widget_get_visible(w.window.get()) != FALSE; });
}

Result<void> WindowHandle::set_position_native(LogicalPosition position) {
  return act("move", [position](NativeWindow& w) -> Result<void> {
    gtk_window_move(gtk_window(w), static_cast<int>(std::lround(position.x)), static_cast<int>(std::lround(position.y)));
    return {};
  });
}

Result<void> WindowHandle::set_size_native(LogicalSize size) {
  return act("resize", [size](NativeWindow& w) -> Result<void> {
    const int width = window_length(size.width).value_or(0);
    const int height = window_length(size.height).value_or(0);
    // A fixed-size window follows its size request only (see build_native_window).
    if (!gtk_window_get_resizable(gtk_window(w))) gtk_widget_set_size_request(w.window.get(), width, height);
    gtk_window_resize(gtk_window(w), width, height);
    return {};
  });
}

Result<double> WindowHandle::scale_factor() {
  return query<double>([](NativeWindow& w) { return static_cast<double>(gtk_widget_get_scale_factor(w.window.get())); });
}

Result<void> WindowHandle::eval(std::string script) {
  return act("eval", [script = std::move(script)](NativeWindow& w) -> Result<void> {
    webkit_web_view_evaluate_javascript(w.view.get(), script.data(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
    return {};
  });
}

Result<void> WindowHandle::navigate_native(std::string address) {
  return act("navigate", [address = std::move(address)](NativeWindow& w) -> Result<void> {
    w.pending_reload.reset();  // the page to come replaces the one that ended
    load_page_now(w, address);
    return {};
  });
}

Result<std::string> WindowHandle::url() {
  // Read from the window's facts, so any thread answers without waiting and without holding
  // the native window.
  if (!facts_->open()) return fail(std::string(kWindowUnavailableText));
  std::string committed = facts_->committed_url();
  // Nothing committed yet: the view shows its initial empty document.
  if (committed.empty()) return std::string("about:blank");
  return committed;
}

Result<void> WindowHandle::emit_native(std::string_view event, const nlohmann::ordered_json& payload) {
  return act("emit", [event = std::string(event), payload](NativeWindow& w) -> Result<void> {
    bridge_emit(w, event, payload);
    return {};
  });
}

}  // namespace platform::gtk
