#pragma once
// Moves an MP4's moov box in front of its media data before a video is published, so that a
// player (and a partial download) has the index first. Works on the whole file in memory and
// never fails: anything it cannot rewrite safely comes back unchanged.
#include <cstdint>
#include <optional>

#include "p2p/util/bytes.hpp"

namespace corvetail::core {

/// Why a file recognised as MP4 could not be rewritten.
enum class FastStartFailure : std::uint8_t {
  MalformedTopLevelBox = 0,
  NoMoov = 1,
  NoMdat = 2,
  DuplicateMoov = 3,
  MoovToEndOfFile = 4,
  CompressedMoov = 5,
  MalformedBoxInMoov = 6,
  StcoOverflow = 7,
};

/// The failure's text, for the log.
const char* fast_start_failure_text(FastStartFailure failure);

enum class FastStartOutcome : std::uint8_t { Rewritten, AlreadyFastStart, NotMp4, Failed };

struct FastStartReport {
  FastStartOutcome outcome = FastStartOutcome::NotMp4;
  FastStartFailure failure = FastStartFailure::MalformedTopLevelBox;  ///< meaningful when Failed
};

/// Adds the size of `moov` (a copy of the file's moov box) to every chunk offset of its
/// tracks that points into [mdat_start, moov_start], in place; the failure met first, if any.
std::optional<FastStartFailure> shift_chunk_offsets(Bytes& moov, std::uint64_t mdat_start, std::uint64_t moov_start);

/// Rewrites `file` in place when its moov lies behind its first mdat and can be moved; leaves
/// it untouched otherwise. Logs nothing.
FastStartReport rewrite_faststart(Bytes& file);

/// The file with its moov moved in front of its first mdat, or the same bytes unchanged; logs
/// one "[FASTSTART]" line saying which.
Bytes faststart_mp4(Bytes file);

}  // namespace corvetail::core
