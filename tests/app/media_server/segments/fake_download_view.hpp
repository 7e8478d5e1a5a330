/*
 * Stands in for the live download state: the test writes the public fields directly, and the query
 * methods answer from them at call time, so a change between two calls takes effect at once.
 * Steering calls leave their arguments or a count behind for later assertions. One object is
 * downloading at a time, and queries about another CID report nothing there.
 */
#pragma once
// A download view for tests: one object's part file with a presence map the test sets, a range
// buffer the test fills, and a record of every steering call.
#include <string>
#include <vector>

#include "app/media_server/segments/partial_download_view.hpp"

namespace corvetail::app::testing {

class FakeDownloadView final : public PartialDownloadView {
 public:
  std::optional<PartialStatus> partial_status(std::string_view cid) const override {
    if (!status || cid != downloading) return std::nullopt;
    return status;
  }
  std::vector<RangeBufferPiece> range_buffer_pieces(std::string_view cid, std::uint64_t start,
                                                    std::uint64_t end) const override {
    std::vector<RangeBufferPiece> out;
    if (cid != downloading) return out;
    for (const RangeBufferPiece& piece : buffer) {
      // Half-open overlap test: a piece covering 10 to 18 is returned whole for the request 17 to
      // 20, but not for 18 to 20.
      if (piece.offset < end && piece.end() > start) out.push_back(piece);
    }
    return out;
  }
  void discard_range_buffer(std::string_view, const std::vector<RangeBufferPiece>& used) override {
    // Counts just the pieces passed in, yet empties the whole buffer whichever CID is named.
    discarded += used.size();
    buffer.clear();
  }
  void seek_router_forget(std::string_view) override { ++forgotten; }
  // One recorded want is enough to answer true, for whichever CID is asked and however much time
  // passes.
  bool seek_router_has_recent_ranges(std::string_view) const override { return !wanted.empty(); }
  void seek_router_want_ranges(std::string_view, const std::vector<PlainRange>& ranges, p2p::Instant) override {
    wanted.push_back(ranges);
  }
  void route_seek(std::string_view, std::uint64_t offset) override { seeks.push_back(offset); }
  void route_segment_range(std::string_view, std::size_t segment, PlainRange range, p2p::Instant) override {
    segment_ranges.emplace_back(segment, range);
  }
  bool whole_object_being_fetched(std::string_view cid) const override { return cid == fetching_whole; }

  std::string downloading;
  std::optional<PartialStatus> status;
  std::vector<RangeBufferPiece> buffer;
  std::size_t discarded = 0, forgotten = 0;
  std::vector<std::vector<PlainRange>> wanted;
  std::vector<std::uint64_t> seeks;
  std::vector<std::pair<std::size_t, PlainRange>> segment_ranges;
  std::string fetching_whole;
};

}  // namespace corvetail::app::testing
