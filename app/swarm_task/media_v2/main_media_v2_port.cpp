/*
 * Forwards the exchange's sends, connection queries and disconnects to the main swarm, holding
 * only a reference to it.
 */
#include "app/swarm_task/media_v2/main_media_v2_port.hpp"

namespace corvetail::app::swarm_task {

namespace {

class MainMediaV2Port final : public MediaV2Port {
 public:
  explicit MainMediaV2Port(core::MainSwarm& swarm) : swarm_(swarm) {}

  std::uint64_t send_request(const p2p::PeerId& peer, core::MediaV2Request request) override {
    // The swarm's typed request id is unwrapped to the plain integer that keys the pending table.
    return swarm_.behaviour().media_v2().send_request(peer, std::move(request)).value;
  }
  bool is_connected(const p2p::PeerId& peer) const override { return swarm_.is_connected(peer); }
  // The result is dropped: the caller learns nothing of the outcome.
  void disconnect_peer(const p2p::PeerId& peer) override { (void)swarm_.disconnect_peer_id(peer); }

 private:
  core::MainSwarm& swarm_;
};

}  // namespace

std::unique_ptr<MediaV2Port> media_v2_port_of(core::MainSwarm& swarm) { return std::make_unique<MainMediaV2Port>(swarm); }

}  // namespace corvetail::app::swarm_task
