#pragma once
// What this node's store says of the people of each group it holds, kept in memory for the
// network task, which never waits on the store for it: the members its own proof shows (the
// group's tied rows, whose ties follow that proof, and the proof itself: the signers of the rows
// it opened, the creator its record proves once it holds the key, and the peers that proved they
// hold the key; core/store/group_members.hpp) and the others seen in it (untied rows: people
// another device of the account passed on, or an earlier version recorded from the hash table and
// the topic, which anybody who knows the group's id can be). People are accounts, or peers whose
// account is not known. Beside them, the
// group's key in the form membership proofs take (core/crypto/member_proof.hpp), with which the
// network task checks an asker's proof and makes its own, and for a private chat the person it
// was made with.
//
// The store is read on the blocking pool: every group it holds once the book starts, a group the
// node announces itself a member of or subscribes to (`load`), a group whose history pages just
// brought rows of a writer the book does not hold as a member (`rows_stored`), and a group asked
// about that was read `kKeep` ago or more (what was read before is answered meanwhile). A group asked about that
// the book does not hold is looked for there too, at most `kProbes` at once; one the store does
// not hold either is remembered as such for `kKeep` among the last `kAbsent`, and never takes a
// place. So a made-up group id costs
// the network task a lookup in memory, the pool one small read at most, and pushes no real group
// out of the `kGroups` kept (past that, the one used longest ago gives way). The node's own first
// request about a group the book has not read yet is the one read on the spot, of the group's key
// alone: the node asks about its own groups, never about those a peer names.
//
// A peer whose proof checks is a member from then on: here at once, and in the store
// (core/store/group_key_proofs.hpp) through the blocking pool, so that it is one after a restart.
// Anyone who holds the key can prove it for peer ids it makes up by the thousand: a group keeps
// `kProvenKept` proven peers here as in the store, where fresh ids push out only each other, never
// a reader proven before them (core/store/group_key_proofs.hpp); the proofs waiting for the store
// go there together, one transaction a group for all that came while the last one was written.
//
//   auto book = GroupPeopleBook::over(store, spawn, own_peer, unix_now, timers);
//   book->load_all(timers->now());
//   if (book->is_member(group_id, peer, now) || book->proves(group_id, peer, proof, now)) …
//   request.member_proof = book->own_proof(group_id, now);
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/messaging/vote_standing.hpp"
#include "core/store/group_key_proofs.hpp"
#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/core/timer.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::app::swarm_task {

struct GroupPeople {
  std::set<p2p::PeerId> members;
  std::set<p2p::PeerId> seen;
  bool operator==(const GroupPeople&) const = default;
};

using core::GroupProofKey;

/// What makes an id a private chat rather than a group.
struct PrivateChatSide {
  /// The other person's peer id as the chat's row names it; none when the row names no peer id
  /// or cannot be read.
  std::optional<p2p::PeerId> partner;
};

/// One group as the store holds it.
struct GroupRecord {
  GroupPeople people;
  /// None for a group without a key: knowing its id is all there is to membership, so nobody
  /// proves anything there and its readers ask as anybody does.
  std::optional<GroupProofKey> key;
  /// Set for a private chat, and for an id the store cannot tell from one; none: a group.
  std::optional<PrivateChatSide> chat;
};

/// Read failures leave out what could not be read.
GroupPeople read_group_people(core::SqliteStore& store, const std::string& group_id);
/// None when the store holds no such group.
std::optional<GroupRecord> read_group_record(core::SqliteStore& store, const std::string& group_id);

/// How the book reaches the store; every call but `spawn` blocks and runs on the pool, save
/// `read_key`, for the node's own first request about a group.
struct GroupPeopleSources {
  std::function<std::optional<GroupRecord>(const std::string& group_id)> read;
  std::function<std::optional<GroupProofKey>(const std::string& group_id)> read_key;
  /// Every group the store holds.
  std::function<std::vector<std::string>()> list;
  /// Records that the peers proved the key of that version.
  std::function<void(const std::string& group_id, const std::vector<p2p::PeerId>& peers, std::uint32_t version)>
      record_proof;
  /// Runs a job on the blocking pool.
  std::function<void(std::function<void()>)> spawn;
  /// The node's own peer id on the network, which its proofs name.
  std::optional<p2p::PeerId> own_peer;
  /// The network task's clock, for callers that hold none.
  std::function<p2p::Instant()> clock = [] { return p2p::Clock::now(); };
};

class GroupPeopleBook : public std::enable_shared_from_this<GroupPeopleBook> {
 public:
  static constexpr p2p::Duration kKeep = std::chrono::seconds(30);
  static constexpr std::size_t kGroups = 1024;
  static constexpr std::size_t kAbsent = 256;
  static constexpr std::size_t kProbes = 4;
  static constexpr std::size_t kProvenKept = static_cast<std::size_t>(core::kGroupKeyProofsKept);

  /// Made through `std::make_shared`: the pool's reads land through a weak handle.
  explicit GroupPeopleBook(GroupPeopleSources sources);
  /// Over the store; no store: nobody is known and nothing is read.
  static std::shared_ptr<GroupPeopleBook> over(core::SqliteStorePtr store,
                                               std::function<void(std::function<void()>)> spawn,
                                               std::optional<p2p::PeerId> own_peer,
                                               std::function<std::int64_t()> unix_now,
                                               std::shared_ptr<p2p::TimerSource> timers);
  p2p::Instant now() const { return sources_.clock(); }

