/*
 * Ends full passes that stall or lose their next page, and hands the group on to whoever waited.
 * Each such ending goes through advance_turns, which empties the group's delta list and launches
 * at most one waiting turn; the page step uses it for its own endings. The ledger is changed in
 * place without a lock here, so the caller must hold the ledger's mutex throughout.
 */
#include <spdlog/spdlog.h>

#include <set>

#include "app/swarm_task/history/full_pass_steps.hpp"
#include "core/history/history_settings.hpp"
#include "core/store/groups.hpp"
#include "core/store/messages_read.hpp"
#include "core/store/store_clock.hpp"
#include "p2p/identity/peer_id_format.hpp"
#include "p2p/util/short_id.hpp"

namespace corvetail::app::swarm_task {
namespace {

std::string total_text(const PassOutcome& outcome) {
  return outcome.total ? std::to_string(*outcome.total) : std::string("-");
}

// The deltas: the newest messages from where this node's history ends.
void ask_deltas(const FullPassHost& host, const std::string& group_id, const PassOutcome& outcome,
                const std::vector<std::pair<p2p::PeerId, std::int64_t>>& skipped) {
  if (skipped.empty()) return;
  auto newest = core::history_end_before(*host.store, group_id, host.wake_horizon->history_up_to(core::store_now_seconds()));
  // One second back, so that the last second held is asked for again: an end of 1000 asks after
  // 999. With no end known, or one below 1, the delta asks after -1.
  const std::int64_t after_ts = newest && *newest >= 1 ? *newest - 1 : -1;
  for (const auto& [peer, total] : skipped) {
    spdlog::info("[SYNC] Pasada completa de {} {} (su último total, {}): el delta a {}, que se saltó con su mismo total ({}), after_ts={}",
                 first_chars(group_id), outcome.text, total_text(outcome), peer.to_base58(), total, after_ts);
    host.request_page(peer, group_id, p2p::Duration::zero(), core::PageStart{after_ts});
  }
}

// The oldest turn that may go: not parked, and its peer's last pass did not just fail.
void launch_next_turn(const FullPassHost& host, FullPassLedger& ledger, const std::string& group_id,
                      const PassOutcome& outcome) {
  const PassKey* next = nullptr;
  const WaitingTurn* turn = nullptr;
  for (const auto& [key, waiting] : ledger.waiting_turns) {
    // A failed pass bars its peer's turn until expire_full_passes removes the failure, so another
    // peer gets its chance first.
    if (key.group_id != group_id || waiting.parked || ledger.failed_passes.contains(key)) continue;
    // The lowest seq is the oldest turn; the map's own order is by group and peer, not by age.
    if (!turn || waiting.seq < turn->seq) {
      next = &key;
      turn = &waiting;
    }
  }
  if (!next) return;
  const auto key = *next;
  const auto chosen = *turn;
  (void)ledger.launch_from_turn(group_id, key.peer, chosen.remote, host.timers->now());
  spdlog::info("[SYNC] Pasada completa de {} {} (su último total, {}): la de {}, que se saltó con otro ({} msgs y {} en local), sale ahora, sin volver a contar",
               first_chars(group_id), outcome.text, total_text(outcome), key.peer.to_base58(), chosen.remote, chosen.local);
  // The launch recorded the pass as awaiting a page from 0 with no row. This request has to start
  // there too, or its answer would not be taken as the pass's page.
  host.request_page(key.peer, group_id, p2p::Duration::zero(), core::PageStart{});
}

}  // namespace

// Called once the ended pass has left running_passes. An outcome without a total asks nobody for
// anything, while one with a total may lead to deltas and the next pass, if the network is
// unmetered and the group is stored and not in backfill.
void advance_turns(const FullPassHost& host, FullPassLedger& ledger, const std::string& group_id,
                   const PassOutcome& outcome) {
  std::vector<std::pair<p2p::PeerId, std::int64_t>> skipped;
  if (auto listed = ledger.delta_skipped.find(group_id); listed != ledger.delta_skipped.end()) {
    // The list is taken out before the checks, so each early return below forgets the skipped
    // peers; waiting turns stay in the ledger.
    skipped = std::move(listed->second);
    ledger.delta_skipped.erase(listed);
  }
  const auto waiting = ledger.turns_of(group_id);
  if (skipped.empty() && waiting == 0) return;
  const auto group = first_chars(group_id);
  if (!outcome.total) {
    spdlog::info("[SYNC] Pasada completa de {}: {}: {} saltados con el delta se olvidan sin pedir nada ({} turnos de su pasada siguen pendientes)",
                 group, outcome.text, skipped.size(), waiting);
    return;
  }
  if (!host.unmetered()) {
    spdlog::info("[SYNC] Pasada completa de {} {} con la red medida: {} saltados con el delta se olvidan sin pedir nada ({} turnos de su pasada siguen pendientes)",
                 group, outcome.text, skipped.size(), waiting);
    return;
  }
  if (group_in_backfill(host, group_id)) {
    spdlog::info("[SYNC] Pasada completa de {} {}, y el grupo es del relleno, que pide lo suyo: {} saltados con el delta se olvidan sin pedir nada ({} turnos de su pasada siguen pendientes)",
                 group, outcome.text, skipped.size(), waiting);
    return;
  }
  auto stored = core::get_group(*host.store, group_id);
  // A failed read does not show that the group is gone, so its turns are kept. Only a read that
  // finds no group drops them, below.
  if (!stored) {
    spdlog::warn("[SYNC] Pasada completa de {} {}, y el grupo no se pudo mirar ({}): a los {} saltados, nada ({} turnos siguen pendientes)",
                 group, outcome.text, stored.error().message, skipped.size(), waiting);
    return;
  }
  if (!*stored) {
    (void)ledger.forget_turns_of(group_id);
    spdlog::info("[SYNC] Pasada completa de {} {}, y el grupo ya no está: a los {} saltados, nada (y sus {} turnos pendientes se olvidan)",
                 group, outcome.text, skipped.size(), waiting);
    return;
  }
  ask_deltas(host, group_id, outcome, skipped);
  launch_next_turn(host, ledger, group_id, outcome);
  // A turn launched just now is still counted, since it stays until the first page of its pass
  // arrives.
  if (const auto left = ledger.turns_of(group_id); left > 0) {
    spdlog::info("[SYNC] Pasada completa de {}: {} turnos de su pasada esperan (de uno en uno, o a una página suya)",
                 group, left);
  }
}

// Drops old failures first and silent passes second, so that a turn barred only by an expired
// failure can be picked when advance_turns runs at the end.
void expire_full_passes(const FullPassHost& host, FullPassLedger& ledger) {
  const auto now = host.timers->now();
  for (auto it = ledger.failed_passes.begin(); it != ledger.failed_passes.end();) {
    // A failure noted at 0 s still holds at 599 s; at 600 s it goes, together with the peer's seen
    // total.
    if (now - it->second < kFullPassLimit) {
      ++it;
      continue;
    }
    // Must come before the erase below, which destroys the key that it->first refers to.
    ledger.seen_totals.erase(it->first);
    spdlog::info("[SYNC] {} con {}: {} min desde el fallo de su pasada completa: se olvida su total visto",
                 first_chars(it->first.group_id), it->first.peer.to_base58(), 10);
    it = ledger.failed_passes.erase(it);
  }
  std::vector<std::string> expired;
  for (auto it = ledger.running_passes.begin(); it != ledger.running_passes.end();) {
    // A pass without a last page time counts as expired at once.
    if (it->second.last_page_at && now - *it->second.last_page_at < kFullPassLimit) {
      ++it;
      continue;
    }
    // A copy, because the key is still needed after its entry is erased.
    const auto key = it->first;
    it = ledger.running_passes.erase(it);
    ledger.seen_totals.erase(key);
    // A turn is still here if the pass never got its first page. Parking it keeps advance_turns
    // from launching the same silent peer again straight away.
    if (auto turn = ledger.waiting_turns.find(key); turn != ledger.waiting_turns.end()) turn->second.parked = true;
    spdlog::info("[SYNC] Pasada completa de {} con {}: {} min sin una página suya: se olvida, sin brecha (y su total visto)",
                 first_chars(key.group_id), key.peer.to_base58(), 10);
    expired.push_back(key.group_id);
  }
  // Left until the walk is over, since advance_turns may add a new running pass to the map.
  for (const auto& group_id : expired) advance_turns(host, ledger, group_id, PassOutcome{"caducada", std::nullopt});
}

// Ends the peer's pass when the page it was waiting for will not come. Here `failed` tells a
// request that went out and failed from one that was never sent.
void end_pass_on_request_failure(const FullPassHost& host, FullPassLedger& ledger, const p2p::PeerId& peer,
                                 const std::string& group_id, const core::PageStart& asked, bool failed) {
  const PassKey key{group_id, peer};
  auto found = ledger.running_passes.find(key);
  // Only the pass's outstanding page ends it; a late failure of an older request changes nothing.
  if (found == ledger.running_passes.end() || !found->second.last_page_at ||
      found->second.awaiting_after_ts != asked.after || found->second.awaiting_after_row != asked.row) {
    return;
  }
  const auto after_ts = asked.after;
  const bool had_page = found->second.pages > 0;
  ledger.running_passes.erase(found);
  std::string_view note = "su total visto sigue 10 min";
  // With two pages had, even an unsent third request is noted as a failure, which bars the peer's
  // turn and keeps its seen total for 600 s. With no page had and nothing sent, the seen total is
  // forgotten at once and no failure is noted.
  if (had_page || failed) {
    ledger.failed_passes[key] = host.timers->now();
  } else {
    ledger.seen_totals.erase(key);
    note = "no gastó nada: su total visto, olvidado";
  }
  // Parked before advance_turns runs, or this peer's own turn could be launched again at once when
  // no failure was noted.
  if (auto turn = ledger.waiting_turns.find(key); turn != ledger.waiting_turns.end()) turn->second.parked = true;
  spdlog::info("[SYNC] Pasada completa de {} con {}: su página siguiente (after_ts={}) {}: se acaba aquí, sin brecha ({})",
               first_chars(group_id), peer.to_base58(), after_ts, failed ? "falló" : "no salió", note);
  advance_turns(host, ledger, group_id, PassOutcome{"sin su página siguiente", std::nullopt});
}

void forget_removed_group_turns(const FullPassHost& host, FullPassLedger& ledger) {
  // Expiry goes first because it may itself launch or forget turns; the groups are gathered from
  // what is left.
  expire_full_passes(host, ledger);
  std::set<std::string> groups;
  // Gathering the names first asks the store once per group and lets the turns be erased without
  // disturbing a walk over them.
  for (const auto& [key, turn] : ledger.waiting_turns) groups.insert(key.group_id);
  for (const auto& group_id : groups) {
    auto stored = core::get_group(*host.store, group_id);
    // Skips both a failed read and a group that is still there.
    if (!stored || *stored) continue;
    const auto removed = ledger.forget_turns_of(group_id);
    spdlog::info("[SYNC] {}: el grupo ya no está: sus {} turnos pendientes se olvidan", first_chars(group_id), removed);
  }
}

}  // namespace corvetail::app::swarm_task
