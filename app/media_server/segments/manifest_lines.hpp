#pragma once
// The CIDs a stored HLS playlist names: the init piece on its "#EXT-X-MAP" line and the media
// segments on their "seg_" lines. Lines end at a line feed; a carriage return before it and
// blanks around a line are ignored.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::app {

/// The CID of the first line of the form #EXT-X-MAP:URI="init_<cid>.mp4"; nothing without one.
std::optional<std::string> manifest_init_cid(std::string_view manifest);
/// The CIDs of the lines of the form seg_<cid>.m4s, in playlist order.
std::vector<std::string> manifest_segment_cids(std::string_view manifest);
/// The zero-based position of "seg_<piece_cid>.m4s" among the segment lines.
std::optional<std::size_t> find_segment_line(std::string_view manifest, std::string_view piece_cid);
/// Whether the manifest names the piece: as its init piece, or among its segments.
bool manifest_names_piece(std::string_view manifest, std::string_view piece_cid, bool is_init);

struct ManifestPosition {
  enum class Kind : std::uint8_t { NotLookedUp, NotFound, Found };
  Kind kind = Kind::NotFound;
  std::size_t index = 0;  ///< when Found
};

/// Where a segment stands in the video's stored manifest; an init request is not looked up.
/// Blocking (one store read).
ManifestPosition segment_index_in_manifest(core::SqliteStore& store, std::string_view video_cid,
                                           std::string_view piece_cid, bool is_init);

}  // namespace corvetail::app
