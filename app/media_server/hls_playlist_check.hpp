#pragma once
// A stored playlist may come from a peer: it is served only when everything it points the
// player at is one of this node's own piece routes, "init_" + 64 hex + ".mp4" in its
// "#EXT-X-MAP" URI and "seg_" + 64 hex + ".m4s" on its segment lines.
#include <string_view>

namespace corvetail::app {

/// Whether every URI of the playlist is a piece name of the forms above.
bool playlist_names_only_pieces(std::string_view playlist);

}  // namespace corvetail::app
