/*
 * Checks how private-chat events reach the interface, in two steps. First, a table runs
 * pchat_ui_event_json over events and compares the exact name and JSON text, so even key order and
 * escaping count. Then PchatUiNotifier is given an emit function: a recording one shows that
 * hushing drops an event, and a throwing one shows that the exception stays inside notify.
 */
#include "app/pchat/pchat_ui_events.hpp"

#include <gtest/gtest.h>

#include "tests/app/task_driver.hpp"

namespace corvetail::app {
namespace {

TEST(PchatUiEvents, EachEventHasItsNameAndPayload) {
  struct Case {
    PchatUiEvent event;
    const char* name;
    const char* payload;
  };
  const std::vector<Case> cases = {
      {pchat_ui::ChatsChanged{}, "pchat-changed", R"("chats")"},
      {pchat_ui::RequestsChanged{}, "pchat-changed", R"("requests")"},
      {pchat_ui::BlockedChanged{}, "pchat-changed", R"("blocked")"},
      {pchat_ui::SettingsChanged{}, "pchat-changed", R"("settings")"},
      {pchat_ui::ChatRequest{"c1", "Ana \"la\" de Río"}, "pchat-request", R"({"id":"c1","name":"Ana \"la\" de Río"})"},
      {pchat_ui::AccountChanged{{"groups", "contacts"}}, "account-changed", R"(["groups","contacts"])"},
      {pchat_ui::AccountChanged{}, "account-changed", "[]"},
      {pchat_ui::MessageDeleted{"m1", "g1", ""}, "message-deleted",
       R"({"message_id":"m1","group_id":"g1","media_cid":""})"},
  };
  // Several rows share a name such as pchat-changed, so the payload is what tells those events
  // apart.
  for (const auto& c : cases) {
    const auto [name, payload] = pchat_ui_event_json(c.event);
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(payload, c.payload) << c.name;
  }
}

TEST(PchatUiEvents, AQuietNotifierDropsEventsAndAFailedEmitNeverReachesTheCaller) {
  testing::EmittedEvents emitted;
  PchatUiNotifier notifier(emitted.emitter());
  notifier.hush();
  notifier.notify(pchat_ui::ChatsChanged{});
  EXPECT_TRUE(emitted.events.empty());
  notifier.unhush();
  // The hushed event is not kept for later: after unhush the count is 1, not 2.
  notifier.notify(pchat_ui::ChatsChanged{});
  EXPECT_EQ(emitted.events.size(), 1u);

  PchatUiNotifier failing([](std::string_view, const std::string&) { throw std::runtime_error("sin ventana"); });
  EXPECT_NO_THROW(failing.notify(pchat_ui::BlockedChanged{}));
}

}  // namespace
}  // namespace corvetail::app
