#include "app/swarm_task/sibling_links.hpp"

#include <spdlog/spdlog.h>

#include "core/history/history_settings.hpp"

namespace corvetail::app::swarm_task {
namespace {

const char* link_text(LinkKind link) {
  switch (link) {
    case LinkKind::Direct: return "directa";
    case LinkKind::Lan: return "lan";
    default: return "relay";
  }
}

const char* yes_no(bool value) { return value ? "sí" : "no"; }

}  // namespace

LinkKind best_link(const PeerConnectionTable* table) {
  if (!table || table->empty()) return LinkKind::None;
  if (has_direct_lan_link(table).value_or(false)) return LinkKind::Lan;
  if (has_direct_link(table).value_or(false)) return LinkKind::Direct;
  return LinkKind::Relay;
}

void SiblingLinkTable::count_change(bool was, const SiblingLink& before, const p2p::PeerId& peer) {
  auto found = links_.find(peer);
  const bool is = found != links_.end();
  if (!was && is) {
    ++version_;
    ++arrivals_;
  } else if (was != is || (is && found->second.link != before.link)) {
    ++version_;
  }
}

SiblingUpdate SiblingLinkTable::identified(const p2p::PeerId& peer, bool is_sibling, bool recon, LinkKind link) {
  if (link == LinkKind::None) link = LinkKind::Relay;
  SiblingUpdate outcome = SiblingUpdate::Unchanged;
  SiblingLink before;
  {
    std::lock_guard lock(mutex_);
    auto found = links_.find(peer);
    const bool was = found != links_.end();
    if (was) before = found->second;
    if (is_sibling && !was) {
      links_[peer] = {recon, link};
      outcome = SiblingUpdate::Added;
    } else if (is_sibling && !(before == SiblingLink{recon, link})) {
      found->second = {recon, link};
      outcome = before.recon != recon ? SiblingUpdate::ReconChanged : SiblingUpdate::LinkChanged;
    } else if (!is_sibling && was) {
      links_.erase(found);
      outcome = SiblingUpdate::NoLongerSibling;
    }
    count_change(was, before, peer);
  }
  const auto shown = core::peer_short(peer);
  switch (outcome) {
    case SiblingUpdate::Added:
      spdlog::info("[HERMANO] {} conectado enlace={} recon={}", shown, link_text(link), yes_no(recon));
      break;
    case SiblingUpdate::LinkChanged:
      spdlog::info("[HERMANO] {} enlace={}→{}", shown, link_text(before.link), link_text(link));
      break;
    case SiblingUpdate::ReconChanged:
      spdlog::info("[HERMANO] {} recon={}→{} enlace={}", shown, yes_no(before.recon), yes_no(recon), link_text(link));
      break;
    case SiblingUpdate::NoLongerSibling:
      spdlog::info("[HERMANO] {} ya no cuenta como hermano: sin certificado vigente de la cuenta", shown);
      break;
    default: break;
  }
  return outcome;
}

SiblingUpdate SiblingLinkTable::connection_changed(const p2p::PeerId& peer, std::uint32_t still_connected, LinkKind link) {
  SiblingUpdate outcome = SiblingUpdate::Unchanged;
  SiblingLink before;
  {
    std::lock_guard lock(mutex_);
    auto found = links_.find(peer);
    if (found == links_.end()) return SiblingUpdate::Unchanged;
    before = found->second;
    if (still_connected == 0) {
      links_.erase(found);
      outcome = SiblingUpdate::Disconnected;
    } else if (link != LinkKind::None && link != before.link) {
      found->second.link = link;
      outcome = SiblingUpdate::LinkChanged;
    }
    count_change(true, before, peer);
  }
  if (outcome == SiblingUpdate::Disconnected) spdlog::info("[HERMANO] {} desconectado", core::peer_short(peer));
  if (outcome == SiblingUpdate::LinkChanged) {
    spdlog::info("[HERMANO] {} enlace={}→{}", core::peer_short(peer), link_text(before.link), link_text(link));
  }
  return outcome;
}

bool SiblingLinkTable::recon(const p2p::PeerId& peer) const {
  std::lock_guard lock(mutex_);
  auto found = links_.find(peer);
  return found != links_.end() && found->second.recon;
}

bool SiblingLinkTable::contains(const p2p::PeerId& peer) const {
  std::lock_guard lock(mutex_);
  return links_.contains(peer);
}

std::pair<std::vector<std::pair<p2p::PeerId, SiblingLink>>, std::uint32_t> SiblingLinkTable::snapshot() const {
  std::lock_guard lock(mutex_);
  return {{links_.begin(), links_.end()}, version_};
}

std::uint64_t SiblingLinkTable::arrivals() const {
  std::lock_guard lock(mutex_);
  return arrivals_;
}

}  // namespace corvetail::app::swarm_task
