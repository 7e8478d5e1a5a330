#pragma once
// A stuck download of a small object asked once more as a whole: every suitable peer is asked
// for it at once through media v1, but only when the message gives a size of at most 10 MiB.
#include <string>

#include "app/state/state.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app::downloads {

inline constexpr std::int64_t kWholeRetryMax = 10'485'760;

p2p::Task<void> retry_small_media_v1(std::string cid, AppState state, core::SqliteStorePtr store);

}  // namespace corvetail::app::downloads
