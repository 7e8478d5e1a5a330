// Every private-chat record decoder, rule check and verifier on the same input: nothing may
// crash, whatever decodes must re-encode to bytes that decode to the same record, and the
// sealed-record opener must refuse what it cannot open.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/crypto/pchat_delivery_seal.hpp"
#include "core/crypto/pchat_signing.hpp"
#include "core/records/pchat_index.hpp"
#include "core/records/pchat_peer_id.hpp"
#include "core/records/pchat_rules.hpp"

namespace {

using corvetail::Bytes;
using corvetail::ByteView;

template <class Decode, class Encode>
auto round_trip(ByteView input, Decode decode, Encode encode) {
  auto first = decode(input);
  if (first) {
    auto second = decode(encode(*first));
    if (!second || !(*second == *first)) std::abort();
  }
  return first;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvetail::core;
  const ByteView input(data, size);

  if (auto request = round_trip(input, decode_chat_request_v1, encode_chat_request_v1)) {
    (void)check_chat_request(*request);
    if (request->preview) (void)check_preview(*request->preview);
    (void)chat_request_signing_bytes(*request);
  }
  (void)verify_chat_request(input);

  if (auto accept = round_trip(input, decode_chat_accept_v1, encode_chat_accept_v1)) (void)check_chat_accept(*accept);
  (void)verify_chat_accept(input);

  if (auto record = round_trip(input, decode_delivery_record, encode_delivery_record)) {
    if (check_delivery_record(*record)) (void)verify_delivery_record(*record);
  }

  if (auto link = round_trip(input, decode_link_v1, encode_link_v1)) {
    if (check_link_v1(*link)) (void)verify_link_v1(*link);
  }

  if (auto index = decode_index_v1(input); !index && index.error().text().empty()) std::abort();

  (void)parse_ed25519_peer_id(input.first(std::min<std::size_t>(size, kRecordPeerIdSize)));

  static const Bytes inbox_addr(kInboxAddrSize, 0x77);
  static const Bytes hash(kKemHashSize, 0x99);
  if (open_delivery_record(input, inbox_addr, hash)) std::abort();  // no valid seal under this key is known
  return 0;
}
