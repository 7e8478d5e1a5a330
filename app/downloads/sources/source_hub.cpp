/*
 * Tracks, per content id, which peers provide an object, and runs the searches that find more.
 * start_search opens a new generation on the entry and launches run_source_search; its results
 * come back through mark_query_started, add_found_provider and finish_search, which check the
 * entry id and generation before recording anything, and flow on to subscribers as events. When a
 * parked object may move again, a RequeueHint goes into the channel whose receiver
 * take_requeue_hints gives out. Methods ending in _locked expect the caller to hold mutex_; the
 * public ones lock it themselves, and it is not recursive.
 */
#include "app/downloads/sources/source_hub.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "app/downloads/sources/source_search.hpp"
#include "app/program/log_text.hpp"
#include "core/history/history_settings.hpp"

namespace corvetail::app::downloads {
namespace {

bool contains(const std::vector<p2p::PeerId>& peers, const p2p::PeerId& peer) {
  return std::find(peers.begin(), peers.end(), peer) != peers.end();
}

}  // namespace

std::string requeue_reason_text(const RequeueHint& hint) {
  switch (hint.reason) {
    case RequeueHint::Reason::DhtProvider:
      return "proveedor DHT " + (hint.peer ? core::peer_short(*hint.peer) : std::string());
    case RequeueHint::Reason::NewPeer:
      return "peer nuevo " + (hint.peer ? core::peer_short(*hint.peer) : std::string());
    case RequeueHint::Reason::HolderBack:
      return "vuelve " + (hint.peer ? core::peer_short(*hint.peer) : std::string());
    case RequeueHint::Reason::Expiry:
      break;
  }
  return "caducidad";
}

std::string park_holders_text(std::span<const p2p::PeerId> holders) {
  if (holders.empty()) return "sin titular conocido";
  std::string text = "espera a ";
  for (const auto& peer : holders) {
    // Compares addresses, not values, so exactly the first element goes without a comma.
    if (&peer != holders.data()) text += ", ";
    text += core::peer_short(peer);
  }
  return text;
}

std::shared_ptr<SourceHub> SourceHub::create(SourceHubParts parts) {
  return std::shared_ptr<SourceHub>(new SourceHub(std::move(parts)));
}

SourceHub::SourceHub(SourceHubParts parts)
    : parts_(std::move(parts)),
      interactive_gate_(std::make_shared<SearchGate>(kInteractivePermits)),
      background_gate_(std::make_shared<SearchGate>(kBackgroundPermits)),
      requeue_tx_([this] {
        auto [tx, rx] = p2p::unbounded_channel<RequeueHint>();
        requeue_rx_.emplace(std::move(rx));
        return tx;
      }()) {}

void SourceHub::set_local_peer(const p2p::PeerId& peer) {
  std::lock_guard lock(local_peer_mutex_);
  if (!local_peer_) local_peer_ = peer;
}

std::optional<p2p::Receiver<RequeueHint>> SourceHub::take_requeue_hints() {
  std::lock_guard lock(requeue_rx_mutex_);
  // The exchange leaves an empty optional behind; merely moving from requeue_rx_ would leave it
  // engaged, and a second caller would get a moved-from receiver.
  return std::exchange(requeue_rx_, std::nullopt);
}

SourceHub::Entry* SourceHub::find_locked(std::string_view cid) {
  auto found = entries_.find(std::string(cid));
  return found == entries_.end() ? nullptr : &found->second;
}

const SourceHub::Entry* SourceHub::find_locked(std::string_view cid) const {
  auto found = entries_.find(std::string(cid));
  return found == entries_.end() ? nullptr : &found->second;
}

// Counts as an access, which postpones idle pruning. Creating an entry may erase others, so an
// Entry pointer obtained earlier under the same lock must not be used after this call.
SourceHub::Entry& SourceHub::get_or_create_locked(std::string_view cid, p2p::Instant now) {
  if (auto* entry = find_locked(cid)) {
    entry->last_access = now;
    return *entry;
  }
  // With 1024 entries this prunes down to 1023, so the new one brings the map back to 1024. It
  // runs before the insertion so that the new entry cannot be its own victim.
  if (entries_.size() >= kHubEntriesMax) prune_locked(now, kHubEntriesMax - 1);
  Entry entry;
  // Ids start at 1 and are not reused, so a default cursor (id 0) matches no entry, and calls from
  // a search of a dropped entry do not match the one that replaced it.
  entry.id = ++next_entry_id_;
  entry.last_access = now;
  return entries_.emplace(std::string(cid), std::move(entry)).first->second;
}

bool SourceHub::of_interest_locked(std::string_view cid, const Entry& entry, p2p::Instant now) const {
  // The deadline itself is already too late: an entry whose deadline equals now is no longer of
  // interest.
  return (current_ && *current_ == cid) || (entry.deadline && *entry.deadline > now);
}

// An entry may go when nothing holds on to it: no search, no listener, no deadline, not on
// screen. Idle ones go after 300 s; past 1024 entries the least recently used idle ones go
// first (a new entry makes room for itself). Protected entries stay even above the bound,
// until they lose their protection.
void SourceHub::prune_locked(p2p::Instant now, std::size_t keep_at_most) {
  // Listeners whose subscription is gone are removed first; otherwise they would keep their entry
  // from being evicted below.
  for (auto& [cid, entry] : entries_) {
    std::erase_if(entry.subscribers, [](const auto& subscriber) { return subscriber.alive.expired(); });
  }
  const auto evictable = [&](const std::string& cid, const Entry& entry) {
    return !entry.searching && entry.subscribers.empty() && !(current_ && *current_ == cid);
  };
  std::erase_if(entries_, [&](const auto& item) {
    const auto& [cid, entry] = item;
    return evictable(cid, entry) && !(entry.deadline && *entry.deadline > now) &&
           now - entry.last_access >= kIdleEntryLife;
  });
  while (entries_.size() > keep_at_most) {
    auto oldest = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (!evictable(it->first, it->second)) continue;
      // Each round scans the whole map for the oldest access and erases one entry, so the cost
      // grows with the number of entries over the limit.
      if (oldest == entries_.end() || it->second.last_access < oldest->second.last_access) oldest = it;
    }
    if (oldest == entries_.end()) break;
    entries_.erase(oldest);
  }
}

