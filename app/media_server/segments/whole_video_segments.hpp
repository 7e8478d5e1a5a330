#pragma once
// HLS pieces of a video whose whole file this node holds: first cut by range (only the piece's
// bytes and, once, the index), else built from the whole video's plan, whose pieces then go to
// the media-peer cache so the rest of the playback is served from memory. The whole-video build
// reads at most 512 MiB; a larger video is served by the cut alone. Such builds run one at a
// time across the server, each under a permit of the disk cap, and a sealed video's pieces go
// to the cache one by one as they are cut.
// Blocking (file reads, decryption, building), for the blocking pool.
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "app/media_server/segments/hls_segments_context.hpp"

namespace corvetail::app {

inline constexpr std::uint64_t kWholeVideoReadCap = 512ull * 1024 * 1024;

/// The piece from the media-peer cache, ready to serve; asked once a whole-video build's turn
/// has come, since the build that ran meanwhile may have left it there.
using CachedPiece = std::function<std::optional<Bytes>()>;

/// The plain bytes of piece `piece_cid` of video `video_cid`; nothing when the video's file is
/// not on this node or no piece with that CID can be made from it.
std::optional<Bytes> serve_piece_from_full_video(const HlsSegmentsContext& context, std::string_view video_cid,
                                                 std::string_view piece_cid, bool is_init,
                                                 const CachedPiece& cached = nullptr);

}  // namespace corvetail::app
