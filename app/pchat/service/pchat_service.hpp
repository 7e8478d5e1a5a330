#pragma once
// PchatService: the one context of the private chat. Every private-chat operation receives it
// and works through it: its host (`PchatEnv`), the node transport with its per-node pacer, and
// what the chat remembers between operations:
//   - the node table: per delivery node when it last reported, whether it offers an inbox,
//     whether it had one before it stopped answering, whether it stopped answering; no
//     failure count. Replaced whole by each writer; entries of silent nodes go when the
//     network changes;
//   - the request clock: per signing key the last time signed or reported by a node, so that
//     signed times keep rising for each key even when the clock stands still;
//   - the times of the last clock warning and of the last "no inbox node" warning;
//   - the inbox keys of the epoch read last, derived once per epoch from the identity secret;
//   - the account replica of the host's store (its own mutex, see `AccountReplicaSlot`).
//   - where own texts go while a chat gives way, and which chats gave way (`ChatPlaces`).
// The node table and the request clock have one mutex each, held only for the map operation
// (never across a wait on a node, never both at once).
//
// Created once at start-up, shared by handle with every task of the private chat.
#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/pchat/service/chat_places.hpp"
#include "app/pchat/service/hist_preview_queue.hpp"
#include "app/pchat/service/pchat_env.hpp"
#include "app/pchat/service/try_permit.hpp"
#include "app/runtime/async_mutex.hpp"
#include "app/runtime/single_wake.hpp"
#include "app/pchat/transport/node_http_outcome.hpp"
#include "app/pchat/transport/node_transport.hpp"
#include "core/crypto/pchat_subkeys.hpp"
#include "core/store/account_replica_slot.hpp"

namespace corvetail::app::pchat {

/// What the service knows of one delivery node; `at` is the host's clock when written.
struct NodeState {
  std::int64_t at = 0;
  bool inbox = false;
  bool lost_inbox = false;
  bool down = false;
  bool operator==(const NodeState&) const = default;
};

/// The tuning values fixed at construction.
struct PchatServiceConfig {
  /// The pacer's refill period (none: no pacing) and its bucket.
  std::optional<p2p::Duration> pacer_period = std::chrono::milliseconds(2'200);
  std::uint32_t pacer_burst = 10;
  RetryPolicy retry = kServiceRetryPolicy;
  /// The pause between the node operations of a contact-slot pass.
  p2p::Duration slot_pacing = std::chrono::milliseconds(600);
  /// How long one account-state sync pass writes pages or catches lagging nodes up.
  p2p::Duration sync_budget = std::chrono::seconds(20);
};

using SigningKeyId = std::array<std::uint8_t, 32>;

/// The keys of one inbox epoch: the inbox's signing key pair with its address, and the X-Wing
/// key pair senders seal their items to. Shared: a holder keeps its epoch's keys while the
/// service moves on.
struct InboxKeys {
  core::InboxIdentity inbox;
  core::InboxKemKeys kem;
  std::uint32_t epoch = 0;
};

inline constexpr std::size_t kNodeClockMaxKeys = 20'000;
/// A node time further ahead of the local clock than this is not believed.
inline constexpr std::int64_t kNodeTimeAheadMax = 300;
/// Entries of the node table that `fresh_inbox_nodes` still counts (0 to 599 s old).
inline constexpr std::int64_t kFreshInboxSeconds = 600;

class PchatService {
 public:
  PchatService(std::shared_ptr<PchatEnv> env, NodeTransport transport, PchatServiceConfig config = {});

  PchatEnv& env() const { return *env_; }
  const NodeTransport& transport() const { return transport_; }
  const std::shared_ptr<NodePacer>& pacer() const { return pacer_; }
  RetryPolicy retry_policy() const { return config_.retry; }
  p2p::Duration sync_budget() const { return config_.sync_budget; }

  // ---- settings of the chat (table `config`) ----

  /// The value, or none when absent or when the store fails (logged).
  std::optional<std::string> config_get(std::string_view key);
  /// True when stored; a failure is logged with the key shortened.
  bool config_set(std::string_view key, std::string_view value);
  /// True when gone; a failure is logged with the key shortened.
  bool config_delete(std::string_view key);

  // ---- the inbox epoch ----

  /// "pchat:epoch" as an unsigned 32-bit number; 0 when absent, unreadable (warned) or not a
  /// number (warned).
  std::uint32_t load_inbox_epoch();
  /// The keys of the epoch `load_inbox_epoch` gives now, derived only when the epoch changed.
  std::shared_ptr<const InboxKeys> current_inbox_keys();
  /// The keys of the inbox at `address`: the current epoch's or one of the 64 before it; none
  /// for an address of no inbox of this user.
  std::shared_ptr<const InboxKeys> inbox_keys_for_address(std::string_view address);
  /// The keys of `epoch`, whichever epoch is stored (the next one's for a renewal, a retired
  /// one's for its clean-up).
  std::shared_ptr<const InboxKeys> inbox_keys_of_epoch(std::uint32_t epoch) const;
  /// Held by an inbox renewal from its first step to its last: one at a time.
  AsyncMutex& renew_lock() { return renew_lock_; }

  // ---- reading the inbox ----

  /// Held for a whole poll pass: one at a time.
  AsyncMutex& inbox_poll_lock() { return inbox_poll_lock_; }
  /// When a pass last read at least one node; 0 never.
  std::atomic<std::int64_t>& last_inbox_read() { return last_inbox_read_; }
  /// When a pass last started the expiry of old requests; 0 never.
  std::atomic<std::int64_t>& last_request_purge() { return last_request_purge_; }
  /// Held around every read-change-write of "pchat:todel", so that a poll and a command
  /// deleting at the same moment lose none of each other's entries.
  std::mutex& todel_mutex() { return todel_mutex_; }

