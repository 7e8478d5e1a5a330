/*
 * Answers the lane calls without downloading anything. Requests, cancellations and seeks are
 * passed on as short texts to record, while questions get a fixed "no" and futures are ready at
 * once, so callers never wait here.
 */
#include "app/state/media/download_lanes.hpp"

#include <spdlog/spdlog.h>

namespace corvetail::app {
namespace {

// A view into the caller's text, valid only as long as that text; an id under 16 characters comes
// back whole.
std::string_view short_id(std::string_view cid) { return cid.substr(0, 16); }

p2p::BoxFuture<void> done() {
  return p2p::make_future<void>([](p2p::Context&) -> p2p::Poll<void> { return p2p::ready; });
}

std::string joined(const std::vector<std::string>& cids) {
  std::string text;
  // The comma goes in once the text has content: two ids give "a,b", an empty list gives an empty
  // text.
  for (const auto& cid : cids) text += (text.empty() ? "" : ",") + cid;
  return text;
}

}  // namespace

void DownloadLanes::express(LaneRequest request) {
  spdlog::info("[EXPRESS] {}: sin carril exprés todavía; se anota la petición", short_id(request.cid));
  // The full id is recorded, while the log line above shows its first 16 characters; the hint goes
  // into neither.
  record("express " + request.cid);
}

void DownloadLanes::background(LaneRequest request) {
  spdlog::info("[MEDIA-SWARM] {}: sin carril de fondo todavía; se anota la petición", short_id(request.cid));
  record("background " + request.cid);
}

p2p::BoxFuture<void> DownloadLanes::request_media_from_peer(p2p::PeerId peer, std::vector<std::string> cids) {
  spdlog::info("[NET] sin petición de medios a un par todavía: {} objeto(s) a {}", cids.size(), peer.to_base58());
  record("peer " + joined(cids));
  return done();
}

std::uint64_t DownloadLanes::cancel_downloads_matching(const std::vector<std::string>& cids) {
  spdlog::info("[MEDIA-PURGE] sin carriles de descarga todavía: {} objeto(s) anotados para cancelar", cids.size());
  record("cancel " + joined(cids));
  // Zero bytes freed, since no file is touched.
  return 0;
}

p2p::BoxFuture<void> DownloadLanes::wait_downloads_released(std::vector<std::string>) { return done(); }

bool DownloadLanes::downloading(std::string_view) const { return false; }

std::optional<std::pair<std::uint64_t, p2p::Duration>> DownloadLanes::route_command_seek(std::string_view cid,
                                                                                         std::uint64_t offset,
                                                                                         p2p::Instant) {
  record("seek " + std::string(cid) + " " + std::to_string(offset));
  // No value tells the caller that no recent seek of the object stands in the way.
  return std::nullopt;
}

bool DownloadLanes::seeking() const { return false; }

bool DownloadLanes::source_within_deadline(const p2p::PeerId&) const { return false; }

bool DownloadLanes::lethe_holder_known(std::string_view) const { return false; }

}  // namespace corvetail::app
