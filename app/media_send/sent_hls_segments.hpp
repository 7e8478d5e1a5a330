#pragma once
// A sent video cut into HLS pieces for streaming: the init segment and the media segments, each
// sealed convergently like any media object and named by its own CID. The pieces are never
// written to disk: the init and the leading segments (those a player asks for first, up to
// `kSentPiecesCached` of sealed bytes) go to the node's media-object cache, from which peers
// are served; the rest are rebuilt from the stored video when someone asks for them, so that
// a long video is not held in memory. The playlist with the pieces renamed to their CIDs and
// the pieces' keys travel inside the message. Blocking.
#include <cstdint>
#include <string>
#include <vector>

#include "app/state/media/media_peer_cache.hpp"
#include "core/media/range_read.hpp"
#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::app {

inline constexpr std::uint64_t kSentPiecesCached = std::uint64_t{16} << 20;

struct SentHlsPieces {
  std::string manifest;
  std::string init_cid;
  std::string init_key;
  std::vector<std::string> segment_cids;
  std::vector<std::string> segment_keys;
};

/// Every value empty when the video cannot be cut ("[HLS] Segmentation failed: {}" is logged).
/// The video of `size` bytes is read by ranges (its index at most `index_read_cap` bytes); each
/// segment is sealed as soon as it is cut, so only one is held at a time, and kept in the cache
/// while the segments kept, from the first on, stay within `cache_budget`; the keys are
/// recorded once the whole video was cut.
SentHlsPieces seal_hls_pieces(core::SqliteStore& store, std::uint64_t size, const core::RangeRead& read,
                              std::uint64_t index_read_cap, MediaPeerCache& cache,
                              std::uint64_t cache_budget = kSentPiecesCached);

/// The same for a whole video in memory.
SentHlsPieces seal_hls_pieces(core::SqliteStore& store, ByteView plain, MediaPeerCache& cache);

}  // namespace corvetail::app
