#pragma once
// Publishing the next version of an own live album: its files and tree as a manifest (sealed
// with the album's manifest key, with the files' media keys, once a key exists), stored as a
// shared object and announced with the files, then the Nostr pointer to it, and only then the
// album's new live state. Publications of one album are serialised from reading the version
// number to storing it, so two started together take n+1 and n+2, never one number twice.
// A pointer that could not be published leaves the version number where it was: the next
// attempt takes it again (with a new time, so a new manifest object). Blocking: runs on the
// blocking pool and waits there for the relays. One lock per album id, in the whole process.
#include <cstdint>
#include <string>
#include <tl/expected.hpp>

#include "app/records/live_album_records.hpp"

namespace corvetail::app {

class AppState;

inline constexpr const char* kNostrNotReady = "Nostr no está listo todavía";

/// The published version, or the sentence for the user.
tl::expected<LiveAlbumVersion, std::string> publish_live_version(const AppState& state, const std::string& album_id);

/// The closing pointer of an own live album (version `version`), under the album's lock.
tl::expected<void, std::string> publish_closing_pointer(const AppState& state, const std::string& album_id,
                                                        const std::string& cid, std::int64_t version, std::int64_t ts);

}  // namespace corvetail::app
