/*
 * Weighs a withdrawal against the stored row: an absent or sealed row waits, otherwise author and
 * media must both match.
 */
#include "core/messaging/deletion_fit.hpp"

#include "core/store/messages_forms.hpp"

namespace corvetail::core {

DeletionFit deletion_fit(const DeleteMediaSignal& signal, const std::optional<ChatMessage>& stored) {
  if (!stored || is_sealed_unopened(*stored)) return DeletionFit::Waits;
  const bool author = stored->sender_peer_id == signal.sender_peer_id;
  // An empty media_cid names no media and fits any row.
  const bool media = signal.media_cid.empty() || signal.media_cid == stored->media_cid;
  return author && media ? DeletionFit::Withdraws : DeletionFit::NotTheAuthors;
}

}  // namespace corvetail::core