  // ---- the account state ----

  /// Held for a whole change flush or sync run: the two never overlap.
  AsyncMutex& account_state_lock() { return account_state_lock_; }

  // ---- the node table ----

  /// The node answered whether it offers an inbox.
  void mark_node_inbox(const std::string& node, bool inbox);
  /// A probe got no answer.
  void mark_node_down(const std::string& node);
  /// Accounts one operation's outcome: a node that did not answer is marked down (keeping
  /// whether it had an inbox) unless the network changed meanwhile; one without the route
  /// offers no inbox; a refused clock warns (hourly); anything else changes nothing.
  void note_node_failure(const std::string& node, const NodeOutcome& outcome, bool network_changed);
  /// The network changed: silent nodes are asked again. Gives how many were forgotten.
  std::size_t forget_down_nodes();
  /// The candidates (in candidate order, each once) whose entry offers an inbox and is 0 to
  /// 599 s old.
  std::vector<std::string> fresh_inbox_nodes();
  /// The entries of `nodes` under one look at the table; none where a node has none.
  std::vector<std::optional<NodeState>> node_states(const std::vector<std::string>& nodes) const;
  /// At most one warning per 300 s that no live node offers an inbox (`live` candidates).
  void report_no_inbox_nodes(std::size_t live);
  /// At most one warning per hour, for all nodes together, that a node refuses the clock.
  void warn_node_clock(const std::string& node);
  /// Whether failures seen since `seq` are excused: the host keeps no sequence, or it moved.
  bool network_changed_since(std::uint64_t seq);

  // ---- the request clock ----

  /// The time to sign a request with `key` at `now`: above every earlier one of the key.
  std::int64_t next_request_timestamp(const SigningKeyId& key, std::int64_t now);
  /// A node holds `node_time` for `key`: the next request of the key goes after it, unless
  /// it lies more than 300 s ahead of `now` (warned, nothing recorded).
  void note_node_time(const SigningKeyId& key, std::int64_t node_time, std::int64_t now);

  // ---- the nodes that hold the published delivery record ----

  /// The nodes saved under "pchat:delivery_nodes" for `epoch`; empty for another epoch or
  /// anything unreadable.
  std::set<std::string> load_delivery_nodes(std::uint32_t epoch);
  void save_delivery_nodes(std::string_view key, std::uint32_t epoch, const std::set<std::string>& nodes);

  // ---- contact slots ----

  p2p::Duration slot_pacing() const { return config_.slot_pacing; }
  /// The key pair that owns the contact slot at `slot_address` (its text, as in the path).
  p2p::Keypair contact_owner_key(std::string_view slot_address) const;
  /// One contact-slot pass at a time.
  TryPermit& contact_pass_permit() { return contact_pass_permit_; }

  // ---- what wakes the loops early ----

  /// The inbox poll's pause: "poll now", a network change, a raised inbox epoch.
  SingleWake& inbox_poll_wake() { return inbox_poll_wake_; }
  /// The contact slots' pause: the groups or the "from groups" setting changed, a new inbox.
  SingleWake& contacts_wake() { return contacts_wake_; }
  /// Raised with each "poll now", network change and raised epoch; the account-state loop
  /// retries at once when it moved.
  std::atomic<std::uint64_t>& poll_requests() { return poll_requests_; }

  /// The chats whose first window of history waits to be fetched.
  HistPreviewQueue& hist_previews() { return hist_previews_; }

  /// The account state's replica: every account-state read and write goes through it.
  core::AccountReplicaSlot& account_replica() { return account_replica_; }

  /// Where own texts go while a chat gives way (chat_places.hpp).
  ChatPlaces& chat_places() { return chat_places_; }

 private:
  std::shared_ptr<PchatEnv> env_;
  NodeTransport transport_;
  PchatServiceConfig config_;
  std::shared_ptr<NodePacer> pacer_;
  core::PchatSecret identity_secret_;
  std::shared_mutex inbox_keys_mutex_;
  std::shared_ptr<const InboxKeys> inbox_keys_;
  mutable std::mutex node_table_mutex_;
  std::map<std::string, NodeState, std::less<>> node_table_;
  std::mutex node_clock_mutex_;
  std::map<SigningKeyId, std::int64_t> node_clock_;
  std::atomic<std::int64_t> last_clock_warning_{0};
  std::atomic<std::int64_t> last_no_node_warning_{0};
  AsyncMutex inbox_poll_lock_;
  AsyncMutex renew_lock_;
  AsyncMutex account_state_lock_;
  std::atomic<std::int64_t> last_inbox_read_{0};
  std::atomic<std::int64_t> last_request_purge_{0};
  std::mutex todel_mutex_;
  SingleWake inbox_poll_wake_;
  SingleWake contacts_wake_;
  TryPermit contact_pass_permit_;
  std::atomic<std::uint64_t> poll_requests_{0};
  HistPreviewQueue hist_previews_;
  ChatPlaces chat_places_;
  core::AccountReplicaSlot account_replica_;
};

/// A settings key up to and including its second ':' (the whole key with fewer), the form in
/// which every log line of the chat names a key.
std::string_view loggable_key(std::string_view key);

}  // namespace corvetail::app::pchat
