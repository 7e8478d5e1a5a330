#pragma once
// What the window's parts share (GTK types; included only by the window's own .cpp files).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>

#include "app/program/main_window_show.hpp"
#include "app/shell/window/webkit_window.hpp"

namespace corvetail::app {

struct WebkitWindow::Impl : std::enable_shared_from_this<Impl> {
  WindowPage page;
  CallHandler calls;
  /// Asked when the user closes the window; true keeps it open.
  std::function<bool()> close_guard;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  /// Set on the GTK thread when the window goes; posted work checks it before touching widgets.
  bool closed = false;
  /// The window's place as the main window, which start-up and the page load show once.
  std::unique_ptr<MainWindowRegistration> showing;

  void receive(std::string_view message);
  void run_script(const std::string& script);
  /// Posts to the GTK thread, skipped once the window is gone.
  void post(std::function<void(Impl&)> job);
};

/// "plugin:dialog:open" and "plugin:dialog:save" through the desktop's own file chooser.
bool serve_file_dialog(WebkitWindow::Impl& impl, Invocation& invocation);

}  // namespace corvetail::app
