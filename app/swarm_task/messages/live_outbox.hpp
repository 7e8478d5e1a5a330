#pragma once
// LiveOutbox: the sends of this node into groups and private chats that nobody who counts has
// surely taken yet, kept per topic, oldest first. Who counts is the member test the network
// task plugs in: on a group's topic a member of the group (the account's own devices and the
// members the store proves); on a private chat's, a peer that proved it holds the chat's key and
// is no device of this node's own account, that is the other person's program or one of its
// devices. Whoever else subscribes to a topic, which anybody who knows its id can, neither brings
// its sends out nor counts as having taken one. Such a subscriber still gets each new send when
// it is written; the send waits for someone who counts all the same. A subscription, the node's
// own or a peer's, flushes its topic; so do the retry timer and the network task's upkeep, which
// catches a subscriber proven after it subscribed. Publishing goes through gossip; a send that
// finds nobody who counts waits, any other refusal gives it up.
//
// Every send also has a row in the store's `live_outbox` table, written before the send was
// acknowledged and handed to the network task, so that nothing acknowledged is lost with the
// process: at start-up the rows still there come back (`restore`) and go out again. A send
// gossip took is not out yet (live_outbox_taken.hpp): it stays, with its row and its bytes,
// until the program of someone who counts says its store holds it (`answered`, from the held
// protocol's answers the network task asks for), or, for what no store answers for and for
// members whose programs do not answer, until its row settled. Meanwhile it goes again to one
// who counts and comes back on its topic, or says it lacks it. Only the word of a program that
// holds the conversation (its answer carries a proof of the key that checks) says a send is
// lacking: one that every such program still lacks after its rounds of resends is given up as
// not kept. What no such program said anything of while one that counts was connected and asked
// again and again (`give_up_unanswered`, the held asks' bound) is given up as unconfirmed: the
// writer is not kept waiting for ever by a program that never answers for the conversation. A
// send given up leaves the outbox, row and all, and keeps a mark of its own, stored
// (live_outbox_given_up.hpp), which the writer's conversation shows on its text (`given_up`) until
// a program that counts is later seen to hold it. A send that leaves otherwise (refused by gossip,
// withdrawn by its writer, its chat blocked or its group left) has its row deleted at once, once
// the store is attached; so does its mark.
//
// What the writer is shown waiting in a conversation (`awaited`) is what is not surely out
// there: waiting, parked, on its way here, or taken and waiting for its answer (what settles at
// its time is out by the old rule and not counted). It shows once something waits for someone
// who counts, or once a send gossip took has waited `kLiveOverdue` for its answer (the other side
// went without a word: a killed program, a cut link), so that a send a member confirms a moment
// later never shows.
//
// Bounds. What is not surely out of one topic, counted as the writer is shown it, is at most 5,000
// sends, of a private chat as of a group (a burst of thousands written as the other side dies
// waits whole, unconfirmed), and what gossip took of it at most 8 MiB; what waits (memory and
// table) is at most 20,000 sends in all (four topics' worth: one who writes in many groups while
// nobody is online is not stopped long before any group's own bound); what gossip took and
// nobody confirmed yet at most 20,000 sends and 32 MiB in all, four topics' worth, which no
// single topic reaches. A new send beyond them is refused before it is stored, with the sentence
// the sender is shown: its place is reserved under the same lock as the check (`reserve`), so
// callers on several threads never pass the bounds together. Memory holds the waiting sends up
// to the same counts and 16 MiB a topic, 64 MiB in all; what does not fit (a burst, the rows a
// restart brings back, a send whose command never reached the network task) is parked: it stays
// in the table and is read back, in order, on the blocking pool as soon as its topic has room,
// and the flush goes on once it is back (`set_refilled`). Nothing acknowledged is dropped to make
// room.
//
// One mutex guards it; a flush holds it while it publishes, never while it reads the table. Row
// deletions and table reads run after the lock is released. Flushes, resends, answers and the
// member test run on the network task; `reserve`, `release`, `refusal`, `park`, `withdraw`,
// `waiting`, `settling`, `awaited` and `given_up` may be called from any thread. The outbox
// outlives the table reads it hands to the pool (the node's is shared, and each read holds it).
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/network_queues/live_audience.hpp"
#include "app/network_queues/live_send_room.hpp"
#include "app/swarm_task/messages/gossip_port.hpp"
#include "app/swarm_task/messages/live_outbox_given_up.hpp"
#include "app/swarm_task/messages/live_outbox_taken.hpp"
#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/core/timer.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::app::swarm_task {

