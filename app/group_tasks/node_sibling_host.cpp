#include "app/group_tasks/node_sibling_host.hpp"

#include "app/downloads/download_parts.hpp"
#include "app/group_tasks/catch_up_plan.hpp"
#include "app/group_tasks/group_catch_up_tasks.hpp"
#include "app/group_tasks/group_thumb_reconcile.hpp"
#include "p2p/core/spawn.hpp"

namespace corvetail::app::downloads {
namespace {

/// The run flag a backfill sets while it asks another device of the account.
constexpr std::uint8_t kAsksSibling = 1;

p2p::Task<void> run_catch_up(p2p::BoxFuture<LetheSyncMode> started) { (void)co_await std::move(started); }

}  // namespace

void follow_group_opening(const std::optional<OpenScreen>& record, SiblingResumeState& resume) {
  if (!record) return;
  std::lock_guard lock(resume.mutex);
  if (resume.open_group == record->group_id && resume.mark_at_open == record->devices_change) return;
  resume.open_group = record->group_id;
  resume.mark_at_open = record->devices_change;
  resume.resumed = false;
}

std::optional<std::string> NodeSiblingHost::open_group() {
  follow_group_opening(state_.groups->open_screen(), *resume_);
  return state_.groups->current_group();
}

std::uint64_t NodeSiblingHost::sibling_mark() { return state_.device_peers->version(); }

bool NodeSiblingHost::can_resume() {
  return !state_.device_peers->snapshot().devices.empty() && !state_.downloads->lanes.network_cost->metered();
}

bool NodeSiblingHost::backfill_running(const std::string& group) {
  return state_.history_backfills && state_.history_backfills->is_running(group);
}

bool NodeSiblingHost::backfill_asks_sibling(const std::string& group) {
  return state_.history_backfills && state_.history_backfills->run_flag(group) == kAsksSibling;
}

void NodeSiblingHost::stop_backfill(const std::string& group) {
  if (state_.history_backfills) (void)state_.history_backfills->cancel_group_backfill(group);
}

std::string NodeSiblingHost::start_backfill(const std::string& group) {
  if (state_.groups->current_group() != group) {
    stop_backfill(group);
    return "el grupo ya no está abierto";
  }
  auto store = state_.store_cell->get();
  if (!store) return "sin almacén todavía";
  auto decision = decide_catch_up(state_, *store, group, system_unix_seconds());
  auto text = decision.plan ? debug_text(*decision.plan) : std::string("se pide a los Nerve");
  state_.groups->launch(p2p::boxed(run_catch_up(start_catch_up(state_, group, std::move(decision)))),
                        "sibling-return");
  spawn_thumb_reconcile(state_, group, "sibling-return");
  return text;
}

p2p::BoxFuture<void> NodeSiblingHost::wait_for_sibling_return() {
  auto devices = state_.device_peers;
  const auto seen = devices->arrivals();
  return p2p::make_future<void>([devices, seen](p2p::Context& cx) -> p2p::Poll<void> {
    for (;;) {
      const auto version = devices->version();
      if (devices->arrivals() > seen) return p2p::ready;
      if (devices->poll_changed(cx, version).is_pending()) return p2p::pending;
    }
  });
}

void start_sibling_resume(asio::io_context& io, const AppState& state) {
  auto resume = std::make_shared<SiblingResumeState>();
  auto host = std::make_shared<NodeSiblingHost>(state, resume);
  p2p::spawn(io, p2p::boxed(sibling_return_watcher(std::move(host), std::move(resume), state.timers)));
}

}  // namespace corvetail::app::downloads
