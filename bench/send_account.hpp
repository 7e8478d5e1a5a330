#pragma once
// The sending benches' account: a running identity on an empty data folder, as start-up leaves
// it (with the neighbour services start-up installs), whose own group "g" mints its key at the
// first send. The network is a queue nobody reads; publications find no outlet.
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "app/downloads/download_parts.hpp"
#include "app/startup/state_neighbours.hpp"
#include "app/state/state.hpp"
#include "core/identity/identity.hpp"
#include "core/identity/profile_file.hpp"
#include "core/store/groups.hpp"
#include "p2p/core/channel.hpp"
#include "p2p/core/manual_timer.hpp"

namespace corvetail::bench {

inline constexpr const char* kBenchPhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

struct SendAccount {
  std::filesystem::path data;
  std::shared_ptr<const core::DataProtection> protection;
  std::shared_ptr<app::AppState> state = std::make_shared<app::AppState>(
      p2p_sender(), std::make_shared<p2p::ManualTimerSource>(), app::downloads::make_download_parts);

  static app::SwarmCommandSender p2p_sender() { return p2p::channel<app::SwarmCommand>(1 << 16).first; }

  explicit SendAccount(std::filesystem::path folder)
      : data(std::move(folder)), protection(std::make_shared<const core::DataProtection>(data / "user-keys")) {
    auto identity = core::restore_identity_from_mnemonic(data, kBenchPhrase, *protection);
    auto store = core::open_store(data / "db");
    if (!identity || !store) std::exit(1);
    const auto peer = core::keypair_peer_id(*identity);
    (*store)->set_own_peer_id(peer.to_bytes());
    state->store_cell->set(*store);
    app::install_state_neighbours(state, [](std::string_view, const std::string&) {});
    core::Group group;
    group.id = "g";
    group.name = "Banco";
    group.creator_peer_id = peer.to_bytes();
    if (!core::upsert_group(**store, group)) std::exit(1);
    auto profile = core::load_profile(data, peer.to_bytes());
    if (!profile) std::exit(1);
    state->account->set(app::RunningIdentity{identity->keypair, peer, data, data, false, protection, std::nullopt}, identity->phrase,
                       *profile);
  }
};

}  // namespace corvetail::bench