void SourceHub::add_sources(std::string_view cid, const std::vector<p2p::PeerId>& peers) {
  const auto now = parts_.timers->now();
  std::lock_guard lock(mutex_);
  auto& entry = get_or_create_locked(cid, now);
  // These peers go into known, not into sources: subscribers hear nothing of them. Their effect is
  // in add_found_provider, where a search that finds a known peer does not lift the park.
  entry.known.insert(peers.begin(), peers.end());
}

void SourceHub::add_source(std::string_view cid, const p2p::PeerId& peer) { add_sources(cid, {peer}); }

bool SourceHub::is_known_source(std::string_view cid, const p2p::PeerId& peer) const {
  std::lock_guard lock(mutex_);
  const auto* entry = find_locked(cid);
  return entry && entry->known.contains(peer);
}

void SourceHub::set_deadline(std::string_view cid) {
  const auto now = parts_.timers->now();
  std::lock_guard lock(mutex_);
  get_or_create_locked(cid, now).deadline = now + kInterestAfterLeaving;
}

void SourceHub::set_current(std::optional<std::string_view> cid) {
  const auto now = parts_.timers->now();
  std::lock_guard lock(mutex_);
  // Naming the current object again changes nothing; going on would treat it as left and stamp a
  // deadline on it.
  if (current_ && cid && *current_ == *cid) return;
  if (current_) {
    // The id is taken out as an own string, because current_ is emptied here and the lookup below
    // still needs it.
    const std::string left = std::exchange(current_, std::nullopt).value();
    if (auto* entry = find_locked(left)) {
      const auto kept = now + kInterestAfterLeaving;
      entry->deadline = entry->deadline ? std::max(*entry->deadline, kept) : kept;
    }
  }
  if (cid) {
    get_or_create_locked(*cid, now);
    current_ = std::string(*cid);
  }
}

bool SourceHub::is_of_interest(std::string_view cid) const {
  const auto now = parts_.timers->now();
  std::lock_guard lock(mutex_);
  // The current object counts even without an entry, unlike in is_searching, which answers false
  // when there is none.
  if (current_ && *current_ == cid) return true;
  const auto* entry = find_locked(cid);
  return entry && entry->deadline && *entry->deadline > now;
}

