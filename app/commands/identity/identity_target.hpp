#pragma once
// Where an identity installed for the next start goes: into the open account folder (it is the
// running identity, or the open store holds no account data of anyone and the identity has no
// folder elsewhere, or the data root's store already keeps rows of that account), or into an
// account folder of its own so that the open account's data is never mixed with another's.
#include <filesystem>
#include <optional>

#include "app/state/open_account.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::app {

enum class IdentityTarget { InPlace, AccountFolder };

struct TargetChoice {
  IdentityTarget target = IdentityTarget::InPlace;
  std::optional<std::filesystem::path> identity_folder;  // the identity's folder when one exists
};

TargetChoice choose_identity_target(const OpenAccount& open, const p2p::PeerId& peer);

}  // namespace corvetail::app
