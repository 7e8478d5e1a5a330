// The main window comes on screen once, at its page's first finished load or after the start-up
// task's 4 s on the hand-driven clock, whichever comes first, and a call made before any
// window is open is kept for the window that opens next.
#include "app/program/main_window_show.hpp"

#include <gtest/gtest.h>

#include "p2p/core/counting_waker.hpp"
#include "p2p/core/manual_timer.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app {
namespace {

using namespace std::chrono_literals;

bool poll_task(p2p::BoxFuture<void>& task) {
  p2p::CountingWaker waker;
  auto cx = waker.context();
  return task->poll(cx).is_ready();
}

TEST(MainWindowShowTest, TheFirstOfTheFinishedLoadAndTheFourSecondTaskShowsTheWindowOnce) {
  enum class First { load, timer };
  for (const First first : {First::load, First::timer}) {
    SCOPED_TRACE(first == First::load ? "load first" : "timer first");
    int shown = 0;
    auto window = register_main_window([&] { ++shown; });
    auto timers = std::make_shared<p2p::ManualTimerSource>();
    auto task = p2p::boxed(delayed_show_main_window(timers));
    EXPECT_FALSE(poll_task(task));
    on_page_load("main", false);
    on_page_load("ajustes", true);
    timers->advance(3999ms);
    EXPECT_FALSE(poll_task(task));
    EXPECT_EQ(shown, 0) << "a started load, another window's load or 3.999 s showed the window";
    if (first == First::load) on_page_load("main", true);
    EXPECT_EQ(shown, first == First::load ? 1 : 0);
    timers->advance(1ms);
    EXPECT_TRUE(poll_task(task));
    on_page_load("main", true);
    show_main_window_once();
    EXPECT_EQ(shown, 1);
  }
}

TEST(MainWindowShowTest, ACallBeforeAnyWindowShowsTheWindowThatOpensNext) {
  int first_shown = 0;
  auto first = register_main_window([&] { ++first_shown; });
  first.reset();
  show_main_window_once();
  EXPECT_EQ(first_shown, 0) << "a closed window was shown";
  int shown = 0;
  auto window = register_main_window([&] { ++shown; });
  EXPECT_EQ(shown, 1);
  on_page_load("main", true);
  EXPECT_EQ(shown, 1);
}

}  // namespace
}  // namespace corvetail::app
