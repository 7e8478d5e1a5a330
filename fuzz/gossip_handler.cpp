// Feeds arbitrary bytes, cut into pieces the input chooses, to a gossip handler's inbound
// stream: whatever arrives, the handler reports whole frames one per poll, closes the stream
// on bad input or at its end, and stays enabled.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "p2p/core/counting_waker.hpp"
#include "p2p/core/memory_pipe.hpp"
#include "p2p/protocols/gossipsub/handler.hpp"

using namespace corvetail;
using namespace corvetail::p2p;
using namespace corvetail::p2p::gossipsub;

namespace {

GossipProtocolConfig protocol_config() {
  return {{{StreamProtocol::try_from_owned("/crvt3/meshsub/1.1.0").value(), GossipPeerKind::GossipsubV11}},
          1 << 16,
          ValidationMode::Anonymous};
}

/// Polls until the handler has nothing more to say; aborts if it never stops.
void poll_out(Handler& handler, Context& cx) {
  for (int i = 0; i < 1 << 16; ++i) {
    if (handler.poll(cx).is_pending()) return;
  }
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  Handler handler(protocol_config());
  CountingWaker waker;
  Context cx = waker.context();
  auto pipe = memory_pipe(1 << 20);
  using ConnEvent = ConnectionEventOf<Handler>;
  handler.on_connection_event(ConnEvent(
      ConnEvent::InboundNegotiated{{Negotiated::completed(std::move(pipe.left)), GossipPeerKind::GossipsubV11}, {}}));

  // The first byte sets the size of the pieces the rest arrives in.
  const std::size_t piece = 1 + data[0] % 64;
  ByteView rest(data + 1, size - 1);
  while (!rest.empty()) {
    const ByteView now = rest.first(std::min(piece, rest.size()));
    auto wrote = pipe.right->poll_write(cx, now);
    if (wrote.is_pending() || !wrote->has_value()) break;  // closed after bad input
    rest = rest.subspan(**wrote);
    poll_out(handler, cx);
  }
  (void)pipe.right->poll_close(cx);
  poll_out(handler, cx);
  if (!handler.enabled()) std::abort();
  return 0;
}
