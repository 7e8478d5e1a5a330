#pragma once
// Thumbnail pieces: a thumbnail sealed as a media object of its own, small enough to travel as
// one piece (below 16,369 plain bytes, so at most 16,384 sealed). Peers fetch it by its CID
// like any other object; messages and vault rows point to it. Equal thumbnails give equal
// pieces on every node (convergent sealing).
//
//   if (auto piece = seal_thumb_piece(jpeg)) store_thumbnail(store, media_root, *piece);
#include <optional>
#include <string>

#include "core/crypto/sha256.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::app {

/// Plain bytes of a piece are fewer than this.
inline constexpr std::size_t kThumbPieceLimit = 16'369;

struct ThumbPiece {
  Bytes plain;                     // the JPEG that was sealed
  Bytes sealed;                    // `encrypt_convergent` of `plain`
  std::string key_hex;             // key and nonce, 88 hex characters
  core::Sha256Digest plain_sha256;
  std::string cid;                 // SHA-256 of `sealed`, 64 lower-case hex characters
};

/// Bytes below the limit are sealed as they are, whatever their format. Larger ones are
/// decoded and encoded again as JPEG, unchanged at quality 60, then fitted into 160 px at 60,
/// then 96 px at 50 (each side only when the picture is larger), until one is below the limit.
/// Nothing for empty bytes, bytes that do not decode, or when no step fits.
std::optional<ThumbPiece> seal_thumb_piece(ByteView thumbnail);

}  // namespace corvetail::app
