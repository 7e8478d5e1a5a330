#pragma once
// Rebuilding the HLS package of a stored video for peers that ask for its pieces: read the
// whole file, open it with its media key when it is sealed, cut it into init and segments and,
// for a sealed video, seal every piece again the way its publisher did (convergent sealing
// gives the same bytes, so each piece has the content id the playlist names). The playlist's
// part names are rewritten to those content ids. Files over the whole-video read cap are not
// read: the range cut serves their pieces. Blocking (file and store), for the blocking pool.
#include <filesystem>
#include <optional>
#include <string>

#include "core/node/hls_cache.hpp"
#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::app::swarm_task {

struct RegeneratedHls {
  std::string playlist;
  /// The init piece as `key`/`bytes`, the segments in playback order as `piece_keys`/`pieces`.
  core::HlsPackage package;
};

/// The package of the video `cid` whose file is `path`; nothing (with its log line) when the
/// file cannot be read, its key does not open it or it is no MP4 with a usable video track.
std::optional<RegeneratedHls> regenerate_hls(core::SqliteStore& store, const std::string& cid,
                                             const std::filesystem::path& path);

}  // namespace corvetail::app::swarm_task