struct LiveOutboxLimits {
  std::size_t chat_topic_sends = 5'000;
  std::size_t group_topic_sends = 5'000;
  std::size_t topic_bytes = 16 << 20;
  std::size_t total_sends = 20'000;
  std::size_t total_bytes = 64 << 20;
  /// Sends gossip took that nobody confirmed yet, and their bytes.
  std::size_t settling_rows = 20'000;
  std::size_t settling_bytes = 32 << 20;
  /// Of one topic: the bytes of its sends gossip took that wait for their answer.
  std::size_t topic_settling_bytes = 8 << 20;
};

/// Sends older than this are not brought back at start-up.
inline constexpr std::int64_t kLiveOutboxMaxAgeSeconds = 604'800;
/// At most this many sends leave in one flush, so that a backlog never overruns a peer's gossip
/// queue; the next flush goes on.
inline constexpr std::size_t kLiveFlushBatch = 2'000;
/// A send gossip took that waited this long for its answer shows as waiting: the ask a moment
/// after the taking has been answered by then by a member who is there.
inline constexpr p2p::Duration kLiveOverdue = std::chrono::seconds(3);

enum class LiveOutcome { Published, Waiting, Failed };

struct FlushCounts {
  std::size_t sent = 0;
  std::size_t waiting = 0;
  std::size_t discarded = 0;
  bool operator==(const FlushCounts&) const = default;
};

/// A topic the network task asks the held protocol about.
struct LiveAskTopic {
  std::string topic;
  LiveAudience audience = LiveAudience::Group;
  /// Sends wait there for someone who counts: a peer that does not count yet may prove it does.
  bool waiting = false;
  bool operator==(const LiveAskTopic&) const = default;
};

/// What the writer is shown waiting in a conversation.
struct LiveAwaited {
  std::size_t sends = 0;
  /// Of them, those gossip took that no member's program confirmed: they may have arrived.
  std::size_t taken = 0;
  bool operator==(const LiveAwaited&) const = default;
};

/// What an answer of the held protocol did.
struct LiveAnswered {
  std::size_t confirmed = 0;
  std::size_t resent = 0;
  std::size_t given_up = 0;
  /// Sends given up before that the answer shows held: their marks went.
  std::size_t found = 0;
  bool operator==(const LiveAnswered&) const = default;
};

class LiveOutbox final : public LiveSendRoom, public std::enable_shared_from_this<LiveOutbox> {
 public:
  /// Runs a row deletion or a table read off the caller (the blocking-work pool in the node; in
  /// place in tests).
  using RunBlocking = std::function<void(std::function<void()>)>;
  using Now = std::function<p2p::Instant()>;
  /// Whether `peer` counts on `topic`, whose sends are for `audience`. Called on the network task.
  using MemberTest =
      std::function<bool(const std::string& topic, LiveAudience audience, const p2p::PeerId& peer)>;
  /// Whether the peer's program answers the held protocol (its identify lists it).
  using AnswersTest = std::function<bool(const p2p::PeerId& peer)>;

  explicit LiveOutbox(LiveOutboxLimits limits = {}, Now now = p2p::Clock::now)
      : limits_(limits), now_(std::move(now)) {}

  /// From now on only those the test passes count; until then every subscriber does.
  void count_members_with(MemberTest test);
  /// From now on the peers the test passes are asked what they hold; until then none is, and
  /// every send settles at its time as gossip took it.
  void hear_answers_from(AnswersTest test);
  /// Told, on the blocking pool, each topic whose parked sends came back from the table after
  /// the flush that asked for them ended: a flush there goes on with them.
  void set_refilled(std::function<void(const std::string& topic)> refilled);
  /// Told, off the lock, each topic whose marks of given-up sends changed (some marked, some
  /// seen held).
  void set_marks_changed(std::function<void(const std::string& topic)> changed);

