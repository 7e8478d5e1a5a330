#pragma once
// What the HLS piece builders see of the downloads under way: the partial file of a video and
// its presence map, the range buffer of the express lane, the seek router and the download
// sets. The base class is the view of a node where nothing is downloading: no status, no
// buffered bytes, every steering call ignored. The download scheduler supplies the real view.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "p2p/core/timer.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::app {

using PlainRange = std::pair<std::uint64_t, std::uint64_t>;  ///< [start, end) plaintext offsets

/// What is known of one download under way.
struct PartialStatus {
  std::filesystem::path part_path;  ///< the ".part" file holding the bytes received so far
  std::uint64_t total_size = 0;     ///< stored length of the whole object (sealed: tag included)
  std::uint64_t chunk_size = 0;     ///< bytes per flag of `chunk_map`; never 0
  std::optional<std::vector<std::uint8_t>> chunk_map;  ///< one flag per chunk, nonzero = present
  std::uint64_t bytes_received = 0;  ///< bytes present without a gap from offset 0
};

/// Stored bytes of an object that the express lane holds in memory, at their plaintext offset
/// (still sealed when the object is sealed).
struct RangeBufferPiece {
  std::shared_ptr<const Bytes> bytes;
  std::uint64_t offset = 0;
  std::uint64_t end() const { return offset + bytes->size(); }
};

class PartialDownloadView {
 public:
  virtual ~PartialDownloadView() = default;

  /// The status of the object's download; nothing when no download of it is under way.
  virtual std::optional<PartialStatus> partial_status(std::string_view /*cid*/) const { return std::nullopt; }
  /// The buffered pieces of the object that overlap [start, end), in order of offset.
  virtual std::vector<RangeBufferPiece> range_buffer_pieces(std::string_view /*cid*/, std::uint64_t /*start*/,
                                                            std::uint64_t /*end*/) const {
    return {};
  }
  /// Drops the buffered pieces of the object that a failed build used.
  virtual void discard_range_buffer(std::string_view /*cid*/, const std::vector<RangeBufferPiece>& /*used*/) {}

  // ---- the seek router: which bytes of a video the scheduler fetches first -----------------
  virtual void seek_router_forget(std::string_view /*cid*/) {}
  /// Whether the router holds wanted ranges of the object registered less than 600 s ago.
  virtual bool seek_router_has_recent_ranges(std::string_view /*cid*/) const { return false; }
  virtual void seek_router_want_ranges(std::string_view /*cid*/, const std::vector<PlainRange>& /*ranges*/,
                                       p2p::Instant /*now*/) {}
  virtual void route_seek(std::string_view /*cid*/, std::uint64_t /*offset*/) {}
  virtual void route_segment_range(std::string_view /*cid*/, std::size_t /*segment*/, PlainRange /*range*/,
                                   p2p::Instant /*now*/) {}
  virtual void route_segment_wanted(std::string_view /*cid*/, std::size_t /*segment*/, PlainRange /*range*/,
                                    p2p::Instant /*now*/) {}
  virtual void route_segment_done(std::string_view /*cid*/, std::size_t /*segment*/) {}

  // ---- whole downloads ---------------------------------------------------------------------
  /// Whether a download of this node is bringing the whole object (not only a head start).
  virtual bool whole_object_being_fetched(std::string_view /*cid*/) const { return false; }
};

}  // namespace corvetail::app
