/*
 * Runs the search for one missing piece as a coroutine: it asks the peers that delivered lately,
 * then authors and other connected apps while a source search runs, until a peer delivers, time
 * runs out, or nobody waits and no attempt is open. Run goes through start, then pass until it
 * says to stop, then leave. Relay tasks, one per attempt and one for the search, send events into
 * a channel; the run's own task alone reads them and changes its state, so that state needs no
 * lock. Deliveries also go straight from the relay to the engine.
 */
#include "app/media_fetch/derived_run.hpp"

#include <algorithm>
#include <variant>

#include "app/media_fetch/derived_report.hpp"
#include "p2p/core/task.hpp"
#include "p2p/protocols/request_response/failures.hpp"

namespace corvetail::app {
namespace {

namespace run_event {
struct Asked {
  std::size_t attempt;
  std::vector<p2p::PeerId> peers;
};
struct Answer {
  std::size_t attempt;
  AnswerKind answer;
  p2p::PeerId peer;
};
struct AttemptDone {
  std::size_t attempt;
};
struct HubSource {
  p2p::PeerId peer;
};
struct HubEnded {};
}  // namespace run_event
using RunEvent = std::variant<run_event::Asked, run_event::Answer, run_event::AttemptDone, run_event::HubSource,
                              run_event::HubEnded>;
using KindMap = std::optional<std::map<p2p::PeerId, DerivedSourceKind>>;

// No map stands for a broadcast, whose peers count as App. In an attempt with a map, a peer it
// lacks counts as Author: with {A: Dht}, A gives Dht and B gives Author.
DerivedSourceKind kind_in(const KindMap& map, const p2p::PeerId& peer) {
  if (!map) return DerivedSourceKind::App;
  auto found = map->find(peer);
  return found == map->end() ? DerivedSourceKind::Author : found->second;
}

template <class T>
bool holds(const std::vector<T>& list, const T& value) {
  return std::ranges::find(list, value) != list.end();
}

bool known(const std::vector<std::pair<p2p::PeerId, DerivedSourceKind>>& list, const p2p::PeerId& peer) {
  return std::ranges::any_of(list, [&](const auto& entry) { return entry.first == peer; });
}

// Forwards one attempt's outcomes into the run; deliveries are recorded at once, so the media
// server hears of them without waiting for the run's next pass.
p2p::Task<void> attempt_relay(std::shared_ptr<DerivedFetch> engine, std::string piece, std::size_t attempt, KindMap map,
                              p2p::Receiver<MediaTrackEvent> events, p2p::Sender<RunEvent> run) {
  for (;;) {
    auto next = p2p::make_future<std::optional<MediaTrackEvent>>(
        [&events](p2p::Context& cx) { return events.poll_recv(cx); });
    auto event = co_await std::move(next);
    if (!event) break;
    if (auto* asked = std::get_if<MediaTrackAsked>(&*event)) {
      (void)run.try_send(run_event::Asked{attempt, std::move(asked->peers)});
      continue;
    }
    auto& outcome = std::get<MediaTrackOutcome>(*event);
    const auto answer = answer_of_outcome(outcome.kind);
    // Already counts as a delivery like Data. The arrival is noted before the event is sent, so
    // the engine has been told of the source by the time the run sees the answer.
    if (answer == AnswerKind::Data || answer == AnswerKind::Already) {
      engine->note_arrival(piece, kind_in(map, outcome.peer), outcome.peer);
    }
    (void)run.try_send(run_event::Answer{attempt, answer, outcome.peer});
  }
  (void)run.try_send(run_event::AttemptDone{attempt});
}

// The closing HubEnded is what sets search_finished; without it check_exhaustion would never
// report.
p2p::Task<void> hub_relay(downloads::SourceSubscription subscription, p2p::Sender<RunEvent> run) {
  for (;;) {
    auto next = downloads::SourceHub::next_update(subscription);
    auto update = co_await std::move(next);
    if (!update) break;
    if (auto* found = std::get_if<downloads::source_event::Found>(&*update)) {
      (void)run.try_send(run_event::HubSource{found->peer});
    }
  }
  (void)run.try_send(run_event::HubEnded{});
}

class Run {
 public:
  Run(std::shared_ptr<DerivedFetch> engine, std::string video, std::string piece, PieceKind kind, std::uint64_t number,
      std::shared_ptr<WakeAll> notify)
      : engine_(std::move(engine)),
        host_(engine_->host()),
        video_(std::move(video)),
        piece_(std::move(piece)),
        notify_(std::move(notify)) {
    state_.piece_kind = kind;
    state_.number = number;
    auto [tx, rx] = p2p::unbounded_channel<RunEvent>();
    events_tx_.emplace(std::move(tx));
    events_rx_.emplace(std::move(rx));
  }

