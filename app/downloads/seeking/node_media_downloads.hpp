#pragma once
// The downloads under way as the node's media server sees them: a partial download's state
// from its running part writer, else from its side record; the express lane's range buffer;
// the seek router, so that the player's seeks, segment windows and the bytes a held request
// waits for steer both lanes; whether a lane brings the whole object; and the playback
// cushion's verdict from the partial download and the chunk ledger's transfers.
// Called from any media-server thread: each record takes its own lock.
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "app/downloads/download_parts.hpp"
#include "app/media_server/media_downloads.hpp"

namespace corvetail::app::downloads {

/// The part writer's record of the object's download under the account's "media" folder, as
/// the layout code reads a partial download; none while no writer holds its ".part".
std::optional<PartialStatus> part_writer_partial_status(const std::filesystem::path& account, std::string_view cid);

/// The object's partial download: the running writer's record, else the ".partmeta" beside its
/// ".part" (2 MiB chunks when it names none); nothing when neither exists or the size is 0.
std::optional<PartialStatus> partial_download_state(const std::filesystem::path& account, std::string_view cid);

class NodeMediaDownloads final : public MediaDownloads {
 public:
  NodeMediaDownloads(std::filesystem::path account, std::shared_ptr<DownloadParts> parts,
                     std::shared_ptr<p2p::TimerSource> clock)
      : account_(std::move(account)), parts_(std::move(parts)), clock_(std::move(clock)) {}

  std::optional<PartialStatus> partial_status(std::string_view cid) const override;
  std::string partial_content_type(std::string_view cid) const override;
  std::vector<RangeBufferPiece> range_buffer_pieces(std::string_view cid, std::uint64_t start,
                                                    std::uint64_t end) const override;
  void discard_range_buffer(std::string_view cid, const std::vector<RangeBufferPiece>& used) override;

  void seek_router_forget(std::string_view cid) override;
  bool seek_router_has_recent_ranges(std::string_view cid) const override;
  void seek_router_want_ranges(std::string_view cid, const std::vector<PlainRange>& ranges, p2p::Instant now) override;
  void route_seek(std::string_view cid, std::uint64_t offset) override;
  void route_segment_range(std::string_view cid, std::size_t segment, PlainRange range, p2p::Instant now) override;
  void route_segment_wanted(std::string_view cid, std::size_t segment, PlainRange range, p2p::Instant now) override;
  void route_segment_done(std::string_view cid, std::size_t segment) override;

  /// A lane holds the object and no head start limits it to the video's start.
  bool whole_object_being_fetched(std::string_view cid) const override;

  /// "sin descarga en curso" while no partial download of the video exists.
  CushionVerdict cushion_probe(std::string_view video_cid, const core::HlsLayout& layout, std::size_t segment_index,
                               const std::vector<double>& durations, bool after_stall) const override;

 private:
  SeekRouter& router() const { return *parts_->lanes.seek_router; }

  std::filesystem::path account_;
  std::shared_ptr<DownloadParts> parts_;
  std::shared_ptr<p2p::TimerSource> clock_;
};

}  // namespace corvetail::app::downloads
