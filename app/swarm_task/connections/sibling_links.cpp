/*
 * Wraps the sibling table so that each change to it also leaves a log line. Callers work out the
 * link from a peer's connections, pass it in with the identify or connection event, and get back
 * the table's own verdict unchanged. The table alone decides what changed; the code here only
 * words it.
 */
#include "app/swarm_task/connections/sibling_links.hpp"

#include <spdlog/spdlog.h>

#include "core/history/history_settings.hpp"

namespace corvetail::app::swarm_task {
namespace {

using core::LinkKind;
using Kind = core::SiblingUpdate::Kind;

const char* link_text(LinkKind link) {
  switch (link) {
    case LinkKind::Direct: return "directa";
    case LinkKind::Lan: return "lan";
    case LinkKind::Relay:
    // None shares the relay wording, so a log line never shows a separate text for a missing link.
    case LinkKind::None: break;
  }
  return "relay";
}

const char* yes_no(bool value) { return value ? "sí" : "no"; }

void log_update(const p2p::PeerId& peer, const core::SiblingUpdate& update) {
  const auto shown = core::peer_short(peer);
  // The before and after states are read without a check, so the table must fill after for Added
  // and both for the two change kinds. The remaining kinds read neither.
  switch (update.kind) {
    case Kind::Added:
      spdlog::info("[HERMANO] {} conectado enlace={} recon={}", shown, link_text(update.after->link),
                   yes_no(update.after->recon));
      break;
    case Kind::LinkChanged:
      spdlog::info("[HERMANO] {} enlace={}→{}", shown, link_text(update.before->link), link_text(update.after->link));
      break;
    case Kind::ReconChanged:
      spdlog::info("[HERMANO] {} recon={}→{} enlace={}", shown, yes_no(update.before->recon),
                   yes_no(update.after->recon), link_text(update.after->link));
      break;
    case Kind::NoLongerSibling:
      spdlog::info("[HERMANO] {} ya no cuenta como hermano: sin certificado vigente de la cuenta", shown);
      break;
    case Kind::Disconnected: spdlog::info("[HERMANO] {} desconectado", shown); break;
    // Silent, so repeated events that change nothing do not fill the log.
    case Kind::Unchanged: break;
  }
}

}  // namespace

LinkKind best_link(const PeerConnectionTable* table) {
  if (!table || table->empty()) return LinkKind::None;
  // LAN is tested before direct, since a LAN link is direct too and would otherwise be reported as
  // plain direct. An answer without a value counts as no, which leaves relay as the result for any
  // table that is not empty.
  if (has_direct_lan_link(table).value_or(false)) return LinkKind::Lan;
  if (has_direct_link(table).value_or(false)) return LinkKind::Direct;
  return LinkKind::Relay;
}

core::SiblingUpdate note_sibling_identified(core::SiblingLinkTable& table, const p2p::PeerId& peer, bool is_sibling,
                                            bool recon, LinkKind link) {
  auto update = table.identified(peer, is_sibling, recon, link);
  log_update(peer, update);
  return update;
}

core::SiblingUpdate note_sibling_connection(core::SiblingLinkTable& table, const p2p::PeerId& peer,
                                            std::uint32_t still_connected, LinkKind link) {
  auto update = table.connection_changed(peer, still_connected, link);
  log_update(peer, update);
  return update;
}

}  // namespace corvetail::app::swarm_task
