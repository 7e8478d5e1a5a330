/*
 * Enters the object in the list of own backups before its presence is set, then tells the
 * neighbours, whatever the disk lookup found.
 */
#include "app/vault/publication/own_backup_registration.hpp"

#include <spdlog/spdlog.h>

#include "app/state/media/media_presence.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::app {

void register_own_backup(const AppState& state, core::SqliteStore& store, const std::filesystem::path& data_folder,
                         const std::string& mime, const std::string& cid, std::uint64_t sealed_size) {
  if (cid.empty() || sealed_size == 0) return;
  state.vault->own_backups->add(cid, mime, sealed_size);
  const bool present = downloads::media_present_locally(store, data_folder, cid);
  state.vault->own_backups->set_present(cid, present);
  // A file that does not resolve on disk is only reported: it stays listed with its presence set
  // to false, and the holders are still notified below.
  if (!present) {
    spdlog::warn("[RESPALDO] {} recién publicada pero sin fichero resoluble en disco: no entra al índice de presencia",
                 utf8_prefix(cid, 16));
  }
  state.vault->neighbours->notify_lethe_holders(cid, mime, sealed_size);
}

}  // namespace corvetail::app
