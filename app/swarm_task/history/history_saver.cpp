/*
 * Turns each received page, by-id answer or failed request into stored rows and the calls that
 * tell the rest of the node about them. The future's poll starts one blocking job at a time, a
 * queue item or a tick, and looks at nothing else until that job's result comes back through a
 * oneshot. Inside the job the item's kind picks the path. A page is stored first, then its effects
 * are reported, then whoever asked is answered, and last comes where the peer's paging stands.
 * Jobs hold the setup through a shared pointer, so they may outlive the future.
 */
#include "app/swarm_task/history/history_saver.hpp"

#include <algorithm>
#include <set>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "app/records/event_payloads.hpp"
#include "core/history/backfill_run.hpp"
#include "p2p/core/oneshot.hpp"
#include "p2p/identity/peer_id_format.hpp"
#include "p2p/util/short_id.hpp"

namespace corvetail::app::swarm_task {
namespace {

// Pages this long get a timing line; shorter ones are the tail of a fill and not worth one.
constexpr std::size_t kTimedPageRows = 50;

core::HistoryPageAnswer answer_of(const core::PageSaveReport& report, const core::HistorySyncResponse& response) {
  core::HistoryPageAnswer answer;
  for (const auto& row : report.rows) {
    // Rows of another group give no timestamp; they are counted among the unsaved rows below
    // instead.
    if (row.group_id == report.group_id) answer.timestamps.push_back(row.timestamp);
  }
  // The peer's total is unsigned and may exceed what the signed field holds, so it is capped
  // before the cast; a plain cast would turn a huge total negative.
  answer.total = static_cast<std::int64_t>(std::min<std::uint64_t>(response.total, INT64_MAX));
  answer.local_count = report.local_count;
  answer.unsaved_rows = static_cast<std::uint32_t>(report.forever + report.transient + report.other_group);
  answer.saved_rows = report.inserted;
  answer.last_second_count = report.last_second_count;
  answer.more = response.has_more;
  answer.last_row = core::next_page_row(report, response);
  return answer;
}

// One event per page, never per row: the interface reloads what it shows. A page that brings
// votes alone is how a like made while this node looked elsewhere arrives: it is told too.
void announce(InterfaceEvents& events, const core::PageSaveReport& saved) {
  // Payloads are JSON text, hence the quotes inside the fixed strings and the dump of the group
  // id. One page can emit several of these events, for instance both kinds of new-message when it
  // stored rows and also reopened some.
  if (saved.renamed) events.emit("groups-changed", "\"sync-name\"");
  for (const auto& deletion : saved.deletions.applied) {
    const auto& signal = deletion.signal;
    events.emit("message-deleted", to_json(MessageDeleted{signal.message_id, signal.group_id, signal.media_cid}));
  }
  if (saved.moderation.likes_imported > 0 || saved.moderation.reports_imported > 0) {
    events.emit("moderation-updated", nlohmann::json(saved.group_id).dump());
  }
  if (saved.saved > 0) events.emit("new-message", "\"p2p-sync\"");
  if (saved.reopened > 0) events.emit("new-message", "\"key-gained\"");
}

// The writers a page's rows name, each once.
std::vector<p2p::PeerId> writers_of(const core::PageSaveReport& saved) {
  std::set<p2p::PeerId> writers;
  for (const auto& row : saved.rows) {
    if (row.group_id != saved.group_id) continue;
    // A sender whose bytes do not parse as a peer id is left out, and the page's other writers
    // still count.
    if (auto writer = p2p::PeerId::from_bytes(row.sender_peer_id)) writers.insert(std::move(*writer));
  }
  return {writers.begin(), writers.end()};
}

// A page asked within a second, after one of its rows, is asked by someone else from that whole
// second: an older peer would skip the rest of it.
std::int64_t whole_seconds_after(const core::PageStart& start) {
  return start.row ? core::from_second_on(start.after) : start.after;
}

// Where a peer's pages stand after this one: on from its next page, or ended on the second of its
// newest row (that second is asked whole by whoever goes on from there), or where it was asked.
PagingMove paging_move(const PageReply& page, const core::PageSaveReport* saved,
                       const std::optional<core::PageStart>& next) {
  PagingMove move{page.origin.group_id, page.responder, next.has_value(), 0};
  if (next) {
    move.at = whole_seconds_after(*next);
    return move;
  }
  std::optional<std::int64_t> newest;
  if (saved) {
    // The first row is compared with itself, so no starting value can win over real timestamps,
    // negative ones included. Rows at 100, 105 and 103 give 105 whatever their order.
    for (const auto& row : saved->rows) newest = std::max(newest.value_or(row.timestamp), row.timestamp);
  }
  // A page that was not saved, or that reported no rows, has no newest second, so the position
  // falls back to where the page was asked and nothing is skipped.
  move.at = newest ? core::from_second_on(*newest)
                   : whole_seconds_after(core::PageStart{page.origin.after_ts, page.origin.after_row});
  return move;
}

std::int64_t whole_ms(p2p::Duration duration) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

// A waiting command hears of its page once it is stored; an unsaved page closes its wait.
void answer_owner(std::optional<command::HistoryRoute>& owner, const core::HistorySyncResponse& response, bool saved) {
  if (!owner || !saved) return;
  // Only these two routes carry a reply. The send's result is ignored because the asker may have
  // stopped waiting, which does not undo the save.
  if (auto* reply = std::get_if<command::HistoryToReply>(&*owner)) (void)reply->reply.send(response);
  if (auto* reply = std::get_if<command::HistoryToReplyWithFirstAnswer>(&*owner)) (void)reply->reply.send(response);
}

// A run's page reaches the sync state through its run, a command's through its asker.
void note_unowned_answer(const HistorySaverSetup& setup, const PageReply& page, const core::PageSaveReport* saved) {
  if (page.origin.kind != PageOrigin::Kind::Unowned || page.origin.group_id.empty()) return;
  // Failed is the starting assumption; only a stored page replaces it with the peer's capped total
  // and the local count taken from the save's report.
  core::SourceEvent event{core::SourceEvent::Kind::Failed};
  if (saved) {
    event = core::SourceEvent{core::SourceEvent::Kind::Answered,
                              static_cast<std::int64_t>(std::min<std::uint64_t>(page.response.total, INT64_MAX)),
                              saved->local_count};
  }
  setup.source_event(page.origin.group_id, page.responder, event);
}

// Saves one page and passes on its outcome. What the report brought is told only after a
// successful save, while the ticket, the sync state, the chain and the paging position hear of
// failures too. A failed save is not thrown but arrives as an error in `saved`.
void save_page(const HistorySaverSetup& setup, PageReply page) {
  // Taken before the save starts, so the timing line can tell the wait in the queue from the
  // store's own time.
  const auto queued = setup.timers->now() - page.arrived_at;
  const auto relation =
      setup.is_own_account(page.responder) ? core::InsertOrigin::OwnAccount : core::InsertOrigin::OtherPeer;
  const auto started = std::chrono::steady_clock::now();
  auto saved = core::save_history_page(*setup.store, page.origin.group_id, page.response,
                                       core::PageSource{relation, page.responder.to_bytes(), setup.members, setup.ties},
                                       setup.keys, core::PageCheckSpread{setup.check_pool});
  const auto took = std::chrono::steady_clock::now() - started;
  const bool owned = page.origin.kind == PageOrigin::Kind::Owned;
  spdlog::info("Received {} history messages from {}{}", saved ? saved->rows.size() : 0, page.responder.to_base58(),
               owned ? " (con dueño)" : "");
  if (saved) {
    for (const auto& deletion : saved->deletions.applied) setup.withdraw_media(deletion);
    if (saved->people_changed) setup.people_changed(saved->group_id);
    if (saved->saved > 0) setup.rows_stored(saved->group_id, writers_of(*saved));
    if (!saved->leaves.empty()) setup.members_left(saved->group_id, saved->leaves);
    announce(*setup.events, *saved);
    if (!saved->deletions.unvouched.empty()) {
      // The unvouched withdrawals are moved out of the report here, so the full-pass step further
      // down gets the same report with that list already given away.
      setup.unvouched(saved->group_id, page.responder, std::move(saved->deletions.unvouched));
    }
    if (saved->rows.size() >= kTimedPageRows) {
      spdlog::info("[SYNC] Saved {} msgs in {}ms (cola {} ms)", saved->saved, whole_ms(took), whole_ms(queued));
    }
    if (saved->group_deleted) {
      spdlog::info("[DELETE] {} pasa la eliminación de {} firmada por quien lo creó", page.responder.to_base58(),
                   first_chars(saved->group_id));
      setup.group_deleted(*saved->group_deleted);
    }
  } else {
    spdlog::warn("[SYNC] la página de {} para {} no se pudo guardar ({}): se pedirá otra vez",
                 page.responder.to_base58(), first_chars(page.origin.group_id), saved.error().message);
  }
  answer_owner(page.origin.owner, page.response, saved.has_value());
  // A ticket means a backfill run waits for this page. It gets an outcome in both cases, the error
  // text when the save failed, so the run is not left without an answer.
  if (page.origin.ticket) {
    SavedPage outcome{page.origin.group_id, *page.origin.ticket, page.responder,
                      saved ? tl::expected<core::HistoryPageAnswer, std::string>(answer_of(*saved, page.response))
                            : tl::unexpected(saved.error().message)};
    setup.deliver(std::move(outcome));
  }
  note_unowned_answer(setup, page, saved ? &*saved : nullptr);
  std::optional<core::PageStart> next;
  // The step runs only on a stored page, and an empty `next` means it asked for no further page.
  // The chain and the paging position below both depend on this result, so they have to come after
  // it.
  if (saved) next = setup.page_step(SavedPageStep{page, *saved});
  if (setup.chains && page.origin.kind == PageOrigin::Kind::Unowned) {
    // The chain is named by the position this page was asked from. After a failed save `next` is
    // empty, which tells the chain it does not go on.
    setup.chains->stepped(page.origin.group_id, page.responder, core::PageStart{page.origin.after_ts, page.origin.after_row},
                          next, setup.timers->now());
  }
  if (page.origin.kind == PageOrigin::Kind::Unowned && !page.origin.group_id.empty()) {
    setup.paging_moved(paging_move(page, saved ? &*saved : nullptr, next));
  }
  if (!saved && !page.origin.ticket) {
    // Nobody else counts this request: the full-pass bookkeeping hears of it as failed.
    setup.request_failed(RequestFailed{page.origin.group_id, page.responder, page.origin.after_ts,
                                       core::HistoryRequestError::SendFailed, true, page.origin.after_row});
  }
}

// The asker learns of every item; the interface hears of new rows once per answer.
void save_by_id(const HistorySaverSetup& setup, ByIdReply rows) {
  core::ByIdAnswer answer{rows.group_id,
                          std::move(rows.requested),
                          std::move(rows.answer),
                          std::move(rows.not_served),
                          rows.responder,
                          rows.more,
                          setup.is_own_account(rows.responder) ? core::InsertOrigin::OwnAccount
                                                               : core::InsertOrigin::OtherPeer,
                          setup.timers->now() - rows.arrived_at};
  auto saved = core::save_rows_by_id(*setup.store, answer);
  // A failed save still answers the asker, as a broken answer, with a stock text when the store
  // gave no reason.
  if (!saved) {
    (void)rows.reply.send(tl::unexpected(core::ReconRequestFailure{core::ReconRequestFailure::Kind::Broken,
                                                                   saved.error().empty() ? "respuesta rota" : saved.error()}));
    return;
  }
  const bool any_saved = std::any_of(saved->items.begin(), saved->items.end(), [](const core::ReconItemOutcome& item) {
    return item.outcome == core::recon_outcome::saved;
  });
  if (any_saved) setup.events->emit("new-message", "\"p2p-sync\"");
  (void)rows.reply.send(std::move(*saved));
}

}  // namespace

// The job under way: `done` brings nullopt on success or the failure's text, and `item` is true
// for a queue item. Ticks are marked false because they were never counted in the backlog.
struct HistorySaver::Busy {
  p2p::OneshotReceiver<std::optional<std::string>> done;
  bool item = false;
};

// The first tick falls one period after construction, not at once. `tick_` reads the timers
// through `setup_`, since the parameter has been moved from by then; this relies on `setup_` being
// declared before `tick_`.
HistorySaver::HistorySaver(std::weak_ptr<HistorySaveQueue> queue, p2p::Receiver<HistoryReply> items,
                           HistorySaverSetup setup)
    : queue_(std::move(queue)),
      items_(std::move(items)),
      setup_(std::make_shared<const HistorySaverSetup>(std::move(setup))),
      tick_(setup_->timers->sleep(kFullPassTickPeriod)) {}

// Hands the work to the pool and leaves its result to be collected by poll. The oneshot's sender
// sits in a shared pointer because std::function needs a copyable callable. Callers must have
// cleared `busy_` first, or the earlier job's result would be lost.
void HistorySaver::start(std::function<void()> work, bool item) {
  auto [sender, receiver] = p2p::oneshot<std::optional<std::string>>();
  auto reply = std::make_shared<decltype(sender)>(std::move(sender));
  // The boundary of the blocking work: whatever escapes a save is reported here, not lost.
  setup_->spawn_blocking([work = std::move(work), reply] {
    try {
      work();
      reply->send(std::nullopt);
    } catch (const std::exception& failure) {
      reply->send(std::string(failure.what()));
    } catch (...) {
      reply->send(std::string("fallo sin descripción"));
    }
  });
  // With a pool that runs jobs in place the work is already over here, and its result waits in the
  // receiver for the next turn of the loop.
  busy_ = std::make_shared<Busy>(Busy{std::move(receiver), item});
}

// Each turn settles the running job, then tries the tick, the paging deadline and the queue, in
// that order. Starting a job goes round the loop again so that the new job is polled, and its
// wake-up registered, before pending is returned.
p2p::Poll<void> HistorySaver::poll(p2p::Context& cx) {
  for (;;) {
    if (busy_) {
      auto done = busy_->done.poll(cx);
      if (done.is_pending()) return p2p::pending;
      // An empty result means the sender went away without answering, so a job the pool dropped
      // counts as a failure too.
      const auto failure = done->value_or(std::optional<std::string>("el trabajo no volvió del grupo de bloqueo"));
      if (busy_->item) {
        // The item leaves the backlog whether its save worked or not. If the queue object is
        // already gone there is no count left to lower.
        if (auto queue = queue_.lock()) queue->finished_one();
        if (failure) {
          spdlog::error("[SYNC-SAVE] el guardado de una página de historial (o de lo pedido) se cayó ({}); se sigue con lo siguiente",
                        *failure);
        }
      } else if (failure) {
        spdlog::error("[SYNC-SAVE] el tic de las pasadas completas se cayó ({}); se sigue", *failure);
      }
      busy_.reset();
    }
    // Looked at before the queue, so a long backlog cannot keep the tick waiting for more than the
    // job under way.
    if (tick_->poll(cx).is_ready()) {
      // A late tick is not made up: the next one comes a whole period after it.
      tick_->reset(setup_->timers->now() + kFullPassTickPeriod);
      start(
          [setup = setup_] {
            setup->full_pass_tick();
            setup->paging_tick();
          },
          false);
      continue;
    }
    // Asked anew on each turn, because a job just finished may have moved the moment. The context
    // goes along so that a closer deadline can wake this task.
    if (const auto due = setup_->paging_due(cx)) {
      p2p::sleep_until_deadline(paging_, *setup_->timers, *due);
      if (paging_->poll(cx).is_ready()) {
        start([setup = setup_] { setup->paging_tick(); }, false);
        continue;
      }
    }
    auto next = items_.poll_recv(cx);
    if (next.is_pending()) return p2p::pending;
    // Ready with no item means the channel has closed, and the saver ends with it.
    if (!*next) return p2p::ready;
    auto item = std::make_shared<HistoryReply>(std::move(**next));
    start([setup = setup_, item] { save_history_reply(*setup, std::move(*item)); }, true);
  }
}

std::optional<p2p::BoxFuture<void>> install_history_saver(const std::shared_ptr<HistorySaveQueue>& queue,
                                                          HistorySaverSetup setup) {
  auto items = queue->take_receiver();
  if (!items) {
    spdlog::error("[SYNC-SAVE] la cola de las páginas de historial ya tiene guardador");
    return std::nullopt;
  }
  return std::make_unique<HistorySaver>(queue, std::move(*items), std::move(setup));
}

// Picks the path by the item's kind. A failed request stores nothing: it only reports the failure
// and where the peer's pages stand, which is where the request had asked from.
void save_history_reply(const HistorySaverSetup& setup, HistoryReply item) {
  if (auto* page = std::get_if<PageReply>(&item.value)) return save_page(setup, std::move(*page));
  if (auto* rows = std::get_if<ByIdReply>(&item.value)) return save_by_id(setup, std::move(*rows));
  const auto& failed = std::get<RequestFailed>(item.value);
  // A page refused for now is still to come: only the catch-up's turns hear of it.
  if (!failed.asked_again) setup.request_failed(failed);
  // Going on and answered are both false here; `refused` alone tells a request that will be asked
  // again from one that was not had.
  setup.paging_moved(PagingMove{failed.group_id, failed.peer, false,
                                whole_seconds_after(core::PageStart{failed.after_ts, failed.after_row}), false,
                                failed.asked_again});
}

}  // namespace corvetail::app::swarm_task
