#pragma once
// The source search a fresh received message starts for its main file: a background search
// (nothing new when one runs or the last began less than 60 s ago) whose providers are
// recorded as holders in the media-holder cache as they arrive.
#include <memory>
#include <string>

#include "app/downloads/sources/source_hub.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app::downloads {

inline constexpr auto kWishSearchMinInterval = std::chrono::seconds(60);

/// Records every provider the subscription reports; ends with the search.
p2p::Task<void> note_media_sources_task(std::string cid, SourceSubscription subscription,
                                        std::shared_ptr<MediaHolderCache> holders);

/// Starts the search and the recording task; false (nothing done) for a content id that is
/// not 64 lower-case hex digits.
bool search_media_sources(SourceHub& hub, std::shared_ptr<MediaHolderCache> holders, const std::string& cid,
                          const TaskSpawner& spawn);

}  // namespace corvetail::app::downloads
