#include "app/swarm_task/history/history_comparison.hpp"

#include <sodium.h>
#include <spdlog/spdlog.h>

#include <algorithm>

#include "app/swarm_task/history/by_id_reply.hpp"
#include "core/history/comparison_notes.hpp"
#include "core/history/comparison_reads.hpp"
#include "core/history/fetch_statuses.hpp"
#include "core/history/history_settings.hpp"

namespace corvetail::app::swarm_task {
namespace {

using Failure = core::ReconRequestFailure;

// A job on the blocking pool whose value comes back through a one-shot reply; a job that threw
// drops its sender, which the receiver sees as nothing.
template <class T>
p2p::OneshotReceiver<T> on_pool(const ComparisonPorts& ports, std::function<T()> job) {
  auto [sender, receiver] = p2p::oneshot<T>();
  auto shared = std::make_shared<p2p::OneshotSender<T>>(std::move(sender));
  ports.spawn_blocking([shared, job = std::move(job)] {
    try {
      shared->send(job());
    } catch (const std::exception& e) {
      spdlog::warn("[HIST] un paso de la comparación falló en el pool: {}", e.what());
    }
  });
  return std::move(receiver);
}

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::vector<ReconItem> wire_items(const std::vector<core::ReconItem>& items) {
  std::vector<ReconItem> out;
  out.reserve(items.size());
  for (const auto& item : items) out.push_back(ReconItem{item.id, item.stamp});
  return out;
}

core::ReconKey fresh_key() {
  core::ReconKey key{};
  randombytes_buf(key.data(), key.size());
  return key;
}

// Polls a receiver; once it settled, hands `take` its value (nothing when its sender went away)
// and says true.
template <class T, class Take>
bool settle(std::optional<p2p::OneshotReceiver<T>>& receiver, p2p::Context& cx, Take&& take) {
  auto polled = receiver->poll(cx);
  if (polled.is_pending()) return false;
  receiver.reset();
  take(polled.take());
  return true;
}

}  // namespace

HistoryComparison::HistoryComparison(const core::BackfillRun& run, std::uint64_t token, core::ComparisonWanted wanted,
                                     p2p::Instant now)
    : token_(token),
      sibling_(wanted.sibling),
      driver_(std::make_shared<core::ComparisonDriver>(run.group_id, wanted.sibling, wanted.label,
                                                        run.sibling_timings.third, now)),
      started_(now),
      foreground_(run.group_id, run.background_recheck) {}

std::optional<core::ComparisonResult> HistoryComparison::step(const core::BackfillRun& run, p2p::Instant now,
                                                              p2p::Context& cx, const ComparisonPorts& ports) {
  for (;;) {
    // One answer may lead to another wait (a fetch's rows go to the saver, a plan's notes to
    // the store) before the comparison can go on.
    while (waiting_ != Waiting::Nothing) {
      if (!take_answers(run, now, cx, ports)) return std::nullopt;
    }
    if (lost_) return lost_;
    const auto view = gate(run, now);
    if (foreground_check_) return std::nullopt;
    auto ask = driver_->next(now, view);
    if (ask.kind != core::ComparisonAsk::Kind::Done) {
      perform(run, std::move(ask), ports);
      continue;
    }
    if (auto kind = driver_->no_recon_mark()) {
      run.host->mark_sibling_no_recon(sibling_.peer, core::no_recon_text(*kind, driver_->failure_text()));
    }
    return driver_->result(now);
  }
}

// An answer at the deadline itself still counts; the one just after it does not.
std::optional<p2p::Instant> HistoryComparison::next_deadline() const {
  if (waiting_ == Waiting::Round || waiting_ == Waiting::Fetch) return deadline_ + std::chrono::milliseconds(1);
  return foreground_check_;
}

// The foreground gate holds the comparison while the application is in the background; a run
// that lost its group in the meantime is told to stop by the gate itself.
core::ComparisonGateView HistoryComparison::gate(const core::BackfillRun& run, p2p::Instant now) {
  core::ComparisonGateView view;
  view.holds_token = run.registry->is_current_run(run.group_id, token_);
  const auto verdict = foreground_.check(now, run.host->is_foreground(), view.holds_token);
  foreground_check_.reset();
  if (verdict == core::ForegroundGate::Verdict::Wait) foreground_check_ = foreground_.next_check();
  view.foreground_says_stop = verdict == core::ForegroundGate::Verdict::Stop;
  view.metered = run.host->is_metered();
  const auto siblings = run.host->connected_siblings();
  view.sibling_connected = std::find(siblings.begin(), siblings.end(), sibling_.peer) != siblings.end();
  return view;
}

void HistoryComparison::perform(const core::BackfillRun& run, core::ComparisonAsk ask, const ComparisonPorts& ports) {
  using Kind = core::ComparisonAsk::Kind;
  auto store = run.store;
  switch (ask.kind) {
    case Kind::LoadOwnSet: {
      own_set_ = on_pool<Result<core::OwnItemSet>>(
          ports, [store, group = run.group_id, peer = sibling_.peer, at = run.started_at] {
            return core::load_own_item_set(*store, group, peer, at);
          });
      waiting_ = Waiting::OwnSet;
      return;
    }
    case Kind::Round: {
      note_source(run, {core::SourceEvent::Kind::Asked});
      auto [reply, answer] = p2p::oneshot<ReconAnswer>();
      answer_.emplace(std::move(answer));
      ports.send_round(command::ReconExchange{bytes_of(run.group_id), std::move(ask.action.message), sibling_.peer,
                                              ask.action.key, std::move(reply), ask.action.scope_class});
      deadline_ = ask.deadline;
      waiting_ = Waiting::Round;
      return;
    }
    case Kind::LookUpNeeds: {
      needs_ = on_pool<Result<core::NeedLookups>>(
          ports, [store, group = run.group_id, items = std::move(ask.action.items)] {
            return core::look_up_needs(*store, group, items);
          });
      waiting_ = Waiting::Needs;
      return;
    }
    case Kind::Fetch: {
      note_source(run, {core::SourceEvent::Kind::Asked});
      batch_ = std::move(ask.action.items);
      auto [reply, answer] = p2p::oneshot<ReconAnswer>();
      answer_.emplace(std::move(answer));
      ports.send_fetch(
          command::ReconRequest{bytes_of(run.group_id), wire_items(batch_), sibling_.peer, {}, std::move(reply)});
      deadline_ = ask.deadline;
      waiting_ = Waiting::Fetch;
      return;
    }
    case Kind::Done: return;
  }
}

// True once what was waited for settled (and its step was taken); false while it is pending.
// A round or fetch past its deadline settles as unanswered, whatever comes after.
bool HistoryComparison::take_answers(const core::BackfillRun& run, p2p::Instant now, p2p::Context& cx,
                                     const ComparisonPorts& ports) {
  const auto waited = std::exchange(waiting_, Waiting::Nothing);
  const bool exchange = waited == Waiting::Round || waited == Waiting::Fetch;
  if (exchange && now > deadline_) {
    answer_.reset();
    note_source(run, {core::SourceEvent::Kind::Failed});
    if (waited == Waiting::Round) {
      driver_->round_answer(Failure{Failure::Kind::Timeout}, now);
    } else {
      write_notes(run, driver_->batch_answer(Failure{Failure::Kind::Timeout}, now), std::nullopt, ports);
    }
    return true;
  }
  bool done = false;
  switch (waited) {
    case Waiting::OwnSet:
      done = settle(own_set_, cx, [&](std::optional<Result<core::OwnItemSet>> loaded) {
        if (!loaded) loaded = fail("la lectura se perdió");
        auto set = std::make_shared<Result<core::OwnItemSet>>(std::move(*loaded));
        hash(ports, [set, key = fresh_key()](core::ComparisonDriver& driver) { driver.own_set(std::move(*set), key); });
      });
      break;
    case Waiting::Hashing:
      done = settle(hashing_, cx, [&](auto back) { take_hashed(run, std::move(back), now); });
      break;
    case Waiting::Round:
      done = settle(answer_, cx, [&](auto answer) { take_round(run, std::move(answer), now, ports); });
      break;
    case Waiting::Needs:
      done = settle(needs_, cx, [&](auto lookups) { take_needs(run, std::move(lookups), ports); });
      break;
    case Waiting::Fetch:
      done = settle(answer_, cx, [&](auto answer) { take_fetch(run, std::move(answer), now, ports); });
      break;
    case Waiting::Saved:
      done = settle(saved_, cx, [&](auto outcome) { take_saved(run, std::move(outcome), ports); });
      break;
    case Waiting::Notes:
      done = settle(notes_, cx, [](std::optional<bool>) {});
      break;
    case Waiting::Nothing: return true;
  }
  if (!done) waiting_ = waited;
  return done;
}

void HistoryComparison::take_round(const core::BackfillRun& run, std::optional<ReconAnswer> answer, p2p::Instant now,
                                   const ComparisonPorts& ports) {
  if (!answer || !*answer) {
    note_source(run, {core::SourceEvent::Kind::Failed});
    return driver_->round_answer(answer ? (*answer).error() : Failure{Failure::Kind::Lost}, now);
  }
  auto* reply = std::get_if<core::recon::ReconcileReply>(&(*answer)->outcome);
  if (!reply) {
    note_source(run, {core::SourceEvent::Kind::Failed});
    return driver_->round_answer(Failure{Failure::Kind::OutOfNorm}, now);
  }
  auto event = answered(run);
  event.source_total = static_cast<std::int64_t>(std::min<std::uint64_t>(reply->total, INT64_MAX));
  note_source(run, event);
  auto round = std::make_shared<core::RoundAnswer>(core::RoundAnswer{std::move(reply->payload), reply->total});
  hash(ports, [round, now](core::ComparisonDriver& driver) { driver.round_answer(std::move(*round), now); });
}

// The session goes to the blocking pool with its work and comes back with it done; a copy of
// its statistics stays here in case it never comes back.
void HistoryComparison::hash(const ComparisonPorts& ports, std::function<void(core::ComparisonDriver&)> work) {
  stats_before_hashing_ = driver_->session().stats();
  hashing_ = on_pool<std::shared_ptr<core::ComparisonDriver>>(
      ports, [driver = std::move(driver_), work = std::move(work)]() mutable {
        work(*driver);
        return std::move(driver);
      });
  waiting_ = Waiting::Hashing;
}

void HistoryComparison::take_hashed(const core::BackfillRun& run,
                                    std::optional<std::shared_ptr<core::ComparisonDriver>> back, p2p::Instant now) {
  if (back && *back) {
    driver_ = std::move(*back);
    return;
  }
  spdlog::warn("[HIST] {}: la comparación con {} se cayó al hashear", core::group_short(run.group_id),
               core::peer_short(sibling_.peer));
  core::ComparisonResult result;
  result.stats = stats_before_hashing_;
  result.stopped = true;
  result.stop_reason = core::ComparisonStop::Failure;
  result.elapsed = now - started_;
  lost_ = result;
}

void HistoryComparison::take_needs(const core::BackfillRun& run, std::optional<Result<core::NeedLookups>> lookups,
                                   const ComparisonPorts& ports) {
  if (!lookups) lookups = fail("la lectura se perdió");
  const std::optional<std::int64_t> oldest =
      *lookups ? std::optional((*lookups)->oldest_local) : std::nullopt;
  if (auto plan = driver_->needs_looked_up(std::move(*lookups))) write_notes(run, *plan, oldest, ports);
}

// The sibling's rows are stored by the saver like any page; its report on each asked item is
// the batch's answer. The time the answer arrived stands for the batch, so a slow save never
// makes an answer late.
void HistoryComparison::take_fetch(const core::BackfillRun& run, std::optional<ReconAnswer> answer, p2p::Instant now,
                                   const ComparisonPorts& ports) {
  arrived_ = now;
  auto* fetched = answer && *answer ? std::get_if<core::recon::FetchReply>(&(*answer)->outcome) : nullptr;
  if (!fetched) {
    note_source(run, {core::SourceEvent::Kind::Failed});
    Failure failure{Failure::Kind::Lost};
    if (answer && !*answer) failure = (*answer).error();
    if (answer && *answer) failure = Failure{Failure::Kind::OutOfNorm};
    return write_notes(run, driver_->batch_answer(failure, now), std::nullopt, ports);
  }
  auto [reply, outcome] = p2p::oneshot<ByIdOutcome>();
  saved_.emplace(std::move(outcome));
  // Not queued: the reply is dropped with the item, which reads as a lost batch.
  (void)enqueue_history_save(*ports.saves, HistoryReply{by_id_reply_of(run.group_id, wire_items(batch_),
                                                                        std::move(*fetched), sibling_.peer, now,
                                                                        std::move(reply))});
  waiting_ = Waiting::Saved;
}

void HistoryComparison::take_saved(const core::BackfillRun& run, std::optional<ByIdOutcome> outcome,
                                   const ComparisonPorts& ports) {
  core::BatchOutcome batch = Failure{Failure::Kind::Lost};
  if (outcome && *outcome) {
    auto event = answered(run);
    event.source_total = static_cast<std::int64_t>(std::min<std::uint64_t>(driver_->session().sibling_total(), INT64_MAX));
    note_source(run, event);
    batch = core::batch_entries_of(batch_, **outcome);
  } else {
    note_source(run, {core::SourceEvent::Kind::Failed});
    if (outcome) batch = outcome->error();
  }
  write_notes(run, driver_->batch_answer(std::move(batch), arrived_), std::nullopt, ports);
}

// The notes go to the store on the blocking pool; the next step waits for them, because the next
// session's own set reads them.
void HistoryComparison::write_notes(const core::BackfillRun& run, const core::FetchPlan& plan,
                                    std::optional<std::int64_t> oldest, const ComparisonPorts& ports) {
  notes_ = on_pool<bool>(ports, [run = run, token = token_, peer = sibling_.peer,
                                 total = driver_->session().sibling_total(), plan, oldest] {
    core::record_comparison_notes(run, token, peer, total, plan, oldest);
    return true;
  });
  waiting_ = Waiting::Notes;
}

void HistoryComparison::note_source(const core::BackfillRun& run, core::SourceEvent event) {
  run.host->note_source_event(run.group_id, sibling_.peer, event);
}

core::SourceEvent HistoryComparison::answered(const core::BackfillRun& run) const {
  core::SourceEvent event{core::SourceEvent::Kind::Answered};
  event.local_count = core::group_message_count(*run.store, run.group_id);
  return event;
}

}  // namespace corvetail::app::swarm_task