bool SourceHub::takes_up_lifted_locked(std::string_view cid, p2p::Instant now) const {
  if (current_ && *current_ == cid) return true;
  const auto* entry = find_locked(cid);
  // A wish needs no entry: an object that was only enqueued is taken up as well.
  return (entry && entry->deadline && *entry->deadline > now) || wanted_.contains(std::string(cid));
}

bool SourceHub::takes_up_lifted(std::string_view cid) const {
  const auto now = parts_.timers->now();
  std::lock_guard lock(mutex_);
  return takes_up_lifted_locked(cid, now);
}

bool SourceHub::is_searching(std::string_view cid) const {
  const auto now = parts_.timers->now();
  std::lock_guard lock(mutex_);
  const auto* entry = find_locked(cid);
  // Does not look at entry.searching: the answer stays true between two searches for as long as
  // the interest lasts.
  return entry && of_interest_locked(cid, *entry, now);
}

void SourceHub::enqueue(std::string_view cid) {
  std::lock_guard lock(mutex_);
  wanted_.emplace(cid);
}

void SourceHub::remove(std::string_view cid) {
  std::lock_guard lock(mutex_);
  wanted_.erase(std::string(cid));
}

void SourceHub::remove_many(const std::vector<std::string>& cids) {
  std::lock_guard lock(mutex_);
  for (const auto& cid : cids) wanted_.erase(cid);
}

void SourceHub::clear() {
  std::lock_guard lock(mutex_);
  wanted_.clear();
}

void SourceHub::forget(std::string_view cid) {
  std::lock_guard lock(mutex_);
  // Erasing the entry destroys its subscribers' senders, which closes their channels. A search
  // still running for it finds no matching id from now on, so its later reports are ignored.
  entries_.erase(std::string(cid));
  wanted_.erase(std::string(cid));
  if (current_ && *current_ == cid) current_.reset();
}

SourceSubscription SourceHub::subscribe(std::string_view cid) {
  auto [tx, rx] = p2p::unbounded_channel<SourceEvent>();
  auto alive = std::make_shared<const int>(0);
  const auto now = parts_.timers->now();
  std::lock_guard lock(mutex_);
  auto& entry = get_or_create_locked(cid, now);
  // The replay and the registration happen under one lock, so a provider found meanwhile is either
  // in this replay or sent as an event afterwards, never both and never neither.
  for (const auto& peer : entry.sources) (void)tx.try_send(source_event::Found{peer});
  if (entry.searching) {
    // The hub keeps only a weak reference to the token, so dropping the subscription is enough to
    // mark this listener as gone. Without a running search the sender dies on return, and the
    // channel closes after SearchDone.
    entry.subscribers.push_back(Entry::Subscriber{std::move(tx), alive});
  } else {
    (void)tx.try_send(source_event::SearchDone{});
  }
  return SourceSubscription{{entry.id, 0}, std::move(rx), std::move(alive)};
}

p2p::BoxFuture<std::optional<SourceEvent>> SourceHub::next_update(SourceSubscription& subscription) {
  return p2p::make_future<std::optional<SourceEvent>>(
      [&subscription](p2p::Context& cx) -> p2p::Poll<std::optional<SourceEvent>> {
        auto polled = subscription.events.poll_recv(cx);
        if (polled.is_pending()) return p2p::pending;
        auto event = polled.take();
        // Counting delivered providers keeps the cursor in step with entry.sources: after three
        // Found events, sources_since continues at index 3. The future refers to the subscription,
        // which must outlive it.
        if (event && std::holds_alternative<source_event::Found>(*event)) ++subscription.seen;
        return event;
      });
}

std::vector<p2p::PeerId> SourceHub::sources_since(std::string_view cid, ProviderCursor& cursor) {
  const auto now = parts_.timers->now();
  std::lock_guard lock(mutex_);
  auto* entry = find_locked(cid);
  if (!entry) return {};
  entry->last_access = now;
  std::size_t from = 0;
  if (entry->id == cursor.id) {
    // A cursor beyond the end is pulled back to the size; building the range from it would start
    // past the end of the vector.
    if (entry->sources.size() < cursor.seen) {
      cursor.seen = entry->sources.size();
      return {};
    }
    from = cursor.seen;
  } else {
    // Another id means the entry was replaced, so the cursor adopts the new one and reading starts
    // at index 0.
    cursor.id = entry->id;
  }
  cursor.seen = entry->sources.size();
  return {entry->sources.begin() + static_cast<std::ptrdiff_t>(from), entry->sources.end()};
}

