#pragma once
// The thumbnail backfill: every photo and video of the user's vault gets its own thumbnail
// piece (a small sealed JPEG named on its vault row), adopted from the account state when
// another device recorded one, else made from the local thumbnail or from the original, one
// file at a time on the blocking pool. A failure keeps the file out for seven days
// ("thumbmig:fail:<cid>" holds its time); a store error is only tried again later.
//
//   spawn(io, boxed(thumbnail_backfill_task(timers, pieces)));   // the "thumb_backfill_task" slot
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/store/sqlite/sqlite_store.hpp"
#include "core/store/vault_media_lists.hpp"
#include "p2p/core/task.hpp"
#include "p2p/core/timer.hpp"

namespace corvetail::app {

inline constexpr std::int64_t kBackfillFailureHold = 604'800;  // seconds

enum class ThumbSource { LocalThumb, ImageOriginal, VideoOriginal };

struct BackfillMade {
  std::string thumb_cid;
  ThumbSource source;
};
struct BackfillAdopted {
  std::string thumb_cid;
};
struct BackfillUnchanged {};
struct BackfillNoSource {};
struct BackfillFailed {
  std::string text;
};
struct BackfillRetryLater {
  std::string text;
};
using BackfillOutcome =
    std::variant<BackfillMade, BackfillAdopted, BackfillUnchanged, BackfillNoSource, BackfillFailed, BackfillRetryLater>;

/// The thumbnail id and key another device recorded for a file in the account state; none
/// until the account-state work reads them.
using RegistryThumbnail = std::function<std::optional<std::pair<std::string, std::string>>(const std::string& cid)>;

struct BackfillContext {
  core::SqliteStorePtr store;
  std::filesystem::path data_folder;
  Bytes own_peer_id;
  RegistryThumbnail registry = [](const std::string&) { return std::nullopt; };
};

struct ThumbnailCandidates {
  std::vector<core::OwnMediaItem> candidates;
  std::size_t waiting = 0;
  std::size_t marks_removed = 0;
};

/// The own photos and videos without a thumbnail piece, newest first, without those the user
/// retracted and those whose last failure is younger than seven days; stale marks go.
tl::expected<ThumbnailCandidates, std::string> find_thumbnail_candidates(core::SqliteStore& store, ByteView own_peer_id,
                                                                         std::int64_t now);

/// One file given its piece, and the outcome recorded.
BackfillOutcome backfill_one_piece(const BackfillContext& context, const core::OwnMediaItem& candidate, std::int64_t now);

void record_backfill_outcome(core::SqliteStore& store, const std::string& cid, const BackfillOutcome& outcome,
                             std::int64_t now);

/// A JPEG that ends with its end marker (trailing zero bytes aside) and decodes whole.
bool is_complete_jpeg(ByteView bytes);

/// One pass; 1 to come back in 300 s, 2 in 1,800 s.
p2p::Task<int> run_backfill_pass(std::shared_ptr<p2p::TimerSource> timers, BackfillContext context);

/// 150 s after start, then a pass after each wait the last one asked for, for ever.
p2p::Task<void> thumbnail_backfill_task(std::shared_ptr<p2p::TimerSource> timers, BackfillContext context);

}  // namespace corvetail::app
