#pragma once
// The node's media neighbour service: a sent image goes to the private chats' request preview,
// a withdrawal to this node's Lethe storage and to the account state, and a new own piece to
// the Lethe nodes chosen for it. It lives at the top because it reaches across the floors.
#include "app/program/launch_args.hpp"
#include "app/state/media/media_neighbour_services.hpp"

namespace corvetail::app {

class NodeMediaNeighbours final : public MediaNeighbourServices {
 public:
  /// `emit`: the interface, told when a copy of an own piece starts.
  explicit NodeMediaNeighbours(EmitEvent emit) : emit_(std::move(emit)) {}

  std::vector<p2p::OneshotReceiver<bool>> back_up_new_piece(const AppState& state, const NewPiece& piece) override;
  void pchat_image_preview(const AppState& state, const core::ChatMessage& message) override;
  void apply_lethe_retraction(const AppState& state, const core::DeleteMediaSignal& signal,
                              const std::vector<std::string>& pieces) override;
  void note_retired_message(const AppState& state, const std::string& group_id, const std::string& message_id,
                            const std::string& media_cid) override;

 private:
  EmitEvent emit_;
};

}  // namespace corvetail::app
