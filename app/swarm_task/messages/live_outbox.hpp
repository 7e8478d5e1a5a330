#pragma once
// LiveOutbox: the sends of this node into groups and private chats that nobody who counts listens
// to yet, kept per topic, oldest first, until someone does. For a private chat anyone on its
// topic counts; for a group, a member of it (the member test the network task plugs in): whoever
// else subscribes to a group's topic, which anybody who knows the group's id can, neither brings
// its sends out nor counts as having taken one. Such a subscriber (a reader not yet known for a
// member among them) still gets each new send when it is written; the send waits for a member
// all the same. A subscription, the node's own or a peer's, flushes
// its topic; so do the retry timer and the network task's upkeep, which catches a subscriber
// proven a member after it subscribed. Publishing goes through gossip; a send that finds nobody
// who counts waits, any other refusal gives it up.
//
// Every send also has a row in the store's `live_outbox` table, written before the send was
// acknowledged and handed to the network task, so that nothing acknowledged is lost with the
// process: at start-up the rows still there come back (`restore`) and go out again. A send
// gossip took is not out yet: it still crosses gossip's queue for each peer, the connection's
// muxer and cipher and the socket, and a killed process loses all of that (a reset connection
// even drops what the kernel held). So its row stays for `kLiveSettleTime` after gossip took it
// and is deleted only then; a restart within that time publishes it again, which the receivers
// drop as a repeat (same bytes, same message id; the store keeps one row per id). A send keeps
// its bytes as long as its row settles: whoever who counts subscribes its topic meanwhile, or is
// proven a member while on it, gets it again (`resend_settling`, `resend_to_members`), since it may
// have dropped the first copy while it did not listen there yet, though this node believed it
// did. A send that leaves otherwise (given up, its chat blocked or its group left) has its row
// deleted at once, once the store is attached.
//
// Bounds. What waits (memory and table) is at most 200 sends of a private chat, 2,000 of a group
// and 20,000 in all (ten groups' worth: one who writes in many groups while nobody is online is
// not stopped long before any group's own bound): a new send beyond them is refused before it is
// stored (`refusal`, with the sentence the sender is shown). Memory holds those sends up to the
// same counts and 16 MiB a topic, 64 MiB in all; what does not fit (a burst, the rows a restart
// brings back, a send whose command never reached the network task) is parked: it stays in the
// table and is read back, in order, as soon as its topic has room. A parked send is never
// dropped. At most 10,000 rows of sends gossip took wait to settle (beyond, the oldest is deleted
// early), and their kept bytes are at most 16 MiB (beyond, the oldest copies go; their rows still
// settle).
//
// One mutex guards it; a flush holds it while it publishes, never while it reads the table. Row
// deletions run after the lock is released. Flushes, resends and the member test run on the
// network task; `refusal`, `park`, `waiting` and `settling` may be called from any thread.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/network_queues/live_audience.hpp"
#include "app/network_queues/live_send_room.hpp"
#include "app/swarm_task/messages/gossip_port.hpp"
#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/core/timer.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::app::swarm_task {

struct LiveOutboxLimits {
  std::size_t chat_topic_sends = 200;
  std::size_t group_topic_sends = 2'000;
  std::size_t topic_bytes = 16 << 20;
  std::size_t total_sends = 20'000;
  std::size_t total_bytes = 64 << 20;
  std::size_t settling_rows = 10'000;
  std::size_t settling_bytes = 16 << 20;
};

/// How long the row of a send gossip took outlives the taking.
inline constexpr p2p::Duration kLiveSettleTime = std::chrono::seconds(30);
/// Sends older than this are not brought back at start-up.
inline constexpr std::int64_t kLiveOutboxMaxAgeSeconds = 604'800;
/// At most this many sends leave in one flush, so that a backlog never overruns a peer's gossip
/// queue; the next flush goes on.
inline constexpr std::size_t kLiveFlushBatch = 2'000;