  p2p::Task<void> run() {
    auto starting = start();
    co_await std::move(starting);
    for (;;) {
      auto passing = pass();
      if (co_await std::move(passing)) break;
    }
    leave();
  }

 private:
  p2p::Instant now() const { return host_.timers()->now(); }

  // Besides returning the current set, adds its peers to app_seen, which only grows, so the report
  // also names holders that have since dropped out. Callers do not ask peers of this set for the
  // piece but park them in known_sources until they leave it.
  std::set<p2p::PeerId> app_peers() {
    auto peers = host_.app_sources(video_, state_.piece_kind, state_.number);
    for (const auto& peer : peers) {
      if (!holds(state_.app_seen, peer)) state_.app_seen.push_back(peer);
    }
    return peers;
  }

  // The only place that creates probes, so `asked` and `probes` hold the same peers and due_reasks
  // can use at(). An existing probe keeps its kind.
  PeerProbe& probe_of(const p2p::PeerId& peer, DerivedSourceKind kind) {
    auto [found, created] = state_.probes.try_emplace(peer);
    if (created) {
      found->second.kind = kind;
      state_.asked.push_back(peer);
    }
    return found->second;
  }

  void add_known(const p2p::PeerId& peer, DerivedSourceKind kind) {
    if (!known(state_.known_sources, peer)) state_.known_sources.emplace_back(peer, kind);
  }

  // Named peers get their probes here, before any event comes back; those of a broadcast get them
  // when Asked or an answer arrives. A launched peer leaves known_sources, so callers walking that
  // list must walk a copy.
  void launch(AttemptTarget target, KindMap map) {
    if (!target.all_except) {
      for (const auto& peer : target.peers) probe_of(peer, kind_in(map, peer));
      std::erase_if(state_.known_sources, [&](const auto& entry) { return holds(target.peers, entry.first); });
    }
    state_.last_attempt = now();
    // Pushed before the relay is made, which takes size() - 1 as its index: the third attempt gets
    // 2. Entries are never removed, so the index stays valid however late an event comes.
    state_.attempts.push_back({map, false});
    auto events = host_.request_tracked(piece_, target);
    host_.spawn(p2p::boxed(attempt_relay(engine_, piece_, state_.attempts.size() - 1, std::move(map), std::move(events),
                                         *events_tx_)));
  }

  p2p::Task<void> start() {
    state_.started_at = now();
    state_.next_known_check = state_.started_at;
    if (auto authors = engine_->cached_authors(video_)) {
      state_.authors = std::move(*authors);
    } else {
      auto finding = host_.authors_of(video_);
      state_.authors = co_await std::move(finding);
      engine_->cache_authors(video_, state_.authors);
    }
    hub_ = host_.source_hub();
    if (hub_) hub_->set_deadline(video_);
    engine_->mark_video_active(video_);
    auto sources = engine_->video_sources(video_);
    // A snapshot for the whole run: usable goes by it, so penalties other runs give later are not
    // seen here.
    state_.penalised = std::move(sources.penalised);
    const auto app_set = app_peers();
    if (sources.recent.empty()) {
      escalate();
    } else {
      state_.quick_deadline = state_.started_at + kQuickPhase;
      std::vector<p2p::PeerId> ask;
      std::map<p2p::PeerId, DerivedSourceKind> kinds;
      for (const auto& [peer, kind] : sources.recent) {
        state_.candidates.push_back(peer);
        // The node's own download already knows this peer as a holder, so it is parked rather than
        // asked. Having no probe, it also keeps quick_round_answered false, and the quick phase
        // then lasts until its deadline.
        if (app_set.contains(peer)) {
          add_known(peer, kind);
        } else {
          ask.push_back(peer);
          kinds[peer] = kind;
        }
      }
      if (!ask.empty()) launch({false, std::move(ask)}, std::move(kinds));
    }
    deadline_ = state_.started_at + kRunDeadline;
  }

