/*
 * Copies the device table and orders the copy by link, then by base58 text, so that equal tables
 * give equal lists.
 */
#include "app/downloads/candidates/own_devices.hpp"

#include <algorithm>
#include <string>

namespace corvetail::app::downloads {

std::vector<std::pair<p2p::PeerId, core::LinkKind>> peer_set_sorted(const core::SiblingLinkTable& devices) {
  struct Keyed {
    std::uint8_t link;
    std::string text;
    p2p::PeerId peer;
    core::LinkKind kind;
  };
  std::vector<Keyed> keyed;
  for (const auto& [peer, link] : devices.snapshot().devices) {
    keyed.push_back(Keyed{static_cast<std::uint8_t>(link.link), peer.to_base58(), peer, link.link});
  }
  // A larger numeric value comes first, so the ranking rests on the values of the link kinds:
  // renumbering them would reorder the devices. The text was computed beforehand, once per device,
  // not in each comparison.
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    return a.link != b.link ? a.link > b.link : a.text < b.text;
  });
  std::vector<std::pair<p2p::PeerId, core::LinkKind>> sorted;
  sorted.reserve(keyed.size());
  for (auto& item : keyed) sorted.emplace_back(std::move(item.peer), item.kind);
  return sorted;
}

}  // namespace corvetail::app::downloads
