#pragma once
// PeerId: the multihash of a peer's encoded public key. Byte form = the multihash;
// text form = its base58 (Bitcoin alphabet). Ed25519 ids are 38 bytes, "12D3KooW…".
#include <compare>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "p2p/identity/public_key.hpp"
#include "p2p/multiformats/multihash.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::p2p {

/// Public-key encodings up to this size are stored whole (identity multihash).
inline constexpr std::size_t kPeerIdInlineLimit = 42;

class PeerId {
 public:
  struct ParseError {
    enum class Kind { B58, UnsupportedCode, InvalidMultihash };
    Kind kind;
    std::uint64_t code = 0;  // UnsupportedCode
    std::string b58;         // B58: the base58 decoder's text

    /// "base-58 decode error: …", "unsupported multihash code '17'", "invalid multihash".
    std::string to_string() const;
    bool operator==(const ParseError&) const = default;
  };

  static PeerId from_public_key(const PublicKey& key);
  static tl::expected<PeerId, ParseError> from_bytes(ByteView bytes);
  /// The vector comes back unchanged when its bytes are not an accepted PeerId.
  static tl::expected<PeerId, Bytes> try_from_vec(Bytes bytes);
  static tl::expected<PeerId, ParseError> from_str(std::string_view text);
  /// Identity multihash of 32 random bytes; names no key, only a point of the id space.
  static PeerId random();

  Bytes to_bytes() const { return multihash_.to_bytes(); }
  std::string to_base58() const;
  /// PeerId("<base58>")
  std::string debug() const;
  const Multihash& multihash() const { return multihash_; }

  bool operator==(const PeerId&) const = default;
  std::strong_ordering operator<=>(const PeerId&) const = default;

 private:
  explicit PeerId(const Multihash& multihash) : multihash_(multihash) {}

  Multihash multihash_;
};

/// Byte form of the PeerId of `key`.
Bytes peer_id_bytes_of_public_key(const PublicKey& key);

}  // namespace corvetail::p2p

template <>
struct std::hash<corvetail::p2p::PeerId> {
  std::size_t operator()(const corvetail::p2p::PeerId& id) const noexcept;
};
