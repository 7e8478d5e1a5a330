/*
 * Runs the node's own lookups: QueryTable::poll asks its queries in turn for their next step and
 * returns at the first one that has a peer to contact, has finished or has timed out. The request
 * to send is built by to_request from the query's kind, and outcomes are fed back through
 * on_success and on_failure, which advance the lookup and the counters. A query that leaves the
 * table is handed over by value, and its result is then taken out with one of the into_result
 * calls.
 */
#include "p2p/protocols/kad/query.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "p2p/core/program_fault.hpp"
#include "p2p/util/overloaded.hpp"

namespace corvetail::p2p::kad {

std::optional<Duration> QueryStats::duration(Instant now) const {
  // A query that poll has not yet reached has no start and so no duration; a running one is
  // measured up to `now`.
  if (!start) return std::nullopt;
  return (end ? *end : now) - *start;
}

// Counters add up, and the span runs from the earlier start to the later end. Phases of 0 to 4 s
// and 5 to 9 s merge into 9 s, the gap included.
QueryStats QueryStats::merge(const QueryStats& second) const {
  QueryStats out;
  out.requests = requests + second.requests;
  out.success = success + second.success;
  out.failure = failure + second.failure;
  if (start && second.start) {
    out.start = std::min(*start, *second.start);
  } else {
    // At most one side is set here, so this takes whichever exists, or stays empty.
    out.start = start ? start : second.start;
  }
  if (end && second.end) {
    out.end = std::max(*end, *second.end);
  } else {
    out.end = end ? end : second.end;
  }
  return out;
}

ProgressStep ProgressStep::next() const {
  if (last) program_fault("assertion failed: !self.last");
  // The sum is 0 only when the unsigned count wraps at its maximum.
  if (count + 1 == 0) program_fault("Adding 1 not to result in 0.");
  return {count + 1, false};
}

// With a factor of 20, Majority gives 11 and All gives 20. AtLeast 25 is capped to 20, as a larger
// quorum could not be met by that many peers.
std::size_t Quorum::eval(std::size_t replication_factor) const {
  switch (kind) {
    case Kind::One: return 1;
    case Kind::Majority: return replication_factor / 2 + 1;
    case Kind::All: return replication_factor;
    case Kind::AtLeast: return std::min(at_least, replication_factor);
  }
  return 1;
}

void Query::hold_request(PeerId peer, HandlerIn request) {
  // Requests are appended at the back, so the front is the oldest; making room first keeps the
  // list within the bound.
  if (pending_requests_.size() >= kMaxPendingRequestsPerQuery) {
    spdlog::debug("Query {} holds {} requests for unconnected peers; dropping the oldest", id_.value,
                  kMaxPendingRequestsPerQuery);
    pending_requests_.erase(pending_requests_.begin());
  }
  pending_requests_.emplace_back(std::move(peer), std::move(request));
}

LookupStep Query::next(Instant now) {
  LookupStep step = std::visit(Overloaded{
                                   [&](FixedPeersLookup& lookup) { return lookup.next(); },
                                   [&](auto& lookup) { return lookup.next(now); },
                               },
                               lookup_);
  // Only a contact counts as a request; waiting and finishing leave the statistics alone.
  if (step.kind == LookupStep::Kind::Contact) ++stats_.requests;
  return step;
}

bool Query::on_success(const PeerId& peer, const std::vector<PeerId>& closer_peers) {
  // A fixed list of peers never grows, so the closer peers matter only to the other two lookups.
  const bool taken = std::visit(Overloaded{
                                    [&](FixedPeersLookup& lookup) { return lookup.on_success(peer); },
                                    [&](auto& lookup) { return lookup.on_success(peer, closer_peers); },
                                },
                                lookup_);
  // Only answers the lookup accepts are counted, because num_pending subtracts them from the
  // requests in unsigned arithmetic.
  if (taken) ++stats_.success;
  return taken;
}

bool Query::on_failure(const PeerId& peer) {
  const bool taken = std::visit([&](auto& lookup) { return lookup.on_failure(peer); }, lookup_);
  if (taken) ++stats_.failure;
  return taken;
}

bool Query::try_finish(const std::vector<PeerId>& peers) {
  // Disjoint paths decide from the named peers and report back themselves; the other lookups end
  // at once, whichever peers are named.
  if (auto* disjoint = std::get_if<DisjointPathsLookup>(&lookup_)) return disjoint->finish_paths(peers);
  finish();
  return true;
}

void Query::finish() {
  std::visit([](auto& lookup) { lookup.finish(); }, lookup_);
}

bool Query::is_finished() const {
  return std::visit([](const auto& lookup) { return lookup.is_finished(); }, lookup_);
}

std::vector<PeerId> Query::into_result() && {
  return std::visit([](auto& lookup) { return std::move(lookup).into_result(); }, lookup_);
}

std::vector<std::pair<PeerId, std::vector<Multiaddr>>> Query::into_result_with_addresses() && {
  std::vector<std::pair<PeerId, std::vector<Multiaddr>>> out;
  // Taken out before the query is given up as an rvalue in the loop below.
  auto addresses = std::move(peer_addresses_);
  for (auto& peer : std::move(*this).into_result()) {
    auto found = addresses.find(peer);
    // A peer with no learnt addresses stays in the result with an empty list.
    std::vector<Multiaddr> learnt;
    if (found != addresses.end()) learnt = std::move(found->second);
    out.emplace_back(std::move(peer), std::move(learnt));
  }
  return out;
}

// The kind also encodes the phase: while `announce` or `store` is empty, the query is still
// looking for the closest peers and sends FindNode; once set, it sends the actual announcement or
// record.
HandlerIn Query::to_request(const PeerId& local_peer_id) const {
  (void)local_peer_id;
  return std::visit(
      Overloaded{
          [&](const query_kind::Bootstrap& k) -> HandlerIn { return handler_in::FindNodeReq{k.peer.to_bytes(), id_}; },
          [&](const query_kind::GetClosestPeers& k) -> HandlerIn { return handler_in::FindNodeReq{k.key, id_}; },
          [&](const query_kind::GetProviders& k) -> HandlerIn { return handler_in::GetProvidersReq{k.key, id_}; },
          [&](const query_kind::AddProvider& k) -> HandlerIn {
            if (!k.announce) return handler_in::FindNodeReq{k.key, id_};
            return handler_in::AddProvider{
                k.key, KadPeer{k.announce->provider_id, k.announce->addresses, KadConnectionType::Connected}, id_};
          },
          [&](const query_kind::GetRecord& k) -> HandlerIn { return handler_in::GetRecord{k.key, id_}; },
          [&](const query_kind::PutRecord& k) -> HandlerIn {
            if (!k.store) return handler_in::FindNodeReq{k.record.key, id_};
            return handler_in::PutRecord{k.record, id_};
          },
      },
      kind_);
}

QueryId QueryTable::add_closest(const KeyHash& target, const std::vector<TableKey<PeerId>>& known, QueryKind kind) {
  const QueryId id = next_query_id();
  continue_closest(id, target, known, std::move(kind));
  return id;
}

void QueryTable::continue_closest(QueryId id, const KeyHash& target, const std::vector<TableKey<PeerId>>& known,
                                  QueryKind kind) {
  const LookupSettings lookup{settings_.parallelism, settings_.replication_factor, std::chrono::seconds(10)};
  Query::Lookup walk = settings_.disjoint_paths ? Query::Lookup(DisjointPathsLookup(lookup, target, known))
                                                : Query::Lookup(ClosestPeersLookup(lookup, target, known));
  // Overwrites any query still held under this id, along with its statistics and held requests.
  queries_.insert_or_assign(id, Query(id, std::move(walk), std::move(kind)));
}

void QueryTable::continue_fixed(QueryId id, std::vector<PeerId> peers, QueryKind kind) {
  // emplace would silently keep the old query and discard the new phase, so an id still in the
  // table stops the program.
  if (queries_.contains(id)) program_fault("assertion failed: !self.queries.contains_key(&id)");
  queries_.emplace(id, Query(id, FixedPeersLookup(std::move(peers), settings_.replication_factor), std::move(kind)));
}

// Null when the id is unknown or its query has already left the table. The pointer survives other
// insertions, but not the removal of its query by poll.
Query* QueryTable::get(QueryId id) {
  auto found = queries_.find(id);
  return found == queries_.end() ? nullptr : &found->second;
}

QueryTableEvent QueryTable::poll(Instant now) {
  if (queries_.empty()) return {QueryTableEvent::Kind::Idle};
  for (auto it = queries_.begin(); it != queries_.end(); ++it) {
    Query& query = it->second;
    // The clock starts at the first poll that reaches the query, not when it was added. A next
    // phase is a new Query and gets the full time-out again.
    if (!query.stats().start) query.stats().start = now;
    LookupStep step = query.next(now);
    if (step.kind == LookupStep::Kind::Contact) {
      return {QueryTableEvent::Kind::Request, &query, std::move(step.peer), std::nullopt};
    }
    const bool finished = step.kind == LookupStep::Kind::Finished;
    // Finishing wins over timing out. With the default of 60 s, a query polled at exactly 60 s is
    // already out of time.
    const bool timed_out = !finished && now - *query.stats().start >= settings_.query_timeout;
    if (!finished && !timed_out) continue;
    // Moved out before the erase, which destroys the table's element and leaves `query` and `it`
    // unusable; the function returns without touching them again.
    Query removed = std::move(query);
    queries_.erase(it);
    removed.stats().end = now;
    return {finished ? QueryTableEvent::Kind::Finished : QueryTableEvent::Kind::TimedOut, nullptr, std::nullopt,
            std::move(removed)};
  }
  // Queries exist but none can act now, unlike Idle, which means the table is empty.
  return {QueryTableEvent::Kind::Waiting};
}

}  // namespace corvetail::p2p::kad
