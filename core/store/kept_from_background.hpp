#pragma once
// The objects storage clean-ups removed and the downloads the user stopped, kept from the
// background lane until the user opens one: stored so that a restart does not hand them back to
// the lanes and the prefetches, each with why it is kept away, which the page tells the user. At
// most `kKeptFromBackgroundMax` are kept, the latest marked; marking one again dates it anew and
// takes the new cause.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

inline constexpr std::size_t kKeptFromBackgroundMax = 65'536;

/// Why an object is kept away. Stored as its number: marks made before the cause was kept read
/// as Unknown.
enum class KeptCause : std::uint8_t {
  Unknown = 0,
  /// The user stopped its download.
  Stopped = 1,
  /// A storage clean-up removed it (or stopped its download) to free space.
  CleanedUp = 2,
};

struct KeptMark {
  std::string cid;
  KeptCause cause = KeptCause::Unknown;
  bool operator==(const KeptMark&) const = default;
};

/// Marks the objects at `at` (seconds) for `cause`, all or none; the oldest marks beyond the
/// bound go.
Result<void> keep_from_background(SqliteStore& store, const std::vector<std::string>& cids, KeptCause cause,
                                  std::int64_t at);

/// Every mark, the latest first (equal times: the last written first); a cause this version does
/// not know reads as Unknown.
Result<std::vector<KeptMark>> list_kept_from_background(SqliteStore& store);

/// The user opened the object: its mark goes.
Result<void> release_from_background(SqliteStore& store, std::string_view cid);

}  // namespace corvetail::core
