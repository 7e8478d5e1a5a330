/*
 * Drives one META exchange as a single coroutine loop over a shared `Exchange` record.
 * `run_meta_exchange` asks the known candidates, then in each turn arms a timer, waits in
 * `next_event` for an answer, a source update or the end of the phase, and hands the event to its
 * handler. The handlers only update the record and set `ended`; `settle` then turns what was
 * collected into the result or the error. Providers found on the way go through the same `ask` as
 * the first candidates, so their answers are treated alike.
 */
#include "app/downloads/preparation/meta_exchange.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <random>
#include <unordered_set>

#include "app/downloads/download_parts.hpp"
#include "app/downloads/partial/chunk_bitmap.hpp"
#include "app/downloads/preparation/announced_size.hpp"
#include "app/downloads/preparation/size_choice.hpp"
#include "app/program/log_text.hpp"
#include "core/history/history_settings.hpp"
#include "p2p/identity/peer_id_format.hpp"
#include "p2p/util/overloaded.hpp"

namespace corvetail::app::downloads {
namespace {

using swarm_task::truncate_utf8;

// Drops the fraction, so 1999 microseconds show as 1 ms.
long long whole_ms(p2p::Duration duration) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

namespace exchange_event {
struct Answer {
  MetaOutcome outcome;
};
// Something came from the source subscription.
struct Update {
  std::optional<SourceEvent> event;  // none: the subscription closed
};
// The request set had nothing left to yield.
struct NoneLeft {};
// The timer made by `phase_timer` ran out.
struct PhaseOver {};
}  // namespace exchange_event
using ExchangeEvent =
    std::variant<exchange_event::Answer, exchange_event::Update, exchange_event::NoneLeft, exchange_event::PhaseOver>;

// The working state of one run, changed only between waits by the handlers below. It refers to the
// request and the preparation instead of copying them, so both must outlive it.
struct Exchange {
  Exchange(const DownloadRequest& request, PreparationState& prep)
      : request(request), prep(prep), short_cid(truncate_utf8(request.cid, 16)) {}

  const DownloadRequest& request;
  PreparationState& prep;
  std::string short_cid;
  MetaRequests requests;
  // Together with `answered` this gives `MetaExchangeResult::asked`: whoever was sent a request
  // and is not in that set is still owed an answer.
  std::vector<std::pair<p2p::PeerId, p2p::Instant>> sent;  // in the order asked
  std::unordered_set<p2p::PeerId> answered;
  // Arrival order matters: `settle` takes the first answer that has the settled size.
  std::vector<std::pair<p2p::PeerId, MetaAnswer>> positives;  // in arrival order
  std::vector<p2p::PeerId> refused;
  // Counts not-found errors and answers refused for their size; other errors and timeouts are left
  // out.
  std::uint64_t negatives = 0;
  std::uint64_t timeouts = 0;
  // Set when no request is in flight any more, as opposed to an end brought by the clock or by a
  // positive answer.
  bool all_finished = false;
  bool ended = false;
  // Ends up in the "no peer has file" error; each failed or refused answer overwrites it, so the
  // latest reason is the one reported.
  std::string last_error = "no candidates";
  std::optional<p2p::Instant> first_positive_at;

