#pragma once
// The one test that media bytes pass on every road into or out of the node (received whole
// from a peer, completed in chunks, fetched from a Nerve node, sent or shared by the user):
// first their SHA-256 against the blocklist, then, only when that misses and the bytes are a
// picture, their perceptual hash. A hit is recorded in the store (category "blocked", with
// where it happened), logged and refused with one fixed sentence; a failed record changes
// nothing. Blocking (hashing, decoding, the store): call it from blocking work.
#include <optional>
#include <string>
#include <string_view>

#include "app/state/media/content_filter.hpp"
#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::app {

inline constexpr const char* kContentBlocked = "Contenido bloqueado por filtro de seguridad";

/// Nothing when the bytes are not listed, else `kContentBlocked`. `context` names the road
/// ("p2p_v1_inbound", "p2p_v2_chunked", "send_media_file", "nerve_fetch", "share_files", ...).
std::optional<std::string> is_blocked_media(ByteView bytes, const ContentFilter& filter, core::SqliteStore& store,
                                            std::string_view context);

/// The same test of bytes hashed beforehand, read whole or not: `sha256` is their SHA-256 as
/// lower-case hex, and `picture` the bytes themselves when they may be a picture (empty when
/// not at hand, which leaves the perceptual hash out).
std::optional<std::string> is_blocked_media(std::string_view sha256, ByteView picture, const ContentFilter& filter,
                                            core::SqliteStore& store, std::string_view context);

}  // namespace corvetail::app
