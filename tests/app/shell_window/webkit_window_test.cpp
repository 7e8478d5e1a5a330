// The window under a virtual display (xvfb-run): the page loads from the program's own scheme
// under its policy, calls commands through the script bridge and receives events.
#include "app/shell/window/webkit_window.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <nlohmann/json.hpp>

#include "app/commands/system/system_commands.hpp"
#include "app/dispatch/command_dispatcher.hpp"
#include "app/program/build_id.hpp"
#include "app/program/main_window_show.hpp"
#include "app/runtime/runtime.hpp"
#include "tests/app/dispatch/dispatch_fixture.hpp"
#include "tests/app/shell_window/packed_page.hpp"

namespace corvetail::app {
namespace {

const std::string kPage =
    "<!doctype html><meta charset=utf-8><title>Corvetail</title><div id=app></div>"
    "<script>window.inlineRan = true;</script>"  // the policy forbids inline scripts
    "<script src=/assets/app.js></script>";
const std::string kScript = R"(
const post = (message) => window.webkit.messageHandlers.corvetail.postMessage(JSON.stringify(message));
const replies = {};
window.__corvetailReply = (id, ok, value) => {
  replies[id] = {ok, value};
  if (replies[1] && replies[2]) post({id: 9, name: 'test:replies', args: {replies, origin: location.href, inlineRan: window.inlineRan === true}});
};
window.__corvetailEvent = (name, payload) => post({id: 10, name: 'test:event', args: {name, payload}});
post({id: 1, name: 'get_app_version', args: {}});
post({id: 2, name: 'List_groups', args: {}});
)";
const testing::PackedPage kPacked(kPage, kScript);

TEST(WebkitWindow, ThePageLoadsCallsCommandsAndReceivesEvents) {
  auto window = WebkitWindow::open({kPacked.assets(), testing::kPagePolicy});
  ASSERT_TRUE(window) << window.error() << " (the window test runs under xvfb-run)";
  Runtime runtime{2};
  const std::span<const CommandEntry> tables[1] = {system_commands()};
  auto dispatcher = std::make_shared<CommandDispatcher>(testing::test_env(), runtime.io(), tables);
  nlohmann::json replies;
  nlohmann::json event;
  bool timed_out = false;
  auto events = (*window)->events();
  (*window)->set_calls([&](Invocation& invocation) {
    if (invocation.name == "test:replies") {
      replies = *invocation.payload;
      events->emit("peers-changed", "7");
      return true;
    }
    if (invocation.name == "test:event") {
      event = *invocation.payload;
      WebkitWindow::quit();
      return true;
    }
    return dispatcher->dispatch_command(invocation);
  });
  g_timeout_add_seconds(60, [](gpointer flag) -> gboolean {
    *static_cast<bool*>(flag) = true;
    WebkitWindow::quit();
    return G_SOURCE_REMOVE;
  }, &timed_out);
  (*window)->run();

  ASSERT_FALSE(timed_out) << "the page never reported back within 60 s";
  EXPECT_EQ(replies["origin"], "corvetail://app/index.html");
  EXPECT_EQ(replies["inlineRan"], false) << "the page's policy was not applied";
  EXPECT_EQ(replies["replies"]["1"], (nlohmann::json{{"ok", true}, {"value", std::string(build_id())}}));
  EXPECT_EQ(replies["replies"]["2"], (nlohmann::json{{"ok", false}, {"value", "Command List_groups not found"}}));
  EXPECT_EQ(event, (nlohmann::json{{"name", "peers-changed"}, {"payload", 7}}));
}

// The window stays off screen while its page loads (its script runs before the load has
// finished) and comes on screen at the finished load; hidden again, a later call to show it
// (the start-up's 4 s task) leaves it hidden.
TEST(WebkitWindow, TheWindowIsHiddenUntilItsPageHasLoadedThenShownOnce) {
  const testing::PackedPage page(kPage, "window.webkit.messageHandlers.corvetail.postMessage("
                                        "JSON.stringify({id: 1, name: 'test:script', args: {}}));");
  auto window = WebkitWindow::open({page.assets(), testing::kPagePolicy});
  ASSERT_TRUE(window) << window.error() << " (the window test runs under xvfb-run)";
  // The window that holds a view: an earlier test's destroyed window may still be listed.
  GtkWidget* widget = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item; item = item->next) {
    if (gtk_bin_get_child(GTK_BIN(item->data)) != nullptr) widget = GTK_WIDGET(item->data);
  }
  g_list_free(toplevels);
  ASSERT_NE(widget, nullptr);
  struct Seen {
    int maps = 0;
    bool mapped_at_script = true;
    bool script_ran = false;
  } seen;
  g_signal_connect(widget, "map", G_CALLBACK(+[](GtkWidget* mapped, gpointer data) {
                     auto& seen = *static_cast<Seen*>(data);
                     if (++seen.maps > 1) return;
                     // Hidden again, then asked once more: the window stays hidden. The quit is
                     // posted after anything that call would have posted.
                     gtk_widget_hide(mapped);
                     show_main_window_once();
                     WebkitWindow::quit();
                   }),
                   &seen);
  EXPECT_FALSE(gtk_widget_get_mapped(widget)) << "the window is on screen before its page has loaded";
  (*window)->set_calls([&](Invocation& invocation) {
    seen.script_ran = true;
    seen.mapped_at_script = gtk_widget_get_mapped(widget);
    return invocation.name == "test:script";
  });
  bool timed_out = false;
  const guint bound = g_timeout_add_seconds(60, [](gpointer flag) -> gboolean {
    *static_cast<bool*>(flag) = true;
    WebkitWindow::quit();
    return G_SOURCE_REMOVE;
  }, &timed_out);
  (*window)->run();
  if (!timed_out) g_source_remove(bound);

  ASSERT_FALSE(timed_out) << "the window never came on screen within 60 s";
  ASSERT_TRUE(seen.script_ran);
  EXPECT_FALSE(seen.mapped_at_script) << "the window was shown before its page had finished loading";
  EXPECT_EQ(seen.maps, 1);
  EXPECT_FALSE(gtk_widget_get_mapped(widget)) << "a second call showed the window again";
}

}  // namespace
}  // namespace corvetail::app
