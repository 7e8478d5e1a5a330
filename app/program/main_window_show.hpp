#pragma once
// The main window is built hidden and brought on screen once per window, by whichever comes
// first: its page finishing a load, or the start-up task that waits 4 s. The window registers
// how it is shown when it opens; the start-up task runs long before that on a slow machine, so
// a call made before any window is there is kept and served by the window's registration.
//
//   auto showing = register_main_window([] { /* ask the toolkit to show it */ });
//   on_page_load("main", true);                 // the view's load finished: shown
//   show_main_window_once();                    // from the 4 s task: nothing more
#include <functional>
#include <memory>
#include <string_view>

#include "p2p/core/task.hpp"
#include "p2p/core/timer.hpp"

namespace corvetail::app {

/// The label of the one window that hosts the interface.
inline constexpr std::string_view kMainWindowLabel = "main";

/// Held by the window while it is open; dropping it unregisters the window.
class MainWindowRegistration {
 public:
  virtual ~MainWindowRegistration() = default;
};

/// Registers the window that opens now (a new window, a new "shown once"); `show` runs at most
/// once, from any thread, and must hand the work to the toolkit's own thread itself.
[[nodiscard]] std::unique_ptr<MainWindowRegistration> register_main_window(std::function<void()> show);

/// Shows the registered window the first time it is called for it; later calls do nothing.
/// Safe from any thread.
void show_main_window_once();

/// The page-load handler: only a finished load of the main window's view shows it.
void on_page_load(std::string_view window_label, bool load_finished);

/// The start-up task: waits 4 s on the runtime's timers, then shows the window once.
p2p::Task<void> delayed_show_main_window(std::shared_ptr<p2p::TimerSource> timers);

}  // namespace corvetail::app