  bool usable(const p2p::PeerId& peer) const { return !state_.penalised.contains(peer) && !host_.is_excluded(peer); }

  // Widens the run beyond the recent sources: authors by name, then a broadcast, then the search.
  // The authors go first so that they are in `asked` when the exception list is built; otherwise
  // the broadcast would ask them again.
  void escalate() {
    state_.escalated = true;
    state_.quick_deadline.reset();
    const auto app_set = app_peers();
    std::vector<p2p::PeerId> fresh;
    for (const auto& author : state_.authors) {
      if (state_.probes.contains(author) || !usable(author)) continue;
      if (app_set.contains(author)) {
        add_known(author, DerivedSourceKind::Author);
      } else {
        fresh.push_back(author);
      }
    }
    if (!fresh.empty()) {
      std::map<p2p::PeerId, DerivedSourceKind> kinds;
      for (const auto& author : fresh) kinds[author] = DerivedSourceKind::Author;
      launch({false, fresh}, std::move(kinds));
    }
    for (const auto& peer : app_set) {
      if (!holds(state_.asked, peer) && usable(peer)) add_known(peer, DerivedSourceKind::App);
    }
    std::vector<p2p::PeerId> except;
    auto keep_out = [&](const p2p::PeerId& peer) {
      if (!holds(except, peer)) except.push_back(peer);
    };
    for (const auto& peer : state_.asked) keep_out(peer);
    for (const auto& peer : state_.penalised) keep_out(peer);
    // Infrastructure nodes are left out of a broadcast by the network task itself.
    for (const auto& peer : app_set) keep_out(peer);
    for (const auto& [peer, kind] : state_.known_sources) keep_out(peer);
    launch({true, std::move(except)}, std::nullopt);
    state_.search_started = true;
    // Without a hub nobody sends HubEnded, so search_finished stays false and only leave can
    // report exhaustion.
    if (hub_) {
      (void)hub_->start_search(video_, false, kVideoSearchEvery);
      host_.spawn(p2p::boxed(hub_relay(hub_->subscribe(video_), *events_tx_)));
    }
  }

  // Asks the parked peers the download no longer lists, and tells whether it asked any. Those
  // still listed or with a request in flight stay parked; unusable ones and those that delivered
  // or failed are dropped.
  bool retry_known() {
    const auto app_set = app_peers();
    bool launched = false;
    std::vector<std::pair<p2p::PeerId, DerivedSourceKind>> kept;
    // A copy, since launch erases from state_.known_sources while this loop runs.
    const auto entries = state_.known_sources;
    for (const auto& [peer, kind] : entries) {
      if (app_set.contains(peer)) {
        kept.emplace_back(peer, kind);
        continue;
      }
      if (!usable(peer)) continue;
      auto probe = state_.probes.find(peer);
      if (probe != state_.probes.end() && (probe->second.delivered || probe->second.failed)) continue;
      if (probe != state_.probes.end() && probe->second.in_flight > 0) {
        kept.emplace_back(peer, kind);
        continue;
      }
      launch({false, {peer}}, std::map<p2p::PeerId, DerivedSourceKind>{{peer, kind}});
      launched = true;
    }
    state_.known_sources = std::move(kept);
    return launched;
  }

