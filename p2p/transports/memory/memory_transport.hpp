#pragma once
// MemoryTransport: in-process connections for tests of transport stacks, over memory pipes.
//
//   auto network = std::make_shared<MemoryNetwork>();
//   MemoryTransport a(network), b(network);
//   a.listen_on(ListenerId::next(), "/ip4/127.0.0.1/tcp/0")   -> NewAddress with a chosen port
//   b.dial("/ip4/127.0.0.1/tcp/<port>", {})                   -> a connected StreamBox
// Only "/ip4/<address>/tcp/<port>" addresses are taken; every other one is refused. A dial
// to an address nobody listens on fails with ConnectionRefused.
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "p2p/core/async_stream.hpp"
#include "p2p/core/transport.hpp"

namespace corvetail::p2p {

/// The shared set of listening addresses that memory transports dial into.
class MemoryNetwork {
 public:
  struct Listener;
  std::mutex mutex;
  std::map<Multiaddr, std::shared_ptr<Listener>> listeners;
  std::uint16_t next_port = 40000;
};

class MemoryTransport final : public Transport<StreamBox, IoError> {
 public:
  explicit MemoryTransport(std::shared_ptr<MemoryNetwork> network, std::size_t pipe_capacity = 64 * 1024);
  ~MemoryTransport() override;

  tl::expected<void, TransportError<IoError>> listen_on(ListenerId id, const Multiaddr& address) override;
  bool remove_listener(ListenerId id) override;
  tl::expected<ConnectionFuture, TransportError<IoError>> dial(const Multiaddr& address, DialOpts options) override;
  Poll<Event> poll(Context& cx) override;
  std::string type_name() const override { return "MemoryTransport"; }

 private:
  std::shared_ptr<MemoryNetwork> network_;
  std::size_t pipe_capacity_;
  std::vector<std::shared_ptr<MemoryNetwork::Listener>> listeners_;
  std::deque<Event> events_;
  WakerSlot events_waker_;
};

}  // namespace corvetail::p2p
