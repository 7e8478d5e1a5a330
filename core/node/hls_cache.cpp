/*
 * Keeps rebuilt pieces in memory under a byte budget and remembers which rebuilds failed or are
 * claimed. Stored bytes clear the key's failure record, while claims live apart from both and end
 * only by `clear_claim` or by age. Ages are measured on the injected clock, and stale records are
 * recognised when a call looks at them, with no timer behind it.
 */
#include "core/node/hls_cache.hpp"

#include <algorithm>

namespace corvetail::core {
namespace {

constexpr std::int64_t kFailureMemory = 120;
constexpr std::int64_t kClaimLife = 600;
constexpr std::size_t kPiecesBefore = 2;
constexpr std::size_t kPiecesFrom = 9;  // the requested piece and eight after it

}  // namespace

HlsPieceCache::HlsPieceCache(std::uint64_t budget, std::shared_ptr<p2p::TimerSource> clock)
    : budget_(budget), clock_(std::move(clock)) {}

std::int64_t HlsPieceCache::seconds_since(p2p::Instant then) const {
  // The cast drops fractions, so a failure 119.9 s old counts as 119 and is still recent.
  return std::chrono::duration_cast<std::chrono::seconds>(clock_->now() - then).count();
}

std::optional<Bytes> HlsPieceCache::get(const std::string& key) {
  auto found = cache_.find(key);
  if (found == cache_.end()) return std::nullopt;
  found->second.last_access = clock_->now();
  return found->second.bytes;
}

void HlsPieceCache::remove_entry(std::map<std::string, Entry>::iterator entry) {
  // The size has to be taken off before the erase, which destroys the bytes; the `min` keeps the
  // unsigned total from wrapping below zero.
  total_ -= std::min<std::uint64_t>(total_, entry->second.bytes.size());
  cache_.erase(entry);
}

void HlsPieceCache::put(const std::string& key, Bytes bytes) {
  if (bytes.size() > budget_) return;
  failures_.erase(key);
  // The old entry goes first, so that its size is not counted along with that of its replacement.
  if (auto old = cache_.find(key); old != cache_.end()) remove_entry(old);
  total_ += bytes.size();
  cache_.insert_or_assign(key, Entry{std::move(bytes), clock_->now()});
  // Each round scans the whole cache for the oldest access. It ends at the latest with one entry
  // left, since no single entry exceeds the budget.
  while (total_ > budget_ && !cache_.empty()) {
    auto oldest = std::min_element(cache_.begin(), cache_.end(), [](const auto& a, const auto& b) {
      return a.second.last_access < b.second.last_access;
    });
    remove_entry(oldest);
  }
}

std::optional<Bytes> HlsPieceCache::fill_from_package(const HlsPackage& package, const std::string& requested) {
  const auto position = std::find(package.piece_keys.begin(), package.piece_keys.end(), requested);
  const bool found = position != package.piece_keys.end();
  const std::size_t index = static_cast<std::size_t>(position - package.piece_keys.begin());
  const std::size_t count = package.piece_keys.size();
  // For piece 5 of 20 the window is 3 up to but excluding 14; for piece 1 it starts at 0, as the
  // test avoids an unsigned underflow.
  const std::size_t first = found && index > kPiecesBefore ? index - kPiecesBefore : 0;
  const std::size_t end = std::min(found ? index + kPiecesFrom : kPiecesFrom, count);
  std::optional<Bytes> answer;
  // Copied from the package rather than fetched from the cache afterwards, so the caller gets the
  // piece even if the puts below evict or refuse it.
  if (found && index < package.pieces.size()) answer = package.pieces[index];
  // Keys and pieces are paired by index, so the walk stops at the shorter list.
  const std::size_t walked = std::min(count, package.pieces.size());
  for (std::size_t i = first; i < std::min(end, walked); ++i) put(package.piece_keys[i], package.pieces[i]);
  put(package.key, package.bytes);
  if (requested == package.key) return package.bytes;
  return answer;
}

// A full table drops what is stale, then the oldest records one by one until there is room:
// emptying it at once would let a flood of failing keys erase every recent failure, and each of
// those keys would then be rebuilt again at once.
void HlsPieceCache::mark_failed(const std::string& key) {
  if (failures_.size() >= kHlsFailureTableCap) {
    std::erase_if(failures_, [this](const auto& record) { return seconds_since(record.second) >= kFailureMemory; });
  }
  // A key already in the table is overwritten without growing it, so no other record has to make
  // room.
  while (failures_.size() >= kHlsFailureTableCap && !failures_.contains(key)) {
    auto oldest = std::min_element(failures_.begin(), failures_.end(),
                                   [](const auto& a, const auto& b) { return a.second < b.second; });
    failures_.erase(oldest);
  }
  failures_.insert_or_assign(key, clock_->now());
}

bool HlsPieceCache::recently_failed(const std::string& key) {
  auto found = failures_.find(key);
  if (found == failures_.end()) return false;
  if (seconds_since(found->second) < kFailureMemory) return true;
  failures_.erase(found);
  return false;
}

// An expired claim stays in the table but reads as absent here. The pointer is good only until
// that claim is erased.
const HlsPieceCache::Claim* HlsPieceCache::live_claim(const std::string& key) const {
  auto found = claims_.find(key);
  if (found == claims_.end() || seconds_since(found->second.at) >= kClaimLife) return nullptr;
  return &found->second;
}

bool HlsPieceCache::claim_rebuild(const std::string& key) {
  if (live_claim(key)) return false;
  // Replaces an expired claim whole, so its slicing mark does not carry over to the new rebuild.
  claims_.insert_or_assign(key, Claim{clock_->now(), false});
  return true;
}

bool HlsPieceCache::rebuild_pending(const std::string& key) const { return live_claim(key) != nullptr; }

bool HlsPieceCache::rebuild_slicing(const std::string& key) const {
  const auto* claim = live_claim(key);
  return claim && claim->slicing;
}

void HlsPieceCache::set_slicing(const std::string& key) {
  if (auto found = claims_.find(key); found != claims_.end()) found->second.slicing = true;
}

void HlsPieceCache::clear_claim(const std::string& key) { claims_.erase(key); }

}  // namespace corvetail::core
