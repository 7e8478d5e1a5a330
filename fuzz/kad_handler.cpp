// Feeds arbitrary bytes, cut into pieces the input chooses, to a Kademlia server handler's
// inbound substream and answers every request it reports: whatever arrives, the handler keeps
// at most that one substream, never loops and never stops the program.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "p2p/core/counting_waker.hpp"
#include "p2p/core/manual_timer.hpp"
#include "p2p/core/memory_pipe.hpp"
#include "p2p/protocols/kad/handler.hpp"
#include "p2p/util/overloaded.hpp"

using namespace corvetail;
using namespace corvetail::p2p;
using namespace corvetail::p2p::kad;

namespace {

/// The answer a behaviour would give to a reported request; none for other events.
std::optional<HandlerIn> answer(const kad::HandlerEvent& event) {
  return std::visit(Overloaded{
                        [](const handler_event::FindNodeReq& e) -> std::optional<HandlerIn> {
                          return handler_in::FindNodeRes{{}, e.request_id};
                        },
                        [](const handler_event::GetProvidersReq& e) -> std::optional<HandlerIn> {
                          return handler_in::GetProvidersRes{{}, {}, e.request_id};
                        },
                        [](const handler_event::GetRecord& e) -> std::optional<HandlerIn> {
                          return handler_in::GetRecordRes{std::nullopt, {}, e.request_id};
                        },
                        [](const handler_event::PutRecord& e) -> std::optional<HandlerIn> {
                          return handler_in::Reset{e.request_id};
                        },
                        [](const auto&) -> std::optional<HandlerIn> { return std::nullopt; },
                    },
                    event);
}

/// Polls until the handler has nothing more to say, answering as it goes; aborts if it never stops.
void poll_out(Handler& handler, Context& cx) {
  for (int i = 0; i < 1 << 16; ++i) {
    auto polled = handler.poll(cx);
    if (polled.is_pending()) return;
    if (auto* notify = std::get_if<Handler::Event::Notify>(&polled->value)) {
      if (auto reply = answer(notify->event)) handler.on_behaviour_event(std::move(*reply));
    }
    if (handler.inbound_substreams() > 1) std::abort();
  }
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  auto clock = std::make_shared<ManualTimerSource>();
  Handler handler(KadProtocolUpgrade{},
                  ConnectedPoint::Listener{*Multiaddr::parse("/ip4/127.0.0.1/tcp/1"),
                                           *Multiaddr::parse("/ip4/127.0.0.1/tcp/2")},
                  PeerId::random(), Mode::Server, clock);
  CountingWaker waker;
  Context cx = waker.context();
  auto [local, remote] = memory_pipe(1 << 20);
  using ConnEvent = ConnectionEventOf<Handler>;
  handler.on_connection_event(ConnEvent(ConnEvent::InboundNegotiated{
      Handler::InboundProtocol::Output::left(KadStream(std::move(local), kMaxPacketSize)), {}}));

  // The first byte sets the size of the pieces the rest arrives in.
  const std::size_t piece = 1 + data[0] % 64;
  ByteView rest(data + 1, size - 1);
  std::array<std::uint8_t, 4096> sink{};
  while (!rest.empty()) {
    const ByteView now = rest.first(std::min(piece, rest.size()));
    auto wrote = remote->poll_write(cx, now);
    if (wrote.is_pending() || !wrote->has_value()) break;  // ended after bad input
    rest = rest.subspan(**wrote);
    poll_out(handler, cx);
    while (true) {  // take the answers so the handler never waits on a full pipe
      auto read = remote->poll_read(cx, sink);
      if (read.is_pending() || !read->has_value() || **read == 0) break;
    }
  }
  (void)remote->poll_close(cx);
  poll_out(handler, cx);
  return 0;
}
