/*
 * Turns stream bytes into validated gossip records, and items back into frames. decode() reads the
 * length prefix, refuses or waits, parses exactly one body and passes the record to
 * to_received_rpc(), which sorts the messages into accepted and rejected and converts the rest. A
 * frame that cannot be read is an error for the caller, whereas a message that fails validation is
 * only listed and leaves the rest of its RPC usable.
 */
#include "p2p/protocols/gossipsub/gossip_codec.hpp"

#include <fmt/format.h>

#include "p2p/identity/peer_id_format.hpp"
#include "p2p/util/varint.hpp"

namespace corvetail::p2p::gossipsub {
namespace {

struct LengthPrefix {
  std::uint64_t length = 0;
  std::size_t size = 0;  // bytes of the prefix; 0 while incomplete
};

// The frame's length prefix: a minimal varint of up to ten bytes; incomplete (size 0) while
// the buffer holds only part of it.
IoResult<LengthPrefix> read_length_prefix(ByteView buffer) {
  ByteView rest = buffer;
  auto length = read_uvarint(rest, kMaxU64VarintBytes);
  // read_uvarint advances `rest` past what it used, so the difference is the prefix size: the
  // bytes AC 02 give length 300 and size 2. An empty body (byte 00) gives length 0 but size 1, so
  // it is not mistaken for an incomplete prefix.
  if (length) return LengthPrefix{*length, buffer.size() - rest.size()};
  switch (length.error()) {
    case VarintError::Truncated: return LengthPrefix{};
    case VarintError::NotMinimal: return io_fail(IoErrorKind::InvalidData, "varint is not minimal");
    case VarintError::Overlong: break;
  }
  return io_fail(IoErrorKind::InvalidData, "varint overflow");
}

std::vector<MessageId> message_ids(std::vector<Bytes>& ids) {
  std::vector<MessageId> out;
  out.reserve(ids.size());
  for (auto& id : ids) out.push_back(MessageId{std::move(id)});
  return out;
}

// A missing topic and an empty one both become the empty topic hash.
TopicHash topic_of(std::optional<std::string>& topic_id) {
  return TopicHash{topic_id ? std::move(*topic_id) : std::string{}};
}

// Entries without an id, or with one that does not parse, are skipped, so the result can be
// shorter than the input.
std::vector<PeerInfo> peer_infos(const std::vector<proto::PeerInfo>& peers) {
  std::vector<PeerInfo> out;
  for (const auto& peer : peers) {
    if (!peer.peer_id) continue;
    if (auto id = PeerId::from_bytes(*peer.peer_id)) out.push_back(PeerInfo{*id});
  }
  return out;
}

// Items come out grouped as IHAVE, IWANT, GRAFT, PRUNE.
void append_control(proto::ControlMessage& control, std::vector<ControlItem>& out) {
  out.reserve(control.ihave.size() + control.iwant.size() + control.graft.size() + control.prune.size());
  for (auto& ihave : control.ihave) out.emplace_back(IHave{topic_of(ihave.topic_id), message_ids(ihave.message_ids)});
  for (auto& iwant : control.iwant) out.emplace_back(IWant{message_ids(iwant.message_ids)});
  for (auto& graft : control.graft) out.emplace_back(Graft{topic_of(graft.topic_id)});
  for (auto& prune : control.prune) {
    out.emplace_back(Prune{topic_of(prune.topic_id), peer_infos(prune.peers), prune.backoff});
  }
}

}  // namespace

ReceivedRpc to_received_rpc(proto::RPC rpc, ValidationMode mode) {
  ReceivedRpc received;
  received.rpc.messages.reserve(rpc.publish.size());
  for (const auto& message : rpc.publish) {
    std::optional<PendingSignature> pending;
    auto outcome = validate_message_fields(message, mode, pending);
    if (auto* accepted = std::get_if<RawMessage>(&outcome)) {
      received.rpc.messages.push_back(std::move(*accepted));
      // Pushed together with its message so that both vectors share an index. If the second of
      // three messages is rejected, each vector has two entries.
      received.pending_signatures.push_back(std::move(pending));
    } else {
      received.invalid_messages.push_back(std::move(std::get<RejectedMessage>(outcome)));
    }
  }
  for (auto& sub : rpc.subscriptions) {
    // An absent flag counts as an unsubscription.
    const bool subscribe = sub.subscribe.value_or(false);
    received.rpc.subscriptions.push_back(
        {subscribe ? SubscriptionChange::Action::Subscribe : SubscriptionChange::Action::Unsubscribe,
         topic_of(sub.topic_id)});
  }
  if (rpc.control) append_control(*rpc.control, received.rpc.control);
  return received;
}

IoResult<std::optional<ReceivedRpc>> GossipCodec::decode(Bytes& buffer) const {
  auto prefix = read_length_prefix(buffer);
  if (!prefix) return tl::unexpected(prefix.error());
  if (prefix->size == 0) return std::nullopt;
  // Tested before waiting for the body, so an oversized frame is never collected in the buffer.
  if (prefix->length > max_transmission_size_) {
    return io_fail(IoErrorKind::PermissionDenied,
                   fmt::format("message with {}b exceeds maximum of {}b", prefix->length, max_transmission_size_));
  }
  // The prefix was read from this buffer, so the subtraction cannot wrap, while adding size and
  // length could. Past this line the length fits in size_t.
  if (buffer.size() - prefix->size < prefix->length) return std::nullopt;
  const auto frame_end = prefix->size + static_cast<std::size_t>(prefix->length);
  auto rpc = proto::gossipsub_decode_rpc(ByteView(buffer).subspan(prefix->size, prefix->length));
  // Must follow the parse, which views the buffer, and precedes the error test, so a malformed
  // frame is consumed too.
  buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(frame_end));
  if (!rpc) return io_fail(IoErrorKind::InvalidData, rpc.error().text());
  return to_received_rpc(std::move(*rpc), validation_mode_);
}

void GossipCodec::encode(const RpcItem& item, Bytes& buffer) {
  const proto::RPC rpc = to_rpc(item);
  // The prefix goes out before the body, so this length must equal exactly what the encoder then
  // appends.
  const std::size_t length = proto::encoded_len(rpc);
  buffer.reserve(buffer.size() + uvarint_size(length) + length);
  write_uvarint(buffer, length);
  proto::gossipsub_encode_rpc(rpc, buffer);
}

}  // namespace corvetail::p2p::gossipsub