enum class LiveOutcome { Published, Waiting, Failed };

struct FlushCounts {
  std::size_t sent = 0;
  std::size_t waiting = 0;
  std::size_t discarded = 0;
  bool operator==(const FlushCounts&) const = default;
};

class LiveOutbox final : public LiveSendRoom {
 public:
  /// Runs a row deletion off the caller (the blocking-work pool in the node; in place in tests).
  using RunBlocking = std::function<void(std::function<void()>)>;
  using Now = std::function<p2p::Instant()>;
  /// Whether `peer` is a member of the group whose topic is `topic`. Called on the network task.
  using MemberTest = std::function<bool(const std::string& topic, const p2p::PeerId& peer)>;

  explicit LiveOutbox(LiveOutboxLimits limits = {}, Now now = p2p::Clock::now)
      : limits_(limits), now_(std::move(now)) {}

  /// From now on only members count on a group's topic; until then every subscriber does.
  void count_members_with(MemberTest test);

  /// Publishes now when someone who counts listens and the topic has no earlier send waiting;
  /// otherwise the send waits behind the others (Waiting). Failed sends are not kept.
  LiveOutcome publish(GossipPort& gossip, const std::string& topic, LiveAudience audience, std::string send_id,
                      Bytes data, std::int64_t now_seconds);
  /// Keeps the send (its row is already written), in memory when there is room, else parked: a
  /// repeated id replaces the earlier send, and the topic stays ordered by `created_at`.
  LiveOutcome enqueue(const std::string& topic, LiveAudience audience, std::string send_id, Bytes data,
                      std::int64_t created_at);
  /// Sends waiting on `topic` (or on every topic without one), parked ones included.
  std::size_t waiting(const std::optional<std::string>& topic = std::nullopt) const;
  /// Rows of sends gossip took that are not deleted yet.
  std::size_t settling() const;
  /// Publishes the waiting sends of `topic` (or of every topic) in queue order while someone who
  /// counts listens there, at most `kLiveFlushBatch` of them; the first gossip still refuses for
  /// want of peers keeps itself and every later send of its topic waiting, untried. A topic whose
  /// memory emptied has its parked sends read back for the next flush.
  FlushCounts flush(GossipPort& gossip, const std::optional<std::string>& topic = std::nullopt);
  /// Publishes again to `subscriber` alone, in the order gossip took them, the sends of `topic`
  /// whose rows have not settled, when it counts and has not had them since it subscribed (a
  /// peer repeating its subscription gets no more). Their rows still settle at their time. Stops
  /// at the first gossip refuses. How many went.
  std::size_t resend_settling(GossipPort& gossip, const std::string& topic, const p2p::PeerId& subscriber);
  /// The peer left `topic`: when it comes back it gets the settling sends again.
  void unsubscribed(const std::string& topic, const p2p::PeerId& peer);
  /// What the member test may have learnt since: the settling sends go again to each subscriber
  /// who counts now and has not had them. How many went.
  std::size_t resend_to_members(GossipPort& gossip);
  /// Deletes the rows of sends gossip took at least `kLiveSettleTime` ago.
  void settle();
  /// Drops every send of `topic`, waiting, parked or settling, with its row; how many waited.
  std::size_t forget_topic(const std::string& topic);

  /// From now on rows of sends that leave are deleted and parked ones read back; the first store
  /// given is kept.
  void attach_store(core::SqliteStorePtr store, RunBlocking run_blocking);
  /// Brings back the stored sends of private chats that still exist and are not blocked, and of
  /// groups the account still holds, at most seven days old at `now_seconds` (what memory cannot
  /// hold stays parked in the table); deletes the rows of the others. A row the store cannot
  /// judge stays for the next start. The number now waiting.
  std::size_t restore(core::SqliteStorePtr store, RunBlocking run_blocking, std::int64_t now_seconds);

  std::optional<std::string> refusal(const std::string& group_id, LiveAudience audience) const override;
  void park(const std::string& group_id, LiveAudience audience) override;

