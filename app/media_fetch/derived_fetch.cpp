/*
 * Keeps two tables under one mutex: pieces, with their waiters, run and source, and videos, with
 * their recent and penalised peers and cool-down. A caller announces itself with want before
 * request, which starts at most one run per piece, and balances each want with a release. A run
 * ends with finish, without which the piece cannot be requested again. Spawning, waking and
 * reporting to the host happen after the mutex is released.
 */
#include "app/media_fetch/derived_fetch.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "app/media_fetch/derived_run.hpp"
#include "app/program/log_text.hpp"
#include "core/history/history_settings.hpp"

namespace corvetail::app {
namespace {

using swarm_task::truncate_utf8;

// Does nothing up to the cap. Above it, idle entries untouched for kDerivedIdle go first, then the
// least recently touched idle ones until the cap is met. Busy entries are never dropped: with a
// cap of 3 and five entries, four of them busy, the map ends at four.
template <class Map, class Idle>
void prune(Map& map, std::size_t cap, p2p::Instant now, Idle idle) {
  if (map.size() <= cap) return;
  std::erase_if(map, [&](const auto& item) { return idle(item.second) && now - item.second.touched >= kDerivedIdle; });
  while (map.size() > cap) {
    auto oldest = map.end();
    for (auto it = map.begin(); it != map.end(); ++it) {
      if (idle(it->second) && (oldest == map.end() || it->second.touched < oldest->second.touched)) oldest = it;
    }
    if (oldest == map.end()) return;
    map.erase(oldest);
  }
}

}  // namespace

std::string_view kind_text(DerivedSourceKind kind) {
  switch (kind) {
    case DerivedSourceKind::Author: return "autor";
    case DerivedSourceKind::App: return "app";
    case DerivedSourceKind::Dht: return "dht";
  }
  return "";
}

std::string_view outcome_text(ReleaseOutcome outcome) {
  switch (outcome) {
    case ReleaseOutcome::Layer1: return "capa1";
    case ReleaseOutcome::Partial: return "parcial";
    case ReleaseOutcome::Whole: return "completo";
    case ReleaseOutcome::Cache: return "cache";
    case ReleaseOutcome::Abandoned: return "abandono";
    case ReleaseOutcome::NotFound: return "404";
  }
  return "";
}

// request calls shared_from_this, which needs an object already owned by a shared_ptr; creating it
// here ensures that.
std::shared_ptr<DerivedFetch> DerivedFetch::create(std::shared_ptr<DerivedHost> host) {
  return std::shared_ptr<DerivedFetch>(new DerivedFetch(std::move(host)));
}

// The caller holds mutex_. An unknown video gets an entry, and every call renews touched, so even
// a look-up puts off its eviction.
DerivedFetch::VideoEntry& DerivedFetch::video_locked(const std::string& video, p2p::Instant now) {
  auto [found, created] = videos_.try_emplace(video);
  found->second.touched = now;
  return found->second;
}

// The caller holds mutex_. A piece with a waiter or a run must stay, because release, finish and
// note_arrival find it by name.
void DerivedFetch::prune_locked(p2p::Instant now) {
  prune(pieces_, kDerivedPiecesMax, now, [](const PieceEntry& entry) { return entry.waiters == 0 && !entry.running; });
  // A video still cooling down is kept: dropping it would forget retry_after and let the next
  // request search too early.
  prune(videos_, kDerivedVideosMax, now,
        [now](const VideoEntry& entry) { return !entry.retry_after || *entry.retry_after <= now; });
}

void DerivedFetch::want(const std::string& video, const std::string& piece) {
  std::lock_guard lock(mutex_);
  auto& entry = pieces_[piece];
  entry.video = video;
  ++entry.waiters;
  // The piece is wanted again, so its earlier handover must no longer count for player_waits_for.
  entry.last_release.reset();
  entry.touched = now();
}

// Of two waiters, the first to release only lowers the count to 1 and its outcome is not kept; the
// second brings it to 0, records its outcome and wakes those waiting on the piece.
void DerivedFetch::release(const std::string& piece, ReleaseOutcome outcome) {
  std::shared_ptr<WakeAll> notify;
  {
    std::lock_guard lock(mutex_);
    auto found = pieces_.find(piece);
    if (found == pieces_.end()) return;
    auto& entry = found->second;
    if (entry.waiters > 0) --entry.waiters;
    entry.touched = now();
    if (entry.waiters > 0) return;
    entry.last_release.emplace(outcome, entry.touched);
    // The pointer is copied because the entry may be pruned as soon as the lock is gone.
    notify = entry.notify;
  }
  notify->wake_all();
}

std::optional<std::pair<DerivedSourceKind, p2p::PeerId>> DerivedFetch::source_of(const std::string& piece) const {
  std::lock_guard lock(mutex_);
  auto found = pieces_.find(piece);
  return found == pieces_.end() ? std::nullopt : found->second.source;
}

bool DerivedFetch::is_fetching(const std::string& piece) const {
  std::lock_guard lock(mutex_);
  auto found = pieces_.find(piece);
  return found != pieces_.end() && found->second.running;
}

// Decided by the clock alone, so it turns false when the cool-down passes, with no call needed to
// reset it.
bool DerivedFetch::is_exhausted(const std::string& video) const {
  std::lock_guard lock(mutex_);
  auto found = videos_.find(video);
  return found != videos_.end() && found->second.retry_after && *found->second.retry_after > now();
}

bool DerivedFetch::player_waits_for(std::string_view video) const {
  const auto at = now();
  std::lock_guard lock(mutex_);
  return std::ranges::any_of(pieces_, [&](const auto& item) {
    const auto& entry = item.second;
    if (entry.video != video) return false;
    // A piece delivered and not yet handed over still holds the player; a run holds it only while
    // some peer it asked may still send the piece.
    const bool bringing = entry.running && entry.attempts_out;
    // The bound runs from the start of the run, so a slow run, or a piece delivered but not
    // collected, stops holding the player after kPlayerWaitYield.
    const bool brought = (bringing || entry.source) && at - entry.run_started < kPlayerWaitYield;
    const auto& released = entry.last_release;
    // Bridges the moment between one layer 1 piece and the player's next want; releases with other
    // outcomes do not hold it.
    const bool handed = released && released->first == ReleaseOutcome::Layer1 && at - released->second < kNextPieceGap;
    return (entry.waiters > 0 && brought) || handed;
  });
}

void DerivedFetch::request(const std::string& video, const std::string& piece, PieceKind kind, std::uint64_t number) {
  const auto at = now();
  std::shared_ptr<WakeAll> notify;
  {
    std::lock_guard lock(mutex_);
    // Pruned before the look-ups below, since erasing could invalidate their iterators.
    prune_locked(at);
    auto found_video = videos_.find(video);
    const bool cooling = found_video != videos_.end() && found_video->second.retry_after && *found_video->second.retry_after > at;
    auto found = pieces_.find(piece);
    // The media server says it waits before it asks; one piece has at most one run.
    if (found == pieces_.end() || found->second.waiters == 0 || found->second.running) return;
    if (cooling) {
      spdlog::debug("[CAPA1] {} de {}: capa 1 agotada — sin red", truncate_utf8(piece, 16), truncate_utf8(video, 16));
      return;
    }
    // Set under the lock and before the spawn, so a second request arriving in between sees the
    // run and returns.
    found->second.running = true;
    found->second.attempts_out = true;
    found->second.touched = at;
    found->second.run_started = at;
    notify = found->second.notify;
  }
  host_->spawn(start_derived_run(shared_from_this(), video, piece, kind, number, std::move(notify)));
}

// Count and last release are read under one lock, so they describe the same moment.
DerivedFetch::Waiters DerivedFetch::waiters(const std::string& piece) const {
  std::lock_guard lock(mutex_);
  auto found = pieces_.find(piece);
  if (found == pieces_.end()) return {};
  return {found->second.waiters, found->second.last_release};
}

// Lets request start another run for the piece, and lets pruning drop it once nobody waits. The
// source stays recorded.
void DerivedFetch::finish(const std::string& piece) {
  std::lock_guard lock(mutex_);
  if (auto found = pieces_.find(piece); found != pieces_.end()) {
    found->second.running = false;
    found->second.touched = now();
  }
}

void DerivedFetch::note_attempts_out(const std::string& piece, bool out) {
  std::lock_guard lock(mutex_);
  if (auto found = pieces_.find(piece); found != pieces_.end()) found->second.attempts_out = out;
}

// Only a new video moves to Fetching and is reported; one that has arrived or is exhausted keeps
// its state.
void DerivedFetch::mark_video_active(const std::string& video) {
  bool report = false;
  {
    std::lock_guard lock(mutex_);
    auto& entry = video_locked(video, now());
    if (entry.state == VideoState::New) {
      entry.state = VideoState::Fetching;
      report = true;
    }
  }
  if (report) host_->set_availability(video, Layer1Report::Searching);
}

DerivedFetch::Sources DerivedFetch::video_sources(const std::string& video) {
  const auto at = now();
  std::lock_guard lock(mutex_);
  auto& entry = video_locked(video, at);
  // Penalties have no timer: they lapse here, when the sources are next read, and one ending
  // exactly now is over.
  std::erase_if(entry.penalised, [&](const auto& item) { return item.second <= at; });
  Sources sources;
  for (const auto& [peer, until] : entry.penalised) sources.penalised.insert(peer);
  for (const auto& source : entry.recent_sources) {
    if (!sources.penalised.contains(source.first)) sources.recent.push_back(source);
  }
  return sources;
}

// An arrival for a piece not in the table is ignored entirely. A known one signals the host each
// time, but logs and reports Found only when the video was not already in Arrived, which includes
// coming back from Exhausted.
void DerivedFetch::note_arrival(const std::string& piece, DerivedSourceKind kind, const p2p::PeerId& peer) {
  const auto at = now();
  std::string video;
  VideoState old = VideoState::Arrived;
  {
    std::lock_guard lock(mutex_);
    auto found = pieces_.find(piece);
    if (found == pieces_.end()) return;
    found->second.touched = at;
    // The first peer to deliver the piece stays its source; later arrivals do not replace it.
    if (!found->second.source) found->second.source.emplace(kind, peer);
    video = found->second.video;
    auto& entry = video_locked(video, at);
    // Removing the peer first keeps it listed once, with its latest kind, and the front insert
    // keeps the newest first: A, B becomes B, A when B delivers.
    std::erase_if(entry.recent_sources, [&](const auto& source) { return source.first == peer; });
    entry.recent_sources.insert(entry.recent_sources.begin(), {peer, kind});
    if (entry.recent_sources.size() > kRecentSourcesMax) {
      entry.recent_sources.erase(entry.recent_sources.begin() + kRecentSourcesMax, entry.recent_sources.end());
    }
    // A delivery outweighs earlier failures: it lifts the peer's penalty for this video and ends
    // the cool-down.
    entry.penalised.erase(peer);
    entry.retry_after.reset();
    entry.last_arrival = at;
    old = std::exchange(entry.state, VideoState::Arrived);
  }
  host_->signal_arrival();
  if (old == VideoState::Arrived) return;
  host_->log(fmt::format("[CAPA1] vídeo {}: fuente {} {}", truncate_utf8(video, 16), kind_text(kind), core::peer_short(peer)));
  host_->set_availability(video, Layer1Report::Found);
}

// For a run started at 10, an arrival at 12, or at 10 exactly, cancels the verdict, while one at 8
// does not. Otherwise the cool-down starts from now, again on each repeat.
void DerivedFetch::note_exhausted(const std::string& video, p2p::Instant started_at, const std::string& summary) {
  const auto at = now();
  VideoState old = VideoState::Exhausted;
  {
    std::lock_guard lock(mutex_);
    auto& entry = video_locked(video, at);
    // A piece of the video that came while the run went on proves layer 1 is not exhausted.
    if (entry.last_arrival && *entry.last_arrival >= started_at) return;
    entry.retry_after = at + kLayer1CoolDown;
    old = std::exchange(entry.state, VideoState::Exhausted);
  }
  host_->log(fmt::format("[CAPA1] vídeo {}: capa 1 agotada ({}) — nueva búsqueda en {} s", truncate_utf8(video, 16),
                         summary, kLayer1CoolDown.count()));
  // Repeats are logged above, but the host hears of the change of state only once.
  if (old != VideoState::Exhausted) host_->set_availability(video, Layer1Report::Exhausted);
}

// Penalties belong to one video, so the peer stays usable for others. Penalising it again restarts
// the full term, and leaving recent_sources means it must deliver again to be listed there.
void DerivedFetch::penalise(const std::string& video, const std::vector<p2p::PeerId>& peers) {
  if (peers.empty()) return;
  const auto at = now();
  std::lock_guard lock(mutex_);
  auto& entry = video_locked(video, at);
  for (const auto& peer : peers) {
    entry.penalised[peer] = at + kDerivedPenalty;
    std::erase_if(entry.recent_sources, [&](const auto& source) { return source.first == peer; });
  }
}

std::optional<std::vector<p2p::PeerId>> DerivedFetch::cached_authors(const std::string& video) {
  std::lock_guard lock(mutex_);
  return video_locked(video, now()).authors;
}

// Replaces the whole list, which lasts as long as the video's entry and is lost when that is
// pruned.
void DerivedFetch::cache_authors(const std::string& video, std::vector<p2p::PeerId> authors) {
  std::lock_guard lock(mutex_);
  video_locked(video, now()).authors = std::move(authors);
}

}  // namespace corvetail::app
