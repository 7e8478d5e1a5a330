#pragma once
// The availability thread as the node runs it: its probe answers from the store, the not-found
// park and the downloads the lanes publish; its listener emits "media-availability". The
// thread ends once the park's outlet lets its sender go, so the probe holds the node's parts
// weakly and answers as for an unknown object once they are gone.
#include <memory>

#include "app/downloads/availability/availability_thread.hpp"
#include "app/downloads/sources/not_found_park.hpp"
#include "app/state/state.hpp"

namespace corvetail::app::downloads {

class AppAvailabilityProbe final : public AvailabilityProbe {
 public:
  AppAvailabilityProbe(std::shared_ptr<StoreCell> store, std::shared_ptr<NotFoundPark> park,
                       std::shared_ptr<ActiveDownloadBoard> downloading)
      : store_(store), park_(park), downloading_(downloading) {}

  /// No media information: 2; a video: 1 with a non-empty HLS manifest, else 0; an image: 0;
  /// anything else: 2.
  std::uint8_t media_hint(std::string_view cid) override;
  /// "downloading" while a lane runs it, else "parked" under a not-found park, else "unknown".
  FullState full_state(std::string_view cid) override;
  bool still_parked(std::string_view cid) override;

 private:
  std::weak_ptr<StoreCell> store_;
  std::weak_ptr<NotFoundPark> park_;
  std::weak_ptr<ActiveDownloadBoard> downloading_;
};

/// Starts the thread "availability" for the node (once; later calls change nothing).
void start_node_availability(const AppState& state, EmitEvent emit);

}  // namespace corvetail::app::downloads
