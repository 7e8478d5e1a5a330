/*
 * Stacks transports into a single boxed one by pairing alternatives, flattening the result to one
 * connection type, and bounding the setup time at the outermost layer.
 */
#include "p2p/transports/pipeline/connection_pipelines.hpp"

namespace corvetail::p2p {

namespace {

using EitherConnection = Either<MuxedConnection, MuxedConnection>;

// Both alternatives yield the same type, so the Either only records which one answered and can be
// dropped.
MuxedConnection either_side(EitherConnection output, ConnectedPoint) {
  return std::move(output).visit([](MuxedConnection left) { return left; },
                                 [](MuxedConnection right) { return right; });
}

MuxedConnection box_once_more(MuxedConnection output, ConnectedPoint) {
  return MuxedConnection(std::move(output.first), StreamMuxerBox::box<IoError>(std::move(output.second)));
}

SwarmTransport rebox(SwarmTransport alternative) {
  return box_transport(map_transport(std::move(alternative), box_once_more));
}

SwarmTransport choice(SwarmTransport first, SwarmTransport second) {
  return box_transport(map_transport(or_transport(std::move(first), std::move(second)), either_side));
}

}  // namespace

SwarmTransport direct_transports(SwarmTransport tcp, std::optional<SwarmTransport> quic) {
  // The chain starts from DummyTransport, and each further alternative is wrapped around it as the
  // second choice. Without QUIC the result is or(Dummy, tcp).
  SwarmTransport chain = choice(std::make_unique<DummyTransport<MuxedConnection, IoError>>(), rebox(std::move(tcp)));
  if (quic) chain = choice(std::move(chain), rebox(std::move(*quic)));
  return chain;
}

SwarmTransport swarm_transport(SwarmTransport relayed, SwarmTransport dns, std::shared_ptr<TimerSource> timers) {
  auto chosen = map_transport(or_transport(std::move(relayed), std::move(dns)), either_side);
  // The deadline wraps the choice, so it covers whichever alternative was picked.
  auto bounded = deadline_transport(std::move(chosen), std::move(timers), kConnectionSetupTimeout,
                                    kConnectionSetupTimeout);
  return box_transport(std::move(bounded));
}

}  // namespace corvetail::p2p
