// The identity goes into an account folder of its own (new, or the one it already has) that
// the next start opens; the open folder and its store are left as they are.
#include <spdlog/spdlog.h>

#include "app/commands/identity/account_folders.hpp"
#include "app/commands/identity/install_identity.hpp"
#include "core/identity/identity.hpp"
#include "core/store/settings.hpp"
#include "p2p/util/hex.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::app {
namespace {

constexpr const char* kStoreFolder = "db";

// Each filling answers the phrase that `seed_phrase` takes once the folder is active, or none
// when it keeps its text.
Result<std::optional<std::string>> fill_new_folder(const OpenAccount& open, const std::filesystem::path& folder,
                                                   std::string_view phrase, const p2p::PeerId& peer,
                                                   InstallVariant variant) {
  const RunningIdentity& running = *open.identity;
  auto written = core::restore_identity_from_mnemonic(folder, phrase, *running.protection);
  if (!written) return tl::unexpected(written.error());
  if (variant == InstallVariant::Restore) ensure_device_key(folder, *running.protection);
  copy_node_lists(running.account_folder, folder);
  auto store = core::open_store(folder / kStoreFolder);
  if (!store) return tl::unexpected(store.error());
  (void)core::set_config(**store, kSeedAcknowledgedKey, variant == InstallVariant::Restore ? "true" : "false");
  if (auto marked = mark_restore_or_creation(**store, hex_encode(peer.to_bytes()), variant, 0); !marked) {
    return tl::unexpected(marked.error());
  }
  return std::move(written->phrase);
}

// A folder that already belongs to the identity (or waits for it) keeps its store and data.
Result<std::optional<std::string>> fill_existing_folder(const OpenAccount& open, const std::filesystem::path& folder,
                                                        std::string_view phrase, const p2p::PeerId& peer) {
  const auto& protection = *open.identity->protection;
  if (!core::has_identity(folder)) {
    auto written = core::restore_identity_from_mnemonic(folder, phrase, protection);
    if (!written) return tl::unexpected(written.error());
    ensure_device_key(folder, protection);
    std::error_code ignored;
    std::filesystem::remove(folder / kAccountMarkerFile, ignored);
    spdlog::info("[CUENTAS] la cuenta {} recupera su carpeta en espera {}", peer.to_base58(), folder.string());
  }
  auto store = core::open_store(folder / kStoreFolder);
  if (!store) return tl::unexpected(store.error());
  (void)core::set_config(**store, kSeedAcknowledgedKey, "true");
  if (auto stored = core::read_identity_phrase(folder, protection); stored && *stored) {
    return std::string(trim_white_space(**stored));
  }
  return std::nullopt;
}

}  // namespace

Result<std::string> install_into_account_folder(const AppState& state, const OpenAccount& open,
                                                std::string_view phrase, const p2p::PeerId& peer,
                                                InstallVariant variant,
                                                const std::optional<std::filesystem::path>& identity_folder) {
  const auto& data_root = open.identity->data_root;
  const bool is_new = !identity_folder;
  const auto folder = is_new ? new_account_folder(data_root, peer.to_base58()) : *identity_folder;
  auto filled = is_new ? fill_new_folder(open, folder, phrase, peer, variant)
                       : fill_existing_folder(open, folder, phrase, peer);
  if (!filled) return tl::unexpected(filled.error());
  // Only an active folder's phrase is the one the next start runs: a failed switch keeps the
  // running phrase.
  if (auto active = set_active_account(data_root, folder); !active) return tl::unexpected(active.error());
  if (*filled) state.account->replace_seed_phrase(std::move(**filled));
  spdlog::info("[CUENTAS] la cuenta {} abre su carpeta {} en el próximo arranque ({})", peer.to_base58(),
               folder.string(), is_new ? "nueva" : "ya existía");
  return peer.to_base58();
}

}  // namespace corvetail::app
