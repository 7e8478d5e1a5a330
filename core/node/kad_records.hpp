#pragma once
// The keys the node keeps in the distributed hash table and what it admits from other peers.
// Keys are the UTF-8 bytes of a prefix and a value:
//   "grp:" + group id          value record: the group's sealed card
//   "media:" + CID             provider record: peers holding the medium
//   "grp-member:" + group id   provider record: members of the group
//   "corvetail/pin/" + group id provider record: peers pinning the group
//   "camp/" + name             provider record: a named rendezvous
// A peer may store only group cards with us and announce itself only under the provider
// shapes; the node's own records skip these tests.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "p2p/util/bytes.hpp"

namespace corvetail::core {

enum class KadKeyKind : std::uint8_t { GroupCard = 0, Media = 1, GroupMember = 2, Pin = 3, Camp = 4 };

struct KadKeyShape {
  KadKeyKind kind;
  std::string_view prefix;
  bool (*value_test)(std::string_view value);
  /// Check of a value record stored under the key; null for provider shapes.
  bool (*record_check)(std::string_view value, ByteView record);
  bool provider;
};

/// The five shapes, in the order above.
std::span<const KadKeyShape, 5> kad_key_table();

struct KadKeyMatch {
  const KadKeyShape* shape;
  std::string value;  // the key text after the prefix
};

/// The shape of `key` among the provider shapes, or the value-record shape when
/// `provider_shapes` is false; nothing when it has none (or is not UTF-8).
std::optional<KadKeyMatch> parse_kad_key(bool provider_shapes, ByteView key);

/// "grp:" + group id; the id is not checked.
Bytes group_record_key(std::string_view group_id);
/// "grp-member:" + group id; the id is not checked.
Bytes group_member_record_key(std::string_view group_id);
/// "media:" + CID; the CID is not checked.
Bytes media_record_key(std::string_view cid);

/// Admission of another peer's value record: a group card under its group's key.
bool kad_group_card_filter(ByteView key, ByteView value);
/// Admission of another peer's provider record: a key of a provider shape.
bool kad_key_shape_filter(ByteView key);

/// Limits of the node's record store.
inline constexpr std::size_t kKadMaxRecords = 65'536;
inline constexpr std::size_t kKadMaxValueBytes = 66'560;  // a value must be shorter
inline constexpr std::size_t kKadMaxProvidersPerKey = 20;
inline constexpr std::size_t kKadMaxProvidedKeys = 65'536;

/// The store's byte cap for a machine with `total_memory` bytes: an eighth, kept between
/// 64 MiB and 512 MiB; 128 MiB when the memory could not be read (0).
std::uint64_t kad_store_byte_cap(std::uint64_t total_memory);

/// The machine's physical memory in bytes; 0 when it cannot be read.
std::uint64_t machine_total_memory();

}  // namespace corvetail::core
