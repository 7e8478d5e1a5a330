// Two nodes in one process exchange a sealed group message over the full stack on loopback:
// TCP, the private network, Noise, yamux, identify and gossipsub. Node A seals a text for a
// group whose key both nodes hold and publishes it on the group's topic; node B receives it,
// opens it, checks its seals and stores it. Exit code 0 when B's store holds the text.
#include <asio/io_context.hpp>

#include <cstdio>
#include <string>

#include "core/identity/topics.hpp"
#include "core/messaging/group_publish.hpp"
#include "core/messaging/group_receive.hpp"
#include "core/messaging/group_send.hpp"
#include "core/store/messages_read.hpp"
#include "core/util/uuid.hpp"
#include "examples/local_nodes.hpp"

namespace {

using namespace corvetail;
using namespace corvetail::examples;

int stop(const std::string& what) {
  std::printf("FAILED: %s\n", what.c_str());
  return 1;
}

int run() {
  LoopbackDialing loopback;
  asio::io_context io;
  const p2p::PnetKey network_key = example_network_key(0x5a);
  SwarmNode a, b;
  if (auto started = a.start(io, network_key); !started) return stop("node A: " + started.error().message);
  if (auto started = b.start(io, network_key); !started) return stop("node B: " + started.error().message);
  std::printf("node A: %s\nnode B: %s\n", a.id->to_base58().c_str(), b.id->to_base58().c_str());

  const std::string group = core::uuid_v4();
  const std::string topic = core::group_topic(group);
  if (auto shared = share_group_key(a.participant, b.participant, group); !shared) {
    return stop("group key: " + shared.error().message);
  }
  std::printf("group %s: A minted its key and wrapped it for B\n", group.c_str());

  if (auto connected = connect_on_topic(io, a, b, topic); !connected) return stop(connected.error().message);
  std::printf("A dialled B: connected, identified (B runs \"%s\"), both subscribed to %s\n",
              a.identified.at(*b.id).agent_version.c_str(), topic.c_str());

  const core::ChatMessage draft =
      core::compose_text_message({group, "hola desde A", ""}, a.participant.peer_id_bytes, "node A");
  auto outgoing = core::seal_for_group(*a.participant.store, a.participant.keypair, draft, {});
  if (!outgoing) return stop("sealing: " + core::seal_refusal_text(outgoing.error()));
  if (auto published = core::publish_to_group(a.gossipsub(), group, outgoing->envelope); !published) {
    return stop("publishing: " + published.error().debug());
  }
  std::printf("A sealed and published message %s (%zu bytes)\n", draft.id.c_str(), outgoing->envelope.size());

  if (!drive_until(io, {&a, &b}, [&] { return !b.gossip.empty(); })) return stop("B received nothing");
  const p2p::gossipsub::GossipMessage& arrived = b.gossip.front();
  auto received = core::receive_group_publication(*b.participant.store, b.participant.peer_id_bytes,
                                                  arrived.topic.hash, arrived.data, core::InsertOrigin::OtherPeer);
  if (!received) return stop("B could not take the message: " + core::describe(received.error()));
  if (!received->stored) return stop("B could not store the message: " + received->stored.error().message);
  std::printf("B received it by gossip, opened it (author block Signed, row seal valid) and stored it\n");

  auto stored = core::get_message(*b.participant.store, group, draft.id);
  if (!stored || !*stored) return stop("the message is not in B's store");
  std::printf("B's store: \"%s\" from %s\n", (*stored)->text.c_str(),
              p2p::PeerId::from_bytes((*stored)->sender_peer_id)->to_base58().c_str());
  return (*stored)->text == "hola desde A" ? 0 : stop("B's store holds another text");
}

}  // namespace

int main() { return run(); }
