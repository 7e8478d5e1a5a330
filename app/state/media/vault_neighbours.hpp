#pragma once
// What the vault's work asks of the live albums, which stand above it: the publication of an own
// live album's next version after an edit or a re-seal, and the closing pointer when one is
// deleted. Start-up installs the node's live-album neighbour before any command or task runs.
#include <cstdint>
#include <string>

#include "p2p/util/result.hpp"

namespace corvetail::app {

class VaultNeighbours {
 public:
  virtual ~VaultNeighbours() = default;
  /// After an edit of the album: publishes its next version when it is the user's own live
  /// album, leaves any other album alone. Runs on its own; failures stay in the log.
  virtual void republish_own_live_album(std::string album_id) = 0;
  /// Publishes the own live album's next version now; the failure's text when it could not.
  virtual Result<void> republish_live_album(std::string album_id) = 0;
  /// The closing pointer (version `version`, closed flag) of an own live album being deleted.
  virtual Result<void> publish_album_tombstone(std::string album_id, std::string cid, std::int64_t version,
                                               std::int64_t ts) = 0;
};

inline constexpr const char* kLivePublishingUnavailable = "la publicación de álbumes vivos no está disponible todavía";

}  // namespace corvetail::app
