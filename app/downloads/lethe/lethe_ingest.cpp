/*
 * A single task, run_ingest, takes requests one at a time, admits or drops each, waits for a
 * permit and hands the request to a spawned worker. While it waits for a permit it reads neither
 * queue, so they fill up and further offers are turned down at the door. Settings, tables,
 * counters and the permits' way back live in one IngestShared, owned jointly by the task, its
 * statistics task and the workers. The statistics task stops by itself once run_ingest has ended.
 */
#include "app/downloads/lethe/lethe_ingest.hpp"

#include <spdlog/spdlog.h>

#include "app/downloads/lethe/fragment_worker.hpp"
#include "core/media/lethe_shards.hpp"
#include "core/store/blocklist.hpp"
#include "core/store/lethe_fragments.hpp"
#include "core/store/lethe_retractions.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app::downloads {
namespace {

constexpr auto kIngestStatsEvery = std::chrono::seconds(60);

/// The next request, a waiting notice before a local one; none once either queue is closed.
p2p::BoxFuture<std::optional<IngestRequest>> next_request(p2p::Receiver<IngestRequest>& notices,
                                                          p2p::Receiver<IngestRequest>& local) {
  return p2p::make_future<std::optional<IngestRequest>>(
      [&notices, &local](p2p::Context& cx) -> p2p::Poll<std::optional<IngestRequest>> {
        // Polling the notices first is what gives them precedence. The local queue is polled only
        // when no notice is ready, so by the time this answers pending both queues have seen the
        // context and either can wake the task. Both receivers are borrowed and must outlive the
        // future.
        auto notice = notices.poll_recv(cx);
        if (notice.is_ready()) return notice.take();
        auto found = local.poll_recv(cx);
        if (found.is_ready()) return found.take();
        return p2p::pending;
      });
}

p2p::BoxFuture<bool> next_permit(p2p::Receiver<std::monostate>& permits) {
  return p2p::make_future<bool>([&permits](p2p::Context& cx) -> p2p::Poll<bool> {
    auto permit = permits.poll_recv(cx);
    if (permit.is_pending()) return p2p::pending;
    // A token means a permit, and a closed channel gives false.
    return permit.take().has_value();
  });
}

/// The first prefix of the list whose shard holds the id; "" at width 0.
std::optional<std::string> matching_prefix(const LetheSettings& settings, const std::string& cid) {
  if (settings.shard_bits == 0) return std::string();
  for (const auto& prefix : settings.shard_prefixes) {
    if (core::shard_prefix_matches(prefix, cid, settings.shard_bits)) return prefix;
  }
  // With a width above 0 and no prefixes yet nothing matches and the request is dropped, whereas
  // in_lethe_shard counts everything as inside in that case.
  return std::nullopt;
}

// What admission hands on to the worker. The prefix and width are those read at admission, so a
// settings change meanwhile doesn't mix old and new; the reservation is empty when there is no
// quota.
struct AdmittedRequest {
  std::optional<core::QuotaReservation> reservation;
  std::string shard_prefix;
  std::uint8_t shard_bits = 0;
};

/// The checks before a permit, in their order; none when the request is dropped (counted).
std::optional<AdmittedRequest> admit_request(IngestShared& shared, const IngestRequest& request) {
  auto& counters = *shared.counters;
  const auto& parts = shared.parts;
  // The length is checked before the id reaches any table or query; this drop moves no counter.
  if (request.cid.empty() || request.cid.size() > kIngestCidMax) return std::nullopt;
  const auto settings = parts.settings->get();
  // The comma raises the counter first and then returns nullopt; the drops below do the same.
  if (!settings.enabled) return ++counters.disabled, std::nullopt;
  auto prefix = matching_prefix(settings, request.cid);
  if (!prefix) return ++counters.shard, std::nullopt;
  if (shared.tables->cooling(request.cid, parts.timers->now())) return ++counters.cooldown, std::nullopt;
  auto& store = *parts.store;
  if (core::has_lethe_fragment(store, request.cid)) return ++counters.have, std::nullopt;
  // Asked only when a peer made the offer, for the record is looked up by id and peer together; a
  // request without a hint passes.
  if (request.peer_hint && core::is_retraction_verified(store, request.cid, request.peer_hint->to_bytes())) {
    return ++counters.retracted, std::nullopt;
  }
  if (core::is_hash_blocked(store, request.cid)) return ++counters.blocked, std::nullopt;
  AdmittedRequest admitted{std::nullopt, std::move(*prefix), settings.shard_bits};
  if (parts.quota) {
    if (parts.quota->stopped()) return ++counters.purge, std::nullopt;
    // The size given with the request wins over one learned earlier; with neither, the quota is
    // asked with no size.
    auto size = request.size_hint ? request.size_hint : shared.tables->learned_size(request.cid);
    auto reservation = parts.quota->try_reserve(size);
    if (!reservation) return ++counters.quota, std::nullopt;
    admitted.reservation.emplace(std::move(*reservation));
  }
  // Comes last because a successful enter must be matched by a leave: a check after it could drop
  // the request with its id still marked, and later requests for it would be turned away as
  // duplicates. On a duplicate the reservation made above ends with `admitted`.
  if (!shared.tables->enter(request.cid)) return ++counters.inflight_dup, std::nullopt;
  return admitted;
}

p2p::Task<void> ingest_stats_task(std::shared_ptr<const IngestShared> shared, std::weak_ptr<const void> running) {
  for (;;) {
    auto waiting = shared->parts.timers->sleep(kIngestStatsEvery);
    co_await std::move(waiting);
    // run_ingest holds the only strong reference, so this expires when its frame ends; the task
    // sees it after its current sleep, up to 60 s later.
    if (running.expired()) co_return;
    // The counters are read one by one while workers run, so one line's figures may be slightly
    // out of step with each other. With 5 permits held it shows permits=7.
    const auto& c = *shared->counters;
    spdlog::info(
        "[LETHE-INGEST-STATS] spawned={} stored={} failed={} nospace={} | drops: disabled={} shard={} cooldown={} "
        "have={} inflight_dup={} quota={} purge={} retracted={} blocked={} | in_flight={} permits={}",
        c.spawned.load(), c.stored.load(), c.failed.load(), c.nospace.load(), c.disabled.load(), c.shard.load(),
        c.cooldown.load(), c.have.load(), c.inflight_dup.load(), c.quota.load(), c.purge.load(), c.retracted.load(),
        c.blocked.load(), shared->tables->in_flight(), kIngestPermits - c.permits_held.load());
  }
}

p2p::Task<void> run_ingest(std::shared_ptr<IngestShared> shared, p2p::Receiver<IngestRequest> notices,
                           p2p::Receiver<IngestRequest> local, p2p::Receiver<std::monostate> permits) {
  // Only its lifetime matters, not the number in it.
  auto running = std::make_shared<int>(0);
  shared->parts.spawn(p2p::boxed(ingest_stats_task(shared, running)));
  for (;;) {
    auto waiting = next_request(notices, local);
    auto request = co_await std::move(waiting);
    if (!request) co_return;
    auto admitted = admit_request(*shared, *request);
    if (!admitted) continue;
    // The request is already admitted here, so its in-flight mark and its reservation are held
    // through the wait.
    auto permitting = next_permit(permits);
    if (!co_await std::move(permitting)) co_return;
    ++shared->counters->permits_held;
    ++shared->counters->spawned;
    shared->parts.spawn(run_fragment_worker({std::move(*request), IngestPermit(shared),
                                             std::move(admitted->reservation), std::move(admitted->shard_prefix),
                                             admitted->shard_bits, shared}));
  }
}

}  // namespace

