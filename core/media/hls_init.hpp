#pragma once
// The init segment of an HLS rendition: the file's ftyp and a copy of its moov with every sample
// table emptied, the movie duration cleared and an mvex announcing fragments for each track.
#include <optional>
#include <vector>

#include "core/media/mp4_tracks.hpp"

namespace corvetail::core {

/// Init bytes from the `file` buffer holding `ftyp` (if any) and `moov`. Fails for a moov with a
/// 64-bit size header, whose size field the init could not rewrite in place.
Result<Bytes> build_init_segment(ByteView file, const std::optional<BoxHeader>& ftyp, const BoxHeader& moov,
                                 const std::vector<Mp4Track>& tracks);

/// The failure text of a moov stored with a 64-bit size header.
inline constexpr const char* kMoov64BitText = "moov with a 64-bit size header";
/// The failure text of an ftyp whose size field says "to the end of the file".
inline constexpr const char* kFtypToTheEndText = "ftyp hasta el final del archivo";

}  // namespace corvetail::core