 private:
  struct Send {
    std::string send_id;
    Bytes data;
    std::int64_t created_at = 0;
  };
  struct Topic {
    LiveAudience audience = LiveAudience::Group;
    std::deque<Send> sends;
    std::size_t bytes = 0;
    /// Sends of this topic whose rows are in the table but not here.
    std::size_t parked = 0;
  };
  struct Settling {
    p2p::Instant until;
    std::string send_id;
  };
  struct Taken {
    p2p::Instant until;
    std::string topic;
    std::optional<Bytes> copy;  // while there is room
  };
  /// The kept copies of one topic's settling sends.
  struct Kept {
    LiveAudience audience = LiveAudience::Group;
    std::size_t copies = 0;
    /// The subscribers known to hold every one of them: they had the flood of each, or were
    /// sent them again since they subscribed.
    std::set<p2p::PeerId> served;
  };

  bool counts(const std::string& topic, LiveAudience audience, const p2p::PeerId& peer) const;
  bool listened_locked(GossipPort& gossip, const std::string& topic, LiveAudience audience) const;
  bool has_room_locked(const Topic& queued, std::size_t bytes) const;
  /// Keeps the send in time order when memory has room and nothing of its topic is parked;
  /// parks it otherwise. `repeat`: the id may be held already, and this send replaces it.
  LiveOutcome keep_locked(const std::string& topic, LiveAudience audience, Send send, bool repeat = true);
  /// Takes the front send of `queued` out of the outbox's counts.
  Send pop_front_locked(Topic& queued);
  void forget_locked(const std::string& send_id);
  /// The row of a send gossip took waits to settle, keeping its bytes while there is room.
  void taken_locked(GossipPort& gossip, const std::string& topic, LiveAudience audience, Send send,
                    std::vector<std::string>& gone);
  void drop_copy_locked(Taken& taken);
  void drop_taken_locked(std::unordered_map<std::string, Taken>::iterator taken);
  void settle_locked(std::vector<std::string>& gone);
  /// Publishes again to `subscriber` the kept copies on `topic`, in the order gossip took them,
  /// and counts it served once all went; stops at the first gossip refuses. The number sent.
  std::size_t resend_copies_locked(GossipPort& gossip, const std::string& topic, Kept& kept,
                                   const p2p::PeerId& subscriber);
  /// Publishes again, to each subscriber of `topic` who counts, data gossip already holds; taken
  /// when one took it.
  PublishResult publish_again_to_counted(GossipPort& gossip, const std::string& topic, LiveAudience audience,
                                         const Bytes& data) const;
  FlushCounts flush_topic_locked(GossipPort& gossip, const std::string& topic, Topic& queued, std::size_t& budget,
                                 std::vector<std::string>& gone);
  /// Reads parked sends of `topic` back from the table, in order, while memory has room; whether
  /// any came back (none when the table cannot be read or memory is full).
  bool refill(const std::string& topic);
  std::size_t topic_sends(LiveAudience audience) const;
  void delete_rows(std::vector<std::string> ids);

  LiveOutboxLimits limits_;
  Now now_;
  MemberTest member_test_;
  mutable std::mutex mutex_;
  std::map<std::string, Topic> topics_;
  std::size_t count_ = 0;  // sends in memory
  std::size_t bytes_ = 0;
  std::size_t parked_ = 0;
  // The rows that wait to settle: in the order gossip took them, and the deadline, topic and
  // kept bytes of each id (an id sent again leaves the map, and its older entry in the order is
  // skipped).
  std::deque<Settling> settling_;
  std::unordered_map<std::string, Taken> taken_;
  std::size_t taken_bytes_ = 0;
  // The topics with kept copies: a subscription to a topic without walks nothing.
  std::map<std::string, Kept> kept_;
  core::SqliteStorePtr store_;
  RunBlocking run_blocking_;
};

}  // namespace corvetail::app::swarm_task