bool IngestTables::cooling(const std::string& cid, p2p::Instant now) {
  std::lock_guard lock(cooldown_mutex_);
  bool cooling = false;
  if (auto found = cooldown_.find(cid); found != cooldown_.end()) {
    // At 599 s the id still cools; at exactly 600 s it doesn't, and its entry goes.
    cooling = now - found->second < kIngestCooldown;
    if (!cooling) cooldown_.erase(found);
  }
  // The sweep walks the whole map under the lock, so it is left until the table is large; entries
  // still cooling survive it, and the table can stay above the limit.
  if (cooldown_.size() > kIngestCooldownPruneAbove) {
    std::erase_if(cooldown_, [now](const auto& entry) { return now - entry.second >= kIngestCooldown; });
  }
  return cooling;
}

void IngestTables::cool(const std::string& cid, p2p::Instant now) {
  std::lock_guard lock(cooldown_mutex_);
  // A new failure overwrites the old time, so the 600 s start again.
  cooldown_[cid] = now;
}

std::optional<std::uint64_t> IngestTables::learned_size(const std::string& cid) {
  std::lock_guard lock(learned_mutex_);
  auto found = learned_.find(cid);
  if (found == learned_.end()) return std::nullopt;
  return found->second;
}

void IngestTables::learn(const std::string& cid, std::uint64_t size) {
  std::lock_guard lock(learned_mutex_);
  // Tested before the insert: with 8,192 sizes one more is added, and the next call clears all
  // 8,193 and keeps just its own. The loss costs only a size guess for requests that bring none.
  if (learned_.size() > kIngestLearnedSizesMax) learned_.clear();
  learned_[cid] = size;
}

bool IngestTables::enter(const std::string& cid) {
  std::lock_guard lock(in_flight_mutex_);
  // Test and mark are one step under the lock, so of two callers with the same id only one gets
  // true.
  return in_flight_.insert(cid).second;
}

void IngestTables::leave(const std::string& cid) {
  std::lock_guard lock(in_flight_mutex_);
  in_flight_.erase(cid);
}

std::size_t IngestTables::in_flight() const {
  std::lock_guard lock(in_flight_mutex_);
  return in_flight_.size();
}

LetheIngest start_lethe_ingest(IngestParts parts) {
  auto [notices_tx, notices_rx] = p2p::channel<IngestRequest>(kIngestNoticeQueue);
  auto [local_tx, local_rx] = p2p::channel<IngestRequest>(kIngestLocalQueue);
  auto [permits_tx, permits_rx] = p2p::channel<std::monostate>(kIngestPermits);
  // The channel has room for exactly these tokens, so no send fails for lack of room. Taking a
  // token out is taking a permit.
  for (std::size_t i = 0; i < kIngestPermits; ++i) (void)permits_tx.try_send(std::monostate{});
  auto shared = std::make_shared<IngestShared>(IngestShared{.parts = std::move(parts), .permits_back = std::move(permits_tx)});
  // Copies the counters and tables out while `shared` is still held here; it is moved away below.
  LetheIngest ingest{{std::move(notices_tx), std::move(local_tx)}, shared->counters, shared->tables};
  // Copied first, since the next statement gives `shared` to the task.
  auto spawn = shared->parts.spawn;
  spawn(p2p::boxed(run_ingest(std::move(shared), std::move(notices_rx), std::move(local_rx), std::move(permits_rx))));
  return ingest;
}

bool offer_ingest_request(p2p::Sender<IngestRequest>& queue, IngestRequest request) {
  return queue.try_send(std::move(request)).has_value();
}

}  // namespace corvetail::app::downloads
