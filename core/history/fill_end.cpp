/*
 * Keeps the fill mark and settles what is owed when a fill or a sibling delta ends. The mark lives
 * twice, as a stored setting and as a floor in the registry, and the set and lower functions
 * change both. ensure_sibling_mark has to run before a sibling is asked, because end_of_fill later
 * reads from the mark whether a sibling vouched for anything. From that reading and the plan,
 * end_of_fill picks a nerve delta or a gap note.
 */
#include "core/history/fill_end.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>

#include "core/history/chat_preview.hpp"
#include "core/history/history_settings.hpp"
#include "core/store/groups.hpp"
#include "core/store/messages_read.hpp"
#include "core/store/sync_state.hpp"

namespace corvetail::core {
namespace {

std::int64_t fill_millis(p2p::Duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

// Without a timestamp the result is 0, which pulls the minimum with any positive plan bound down
// to 0, so the delta starts earlier, not later.
std::int64_t newest_local(const BackfillRun& run) {
  return get_latest_message_timestamp(*run.store, run.group_id).value_or(0);
}

// Without a plan the sibling's figures stay at their defaults, and the run's own are passed
// separately.
std::string completion_line(const BackfillRun& run, std::uint64_t local, std::int64_t total, const FillEnd& end) {
  SourceFigures sibling;
  if (end.plan) sibling = {end.plan->pages, end.plan->rows, end.plan->bytes};
  return history_fill_done_line(run.group_id, local, total, fill_millis(end.elapsed), sibling,
                                SourceFigures{end.pages, end.rows, end.bytes});
}

// A failed read is kept apart from an absent mark, since fill_delta_bound treats the first as
// vouched and the second as not.
FillMarkReading read_fill_mark(const BackfillRun& run) {
  auto text = get_config(*run.store, fill_mark_key(run.group_id));
  if (!text) {
    spdlog::warn("[HIST] {}: la marca del relleno no se pudo leer al acabar ({}): no se acredita nada",
                 group_short(run.group_id), text.error().message);
    return {std::nullopt, true};
  }
  return {parse_fill_mark(*text), false};
}

// The reason is a view and must point at a literal; it travels in the delta ask. The detail owns
// its text because it may be formatted, and goes to the closing log line.
struct Verdict {
  std::string_view reason;
  std::string detail;
};

// Why the fill cannot vouch for the whole history by itself, in the order the reasons count.
std::optional<Verdict> fill_verdict(const BackfillRun& run, const FillSummary& summary) {
  if (!summary.covers_all) {
    return Verdict{"Tras un relleno reanudado",
                   "el plan de esta apertura no recorrió el grupo entero (un relleno reanudado): a cada nerve lo mide "
                   "su pasada completa"};
  }
  if (summary.several_sources) {
    return Verdict{"Tras un relleno de varias fuentes", "lo recorrió más de una fuente (la brecha es de un solo archivo)"};
  }
  if (summary.unsaved_rows != 0) {
    return Verdict{"Tras un relleno con filas sin guardar",
                   fmt::format("{} filas no se pudieron guardar (algo pasajero: no son estructurales)",
                               summary.unsaved_rows)};
  }
  // A missing source gives no verdict either; settle_without_bound handles that case before it
  // would note a gap.
  if (summary.source && !run.host->is_not_sibling(*summary.source)) {
    return Verdict{"Tras un relleno que no recorrió un archivo", "no lo recorrió un archivo"};
  }
  return std::nullopt;
}

// The gap between what the one archive said it held and what the group holds here up to the
// newest row the fill brought.
std::string note_gap(const BackfillRun& run, const FillSummary& summary) {
  // Takes the smaller of the two totals, never below 0. Totals of 120 and 100 with 90 local rows
  // leave a gap of 10; with 130 local rows the gap is 0. If the fill brought no row, nothing is
  // counted and the whole smaller total is the gap.
  std::int64_t gap = std::max<std::int64_t>(0, std::min(summary.total_at_end, summary.total_at_start));
  if (summary.newest_at) {
    auto local = count_messages_up_to(*run.store, run.group_id, *summary.newest_at);
    if (!local) return "sin brecha: no se pudo contar lo local";
    // The comparison comes before the subtraction, so the gap cannot turn negative.
    gap = *local >= static_cast<std::uint64_t>(gap) ? 0 : gap - static_cast<std::int64_t>(*local);
  }
  const auto peer = summary.source->to_base58();
  // The key joins group and peer, so each archive has its own gap. The write depends on the group
  // still existing, which avoids leaving a setting behind for a deleted one.
  auto written = set_config_if_group_exists(*run.store, gap_key(run.group_id) + ":" + peer, std::to_string(gap),
                                            run.group_id);
  if (!written) return fmt::format("sin brecha: no se pudo anotar ({})", written.error().message);
  if (!*written) return "sin brecha: el grupo ya no está";
  return fmt::format("brecha {} frente a {} (decía {} al empezar)", gap, peer, summary.total_at_start);
}

// Without a bound: a delta for a reason, or the gap note; the text of the closing line.
std::string settle_without_bound(const BackfillRun& run, const FillSummary& summary, std::int64_t newest,
                                 std::optional<NerveDeltaAsk>& delta) {
  const auto verdict = fill_verdict(run, summary);
  // note_gap dereferences the source, so its presence is checked here.
  if (!verdict) return summary.source ? note_gap(run, summary) : "sin brecha: sin fuente";
  auto group = get_group(*run.store, run.group_id);
  // A delta is set only once the group is seen to exist; a failed lookup and a vanished group both
  // leave it empty.
  if (!group) {
    return fmt::format("sin brecha: {}; sin delta: el grupo no se pudo mirar ({})", verdict->detail,
                       group.error().message);
  }
  if (!*group) return fmt::format("sin brecha: {}; el grupo ya no está: sin delta", verdict->detail);
  delta = NerveDeltaAsk{minus_one(newest), std::string(verdict->reason)};
  return fmt::format("sin brecha: {}; lo comprueba el delta a los nerves", verdict->detail);
}

// A fill whose source's total stays above the group's count here leaves a hole the nerves may
// not cover: the group may have none. That source is asked the same delta, unless it is one of
// the nerves the delta goes to anyway.
void ask_the_member_too(const BackfillRun& run, const FillEnd& end, std::uint64_t local, NerveDeltaAsk& delta) {
  // The total is tested for being positive before the unsigned cast. With 480 local rows of 500
  // the source is asked too; with 500 of 500 it is not.
  if (!end.current_source || end.window_total <= 0 || local >= static_cast<std::uint64_t>(end.window_total)) return;
  const auto nerves = run.host->connected_nerves();
  if (std::find(nerves.begin(), nerves.end(), *end.current_source) != nerves.end()) return;
  delta.member = end.current_source;
  spdlog::info("[HIST] {}: {} de {} en local: {} muestra el hueco; se le pide también el delta, cuya última página "
               "vuelve a comparar las cuentas",
               group_short(run.group_id), local, end.window_total, end.current_source->to_base58());
}

}  // namespace

void set_run_fill_mark(const BackfillRun& run, std::uint64_t token, std::int64_t floor, bool vouched) {
  // A run that no longer holds the group must not overwrite the mark of the run that replaced it.
  if (!run.registry->is_current_run(run.group_id, token)) return;
  (void)set_fill_mark(*run.store, run.group_id, floor, vouched);
  run.registry->set_fill_floor(run.group_id, floor);
}

void lower_run_fill_mark(const BackfillRun& run, std::uint64_t token, std::int64_t floor, bool vouched) {
  if (!run.registry->is_current_run(run.group_id, token)) return;
  (void)lower_fill_mark(*run.store, run.group_id, floor, vouched);
  run.registry->lower_fill_floor(run.group_id, token, floor);
}

bool ensure_sibling_mark(const BackfillRun& run) {
  auto text = get_config(*run.store, fill_mark_key(run.group_id));
  if (text) {
    const auto mark = parse_fill_mark(*text);
    // With no mark, or one already vouched, there is nothing to turn. A failed read does not
    // return here: it goes on to the write, since an own mark might be stored.
    if (!mark || mark->closed) return true;
  }
  auto before = close_fill_mark(*run.store, run.group_id);
  if (!before) {
    spdlog::warn("[HIST] {}: la h de la marca del relleno no se pudo escribir ({}): no se le pide al hermano",
                 group_short(run.group_id), before.error().message);
    return false;
  }
  // close_fill_mark hands back the earlier mark, so the line is logged only when an own mark was
  // really turned.
  if (*before && !(*before)->closed) {
    spdlog::info("[HIST] {}: se le pide al hermano: la marca del relleno lleva la h (ts={})",
                 group_short(run.group_id), (*before)->number);
  }
  return true;
}

// The plan's bound comes first: with a bound of 3000 and the newest row at 5000 the delta starts
// at 3000, and with the newest at 2000 it starts at 2000. A plan without a bound falls through to
// the mark.
std::optional<FillDeltaBound> fill_delta_bound(const SiblingPlan* plan, const FillMarkReading& mark,
                                               std::int64_t newest_local) {
  if (plan) {
    if (auto bound = nerve_delta_bound(*plan)) return FillDeltaBound{std::min(newest_local, *bound), true};
  }
  if (mark.failed || (mark.mark && mark.mark->closed)) return FillDeltaBound{minus_one(newest_local), false};
  return std::nullopt;
}

void drop_preview_mark(const BackfillRun& run) {
  if (is_group_preview(*run.store, run.group_id)) (void)delete_config(*run.store, preview_mark_key(run.group_id));
}

std::optional<NerveDeltaAsk> end_of_fill(const BackfillRun& run, const FillEnd& end) {
  const auto local = group_message_count(*run.store, run.group_id);
  drop_preview_mark(run);
  // Must precede the delete below, which removes the evidence of whether a sibling vouched.
  const auto mark = read_fill_mark(run);
  (void)delete_config(*run.store, fill_mark_key(run.group_id));
  run.registry->clear_fill_floor(run.group_id);
  const auto newest = newest_local(run);
  // This branch returns early, so a vouched fill neither notes a gap nor marks the full history
  // synced.
  if (auto bound = fill_delta_bound(end.plan, mark, newest)) {
    const std::string_view why =
        bound->from_plan ? "lo avaló el hermano"
        : mark.failed    ? "la marca del relleno no se pudo leer (no se sabe quién avaló lo de encima)"
                         : "la marca del relleno lleva la h (lo avaló un hermano antes, o no se sabe)";
    spdlog::info("{}; sin brecha ni historial completo: {}; lo comprueba el delta a los nerves", why,
                 completion_line(run, local, end.window_total, end));
    NerveDeltaAsk delta{bound->after, bound->from_plan ? "Tras el hermano" : "Tras lo que avaló un hermano"};
    ask_the_member_too(run, end, local, delta);
    return delta;
  }
  std::optional<NerveDeltaAsk> delta;
  // The call also fills delta through its reference, so it must run before delta is tested below.
  const auto text = settle_without_bound(run, end.summary, newest, delta);
  if (end.current_source && run.host->is_not_sibling(*end.current_source)) (void)mark_full_history_synced(*run.store, run.group_id);
  spdlog::info("[HIST] {}: relleno completo: {} en local de {} ({} ventanas); {}", group_short(run.group_id), local,
               end.window_total, end.windows, text);
  // A plan can get this far when it gave no bound; its figures are still logged.
  if (end.plan) spdlog::info("{}", completion_line(run, local, end.window_total, end));
  if (delta) ask_the_member_too(run, end, local, *delta);
  return delta;
}

NerveDeltaAsk after_sibling_done(const BackfillRun& run, std::uint64_t token, std::int64_t fallback_after,
                                 std::int64_t window_total, const SiblingPlan* plan, p2p::Duration elapsed) {
  std::int64_t after = fallback_after;
  if (plan) {
    // Only the plan and the elapsed time are set, so the run's own figures show as zero.
    FillEnd end;
    end.plan = plan;
    end.elapsed = elapsed;
    spdlog::info("{}", completion_line(run, group_message_count(*run.store, run.group_id), window_total, end));
    // The newest row is read now, after the sibling's pages, and caps the plan's bound. Without a
    // plan or a bound, fallback_after stands.
    if (auto bound = nerve_delta_bound(*plan)) after = std::min(newest_local(run), *bound);
  }
  run.registry->release_run(run.group_id, token);
  return NerveDeltaAsk{after, "Tras el hermano"};
}

}  // namespace corvetail::core