  // Takes the re-asks out as it returns them, so the caller must launch, park or mark each one, or
  // it is lost. A peer appears at most once per call; with a lost answer and a due time both
  // pending, the time waits for a later pass.
  std::vector<std::pair<p2p::PeerId, DerivedSourceKind>> due_reasks() {
    std::vector<std::pair<p2p::PeerId, DerivedSourceKind>> due;
    const auto at = now();
    for (const auto& peer : state_.asked) {
      auto& probe = state_.probes.at(peer);
      if (probe.delivered || probe.failed) {
        probe.reasks.clear();
      } else if (probe.ask_again) {
        probe.ask_again = false;
        due.emplace_back(peer, probe.kind);
      } else if (!probe.reasks.empty() && probe.reasks.front() <= at) {
        probe.reasks.erase(probe.reasks.begin());
        ++probe.reasks_done;
        due.emplace_back(peer, probe.kind);
      }
    }
    return due;
  }

  // Needs first_empty set. reasks_done skips the steps already used: an App peer asked again once
  // and then found by the search has two steps as Dht, so only first_empty + kSecondReask is put
  // in.
  static void schedule_reasks(PeerProbe& probe) {
    std::vector<p2p::Duration> steps{kFirstReask};
    if (probe.kind != DerivedSourceKind::App) steps.push_back(kSecondReask);
    probe.reasks.clear();
    for (std::size_t i = probe.reasks_done; i < steps.size(); ++i) probe.reasks.push_back(*probe.first_empty + steps[i]);
  }

  // Also true with no attempts at all, so a run that has launched nothing ends as soon as nobody
  // waits.
  bool every_attempt_done() const {
    return std::ranges::all_of(state_.attempts, [](const auto& attempt) { return attempt.done; });
  }

  bool outstanding_probe() const {
    // A delivery blocks the exhaustion report as well, and so does a withheld re-ask: that peer
    // was due another question it never got, so its empty answer is not final.
    return std::ranges::any_of(state_.probes, [](const auto& item) {
      return item.second.delivered || !item.second.reasks.empty() || item.second.withheld;
    });
  }

  // Every recent source answered, none with the piece: no need to wait for the quick phase.
  bool quick_round_answered() const {
    if (state_.candidates.empty()) return false;
    return std::ranges::all_of(state_.candidates, [&](const p2p::PeerId& peer) {
      auto probe = state_.probes.find(peer);
      return probe != state_.probes.end() && !probe->second.answers.empty() && !probe->second.delivered;
    });
  }

  // Reports at most once, and only after escalation, when the search is over, no peer is parked,
  // no attempt is open and no re-ask is pending. The run does not end here: while someone waits it
  // goes on until a delivery or its deadline.
  void check_exhaustion() {
    if (state_.exhaustion_reported || !state_.escalated || !state_.search_finished || !state_.known_sources.empty()) return;
    if (!every_attempt_done() || outstanding_probe()) return;
    state_.exhaustion_reported = true;
    engine_->note_exhausted(video_, state_.started_at, exhaustion_summary(state_, false));
  }

