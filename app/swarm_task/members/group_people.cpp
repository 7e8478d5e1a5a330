/*
 * Answers from memory who belongs to a group or is the other side of a private chat, for a bounded
 * number of ids. A question looks its id up under the mutex, is answered from what is held, even
 * if old, and may queue a reading of the store. The readings are collected as jobs and started
 * once the mutex is free; their results land back in the book under it. Key proofs from peers add
 * members between readings and are written to the store in batches. Listeners are called outside
 * the mutex as well.
 */
#include "app/swarm_task/members/group_people.hpp"

#include <algorithm>
#include <utility>

#include "core/store/group_key_proofs.hpp"
#include "core/store/group_keys.hpp"
#include "core/store/group_members.hpp"
#include "core/store/groups.hpp"
#include "core/store/pchat_direct_chats.hpp"

namespace corvetail::app::swarm_task {
namespace {

// Keeps the two sets apart: whoever becomes a member stops being merely seen.
void add_member(GroupPeople& people, const p2p::PeerId& peer) {
  people.seen.erase(peer);
  people.members.insert(peer);
}

GroupPeople people_of(core::SqliteStore& store, const std::string& group_id) {
  GroupPeople people;
  if (auto rows = core::group_member_rows(store, group_id)) {
    for (const auto& row : *rows) {
      auto person = p2p::PeerId::from_str(row.account);
      if (!person) continue;
      (row.tied ? people.members : people.seen).insert(std::move(*person));
    }
  }
  // The group's own proof makes members whether or not they were seen: a writer met again
  // before any sighting tied it, the creator the group's record proves, a reader that proved the
  // key.
  if (auto holders = core::group_key_holders(store, group_id)) {
    for (const auto& holder : *holders) {
      if (auto peer = p2p::PeerId::from_bytes(holder)) add_member(people, *peer);
    }
  }
  return people;
}

// A store that cannot say whether the id is a chat's makes it one with nobody: no group
// machinery reaches a chat through a failed read.
std::optional<PrivateChatSide> chat_side_of(core::SqliteStore& store, const std::string& group_id) {
  // Three outcomes: a failed read gives a chat without a partner, an id with no chat record gives
  // nullopt, which means a group, and a record gives a chat, whose partner stays empty if its
  // bytes are no peer id.
  auto chat = core::get_direct_chat(store, group_id);
  if (!chat) return PrivateChatSide{};
  if (!*chat) return std::nullopt;
  auto partner = p2p::PeerId::from_bytes((*chat)->peer);
  return PrivateChatSide{partner ? std::optional<p2p::PeerId>(std::move(*partner)) : std::nullopt};
}

}  // namespace

GroupPeople read_group_people(core::SqliteStore& store, const std::string& group_id) {
  return people_of(store, group_id);
}

// Gives nullopt only when the store answered and has no such group. The key may be empty in a
// record that is otherwise good.
std::optional<GroupRecord> read_group_record(core::SqliteStore& store, const std::string& group_id) {
  // A group that cannot be read is taken as held: a passing failure must not forget its members.
  if (auto group = core::get_group(store, group_id); group && !*group) return std::nullopt;
  GroupRecord record;
  record.key = core::group_proof_key(store, group_id);
  record.people = people_of(store, group_id);
  record.chat = chat_side_of(store, group_id);
  return record;
}

GroupPeopleBook::GroupPeopleBook(GroupPeopleSources sources) : sources_(std::move(sources)) {}

// Without a store the reading sources stay empty, and the book then finds each id absent. With
// one, `unix_now` must be callable, as it dates the proofs.
std::shared_ptr<GroupPeopleBook> GroupPeopleBook::over(core::SqliteStorePtr store,
                                                       std::function<void(std::function<void()>)> spawn,
                                                       std::optional<p2p::PeerId> own_peer,
                                                       std::function<std::int64_t()> unix_now,
                                                       std::shared_ptr<p2p::TimerSource> timers) {
  GroupPeopleSources sources;
  if (timers) sources.clock = [timers] { return timers->now(); };
  sources.spawn = std::move(spawn);
  sources.own_peer = std::move(own_peer);
  if (store) {
    sources.read = [store](const std::string& group_id) { return read_group_record(*store, group_id); };
    sources.read_key = [store](const std::string& group_id) { return core::group_proof_key(*store, group_id); };
    sources.list = [store] {
      std::vector<std::string> ids;
      if (auto groups = core::list_all_groups(*store)) {
        for (const auto& group : *groups) ids.push_back(group.id);
      }
      return ids;
    };
    sources.record_proof = [store, unix_now = std::move(unix_now)](
                               const std::string& group_id, const std::vector<p2p::PeerId>& peers,
                               std::uint32_t version) {
      const auto now = unix_now();
      std::vector<core::KeyProof> proofs;
      proofs.reserve(peers.size());
      for (const auto& peer : peers) proofs.push_back({peer.to_base58(), now});
      (void)core::record_group_key_proofs(*store, group_id, proofs, version);
    };
  }
  return std::make_shared<GroupPeopleBook>(std::move(sources));
}

// Must be called with the mutex free: without a spawner the job runs right here, and its landing
// locks that same mutex.
void GroupPeopleBook::run(Jobs& jobs) {
  for (auto& job : jobs) {
    if (sources_.spawn) {
      sources_.spawn(std::move(job));
    } else {
      job();
    }
  }
}

// Holds the book weakly, so a reading still queued does not keep it alive, and copies the reader,
// so the job never touches a book that is gone. `asked_at` travels along because the record's age
// counts from the question, not from the landing.
std::function<void()> GroupPeopleBook::reading(const std::string& group_id, p2p::Instant asked_at, bool probe) {
  return [book = weak_from_this(), read = sources_.read, group_id, asked_at, probe] {
    auto record = read ? read(group_id) : std::nullopt;
    if (auto self = book.lock()) self->landed(group_id, std::move(record), asked_at, probe);
  };
}

// Drops the entry used longest ago, its proven peers included. Call it with the mutex held and
// before inserting, as it may invalidate an iterator or reference to the entry it drops.
void GroupPeopleBook::make_room() {
  if (groups_.size() < kGroups) return;
  groups_.erase(std::min_element(groups_.begin(), groups_.end(), [](const auto& a, const auto& b) {
    return a.second.used_at < b.second.used_at;
  }));
}

void GroupPeopleBook::landed(const std::string& group_id, std::optional<GroupRecord> record, p2p::Instant asked_at,
                             bool probe) {
  Jobs jobs;
  {
    std::lock_guard lock(mutex_);
    land(group_id, std::move(record), asked_at, probe, jobs);
  }
  // Outside the block above, so the lock is already released when a follow-up reading starts.
  run(jobs);
}

void GroupPeopleBook::land(const std::string& group_id, std::optional<GroupRecord> record, p2p::Instant asked_at,
                           bool probe, Jobs& jobs) {
  // Frees the probe's place whatever the reading found; a place kept would count against kProbes
  // for good.
  if (probe) probing_.erase(group_id);
  auto found = groups_.find(group_id);
  if (!record) {
    // The store no longer has the group, so its members and proofs go with it.
    if (found != groups_.end()) groups_.erase(found);
    // Only a peer's question is answered "absent" for a while: the node's own reading may have
    // come a moment before the group was stored.
    if (!probe) return;
    // An id already listed only has its time renewed and needs no room; for a new one the oldest
    // gives way.
    if (absent_.size() >= kAbsent && !absent_.contains(group_id)) {
      absent_.erase(std::min_element(absent_.begin(), absent_.end(),
                                     [](const auto& a, const auto& b) { return a.second < b.second; }));
    }
    absent_[group_id] = asked_at;
    return;
  }
  absent_.erase(group_id);
  if (found == groups_.end()) {
    // Room is made before the new entry goes in, so the newcomer cannot be the one dropped.
    make_room();
    found = groups_.emplace(group_id, Entry{}).first;
    found->second.used_at = asked_at;
  }
  auto& entry = found->second;
  // Proofs stand for the key they were checked against.
  const auto& before = entry.record.key;
  // From version 4 to 4 the proven peers stay; from 4 to 5, or with a key missing on either side,
  // they go. The test must precede the move below, since `before` refers into the record being
  // replaced.
  if (!before || !record->key || before->version != record->key->version) entry.proven.clear();
  entry.record = std::move(*record);
  entry.read_at = asked_at;
  // Stays set when another reading follows at once, so that a look in between does not queue one
  // more.
  entry.reading = entry.read_again;
  // Rows that came while it was read may have been stored after its reading.
  if (entry.read_again) jobs.push_back(reading(group_id, sources_.clock(), false));
  entry.read_again = false;
}

// Merges into a copy. The record keeps what the store said, so proofs can be dropped on a key
// change without undoing the rest.
GroupPeople GroupPeopleBook::people_of(const Entry& entry) {
  GroupPeople people = entry.record.people;
  for (const auto& [peer, arrival] : entry.proven) add_member(people, peer);
  return people;
}

bool GroupPeopleBook::is_member_of(const Entry& entry, const p2p::PeerId& peer) {
  return entry.record.people.members.contains(peer) || entry.proven.contains(peer);
}

// The caller holds the mutex and has checked the proof against the entry's key, which must be set:
// its version is read below without a test.
void GroupPeopleBook::note_proven(const std::string& group_id, Entry& entry, const p2p::PeerId& peer, Jobs& jobs) {
  auto [proven, fresh] = entry.proven.try_emplace(peer, next_arrival_);
  // A peer proven before keeps its first arrival number and is not written again.
  if (!fresh) return;
  ++next_arrival_;
  if (entry.proven.size() > kProvenKept) {
    // The newcomer that came latest before this one gives way, never this one: fresh ids push out
    // only each other, never a reader proven before them. One who stopped reading keeps its place
    // here for this run alone; the store, read again every `kKeep`, is what makes room for good.
    auto gives_way = entry.proven.end();
    // With room for three and arrivals 1, 2 and 3 held, newcomer 4 pushes out 3, and then 5 pushes
    // out 4; 1 and 2 stay.
    for (auto at = entry.proven.begin(); at != entry.proven.end(); ++at) {
      if (at != proven && (gives_way == entry.proven.end() || at->second > gives_way->second)) gives_way = at;
    }
    entry.proven.erase(gives_way);
  }
  if (!sources_.record_proof) return;
  auto& waiting = unrecorded_[group_id];
  const auto version = entry.record.key->version;
  // A group's batch is written under one version, so peers waiting under another key's version
  // cannot share it.
  if (waiting.version != version) waiting = Unrecorded{version, {}};
  // As above, the newcomer waiting latest gives way, never one that came before it.
  if (waiting.peers.size() >= kProvenKept) waiting.peers.pop_back();
  waiting.peers.push_back(peer);
  // One writer job at a time is enough: the running one looks again after each batch and finds
  // this peer.
  if (recording_) return;
  recording_ = true;
  jobs.push_back([book = weak_from_this()] {
    if (auto self = book.lock()) self->record_unrecorded();
  });
}

// Takes all that waits in one swap and writes it with the mutex free, so questions are not held up
// by the store.
void GroupPeopleBook::record_unrecorded() {
  for (;;) {
    std::map<std::string, Unrecorded> batch;
    {
      std::lock_guard lock(mutex_);
      batch.swap(unrecorded_);
      if (batch.empty()) {
        // Cleared under the same lock that found nothing waiting. A peer added before is seen by
        // this loop, one added after starts a new job, and none is left without a writer.
        recording_ = false;
        return;
      }
    }
    for (const auto& [group_id, waiting] : batch) {
      sources_.record_proof(group_id, std::vector<p2p::PeerId>(waiting.peers.begin(), waiting.peers.end()),
                            waiting.version);
    }
  }
}

// The caller holds the mutex, and the pointer is good only while it does. An entry past kKeep is
// still returned while its new reading runs, so a known group does not vanish during a refresh.
GroupPeopleBook::Entry* GroupPeopleBook::look(const std::string& group_id, p2p::Instant now, Jobs& jobs) {
  if (auto found = groups_.find(group_id); found != groups_.end()) {
    auto& entry = found->second;
    entry.used_at = now;
    // An entry made from the key alone has no reading time and is read at its first look;
    // `reading` keeps further looks from queueing the same work.
    if (!entry.reading && (!entry.read_at || now - *entry.read_at >= kKeep)) {
      entry.reading = true;
      jobs.push_back(reading(group_id, now, false));
    }
    return &entry;
  }
  if (auto absent = absent_.find(group_id); absent != absent_.end() && now - absent->second < kKeep) return nullptr;
  // Bounds what questions about unknown ids can cost: at most kProbes readings at once, one per
  // id. Beyond that the id is answered as unknown and nothing is queued, so a later question has
  // to try again.
  if (probing_.size() < kProbes && probing_.insert(group_id).second) jobs.push_back(reading(group_id, now, true));
  return nullptr;
}

void GroupPeopleBook::load_all(p2p::Instant now) {
  // With nothing to list, loading is complete at once, and whoever waits for it is still told.
  if (!sources_.list) return all_landed();
  Jobs jobs{[book = weak_from_this(), list = sources_.list, read = sources_.read, now] {
    for (const auto& group_id : list()) {
      auto record = read ? read(group_id) : std::nullopt;
      // Locked anew for each group, so the book can go away in mid-load and the job then stops.
      auto self = book.lock();
      if (!self) return;
      // Not a probe: a group that vanished between the list and its reading is not marked absent.
      self->landed(group_id, std::move(record), now, false);
    }
    if (auto self = book.lock()) self->all_landed();
  }};
  run(jobs);
}

void GroupPeopleBook::load(const std::string& group_id, p2p::Instant now) {
  Jobs jobs;
  {
    std::lock_guard lock(mutex_);
    auto found = groups_.find(group_id);
    if (found != groups_.end()) {
      // The reading under way will land the group, so a second one is not started.
      if (found->second.reading) return;
      found->second.reading = true;
    }
    jobs.push_back(reading(group_id, now, false));
  }
  run(jobs);
}

// An id the book does not hold gets the answer type's empty value: false, nobody or nullopt. The
// answer is taken before the jobs run, so even a reading done on this thread serves the next
// question, not this one. `answer` must return a value, as the entry may change once the lock is
// gone.
template <class Answer>
auto GroupPeopleBook::answer_of(const std::string& group_id, p2p::Instant now, Answer answer) {
  Jobs jobs;
  decltype(answer(std::declval<const Entry&>())) answered{};
  {
    std::lock_guard lock(mutex_);
    if (const auto* entry = look(group_id, now, jobs)) answered = answer(*entry);
  }
  run(jobs);
  return answered;
}

GroupPeople GroupPeopleBook::of(const std::string& group_id, p2p::Instant now) {
  return answer_of(group_id, now, [](const Entry& entry) { return people_of(entry); });
}

// True also for an entry that has just its key so far.
bool GroupPeopleBook::holds(const std::string& group_id, p2p::Instant now) {
  return answer_of(group_id, now, [](const Entry&) { return true; });
}

bool GroupPeopleBook::is_member(const std::string& group_id, const p2p::PeerId& peer, p2p::Instant now) {
  return answer_of(group_id, now, [&](const Entry& entry) { return is_member_of(entry, peer); });
}

bool GroupPeopleBook::proves(const std::string& group_id, const p2p::PeerId& peer, ByteView proof,
                             p2p::Instant now) {
  Jobs jobs;
  bool checks = false;
  Counted counted;
  Counted proved;
  {
    std::lock_guard lock(mutex_);
    auto* entry = look(group_id, now, jobs);
    checks = entry && entry->record.key &&
             core::member_proof_checks(entry->record.key->key, group_id, peer.to_bytes(), proof);
    // Asked before the proof is noted, since afterwards the peer is a member and would no longer
    // pass for a newcomer.
    if (checks && !is_member_of(*entry, peer)) counted = counted_;
    if (checks) note_proven(group_id, *entry, peer, jobs);
    if (checks) proved = proved_;
  }
  run(jobs);
  // `counted` is set just for a peer that was no member, `proved` for each valid proof. Both are
  // copies called with the mutex free, so a listener may ask the book again.
  if (counted) counted(group_id, peer);
  if (proved) proved(group_id, peer);
  return checks;
}

// Gives no bytes when the node has no peer id or no key is found.
Bytes GroupPeopleBook::own_proof(const std::string& group_id, p2p::Instant now) {
  if (!sources_.own_peer) return {};
  Jobs jobs;
  std::optional<core::MemberProofKey> key;
  bool unread = false;
  {
    std::lock_guard lock(mutex_);
    if (auto* entry = look(group_id, now, jobs)) {
      if (entry->record.key) key = entry->record.key->key;
    } else {
      const auto absent = absent_.find(group_id);
      // The store is asked directly when the id is neither held nor lately found absent; an entry
      // without a key gives no proof and no such read.
      unread = absent == absent_.end() || now - absent->second >= kKeep;
    }
  }
  run(jobs);
  if (unread && sources_.read_key) {
    // Reads on the calling thread, so this call may wait on the store; the mutex is free
    // meanwhile.
    auto read = sources_.read_key(group_id);
    // The whole record may have landed during the read, and an entry with just the key must not
    // replace it.
    std::lock_guard lock(mutex_);
    // The group's whole reading, asked above or at its next look, fills in the rest.
    if (!groups_.contains(group_id)) {
      make_room();
      auto& entry = groups_[group_id];
      entry.record.key = read;
      entry.used_at = now;
    }
    if (read) key = read->key;
  }
  if (!key) return {};
  const auto proof = core::member_proof(*key, group_id, sources_.own_peer->to_bytes());
  return Bytes(proof.begin(), proof.end());
}

void GroupPeopleBook::rows_stored(const std::string& group_id, const std::vector<p2p::PeerId>& writers,
                                  p2p::Instant now) {
  Jobs jobs;
  {
    std::lock_guard lock(mutex_);
    auto found = groups_.find(group_id);
    // A group the book does not hold is read whole at its first look.
    if (found == groups_.end()) return;
    auto& entry = found->second;
    // Known writers change nobody's standing, so the usual row costs no reading; an empty list
    // ends here too.
    if (std::ranges::all_of(writers, [&](const p2p::PeerId& writer) { return is_member_of(entry, writer); })) return;
    if (entry.reading) {
      // One flag covers all rows stored during a reading: ten arrivals bring one more reading, not
      // ten.
      entry.read_again = true;
    } else {
      entry.reading = true;
      jobs.push_back(reading(group_id, now, false));
    }
  }
  run(jobs);
}

// nullopt covers three cases: an id not held, a group, and a chat whose partner could not be read.
std::optional<p2p::PeerId> GroupPeopleBook::partner_of(const std::string& group_id, p2p::Instant now) {
  return answer_of(group_id, now, [](const Entry& entry) -> std::optional<p2p::PeerId> {
    return entry.record.chat ? entry.record.chat->partner : std::nullopt;
  });
}

bool GroupPeopleBook::is_group(const std::string& group_id, p2p::Instant now) {
  // Until a whole reading lands the answer is no, since an empty chat field says nothing before
  // then.
  return answer_of(group_id, now, [](const Entry& entry) { return entry.read_at && !entry.record.chat; });
}

std::vector<std::string> GroupPeopleBook::groups_held() const {
  std::vector<std::string> ids;
  std::lock_guard lock(mutex_);
  ids.reserve(groups_.size());
  for (const auto& [group_id, entry] : groups_) {
    // An entry of the key alone does not say yet whether the id is a chat's.
    if (entry.read_at && !entry.record.chat) ids.push_back(group_id);
  }
  return ids;
}

void GroupPeopleBook::on_counted(Counted counted) {
  std::lock_guard lock(mutex_);
  counted_ = std::move(counted);
}

void GroupPeopleBook::on_proved(Counted proved) {
  std::lock_guard lock(mutex_);
  proved_ = std::move(proved);
}

// A listener set after loading ended is not called for it; loaded() tells that case.
void GroupPeopleBook::on_loaded(std::function<void()> loaded) {
  std::lock_guard lock(mutex_);
  loaded_listener_ = std::move(loaded);
}

bool GroupPeopleBook::loaded() const {
  std::lock_guard lock(mutex_);
  return loaded_;
}

void GroupPeopleBook::all_landed() {
  std::function<void()> told;
  {
    std::lock_guard lock(mutex_);
    loaded_ = true;
    told = loaded_listener_;
  }
  // Called after the flag is set and the lock released, so the listener can call loaded() and get
  // true.
  if (told) told();
}

}  // namespace corvetail::app::swarm_task
