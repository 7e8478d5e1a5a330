/*
 * Connects the derived-piece fetch to the rest of the node: tracked requests, the authors of a
 * video, the peers its own download is using, availability reports and arrival signals. Sibling
 * devices, ledger, head starts, seek router and availability are optional parts, and a missing one
 * leads to an empty or shorter answer, or to no report. Store reads for authors run on the
 * blocking pool, while the other methods do their work on the calling thread.
 */
#include "app/media_fetch/node_derived_host.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "app/downloads/ledger/player_sources.hpp"
#include "app/media_server/arrival_notify.hpp"
#include "app/runtime/blocking_pool.hpp"
#include "core/store/media_senders.hpp"

namespace corvetail::app {
namespace {

// Limits the authors taken from stored senders only; devices are added beyond it.
constexpr std::size_t kAuthorsMax = 4;

}  // namespace

void ExcludedPeers::publish(std::function<bool(const p2p::PeerId&)> test) {
  std::lock_guard lock(mutex_);
  test_ = std::move(test);
}

// Until a test has been published no peer is excluded. The test runs with the lock held, so a
// publish from another thread waits for it to finish.
bool ExcludedPeers::contains(const p2p::PeerId& peer) const {
  std::lock_guard lock(mutex_);
  return test_ && test_(peer);
}

std::vector<p2p::PeerId> video_authors(core::SqliteStore& store, const std::string& video, const p2p::PeerId& own,
                                       const std::vector<p2p::PeerId>& devices) {
  std::vector<p2p::PeerId> authors;
  auto add = [&](const p2p::PeerId& peer) {
    if (peer != own && std::ranges::find(authors, peer) == authors.end()) authors.push_back(peer);
  };
  // Senders come first, without duplicates or the node itself, and only those kept count towards
  // the limit. Six distinct senders and two new devices give 4 + 2 = 6 authors. If the list cannot
  // be read, the devices alone remain.
  if (auto senders = core::list_media_senders(store, video)) {
    for (const auto& bytes : *senders) {
      if (authors.size() >= kAuthorsMax) break;
      if (auto peer = p2p::PeerId::from_bytes(bytes)) add(*peer);
    }
  }
  for (const auto& device : devices) add(device);
  return authors;
}

p2p::Receiver<MediaTrackEvent> NodeDerivedHost::request_tracked(const std::string& piece, const AttemptTarget& target) {
  // Sending runs as a task of its own, so the caller gets the progress receiver without waiting
  // for it.
  auto request = parts_.request_tracked(piece, target.all_except, target.peers);
  parts_.spawn(std::move(request.queued));
  return std::move(request.progress);
}

p2p::BoxFuture<std::vector<p2p::PeerId>> NodeDerivedHost::authors_of(const std::string& video) {
  // The devices are copied before the job starts, so the pool thread works on its own list and
  // never touches the sibling state.
  std::vector<p2p::PeerId> devices;
  if (parts_.siblings) {
    for (auto& [peer, link] : parts_.siblings->snapshot().devices) devices.push_back(peer);
  }
  return on_blocking_pool<std::vector<p2p::PeerId>>(
      [store = parts_.store, video, own = parts_.own_peer, devices] { return video_authors(*store, video, own, devices); },
      devices);
}

// A peer counts as already bringing a piece only while the node's own download has asked it
// for the bytes the player needs there; a peer that merely holds the whole video is asked for
// the piece like any other, or a piece whose bytes nobody is fetching waits for nothing.
std::set<p2p::PeerId> NodeDerivedHost::app_sources(const std::string& video, PieceKind kind, std::uint64_t number) {
  if (kind == PieceKind::Init || !parts_.ledger || !parts_.head_starts || !parts_.seek_router) return {};
  // A numbered segment is matched by its number; a plain segment has no known place in the video,
  // so the player's recent need is used instead.
  const auto need = kind == PieceKind::NumberedSegment ? downloads::PlayerNeed::Segment : downloads::PlayerNeed::Recent;
  return downloads::ledger_player_sources(*parts_.ledger, *parts_.head_starts, *parts_.seek_router, video, need, number,
                                          parts_.timers->now());
}

void NodeDerivedHost::set_availability(const std::string& video, Layer1Report state) {
  if (parts_.availability) {
    // The cast needs both enums to give the same state the same value; a change to one must be
    // made in the other.
    downloads::signal_layer1_state(*parts_.availability, video, static_cast<downloads::Layer1State>(state));
  }
}

void NodeDerivedHost::signal_arrival() { ArrivalNotify::instance().signal(); }

// The text is passed as an argument, not as the format, so braces in it are printed as they stand.
void NodeDerivedHost::log(const std::string& text) { spdlog::info("{}", text); }

}  // namespace corvetail::app