bool SourceHub::peer_skipped(std::string_view, const p2p::PeerId& peer) const {
  std::lock_guard lock(local_peer_mutex_);
  return local_peer_ && *local_peer_ == peer;
}

std::size_t SourceHub::background_waiting_locked() const {
  return static_cast<std::size_t>(std::count_if(entries_.begin(), entries_.end(), [](const auto& item) {
    const auto& entry = item.second;
    // A search leaves this count when its lookup goes out or when a user promotes it, since
    // promotion clears background.
    return entry.searching && entry.background && !entry.query_started_at;
  }));
}

void SourceHub::begin_search_locked(Entry& entry, bool background) {
  entry.searching = true;
  entry.background = background;
  // The new number makes reports of any earlier search stale.
  ++entry.generation;
  // A fresh notifier keeps a promotion stored for the previous search from reaching this one.
  entry.search_notify = std::make_shared<SearchNotify>();
  entry.query_started_at.reset();
  // Only found starts over, as it feeds this search's summary; sources keeps growing across
  // searches.
  entry.found.clear();
}

SearchStart SourceHub::start_search(std::string_view cid, bool background, p2p::Duration min_interval) {
  const auto now = parts_.timers->now();
  SearchLaunch launching;
  {
    std::lock_guard lock(mutex_);
    auto& entry = get_or_create_locked(cid, now);
    if (entry.searching) {
      // A user waiting on an object moves its queued background search to the interactive
      // gate; once the lookup went out there is nothing left to hurry.
      if (!background && entry.background && !entry.query_started_at) {
        entry.background = false;
        entry.search_notify->notify_one();
      }
      return SearchStart::AlreadyRunning;
    }
    // With a min_interval of 60 s, a search that ended 45 s ago gives TooRecent, and one that
    // ended 60 s ago may run again. An entry that never finished a search passes.
    if (entry.last_search_done_at && now - *entry.last_search_done_at < min_interval) return SearchStart::TooRecent;
    // Only background requests are bounded here; an interactive one is admitted however many wait.
    if (background && background_waiting_locked() >= kBackgroundWaitingMax) {
      spdlog::info("[DHT] {} búsqueda de fondo no admitida: ya esperan {} su turno", swarm_task::truncate_utf8(cid, 16),
                   kBackgroundWaitingMax);
      return SearchStart::TooRecent;
    }
    // The entry is marked as searching before the lock is released, so a second caller arriving
    // before launch gets AlreadyRunning.
    begin_search_locked(entry, background);
    launching = SearchLaunch{std::string(cid), entry.id, entry.generation, background};
  }
  launch(std::move(launching));
  return SearchStart::Started;
}

void SourceHub::launch(SearchLaunch search) {
  // The task receives a shared handle, so the hub outlives the searches it started.
  parts_.spawn(p2p::boxed(
      run_source_search(shared_from_this(), std::move(search.cid), search.id, search.generation, search.background)));
}

void SourceHub::hint(RequeueHint hint) { (void)requeue_tx_.try_send(std::move(hint)); }

std::shared_ptr<SearchNotify> SourceHub::search_notifier(std::string_view cid, std::uint64_t id,
                                                         std::uint64_t generation) const {
  std::lock_guard lock(mutex_);
  const auto* entry = find_locked(cid);
  if (!entry || entry->id != id || entry->generation != generation) return nullptr;
  return entry->search_notify;
}

bool SourceHub::mark_query_started(std::string_view cid, std::uint64_t id, std::uint64_t generation) {
  const auto now = parts_.timers->now();
  std::lock_guard lock(mutex_);
  auto* entry = find_locked(cid);
  if (!entry || entry->id != id || entry->generation != generation) return false;
  // From here on the search no longer counts as waiting and cannot be promoted; finish_search
  // measures the lookup's duration from this moment.
  entry->query_started_at = now;
  return true;
}

