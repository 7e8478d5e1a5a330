#pragma once
// The layer-1 fetch's host in a running node: requests go to the network task as tracked
// whole-object requests (10 s for room in its queue), authors come from the stored messages that carry the video, the
// excluded peers are what the network task publishes (its Lethe, relay and Nerve nodes), the
// sources already bringing the bytes behind a piece are those the chunk ledger has asked for
// the part of the video the player needs, and the availability signal hears each video's
// layer-1 state.
#include <functional>
#include <memory>
#include <mutex>
#include <set>

#include "app/downloads/availability/availability_signal.hpp"
#include "app/downloads/ledger/chunk_ledger.hpp"
#include "app/downloads/seeking/head_start.hpp"
#include "app/downloads/seeking/seek_router.hpp"
#include "app/media_fetch/derived_fetch.hpp"
#include "app/network_queues/tracked_media_request.hpp"
#include "core/node/sibling_link_table.hpp"
#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::app {

/// The peers never asked for derived pieces, as the network task publishes them once it runs.
class ExcludedPeers {
 public:
  void publish(std::function<bool(const p2p::PeerId&)> test);
  bool contains(const p2p::PeerId& peer) const;

 private:
  mutable std::mutex mutex_;
  std::function<bool(const p2p::PeerId&)> test_;
};

struct NodeDerivedHostParts {
  /// `AppState::request_media_tracked`.
  std::function<TrackedMediaRequest(std::string cid, bool broadcast, std::vector<p2p::PeerId> peers)> request_tracked;
  core::SqliteStorePtr store;
  p2p::PeerId own_peer;
  std::shared_ptr<core::SiblingLinkTable> siblings;
  std::shared_ptr<ExcludedPeers> excluded;
  std::shared_ptr<downloads::SourceHub> hub;
  std::shared_ptr<downloads::AvailabilityOutlet> availability;
  std::shared_ptr<downloads::ChunkLedger> ledger;
  std::shared_ptr<downloads::HeadStartRegistry> head_starts;
  std::shared_ptr<downloads::SeekRouter> seek_router;
  std::shared_ptr<p2p::TimerSource> timers;
  std::function<void(p2p::BoxFuture<void>)> spawn;
};

class NodeDerivedHost final : public DerivedHost {
 public:
  explicit NodeDerivedHost(NodeDerivedHostParts parts) : parts_(std::move(parts)) {}

  p2p::Receiver<MediaTrackEvent> request_tracked(const std::string& piece, const AttemptTarget& target) override;
  p2p::BoxFuture<std::vector<p2p::PeerId>> authors_of(const std::string& video) override;
  bool is_excluded(const p2p::PeerId& peer) override { return parts_.excluded->contains(peer); }
  std::shared_ptr<downloads::SourceHub> source_hub() override { return parts_.hub; }
  std::set<p2p::PeerId> app_sources(const std::string& video, PieceKind kind, std::uint64_t number) override;
  void set_availability(const std::string& video, Layer1Report state) override;
  void signal_arrival() override;
  void log(const std::string& text) override;
  std::shared_ptr<p2p::TimerSource> timers() override { return parts_.timers; }
  void spawn(p2p::BoxFuture<void> task) override { parts_.spawn(std::move(task)); }

 private:
  NodeDerivedHostParts parts_;
};

/// The authors of a video: at most 4 distinct senders of its messages (not this node, only
/// valid peer ids), then the account's other devices. Blocking.
std::vector<p2p::PeerId> video_authors(core::SqliteStore& store, const std::string& video, const p2p::PeerId& own,
                                       const std::vector<p2p::PeerId>& devices);

}  // namespace corvetail::app
