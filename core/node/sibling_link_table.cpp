#include "core/node/sibling_link_table.hpp"

#include <algorithm>

namespace corvetail::core {
namespace {

std::optional<SiblingLink> entry_of(const std::map<p2p::PeerId, SiblingLink>& links, const p2p::PeerId& peer) {
  auto found = links.find(peer);
  if (found == links.end()) return std::nullopt;
  return found->second;
}

}  // namespace

SiblingUpdate SiblingLinkTable::identified(const p2p::PeerId& peer, bool is_sibling, bool recon, LinkKind link) {
  if (link == LinkKind::None) link = LinkKind::Relay;
  std::lock_guard lock(mutex_);
  SiblingUpdate update{SiblingUpdate::Kind::Unchanged, entry_of(links_, peer), std::nullopt};
  if (is_sibling) {
    const SiblingLink wanted{recon, link};
    if (!update.before) {
      update.kind = SiblingUpdate::Kind::Added;
    } else if (*update.before != wanted) {
      update.kind = update.before->recon != recon ? SiblingUpdate::Kind::ReconChanged : SiblingUpdate::Kind::LinkChanged;
    }
    links_[peer] = wanted;
    update.after = wanted;
  } else if (update.before) {
    links_.erase(peer);
    update.kind = SiblingUpdate::Kind::NoLongerSibling;
  }
  count_change(update.before, update.after);
  return update;
}

SiblingUpdate SiblingLinkTable::connection_changed(const p2p::PeerId& peer, std::uint32_t still_connected,
                                                   LinkKind link) {
  std::lock_guard lock(mutex_);
  SiblingUpdate update{SiblingUpdate::Kind::Unchanged, entry_of(links_, peer), std::nullopt};
  if (!update.before) return update;
  update.after = update.before;
  if (still_connected == 0) {
    links_.erase(peer);
    update.after.reset();
    update.kind = SiblingUpdate::Kind::Disconnected;
  } else if (link != LinkKind::None && link != update.before->link) {
    update.after->link = link;
    links_[peer] = *update.after;
    update.kind = SiblingUpdate::Kind::LinkChanged;
  }
  count_change(update.before, update.after);
  return update;
}

void SiblingLinkTable::count_change(const std::optional<SiblingLink>& before, const std::optional<SiblingLink>& after) {
  const auto was = version_;
  count_version(before, after);
  if (version_ == was) return;
  auto waiting = std::move(watchers_);
  watchers_.clear();
  for (auto& waker : waiting) waker.wake();
}

p2p::Poll<void> SiblingLinkTable::poll_changed(p2p::Context& cx, std::uint32_t seen) {
  std::lock_guard lock(mutex_);
  if (version_ != seen) return p2p::ready;
  if (std::none_of(watchers_.begin(), watchers_.end(), [&](const p2p::Waker& waker) { return waker.will_wake(cx.waker()); })) {
    watchers_.push_back(cx.waker());
  }
  return p2p::pending;
}

void SiblingLinkTable::count_version(const std::optional<SiblingLink>& before, const std::optional<SiblingLink>& after) {
  if (!before && after) {
    ++version_;
    ++arrivals_;
  } else if (before && !after) {
    ++version_;
  } else if (before && after && before->link != after->link) {
    ++version_;
  }
}

bool SiblingLinkTable::contains(const p2p::PeerId& peer) const {
  std::lock_guard lock(mutex_);
  return links_.contains(peer);
}

bool SiblingLinkTable::speaks_recon(const p2p::PeerId& peer) const {
  std::lock_guard lock(mutex_);
  auto found = links_.find(peer);
  return found != links_.end() && found->second.recon;
}

DeviceSnapshot SiblingLinkTable::snapshot() const {
  std::lock_guard lock(mutex_);
  return DeviceSnapshot{{links_.begin(), links_.end()}, version_};
}

std::uint32_t SiblingLinkTable::version() const {
  std::lock_guard lock(mutex_);
  return version_;
}

std::uint64_t SiblingLinkTable::arrivals() const {
  std::lock_guard lock(mutex_);
  return arrivals_;
}

std::string_view link_kind_name(LinkKind link) {
  switch (link) {
    case LinkKind::Relay: return "relay";
    case LinkKind::Direct: return "direct";
    case LinkKind::Lan: return "lan";
    case LinkKind::None: break;
  }
  return "none";
}

}  // namespace corvetail::core
