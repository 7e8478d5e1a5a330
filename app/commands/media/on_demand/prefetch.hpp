#pragma once
// Fetching ahead of the user: the request procedure of a prefetch (the recent holders, the
// author or the stored senders, the connected peers, and the background lane when a Lethe node
// keeps the object), the start of a video asked of the background lane, whether the user is
// busy with media right now, whether the first bytes a video needs are already in its partial
// download, and what a storage clean-up left for the user to open.
#include <filesystem>
#include <optional>
#include <string>

#include "app/commands/media/on_demand/media_fetch_context.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app {

/// The request procedure; each hand-off awaited in turn.
p2p::Task<void> prefetch_request(MediaFetchContext context, FetchAccount account, std::string cid,
                                 std::optional<p2p::PeerId> hint);

/// Registers a head start and queues it on the background lane, unless one is pending from
/// the last 600 s.
void request_head_start(const MediaFetchContext& context, const std::string& cid, const std::optional<p2p::PeerId>& hint,
                        const p2p::PeerId& own);

/// The user stopped the object's download or a storage clean-up removed it: no prefetch or
/// automatic fetch brings it back, only the user opening it.
bool left_for_user(const MediaFetchContext& context, std::string_view cid);

/// Player activity in the last 15 s, a gesture in the last 5 s, or the seek router moving lanes.
bool foreground_active(const MediaFetchContext& context);

/// Every byte range playback needs first is on disk in the object's partial download (its
/// writer's record while one is open, else its ".partmeta"); false without a usable record.
bool partial_start_ready(const std::filesystem::path& data_folder, std::string_view cid);

}  // namespace corvetail::app