  /// One pass of the loop; true when the run is to end.
  p2p::Task<bool> pass() {
    // Before its first attempt a run is about to ask; after, it waits only while an attempt does.
    engine_->note_attempts_out(piece_, state_.attempts.empty() || !every_attempt_done());
    const auto waiting = engine_->waiters(piece_);
    const auto seen = notify_->subscribe();
    const auto w = waiting.count;
    const auto at = now();
    if (state_.winner_elapsed) co_return true;
    bool known_check = false;
    bool check_known = false;
    bool withhold = false;
    bool reached_three = false;
    if (w > 0) {
      if (at < deadline_) {
        check_known = !state_.known_sources.empty();
      } else if (!state_.known_sources.empty()) {
        hold_ = true;
        check_known = true;
      } else {
        reached_three = true;
      }
    } else if (at >= deadline_) {
      reached_three = true;
    }
    if (reached_three) {
      // A held run whose last attempt went out after the deadline gets a full kRunDeadline from
      // that attempt. With a 15 s limit, an attempt at 20 s moves the end from 15 s to 35 s.
      const bool extend = hold_ && state_.last_attempt && *state_.last_attempt >= deadline_ &&
                          at < *state_.last_attempt + kRunDeadline;
      if (!extend) co_return true;
      deadline_ = *state_.last_attempt + kRunDeadline;
      check_known = false;
    }
    if (w > 0) {
      check_exhaustion();
      if (check_known) {
        if (at >= state_.next_known_check) {
          state_.next_known_check = at + kKnownCheckEvery;
          if (retry_known()) deadline_ = at + kRunDeadline;
          co_return false;
        }
        known_check = true;
      }
      if (!state_.escalated) {
        const bool quick_over = state_.quick_deadline && at >= *state_.quick_deadline;
        if (quick_over || quick_round_answered()) {
          escalate();
          co_return false;
        }
      }
    } else if (at < deadline_ || reached_three) {
      // Nobody waits: the run stays only for answers already on their way, which are still
      // recorded as late, and sends no further re-asks.
      if (every_attempt_done()) co_return true;
      withhold = true;
    }
    auto due = due_reasks();
    if (!due.empty()) {
      const auto app_set = app_peers();
      for (const auto& [peer, kind] : due) {
        if (withhold) {
          // due_reasks has already used up this re-ask; the mark keeps leave from penalising the
          // peer merely for its empty answer.
          state_.probes.at(peer).withheld = true;
        } else if (app_set.contains(peer)) {
          add_known(peer, kind);
        } else {
          launch({false, {peer}}, std::map<p2p::PeerId, DerivedSourceKind>{{peer, kind}});
        }
      }
      co_return false;
    }
    auto waiting_for = wait(wake_at(w, known_check), seen);
    auto event = co_await std::move(waiting_for);
    // The waiter count and release are those read before the wait, so an answer counts as late
    // only if nobody was waiting at that point.
    if (event) handle(std::move(*event), w, waiting.last_release);
    co_return false;
  }

  p2p::Instant wake_at(std::uint64_t w, bool known_check) const {
    std::optional<p2p::Instant> earliest;
    auto consider = [&](p2p::Instant instant) {
      if (!earliest || instant < *earliest) earliest = instant;
    };
    for (const auto& [peer, probe] : state_.probes) {
      if (!probe.reasks.empty()) consider(probe.reasks.front());
    }
    // Without waiters pass does not escalate, so a quick deadline already past would end every
    // sleep at once and spin the loop.
    if (w > 0 && !state_.escalated && state_.quick_deadline) consider(*state_.quick_deadline);
    if (known_check) consider(state_.next_known_check);
    // A held run can be past its deadline, and taking that instant would spin too. It is still
    // used when nothing else is there, so `earliest` always has a value.
    if (deadline_ > now() || !earliest) consider(deadline_);
    return *earliest;
  }

  /// The next event, or none when the instant came or the last waiter left first.
  p2p::Task<std::optional<RunEvent>> wait(p2p::Instant until, WakeAll::Subscription seen) {
    auto sleep = host_.timers()->sleep_until(until);
    auto woken = notify_->woken(seen);
    auto& events = *events_rx_;
    auto waiting = p2p::make_future<std::optional<RunEvent>>(
        [&events, sleep = std::move(sleep), woken = std::move(woken)](p2p::Context& cx) mutable
        -> p2p::Poll<std::optional<RunEvent>> {
          auto polled = events.poll_recv(cx);
          if (polled.is_ready()) return polled.take();
          if (woken->poll(cx).is_ready() || sleep->poll(cx).is_ready()) return std::optional<RunEvent>();
          return p2p::pending;
        });
    co_return co_await std::move(waiting);
  }

