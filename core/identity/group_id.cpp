/*
 * Makes the record of a new group and the id it is known by. The id is a truncated hash of name,
 * creator and creation instant, and new_group stores those same three inputs in the record, so the
 * id can be computed again from it.
 */
#include "core/identity/group_id.hpp"

#include <sodium.h>

#include <array>
#include <chrono>

#include "core/identity/topics.hpp"
#include "p2p/util/hex.hpp"

namespace corvetail::core {
namespace {

constexpr std::size_t kGroupIdBytes = 16;

std::int64_t now_unix_nanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

}  // namespace

std::string group_id_at(std::string_view name, const p2p::PeerId& creator, std::int64_t unix_nanos) {
  const Bytes creator_bytes = creator.to_bytes();
  std::array<std::uint8_t, 8> instant{};
  // Shifting an unsigned copy writes the lowest byte first on every machine: 258 becomes 02 01 and
  // six zero bytes.
  auto bits = static_cast<std::uint64_t>(unix_nanos);
  for (auto& byte : instant) {
    byte = static_cast<std::uint8_t>(bits & 0xff);
    bits >>= 8;
  }
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  // The order of these three updates is part of the id; another order would give other ids for the
  // same group.
  crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(name.data()), name.size());
  crypto_hash_sha256_update(&state, creator_bytes.data(), creator_bytes.size());
  crypto_hash_sha256_update(&state, instant.data(), instant.size());
  std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256_final(&state, digest.data());
  return hex_encode(ByteView(digest).first(kGroupIdBytes));
}

Group new_group(std::string name, std::string description, std::vector<std::string> tags, const p2p::PeerId& creator,
                std::string creator_name) {
  // One clock reading: the instant the id is made from is the one the group carries, so that
  // anyone holding the record can make the id again and so learn who created the group.
  const std::int64_t instant = now_unix_nanos();
  Group group;
  // The id and the copy below must come before `name` is moved from.
  group.id = group_id_at(name, creator, instant);
  group.name_at_creation = name;
  group.name = std::move(name);
  group.description = std::move(description);
  group.creator_peer_id = creator.to_bytes();
  // Whole seconds only; the id cannot be made again from this field, which is why the nanoseconds
  // are kept too.
  group.created_at = instant / kNanosPerSecond;
  group.created_at_ns = instant;
  // Needs the id set above, as the topic is derived from it.
  group.topic_ids = {group_topic(group.id)};
  group.tags = std::move(tags);
  group.member_count = 1;
  group.creator_name = std::move(creator_name);
  return group;
}

}  // namespace corvetail::core
