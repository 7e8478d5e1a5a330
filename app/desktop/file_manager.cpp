/*
 * Checks that a path exists, then tries two ways of showing it in turn: a synchronous call on the
 * session bus and, when that brings no reply, opening a folder through the system opener. The bus
 * half is compiled only with CORVETAIL_HAS_GIO; otherwise a stub reports failure and control falls
 * through to the opener.
 */
#include "app/desktop/file_manager.hpp"

#include <cstdlib>

#include "app/desktop/system_opener.hpp"

#ifdef CORVETAIL_HAS_GIO
#include <gio/gio.h>
#endif

namespace corvetail::app {
namespace {

#ifdef CORVETAIL_HAS_GIO
// Without a bus address GLib would try to launch a bus of its own (through X11); a session
// without one is left to xdg-open instead.
bool session_bus_known() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code error;
  return runtime && *runtime && std::filesystem::exists(std::filesystem::path(runtime) / "bus", error);
}

bool show_over_dbus(const std::filesystem::path& path, bool folder) {
  if (!session_bus_known()) return false;
  // One error slot serves the three GLib calls: each later call runs only if the one before
  // succeeded, so the slot is still null when passed on, as GLib requires.
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
  if (uri == nullptr) {
    g_clear_error(&error);
    return false;
  }
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  bool shown = false;
  if (bus != nullptr) {
    const gchar* uris[] = {uri, nullptr};
    // The call consumes the floating parameter variant, so only the reply needs an unref. Null
    // means an error or no reply within 5000 ms.
    GVariant* result = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        folder ? "ShowFolders" : "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
        5000, nullptr, &error);
    if (result != nullptr) {
      g_variant_unref(result);
      shown = true;
    }
    g_object_unref(bus);
  }
  g_clear_error(&error);
  g_free(uri);
  return shown;
}
#else
bool show_over_dbus(const std::filesystem::path&, bool) { return false; }
#endif

}  // namespace

tl::expected<void, std::string> show_in_file_manager(const std::filesystem::path& path) {
  std::error_code error;
  // g_filename_to_uri and open_folder_with_system both refuse a relative path.
  const auto absolute = std::filesystem::absolute(path, error);
  if (error || path.empty() || !std::filesystem::exists(absolute, error)) {
    return tl::unexpected("No existe: " + path.string());
  }
  const bool folder = std::filesystem::is_directory(absolute, error);
  if (show_over_dbus(absolute, folder)) return {};
  // For /a/b.txt this opens /a, with the file not selected.
  if (open_folder_with_system(folder ? absolute : absolute.parent_path())) return {};
  return tl::unexpected(std::string("No se pudo abrir el gestor de archivos"));
}

}  // namespace corvetail::app
