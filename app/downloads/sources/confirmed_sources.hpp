#pragma once
// ConfirmedSources: the peers that have just shown they hold an object (a positive probe, a
// metadata answer, a chunk, a rescue search), per content id, for 120 s after their latest
// confirmation. The transfer drivers send chunk requests only to these peers. Each entry also
// remembers whether the peer is a Lethe node. One lock over the map, held for each operation;
// every recording prunes what expired.
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "p2p/core/timer.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::app::downloads {

inline constexpr auto kConfirmedFor = std::chrono::seconds(120);

struct ConfirmedSource {
  p2p::PeerId peer;
  bool lethe = false;
  bool operator==(const ConfirmedSource&) const = default;
};

class ConfirmedSources {
 public:
  explicit ConfirmedSources(std::shared_ptr<p2p::TimerSource> timers) : timers_(std::move(timers)) {}

  void confirm_source(std::string_view cid, const p2p::PeerId& peer, bool lethe);
  /// Each peer in order, a Lethe node when it is also in `lethe_peers`.
  void confirm_sources(std::string_view cid, const std::vector<p2p::PeerId>& peers,
                       const std::vector<p2p::PeerId>& lethe_peers);
  void confirm_sources_from_set(std::string_view cid, const std::vector<p2p::PeerId>& peers,
                                const std::set<p2p::PeerId>& lethe_peers);
  /// The live entries in the order first confirmed.
  std::vector<ConfirmedSource> confirmed_sources_for(std::string_view cid) const;
  /// Removes the peer (and the content id with its last peer); prunes nothing.
  void forget_confirmed_source(std::string_view cid, const p2p::PeerId& peer);
  /// Content ids in the map, expired ones included.
  std::size_t size() const;

 private:
  struct Entry {
    p2p::Instant confirmed_at;
    p2p::PeerId peer;
    bool lethe = false;
  };
  template <class IsLethe>
  void record(std::string_view cid, const std::vector<p2p::PeerId>& peers, IsLethe is_lethe);
  static bool live(const Entry& entry, p2p::Instant now);

  std::shared_ptr<p2p::TimerSource> timers_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::vector<Entry>> by_cid_;
};

}  // namespace corvetail::app::downloads
