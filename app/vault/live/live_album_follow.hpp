#pragma once
// Following a live album: the author's newest pointer from the relays (only events signed by
// the author's key count), the manifest it names when this node holds it (opened with the
// manifest key the card brought), else its download asked for; and a followed album brought
// to the newest version, or retired when the author closed it. Blocking: runs on the blocking
// pool and waits there for the relays (4 s at most).
#include <functional>
#include <optional>
#include <string>
#include <tl/expected.hpp>

#include "app/records/live_album_records.hpp"
#include "core/media/album_manifest_read.hpp"

namespace corvetail::app {

class AppState;

/// Asks the network for a manifest object that is not here; it must not wait for it.
using FetchMissingManifest = std::function<void(const std::string& cid)>;

struct ResolvedLiveAlbum {
  LiveAlbumFetch answer;
  std::optional<core::ParsedManifest> manifest;
};

/// Nothing when no pointer could be read (no client, a bad key, no answer in time).
std::optional<ResolvedLiveAlbum> resolve_live_album(const AppState& state, const std::string& pubkey,
                                                    const std::string& d, const FetchMissingManifest& fetch_missing);

/// Fails only with a store error's text.
tl::expected<LiveAlbumSync, std::string> sync_live_album_now(const AppState& state, const std::string& album_id,
                                                             const FetchMissingManifest& fetch_missing);

}  // namespace corvetail::app
