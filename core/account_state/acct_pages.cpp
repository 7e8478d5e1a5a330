/*
 * Cuts a key-ordered snapshot into pages and computes the digests of their entries.
 * choose_page_layout finds a layout by really cutting the snapshot and measuring the encoded
 * pages; assign_pages files the entries through acct_page_of, which needs only the key and the
 * layout. Both digest functions feed add_entry, so equal entries in equal order give equal
 * digests. Nothing is kept between calls, but a change to the hashed bytes or to the placement
 * arithmetic would make unchanged pages look changed or move keys.
 */
#include "core/account_state/acct_pages.hpp"

#include <algorithm>
#include <limits>

#include "core/crypto/sha256.hpp"

namespace corvetail::core {
namespace {

constexpr std::uint32_t kAcctMaxLayout = 1'024;
constexpr std::size_t kAcctPageTarget = 196'608;
constexpr std::size_t kAcctPageCeiling = 1'048'546;

// Hashes the low `bytes` bytes of the number, highest first; `bytes` may be at most 8, the
// buffer's size. With 4 bytes, 258 goes in as 00 00 01 02.
void add_be(Sha256& hash, std::uint64_t number, int bytes) {
  std::array<std::uint8_t, 8> out{};
  for (int i = 0; i < bytes; ++i) out[i] = static_cast<std::uint8_t>(number >> (8 * (bytes - 1 - i)));
  hash.update(ByteView(out.data(), static_cast<std::size_t>(bytes)));
}

// Without the lengths, bytes could move between a key and what follows it and still hash the same.
// A deleted record ends at its live byte, as it has no value to read.
void add_entry(Sha256& hash, std::string_view key, const AcctRecord& record) {
  add_be(hash, key.size(), 4);
  hash.update(as_bytes(key));
  add_be(hash, record.lamport, 8);
  add_be(hash, record.device, 8);
  add_be(hash, static_cast<std::uint64_t>(record.wall_s), 8);
  const std::uint8_t live = record.deleted() ? 0 : 1;
  hash.update(ByteView(&live, 1));
  if (!record.deleted()) {
    add_be(hash, record.value->size(), 4);
    hash.update(*record.value);
  }
}

PageDigest finish_digest(Sha256& hash) {
  const auto digest = hash.finish();
  PageDigest out{};
  std::copy(digest.begin(), digest.end(), out.begin());
  return out;
}

std::uint32_t placement_hash(std::string_view text) {
  const auto digest = sha256(as_bytes(text));
  return (std::uint32_t{digest[0]} << 24) | (std::uint32_t{digest[1]} << 16) | (std::uint32_t{digest[2]} << 8) |
         std::uint32_t{digest[3]};
}

// The id that places a group-like key, when it is one: the rest after "grp/", "lnk/", "gkey/"
// or "chat/".
std::optional<std::string_view> placing_id(std::string_view key) {
  // "grp/abc" and "gkey/abc" both yield "abc" and so land on one page.
  for (const std::string_view prefix : {"grp/", "lnk/", "gkey/", "chat/"}) {
    if (key.starts_with(prefix)) return key.substr(prefix.size());
  }
  return std::nullopt;
}

std::size_t largest_page_length(std::span<const AcctEntry> snapshot, std::uint32_t layout) {
  std::size_t largest = 0;
  for (const auto& entries : assign_pages(snapshot, layout)) {
    // The longest form a page can take: the largest version and time, layout left out.
    PageV1 page{0, 0, -1, {}, std::numeric_limits<std::int64_t>::max(), {}};
    page.records.reserve(entries.size());
    for (const auto& [key, record] : entries) page.records.push_back(acct_row(key, record));
    largest = std::max(largest, protobuf_encoded_len(page));
  }
  return largest;
}

}  // namespace

PageDigest page_digest(std::span<const AcctEntry> entries) {
  Sha256 hash;
  for (const auto& [key, record] : entries) add_entry(hash, key, record);
  return finish_digest(hash);
}

PageDigest map_page_digest(const AcctMap& map) {
  Sha256 hash;
  for (const auto& [key, record] : map.records) add_entry(hash, key, record);
  return finish_digest(hash);
}

std::uint32_t acct_page_of(std::string_view key, std::uint32_t layout) {
  if (layout < 2) return 0;
  // With 8 pages q is 2: plain keys take pages 0 to 1, group-like keys 2 to 3, vault keys 4 to 7.
  // With 2 or 3 pages q is 0, so q1 keeps the last modulo from dividing by zero, vault keys start
  // at page 1 and the rest share page 0.
  const std::uint32_t q = layout / 4;
  const std::uint32_t q1 = std::max<std::uint32_t>(q, 1);
  if (key.starts_with("vault/")) {
    const std::uint32_t base = layout >= 4 ? q + q1 : 1;
    return base + placement_hash(key) % (layout - base);
  }
  if (const auto id = placing_id(key)) return layout >= 4 ? q + placement_hash(*id) % q : 0;
  return placement_hash(key) % q1;
}

std::vector<std::vector<AcctEntry>> assign_pages(std::span<const AcctEntry> snapshot, std::uint32_t layout) {
  // A page that gets no key stays as an empty vector, so a position in the result is the page
  // number.
  std::vector<std::vector<AcctEntry>> pages(std::max<std::uint32_t>(layout, 1));
  for (const auto& entry : snapshot) pages[acct_page_of(entry.first, layout)].push_back(entry);
  return pages;
}

PageLayoutChoice choose_page_layout(std::span<const AcctEntry> snapshot, std::uint64_t minimum) {
  // A minimum of 3 tries 3, 6, 12 and so on to 768, then 1,024, because 1,536 is capped. One entry
  // longer than the target cannot be split, so it drives the layout to the cap.
  std::uint32_t layout = minimum == 0 ? 1 : static_cast<std::uint32_t>(std::min<std::uint64_t>(minimum, kAcctMaxLayout));
  for (;;) {
    const std::size_t largest = largest_page_length(snapshot, layout);
    if (largest <= kAcctPageTarget) return {layout, false};
    if (layout >= kAcctMaxLayout) return {kAcctMaxLayout, largest > kAcctPageCeiling};
    layout = std::min(layout * 2, kAcctMaxLayout);
  }
}

}  // namespace corvetail::core
