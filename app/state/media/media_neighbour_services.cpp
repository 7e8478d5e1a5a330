/*
 * Turns each request into one line of text, the method's name and its ids, which keep logs and
 * adds to wishes_. No copy, preview or withdrawal is carried out here.
 */
#include "app/state/media/media_neighbour_services.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

namespace corvetail::app {

std::vector<p2p::OneshotReceiver<bool>> MediaWishLog::back_up_new_piece(const NewPiece& piece) {
  keep(fmt::format("back_up_new_piece {} {} {}", piece.cid, piece.mime, piece.size));
  // No copy was started, so the caller gets no completion to wait for.
  return {};
}

void MediaWishLog::pchat_image_preview(const core::ChatMessage& message) {
  keep(fmt::format("pchat_image_preview {} {}", message.group_id, message.id));
}

void MediaWishLog::apply_lethe_retraction(const core::DeleteMediaSignal& signal) {
  keep(fmt::format("apply_lethe_retraction {} {}", signal.group_id, signal.media_cid));
}

void MediaWishLog::note_retired_message(const std::string& group_id, const std::string& message_id,
                                        const std::string& media_cid) {
  keep(fmt::format("note_retired_message {} {} {}", group_id, message_id, media_cid));
}

void MediaWishLog::keep(std::string wish) {
  // Logged before the move below, which leaves the string's content unspecified.
  spdlog::info("[MEDIA] Servicio aún sin construir; no se hizo: {}", wish);
  wishes_.add(std::move(wish));
}

}  // namespace corvetail::app
