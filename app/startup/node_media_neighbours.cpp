#include "app/startup/node_media_neighbours.hpp"

#include <spdlog/spdlog.h>

#include "app/downloads/lethe/lethe_retraction.hpp"
#include "app/media_delete/retired_message_note.hpp"
#include "app/pchat/requests/pchat_image_preview.hpp"
#include "app/pchat/service/pchat_service.hpp"
#include "app/state/open_account.hpp"
#include "app/state/state.hpp"

namespace corvetail::app {

std::vector<p2p::OneshotReceiver<bool>> NodeMediaNeighbours::back_up_new_piece(const AppState&, const NewPiece&) {
  return {};
}

void NodeMediaNeighbours::pchat_image_preview(const AppState& state, const core::ChatMessage& message) {
  pchat::pchat_image_preview(state, message);
}

void NodeMediaNeighbours::apply_lethe_retraction(const AppState& state, const core::DeleteMediaSignal& signal,
                                                 const std::vector<std::string>& pieces) {
  auto open = open_account(state);
  if (!open) return;
  downloads::apply_lethe_retraction(*open->store, open->identity->account_folder, signal, pieces);
}

void NodeMediaNeighbours::note_retired_message(const AppState& state, const std::string& group_id,
                                               const std::string& message_id, const std::string& media_cid) {
  // Before the private chat's service runs there is no account state to note it in; the
  // withdrawal itself has gone out.
  if (!state.pchat_service) {
    spdlog::warn("[ACCT] no se pudo anotar un mensaje retirado: el estado de la cuenta aún no está abierto");
    return;
  }
  app::note_retired_message(state.pchat_service->account_replica(), group_id, message_id, media_cid);
}

}  // namespace corvetail::app
