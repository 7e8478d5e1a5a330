/*
 * Reads CIDs out of playlist text by walking its lines and matching a fixed prefix and suffix. The
 * line walker and the matcher serve all the lookups, so listing segments and finding a segment's
 * position agree on what counts as a segment line. Nothing is cached: each call scans the text
 * from the start.
 */
#include "app/media_server/segments/manifest_lines.hpp"

#include "core/store/media_hls.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::app {

namespace {

// Calls `visit` with each trimmed line until it answers true.
template <class Visit>
void for_each_line(std::string_view text, Visit visit) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    // Without a line feed `end` is npos and the rest of the text is taken, so a last line that is
    // not terminated is still visited.
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (visit(trim_white_space(line))) return;
    if (end == std::string_view::npos) return;
    text.remove_prefix(end + 1);
  }
}

// The text between `prefix` and `suffix` when the line has exactly that form.
std::optional<std::string_view> between(std::string_view line, std::string_view prefix, std::string_view suffix) {
  // The length test comes first because the subtraction below would wrap if prefix and suffix
  // overlapped. For "seg_ab.m4s", 10 - 4 - 4 leaves the two characters "ab"; "seg_.m4s" gives an
  // empty CID, not nothing.
  if (line.size() < prefix.size() + suffix.size() || !line.starts_with(prefix) || !line.ends_with(suffix)) {
    return std::nullopt;
  }
  return line.substr(prefix.size(), line.size() - prefix.size() - suffix.size());
}

std::optional<std::string_view> segment_of(std::string_view line) { return between(line, "seg_", ".m4s"); }

}  // namespace

std::optional<std::string> manifest_init_cid(std::string_view manifest) {
  std::optional<std::string> found;
  for_each_line(manifest, [&](std::string_view line) {
    if (const auto cid = between(line, "#EXT-X-MAP:URI=\"init_", ".mp4\"")) found = std::string(*cid);
    return found.has_value();
  });
  return found;
}

std::vector<std::string> manifest_segment_cids(std::string_view manifest) {
  std::vector<std::string> out;
  for_each_line(manifest, [&](std::string_view line) {
    if (const auto cid = segment_of(line)) out.emplace_back(*cid);
    return false;
  });
  return out;
}

std::optional<std::size_t> find_segment_line(std::string_view manifest, std::string_view piece_cid) {
  std::optional<std::size_t> found;
  std::size_t counted = 0;
  for_each_line(manifest, [&](std::string_view line) {
    const auto cid = segment_of(line);
    if (!cid) return false;
    // Set before counting the line, so the first segment line is 0. Other lines, such as tags, do
    // not move the count, and a repeated CID gives its first position.
    if (*cid == piece_cid) found = counted;
    ++counted;
    return found.has_value();
  });
  return found;
}

bool manifest_names_piece(std::string_view manifest, std::string_view piece_cid, bool is_init) {
  // A manifest without an init line yields an empty optional, which never equals a CID, so the
  // answer is false.
  if (is_init) return manifest_init_cid(manifest) == piece_cid;
  return find_segment_line(manifest, piece_cid).has_value();
}

ManifestPosition segment_index_in_manifest(core::SqliteStore& store, std::string_view video_cid,
                                           std::string_view piece_cid, bool is_init) {
  if (is_init) return {ManifestPosition::Kind::NotLookedUp};
  const auto manifest = core::get_hls_manifest(store, video_cid);
  // A failed store read and a video without a manifest both end as NotFound.
  if (!manifest || !*manifest) return {ManifestPosition::Kind::NotFound};
  const auto index = find_segment_line(**manifest, piece_cid);
  if (!index) return {ManifestPosition::Kind::NotFound};
  return {ManifestPosition::Kind::Found, *index};
}

}  // namespace corvetail::app
