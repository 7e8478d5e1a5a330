#pragma once
// What sending and withdrawing media ask of subsystems that live outside the media commands:
// the copies of a new own piece to the Lethe storage nodes, the preview a private chat may want
// of a sent image, the Lethe nodes' side of a withdrawal and the account state's note of it.
// Start-up plugs the real services in as they come; until then `MediaWishLog` stands in,
// keeping each wish (the latest 256) and saying in the log that it went nowhere, so a send or a
// withdrawal never fails for want of a neighbour. Called from blocking work; implementations
// guard their own state.
#include <cstdint>
#include <string>
#include <vector>

#include "app/runtime/recent_lines.hpp"
#include "core/records/chat_message.hpp"
#include "core/records/moderation.hpp"
#include "p2p/core/oneshot.hpp"

namespace corvetail::app {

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
  virtual std::vector<p2p::OneshotReceiver<bool>> back_up_new_piece(const NewPiece& piece) = 0;
  /// Hands an image sent into a conversation to the private chats, which decide whether it
  /// needs a preview.
  virtual void pchat_image_preview(const core::ChatMessage& message) = 0;
  /// Removes the withdrawn object's fragments from Lethe storage.
  virtual void apply_lethe_retraction(const core::DeleteMediaSignal& signal) = 0;
  /// Records the withdrawal for the account state, so the user's other devices drop it too.
  virtual void note_retired_message(const std::string& group_id, const std::string& message_id,
                                    const std::string& media_cid) = 0;
};

/// The stand-in: every call is kept as one line ("service arg ...") and logged at info level;
/// no copy is started.
class MediaWishLog final : public MediaNeighbourServices {
 public:
  std::vector<p2p::OneshotReceiver<bool>> back_up_new_piece(const NewPiece& piece) override;
  void pchat_image_preview(const core::ChatMessage& message) override;
  void apply_lethe_retraction(const core::DeleteMediaSignal& signal) override;
  void note_retired_message(const std::string& group_id, const std::string& message_id,
                            const std::string& media_cid) override;

  std::vector<std::string> wishes() const { return wishes_.lines(); }

 private:
  void keep(std::string wish);

  RecentLines wishes_{256};
};

}  // namespace corvetail::app
