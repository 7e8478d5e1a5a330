#include "core/node/kad_records.hpp"

#include <algorithm>
#include <unistd.h>

#include "core/node/sealed_group_card.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::core {
namespace {

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_hex_of_length(std::string_view value, std::size_t length) {
  return value.size() == length && std::all_of(value.begin(), value.end(), is_hex_digit);
}

bool is_group_id(std::string_view value) { return is_hex_of_length(value, 32); }
bool is_cid(std::string_view value) { return is_hex_of_length(value, 64); }

bool is_camp_name(std::string_view value) {
  const auto allowed = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
  };
  return !value.empty() && value.size() <= 64 && std::all_of(value.begin(), value.end(), allowed);
}

bool is_card_of_group(std::string_view group_id, ByteView record) { return is_group_card_record(group_id, record); }

constexpr std::array<KadKeyShape, 5> kTable{{
    {KadKeyKind::GroupCard, "grp:", is_group_id, is_card_of_group, false},
    {KadKeyKind::Media, "media:", is_cid, nullptr, true},
    {KadKeyKind::GroupMember, "grp-member:", is_group_id, nullptr, true},
    {KadKeyKind::Pin, "corvetail/pin/", is_group_id, nullptr, true},
    {KadKeyKind::Camp, "camp/", is_camp_name, nullptr, true},
}};

Bytes key_of(std::string_view prefix, std::string_view value) {
  Bytes key = to_bytes(prefix);
  append(key, as_bytes(value));
  return key;
}

}  // namespace

std::span<const KadKeyShape, 5> kad_key_table() { return kTable; }

std::optional<KadKeyMatch> parse_kad_key(bool provider_shapes, ByteView key) {
  if (!is_utf8(key)) return std::nullopt;
  const std::string_view text = as_text(key);
  for (const auto& shape : kTable) {
    if (shape.provider != provider_shapes || !text.starts_with(shape.prefix)) continue;
    const std::string_view value = text.substr(shape.prefix.size());
    if (shape.value_test(value)) return KadKeyMatch{&shape, std::string(value)};
  }
  return std::nullopt;
}

Bytes group_record_key(std::string_view group_id) { return key_of("grp:", group_id); }
Bytes group_member_record_key(std::string_view group_id) { return key_of("grp-member:", group_id); }
Bytes media_record_key(std::string_view cid) { return key_of("media:", cid); }

bool kad_group_card_filter(ByteView key, ByteView value) {
  auto match = parse_kad_key(false, key);
  return match && match->shape->record_check(match->value, value);
}

bool kad_key_shape_filter(ByteView key) { return parse_kad_key(true, key).has_value(); }

std::uint64_t kad_store_byte_cap(std::uint64_t total_memory) {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  if (total_memory == 0) return 128 * kMiB;
  return std::clamp<std::uint64_t>(total_memory / 8, 64 * kMiB, 512 * kMiB);
}

std::uint64_t machine_total_memory() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return 0;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

}  // namespace corvetail::core
