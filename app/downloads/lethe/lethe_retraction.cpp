/*
 * Carries out an author's withdrawal piece by piece: a piece nothing here still refers to loses
 * its row and files, and the retraction is recorded for each piece, deleted or kept. That record
 * is separate from the fragment's row, so it is written even for pieces this node never stored.
 */
#include "app/downloads/lethe/lethe_retraction.hpp"

#include <spdlog/spdlog.h>

#include "app/downloads/lethe/lethe_fragment_files.hpp"
#include "app/program/log_text.hpp"
#include "core/messaging/message_withdrawal.hpp"
#include "core/store/lethe_fragments.hpp"
#include "core/store/lethe_retractions.hpp"

namespace corvetail::app::downloads {

void apply_lethe_retraction(core::SqliteStore& store, const std::filesystem::path& data_folder,
                            const core::DeleteMediaSignal& signal, const std::vector<std::string>& pieces) {
  if (signal.media_cid.empty()) return;
  // Without a piece list the media id itself is the one thing withdrawn; with a list, only the ids
  // in it are.
  const auto withdrawn = pieces.empty() ? std::vector<std::string>{signal.media_cid} : pieces;
  const auto encoded = core::encode_delete_media_signal(signal);
  for (const auto& cid : withdrawn) {
    // What the node's own groups or vault still show stays; a failed question keeps it too.
    if (auto named = core::is_media_referenced(store, cid); named && !*named) {
      (void)core::delete_lethe_fragment(store, cid);
      remove_lethe_fragment_files(data_folder, cid);
    }
    (void)core::upsert_lethe_retraction(store, cid, signal.sender_peer_id, signal.message_id, signal.group_id,
                                        encoded, true);
    // Logged for kept pieces too, since the order was handled either way.
    spdlog::info("[LETHE-RETRACT] {}, retirado de la capa 2 por orden de su autor", swarm_task::truncate_utf8(cid, 16));
  }
}

}  // namespace corvetail::app::downloads
