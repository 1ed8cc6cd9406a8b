#include "menu_items.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "key_spelling.hpp"

namespace platform::gtk {

namespace {

struct Predefined {
  PredefinedItem which;
  const char* label;
  const char* accelerator;  // empty for none
  bool enabled;
};

// The toolkit's own items: GNOME's usual labels and shortcuts. Other applications cannot be
// hidden from here, so "Hide Others" is shown disabled.
constexpr std::array kPredefined = {
    Predefined{PredefinedItem::Hide, "Hide", "Ctrl+H", true},
    Predefined{PredefinedItem::HideOthers, "Hide Others", "", false},
    Predefined{PredefinedItem::CloseWindow, "Close Window", "Ctrl+W", true},
    Predefined{PredefinedItem::Undo, "Undo", "Ctrl+Z", true},
    Predefined{PredefinedItem::Redo, "Redo", "Ctrl+Shift+Z", true},
    Predefined{PredefinedItem::Cut, "Cut", "Ctrl+X", true},
    Predefined{PredefinedItem::Copy, "Copy", "Ctrl+C", true},
    Predefined{PredefinedItem::Paste, "Paste", "Ctrl+V", true},
    Predefined{PredefinedItem::SelectAll, "Select All", "Ctrl+A", true},
    Predefined{PredefinedItem::FullScreen, "Full Screen", "F11", true},
    Predefined{PredefinedItem::Minimize, "Minimize", "Ctrl+M", true},
    Predefined{PredefinedItem::Maximize, "Maximize", "", true},
};

const Predefined& predefined(PredefinedItem which) {
  for (const auto& p : kPredefined) {
    if (p.which == which) return p;
  }
  return kPredefined.front();
}

// A menu item whose label is shown as written: no mnemonic underscores, no markup. The status-bar
// menu is exported over D-Bus, where an underscore marks a mnemonic; the exporter escapes the
// underscores of a GtkLabel that uses none but passes a menu item's own "label" property on raw,
// so the text always goes through the GtkLabel.
GtkWidget* literal_item(const std::string& label) {
  GtkWidget* item = gtk_menu_item_new_with_label(label.c_str());
  if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(item)); GTK_IS_LABEL(child)) {
    gtk_label_set_use_underline(GTK_LABEL(child), FALSE);
    gtk_label_set_use_markup(GTK_LABEL(child), FALSE);
  }
  return item;
}

// An item that can be chosen: its shortcut, then the caller's connection.
Result<GtkWidget*> choosable(const MenuItemsOptions& options, const MenuEntry& entry, const std::string& label,
                             std::string_view accelerator, bool enabled) {
  std::optional<Accelerator> parsed;
  if (options.accelerators != nullptr && !accelerator.empty()) {
    auto result = parse_accelerator(accelerator);
    if (!result) return result.error();
    parsed = *result;
  }
  GtkWidget* item = literal_item(label);
  gtk_widget_set_sensitive(item, enabled);
  if (parsed) {
    gtk_widget_add_accelerator(item, "activate", options.accelerators, parsed->key, parsed->modifiers,
                               GTK_ACCEL_VISIBLE);
  }
  if (options.on_item) options.on_item(item, entry);
  return item;
}

}  // namespace

Result<void> append_menu_items(GtkMenuShell* shell, const Menu& entries, const MenuItemsOptions& options) {
  for (const auto& entry : entries) {
    GtkWidget* widget = nullptr;
    switch (entry.kind) {
      case MenuEntry::Kind::Item: {
        auto item = choosable(options, entry, entry.label, entry.accelerator, entry.enabled);
        if (!item) return item.error();
        widget = *item;
        break;
      }
      case MenuEntry::Kind::Predefined: {
        if (!options.predefined) break;
        const Predefined& p = predefined(entry.predefined);
        auto item = choosable(options, entry, p.label, p.accelerator, p.enabled);
        if (!item) return item.error();
        widget = *item;
        break;
      }
      case MenuEntry::Kind::Separator:
        widget = gtk_separator_menu_item_new();
        if (options.separator_style != nullptr) {
          gtk_style_context_add_provider(gtk_widget_get_style_context(widget), options.separator_style,
                                         GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        }
        break;
      case MenuEntry::Kind::Submenu: {
        widget = literal_item(entry.label);
        gtk_widget_set_sensitive(widget, entry.enabled);
        GtkWidget* submenu = gtk_menu_new();
        if (options.accelerators != nullptr) gtk_menu_set_accel_group(GTK_MENU(submenu), options.accelerators);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), submenu);
        break;
      }
    }
    if (widget == nullptr) continue;
    gtk_menu_shell_append(shell, widget);  // the shell owns it from here, on every path below
    if (entry.kind == MenuEntry::Kind::Submenu) {
      GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(widget));
      if (auto filled = append_menu_items(GTK_MENU_SHELL(submenu), entry.children, options); !filled) return filled;
    }
  }
  return {};
}

}  // namespace platform::gtk
