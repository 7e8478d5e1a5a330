/*
 * Answers the availability thread's questions from the store, the park and the download board,
 * locking each weak pointer only for the length of one query, and starts that thread with the
 * node's parts.
 */
#include "app/downloads/availability/app_availability.hpp"

#include "app/downloads/download_parts.hpp"
#include "core/store/media_hls.hpp"
#include "core/store/media_messages.hpp"

namespace corvetail::app::downloads {

std::uint8_t AppAvailabilityProbe::media_hint(std::string_view cid) {
  auto cell = store_.lock();
  auto store = cell ? cell->get() : nullptr;
  if (!store) return 2;
  const auto info = core::get_media_file_info(*store, cid);
  if (!info) return 2;
  const std::string_view type = info->media_type;
  if (type.starts_with("video/")) {
    // Three cases give 0 here: a failed read, no manifest stored, and an empty manifest.
    auto manifest = core::get_hls_manifest(*store, cid);
    return manifest && *manifest && !(*manifest)->empty() ? 1 : 0;
  }
  return type.starts_with("image/") ? 0 : 2;
}

FullState AppAvailabilityProbe::full_state(std::string_view cid) {
  // The download is asked about first, so an object that is both parked and being fetched reads as
  // downloading.
  if (auto downloading = downloading_.lock(); downloading && downloading->fetching(std::string(cid))) {
    return FullState::Downloading;
  }
  return still_parked(cid) ? FullState::Parked : FullState::Unknown;
}

bool AppAvailabilityProbe::still_parked(std::string_view cid) {
  auto park = park_.lock();
  return park && park->is_not_found_park(cid);
}

void start_node_availability(const AppState& state, EmitEvent emit) {
  auto probe = std::make_shared<AppAvailabilityProbe>(state.store_cell, state.downloads->park, state.active_downloads);
  start_availability_signal(*state.downloads->availability, std::move(probe), media_availability_listener(std::move(emit)));
}

}  // namespace corvetail::app::downloads
