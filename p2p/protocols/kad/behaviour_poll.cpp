// The behaviour's poll: the periodic jobs and the automatic bootstrap, then the queued
// commands, routing-table promotions and the query table, one command per call.
#include <spdlog/spdlog.h>

#include "p2p/core/program_fault.hpp"
#include "p2p/protocols/kad/behaviour.hpp"
#include "p2p/util/overloaded.hpp"

namespace corvetail::p2p::kad {
namespace {

// Takes the list by value so that the ids and address vectors can be moved into the result instead
// of copied; the order handed in is kept.
std::vector<PeerInfo> peer_infos(std::vector<std::pair<PeerId, std::vector<Multiaddr>>> peers) {
  std::vector<PeerInfo> out;
  for (auto& [peer, addresses] : peers) out.push_back(PeerInfo{std::move(peer), std::move(addresses)});
  return out;
}

}  // namespace

// Starts the first of a put's two phases, the search for the peers closest to the key. The nullopt
// in PutRecord marks that phase: on_query_finished sees it and starts the storing phase. The
// target is computed first because the record, and its key with it, is then moved into the query.
void Behaviour::start_put(Record record, std::size_t quorum, query_kind::PutReason reason) {
  const auto target = table_key_of_record(record.key);
  auto known = table_.closest_keys(target.hash, config_.replication_factor, now());
  queries_.add_closest(target.hash, known, query_kind::PutRecord{std::move(record), quorum, std::nullopt, reason});
}

// Turns due republishing and replication work into queries. Each job starts at most kJobBatchLimit
// of them per call, and with no capacity left the jobs are not even polled.
void Behaviour::run_jobs(Context& cx, Instant at) {
  // The sizes are unsigned, so a table above the ceiling has to give zero here; a plain
  // subtraction would wrap to a huge capacity.
  std::size_t capacity = queries_.size() > kJobQueryCeiling ? 0 : kJobQueryCeiling - queries_.size();
  if (provider_job_) {
    const std::size_t batch = std::min(kJobBatchLimit, capacity);
    for (std::size_t i = 0; i < batch; ++i) {
      auto record = provider_job_->poll(cx, store_, at);
      if (!record) {
        capacity -= i;
        break;
      }
      const auto target = table_key_of_record(record->key);
      auto known = table_.closest_keys(target.hash, config_.replication_factor, at);
      // The nullopt again marks the search phase; the announcement itself follows in
      // on_query_finished. The Republish reason selects the RepublishProvider outcome instead of
      // StartProviding.
      queries_.add_closest(target.hash, known,
                           query_kind::AddProvider{std::move(record->key), std::nullopt,
                                                   query_kind::ProvideReason::Republish});
    }
  }
  if (record_job_) {
    const std::size_t batch = std::min(kJobBatchLimit, capacity);
    for (std::size_t i = 0; i < batch; ++i) {
      auto record = record_job_->poll(cx, store_, at);
      if (!record) break;
      // A record published by this node ends in a RepublishRecord event, while one with another
      // publisher is replicated and ends in a log line only.
      const auto reason = record->publisher == local_peer_id_ ? query_kind::PutReason::Republish
                                                              : query_kind::PutReason::Replicate;
      // The quorum is the full replication factor, so with a factor of 20 a republish that 19
      // peers stored is reported as QuorumFailed.
      start_put(std::move(*record), config_.replication_factor, reason);
    }
  }
}

// The time is read once, so that the jobs and the query time-outs of one call are judged against
// the same instant. A ready command is returned without registering the waker, so the caller has
// to poll again until it gets pending.
Poll<Behaviour::Command> Behaviour::poll(Context& cx) {
  const Instant at = now();
  run_jobs(cx, at);
  // A bootstrap that cannot start is only logged; the rest of the call goes on as usual.
  if (bootstrap_schedule_.poll_due(cx)) {
    if (auto started = bootstrap(); !started) {
      spdlog::warn("Failed to trigger bootstrap: {}", started.error().to_string());
    }
  }
  for (;;) {
    // Queued commands go out before promotions, and the queries are advanced only when there is
    // neither.
    if (!queued_events_.empty()) {
      Command command = std::move(queued_events_.front());
      queued_events_.pop_front();
      return command;
    }
    if (auto promotion = table_.take_promotion()) {
      auto range = bucket_range_of_peer(promotion->promoted.key);
      // A key without a bucket range is the local node's own, which must not be in the table, so
      // this counts as a broken invariant and not as an error to report.
      if (!range) program_fault("Self to never be applied from pending.");
      std::optional<PeerId> old_peer;
      // A promotion need not evict anyone: if the bucket regained room while the newcomer waited,
      // old_peer stays empty.
      if (promotion->evicted) old_peer = promotion->evicted->key.source;
      return Command(Command::GenerateEvent{kad_event::RoutingUpdated{
          promotion->promoted.key.source, true, promotion->promoted.addresses, *range, std::move(old_peer)}});
    }
    // Drains the query table until nothing can move at this instant. Requests are dispatched
    // without leaving the loop, so one call can start many of them although it returns a single
    // command.
    for (;;) {
      QueryTableEvent event = queries_.poll(at);
      if (event.kind == QueryTableEvent::Kind::Idle || event.kind == QueryTableEvent::Kind::Waiting) break;
      if (event.kind == QueryTableEvent::Kind::Request) {
        on_request_due(*event.query, *event.peer);
        continue;
      }
      const bool finished = event.kind == QueryTableEvent::Kind::Finished;
      spdlog::trace("{} query={}", finished ? "Query finished" : "Query timed out", event.removed->id().value);
      // The query has already left the table and is handed over by value. An empty result means
      // that it continues with a further phase under the same id, or that it was a replication,
      // which reports no event; the loop then takes the next query.
      auto produced = finished ? on_query_finished(std::move(*event.removed))
                               : on_query_timed_out(std::move(*event.removed));
      if (produced) return Command(Command::GenerateEvent{std::move(*produced)});
    }
    // Commands queued while the queries were drained are picked up by another turn of the outer
    // loop. Returning pending with a filled queue would leave them lying until some unrelated
    // wake-up.
    if (queued_events_.empty()) {
      waker_.register_waker(cx);
      return pending;
    }
  }
}

// Hands a query's request to a connected peer at once, or parks it until the peer has been
// dialled. It produces no command of its own, which is why poll ignores the result.
std::optional<Behaviour::Command> Behaviour::on_request_due(Query& query, const PeerId& peer) {
  HandlerIn request = query.to_request(local_peer_id_);
  if (const auto* provide = std::get_if<query_kind::AddProvider>(&query.kind()); provide && provide->announce) {
    // Announcements get no answer: the peer counts as answered once asked.
    query.on_success(peer, {});
  }
  if (connected_peers_.contains(peer)) {
    notify(peer, NotifyTarget::any(), std::move(request));
  } else if (peer != local_peer_id_) {
    // The request is held before the dial is queued, so the query already has it when a connection
    // comes up. A request to the local peer is neither held nor dialled.
    query.hold_request(peer, std::move(request));
    queue_dial(peer);
  }
  return std::nullopt;
}

// Turns a completed query into its closing event or its next phase. The id and stats are copied
// first because the arms consume the query. Each k refers into that same query, so whatever an arm
// needs from k has to be taken out before std::move(query) is used.
std::optional<KadEvent> Behaviour::on_query_finished(Query query) {
  const QueryId id = query.id();
  const QueryStats stats = query.stats();
  return std::visit(
      Overloaded{
          [&](query_kind::Bootstrap&) -> std::optional<KadEvent> { return on_bootstrap_step(std::move(query), false); },
          [&](query_kind::GetClosestPeers& k) -> std::optional<KadEvent> {
            ProgressStep step = k.step;
            // The last flag tells the receiver that no further event follows for this id.
            step.last = true;
            Bytes key = std::move(k.key);
            auto peers = peer_infos(std::move(query).into_result_with_addresses());
            return kad_event::OutboundQueryProgressed{
                id, outcome::GetClosestPeers{GetClosestPeersOk{std::move(key), std::move(peers)}}, stats, step};
          },
          [&](query_kind::GetProviders& k) -> std::optional<KadEvent> {
            ProgressStep step = k.step;
            step.last = true;
            auto closest = std::move(query).into_result();
            return kad_event::OutboundQueryProgressed{
                id, outcome::GetProviders{FinishedWithNoAdditionalProvider{std::move(closest)}}, stats, step};
          },
          [&](query_kind::AddProvider& k) -> std::optional<KadEvent> {
            // Without announce state only the search has ended. The peers it found become the
            // fixed list of a second query that keeps the id and sends them the announcement; the
            // search stats travel along.
            if (!k.announce) {
              query_kind::AddProvider next{std::move(k.key),
                                           query_kind::ProvideAnnounce{local_peer_id_, announced_addresses(false), stats},
                                           k.reason};
              queries_.continue_fixed(id, std::move(query).into_result(), std::move(next));
              return std::nullopt;
            }
            // Merging adds the search phase back in, so the event covers the whole operation and
            // not just the announcing.
            const QueryStats merged = k.announce->find_stats.merge(stats);
            AddProviderOk ok{std::move(k.key)};
            if (k.reason == query_kind::ProvideReason::Publish) {
              return kad_event::OutboundQueryProgressed{id, outcome::StartProviding{std::move(ok)}, merged,
                                                        ProgressStep::first_and_last()};
            }
            return kad_event::OutboundQueryProgressed{id, outcome::RepublishProvider{std::move(ok)}, merged,
                                                      ProgressStep::first_and_last()};
          },
          [&](query_kind::GetRecord& k) -> std::optional<KadEvent> {
            ProgressStep step = k.step;
            step.last = true;
            // The closest peers are reported only when no record turned up; after a find, the
            // closing event carries the cache candidates instead.
            if (k.record_found) {
              return kad_event::OutboundQueryProgressed{
                  id, outcome::GetRecord{FinishedWithNoAdditionalRecord{std::move(k.cache_candidates)}}, stats, step};
            }
            Bytes key = std::move(k.key);
            auto closest = std::move(query).into_result();
            return kad_event::OutboundQueryProgressed{
                id, outcome::GetRecord{GetRecordNotFound{std::move(key), std::move(closest)}}, stats, step};
          },
          [&](query_kind::PutRecord& k) -> std::optional<KadEvent> {
            // The storing phase starts with an empty success list. The next kind has to be
            // complete before into_result consumes the query, because the record is moved out of
            // it.
            if (!k.store) {
              query_kind::PutRecord next{std::move(k.record), k.quorum, query_kind::PutStore{{}, stats}, k.reason};
              queries_.continue_fixed(id, std::move(query).into_result(), std::move(next));
              return std::nullopt;
            }
            const QueryStats merged = k.store->find_stats.merge(stats);
            std::variant<PutRecordOk, PutRecordError> result = PutRecordOk{k.record.key};
            // Only now is the quorum judged: with a quorum of 3, two stored copies give
            // QuorumFailed with those two peers listed, and three give PutRecordOk. A quorum of 0
            // cannot fail.
            if (k.store->success.size() < k.quorum) {
              result = PutRecordError{PutRecordError::Kind::QuorumFailed, k.record.key, k.store->success, k.quorum};
            }
            switch (k.reason) {
              case query_kind::PutReason::Publish:
                return kad_event::OutboundQueryProgressed{id, outcome::PutRecord{std::move(result)}, merged,
                                                          ProgressStep::first_and_last()};
              case query_kind::PutReason::Republish:
                return kad_event::OutboundQueryProgressed{id, outcome::RepublishRecord{std::move(result)}, merged,
                                                          ProgressStep::first_and_last()};
              case query_kind::PutReason::Replicate:
                spdlog::debug("Record replicated key={}", as_text(k.record.key));
                // Replication has no outcome for the caller, so poll moves on to the next query.
                return std::nullopt;
            }
            return std::nullopt;
          },
      },
      query.kind());
}

// Closes a query whose time ran out. Unlike a completed one, a put or provide that expires during
// its search does not go on to the second phase; only a bootstrap can continue, with its next
// target.
std::optional<KadEvent> Behaviour::on_query_timed_out(Query query) {
  const QueryId id = query.id();
  const QueryStats stats = query.stats();
  return std::visit(
      Overloaded{
          [&](query_kind::Bootstrap&) -> std::optional<KadEvent> { return on_bootstrap_step(std::move(query), true); },
          [&](query_kind::GetClosestPeers& k) -> std::optional<KadEvent> {
            ProgressStep step = k.step;
            step.last = true;
            Bytes key = std::move(k.key);
            auto peers = peer_infos(std::move(query).into_result_with_addresses());
            return kad_event::OutboundQueryProgressed{
                id, outcome::GetClosestPeers{GetClosestPeersTimeout{std::move(key), std::move(peers)}}, stats, step};
          },
          [&](query_kind::GetProviders& k) -> std::optional<KadEvent> {
            ProgressStep step = k.step;
            step.last = true;
            Bytes key = std::move(k.key);
            auto closest = std::move(query).into_result();
            return kad_event::OutboundQueryProgressed{
                id, outcome::GetProviders{GetProvidersTimeout{std::move(key), std::move(closest)}}, stats, step};
          },
          [&](query_kind::AddProvider& k) -> std::optional<KadEvent> {
            // An expired search and an expired announcement give the same time-out; the receiver
            // cannot tell the phases apart from it.
            AddProviderTimeout timeout{std::move(k.key)};
            if (k.reason == query_kind::ProvideReason::Publish) {
              return kad_event::OutboundQueryProgressed{id, outcome::StartProviding{std::move(timeout)}, stats,
                                                        ProgressStep::first_and_last()};
            }
            return kad_event::OutboundQueryProgressed{id, outcome::RepublishProvider{std::move(timeout)}, stats,
                                                      ProgressStep::first_and_last()};
          },
          [&](query_kind::GetRecord& k) -> std::optional<KadEvent> {
            ProgressStep step = k.step;
            step.last = true;
            return kad_event::OutboundQueryProgressed{id, outcome::GetRecord{GetRecordTimeout{std::move(k.key)}},
                                                      stats, step};
          },
          [&](query_kind::PutRecord& k) -> std::optional<KadEvent> {
            // During the search there is no store state, so the success list is empty; during
            // storing it names the peers that had succeeded before time ran out.
            PutRecordError error{PutRecordError::Kind::Timeout, k.record.key,
                                 k.store ? k.store->success : std::vector<PeerId>{}, k.quorum};
            switch (k.reason) {
              case query_kind::PutReason::Publish:
                return kad_event::OutboundQueryProgressed{id, outcome::PutRecord{std::move(error)}, stats,
                                                          ProgressStep::first_and_last()};
              case query_kind::PutReason::Republish:
                return kad_event::OutboundQueryProgressed{id, outcome::RepublishRecord{std::move(error)}, stats,
                                                          ProgressStep::first_and_last()};
              case query_kind::PutReason::Replicate:
                // The store state tells which phase expired: storing on the found peers, or
                // finding them in the first place, which is logged at the higher level.
                if (k.store) {
                  spdlog::debug("Replicating record failed: {}", error.debug());
                } else {
                  spdlog::warn("Locating closest peers for replication failed: {}", error.debug());
                }
                return std::nullopt;
            }
            return std::nullopt;
          },
      },
      query.kind());
}

// Closes one bootstrap step and starts the next under the same id while targets are left. An
// absent remaining list marks the first step; if that one times out, the list stays absent and the
// bootstrap ends. A time-out in a later step gives up that step's target only.
std::optional<KadEvent> Behaviour::on_bootstrap_step(Query query, bool timed_out) {
  const QueryId id = query.id();
  const QueryStats stats = query.stats();
  auto& kind = std::get<query_kind::Bootstrap>(query.kind());
  ProgressStep step = kind.step;
  const PeerId peer = kind.peer;
  auto remaining = std::move(kind.remaining);
  std::optional<std::uint32_t> num_remaining;
  if (!remaining && !timed_out) {
    // The first step found the local node's neighbours: refresh every bucket farther out than
    // the nearest non-empty one.
    remaining.emplace();
    bool nearest_seen = false;
    // One slot per index, so that a bucket the table does not list counts as empty.
    std::vector<std::size_t> sizes(kBucketCount, 0);
    for (const auto& bucket : table_.buckets(now())) sizes[bucket.index] = bucket.size;
    for (unsigned index = 0; index < kBucketCount; ++index) {
      // The nearest non-empty bucket is itself skipped. If buckets 0 to 249 are empty and 250
      // holds a peer, the targets start at 251; if every bucket is empty, there are none and this
      // step is the last.
      if (!nearest_seen) {
        nearest_seen = sizes[index] > 0;
        continue;
      }
      remaining->push_back(refresh_target(table_.local_key(), index));
    }
  }
  if (remaining) {
    const auto left = static_cast<std::uint32_t>(remaining->size());
    // With five targets left, a completed step reports 5 and a timed-out one reports 4. The check
    // for zero keeps the unsigned count from wrapping.
    num_remaining = timed_out ? (left > 0 ? left - 1 : 0) : left;
  }
  if (remaining && !remaining->empty()) {
    // The target is taken off the list before the list moves into the next step, so no bucket
    // target is looked up twice.
    TableKey<PeerId> target = std::move(remaining->front());
    remaining->erase(remaining->begin());
    auto known = table_.closest_keys(target.hash, config_.replication_factor, now());
    queries_.continue_closest(id, target.hash, known,
                              query_kind::Bootstrap{target.source, std::move(remaining), step.next()});
  } else {
    // This is the one path on which the bootstrap ends, whether by success or time-out. Without
    // on_finished the schedule would go on counting it as running and never become due again.
    step.last = true;
    bootstrap_schedule_.on_finished();
  }
  if (timed_out) {
    return kad_event::OutboundQueryProgressed{id, outcome::Bootstrap{BootstrapTimeout{peer, num_remaining}}, stats,
                                              step};
  }
  // On this path the count has been set, since a completed first step creates the list; value_or
  // only unwraps it.
  return kad_event::OutboundQueryProgressed{id, outcome::Bootstrap{BootstrapOk{peer, num_remaining.value_or(0)}},
                                            stats, step};
}

std::string PutRecordOk::debug() const { return "PutRecordOk { key: " + std::string(as_text(key)) + " }"; }

std::string PutRecordError::debug() const {
  std::string peers;
  // The separator goes in front of every peer but the first, so an empty list prints as [].
  for (const auto& peer : success) peers += (peers.empty() ? "" : ", ") + peer.to_base58();
  return std::string(kind == Kind::QuorumFailed ? "QuorumFailed" : "Timeout") + " { key: " +
         std::string(as_text(key)) + ", success: [" + peers + "], quorum: " + std::to_string(quorum) + " }";
}

}  // namespace corvetail::p2p::kad
