#pragma once
// The completion context a lane of the node hands to its finished downloads: the account's
// folder and store, "media-ready" to the interface, and the completion slots both lanes share.
#include <filesystem>
#include <string>

#include "app/downloads/completion/completion_task.hpp"
#include "app/program/launch_args.hpp"

namespace corvetail::app::downloads {

/// Completions waiting on their blocking call at once, for both lanes.
inline constexpr std::size_t kCompletionSlots = 2;

LaneContext node_lane_context(const AppState& state, const std::filesystem::path& account, const EmitEvent& emit,
                              std::string tag);

}  // namespace corvetail::app::downloads
