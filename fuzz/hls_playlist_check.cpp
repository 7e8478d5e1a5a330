// Stored playlists come from peers: the check and the duration reading must take any text, and
// a playlist that passes has no line outside its tags but a segment piece name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/media_server/cushion.hpp"
#include "app/media_server/hls_playlist_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvetail::app;
  std::string_view playlist(reinterpret_cast<const char*>(data), size);
  for (const double duration : playlist_durations(playlist)) {
    if (!(duration >= 0)) std::abort();
  }
  if (!playlist_names_only_pieces(playlist)) return 0;
  while (!playlist.empty()) {
    const auto end = playlist.find('\n');
    std::string_view line = playlist.substr(0, end);
    playlist = end == std::string_view::npos ? std::string_view() : playlist.substr(end + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t' || line.front() == '\r')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    if (line.size() != 72 || !line.starts_with("seg_") || !line.ends_with(".m4s")) std::abort();
  }
  return 0;
}
