#include "p2p/multiformats/multihash.hpp"

#include <algorithm>
#include <sodium.h>

#include "p2p/util/varint.hpp"

namespace corvetail::p2p {

std::optional<Multihash> Multihash::wrap(std::uint64_t code, ByteView digest) {
  if (digest.size() > kMaxDigestSize) return std::nullopt;
  Multihash hash;
  hash.code_ = code;
  hash.size_ = static_cast<std::uint8_t>(digest.size());
  std::copy(digest.begin(), digest.end(), hash.digest_.begin());
  return hash;
}

Multihash Multihash::sha2_256(ByteView data) {
  Multihash hash;
  hash.code_ = kMultihashSha2_256;
  hash.size_ = crypto_hash_sha256_BYTES;
  crypto_hash_sha256(hash.digest_.data(), data.data(), data.size());
  return hash;
}

std::optional<Multihash> Multihash::read(ByteView& input) {
  ByteView rest = input;
  auto code = read_uvarint(rest, kMaxU64VarintBytes);
  if (!code) return std::nullopt;
  auto size = read_uvarint(rest, kMaxU64VarintBytes);
  if (!size || *size > kMaxDigestSize || *size > rest.size()) return std::nullopt;
  auto hash = wrap(*code, rest.first(*size));
  input = rest.subspan(*size);
  return hash;
}

std::optional<Multihash> Multihash::from_bytes(ByteView bytes) {
  auto hash = read(bytes);
  if (!hash || !bytes.empty()) return std::nullopt;
  return hash;
}

Bytes Multihash::to_bytes() const {
  Bytes out;
  out.reserve(uvarint_size(code_) + 1 + size_);
  write_uvarint(out, code_);
  write_uvarint(out, size_);
  out.insert(out.end(), digest_.begin(), digest_.begin() + size_);
  return out;
}

bool Multihash::operator==(const Multihash& other) const {
  return code_ == other.code_ && std::ranges::equal(digest(), other.digest());
}

std::strong_ordering Multihash::operator<=>(const Multihash& other) const {
  if (auto order = code_ <=> other.code_; order != 0) return order;
  if (auto order = size_ <=> other.size_; order != 0) return order;
  return std::lexicographical_compare_three_way(digest().begin(), digest().end(), other.digest().begin(),
                                                other.digest().end());
}

}  // namespace corvetail::p2p