bool SourceHub::add_found_provider(std::string_view cid, std::uint64_t id, std::uint64_t generation,
                                   const p2p::PeerId& peer, p2p::Duration found_after) {
  // The answer tells whether the entry still exists under this id. The node's own peer is not
  // recorded, yet it gets the same answer as another provider would.
  if (peer_skipped(cid, peer)) {
    std::lock_guard lock(mutex_);
    const auto* entry = find_locked(cid);
    return entry && entry->id == id;
  }
  bool parked = false;
  {
    std::lock_guard lock(mutex_);
    auto* entry = find_locked(cid);
    if (!entry || entry->id != id) return false;
    // The entry is still the same one but a newer search runs on it: nothing is recorded, and the
    // result stays true.
    if (entry->generation != generation) return true;
    const bool in_found = std::any_of(entry->found.begin(), entry->found.end(),
                                      [&](const auto& item) { return item.first == peer; });
    // A provider known from an earlier search is still noted in found, so the summary names it,
    // while the next check keeps it from being announced twice. Both lists stop at 64.
    if (!in_found && entry->found.size() < kSourcesPerEntryMax) entry->found.emplace_back(peer, found_after);
    if (contains(entry->sources, peer) || entry->sources.size() >= kSourcesPerEntryMax) return true;
    entry->sources.push_back(peer);
    // A failed send removes the subscriber on the spot instead of leaving it to the next prune.
    std::erase_if(entry->subscribers, [&](auto& subscriber) {
      return !subscriber.events.try_send(source_event::Found{peer}).has_value();
    });
    if (entry->known.contains(peer)) return true;
    parked = parts_.park->is_parked_not_found(cid);
  }
  if (parked) {
    // Unparked before the hint is queued, so the reader of the hint meets an object that is no
    // longer parked.
    parts_.park->unpark(cid);
    parts_.holder_cache->record(cid, peer);
    hint(RequeueHint{RequeueHint::Reason::DhtProvider, peer, std::string(cid)});
  }
  return true;
}

void SourceHub::finish_search(std::string_view cid, std::uint64_t id, std::uint64_t generation,
                              const std::optional<ProviderQuerySummary>& summary) {
  const auto now = parts_.timers->now();
  std::vector<std::pair<p2p::PeerId, p2p::Duration>> found;
  p2p::Duration since_start{};
  {
    std::lock_guard lock(mutex_);
    auto* entry = find_locked(cid);
    // A late finish must not end a newer search or send SearchDone to its listeners.
    if (!entry || entry->id != id || entry->generation != generation) return;
    entry->searching = false;
    entry->last_search_done_at = now;
    entry->last_access = now;
    for (auto& subscriber : entry->subscribers) (void)subscriber.events.try_send(source_event::SearchDone{});
    entry->subscribers.clear();
    // Copied so that the summary can be formatted and logged without the lock.
    found = entry->found;
    // Stays zero when the search ended before its lookup went out.
    if (entry->query_started_at) since_start = now - *entry->query_started_at;
  }
  if (spdlog::should_log(spdlog::level::info)) {
    spdlog::info("{}", format_dht_search_summary(cid, found, summary, since_start));
  }
}

std::size_t SourceHub::tick() {
  const auto now = parts_.timers->now();
  std::vector<std::string> expired;
  std::vector<SearchLaunch> restarts;
  {
    std::lock_guard lock(mutex_);
    prune_locked(now, kHubEntriesMax);
    for (auto& [cid, entry] : entries_) {
      if (!of_interest_locked(cid, entry, now)) continue;
      // The park is called with mutex_ held, so it must not call back into the hub. An object
      // whose park expires here is hinted and skips the re-search below.
      if (parts_.park->expire_park(cid)) {
        expired.push_back(cid);
        continue;
      }
      if (entry.searching) continue;
      const bool due = !entry.last_search_done_at || now - *entry.last_search_done_at >= kParkedResearchEvery;
      if (!due || !parts_.park->is_parked_not_found(cid)) continue;
      // Counted anew for each candidate, because every restart adds to it: with 255 waiting, one
      // more is admitted and the rest are left for a later tick.
      if (background_waiting_locked() >= kBackgroundWaitingMax) continue;
      begin_search_locked(entry, true);
      restarts.push_back(SearchLaunch{cid, entry.id, entry.generation, true});
    }
    // Wanted objects may have no entry or no interest left, so the loop above can miss their
    // parks.
    for (const auto& cid : wanted_) {
      if (parts_.park->expire_park(cid)) expired.push_back(cid);
    }
  }
  for (auto& cid : expired) hint(RequeueHint{RequeueHint::Reason::Expiry, std::nullopt, std::move(cid)});
  for (auto& restart : restarts) launch(std::move(restart));
  return restarts.size();
}

