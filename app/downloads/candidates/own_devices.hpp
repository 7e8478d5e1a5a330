#pragma once
// The account's other devices connected now, best reached first: by their link (LAN, then
// direct, then relayed) and, among equal links, by their text form.
#include <utility>
#include <vector>

#include "core/node/sibling_link_table.hpp"

namespace corvetail::app::downloads {

/// The table's devices with their link, sorted as above (one copy under the table's lock).
std::vector<std::pair<p2p::PeerId, core::LinkKind>> peer_set_sorted(const core::SiblingLinkTable& devices);

}  // namespace corvetail::app::downloads
