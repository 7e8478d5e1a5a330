#pragma once
// Moves an MP4's moov box in front of its media data before a video is published, so that a
// player (and a partial download) has the index first. Works on the whole file in memory, or
// plans the move for a file read by ranges, of which only the box headers and the moov are
// read; anything it cannot rewrite safely stays as it is.
#include <cstdint>
#include <optional>
#include <vector>

#include "core/media/range_read.hpp"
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
  MoovTooLarge = 8,  ///< above the cap a planner was given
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

/// One stretch of the rewritten file: `length` bytes of the original from `offset`, or of the
/// moved moov (`offset` then counts in it).
struct FastStartPart {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  bool moved_moov = false;
  bool operator==(const FastStartPart&) const = default;
};

struct FastStartPlan {
  FastStartReport report;
  std::uint64_t mdat_start = 0, moov_start = 0, moov_end = 0;  ///< when Rewritten
  Bytes moov;  ///< the moov with its chunk offsets shifted, when Rewritten
  /// The rewritten file of an original of `size` bytes, in order (the whole original when the
  /// plan rewrites nothing): the start up to the first mdat, the moov, the media data the moov
  /// followed, and whatever came after the moov. Its length is the original's.
  std::vector<FastStartPart> parts(std::uint64_t size) const;
};

/// The rewrite `rewrite_faststart` would make of a file of `size` bytes, read through `read`;
/// a moov longer than `moov_read_cap` is not read and fails the rewrite (MoovTooLarge). Fails
/// only with the reader's failure.
Result<FastStartPlan> plan_faststart(std::uint64_t size, const RangeRead& read, std::uint64_t moov_read_cap);

/// Rewrites `file` in place when its moov lies behind its first mdat and can be moved; leaves
/// it untouched otherwise. Logs nothing.
FastStartReport rewrite_faststart(Bytes& file);

/// The one "[FASTSTART]" line saying what became of a file of `length` bytes.
void log_faststart_report(const FastStartReport& report, std::uint64_t length);

/// The file with its moov moved in front of its first mdat, or the same bytes unchanged; logs
/// one "[FASTSTART]" line saying which.
Bytes faststart_mp4(Bytes file);

}  // namespace corvetail::core