  /// Publishes now when someone who counts listens and the topic has no earlier send waiting;
  /// otherwise the send waits behind the others (Waiting). Failed sends are not kept. A place
  /// reserved for the send is taken.
  LiveOutcome publish(GossipPort& gossip, const std::string& topic, LiveAudience audience, std::string send_id,
                      Bytes data, std::int64_t now_seconds);
  /// Keeps the send (its row is already written), in memory when there is room, else parked: a
  /// repeated id replaces the earlier send, and the topic stays ordered by `created_at`.
  LiveOutcome enqueue(const std::string& topic, LiveAudience audience, std::string send_id, Bytes data,
                      std::int64_t created_at);
  /// Sends waiting on `topic` (or on every topic without one), parked ones included: nobody who
  /// counts took them yet. What gossip took and nobody confirmed is not among them.
  std::size_t waiting(const std::optional<std::string>& topic = std::nullopt) const;
  /// Rows of sends gossip took that are not deleted yet.
  std::size_t settling() const;
  /// What the writer is shown waiting on `topic`: every send there not surely out (waiting,
  /// parked, on its way here, taken and waiting for its answer), the number its bound counts,
  /// once one of them waits for someone who counts or a taken one is overdue; none before.
  LiveAwaited awaited(const std::string& topic) const;
  /// The marks of the sends of `topic` given up that no program that counts was seen to hold
  /// since, oldest first.
  std::vector<LiveMark> given_up(const std::string& topic) const;
  /// Publishes the waiting sends of `topic` (or of every topic) in queue order while someone who
  /// counts listens there, at most `kLiveFlushBatch` of them; the first gossip still refuses for
  /// want of peers keeps itself and every later send of its topic waiting, untried. A topic whose
  /// memory emptied has its parked sends read back on the blocking pool: when the read comes
  /// back while the flush still runs (in place), the flush goes on with them.
  FlushCounts flush(GossipPort& gossip, const std::optional<std::string>& topic = std::nullopt);
  /// `subscriber` is (back) on `topic`: when it counts, what gossip took there and nobody
  /// confirmed goes to it again, alone, in the order gossip took it, each copy at most once per
  /// settle window. One whose program does not answer gets them only when it had not had them
  /// since it subscribed, and they settle at their time from then. Stops at the first gossip
  /// refuses. How many went.
  std::size_t resend_settling(GossipPort& gossip, const std::string& topic, const p2p::PeerId& subscriber);
  /// The peer left `topic`: the flood no longer tells what it holds.
  void unsubscribed(const std::string& topic, const p2p::PeerId& peer);
  /// What the member test may have learnt since: the settling sends go again to each subscriber
  /// who counts now, does not answer and has not had them. How many went.
  std::size_t resend_to_members(GossipPort& gossip);
  /// Deletes the rows of sends that settled.
  void settle();
  /// Drops every send of `topic`, waiting, parked or taken, with its row, and every mark there;
  /// how many waited.
  std::size_t forget_topic(const std::string& topic);

  /// The topics to ask about: those with messages gossip took at `ready_by` or earlier that an
  /// ask is due for, and those where sends wait for someone who counts.
  std::vector<LiveAskTopic> ask_topics(p2p::Instant ready_by) const;
  /// The messages of `topic` an ask is due for now, taken at `ready_by` or earlier, at most
  /// `max`: those nobody answered yet first (up to `taken_by` when later), then those their
  /// rounds of resends want asked about, each part oldest first, then, when a look of the
  /// topic's given-up sends is due, those.
  std::vector<std::string> unanswered(const std::string& topic, p2p::Instant ready_by, std::size_t max,
                                      std::optional<p2p::Instant> taken_by = std::nullopt) const;
  /// An ask about `ids` of `topic` went to one who counts: a watch of its given-up sends asks
  /// next after a longer wait.
  void asked_about(const std::string& topic, const std::vector<std::string>& ids);
  /// Whether `peer` counts on `topic`.
  bool counts_on(const std::string& topic, LiveAudience audience, const p2p::PeerId& peer) const;
  /// `peer` answered which of the sends of `topic` asked about its store holds; `holder`: its
  /// answer carries the word of a program that holds the conversation. When it counts, those it
  /// holds are out, rows deleted, and those given up before lose their marks; on a holder's word,
  /// those it lacks that gossip took `resend_by` or earlier go to it again by their rounds, or are
  /// given up as not kept after the last. Without it, lacking says nothing.
  LiveAnswered answered(GossipPort& gossip, const std::string& topic, const p2p::PeerId& peer,
                        const std::vector<std::string>& held, const std::vector<std::string>& lacking,
                        p2p::Instant resend_by, bool holder);
  /// Nobody who holds the conversation answered for `topic` while one who counts was connected
  /// and asked again and again: every send there not surely out (taken and waiting for its
  /// answer, waiting, parked) is given up as unconfirmed, rows deleted, marks kept, and the
  /// topic's marks are watched (live_outbox_given_up.hpp): the program may only be slow. How many.
  std::size_t give_up_unanswered(const std::string& topic);
  /// `peer` came back on `topic` (or on every topic, without one): where it counts, the sends
  /// given up there are asked about again, by their looks.
  void look_again(const std::optional<std::string>& topic, const p2p::PeerId& peer);

  /// No answer for `topic` can be checked here (this node holds no key there): what gossip took
  /// there settles at its time.
  void unanswerable(const std::string& topic);

  /// From now on rows of sends that leave are deleted and parked ones read back; the first store
  /// given is kept.
  void attach_store(core::SqliteStorePtr store, RunBlocking run_blocking);
  /// Brings back the stored sends of private chats that still exist and are not blocked, and of
  /// groups the account still holds, at most seven days old at `now_seconds` (what memory cannot
  /// hold stays parked in the table), and the marks of the sends given up there; deletes the rows
  /// of the others, and that of a send marked given up. A row the store cannot judge stays for the
  /// next start. The number now waiting.
  std::size_t restore(core::SqliteStorePtr store, RunBlocking run_blocking, std::int64_t now_seconds);