std::size_t SourceHub::on_new_peer(const p2p::PeerId& peer, const std::vector<std::string>& lifted) {
  const auto now = parts_.timers->now();
  std::vector<std::string> kept;
  {
    std::lock_guard lock(mutex_);
    for (const auto& cid : lifted) {
      // A repeated id is hinted once. For lifted A, A, B with only A of interest, the log says 3
      // lifted and 1 kept, and the result is 1.
      if (std::find(kept.begin(), kept.end(), cid) != kept.end()) continue;
      if (takes_up_lifted_locked(cid, now)) kept.push_back(cid);
    }
  }
  spdlog::info("[FUENTES] peer nuevo {}: {} aparcado(s) levantado(s), {} con interés o meta a reencolar",
               core::peer_short(peer), lifted.size(), kept.size());
  // Moving the strings out does not change the length of kept, so the count returned below stays
  // right.
  for (auto& cid : kept) hint(RequeueHint{RequeueHint::Reason::NewPeer, peer, std::move(cid)});
  return kept.size();
}

std::size_t SourceHub::on_holder_back(const p2p::PeerId& holder, const std::vector<std::string>& lifted,
                                      const std::function<bool(std::string_view cid)>& held) {
  const auto now = parts_.timers->now();
  std::vector<std::string> distinct;
  std::vector<bool> wanted;
  {
    std::lock_guard lock(mutex_);
    for (const auto& cid : lifted) {
      if (std::find(distinct.begin(), distinct.end(), cid) != distinct.end()) continue;
      distinct.push_back(cid);
      // Runs parallel to distinct: wanted[i] belongs to distinct[i]. The verdicts are stored
      // because held may only be asked after the lock is released.
      wanted.push_back(takes_up_lifted_locked(cid, now));
    }
  }
  std::vector<std::string> kept;
  for (std::size_t at = 0; at < distinct.size(); ++at) {
    // held is asked only about objects the hub itself does not want.
    if (wanted[at] || held(distinct[at])) kept.push_back(std::move(distinct[at]));
  }
  // Decides about the log line alone; the hints below go out either way.
  if (parts_.returns->line(holder, now)) {
    spdlog::info("[FUENTES] {} vuelve: {} aparcado(s) que lo esperaban levantado(s), {} a reencolar",
                 core::peer_short(holder), lifted.size(), kept.size());
  }
  for (auto& cid : kept) hint(RequeueHint{RequeueHint::Reason::HolderBack, holder, std::move(cid)});
  return kept.size();
}

std::vector<p2p::PeerId> SourceHub::park_holders(std::string_view cid, const std::optional<p2p::PeerId>& asked) const {
  std::optional<p2p::PeerId> own;
  {
    // The two mutexes are taken one after the other and never nested, so no lock order arises
    // between them.
    std::lock_guard lock(local_peer_mutex_);
    own = local_peer_;
  }
  std::vector<p2p::PeerId> holders;
  const auto add = [&](const p2p::PeerId& peer) {
    // The bound favours whoever is added first: the asked peer, then the providers found, then the
    // recent holders. While own is empty it equals no peer, so nobody is left out on its account.
    if (holders.size() < kParkHoldersMax && peer != own && !contains(holders, peer)) holders.push_back(peer);
  };
  if (asked) add(*asked);
  {
    std::lock_guard lock(mutex_);
    if (const auto* entry = find_locked(cid)) {
      for (const auto& peer : entry->sources) add(peer);
    }
  }
  if (parts_.holder_cache) {
    for (const auto& peer : parts_.holder_cache->recent(cid)) add(peer);
  }
  return holders;
}

std::size_t SourceHub::entry_count() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::size_t SourceHub::background_waiting() const {
  std::lock_guard lock(mutex_);
  return background_waiting_locked();
}

}  // namespace corvetail::app::downloads
