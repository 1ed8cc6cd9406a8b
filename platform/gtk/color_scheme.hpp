#pragma once
// Light or dark: the desktop's preference, which GTK 3 and WebKitGTK do not read themselves (the
// Settings portal's org.freedesktop.appearance color-scheme, read at start and followed while the
// program runs), and the theme a page chose, which wins over it until the page gives it back. The
// outcome is GTK's prefer-dark setting, which the window chrome and the pages' prefers-color-scheme
// follow. Main thread only.
#include <gio/gio.h>

#include <memory>
#include <optional>

#include "platform/window.hpp"

namespace platform::gtk {

// The portal's values of color-scheme.
enum class DesktopScheme { NoPreference, PreferDark, PreferLight };

// The setting as the portal sends it: ReadOne's answer and SettingChanged carry it in one variant
// box ("v" holding "u"), the older Read in two ("v" holding "v" holding "u"). nullopt for any other
// type; a number the portal does not define means no preference, as the portal documents.
[[nodiscard]] std::optional<DesktopScheme> desktop_scheme_of(GVariant* value);

// GTK's prefer-dark setting: the page's choice when there is one, else the desktop's preference;
// nullopt leaves GTK's own (settings.ini, XSettings).
[[nodiscard]] std::optional<bool> prefer_dark(std::optional<Theme> chosen, std::optional<DesktopScheme> desktop);

class ColorScheme {
 public:
  ColorScheme();
  ~ColorScheme();
  ColorScheme(const ColorScheme&) = delete;
  ColorScheme& operator=(const ColorScheme&) = delete;

  // Connects to the session bus, asks the portal for the preference and follows its changes, all
  // without waiting: a portal that hangs holds nothing up. Without a bus or a portal GTK's own
  // setting stays.
  void follow_desktop();

  // A page's theme for every window of the program (GTK 3 has none per window); nullopt gives
  // the choice back to the desktop.
  void choose(std::optional<Theme> theme);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::gtk