  void handle(RunEvent event, std::uint64_t w, const std::optional<std::pair<ReleaseOutcome, p2p::Instant>>& last) {
    const auto at = now();
    std::visit(
        [&](auto& e) {
          using E = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<E, run_event::Asked>) {
            const auto& map = state_.attempts.at(e.attempt).kind_map;
            for (const auto& peer : e.peers) ++probe_of(peer, kind_in(map, peer)).in_flight;
          } else if constexpr (std::is_same_v<E, run_event::Answer>) {
            on_answer(e, w, last, at);
          } else if constexpr (std::is_same_v<E, run_event::AttemptDone>) {
            state_.attempts.at(e.attempt).done = true;
          } else if constexpr (std::is_same_v<E, run_event::HubSource>) {
            on_hub_source(e.peer, w, at);
          } else {
            state_.search_finished = true;
          }
        },
        event);
  }

  void on_answer(const run_event::Answer& e, std::uint64_t w,
                 const std::optional<std::pair<ReleaseOutcome, p2p::Instant>>& last, p2p::Instant at) {
    auto& probe = probe_of(e.peer, kind_in(state_.attempts.at(e.attempt).kind_map, e.peer));
    if (probe.in_flight > 0) --probe.in_flight;
    probe.answers.emplace_back(std::string(answer_text(e.answer)), at - state_.started_at);
    switch (e.answer) {
      case AnswerKind::Data:
      case AnswerKind::Already:
        probe.delivered = true;
        if (!state_.winner_elapsed) {
          state_.winner_elapsed = at - state_.started_at;
          if (w == 0 && last) state_.winner_late = at - last->second;
          state_.winner_peer = e.peer;
          state_.winner_kind = probe.kind;
        }
        break;
      case AnswerKind::Empty:
        // Only the first empty answer sets the times, so re-asks are spaced from it and a second
        // empty adds none.
        if (!probe.first_empty) {
          probe.first_empty = at;
          schedule_reasks(probe);
        }
        break;
      case AnswerKind::Lost:
        // Asked again once: a second loss leaves the peer as it is, neither failed nor empty.
        probe.ask_again = std::ranges::count(probe.answers, answer_text(AnswerKind::Lost),
                                             [](const auto& answer) { return answer.first; }) == 1;
        break;
      default:
        // Failure, Mismatch and Blocked are final for the run: no re-ask follows.
        probe.failed = true;
        probe.reasks.clear();
    }
  }

  void on_hub_source(const p2p::PeerId& peer, std::uint64_t w, p2p::Instant at) {
    if (!usable(peer)) return;
    if (std::ranges::none_of(state_.dht_found, [&](const auto& found) { return found.first == peer; })) {
      state_.dht_found.emplace_back(peer, at - state_.started_at);
    }
    // A peer already probed is not asked anew. One held as App becomes Dht, which earns it the
    // second re-ask if it had said empty; an Author keeps its kind.
    if (auto probe = state_.probes.find(peer); probe != state_.probes.end()) {
      if (probe->second.kind != DerivedSourceKind::App) return;
      probe->second.kind = DerivedSourceKind::Dht;
      if (!probe->second.failed && !probe->second.delivered && probe->second.first_empty) schedule_reasks(probe->second);
      return;
    }
    if (w == 0) return;
    if (app_peers().contains(peer)) {
      add_known(peer, DerivedSourceKind::Dht);
    } else {
      launch({false, {peer}}, std::map<p2p::PeerId, DerivedSourceKind>{{peer, DerivedSourceKind::Dht}});
    }
  }

