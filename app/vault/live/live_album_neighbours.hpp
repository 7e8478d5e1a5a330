#pragma once
// The vault's live-album neighbour once the node runs: an edit of an own live album publishes
// its next version (and tells the interface with "live-album-updated"), the vault's re-seal
// publishes through the same per-album lock, and a deleted own live album gets its closing
// pointer. The state's vault parts hold it, so it holds the state weakly and does nothing once
// the node has let the state go.
#include <functional>
#include <memory>
#include <string>

#include "app/state/media/vault_neighbours.hpp"
#include "app/state/state.hpp"

namespace corvetail::app {

using LiveAlbumEmit = std::function<void(std::string_view event, const std::string& payload)>;

class LiveAlbumNeighbours final : public VaultNeighbours {
 public:
  LiveAlbumNeighbours(std::weak_ptr<const AppState> state, LiveAlbumEmit emit);

  void republish_own_live_album(std::string album_id) override;
  Result<void> republish_live_album(std::string album_id) override;
  Result<void> publish_album_tombstone(std::string album_id, std::string cid, std::int64_t version,
                                       std::int64_t ts) override;

 private:
  std::weak_ptr<const AppState> state_;
  LiveAlbumEmit emit_;
};

/// After an edit: the next version of an own live album, logged and told to the interface;
/// any other album is left alone. Blocking.
void republish_own_live_album_now(const AppState& state, const std::string& album_id, const LiveAlbumEmit& emit);

}  // namespace corvetail::app
