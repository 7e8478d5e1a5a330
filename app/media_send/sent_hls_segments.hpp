#pragma once
// A sent video cut into HLS pieces for streaming: the init segment and the media segments, each
// sealed convergently like any media object and named by its own CID. The sealed pieces go to
// the node's media-object cache, from which peers are served, never to disk; the playlist with
// the pieces renamed to their CIDs and the pieces' keys travel inside the message. Blocking.
#include <string>
#include <vector>

#include "app/media_server/segments/media_peer_cache.hpp"
#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::app {

struct SentHlsPieces {
  std::string manifest;
  std::string init_cid;
  std::string init_key;
  std::vector<std::string> segment_cids;
  std::vector<std::string> segment_keys;
};

/// Every value empty when the video cannot be cut ("[HLS] Segmentation failed: {}" is logged).
/// Each segment is sealed and put into the cache as soon as it is cut, so only one is held at a
/// time; the keys are recorded once the whole video was cut.
SentHlsPieces seal_hls_pieces(core::SqliteStore& store, ByteView plain, MediaPeerCache& cache);

}  // namespace corvetail::app
