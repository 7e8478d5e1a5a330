#pragma once
// What sending and withdrawing media ask of subsystems that live outside the media commands:
// the copies of a new own piece to the Lethe storage nodes, the preview a private chat may want
// of a sent image, the Lethe nodes' side of a withdrawal and the account state's note of it.
// Start-up installs the node's service, which reaches those subsystems; each call gets the
// state it runs in, so the service holds none (and no cycle of handles through the state).
// Called from blocking work; implementations guard their own state.
#include <cstdint>
#include <string>
#include <vector>

#include "core/records/chat_message.hpp"
#include "core/records/moderation.hpp"
#include "p2p/core/oneshot.hpp"

namespace corvetail::app {

class AppState;

/// One object a send made: the media or its thumbnail piece, with its sealed length.
struct NewPiece {
  std::string cid;
  std::string mime;
  std::uint64_t size = 0;
  bool operator==(const NewPiece&) const = default;
};

class MediaNeighbourServices {
 public:
  virtual ~MediaNeighbourServices() = default;
  /// Registers the piece as an own object of this run (and in the presence index of own files)
  /// and starts its copies to the Lethe nodes chosen for it; one completion per started copy,
  /// true when the node took it. The copies go on when the completions are dropped.
  virtual std::vector<p2p::OneshotReceiver<bool>> back_up_new_piece(const AppState& state, const NewPiece& piece) = 0;
  /// Hands an image sent into a conversation to the private chats, which decide whether it
  /// needs a preview.
  virtual void pchat_image_preview(const AppState& state, const core::ChatMessage& message) = 0;
  /// Removes the withdrawn object's fragments from this node's Lethe storage. `pieces`: the
  /// message's pieces, read before its row went (empty: the signal's media id alone).
  virtual void apply_lethe_retraction(const AppState& state, const core::DeleteMediaSignal& signal,
                                      const std::vector<std::string>& pieces) = 0;
  /// Records the withdrawal for the account state, so the user's other devices drop it too.
  virtual void note_retired_message(const AppState& state, const std::string& group_id,
                                    const std::string& message_id, const std::string& media_cid) = 0;
};

}  // namespace corvetail::app