  p2p::Instant now() const { return request.state.timers->now(); }
};

// One generator per thread, seeded on first use, so no lock is needed.
bool coin_toss() {
  thread_local std::minstd_rand generator{std::random_device{}()};
  return (generator() & 1u) != 0;
}

// Does not look for duplicates itself; `on_update` filters a peer before calling it. The send
// instant is kept for the sibling log line and for the source probe.
void ask(Exchange& ex, const p2p::PeerId& peer) {
  ex.requests.push(box_transfer_future(ex.request.state, ex.request.cid, peer));
  ex.sent.emplace_back(peer, ex.now());
}

/// The end of the phase, else the next event of either source (the two taken in random order
/// when both are ready).
p2p::BoxFuture<ExchangeEvent> next_event(Exchange& ex, p2p::Sleep& phase) {
  // Tossed once per wait, not at each poll. Without it, a source that is ready every time could
  // keep the other from being read. The future refers to `ex` and `phase`, so it must not outlive
  // either.
  const bool answers_first = coin_toss();
  return p2p::make_future<ExchangeEvent>([&ex, &phase, answers_first](p2p::Context& cx) -> p2p::Poll<ExchangeEvent> {
    const auto answer = [&]() -> std::optional<ExchangeEvent> {
      auto polled = ex.requests.poll_next(cx);
      if (polled.is_pending()) return std::nullopt;
      auto outcome = polled.take();
      if (!outcome) return ExchangeEvent{exchange_event::NoneLeft{}};
      return ExchangeEvent{exchange_event::Answer{std::move(*outcome)}};
    };
    const auto update = [&]() -> std::optional<ExchangeEvent> {
      // Once the subscription has ended it is not polled again, and the wait goes on with the
      // requests and the timer alone.
      if (!ex.prep.listening) return std::nullopt;
      auto polled = ex.prep.subscription.events.poll_recv(cx);
      if (polled.is_pending()) return std::nullopt;
      return ExchangeEvent{exchange_event::Update{polled.take()}};
    };
    // The phase bounds every wait: once it is over, nothing more is taken.
    if (phase.poll(cx).is_ready()) return ExchangeEvent{exchange_event::PhaseOver{}};
    auto first = answers_first ? answer() : update();
    if (first) return std::move(*first);
    auto second = answers_first ? update() : answer();
    if (second) return std::move(*second);
    // Reached only after the timer and both sources were polled with this context and none was
    // ready.
    return p2p::pending;
  });
}

// Anything other than a found provider, the closed subscription included, ends the listening but
// not the exchange: requests already sent can still be answered.
void on_update(Exchange& ex, std::optional<SourceEvent> event) {
  const auto* found = event ? std::get_if<source_event::Found>(&*event) : nullptr;
  if (!found) {
    ex.prep.listening = false;
    return;
  }
  auto& candidates = ex.prep.candidates;
  // Skips this node itself, peers already asked and peers the doubts keep out. A skipped update
  // still counts as an event, so before the first positive answer it restarts the idle wait.
  if (found->peer == ex.request.own_peer ||
      std::find(candidates.begin(), candidates.end(), found->peer) != candidates.end() ||
      ex.request.state.downloads->doubts->keeps_out(ex.request.cid, found->peer)) {
    return;
  }
  spdlog::info("[MEDIA-SWARM] V2 meta for {}: + proveedor DHT {} a los {} ms", ex.short_cid, found->peer,
               whole_ms(ex.now() - ex.prep.started_at));
  // Joining the candidates before being asked is what makes a second announcement of the same peer
  // drop out above; it also counts the peer in the "tried" number of the errors.
  candidates.push_back(found->peer);
  ex.request.state.downloads->source_hub->add_source(ex.request.cid, found->peer);
  ask(ex, found->peer);
}

// Turns a peer that did answer into a negative one, so it is neither confirmed nor handed on as a
// source.
void refuse(Exchange& ex, const p2p::PeerId& peer, std::string reason) {
  spdlog::debug("[MEDIA-SWARM] V2 meta rejected from {} for {}: {}", peer, ex.short_cid, reason);
  ++ex.negatives;
  ex.refused.push_back(peer);
  ex.last_error = std::move(reason);
}

// Gives the reason to refuse a size, or none when it is acceptable. The general check comes first,
// then the exact match: with a message size of 5000000, an answer of 5000001 is refused. Without a
// message size only the general check applies.
std::optional<std::string> size_refusal(const Exchange& ex, std::uint64_t size) {
  if (auto reason = check_announced_size(size)) return reason;
  if (ex.prep.message_size && size != *ex.prep.message_size) {
    return fmt::format("announced size {} differs from the message's {}", size, *ex.prep.message_size);
  }
  return std::nullopt;
}

// Runs once for each positive answer, before the sizes are compared in `settle`, so the interface
// may hear of a peer that ends up refused.
void emit_media_source(const Exchange& ex, const p2p::PeerId& peer, bool from_lethe) {
  if (!ex.request.emit || ex.request.head_only) return;
  nlohmann::json payload{{"cid", ex.request.cid}, {"peer", peer.to_base58()}, {"source", from_lethe ? "lethe" : "media"}};
  ex.request.emit("media-source", payload.dump());
}

void on_positive(Exchange& ex, const p2p::PeerId& peer, MetaAnswer answer) {
  spdlog::info("[MEDIA-SWARM] V2 meta OK from {} for {} ({}B, {}, from={})", peer, ex.short_cid, answer.size,
               answer.mime, answer.from_lethe ? "lethe" : "media");
  const auto& siblings = ex.prep.siblings;
  if (std::find(siblings.begin(), siblings.end(), peer) != siblings.end()) {
    // The sibling's delay counts from its own request, which for a peer found later is not the
    // start of the preparation.
    auto sent = std::find_if(ex.sent.begin(), ex.sent.end(), [&](const auto& item) { return item.first == peer; });
    const auto since = sent != ex.sent.end() ? sent->second : ex.prep.started_at;
    spdlog::info("{}", format_peer_cid_label(peer, ex.request.cid, fmt::format("META a los {} ms", whole_ms(ex.now() - since))));
  }
  emit_media_source(ex, peer, answer.from_lethe);
  // Set only once, so later positive answers do not push the end of the grace second back.
  if (!ex.first_positive_at) ex.first_positive_at = ex.now();
  // Must be worked out before the answer is moved into `positives` on the next line.
  const bool settles_at_once = answer.size <= kChunkSize || ex.request.head_only;
  ex.positives.emplace_back(peer, std::move(answer));
  if (settles_at_once) ex.ended = true;
}

void on_answer(Exchange& ex, MetaOutcome outcome) {
  const auto& peer = outcome.peer;
  ex.answered.insert(peer);
  std::visit(Overloaded{[&](std::string& error) {
                          spdlog::debug("[MEDIA-SWARM] V2 meta error from {} for {}: {}", peer, ex.short_cid, error);
                          // Only a not-found answer marks the peer as refused; after another error
                          // or a timeout it stays out of `refused`, since it has not denied
                          // holding the object.
                          if (says_not_found(error)) {
                            ++ex.negatives;
                            ex.refused.push_back(peer);
                          }
                          ex.last_error = std::move(error);
                        },
                        [&](MetaTimedOut&) {
                          spdlog::debug("[MEDIA-SWARM] V2 meta timeout from {} for {}", peer, ex.short_cid);
                          ++ex.timeouts;
                          ex.last_error = "meta request timed out";
                        },
                        [&](MetaAnswer& answer) {
                          // Noted before the size is judged, so the doubts also learn of sizes
                          // that are refused right after.
                          ex.request.state.downloads->doubts->note_announced_size(ex.request.cid, peer, answer.size);
                          if (auto reason = size_refusal(ex, answer.size)) return refuse(ex, peer, std::move(*reason));
                          on_positive(ex, peer, std::move(answer));
                        }},
             outcome.result);
  // With no request in flight the exchange ends even if the subscription is still open; it does
  // not wait for further providers.
  if (ex.requests.empty()) {
    ex.all_finished = true;
    ex.ended = true;
  }
  // Spares a further turn when the grace second has already passed while this answer was being
  // handled.
  if (ex.first_positive_at && ex.now() - *ex.first_positive_at >= kMetaExchangeGrace) ex.ended = true;
}

// Called anew each turn. Before a positive answer every event starts a fresh 25 s wait; after it
// the deadline is fixed: with the first positive at 3 s, an event at 3.5 s still leaves the end at
// 4 s.
std::unique_ptr<p2p::Sleep> phase_timer(const Exchange& ex) {
  auto& timers = *ex.request.state.timers;
  if (ex.first_positive_at) return timers.sleep_until(*ex.first_positive_at + kMetaExchangeGrace);
  return timers.sleep(kMetaExchangeIdle);
}

// Empties the record into the result by moving from it, so it can run only once per exchange.
Result<MetaExchangeResult> settle(Exchange& ex) {
  const auto tried = ex.prep.candidates.size();
  if (ex.positives.empty()) {
    // A timeout leaves open whether that peer has the object, so one is enough to choose the
    // vaguer error below.
    if (ex.all_finished && ex.negatives > 0 && ex.timeouts == 0) {
      return fail(fmt::format("ALL_PEERS_NOT_FOUND (tried {})", tried));
    }
    return fail(fmt::format("no peer has file (tried {}): {}", tried, ex.last_error));
  }
  MetaExchangeResult result;
  const auto size = choose_answered_size(ex.positives, ex.request.state.downloads->doubts->size_failures(ex.request.cid),
                                         ex.prep.on_disk_size);
  // Always finds an entry, because the chosen size is one of the sizes in `positives`. The type
  // and the origin come from the first peer that gave it.
  result.chosen = std::find_if(ex.positives.begin(), ex.positives.end(), [&](const auto& positive) {
                    return positive.second.size == size;
                  })->second;
  for (const auto& [peer, answer] : ex.positives) {
    // With answers of 5 MiB, 5 MiB and 6 MiB and no recorded failures, 5 MiB wins: the first two
    // peers are confirmed and the third joins the refused.
    if (answer.size != result.chosen.size) {
      ex.refused.push_back(peer);
      continue;
    }
    result.confirmed.push_back(peer);
    if (answer.from_lethe) result.lethe_confirmed.push_back(peer);
  }
  result.refused = std::move(ex.refused);
  for (const auto& [peer, at] : ex.sent) {
    if (!ex.answered.contains(peer)) result.asked.emplace_back(peer, at);
  }
  result.running = std::move(ex.requests);
  // Judged on the settled size, so one small answer that lost the choice does not cause this
  // error.
  if (result.chosen.size <= kTooSmallForChunks && !ex.request.head_only && !result.chosen.from_lethe) {
    return fail("file too small for chunked transfer, use v1");
  }
  return result;
}

}  // namespace

std::string format_peer_cid_label(const p2p::PeerId& peer, std::string_view cid, std::string_view label) {
  return fmt::format("[FUENTES] hermano {} confirma {} ({})", core::peer_short(peer), truncate_utf8(cid, 16), label);
}

std::string peer_list_debug(const std::vector<p2p::PeerId>& peers) {
  std::string text = "[";
  for (const auto& peer : peers) {
    // The opening bracket is the first character, so a longer text means a peer is already listed;
    // an empty list gives "[]".
    if (text.size() > 1) text += ", ";
    text += peer.debug();
  }
  return text + "]";
}

// `request` is held by reference across the waits, so it must outlive the task just as `prep`
// does.
p2p::Task<Result<MetaExchangeResult>> run_meta_exchange(const DownloadRequest& request, PreparationState& prep) {
  Exchange ex(request, prep);
  // Asking a holder just back is part of his return: its line takes from his return's budget.
  auto& returns = *request.state.downloads->returns;
  if (!request.first_peer || returns.line_while_back(*request.first_peer, request.state.timers->now())) {
    spdlog::info("[MEDIA-SWARM] Trying V2 meta for {} against {} peers IN PARALLEL: {}", ex.short_cid,
                 prep.candidates.size(), peer_list_debug(prep.candidates));
  }
  for (const auto& peer : prep.candidates) ask(ex, peer);
  while (!ex.ended) {
    // Declared before the future that refers to it and kept until the turn ends, so the timer
    // outlives the wait.
    auto phase = phase_timer(ex);
    auto next = next_event(ex, *phase);
    auto event = co_await std::move(next);
    std::visit(Overloaded{[&](exchange_event::Answer& answer) { on_answer(ex, std::move(answer.outcome)); },
                          [&](exchange_event::Update& update) { on_update(ex, std::move(update.event)); },
                          [&](exchange_event::NoneLeft&) {
                            ex.all_finished = true;
                            ex.ended = true;
                          },
                          [&](exchange_event::PhaseOver&) { ex.ended = true; }},
               event);
  }
  co_return settle(ex);
}

}  // namespace corvetail::app::downloads
