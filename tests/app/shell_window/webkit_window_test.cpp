// The window under a virtual display (xvfb-run): the page loads from the program's own scheme
// under its policy, calls commands through the script bridge and receives events.
#include "app/shell/window/webkit_window.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/commands/system/system_commands.hpp"
#include "app/dispatch/command_dispatcher.hpp"
#include "app/program/build_id.hpp"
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

}  // namespace
}  // namespace corvetail::app
