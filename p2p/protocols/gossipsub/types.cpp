/*
 * Converts ids, sequence numbers and messages to their text, byte and wire-record forms, and
 * hashes ids. Measuring a message builds its whole wire record first, so encoded_len costs a copy
 * of the payload.
 */
#include "p2p/protocols/gossipsub/types.hpp"

#include <string_view>

namespace corvetail::p2p::gossipsub {

std::string MessageId::to_string() const {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (std::uint8_t byte : bytes) {
    // The high half of the byte comes first: 0x3F gives "3" and then "f".
    text.push_back(digits[byte >> 4]);
    text.push_back(digits[byte & 0x0F]);
  }
  return text;
}

std::string MessageId::debug() const { return "MessageId(" + to_string() + ")"; }

Bytes sequence_number_bytes(std::uint64_t sequence_number) {
  Bytes out(8);
  // Fills from the last byte backwards, taking the low eight bits each time: 258 ends in 01 02
  // after six zero bytes.
  for (int i = 7; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(sequence_number);
    sequence_number >>= 8;
  }
  return out;
}

proto::Message RawMessage::to_proto() const {
  proto::Message message;
  if (source) message.from = source->to_bytes();
  // Always set, so an empty payload is sent as a present, empty field.
  message.data = data;
  if (sequence_number) message.seqno = sequence_number_bytes(*sequence_number);
  message.topic = topic.hash;
  message.signature = signature;
  message.key = key;
  return message;
}

std::size_t RawMessage::encoded_len() const { return proto::encoded_len(to_proto()); }

}  // namespace corvetail::p2p::gossipsub

std::size_t std::hash<corvetail::p2p::gossipsub::MessageId>::operator()(
    const corvetail::p2p::gossipsub::MessageId& id) const noexcept {
  const auto& bytes = id.bytes;
  // The explicit length makes zero bytes inside an id count towards the hash.
  return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}
