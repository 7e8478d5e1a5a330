// Fuzzes the peer-identity decoders: public-key and private-key messages, and peer ids in
// byte and text form. Accepted values must encode back to something that decodes the same.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "p2p/identity/keypair.hpp"
#include "p2p/identity/peer_id.hpp"
#include "p2p/identity/public_key.hpp"

using namespace corvetail::p2p;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  corvetail::ByteView input(data, size);

  if (auto key = PublicKey::try_decode_protobuf(input)) {
    if (PublicKey::try_decode_protobuf(key->encode_protobuf()).value() != *key) std::abort();
    (void)key->verify(input, input.first(std::min<std::size_t>(size, 64)));
    (void)PeerId::from_public_key(*key);
  }

  if (auto pair = Keypair::from_protobuf_encoding(input)) {
    const auto encoded = pair->to_protobuf_encoding().value();
    if (Keypair::from_protobuf_encoding(encoded).value().public_key() != pair->public_key()) std::abort();
  }

  if (auto id = PeerId::from_bytes(input)) {
    if (PeerId::from_str(id->to_base58()).value() != *id) std::abort();
  }

  if (auto id = PeerId::from_str(corvetail::as_text(input))) {
    if (PeerId::from_bytes(id->to_bytes()).value() != *id) std::abort();
  }
  return 0;
}
