#pragma once
// HLS pieces of a video still downloading, built from the bytes of its partial file and of the
// express lane's range buffer once every byte the piece needs is there; the piece is proved by
// its CID and cached. When bytes are missing the download is steered towards them (a seek hint,
// at most one per 5 s for the same 2 MiB of a video) and nothing is answered.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/media_server/segments/byte_availability.hpp"
#include "app/media_server/segments/hls_segments_context.hpp"

namespace corvetail::app {

inline constexpr std::uint64_t kExactRangeSpan = 12'582'912;
inline constexpr std::size_t kNoticeSetCap = 1024;

struct DiskExtent {
  std::uint64_t start = 0, end = 0;
};
struct BufferExtent {
  std::vector<RangeBufferPiece> pieces;
  std::uint64_t start = 0, end = 0;
};
using Extent = std::variant<DiskExtent, BufferExtent>;

/// Whether [range) can be supplied from disk and the range buffer; its extents are appended
/// when it can.
bool plan_range(const ByteAvailability& available, const PartialDownloadView& buffer, std::string_view cid,
                PlainRange range, std::vector<Extent>& extents);

/// Throttle of the seek hints and the set of videos already reported as not interleaved.
class PartialPieceTables {
 public:
  /// True when no hint for (cid, chunk) was sent less than 5 s ago, recording `now` then.
  bool take_hint_slot(std::string_view cid, std::uint64_t chunk, p2p::Instant now);
  /// True the first time a video is reported as not interleaved.
  bool first_non_interleaved_notice(std::string_view cid);

 private:
  std::mutex hints_mutex_, notices_mutex_;
  std::map<std::pair<std::string, std::uint64_t>, p2p::Instant> hints_;
  std::set<std::string, std::less<>> notices_;
};

/// Steers the download towards a missing range of a piece.
void seek_hint(PartialPieceTables& tables, PartialDownloadView& router, std::string_view cid, bool is_segment,
               std::size_t segment_index, PlainRange missing, p2p::Instant now);

struct PartialPiece {
  Bytes plain;
  std::uint64_t from_range_buffer = 0;  ///< bytes that came from the range buffer
};

/// The piece, when every byte it needs is present and it has its CID; nothing otherwise.
/// Blocking (file and store reads, building), for the blocking pool.
std::optional<PartialPiece> serve_piece_from_partial_video(const HlsSegmentsContext& context, std::string_view video_cid,
                                                           std::string_view piece_cid, bool is_init);

}  // namespace corvetail::app
