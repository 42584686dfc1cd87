#include <gio/gio.h>
#include <gtk/gtk.h>

#include <optional>
#include <string>

#include "chrome.h"

namespace halvorn::tray {
namespace {

// The desktop's colour scheme preference: true for 'prefer-dark'; none when it cannot be read
// (no schema, no key).
std::optional<bool> prefersDark() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (source == nullptr) return std::nullopt;
  GSettingsSchema* schema =
      g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE);
  if (schema == nullptr) return std::nullopt;
  std::optional<bool> dark;
  if (g_settings_schema_has_key(schema, "color-scheme")) {
    GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
    gchar* value = g_settings_get_string(settings, "color-scheme");
    dark = std::string(value) == "prefer-dark";
    g_free(value);
    g_object_unref(settings);
  }
  g_settings_schema_unref(schema);
  return dark;
}

}  // namespace

bool darkMode() { return prefersDark().value_or(false); }

bool taskbarDark() { return prefersDark().value_or(true); }

bool backdropSupported() { return false; }

bool applyChrome(void*, uint32_t) {
  // WebKit's prefers-color-scheme follows GTK's dark preference.
  if (GtkSettings* settings = gtk_settings_get_default()) {
    g_object_set(settings, "gtk-application-prefer-dark-theme", darkMode() ? TRUE : FALSE, nullptr);
  }
  return false;
}

}  // namespace halvorn::tray
