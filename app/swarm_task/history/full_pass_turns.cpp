/*
 * Decides, once the last page of a request is stored, whether the peer's larger total is worth a
 * full pass from the start of the group. A peer already waiting in the ledger takes the turn path,
 * which skips the count test; any other peer must first show more rows than the node holds. Both
 * paths write the pass to the ledger before its first request leaves, and both hold back for
 * backfill, a metered network or another peer's pass. Apart from this, the full-sync flag of a
 * group is settled by who answered.
 */
#include <spdlog/spdlog.h>

#include "app/swarm_task/history/full_pass_steps.hpp"
#include "app/swarm_task/history/history_sync_settings.hpp"
#include "core/history/history_settings.hpp"
#include "core/store/groups.hpp"
#include "core/store/messages_read.hpp"
#include "core/store/preview_mark.hpp"
#include "core/store/settings.hpp"
#include "core/store/sync_state.hpp"
#include "p2p/identity/peer_id_format.hpp"
#include "p2p/util/short_id.hpp"

namespace corvetail::app::swarm_task {
namespace {

// A failed count reads as 0, so any positive peer total then looks like a gap. The clamp keeps a
// huge count from turning negative in the cast.
std::int64_t local_count(const FullPassHost& host, const std::string& group_id) {
  auto count = core::count_group_messages(*host.store, group_id);
  return count ? static_cast<std::int64_t>(std::min<std::uint64_t>(*count, INT64_MAX)) : 0;
}

// A peer that waited behind another pass: a page of its own has come, so its turn may go now.
bool evaluate_turn(const FullPassHost& host, FullPassLedger& ledger, const PassKey& key, std::int64_t peer_total,
                   std::int64_t local) {
  // The turn stays in the ledger when this returns early, except where the group is gone, so a
  // later page of the same peer can try again.
  if (ledger.running_passes.contains(key)) return false;
  // Cleared before the checks below, so the turn counts as no longer parked even when one of them
  // holds it back.
  ledger.waiting_turns[key].parked = false;
  const auto who = key.peer.to_base58();
  const auto group = first_chars(key.group_id);
  if (group_in_backfill(host, key.group_id)) {
    spdlog::info("[SYNC] Turno de {} en {} ({} msgs y {} en local): el grupo es del relleno; su pasada completa espera",
                 who, group, peer_total, local);
    return false;
  }
  if (!host.unmetered()) {
    spdlog::info("[SYNC] Turno de {} en {} ({} msgs y {} en local): la red es medida; su pasada completa espera a una red sin medir",
                 who, group, peer_total, local);
    return false;
  }
  // One pass per group at a time: the wait is recorded again with the new counts, and the flag
  // says whether this peer's total differs from the one the running pass goes by.
  if (auto other = ledger.find_other_pass(key.group_id, key.peer)) {
    (void)ledger.record_waiting_peer(key.group_id, key.peer, peer_total, local, other->second != peer_total);
    spdlog::info("[SYNC] Turno de {} en {} ({} msgs y {} en local): corre la pasada completa de {} ({} msgs); espera su turno, con su decisión",
                 who, group, peer_total, local, other->first.to_base58(), other->second);
    return false;
  }
  const auto now = host.timers->now();
  // The entry's presence alone holds the turn; its age is only worked out for the log.
  if (auto failed = ledger.failed_passes.find(key); failed != ledger.failed_passes.end()) {
    const auto ago = std::chrono::duration_cast<std::chrono::seconds>(now - failed->second).count();
    spdlog::info("[SYNC] Turno de {} en {} ({} msgs y {} en local): su pasada falló hace {} s; no sale antes de {} min",
                 who, group, peer_total, local, ago, 10);
    return false;
  }
  // A read that failed says nothing about the group, so the turn is kept; only a read that found
  // no group drops turns, and then those of every peer waiting on it.
  auto stored = core::get_group(*host.store, key.group_id);
  if (!stored) {
    spdlog::warn("[SYNC] Turno de {} en {}: el grupo no se pudo mirar ({}); su pasada completa espera", who, group,
                 stored.error().message);
    return false;
  }
  if (!*stored) {
    const auto removed = ledger.forget_turns_of(key.group_id);
    spdlog::info("[SYNC] Turno de {} en {}: el grupo ya no está: sus {} turnos pendientes se olvidan", who, group, removed);
    return false;
  }
  // The counts are not compared again: a peer skipped at 900 against 400 here still gets its pass
  // if the node has 900 by now. The turn returned carries the counts of when it was skipped.
  auto turn = ledger.launch_from_turn(key.group_id, key.peer, peer_total, now);
  if (!turn) return false;
  spdlog::info("[SYNC] Turno de {} en {}: su pasada completa sale ahora, sin volver a contar (al saltarlo, {} msgs y {} en local; ahora, {} y {})",
               who, group, turn->remote, turn->local, peer_total, local);
  host.request_page(key.peer, key.group_id, p2p::Duration::zero(), core::PageStart{});
  return true;
}

}  // namespace

bool compare_counts(const FullPassHost& host, FullPassLedger& ledger, const std::string& group_id,
                    const p2p::PeerId& peer, std::int64_t peer_total) {
  const auto local = local_count(host, group_id);
  const PassKey key{group_id, peer};
  // Must come before the count test, or a waiting peer whose gap has closed meanwhile would never
  // reach its turn.
  if (ledger.waiting_turns.contains(key)) return evaluate_turn(host, ledger, key, peer_total, local);
  if (local >= peer_total) return false;

  const auto who = peer.to_base58();
  const auto group = first_chars(group_id);
  const bool in_backfill = host.in_backfill_registry(group_id) ||
                           config_key_set(*host.store, core::fill_mark_key(group_id)) ||
                           config_key_set(*host.store, core::preview_mark_key(group_id));
  // Not read during backfill. No recorded gap and a gap of 0 both give 0 in `recorded`, so
  // `has_value` is passed along to tell them apart.
  const auto gap = in_backfill ? std::nullopt : read_gap(*host.store, group_id, peer);
  const auto recorded = static_cast<std::int64_t>(std::min<std::uint64_t>(gap.value_or(0), INT64_MAX));
  if (!core::gap_exceeds(in_backfill, peer_total, local, gap.has_value(), recorded)) {
    spdlog::info("[SYNC] Descuadre: {} tiene {} msgs de {} y tenemos {}; sin pasada completa ({})", who, peer_total,
                 group, local, in_backfill ? "grupo del relleno" : "dentro de su brecha");
    if (!in_backfill) resync_private_chat(host, ledger, group_id, peer, peer_total, local);
    return false;
  }
  if (!host.unmetered()) {
    spdlog::info("[SYNC] Descuadre: {} tiene {} msgs de {} y tenemos {}; la pasada completa espera a una red sin medir",
                 who, peer_total, group, local);
    resync_private_chat(host, ledger, group_id, peer, peer_total, local);
    return false;
  }
  if (ledger.running_passes.contains(key)) {
    spdlog::info("[SYNC] Descuadre: {} tiene {} msgs de {} y tenemos {}; su pasada completa ya corre: no se relanza",
                 who, peer_total, group, local);
    return false;
  }
  // A total that already launched a pass does not launch another while it is remembered: after a
  // pass at 900, another 900 stops here, while 901 goes on.
  if (auto seen = ledger.seen_totals.find(key); seen != ledger.seen_totals.end() && seen->second == peer_total) {
    return false;
  }
  if (auto other = ledger.find_other_pass(group_id, peer)) {
    // True when the peer is to get a full pass of its own after the running one, false when a
    // delta will do.
    const bool own_pass = ledger.record_waiting_peer(group_id, peer, peer_total, local, other->second != peer_total);
    spdlog::info("[SYNC] Descuadre: {} tiene {} msgs de {} y tenemos {}; corre la pasada completa de {} ({} msgs): ésta no se lanza (al acabar aquélla, {} a {})",
                 who, peer_total, group, local, other->first.to_base58(), other->second,
                 own_pass ? "su pasada" : "el delta", who);
    return false;
  }
  const auto now = host.timers->now();
  // Total, cleared failure and running pass are all written before the request leaves, so whatever
  // comes back for it finds the pass in the ledger.
  ledger.seen_totals[key] = peer_total;
  ledger.failed_passes.erase(key);
  ledger.running_passes[key] = RunningPass{now, peer_total, local, peer_total, 0, std::nullopt, 0, 0};
  spdlog::info("[SYNC] Descuadre: {} tiene {} msgs de {} y tenemos {}; pasada completa", who, peer_total, group, local);
  host.request_page(peer, group_id, p2p::Duration::zero(), core::PageStart{});
  return true;
}

// Only a nerve's answer sets the flag; a user peer may lack rows itself, so its answer leaves the
// flag pending.
void full_sync_flag_rule(const FullPassHost& host, const p2p::PeerId& peer,
                         std::size_t count, const std::optional<std::string>& full_sync_group,
                         const std::string& first_row_group) {
  const auto who = peer.to_base58();
  const bool nerve = host.is_nerve(peer);
  auto mark = [&](const std::string& group, std::string_view note) {
    if (auto marked = core::mark_full_history_synced(*host.store, group); !marked) {
      spdlog::warn("[SYNC] Failed to persist full-sync flag for group {}: {}", first_chars(group), marked.error().message);
    } else {
      spdlog::info("[SYNC] Group {} marked as fully synced (nerve {}{})", first_chars(group), who, note);
    }
  };
  // An empty page has no first row to name the group, so it counts only when the request itself
  // was a full sync.
  if (count == 0) {
    if (full_sync_group && nerve) mark(*full_sync_group, " had no history");
    return;
  }
  std::string group = full_sync_group.value_or(first_row_group);
  // An ordinary page can settle the flag too, but only while the group still needs it; a failed
  // read leaves it as it is.
  if (!full_sync_group) {
    auto needed = core::needs_full_history_sync(*host.store, group);
    if (!needed || !*needed) return;
  }
  if (nerve) return mark(group, "");
  spdlog::debug("[SYNC] Full-sync response from user peer {} for group {}; keeping flag pending until a nerve confirms",
                who, first_chars(group));
}

}  // namespace corvetail::app::swarm_task
