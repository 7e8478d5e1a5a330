#include "app/commands/identity/identity_target.hpp"

#include "app/commands/identity/account_folders.hpp"
#include "core/store/account_foreign.hpp"
#include "core/store/own_peer.hpp"
#include "p2p/util/hex.hpp"

namespace corvetail::app {

TargetChoice choose_identity_target(const OpenAccount& open, const p2p::PeerId& peer) {
  const RunningIdentity& running = *open.identity;
  TargetChoice choice;
  choice.identity_folder = find_identity_folder(running.data_root, peer, *running.protection);
  const bool same = peer == running.peer_id;
  // A store that cannot be read counts as holding data: never mix accounts on a guess.
  auto has_data = core::has_account_data(*open.store);
  const bool empty = has_data && !*has_data;
  const bool at_root = same_folder(running.account_folder, running.data_root);
  bool foreign_here = false;
  if (at_root) {
    auto marked = core::has_foreign_account_keys(*open.store, hex_encode(peer.to_bytes()));
    foreign_here = marked && *marked;
  }
  const bool elsewhere =
      choice.identity_folder && !same_folder(*choice.identity_folder, running.account_folder);
  const bool in_place = same || (empty && !elsewhere) || (at_root && foreign_here);
  choice.target = in_place ? IdentityTarget::InPlace : IdentityTarget::AccountFolder;
  return choice;
}

}  // namespace corvetail::app
