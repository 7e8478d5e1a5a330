/*
 * Carries a provider search from its gate to its finish, and lets a lane wait briefly for the
 * first results. A search takes a permit, marks its query as started, then reads the lookup's
 * reports in a loop, handing each provider to the hub until the lookup ends, its channel closes or
 * the hub turns a provider down. The hub is the shared state: searches write into it, while a
 * watch starts a search there and listens on its own subscription. Where two things can end a
 * wait, a small poll future races them; it borrows its arguments, so they must outlive the await.
 */
#include "app/downloads/sources/source_search.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "app/program/log_text.hpp"
#include "core/history/history_settings.hpp"

namespace corvetail::app::downloads {
namespace {

using swarm_task::truncate_utf8;
using Permit = SearchGate::Permit;

std::int64_t whole_ms(p2p::Duration duration) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

/// A background wait that a promotion cuts short: the permit, or none when promoted first.
p2p::BoxFuture<std::optional<Permit>> permit_or_promotion(p2p::BoxFuture<Permit>& wait, SearchNotify& notify) {
  // The permit is polled before the promotion, so when both are ready the turn already granted is
  // kept.
  return p2p::make_future<std::optional<Permit>>([&wait, &notify](p2p::Context& cx) -> p2p::Poll<std::optional<Permit>> {
    auto got = wait->poll(cx);
    if (got.is_ready()) return std::optional<Permit>(got.take());
    if (notify.poll_notified(cx).is_ready()) return std::optional<Permit>();
    return p2p::pending;
  });
}

/// The lookup's next report (none once it closed); while the permit is held, the 3 s timer
/// gives it back without ending the wait.
p2p::BoxFuture<std::optional<ProviderSearchReport>> next_report(p2p::Receiver<ProviderSearchReport>& reports,
                                                                Permit& permit, p2p::Sleep& hold_limit) {
  return p2p::make_future<std::optional<ProviderSearchReport>>(
      [&](p2p::Context& cx) -> p2p::Poll<std::optional<ProviderSearchReport>> {
        auto report = reports.poll_recv(cx);
        if (report.is_ready()) return report.take();
        // Reports are polled first, so one that is ready wins over the timer. Checking `held`
        // before the timer keeps a finished sleep from being polled again once the permit is gone.
        // Returning pending afterwards is fine, as the report poll above has already registered
        // the waker.
        if (permit.held() && hold_limit.poll(cx).is_ready()) permit.release();
        return p2p::pending;
      });
}

// The values are matched by position, so their order must follow the field order of
// ProviderQuerySummary.
ProviderQuerySummary summary_of(const ProviderSearchEnded& ended) {
  return ProviderQuerySummary{ended.elapsed, ended.requests, ended.successes, ended.failures, ended.failed};
}

}  // namespace

p2p::Task<void> run_source_search(std::shared_ptr<SourceHub> hub, std::string cid, std::uint64_t id,
                                  std::uint64_t generation, bool background) {
  auto notify = hub->search_notifier(cid, id, generation);
  if (!notify) co_return;
  const auto timers = hub->timers();
  // Taken before either gate, so the logged wait of a promoted search covers the time spent at
  // both.
  const auto asked_at = timers->now();
  Permit permit;
  if (background) {
    auto wait = hub->gate(true).acquire();
    auto first = permit_or_promotion(wait, *notify);
    auto got = co_await std::move(first);
    if (got) {
      permit = std::move(*got);
    } else {
      // Promoted before its turn came: the permit is still empty, which sends the search to the
      // interactive gate below, and the flag makes the log name that gate.
      background = false;
    }
  }
  if (!permit.held()) {
    auto wait = hub->gate(false).acquire();
    permit = co_await std::move(wait);
  }
  const auto waited = timers->now() - asked_at;
  if (waited > kLongGateWait) {
    spdlog::info("[DHT] {} esperó {} ms su turno de búsqueda (puerta {})", truncate_utf8(cid, 16), whole_ms(waited),
                 background ? "fondo" : "interactiva");
  }
  // Checked after the wait, since the search may have gone stale while queued; no lookup is sent
  // then.
  if (!hub->mark_query_started(cid, id, generation)) co_return;
  auto reports = hub->provider_query()(cid);
  // Created once, outside the loop, so the 3 s run from the start of the lookup and a report does
  // not restart them.
  auto hold_limit = timers->sleep(kPermitHeldAtMost);
  for (;;) {
    auto next = next_report(reports, permit, *hold_limit);
    auto report = co_await std::move(next);
    if (!report) break;
    if (auto* found = std::get_if<ProviderFound>(&*report)) {
      permit.release();
      // A refusal by the hub ends the task without `finish_search`.
      if (!hub->add_found_provider(cid, id, generation, found->peer, found->elapsed)) co_return;
      continue;
    }
    hub->finish_search(cid, id, generation, summary_of(std::get<ProviderSearchEnded>(*report)));
    co_return;
  }
  // Reached when the channel closed without a ProviderSearchEnded, for example because the command
  // queue refused the lookup; the search still has to be finished, with no summary.
  hub->finish_search(cid, id, generation, std::nullopt);
}

p2p::Task<void> run_source_hub_ticker(std::shared_ptr<SourceHub> hub) {
  const auto timers = hub->timers();
  for (;;) {
    auto pause = timers->sleep(kHubTickEvery);
    co_await std::move(pause);
    hub->tick();
  }
}

p2p::Receiver<ProviderSearchReport> request_dht_providers(SwarmCommandSender& commands, const std::string& cid) {
  auto [listener, reports] = p2p::unbounded_channel<ProviderSearchReport>();
  auto offered = commands.try_send(SwarmCommand{command::FindDownloadProviders{cid, 0, std::move(listener)}});
  if (!offered) {
    spdlog::warn("[DHT] {} búsqueda de proveedores no enviada al hilo de red: {}", truncate_utf8(cid, 16),
                 offered.error().kind == p2p::SendError<SwarmCommand>::Kind::Full ? "cola llena" : "cola cerrada");
  }
  // `reports` is a structured binding, which a return does not move implicitly, hence the explicit
  // move.
  return std::move(reports);
}

std::vector<std::string> format_peer_list(const std::vector<p2p::PeerId>& peers) {
  std::vector<std::string> labels;
  labels.reserve(peers.size());
  for (const auto& peer : peers) labels.push_back(core::peer_short(peer));
  return labels;
}

std::string collect_peer_short_labels(const std::vector<std::pair<p2p::PeerId, p2p::Duration>>& found) {
  std::string joined;
  for (const auto& [peer, after] : found) {
    if (!joined.empty()) joined += ", ";
    joined += core::peer_short(peer) + "@" + std::to_string(whole_ms(after));
  }
  return joined;
}

// Without a summary the duration falls back to `since_start`. With none, 1500 ms and nothing
// found, the line ends "búsqueda terminada en 1500 ms: 0 proveedor(es) [] · sin resumen del hilo
// de red".
std::string format_dht_search_summary(std::string_view cid,
                                      const std::vector<std::pair<p2p::PeerId, p2p::Duration>>& found,
                                      const std::optional<ProviderQuerySummary>& summary, p2p::Duration since_start) {
  const auto head = fmt::format("[DHT] {} búsqueda terminada en {} ms: {} proveedor(es) [{}] · ", truncate_utf8(cid, 16),
                                whole_ms(summary ? summary->elapsed : since_start), found.size(),
                                collect_peer_short_labels(found));
  if (!summary) return head + "sin resumen del hilo de red";
  return head + fmt::format("{} peticiones, {} respuestas, {} fallos{}", summary->requests, summary->responses,
                            summary->failures, summary->timed_out ? " · timeout" : "");
}

namespace {

/// The first event, or none when the 5 s run out first.
p2p::BoxFuture<std::optional<std::optional<SourceEvent>>> event_or_end(SourceSubscription& subscription,
                                                                        p2p::Sleep& limit) {
  // The two levels of optional differ: an empty outer one means the time ran out, an empty inner
  // one that the event channel closed. An event that is ready wins over the timer.
  return p2p::make_future<std::optional<std::optional<SourceEvent>>>(
      [&](p2p::Context& cx) -> p2p::Poll<std::optional<std::optional<SourceEvent>>> {
        auto event = subscription.events.poll_recv(cx);
        if (event.is_ready()) return std::optional<std::optional<SourceEvent>>(event.take());
        if (limit.poll(cx).is_ready()) return std::optional<std::optional<SourceEvent>>();
        return p2p::pending;
      });
}

void add_unique(std::vector<p2p::PeerId>& providers, const p2p::PeerId& peer) {
  if (std::find(providers.begin(), providers.end(), peer) == providers.end()) providers.push_back(peer);
}

}  // namespace

// The result of `start_search` is ignored, so the watch listens whether or not this call began a
// search. Time running out, a closed channel or an event other than Found all end the wait, and
// the report is sent in each case, with whatever was gathered.
p2p::Task<void> source_watch_task(std::shared_ptr<SourceHub> hub, std::string cid, std::string text, bool background,
                                  p2p::Sender<ProviderReport> lane) {
  (void)hub->start_search(cid, background, kWatchMinInterval);
  std::vector<p2p::PeerId> providers;
  {
    // The inner scope drops the subscription and the timer before the report is sent.
    auto subscription = hub->subscribe(cid);
    auto limit = hub->timers()->sleep(kWatchFor);
    for (bool listening = true; listening;) {
      auto next = event_or_end(subscription, *limit);
      auto event = co_await std::move(next);
      if (!event || !*event) break;
      const auto* found = std::get_if<source_event::Found>(&**event);
      if (!found) break;
      // A skipped peer does not count as the first provider: the watch goes on, under the same 5 s
      // limit.
      if (hub->peer_skipped(cid, found->peer)) continue;
      add_unique(providers, found->peer);
      // The burst already queued goes with the first provider; nothing more is awaited.
      while (auto queued = subscription.events.try_recv()) {
        const auto* more = std::get_if<source_event::Found>(&*queued);
        if (!more) break;
        if (!hub->peer_skipped(cid, more->peer)) add_unique(providers, more->peer);
      }
      listening = false;
    }
  }
  (void)lane.try_send(ProviderReport{std::move(cid), std::move(text), std::move(providers)});
}

}  // namespace corvetail::app::downloads
