/*
 * Answers a head start's questions from the running part writer's record and from the layout code.
 * One HlsSegmentsContext, shared by the closures that need it, ties the answers together: deriving
 * a layout works over its tables, and the failure question reads the memo from those same tables.
 * PartWriterDownloads is the context's window on the downloads and passes wanted ranges on to the
 * seek router.
 */
#include "app/downloads/seeking/node_head_start_host.hpp"

#include "app/downloads/seeking/node_media_downloads.hpp"
#include "app/media_server/segments/partial_layout_cache.hpp"
#include "app/runtime/blocking_pool.hpp"

namespace corvetail::app::downloads {
namespace {

/// The lanes' partial downloads as the layout code sees them, and the seek router it steers
/// towards the bytes it lacks.
class PartWriterDownloads final : public PartialDownloadView {
 public:
  PartWriterDownloads(std::filesystem::path account, std::shared_ptr<SeekRouter> router,
                      std::shared_ptr<p2p::TimerSource> clock)
      : account_(std::move(account)), router_(std::move(router)), clock_(std::move(clock)) {}
  // Reads the live record only, with no fallback to the side record that NodeMediaDownloads uses.
  std::optional<PartialStatus> partial_status(std::string_view cid) const override {
    return part_writer_partial_status(account_, cid);
  }
  void seek_router_forget(std::string_view cid) override { router_->seek_router_forget(cid); }
  bool seek_router_has_recent_ranges(std::string_view cid) const override {
    return router_->seek_router_recent(cid, clock_->now()).has_value();
  }
  void seek_router_want_ranges(std::string_view cid, const std::vector<PlainRange>& ranges, p2p::Instant now) override {
    router_->set_wanted_ranges(cid, std::vector<ByteRange>(ranges.begin(), ranges.end()), now);
  }

 private:
  std::filesystem::path account_;
  std::shared_ptr<SeekRouter> router_;
  std::shared_ptr<p2p::TimerSource> clock_;
};

}  // namespace

// Copies the layout out, so the result does not depend on the cached object it came from.
std::optional<core::HlsLayout> partial_hls_layout(const HlsSegmentsContext& context, std::string_view cid) {
  auto partial = get_partial_layout(context, cid);
  if (!partial || !partial->layout) return std::nullopt;
  return *partial->layout;
}

HeadStartHost node_head_start_host(const std::filesystem::path& account, core::SqliteStorePtr store,
                                   std::shared_ptr<SeekRouter> router, std::shared_ptr<p2p::TimerSource> clock) {
  auto context = std::make_shared<HlsSegmentsContext>(make_hls_segments_context(
      account, account / "media", std::move(store), std::make_shared<MediaPeerCache>(clock), clock));
  // Set before any closure is handed out, so the layout code finds this view from the first call.
  context->downloads = std::make_shared<PartWriterDownloads>(account, std::move(router), clock);
  return HeadStartHost{
      [context](const std::string& cid) {
        // The job captures the context and the id by value because it runs on another thread and
        // must not refer to the caller's string.
        return on_blocking_pool<std::optional<core::HlsLayout>>([context, cid] { return partial_hls_layout(*context, cid); },
                                                                std::nullopt);
      },
      [context](const std::string& cid) -> std::optional<std::string> {
        const auto memo = context->layouts->memo(cid);
        const auto* retry = memo ? std::get_if<LayoutMemo::Retry>(&memo->state) : nullptr;
        // A remembered failure counts only until its retry time. From then on the answer is none,
        // so head_start_outcome gives Pending, not Failed, and the layout can be tried again.
        if (retry == nullptr || retry->retry_at <= context->clock->now()) return std::nullopt;
        return retry->message;
      },
      [account](const std::string& cid) -> std::optional<std::uint64_t> {
        const auto status = part_writer_partial_status(account, cid);
        if (!status) return std::nullopt;
        return status->total_size;
      },
      [context](const std::string& cid) { return media_key_of(*context->store, cid).has_value(); }};
}

}  // namespace corvetail::app::downloads
