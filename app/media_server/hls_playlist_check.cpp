/*
 * Reads a playlist line by line and refuses it at the first line that fails: blank lines are
 * skipped, lines starting with '#' are searched for URI attributes, and any other line must be a
 * segment name. An empty playlist passes.
 */
#include "app/media_server/hls_playlist_check.hpp"

#include "app/media_server/media_request.hpp"

namespace corvetail::app {
namespace {

bool is_piece_name(std::string_view name, std::string_view prefix, std::string_view suffix) {
  // The exact length is tested first: it keeps prefix and suffix from overlapping and leaves 64
  // characters between them, 72 in all for a segment.
  if (name.size() != prefix.size() + 64 + suffix.size()) return false;
  if (!name.starts_with(prefix) || !name.ends_with(suffix)) return false;
  return is_hex_text(name.substr(prefix.size(), 64));
}

std::string_view trim_line(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// Every URI="…" attribute of a tag line must name an init piece.
bool tag_uris_are_inits(std::string_view line) {
  constexpr std::string_view kAttribute = "URI=";
  // "URI=" is matched anywhere in the line, so a longer attribute name ending in it falls under
  // the same rule; a tag without one passes.
  for (auto at = line.find(kAttribute); at != std::string_view::npos; at = line.find(kAttribute, at + 1)) {
    std::string_view rest = line.substr(at + kAttribute.size());
    if (rest.empty() || rest.front() != '"') return false;
    rest.remove_prefix(1);
    const auto close = rest.find('"');
    if (close == std::string_view::npos || !is_piece_name(rest.substr(0, close), "init_", ".mp4")) return false;
  }
  return true;
}

}  // namespace

bool playlist_names_only_pieces(std::string_view playlist) {
  while (!playlist.empty()) {
    const auto end = playlist.find('\n');
    const std::string_view line = trim_line(playlist.substr(0, end));
    playlist = end == std::string_view::npos ? std::string_view() : playlist.substr(end + 1);
    if (line.empty()) continue;
    if (line.front() == '#') {
      if (!tag_uris_are_inits(line)) return false;
    } else if (!is_piece_name(line, "seg_", ".m4s")) {
      return false;
    }
  }
  return true;
}

}  // namespace corvetail::app
