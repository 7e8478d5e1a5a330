#pragma once
// What the vault and album work asks of subsystems built elsewhere: the publication of own
// live albums (a new version after an edit, the closing pointer when one is deleted) and the
// notice to the Lethe nodes that should keep a copy of a new own object. Until those land,
// `VaultWishLog` stands in: it keeps each wish (the latest 256), says in the log that it went
// nowhere, and answers as if nothing were live, so no vault command fails for want of a
// neighbour.
#include <cstdint>
#include <string>
#include <vector>

#include "app/runtime/recent_lines.hpp"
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
  /// Tells the Lethe nodes that hold the content id's shard that a new own object exists.
  virtual void notify_lethe_holders(std::string cid, std::string mime, std::uint64_t sealed_size) = 0;
};

class VaultWishLog final : public VaultNeighbours {
 public:
  void republish_own_live_album(std::string album_id) override;
  /// Fails: nothing is published.
  Result<void> republish_live_album(std::string album_id) override;
  /// Fails: no pointer is published.
  Result<void> publish_album_tombstone(std::string album_id, std::string cid, std::int64_t version,
                                       std::int64_t ts) override;
  void notify_lethe_holders(std::string cid, std::string mime, std::uint64_t sealed_size) override;

  std::vector<std::string> wishes() const { return wishes_.lines(); }

 private:
  void keep(std::string wish);

  RecentLines wishes_{256};
};

inline constexpr const char* kLivePublishingUnavailable = "la publicación de álbumes vivos no está disponible todavía";

}  // namespace corvetail::app
