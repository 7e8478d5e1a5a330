#pragma once
// The two-field protocol-buffer message that carries a key: {1: key type, 2: key data}.
// Shared by the public-key and private-key encodings.
#include <cstdint>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "p2p/identity/key_errors.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::p2p {

struct KeyMessage {
  std::uint64_t key_type = 0;  // values other than Ed25519, secp256k1 and ECDSA read as 0 (RSA)
  Bytes data;
};

/// Fails with the protocol-buffer reader's error text.
tl::expected<KeyMessage, std::string> read_key_message(ByteView bytes);

Bytes write_key_message(std::uint64_t key_type, ByteView data);

/// The refusal of a key type that this build does not support (every one but Ed25519).
DecodingError key_type_not_enabled(std::uint64_t key_type);

/// Overwrites the whole allocation of `buffer` with zeros, not only its filled part.
void wipe_allocation(Bytes& buffer);

}  // namespace corvetail::p2p
