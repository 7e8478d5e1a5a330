#include <spdlog/spdlog.h>

#include <algorithm>

#include "app/swarm_task/history/full_pass_steps.hpp"
#include "app/swarm_task/history/history_sync_settings.hpp"
#include "core/history/history_ladder.hpp"
#include "core/history/history_settings.hpp"
#include "core/store/groups_stats.hpp"
#include "core/store/messages_read.hpp"
#include "core/store/preview_mark.hpp"
#include "core/store/settings.hpp"
#include "p2p/identity/peer_id_format.hpp"
#include "p2p/util/short_id.hpp"

namespace corvetail::app::swarm_task {
namespace {

enum class Paging { Normal, Saturated, Stop };

struct PagingDecision {
  Paging kind = Paging::Stop;
  core::PageStart next;
};

// A peer that pages by row is asked after this page's last row. One that pages by second is
// asked from the newest second of this one, and past it when the whole page lies in one second
// that the peer cut (the rest of that second is skipped); the fill's window ladder decides alike.
PagingDecision paging_decision(const PageStepEntry& entry, const PageStepItem& page, bool full, bool sibling) {
  if (!full || sibling || page.timestamps.empty()) return {};
  const auto [low, high] = std::minmax_element(page.timestamps.begin(), page.timestamps.end());
  const core::LadderPage seen{true, *low, *high, 0, 0, true, page.last_row};
  const auto next = core::next_after(entry.after_ts.has_value(), entry.after_ts.value_or(0), entry.after_row, seen,
                                     page.cut);
  switch (next.tag) {
    case core::CursorTag::GoOn: return {Paging::Normal, {next.after, next.row}};
    case core::CursorTag::Saturated: return {Paging::Saturated, {next.after, next.row}};
    case core::CursorTag::Stop: break;
  }
  return {Paging::Stop, {next.after, next.row}};
}

template <class T>
T saturating_add(T a, T b) {
  T out{};
  return __builtin_add_overflow(a, b, &out) ? std::numeric_limits<T>::max() : out;
}

// A finished pass records how much of the peer's history it could not bring: rows this node
// refuses for good, or that the peer counts but does not serve. That gap is what keeps the next
// count comparison with the same peer from launching another pass for them, archive or member
// alike: two members each counting a row this node will never hold would otherwise page the
// whole group from the start at every new total.
void finish_pass(const FullPassHost& host, const std::string& group_id, const p2p::PeerId& peer,
                 const RunningPass& pass, std::int64_t peer_total) {
  const auto who = peer.to_base58();
  const auto group = first_chars(group_id);
  if (pass.unsaved_rows > 0) {
    spdlog::info("[SYNC] Pasada completa de {} con {} acabada, pero tocada: {} filas no se pudieron guardar (algo pasajero): sin brecha",
                 group, who, pass.unsaved_rows);
    return;
  }
  auto count = core::count_group_messages(*host.store, group_id);
  if (!count) {
    spdlog::warn("[SYNC] Pasada completa de {} con {}: sin la cuenta local ({}), sin brecha", group, who,
                 count.error().message);
    return;
  }
  const auto local_now = static_cast<std::int64_t>(std::min<std::uint64_t>(*count, INT64_MAX));
  const auto gap = core::min_of_two_gaps(pass.remote_at_launch, pass.local_at_launch, peer_total, local_now);
  const auto key = gap_key(group_id, peer);
  Result<bool> written = gap > 0 ? core::set_config_if_group_exists(*host.store, key, std::to_string(gap), group_id)
                                 : core::delete_config(*host.store, key).map([] { return true; });
  if (!written) {
    spdlog::warn("[SYNC] Pasada completa de {} con {} acabada, y la brecha {} no se pudo anotar ({})", group, who, gap,
                 written.error().message);
  } else if (!*written) {
    spdlog::info("[SYNC] Pasada completa de {} con {} acabada, y el grupo ya no está: sin brecha", group, who);
  } else {
    spdlog::info("[SYNC] Pasada completa de {} con {} acabada: {} de {} en local (al lanzarla, {} de {}); brecha de ese {} {}",
                 group, who, local_now, peer_total, pass.local_at_launch, pass.remote_at_launch,
                 host.is_nerve(peer) ? "nerve" : "miembro", gap);
  }
}

// Holding as many rows as the peer counts while its page brought nothing new: the rest of its
// pages are what this node holds (a second chain of the same pages, say), so the page is taken as
// its last. Holding more says nothing of the peer's rows: this node holds some the peer lacks, and
// may lack some of the peer's, later in time, that its next pages bring.
bool caught_up(const PageStepItem& page) {
  return page.peer_total >= 1 && page.saved == 0 && page.local_count == static_cast<std::uint64_t>(page.peer_total);
}

// A peer's pages by row kept within one second too long: the next page starts past that second.
bool overstays_its_second(FullPassLedger& ledger, const PageStepEntry& entry, const PageStepItem& page,
                          core::PageStart& next) {
  if (!entry.after_ts || page.group_id.empty()) return false;
  const PassKey key{page.group_id, page.peer};
  auto& watch = ledger.within_second[key];
  const bool over = core::second_overstays(watch, *entry.after_ts, next.after, next.row.has_value(),
                                           page.timestamps.size(), page.saved, page.peer_total,
                                           page.last_second_count);
  if (!watch.second) ledger.within_second.erase(key);
  if (!over) return false;
  spdlog::warn("[SYNC-PAGE] {} no sale del segundo {} de {} (cuenta {}): se salta lo que queda de ese segundo",
               page.peer.to_base58(), next.after, first_chars(page.group_id), page.peer_total);
  next.row.reset();
  return true;
}

struct PassStep {
  std::optional<PassOutcome> outcome;
  bool metered_stop = false;
};

// A page of a running full pass: it moves the pass on, or ends it.
PassStep step_running_pass(const FullPassHost& host, FullPassLedger& ledger, const PageStepEntry& entry,
                           const PageStepItem& page, bool full, Paging kind, const core::PageStart& next) {
  const PassKey key{page.group_id, page.peer};
  auto found = ledger.running_passes.find(key);
  if (found == ledger.running_passes.end() || !found->second.last_page_at || !entry.after_ts ||
      *entry.after_ts != found->second.awaiting_after_ts || entry.after_row != found->second.awaiting_after_row) {
    return {};
  }
  const auto group = first_chars(page.group_id);
  const auto who = page.peer.to_base58();
  if (ledger.waiting_turns.erase(key) > 0) {
    spdlog::info("[SYNC] Pasada completa de {} con {}: llegó su primera página; su turno, cumplido", group, who);
  }
  if (group_in_backfill(host, page.group_id)) {
    ledger.running_passes.erase(found);
    spdlog::info("[SYNC] Pasada completa de {} con {}: la deja al relleno del grupo, sin brecha", group, who);
    return {PassOutcome{"la tomó el relleno del grupo, que pide lo suyo", std::nullopt}};
  }
  auto pass = found->second;
  pass.unsaved_rows = saturating_add<std::uint64_t>(pass.unsaved_rows, page.unsaved);
  pass.pages = saturating_add<std::uint32_t>(pass.pages, 1);
  if (full && kind == Paging::Stop) {
    ledger.running_passes.erase(found);
    spdlog::info("[SYNC] Pasada completa de {} con {}: cortada (una página que no avanza), sin brecha", group, who);
    return {PassOutcome{"cortada", page.peer_total}};
  }
  if (full && !host.unmetered()) {
    ledger.running_passes.erase(found);
    ledger.seen_totals.erase(key);
    spdlog::info("[SYNC] Pasada completa de {} con {}: la red es medida: se para aquí (sin página siguiente) y se olvida su total visto; la relanza la primera página con la red sin medir",
                 group, who);
    return {PassOutcome{"se paró con la red medida", std::nullopt}, true};
  }
  if (full) {
    pass.last_page_at = host.timers->now();
    pass.remote_now = page.peer_total;
    pass.awaiting_after_ts = next.after;
    pass.awaiting_after_row = next.row;
    found->second = pass;
    return {};
  }
  ledger.running_passes.erase(found);
  finish_pass(host, page.group_id, page.peer, pass, page.peer_total);
  return {PassOutcome{"acabada", page.peer_total}};
}

}  // namespace

PageStepResult history_page_step(const FullPassHost& host, FullPassLedger& ledger, const PageStepEntry& entry,
                                 const PageStepItem& page) {
  const auto count = page.timestamps.size();
  const bool full = (count >= kFullPageRows || page.cut) && !caught_up(page);
  const bool sibling = !entry.waiting_command && full && !page.group_id.empty() && host.paged_by_sibling(page.group_id);
  if (entry.waiting_command) return {true, false, std::nullopt};

  auto decision = paging_decision(entry, page, full, sibling);
  if (decision.kind != Paging::Stop && overstays_its_second(ledger, entry, page, decision.next)) {
    decision.kind = Paging::Saturated;
  }
  bool metered_stop = false;
  if (!page.group_id.empty()) {
    expire_full_passes(host, ledger);
    auto stepped = step_running_pass(host, ledger, entry, page, full, decision.kind, decision.next);
    metered_stop = stepped.metered_stop;
    if (stepped.outcome) advance_turns(host, ledger, page.group_id, *stepped.outcome);
  }

  const auto who = page.peer.to_base58();
  if (sibling) {
    spdlog::info("[SYNC-PAGE] {} msgs de {} para {} mientras lo pagina un hermano: guardados, sin página siguiente",
                 count, who, first_chars(page.group_id));
    return {};
  }
  if (full) {
    if (decision.kind == Paging::Stop) {
      if (count != 0) {
        spdlog::warn("[SYNC-PAGE] {} filas de {} que no avanzan sobre after_ts={}: no se pide más", count, who,
                     entry.after_ts.value_or(-1));
      }
      return {};
    }
    if (metered_stop) return {};
    const bool saturated = decision.kind == Paging::Saturated;
    const auto& next = decision.next;
    if (saturated) core::record_saturated_second(*host.store, page.group_id, next.after, page.peer);
    spdlog::info("[SYNC-PAGE] Got {} msgs, requesting next page after_ts={}{} from {}", count, next.after,
                 core::after_row_text(next.row), who);
    host.request_page(page.peer, page.group_id, kNextPagePause, next);
    return {false, false, NextPage{next.after, saturated, next.row}};
  }
  PageStepResult result;
  if (page.peer_total >= 1 && !page.group_id.empty()) {
    result.launched = compare_counts(host, ledger, page.group_id, page.peer, page.peer_total);
  }
  full_sync_flag_rule(host, page.peer, count, entry.full_sync_group, page.first_row_group);
  return result;
}

bool group_in_backfill(const FullPassHost& host, const std::string& group_id) {
  return host.in_backfill_registry(group_id) || config_key_present(*host.store, core::fill_mark_key(group_id)) ||
         config_key_present(*host.store, core::preview_mark_key(group_id));
}

}  // namespace corvetail::app::swarm_task
