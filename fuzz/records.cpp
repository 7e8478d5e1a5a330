// Every protocol-buffer record decoder on the same input; whatever decodes
// must re-encode to bytes that decode to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/history/page_people.hpp"
#include "core/records/account_state.hpp"
#include "core/records/chat_message.hpp"
#include "core/records/gossip_envelope.hpp"
#include "core/records/group.hpp"
#include "core/records/moderation.hpp"
#include "core/records/network_stats.hpp"
#include "core/records/user_identity.hpp"

namespace {

using corvetail::ByteView;

template <class Decode, class Encode>
void round_trip(ByteView input, Decode decode, Encode encode) {
  auto first = decode(input);
  if (!first) return;
  auto second = decode(encode(*first));
  if (!second || !(*second == *first)) std::abort();
}

template <class Decode>
void decode_only(ByteView input, Decode decode) {
  auto record = decode(input);
  if (!record && record.error().text().empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvetail::core;
  const ByteView input(data, size);
  // Records holding doubles compare unequal to themselves when a NaN decodes,
  // so they are checked for decoding alone.
  round_trip(input, decode_chat_message, encode_chat_message);
  round_trip(input, decode_encrypted_body, encode_encrypted_body);
  round_trip(input, decode_gossip_envelope, encode_gossip_envelope);
  round_trip(input, decode_group, encode_group);
  round_trip(input, decode_user_identity, encode_user_identity);
  decode_only(input, decode_network_stats);
  decode_only(input, decode_content_like);
  decode_only(input, decode_content_report);
  decode_only(input, decode_content_tombstone);
  round_trip(input, decode_delete_group_signal, encode_delete_group_signal);
  round_trip(input, decode_delete_media_signal, encode_delete_media_signal);
  round_trip(input, decode_page_v1, encode_page_v1);
  round_trip(input, decode_root_v1, encode_root_v1);
  round_trip(input, decode_page_people, encode_page_people);
  return 0;
}
