// The application's side of the private chat: the candidate nodes it offers and its wait on
// the process's network generation.
#include "app/pchat/host/pchat_host.hpp"

#include <gtest/gtest.h>

#include "core/node/dial_notifier.hpp"
#include "p2p/core/counting_waker.hpp"
#include "p2p/core/manual_timer.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app::pchat {
namespace {

/// An application that only shows events: the host refuses or skips each other request.
PchatAppHandle app_showing(EmitEvent emit) {
  // The callbacks other than emit are left empty, so a test using this handle can only observe
  // events.
  return {.emit = std::move(emit),
          .queue_group_activation = {},
          .switch_content_filter = {},
          .leave_group = {},
          .resend_card_retraction = {},
          .remove_deleted_album_cards = {},
          .send_chat_message = {}};
}

TEST(PchatHostTest, TheCandidatesAreTheAliveUrlsMergedWithTheStorePeersOnce) {
  auto timers = std::make_shared<p2p::ManualTimerSource>();
  auto alive = std::make_shared<AliveNerveUrls>();
  alive->urls = {"http://b:8080", "http://a:8080/"};
  auto memory = std::make_shared<core::RelayMemory>();
  const auto peer = p2p::PeerId::random();
  PchatHost without_memory({nullptr, p2p::Keypair::generate_ed25519(), alive, nullptr, timers, {}, {}, {}, {}});
  // Without a relay memory the URLs come back sorted and as written: the slash after a:8080 stays.
  EXPECT_EQ(without_memory.host_relay_urls(), (std::vector<std::string>{"http://a:8080/", "http://b:8080"}));

  // This entry ties b's URL to a peer id with a store. The host below must then offer that node
  // once, under its peer name, and no longer by URL; a's URL also loses its final slash.
  core::parse_node_entry(*memory, "http://b:8080", R"({"peer_id":")" + peer.to_base58() + R"(","store":1})", timers->now());
  PchatHost host({nullptr, p2p::Keypair::generate_ed25519(), alive, memory, timers, {}, {}, {}, {}});
  EXPECT_EQ(host.host_relay_urls(), (std::vector<std::string>{"http://a:8080", core::peer_node_name(peer)}));
}

TEST(PchatHostTest, TheNetworkWaitEndsOnceTheGenerationMovesOnFromTheOneSeen) {
  auto timers = std::make_shared<p2p::ManualTimerSource>();
  PchatHost host(
      {nullptr, p2p::Keypair::generate_ed25519(), std::make_shared<AliveNerveUrls>(), nullptr, timers, {}, {}, {}, {}});
  // The generation belongs to the whole process and other tests may have moved it, so values are
  // compared with the one seen here and not with a fixed number.
  const auto seen = host.host_network_seq();
  p2p::CountingWaker waker;
  auto cx = waker.context();
  // A wait ends when the current generation differs from the one given, even if that one lies
  // ahead: seen + 1 has not been reached yet and is still ready at once.
  auto other = host.host_wait_network_change(seen + 1);
  EXPECT_TRUE(other->poll(cx).is_ready()) << "another value: at once";
  auto wait = host.host_wait_network_change(seen);
  // This first poll has to come before the notification: it leaves the waker that the change then
  // wakes.
  EXPECT_TRUE(wait->poll(cx).is_pending());
  core::dial_notifier()->notify_network_change();
  EXPECT_GE(waker.count(), 1);
  EXPECT_TRUE(wait->poll(cx).is_ready());
  EXPECT_EQ(host.host_network_seq(), seen + 1);
}

TEST(PchatHostTest, EventsReachTheInterfaceOnlyOnceTheApplicationIsHandedOverAndTheFirstHandStays) {
  auto timers = std::make_shared<p2p::ManualTimerSource>();
  PchatHost host(
      {nullptr, p2p::Keypair::generate_ed25519(), std::make_shared<AliveNerveUrls>(), nullptr, timers, {}, {}, {}, {}});
  std::vector<std::string> first;
  std::vector<std::string> second;
  // No application is set yet, so this event has nowhere to go, and it is not kept for later
  // either: the list checked below holds only the second event.
  host.host_notify_ui(pchat_ui::RequestsChanged{});
  EXPECT_TRUE(pchat_host_setup(host, app_showing([&](std::string_view name, const std::string& payload) {
                first.push_back(std::string(name) + " " + payload);
              })));
  // The second hand-over is refused and must not replace the first callback, which the empty
  // second list confirms after another event.
  EXPECT_FALSE(
      pchat_host_setup(host, app_showing([&](std::string_view name, const std::string&) { second.emplace_back(name); })));
  host.host_notify_ui(pchat_ui::ChatRequest{"ab", "Ana"});
  EXPECT_EQ(first, (std::vector<std::string>{R"(pchat-request {"id":"ab","name":"Ana"})"}))
      << "the event before the hand-over is dropped";
  EXPECT_TRUE(second.empty());
}

TEST(PchatHostTest, AlbumCardsHandedOverBeforeTheApplicationAreDroppedWithTheirNumber) {
  p2p::testing::LogCapture log;
  PchatHost host({nullptr, p2p::Keypair::generate_ed25519(), std::make_shared<AliveNerveUrls>(), nullptr,
                  std::make_shared<p2p::ManualTimerSource>(), {}, {}, {}, {}});
  host.host_remove_deleted_album_cards({{"g1", "c1"}, {"g2", "c2"}});
  // Comparing the whole list shows that one warning covers both cards, with their number, rather
  // than one line per card.
  EXPECT_EQ(log.lines_with("[ACCT]"),
            (std::vector<std::string>{"warning [ACCT] 2 tarjeta(s) del álbum borrado en otro dispositivo sin quitar: "
                                      "la app aún no está lista"}));
}

}  // namespace
}  // namespace corvetail::app::pchat
