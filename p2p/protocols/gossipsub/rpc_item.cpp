/*
 * Turns one queued item into the protocol-buffer record for the wire, copying topics, ids and
 * messages into it. Control items take a second step through to_control, which adds a single entry
 * to one of the four control lists. Nothing is encoded here; the result is a plain proto::RPC.
 */
#include "p2p/protocols/gossipsub/rpc_item.hpp"
#include "p2p/util/overloaded.hpp"

namespace corvetail::p2p::gossipsub {
namespace {

std::vector<Bytes> id_bytes(const std::vector<MessageId>& ids) {
  std::vector<Bytes> out;
  out.reserve(ids.size());
  for (const auto& id : ids) out.push_back(id.bytes);
  return out;
}

proto::ControlMessage to_control(const ControlItem& item) {
  proto::ControlMessage control;
  std::visit(Overloaded{
                 [&](const IHave& i) { control.ihave.push_back({i.topic_hash.hash, id_bytes(i.message_ids)}); },
                 [&](const IWant& i) { control.iwant.push_back({id_bytes(i.message_ids)}); },
                 [&](const Graft& g) { control.graft.push_back({g.topic_hash.hash}); },
                 [&](const Prune& p) {
                   // The optional backoff is copied as it is, so an absent one stays absent and a
                   // zero stays a present zero.
                   proto::ControlPrune prune{p.topic_hash.hash, {}, p.backoff};
                   for (const auto& peer : p.peers) {
                     auto& info = prune.peers.emplace_back();
                     // A peer without an id still keeps its entry, so the record lists as many
                     // peers as the item does.
                     if (peer.peer_id) info.peer_id = peer.peer_id->to_bytes();
                   }
                   control.prune.push_back(std::move(prune));
                 },
             },
             item);
  return control;
}

}  // namespace

proto::RPC to_rpc(const RpcItem& item) {
  proto::RPC rpc;
  // Publish and Forward give the same kind of record, so the wire does not tell them apart;
  // Subscribe and Unsubscribe differ only in the flag.
  std::visit(Overloaded{
                 [&](const Publish& p) { rpc.publish.push_back(p.message.to_proto()); },
                 [&](const Forward& f) { rpc.publish.push_back(f.message.to_proto()); },
                 [&](const Subscribe& s) { rpc.subscriptions.push_back({true, s.topic.hash}); },
                 [&](const Unsubscribe& u) { rpc.subscriptions.push_back({false, u.topic.hash}); },
                 [&](const ControlItem& c) { rpc.control = to_control(c); },
             },
             item);
  return rpc;
}

}  // namespace corvetail::p2p::gossipsub
