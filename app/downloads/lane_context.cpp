/*
 * Assembles a lane's completion context from the node's state; each call makes a new id set, while
 * the completion slots are common to all calls.
 */
#include "app/downloads/lane_context.hpp"

#include <memory>

#include <nlohmann/json.hpp>

#include "app/content_filter/node_content_filter.hpp"

namespace corvetail::app::downloads {
namespace {

std::shared_ptr<CompletionSlots> shared_completion_slots() {
  // Built on the first call and then reused, so the limit of 2 spans both lanes.
  static const auto slots = std::make_shared<CompletionSlots>(kCompletionSlots);
  return slots;
}

}  // namespace

LaneContext node_lane_context(const AppState& state, const std::filesystem::path& account, const EmitEvent& emit,
                              std::string tag) {
  // Captures its own copy of the emitter, so the callback can outlive this call's reference.
  auto on_complete = [emit](const std::string& cid) {
    if (emit) emit("media-ready", nlohmann::json(cid).dump());
  };
  return LaneContext{account,
                     state,
                     state.store_cell->get(),
                     node_media_filter(state),
                     std::make_shared<CidSet>(),
                     std::move(on_complete),
                     shared_completion_slots(),
                     std::move(tag)};
}

}  // namespace corvetail::app::downloads