  void leave() {
    auto waiting = engine_->waiters(piece_);
    if (waiting.count > 0 && !state_.exhaustion_reported) {
      state_.exhaustion_reported = true;
      engine_->note_exhausted(video_, state_.started_at, exhaustion_summary(state_, true));
    }
    // A held run ends after its set deadline, so the reported duration is taken up to now.
    if (hold_) deadline_ = now();
    waiting = engine_->waiters(piece_);
    const bool released = waiting.count == 0 && waiting.last_release;
    std::string reason;
    p2p::Duration duration{};
    if (!state_.winner_elapsed) {
      reason = released ? std::string(outcome_text(waiting.last_release->first)) : "tope";
      duration = released ? waiting.last_release->second - state_.started_at : deadline_ - state_.started_at;
    } else if (state_.winner_late && released) {
      // The release ended the wait, so it names the reason and sets the duration: released at 4.0
      // s and delivered at 4.6 s reports 4000 ms, while the winner section shows the late arrival.
      reason = outcome_text(waiting.last_release->first);
      duration = waiting.last_release->second - state_.started_at;
    } else {
      reason = "capa1";
      duration = *state_.winner_elapsed;
    }
    std::vector<p2p::PeerId> penalised;
    for (const auto& [peer, probe] : state_.probes) {
      if (known(state_.known_sources, peer) || probe.delivered) continue;
      // Said empty and has no re-ask left. A peer that never answered, or still had a re-ask to
      // come, gets no penalty.
      const bool kept_empty = probe.first_empty && probe.reasks.empty() && probe.in_flight == 0 && !probe.withheld;
      if (probe.failed || kept_empty) penalised.push_back(peer);
    }
    engine_->penalise(video_, penalised);
    host_.log(run_report(state_, piece_, video_, reason, duration));
    // Comes last, so the penalties are already recorded when another run for this piece starts
    // afterwards.
    engine_->finish(piece_);
  }

  // Must stay declared before host_: members are initialised in declaration order and host_ is
  // taken from engine_, which also keeps the host alive behind that reference.
  std::shared_ptr<DerivedFetch> engine_;
  DerivedHost& host_;
  std::string video_;
  std::string piece_;
  std::shared_ptr<WakeAll> notify_;
  std::shared_ptr<downloads::SourceHub> hub_;
  std::optional<p2p::Sender<RunEvent>> events_tx_;
  std::optional<p2p::Receiver<RunEvent>> events_rx_;
  FetchRun state_;
  p2p::Instant deadline_;
  // Set once the deadline passes with a waiter and parked peers left, since those may still become
  // free to ask; not cleared again.
  bool hold_ = false;
};

// The shared pointer sits in this coroutine's frame and keeps the Run alive, as run() itself holds
// only a plain `this`.
p2p::Task<void> run_task(std::shared_ptr<Run> run) {
  auto running = run->run();
  co_await std::move(running);
}

}  // namespace

// The texts must stay distinct: on_answer counts losses by comparing with the one for Lost, and
// apps_section looks for the one for Empty.
std::string_view answer_text(AnswerKind kind) {
  switch (kind) {
    case AnswerKind::Data: return "datos";
    case AnswerKind::Already: return "ya";
    case AnswerKind::Empty: return "vacío";
    case AnswerKind::Failure: return "fallo";
    case AnswerKind::Mismatch: return "no casa";
    case AnswerKind::Blocked: return "bloqueada";
    case AnswerKind::Lost: return "perdida";
  }
  return "";
}

AnswerKind answer_of_outcome(std::uint8_t code) {
  switch (code) {
    case 6: return AnswerKind::Data;
    case 7: return AnswerKind::Already;
    case 8: return AnswerKind::Empty;
    case 10: return AnswerKind::Mismatch;
    case 11: return AnswerKind::Blocked;
    case static_cast<std::uint8_t>(p2p::request_response::OutboundFailure::Kind::ConnectionClosed): return AnswerKind::Lost;
    // Any other code becomes Failure, which rules the peer out for the run; a closed connection is
    // kept apart because Lost allows one more ask.
    default: return AnswerKind::Failure;
  }
}

p2p::BoxFuture<void> start_derived_run(std::shared_ptr<DerivedFetch> engine, std::string video, std::string piece,
                                       PieceKind kind, std::uint64_t number, std::shared_ptr<WakeAll> notify) {
  return p2p::boxed(run_task(
      std::make_shared<Run>(std::move(engine), std::move(video), std::move(piece), kind, number, std::move(notify))));
}

}  // namespace corvetail::app
