/*
 * Sees that each registered window is shown at most once, whichever thread asks first. One
 * process-wide slot holds the current window, or the memory of a request that came too early;
 * registration and requests meet there under its mutex. A flag in the window itself then picks the
 * single caller that runs `show`.
 */
#include "app/program/main_window_show.hpp"

#include <atomic>
#include <chrono>
#include <mutex>
#include <utility>

namespace corvetail::app {
namespace {

struct ShownWindow {
  std::function<void()> show;
  std::atomic<bool> shown{false};

  void show_once() {
    // The exchange is atomic: of two threads arriving together just one reads false and runs
    // `show`.
    if (!shown.exchange(true)) show();
  }
};

// The window open now, and whether it was asked for before any window was there. The lock is
// held for the pointer's change only; the window is shown outside it.
struct MainWindowSlot {
  std::mutex mutex;
  std::shared_ptr<ShownWindow> window;
  bool asked_before_window = false;
};

MainWindowSlot& main_window_slot() {
  static MainWindowSlot slot;
  return slot;
}

class HeldMainWindow final : public MainWindowRegistration {
 public:
  explicit HeldMainWindow(std::shared_ptr<ShownWindow> window) : window_(std::move(window)) {}
  ~HeldMainWindow() override {
    auto& slot = main_window_slot();
    std::lock_guard lock(slot.mutex);
    // A newer window may have registered before this one is dropped, and it must stay in the slot.
    if (slot.window == window_) slot.window.reset();
  }

 private:
  std::shared_ptr<ShownWindow> window_;
};

}  // namespace

std::unique_ptr<MainWindowRegistration> register_main_window(std::function<void()> show) {
  auto window = std::make_shared<ShownWindow>();
  window->show = std::move(show);
  bool asked = false;
  {
    auto& slot = main_window_slot();
    std::lock_guard lock(slot.mutex);
    slot.window = window;
    // Read and cleared under the lock that sets the pointer, so an early request is neither lost
    // nor served to a second window.
    asked = std::exchange(slot.asked_before_window, false);
  }
  if (asked) window->show_once();
  return std::make_unique<HeldMainWindow>(std::move(window));
}

void show_main_window_once() {
  std::shared_ptr<ShownWindow> window;
  {
    auto& slot = main_window_slot();
    std::lock_guard lock(slot.mutex);
    // This copy keeps the window's state alive outside the lock, even if its registration is
    // dropped meanwhile.
    window = slot.window;
    if (!window) slot.asked_before_window = true;
  }
  if (window) window->show_once();
}

void on_page_load(std::string_view window_label, bool load_finished) {
  if (window_label == kMainWindowLabel && load_finished) show_main_window_once();
}

p2p::Task<void> delayed_show_main_window(std::shared_ptr<p2p::TimerSource> timers) {
  auto pause = timers->sleep(std::chrono::seconds(4));
  co_await std::move(pause);
  show_main_window_once();
}

}  // namespace corvetail::app
