#pragma once
// Whether the player waits for a piece of a video that the first-layer fetch is bringing from
// peers. The background lane then opens no chunk request of that video: its chunks would share
// the very uplinks the sought piece comes over, and the player waits for the piece, not for
// the chunks. The fetch publishes its test once it runs; until then nobody waits. Any thread.
#include <functional>
#include <mutex>
#include <string_view>

namespace corvetail::app::downloads {

class PlayerWaits {
 public:
  void publish(std::function<bool(std::string_view video)> test);
  bool waits_for(std::string_view video) const;

 private:
  mutable std::mutex mutex_;
  std::function<bool(std::string_view)> test_;
};

}  // namespace corvetail::app::downloads