  std::optional<std::string> refusal(const std::string& group_id, LiveAudience audience) const override;
  std::optional<std::string> reserve(const std::string& group_id, LiveAudience audience,
                                     const std::string& send_id) override;
  void release(const std::string& send_id) override;
  void park(const std::string& group_id, LiveAudience audience, const std::string& send_id) override;
  void withdraw(const std::string& group_id, const std::string& send_id) override;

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
    /// Places reserved for sends on their way here.
    std::size_t reserved = 0;
    /// Its parked sends are being read back.
    bool refilling = false;
  };

  bool counts(const std::string& topic, LiveAudience audience, const p2p::PeerId& peer) const;
  bool listened_locked(GossipPort& gossip, const std::string& topic, LiveAudience audience) const;
  bool has_room_locked(const Topic& queued, std::size_t bytes) const;
  std::optional<std::string> refusal_locked(const std::string& topic, LiveAudience audience) const;
  /// The send reached the outbox: its reserved place is free again. Whether its writer withdrew
  /// it meanwhile (it is dropped then, row and all).
  bool arrived_locked(const std::string& send_id);
  /// The sends of the topic gossip has not taken: waiting, parked, on their way here.
  std::size_t not_taken_locked(const std::string& topic) const;
  /// Every send of the topic not surely out.
  LiveAwaited unconfirmed_locked(const std::string& topic) const;
  /// Keeps the send in time order when memory has room and nothing of its topic is parked;
  /// parks it otherwise. `repeat`: the id may be held already, and this send replaces it.
  LiveOutcome keep_locked(const std::string& topic, LiveAudience audience, Send send, bool repeat = true);
  void park_locked(const std::string& topic, LiveAudience audience);
  /// Takes the front send of `queued` out of the outbox's counts.
  Send pop_front_locked(Topic& queued);
  void forget_locked(const std::string& send_id);
  /// Gossip took the send: it waits for its answer, or to settle.
  void taken_locked(GossipPort& gossip, const std::string& topic, LiveAudience audience, Send send);
  void settle_locked(std::vector<std::string>& gone);
  /// Whom the topic's sends or marks are for; none when it has neither.
  std::optional<LiveAudience> audience_locked(const std::string& topic) const;
  /// Marks the sends given up, the rows of the marks written and the sends' rows deleted (marks
  /// first, so that no crash between loses a text's mark), off the lock.
  /// Runs `work` on the attached store, through the blocking runner when there is one.
  void on_store(std::function<void(core::SqliteStore&)> work);
  void give_up_rows(const std::string& topic, std::vector<std::string> ids, core::GivenUpWord word);
  void delete_marks(std::vector<std::string> ids);
  void marks_changed(const std::string& topic);
  /// Publishes again, to each subscriber of `topic` who counts, data gossip already holds; taken
  /// when one took it.
  PublishResult publish_again_to_counted(GossipPort& gossip, const std::string& topic, LiveAudience audience,
                                         const Bytes& data) const;
  FlushCounts flush_topic_locked(GossipPort& gossip, const std::string& topic, Topic& queued, std::size_t& budget,
                                 std::vector<std::string>& gone);
  /// Starts reading the parked sends of `topic` back on the blocking pool; whether they came back
  /// before this returned.
  bool start_refill(const std::string& topic);
  /// Reads parked sends of `topic` back from the table, in order, while memory has room; whether
  /// any came back (none when the table cannot be read, memory is full, or a topic was forgotten
  /// since the read was asked for, at `forgets`).
  bool refill(const std::string& topic, std::uint64_t forgets);
  std::size_t topic_sends(LiveAudience audience) const;
  void delete_rows(std::vector<std::string> ids);

  LiveOutboxLimits limits_;
  Now now_;
  MemberTest member_test_;
  AnswersTest answers_;
  std::function<void(const std::string&)> refilled_;
  mutable std::mutex mutex_;
  std::map<std::string, Topic> topics_;
  std::size_t count_ = 0;  // sends in memory
  std::size_t bytes_ = 0;
  std::size_t parked_ = 0;
  /// The sends with a place taken, on their way here, and the topic of each.
  std::unordered_map<std::string, std::string> reserved_;
  /// Sends on their way here that their writer withdrew meanwhile.
  std::set<std::string> withdrawn_;
  LiveGivenUp given_up_;
  std::function<void(const std::string&)> marks_changed_;
  /// How many times a topic was forgotten or a parked send withdrawn: a table read that began
  /// before one brings nothing.
  std::uint64_t forgets_ = 0;
  LiveTakenSends taken_;
  core::SqliteStorePtr store_;
  RunBlocking run_blocking_;
};

}  // namespace corvetail::app::swarm_task
