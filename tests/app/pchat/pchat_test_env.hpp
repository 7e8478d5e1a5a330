#pragma once
// A private-chat service over a real store in a temporary folder, a host whose clock, candidate
// nodes and network sequence the test sets, and a node transport whose HTTP leg is scripted per
// node: each call takes the next answer queued for its node (a node without answers left does
// not answer) and is kept for the test to look at.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/pchat/service/pchat_service.hpp"
#include "p2p/core/manual_timer.hpp"
#include "tests/core/platform/temp_folder.hpp"

namespace corvetail::app::pchat::testing {

class TestEnv final : public PchatEnv {
 public:
  explicit TestEnv(core::SqliteStorePtr store) : store_(std::move(store)) {}

  core::SqliteStorePtr host_store() override { return store_; }
  const p2p::Keypair& host_identity_keypair() override { return identity; }
  Bytes host_own_peer_id() override { return p2p::PeerId::from_public_key(identity.public_key()).to_bytes(); }
  std::int64_t host_now() override { return now; }
  std::vector<std::string> host_relay_urls() override {
    if (before_relays) before_relays();
    return relays;
  }
  p2p::BoxFuture<void> host_ready() override {
    return p2p::make_future<void>([](p2p::Context&) -> p2p::Poll<void> { return p2p::ready; });
  }
  bool host_tracks_network() override { return tracks_network; }
  std::uint64_t host_network_seq() override { return network_seq; }
  p2p::BoxFuture<void> host_wait_network_change(std::uint64_t seen) override {
    return p2p::make_future<void>([this, seen](p2p::Context& cx) -> p2p::Poll<void> {
      if (network_seq != seen) return p2p::ready;
      network_waiter = cx.waker();
      return p2p::pending;
    });
  }
  std::string host_display_name() override { return display_name; }
  tl::expected<void, std::string> host_rename_profile(std::string name) override {
    if (rename_failure) return tl::unexpected(*rename_failure);
    display_name = std::move(name);
    return {};
  }
  std::optional<Bytes> host_vault_thumb_bytes(std::string_view cid) override {
    auto found = vault_thumbs.find(std::string(cid));
    if (found == vault_thumbs.end()) return std::nullopt;
    return found->second;
  }
  void host_queue_group_activation(std::string group_id) override { activations.push_back(std::move(group_id)); }
  tl::expected<void, std::string> host_leave_group(std::string group_id) override {
    if (leave_failure) return tl::unexpected(*leave_failure);
    left_groups.push_back(std::move(group_id));
    return {};
  }
  void host_switch_content_filter(bool on) override { content_filter = on; }
  void host_save_vault_thumb(std::string_view cid, ByteView jpeg) override {
    vault_thumbs[std::string(cid)] = Bytes(jpeg.begin(), jpeg.end());
  }
  void host_remove_unreferenced_media(std::vector<std::string> cids) override {
    removed_media.insert(removed_media.end(), cids.begin(), cids.end());
  }
  void host_notify_ui(const PchatUiEvent& event) override { events.push_back(pchat_ui_event_json(event)); }
  void host_subscribe_chat_topic(std::string topic) override { subscribed.push_back(std::move(topic)); }
  void host_send_chat_message(const std::string& chat_id, const std::string& msg_id, Bytes envelope) override {
    sent_messages.push_back({chat_id, msg_id, std::move(envelope)});
  }
  void host_prepare_chat_record(const std::string& chat_id) override { prepared.push_back(chat_id); }
  void host_start_group_backfill(const std::string& group_id, std::int64_t newest, p2p::Duration delay) override {
    backfills.push_back({group_id, newest, delay});
  }
  void host_resend_card_retraction(const std::string& group_id, const std::string& card_id) override {
    card_retractions.emplace_back(group_id, card_id);
  }
  void host_remove_deleted_album_cards(std::vector<AlbumCardRef> cards) override {
    if (!remove_album_cards) {
      ADD_FAILURE() << "album cards handed over, but the test gave them nowhere to go";
      return;
    }
    remove_album_cards(std::move(cards));
  }

  /// Moves the sequence and wakes a waiting watcher.
  void change_network() {
    ++network_seq;
    network_waiter.wake();
  }

