#pragma once
// A media neighbour service for tests of its callers: each call kept as one line
// ("service arg ..."), no copy started.
#include <fmt/format.h>

#include <string>
#include <vector>

#include "app/runtime/runtime.hpp"
#include "app/state/media/media_neighbour_services.hpp"
#include "tests/app/recorded_calls.hpp"

namespace corvetail::app::testing {

class RecordingMediaNeighbours final : public MediaNeighbourServices, public RecordedCalls {
 public:
  std::vector<p2p::OneshotReceiver<bool>> back_up_new_piece(const AppState&, const NewPiece& piece) override {
    keep(fmt::format("back_up_new_piece {} {} {}", piece.cid, piece.mime, piece.size));
    return {};
  }
  void pchat_image_preview(const AppState&, const core::ChatMessage& message) override {
    // Its tasks start on the runtime of the calling thread: the line says when there is one.
    keep(fmt::format("pchat_image_preview {} {}{}", message.group_id, message.id, current_runtime() ? " on the runtime" : ""));
  }
  void apply_lethe_retraction(const AppState&, const core::DeleteMediaSignal& signal,
                              const std::vector<std::string>&) override {
    keep(fmt::format("apply_lethe_retraction {} {}", signal.group_id, signal.media_cid));
  }
  void note_retired_message(const AppState&, const std::string& group_id, const std::string& message_id,
                            const std::string& media_cid) override {
    keep(fmt::format("note_retired_message {} {} {}", group_id, message_id, media_cid));
  }
};

}  // namespace corvetail::app::testing
