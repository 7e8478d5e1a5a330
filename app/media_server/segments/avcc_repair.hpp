#pragma once
// Init segments written by some encoders carry an avcC whose profile and compatibility bytes
// are 0 although its SPS says otherwise; some players refuse them. When an init is served, the
// first avcC of the buffer takes those bytes (and a level of 0) from its SPS. Media segments
// are never touched.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "p2p/util/bytes.hpp"

namespace corvetail::app {

/// Repairs the first "avcC" of the buffer in place when it needs it; whether it changed it.
bool repair_avcc(std::span<std::uint8_t> bytes);

/// A piece taken from the media-peer cache, made ready for the player: decrypted with `key`
/// when the piece is sealed (nothing when that fails), then repaired when it is an init.
std::optional<Bytes> prepare_cached_piece(bool is_init, std::string_view piece_cid,
                                          const std::optional<std::string>& key, Bytes bytes);

/// Repairs an init about to be served and logs the repair; the bytes unchanged otherwise.
void repair_served_init(Bytes& init, std::string_view piece_cid);

}  // namespace corvetail::app
