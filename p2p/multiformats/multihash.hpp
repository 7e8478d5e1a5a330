#pragma once
// Multihash (multiformats): a hash-function code, a digest length and the digest.
// Digests are at most 64 bytes and kept inline, so a Multihash is a small plain value.
#include <array>
#include <compare>
#include <cstdint>
#include <optional>

#include "p2p/util/bytes.hpp"

namespace corvetail::p2p {

inline constexpr std::uint64_t kMultihashIdentity = 0x00;
inline constexpr std::uint64_t kMultihashSha2_256 = 0x12;
inline constexpr std::size_t kMaxDigestSize = 64;

class Multihash {
 public:
  /// nullopt when the digest is longer than kMaxDigestSize.
  static std::optional<Multihash> wrap(std::uint64_t code, ByteView digest);
  static std::optional<Multihash> identity(ByteView data) { return wrap(kMultihashIdentity, data); }
  static Multihash sha2_256(ByteView data);

  /// Reads one multihash from the front of `input` and advances past it. The code is an
  /// unsigned varint of up to 10 bytes (the whole 64-bit range); the length a varint of
  /// at most 64. nullopt on a malformed or truncated multihash (input is then unchanged).
  static std::optional<Multihash> read(ByteView& input);
  /// Exactly one multihash and nothing after it.
  static std::optional<Multihash> from_bytes(ByteView bytes);

  std::uint64_t code() const { return code_; }
  std::uint8_t size() const { return size_; }
  ByteView digest() const { return {digest_.data(), size_}; }
  /// Code as a varint, digest length as a varint, digest.
  Bytes to_bytes() const;

  bool operator==(const Multihash& other) const;
  std::strong_ordering operator<=>(const Multihash& other) const;

 private:
  Multihash() = default;

  std::uint64_t code_ = 0;
  std::uint8_t size_ = 0;
  std::array<std::uint8_t, kMaxDigestSize> digest_{};
};

}  // namespace corvetail::p2p
