#pragma once
// What a lane hands to the preparation of one chunked download.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/downloads/candidates/candidate_gathering.hpp"
#include "app/downloads/part_writer/part_writer_registry.hpp"
#include "app/program/launch_args.hpp"
#include "app/state/state.hpp"

namespace corvetail::app::downloads {

struct DownloadRequest {
  std::string cid;
  p2p::PeerId own_peer;
  /// Tried before every other candidate but the account's own devices.
  std::optional<p2p::PeerId> first_peer;
  /// The active account's data folder; partial downloads live in its "media".
  std::filesystem::path account_folder;
  AppState state;
  CandidateSources sources;
  /// Only the head of the object (a video's start) is wanted.
  bool head_only = false;
  /// Passed to the source hub's search: true for the background lane.
  bool background_search = false;
  /// Emits "media-source" and "media-progress" to the interface; empty: nothing is emitted.
  EmitEvent emit;
  std::shared_ptr<PartWriterRegistry> writers = part_writer_registry();
};

}  // namespace corvetail::app::downloads
