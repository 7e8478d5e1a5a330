/*
 * Turns each of the three network questions into a command that carries the sending end of a fresh
 * oneshot, then waits on the receiving end. Calls share nothing but the command sender, which each
 * function holds as its own copy, so the source stays usable after this function returns. A lost
 * command or reply becomes an ordinary value, never an endless wait for the fetch to handle.
 */
#include "app/downloads/lethe/lethe_fragment_source.hpp"

#include "app/network_queues/queue_command.hpp"
#include "app/state/state.hpp"
#include "p2p/core/oneshot.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app::downloads {
namespace {

/// The command's answer; `if_lost` when the command found no queue or its reply was dropped.
template <class T>
p2p::Task<T> ask_network(SwarmCommandSender commands, SwarmCommand command, p2p::OneshotReceiver<T> answer, T if_lost) {
  // The result is ignored because a command that found no queue ends below as `if_lost` anyway.
  auto queued = queue_command(std::move(commands), std::move(command));
  (void)co_await std::move(queued);
  auto waiting = p2p::BoxFuture<std::optional<T>>(std::make_unique<p2p::OneshotReceiver<T>>(std::move(answer)));
  auto answered = co_await std::move(waiting);
  // Only a missing answer is replaced; an error the network task sent back is itself an answer and
  // passes through unchanged.
  co_return answered ? std::move(*answered) : std::move(if_lost);
}

}  // namespace

FragmentSource fragment_source_over(SwarmCommandSender commands) {
  FragmentSource source;
  source.peers = [commands] {
    auto [reply, answer] = p2p::oneshot<std::vector<p2p::PeerId>>();
    // A lost listing counts as no peers, which leaves the fetch with its hint, if it has one.
    return p2p::boxed(ask_network<std::vector<p2p::PeerId>>(commands, SwarmCommand{command::GetMediaSourcePeers{std::move(reply)}},
                                                    std::move(answer), {}));
  };
  source.meta = [commands](std::string cid, p2p::PeerId peer) {
    auto [reply, answer] = p2p::oneshot<Result<core::MediaV2Meta>>();
    SwarmCommand asked{command::RequestMediaChunk{std::move(cid), std::move(peer), std::move(reply)}};
    return p2p::boxed(ask_network<Result<core::MediaV2Meta>>(commands, std::move(asked), std::move(answer), fail(kNetworkTaskDropped)));
  };
  source.range = [commands](std::string cid, p2p::PeerId peer, std::uint64_t offset, std::uint32_t length) {
    auto [reply, answer] = p2p::oneshot<Result<Bytes>>();
    // The fields are filled by position, and the length comes last, after the reply.
    SwarmCommand asked{command::RequestChunkRange{std::move(cid), std::move(peer), offset, 0, std::move(reply), length}};
    return p2p::boxed(ask_network<Result<Bytes>>(commands, std::move(asked), std::move(answer), fail(kNetworkTaskDropped)));
  };
  return source;
}

}  // namespace corvetail::app::downloads