  /// Reads every group the store holds.
  void load_all(p2p::Instant now);
  /// Reads the group again (the node subscribed to it).
  void load(const std::string& group_id, p2p::Instant now);

  /// What the book holds of the group; nobody while it holds nothing of it.
  GroupPeople of(const std::string& group_id, p2p::Instant now);
  /// Whether the book holds the group, that is, the store does as far as the book has read.
  bool holds(const std::string& group_id, p2p::Instant now);
  bool is_member(const std::string& group_id, const p2p::PeerId& peer, p2p::Instant now);
  /// Whether `proof` is the one `peer` makes with the group's key; a peer whose proof checks is
  /// recorded as a member.
  bool proves(const std::string& group_id, const p2p::PeerId& peer, ByteView proof, p2p::Instant now);
  /// This node's proof for the group; empty for a group without a key or one the store lacks.
  Bytes own_proof(const std::string& group_id, p2p::Instant now);
  /// Rows of `writers` were stored in the group: one the book does not hold as a member may be
  /// one now, and the group is read again (once more after a reading under way).
  void rows_stored(const std::string& group_id, const std::vector<p2p::PeerId>& writers, p2p::Instant now);
  /// The person a private chat was made with; none for a group, a chat whose row names nobody,
  /// or an id the book holds nothing of.
  std::optional<p2p::PeerId> partner_of(const std::string& group_id, p2p::Instant now);
  /// Whether the book read the id whole and it is a group's: false for a private chat, an id the
  /// store cannot tell from one, and one the book holds only the key of or nothing of.
  bool is_group(const std::string& group_id, p2p::Instant now);
  /// The groups the book holds as read whole, private chats (and ids the store could not tell
  /// from one) left out. Asks for no reading.
  std::vector<std::string> groups_held() const;

  // What the network task's asks wait for. A peer that shows itself a member by its proof (in
  // its request, its page or its held answer) is asked then what it would have been asked on
  // arriving as one; a peer identified before the first reading landed is asked then what the
  // book could not say of it yet.
  using Counted = std::function<void(const std::string& group_id, const p2p::PeerId& peer)>;
  /// Told each peer whose proof made it a member the book did not count before, on the thread
  /// that checked the proof, outside the lock. One listener; a later one replaces it.
  void on_counted(Counted counted);
  /// Told each peer whose proof checks, repeats included (someone who left shows itself back by
  /// one), on the thread that checked it, outside the lock. One listener; a later one replaces it.
  void on_proved(Counted proved);
  /// Told once, on the pool, when `load_all`'s reading of every group landed (at once where
  /// there is nothing to read). One listener; a later one replaces it.
  void on_loaded(std::function<void()> loaded);
  /// Whether `load_all`'s reading landed.
  bool loaded() const;

 private:
  struct Entry {
    /// As the store said it, the proofs it held among its members.
    GroupRecord record;
    /// The peers proved here since the key last changed, each with the order it first came in,
    /// kept across the group's readings: `kProvenKept` of them, as `note_proven` makes room.
    std::map<p2p::PeerId, std::uint64_t> proven;
    std::optional<p2p::Instant> read_at;  // none: only the key was read
    p2p::Instant used_at;
    bool reading = false;
    bool read_again = false;  // rows came while it was read
  };
  /// Proofs on their way to the store, latest last: `kProvenKept` of them, the first that came
  /// and the latest.
  struct Unrecorded {
    std::uint32_t version = 0;
    std::deque<p2p::PeerId> peers;
  };
  using Jobs = std::vector<std::function<void()>>;

  static GroupPeople people_of(const Entry& entry);
  static bool is_member_of(const Entry& entry, const p2p::PeerId& peer);
  void note_proven(const std::string& group_id, Entry& entry, const p2p::PeerId& peer, Jobs& jobs);
  /// Writes what waits, batch after batch, until nothing does.
  void record_unrecorded();

  /// The group's entry, with the reading its age or its absence calls for added to `jobs`.
  Entry* look(const std::string& group_id, p2p::Instant now, Jobs& jobs);
  /// `answer` of the group's entry under the lock, the default value while the book holds
  /// nothing of it; the reading the look calls for runs after.
  template <class Answer>
  auto answer_of(const std::string& group_id, p2p::Instant now, Answer answer);
  std::function<void()> reading(const std::string& group_id, p2p::Instant asked_at, bool probe);
  void landed(const std::string& group_id, std::optional<GroupRecord> record, p2p::Instant asked_at, bool probe);
  void land(const std::string& group_id, std::optional<GroupRecord> record, p2p::Instant asked_at, bool probe,
            Jobs& jobs);
  void make_room();
  void run(Jobs& jobs);
  /// `load_all`'s reading landed: `loaded` from now on, and its listener told.
  void all_landed();

  GroupPeopleSources sources_;
  mutable std::mutex mutex_;
  std::map<std::string, Entry> groups_;
  std::map<std::string, p2p::Instant> absent_;  // when the store was found not to hold them
  std::set<std::string> probing_;
  std::map<std::string, Unrecorded> unrecorded_;
  bool recording_ = false;  // a job of `record_unrecorded` is queued or running
  std::uint64_t next_arrival_ = 0;  // the order the next peer proven first comes in
  Counted counted_;
  Counted proved_;
  std::function<void()> loaded_listener_;
  bool loaded_ = false;
};

}  // namespace corvetail::app::swarm_task
