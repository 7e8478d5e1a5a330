#pragma once
// The in-memory transport for swarm tests, dialing an address that ends in the peer's /p2p
// component as the TCP transport does: at the address before it.
#include <memory>
#include <string>

#include "p2p/transports/memory/memory_transport.hpp"

namespace corvetail::p2p::testing {

class PeerAddressedMemoryTransport final : public Transport<StreamBox, IoError> {
 public:
  explicit PeerAddressedMemoryTransport(std::shared_ptr<MemoryNetwork> network) : inner_(std::move(network)) {}
  tl::expected<void, TransportError<IoError>> listen_on(ListenerId id, const Multiaddr& address) override {
    return inner_.listen_on(id, address);
  }
  bool remove_listener(ListenerId id) override { return inner_.remove_listener(id); }
  tl::expected<ConnectionFuture, TransportError<IoError>> dial(const Multiaddr& address, DialOpts options) override {
    Multiaddr host = address;
    auto last = host.pop();
    if (last && std::holds_alternative<proto::P2p>(*last)) return inner_.dial(host, options);
    return inner_.dial(address, options);
  }
  Poll<Event> poll(Context& cx) override { return inner_.poll(cx); }
  std::string type_name() const override { return "PeerAddressedMemoryTransport"; }

 private:
  MemoryTransport inner_;
};

}  // namespace corvetail::p2p::testing
