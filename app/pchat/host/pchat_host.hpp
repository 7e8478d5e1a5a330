#pragma once
// PchatHost: the application's side of `PchatEnv`, built at start-up before the application
// state. It gives the private chat the account's store and identity, the clock, the candidate
// delivery nodes and the process's network generation.
//
// The candidates are the Nerve nodes found alive (their base URLs) merged by the relay memory
// with the peers met serving the store protocol: a node whose URL answered with the peer id of
// such a peer is named once, as "p2p://" and that peer (its URL is the fallback).
//
// What needs the application (telling the interface) waits for `pchat_host_setup`, which the
// start-up calls once the interface can be reached; until then such events are dropped.
#include <memory>
#include <mutex>

#include <functional>

#include "app/node_lists/nerve_urls.hpp"
#include "app/pchat/pchat_ui_events.hpp"
#include "app/state/state_account.hpp"
#include "app/pchat/service/pchat_env.hpp"
#include "core/node/relay_memory.hpp"
#include "p2p/core/timer.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::app::pchat {

struct PchatHostParts {
  core::SqliteStorePtr store;
  p2p::Keypair identity;
  std::shared_ptr<AliveNerveUrls> alive_nerves;
  /// None until start-up made it: the candidates are then the alive URLs, sorted.
  std::shared_ptr<core::RelayMemory> relay_memory;
  /// The monotonic clock the relay memory's times come from.
  std::shared_ptr<p2p::TimerSource> timers;
  /// The own profile, whose display name requests and accepts carry.
  std::shared_ptr<AccountCell> account;
  /// Subscribes a gossip topic in a task of its own.
  std::function<void(std::string topic)> subscribe_topic;
  std::function<void(const std::string& chat_id)> prepare_chat_record;
  std::function<void(const std::string& group_id, std::int64_t newest, p2p::Duration delay)> start_group_backfill;
};

/// The candidate delivery nodes: `relay_url_memory` of the alive URLs when there is a relay
/// memory, else the alive URLs in byte order.
std::vector<std::string> chat_relay_urls(AliveNerveUrls& alive, core::RelayMemory* memory, p2p::Instant now);

/// What the private chat reaches of the running application.
struct PchatAppHandle {
  EmitEvent emit;
  /// Queues a group for activation.
  std::function<void(std::string group_id)> queue_group_activation;
  /// Switches the content filter as the `set_filter_enabled` command does.
  std::function<void(bool on)> switch_content_filter;
  /// Leaves a group on this device as the `leave_group` command does.
  std::function<tl::expected<void, std::string>(std::string group_id)> leave_group;
  /// Starts the task that sends an album card's withdrawal once more.
  std::function<void(const std::string& group_id, const std::string& card_id)> resend_card_retraction;
  /// Starts the task that deletes the album cards of an album deleted on another device.
  std::function<void(std::vector<AlbumCardRef> cards)> remove_deleted_album_cards;
  /// Sends an own message of a private chat, stored and sealed, as the send command does.
  std::function<void(const std::string& chat_id, const std::string& msg_id, Bytes envelope)> send_chat_message;
};

class PchatHost final : public PchatEnv {
 public:
  explicit PchatHost(PchatHostParts parts) : parts_(std::move(parts)) {}

  core::SqliteStorePtr host_store() override { return parts_.store; }
  const p2p::Keypair& host_identity_keypair() override { return parts_.identity; }
  Bytes host_own_peer_id() override { return p2p::PeerId::from_public_key(parts_.identity.public_key()).to_bytes(); }
  std::int64_t host_now() override;
  std::vector<std::string> host_relay_urls() override;
  p2p::BoxFuture<void> host_ready() override;
  bool host_tracks_network() override { return true; }
  std::uint64_t host_network_seq() override;
  p2p::BoxFuture<void> host_wait_network_change(std::uint64_t seen) override;
  std::string host_display_name() override;
  tl::expected<void, std::string> host_rename_profile(std::string name) override;
  std::optional<Bytes> host_vault_thumb_bytes(std::string_view cid) override;
  void host_queue_group_activation(std::string group_id) override;
  tl::expected<void, std::string> host_leave_group(std::string group_id) override;
  void host_switch_content_filter(bool on) override;
  void host_remove_unreferenced_media(std::vector<std::string> cids) override;
  void host_save_vault_thumb(std::string_view cid, ByteView jpeg) override;
  void host_notify_ui(const PchatUiEvent& event) override;
  void host_subscribe_chat_topic(std::string topic) override { parts_.subscribe_topic(std::move(topic)); }
  void host_send_chat_message(const std::string& chat_id, const std::string& msg_id, Bytes envelope) override;
  void host_prepare_chat_record(const std::string& chat_id) override { parts_.prepare_chat_record(chat_id); }
  void host_start_group_backfill(const std::string& group_id, std::int64_t newest, p2p::Duration delay) override {
    parts_.start_group_backfill(group_id, newest, delay);
  }
  void host_resend_card_retraction(const std::string& group_id, const std::string& card_id) override;
  void host_remove_deleted_album_cards(std::vector<AlbumCardRef> cards) override;

 private:
  friend bool pchat_host_setup(PchatHost& host, PchatAppHandle app);
  std::shared_ptr<const PchatAppHandle> app_handle();

  PchatHostParts parts_;
  std::mutex app_mutex_;
  /// Set once, never cleared.
  std::shared_ptr<const PchatUiNotifier> notifier_;
  std::shared_ptr<const PchatAppHandle> app_;
};

/// Hands the host the application, once: a second call changes nothing and gives false.
bool pchat_host_setup(PchatHost& host, PchatAppHandle app);

}  // namespace corvetail::app::pchat
