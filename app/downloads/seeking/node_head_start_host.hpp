#pragma once
// What a head start's preparation asks of the media server in the node: the HLS layout of a
// video still downloading, worked out by the media server's layout code over the ".part" file
// its part writer holds (on the blocking pool), with the layout failures it remembers; the
// download's total size; whether the video is sealed (its key is stored). Bytes the layout still
// lacks (an index behind the media data) are asked through the seek router's wanted ranges,
// which the head start's chunk plan follows. The layouts are kept in tables of the host's own,
// beside the media server's, and only a running download (its part writer's record) counts.
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "app/downloads/seeking/head_start.hpp"
#include "app/downloads/seeking/seek_router.hpp"
#include "app/media_server/segments/hls_segments_context.hpp"

namespace corvetail::app::downloads {

/// The host over the account's partial downloads; `store` gives media keys and manifests.
HeadStartHost node_head_start_host(const std::filesystem::path& account, core::SqliteStorePtr store,
                                   std::shared_ptr<SeekRouter> router, std::shared_ptr<p2p::TimerSource> clock);

/// The layout the host answers, worked out at once (blocking: file and store reads).
std::optional<core::HlsLayout> partial_hls_layout(const HlsSegmentsContext& context, std::string_view cid);

}  // namespace corvetail::app::downloads
