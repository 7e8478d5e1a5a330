#pragma once
// PchatEnv: the table of operations through which the private-chat service and its loops
// reach the application. The service never touches the application otherwise; the
// application implements it with `PchatHost`, tests with a host of their own.
#include <cstdint>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "app/pchat/pchat_ui_events.hpp"
#include "app/vault/cards/album_card_ref.hpp"
#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/core/future.hpp"
#include "p2p/core/timer.hpp"
#include "p2p/identity/keypair.hpp"
#include "p2p/util/result.hpp"

namespace corvetail::app::pchat {

class PchatEnv {
 public:
  virtual ~PchatEnv() = default;

  virtual core::SqliteStorePtr host_store() = 0;
  /// The node's Ed25519 identity.
  virtual const p2p::Keypair& host_identity_keypair() = 0;
  /// The identity's peer id in byte form.
  virtual Bytes host_own_peer_id() = 0;
  /// Whole seconds since 1970 (UTC); below 0 when the clock reads earlier.
  virtual std::int64_t host_now() = 0;
  /// The candidate delivery nodes: "p2p://" peers and HTTP base URLs, sorted, each once.
  virtual std::vector<std::string> host_relay_urls() = 0;
  /// Awaited before every pass of the loops; the application's completes at once.
  virtual p2p::BoxFuture<void> host_ready() = 0;
  /// Whether the host keeps a network-change sequence; without one every failure is excused.
  virtual bool host_tracks_network() = 0;
  /// Moves on each time the machine's network changes.
  virtual std::uint64_t host_network_seq() = 0;
  /// Completes once the sequence differs from `seen`; no time-out of its own.
  virtual p2p::BoxFuture<void> host_wait_network_change(std::uint64_t seen) = 0;
  /// The user's display name now, as the profile holds it (not cleaned).
  virtual std::string host_display_name() = 0;
  /// Renames the profile (saved with it); the failure's text for the log.
  virtual tl::expected<void, std::string> host_rename_profile(std::string name) = 0;
  /// Puts a group that arrived from the account on the activation queue; never waits.
  virtual void host_queue_group_activation(std::string group_id) = 0;
  /// Leaves the group on this device as the user's own leave does; the sentence of a failure.
  virtual tl::expected<void, std::string> host_leave_group(std::string group_id) = 0;
  /// Keeps `jpeg` as the small thumbnail of a vault file; a failure is logged.
  virtual void host_save_vault_thumb(std::string_view cid, ByteView jpeg) = 0;
  /// Removes from this device the media objects that nothing names any more (files, previews,
  /// rows); blocking.
  virtual void host_remove_unreferenced_media(std::vector<std::string> cids) = 0;
  /// Switches the content filter on or off, saved and for the running filter at once.
  virtual void host_switch_content_filter(bool on) = 0;
  /// The small thumbnail of a vault file (the account folder's "thumbs/" + cid); none when
  /// there is none or it cannot be read.
  virtual std::optional<Bytes> host_vault_thumb_bytes(std::string_view cid) = 0;
  /// Tells the interface which list changed, or of a request that arrived; never fails.
  virtual void host_notify_ui(const PchatUiEvent& event) = 0;
  /// Starts the subscription of a chat's gossip topic in a task of its own; never waits.
  virtual void host_subscribe_chat_topic(std::string topic) = 0;
  /// Sends an own message of a private chat, stored and sealed already, the way the user's own
  /// sends go: to the Nerve nodes, and on the chat's topic once someone of the chat listens
  /// (kept until then, across restarts); never waits.
  virtual void host_send_chat_message(const std::string& chat_id, const std::string& msg_id, Bytes envelope) = 0;
  /// Registers a chat with the Nerve nodes (its archive request, signed by its pseudonym).
  virtual void host_prepare_chat_record(const std::string& chat_id) = 0;
  /// Starts, after `delay`, a task that backfills the group's history from `newest`.
  virtual void host_start_group_backfill(const std::string& group_id, std::int64_t newest, p2p::Duration delay) = 0;
  /// Starts a task that sends the withdrawal of an album card to its conversation once more;
  /// never waits.
  virtual void host_resend_card_retraction(const std::string& group_id, const std::string& card_id) = 0;
  /// Starts a task that deletes these album cards, whose album was deleted on another device,
  /// from this device's conversations; never waits.
  virtual void host_remove_deleted_album_cards(std::vector<AlbumCardRef> cards) = 0;
};

}  // namespace corvetail::app::pchat
