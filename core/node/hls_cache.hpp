#pragma once
// Rebuilt HLS pieces (init and media segments, each a content-addressed object) kept in memory
// within a byte budget, with the two small tables that steer rebuilding: which rebuilds failed
// lately (120 s) and which are claimed and under way (600 s). One object per node, behind one
// mutex held by the caller for a call or a few, never across a wait or a rebuild.
//
//   if (auto bytes = cache.get(cid)) return serve(*bytes);
//   if (cache.recently_failed(cid)) return answer_empty();
//   if (cache.claim_rebuild(cid)) start_rebuild(cid);
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "p2p/core/timer.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::core {

inline constexpr std::uint64_t kHlsPieceCacheBudget = 536'870'912;
inline constexpr std::size_t kHlsFailureTableCap = 8192;

/// What one rebuild produced: its own object and the pieces cut in the same run, in order.
struct HlsPackage {
  std::string key;
  Bytes bytes;
  std::vector<std::string> piece_keys;
  std::vector<Bytes> pieces;
};

class HlsPieceCache {
 public:
  HlsPieceCache(std::uint64_t budget, std::shared_ptr<p2p::TimerSource> clock);

  /// A copy of the bytes; a hit counts as the entry's latest use.
  std::optional<Bytes> get(const std::string& key);
  bool contains(const std::string& key) const { return cache_.contains(key); }
  /// Bytes larger than the whole budget are dropped (an older entry stays); otherwise they
  /// replace the key's entry, clear its failure, and the least recently used entries give way
  /// until the total fits.
  void put(const std::string& key, Bytes bytes);
  /// Keeps the pieces around the requested one (two before, eight after; the first nine when
  /// it is not among them) and the package's own bytes; the bytes of the requested key.
  std::optional<Bytes> fill_from_package(const HlsPackage& package, const std::string& requested);

  /// Records a failed rebuild. A full table first loses its stale records, then its oldest
  /// ones, one by one: it is never emptied at once.
  void mark_failed(const std::string& key);
  /// Whether a rebuild failed less than 120 s ago; a stale record is dropped.
  bool recently_failed(const std::string& key);

  /// True when the caller is to start the rebuild: no claim, or one 600 s old or older.
  bool claim_rebuild(const std::string& key);
  bool rebuild_pending(const std::string& key) const;
  bool rebuild_slicing(const std::string& key) const;
  /// Marks a claimed rebuild as cutting a local video; without a claim nothing happens.
  void set_slicing(const std::string& key);
  void clear_claim(const std::string& key);

  std::uint64_t total() const { return total_; }
  std::size_t failure_count() const { return failures_.size(); }

 private:
  struct Entry {
    Bytes bytes;
    p2p::Instant last_access;
  };
  struct Claim {
    p2p::Instant at;
    bool slicing = false;
  };

  /// Whole seconds since `then`.
  std::int64_t seconds_since(p2p::Instant then) const;
  void remove_entry(std::map<std::string, Entry>::iterator entry);
  const Claim* live_claim(const std::string& key) const;

  std::uint64_t budget_;
  std::shared_ptr<p2p::TimerSource> clock_;
  std::map<std::string, Entry> cache_;
  std::map<std::string, p2p::Instant> failures_;
  std::map<std::string, Claim> claims_;
  std::uint64_t total_ = 0;
};

}  // namespace corvetail::core
