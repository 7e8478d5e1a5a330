#pragma once
// The interface in a window of its own: a GTK window holding a WebKit view that loads the
// embedded page from "corvetail://app/index.html". The page calls through the script-message
// handler "corvetail" with {id, name, args}; answers go back through
// window.__corvetailReply(id, ok, value) and events through window.__corvetailEvent(name,
// payload), always on the GTK thread. The view never leaves the page: links to the web open in
// the user's browser, anything else is refused.
//
//   auto window = WebkitWindow::open(page);     // main thread
//   window->set_calls(calls);
//   window->run();                              // until closed or WebkitWindow::quit()
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <tl/expected.hpp>

#include "app/records/interface_events.hpp"
#include "app/shell/shell_plugins.hpp"
#include "ui/embedded_assets.hpp"

namespace corvetail::app {

struct WindowPage {
  std::span<const ui::EmbeddedAsset> assets;
  std::string policy;
  /// Told of every file the user hands to the page: picked in the open dialog or dropped.
  std::function<void(const std::string& path)> hand_over{};
};

/// The event the window sends when files are dropped on it: {"paths": [...]}.
inline constexpr const char* kFileDropEvent = "file-drop";

class WebkitWindow {
 public:
  /// Starts GTK on the calling thread (which then owns it) and builds the window, hidden until
  /// the page has loaded (or 4 s have passed). Fails with the reason, such as no display.
  static tl::expected<std::unique_ptr<WebkitWindow>, std::string> open(WindowPage page);
  ~WebkitWindow();

  void set_calls(CallHandler calls);
  /// Asked on the GTK thread whenever the user asks the window to close; true keeps it open.
  void set_close_guard(std::function<bool()> guard);
  /// Un-minimises the window and gives it the focus; safe from any thread.
  void raise();
  /// Closes the window as the user would (the close guard is asked); safe from any thread.
  void request_close();
  /// Events for the page; safe from any thread, never waits.
  std::shared_ptr<InterfaceEvents> events() const;
  /// Copies to the clipboard from any thread; false once the window is gone.
  std::function<bool(const std::string&)> clipboard() const;
  /// The window's own plugins (file dialogs, theme, closing as the user would); false for
  /// other names.
  bool serve_window_plugin(Invocation& invocation);

  /// Runs until the window closes, `quit` is called or a stop signal (SIGINT, SIGTERM) arrives;
  /// the signals must be blocked in every thread (see stop_signals.hpp).
  void run();
  /// Ends `run`; safe from any thread.
  static void quit();

  struct Impl;

 private:
  explicit WebkitWindow(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace corvetail::app
