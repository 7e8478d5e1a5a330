/*
 * Prepares a run and works out what is asked of whom. `start_backfill_run` claims the group and
 * yields the token that later steps carry; the plan builders turn the host's connected siblings
 * into a list to ask first, and yield none on a metered network. When the user leaves the group
 * screen, the bounds kept in the plan decide from which second the nerves are asked for the
 * remainder.
 */
#include "core/history/backfill_run.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <limits>

#include "core/history/history_settings.hpp"
#include "core/store/groups_stats.hpp"
#include "core/store/messages_read.hpp"
#include "core/store/settings.hpp"
#include "p2p/util/overloaded.hpp"

namespace corvetail::core {

std::string_view backfill_reason_label(const BackfillReason& reason) {
  // Indexed by the variant's position, so the order must follow the alternatives of
  // `BackfillReason`: index 5, an opening, gives the same text as index 3.
  static constexpr std::string_view labels[] = {"relleno desde cero", "relleno reanudado",
                                                "vista previa",       "delta con hermano",
                                                "retomar el corte del hermano", "delta con hermano"};
  return labels[reason.index()];
}

RunKind run_kind_of(const BackfillReason& reason) {
  // The generic lambda takes whatever the three named ones do not, so a reason type added later
  // counts as a fill unless it gets its own line.
  return std::visit(Overloaded{
                        [](const backfill_reason::Preview&) { return RunKind::Preview; },
                        [](const backfill_reason::DeltaWithSibling&) { return RunKind::Open; },
                        [](const backfill_reason::EnterGroup&) { return RunKind::Open; },
                        [](const auto&) { return RunKind::Fill; },
                    },
                    reason);
}

// 2 gives 1, 1 gives 0, and 0 or less gives -1.
std::int64_t minus_one(std::int64_t x) { return x >= 1 ? x - 1 : -1; }

// 10 gives 9, while 1, 0 and negative seconds give 0.
std::int64_t from_second_on(std::int64_t second) { return second >= 1 ? second - 1 : 0; }

void HistoryHost::request_delta_from_nerves(const std::string& group_id, std::int64_t after_ts,
                                            std::string_view reason) {
  const auto nerves = connected_nerves();
  if (nerves.empty()) {
    spdlog::info("[SYNC] {}: grupo {} after_ts={} sin nerves conectados: nada que pedir", reason,
                 group_short(group_id), after_ts);
    return;
  }
  spdlog::info("[SYNC] {}: grupo {} after_ts={} a {} nerve(s)", reason, group_short(group_id), after_ts,
               nerves.size());
  for (const auto& nerve : nerves) send_history_request(nerve, group_id, after_ts);
}

void OpeningResume::opened(const std::string& group_id) {
  std::lock_guard lock(mutex_);
  open_group_ = group_id;
  // Opening again, even the same group, renews the resume.
  resume_left_ = true;
}

bool OpeningResume::take(const std::string& group_id) {
  std::lock_guard lock(mutex_);
  // A call for another group leaves the resume unspent.
  if (open_group_ != group_id || !resume_left_) return false;
  resume_left_ = false;
  spdlog::info(
      "[HIST] {}: el pase del hermano se cortó por su ausencia: la vuelta sola de esta apertura no cuenta (se retoma "
      "si vuelve)",
      group_short(group_id));
  return true;
}

const SiblingCandidate* SiblingPlan::current() const {
  // A left-out candidate gives null without a move to the next one; advancing `cursor` is the
  // caller's work.
  if (cursor >= candidates.size() || candidates[cursor].status == 3) return nullptr;
  return &candidates[cursor];
}

std::optional<std::int64_t> nerve_delta_bound(const SiblingPlan& plan) {
  std::optional<std::int64_t> bound;
  if (plan.first_bound) {
    // The lowest value is kept as it is, because subtracting 1 would overflow. With first 100 and
    // second 120 the bound is 99; with second 80 it is 80.
    bound = *plan.first_bound == std::numeric_limits<std::int64_t>::min() ? *plan.first_bound : *plan.first_bound - 1;
  }
  if (plan.second_bound) bound = bound ? std::min(*bound, *plan.second_bound) : *plan.second_bound;
  return bound;
}

BackfillRun::BackfillRun(std::shared_ptr<HistoryHost> host_, std::shared_ptr<BackfillRegistry> registry_,
                         SqliteStorePtr store_, std::string group_id_, BackfillReason reason_, std::int64_t started_at_)
    : reason(reason_),
      group_id(std::move(group_id_)),
      host(std::move(host_)),
      registry(std::move(registry_)),
      store(std::move(store_)),
      started_at(started_at_) {}

std::optional<ClaimedRun> start_backfill_run(BackfillRun run) {
  const auto kind = run_kind_of(run.reason);
  auto token = run.registry->claim(run.group_id, kind);
  if (!token) return std::nullopt;
  // Marked after the claim succeeded, so a refused fill changes no phase. `ClaimedRun` does not
  // release the group by itself; whoever takes it over must.
  if (kind == RunKind::Fill) run.host->set_sync_phase(run.group_id, 1);
  return ClaimedRun{std::move(run), *token};
}

bool promote_to_fill(const BackfillRun& run, std::uint64_t token) {
  if (!run.registry->promote_to_fill(run.group_id, token)) return false;
  run.host->set_sync_phase(run.group_id, 1);
  return true;
}

std::optional<std::int64_t> fill_floor(BackfillRegistry& registry, SqliteStore& store, const std::string& group_id) {
  if (auto floor = registry.fill_floor(group_id)) return floor;
  auto text = get_config(store, fill_mark_key(group_id));
  // Both levels of absence, like an unparsable mark below, count as no floor rather than as 0.
  if (!text || !*text) return std::nullopt;
  auto mark = parse_fill_mark(*text);
  if (!mark) return std::nullopt;
  return mark->number;
}

std::uint64_t group_message_count(SqliteStore& store, std::string_view group_id) {
  auto stats = get_group_stats(store, group_id);
  return stats ? stats->message_count : 0;
}

namespace {

SiblingPlan plan_over(const BackfillRun& run, const std::vector<p2p::PeerId>& siblings) {
  SiblingPlan plan;
  plan.timings = run.sibling_timings;
  for (const auto& peer : siblings) {
    SiblingCandidate candidate{peer};
    // Read once, when the plan is built; a later change of route does not update the candidate.
    candidate.link = run.host->sibling_link(peer);
    plan.candidates.push_back(candidate);
  }
  return plan;
}

bool reconciles(const BackfillRun& run, const p2p::PeerId& peer) {
  // With no sibling excluded, the comparison with the empty optional is true for any peer.
  return peer != run.excluded_sibling && run.host->sibling_speaks_recon(peer);
}

}  // namespace

std::optional<SiblingPlan> build_sibling_plan(const BackfillRun& run) {
  if (std::holds_alternative<backfill_reason::Preview>(run.reason)) return std::nullopt;
  const auto siblings = run.host->connected_siblings();
  if (siblings.empty()) return std::nullopt;
  // Asked after the siblings, so the line is logged just when there was a sibling to pass over.
  if (run.host->is_metered()) {
    spdlog::info("[HIST] {}: red medida: no se pide al hermano; el historial, de los nerves como siempre",
                 group_short(run.group_id));
    return std::nullopt;
  }
  return plan_over(run, siblings);
}

std::optional<SiblingPlan> build_recon_sibling_plan(const BackfillRun& run) {
  if (run.host->is_metered()) return std::nullopt;
  auto siblings = run.host->connected_siblings();
  std::erase_if(siblings, [&](const p2p::PeerId& peer) { return !reconciles(run, peer); });
  if (siblings.empty()) return std::nullopt;
  return plan_over(run, siblings);
}

bool any_sibling_speaks_recon(const BackfillRun& run) {
  if (run.host->is_metered()) return false;
  const auto siblings = run.host->connected_siblings();
  // The same filter as in `build_recon_sibling_plan`, so both give the same verdict as long as the
  // host's answers stay the same.
  return std::any_of(siblings.begin(), siblings.end(), [&](const p2p::PeerId& peer) { return reconciles(run, peer); });
}

std::int64_t after_leaving(const BackfillRun& run, std::int64_t after_ts, const SiblingPlan* plan) {
  if (!plan) return after_ts;
  const auto bound = nerve_delta_bound(*plan);
  if (!bound) return after_ts;
  auto newest = get_latest_message_timestamp(*run.store, run.group_id);
  // With a bound of 500 and the newest local message at 300 the answer is 300: asking after 500
  // would pass over seconds 301 to 500.
  return newest ? std::min(*bound, *newest) : *bound;
}

void nerve_delta_after_leaving(const BackfillRun& run, std::int64_t after_ts, const SiblingPlan* plan) {
  run.host->request_delta_from_nerves(run.group_id, after_leaving(run, after_ts, plan), "Tras salir del grupo");
}

void end_sibling_pass(const BackfillRun& run, std::uint64_t token, std::uint8_t end_reason) {
  const bool went_away = end_reason == 0 || end_reason == 1 || end_reason == 3;
  // The token is checked first so that a displaced run cannot spend the resume while another run
  // has the group. Reasons other than 0, 1 and 3 leave it alone.
  if (went_away && run.registry->is_current_run(run.group_id, token)) run.host->take_sibling_cut(run.group_id);
}

}  // namespace corvetail::core
