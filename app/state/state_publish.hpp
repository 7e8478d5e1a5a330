#pragma once
// Where the commands' group publications leave the node: a publish offered to the network task
// without waiting. The network side plugs its outlet in once it runs; until then, and whenever
// the outlet has no room, the publication is dropped with a log line (what is stored stays
// stored, and the sync sends it later).
//
//   publish(state, group_topic(group_id), encode_gossip_envelope(envelope));
#include <atomic>
#include <memory>
#include <string>

#include "p2p/util/bytes.hpp"

namespace corvetail::app {

class AppState;

/// The network side of a publication. `offer` never waits; false when there is no room.
class GossipOutlet {
 public:
  virtual ~GossipOutlet() = default;
  virtual bool offer(std::string topic, Bytes data) = 0;
};

class GossipOutletCell {
 public:
  void set(std::shared_ptr<GossipOutlet> outlet) { outlet_.store(std::move(outlet)); }
  std::shared_ptr<GossipOutlet> get() const { return outlet_.load(); }

 private:
  std::atomic<std::shared_ptr<GossipOutlet>> outlet_;
};

/// Offers the publication; never waits, never fails. A dropped one is logged with its topic.
void publish(const AppState& state, std::string topic, Bytes data);

}  // namespace corvetail::app