  p2p::Keypair identity = p2p::Keypair::generate_ed25519();
  std::int64_t now = 1'700'000'000;
  std::vector<std::string> relays;
  /// Run before the candidates are given (a test makes it fail there, for instance).
  std::function<void()> before_relays;
  bool tracks_network = true;
  std::uint64_t network_seq = 0;
  p2p::Waker network_waiter;
  std::string display_name = "Ana";
  /// When set, renaming the profile fails with this text.
  std::optional<std::string> rename_failure;
  /// Groups queued for activation and groups left, in order.
  std::vector<std::string> activations;
  std::vector<std::string> left_groups;
  /// When set, leaving a group fails with this text.
  std::optional<std::string> leave_failure;
  /// Media ids handed over for removal, in order.
  std::vector<std::string> removed_media;
  /// The content filter's switch as the host last set it; none before.
  std::optional<bool> content_filter;
  /// The vault's small thumbnails by cid.
  std::map<std::string, Bytes> vault_thumbs;
  /// What the interface was told, as (event name, payload), in order.
  std::vector<std::pair<std::string_view, std::string>> events;
  std::vector<std::string> subscribed;
  struct SentMessage {
    std::string chat_id;
    std::string msg_id;
    Bytes envelope;
  };
  /// Own messages handed to the send, in order.
  std::vector<SentMessage> sent_messages;
  std::vector<std::string> prepared;
  /// (group, album card) whose withdrawal was sent again.
  std::vector<std::pair<std::string, std::string>> card_retractions;
  /// Where album cards of an album deleted on another device go (the application's task).
  std::function<void(std::vector<AlbumCardRef>)> remove_album_cards;
  struct Backfill {
    std::string group_id;
    std::int64_t newest = 0;
    p2p::Duration delay{};
    bool operator==(const Backfill&) const = default;
  };
  std::vector<Backfill> backfills;

 private:
  core::SqliteStorePtr store_;
};

/// Answers by node; every call is kept with its node.
class ScriptedNodes {
 public:
  std::map<std::string, std::deque<NodeCallResult>> answers;
  std::vector<std::pair<std::string, NodeRequest>> calls;
  /// Run before each answer (a test moves the network there, for instance).
  std::function<void(const std::string& node)> on_call;

  void answer(const std::string& node, std::uint16_t status, std::string body = "") {
    answers[node].push_back(NodeResponse{status, {}, to_bytes(body)});
  }
  void silent(const std::string& node) {
    answers[node].push_back(tl::unexpected(NodeCallError{NodeCallError::Timeout{}}));
  }
  std::vector<std::string> called_nodes() const {
    std::vector<std::string> nodes;
    for (const auto& [node, request] : calls) nodes.push_back(node);
    return nodes;
  }

  NodeTransport transport(std::shared_ptr<p2p::TimerSource> timers) {
    NodeTransport transport;
    transport.timers = std::move(timers);
    transport.http = [this](std::string node, NodeRequest request) {
      calls.emplace_back(node, request);
      if (on_call) on_call(node);
      auto& queued = answers[node];
      if (queued.empty()) return p2p::ready_future<NodeCallResult>(tl::unexpected(NodeCallError{NodeCallError::Timeout{}}));
      auto next = std::move(queued.front());
      queued.pop_front();
      return p2p::ready_future<NodeCallResult>(std::move(next));
    };
    return transport;
  }
};

struct ServiceFixture {
  ServiceFixture() {
    store = core::open_store(folder.path() / "db").value();
    env = std::make_shared<TestEnv>(store);
    service = std::make_shared<PchatService>(env, nodes.transport(timers), PchatServiceConfig{std::nullopt, 10, kServiceRetryPolicy});
  }
  /// The candidates are `list`, each known to offer an inbox now (no probe asks them).
  void offer_inboxes(const std::vector<std::string>& list) {
    env->relays = list;
    for (const auto& node : list) service->mark_node_inbox(node, true);
  }

  corvetail::testing::TempFolder folder;
  core::SqliteStorePtr store;
  std::shared_ptr<p2p::ManualTimerSource> timers = std::make_shared<p2p::ManualTimerSource>();
  ScriptedNodes nodes;
  std::shared_ptr<TestEnv> env;
  std::shared_ptr<PchatService> service;
};

}  // namespace corvetail::app::pchat::testing
