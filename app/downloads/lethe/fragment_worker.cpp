/*
 * Takes one admitted fragment from fetch to a settled outcome. A coroutine fetches it under a
 * timer while CommittedSpace checks each announced size against the quota, then hands the digest
 * check, rename and row to the blocking pool. Each way of ending becomes one FragmentOutcome,
 * which decides whether committed bytes go back and which counter and table change. The job lives
 * in the coroutine's frame throughout, so its permit is released when that frame is destroyed.
 */
#include "app/downloads/lethe/fragment_worker.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "app/program/log_text.hpp"
#include "app/runtime/blocking_pool.hpp"
#include "core/media/lethe_roots.hpp"
#include "core/store/lethe_fragments.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app::downloads {
namespace {

constexpr std::uint64_t kWorkerBytesPerSecond = 2'097'152;
constexpr std::chrono::seconds kWorkerLimitFloor{300};
constexpr std::chrono::seconds kWorkerLimitCeiling{1800};
constexpr const char* kQuotaRefusalReason = "vaciado del aporte en curso o disco bajo el suelo — pieza descartada";

std::string_view ingest_log_prefix(std::string_view cid) { return swarm_task::truncate_utf8(cid, 16); }

// Lengths are compared first because this form of std::equal reads as many characters from `b` as
// `a` has. Letter case is ignored; the cast is needed because std::tolower is undefined for
// negative char values.
bool digest_names_cid(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

/// The bytes this worker counts against the quota: committed once the first peer announced the
/// size, moved when a later peer announces another, given back on any failure after that.
class CommittedSpace {
 public:
  CommittedSpace(std::optional<core::QuotaReservation> reservation, std::shared_ptr<core::LetheQuota> quota)
      : reservation_(std::move(reservation)), quota_(std::move(quota)) {}

  // Without a quota or a reservation nothing is counted and any size fits. Repeating the committed
  // size is accepted without committing it twice.
  SizeVerdict check(std::uint64_t size) {
    if (!quota_ || !reservation_) return SizeVerdict::Fits;
    if (committed_ == size) return SizeVerdict::Fits;
    if (committed_) {
      // The old bytes go back before the new size is requested, so the two never count together:
      // with 10 MiB committed, an announcement of 12 MiB releases 10, then reserves 12. If that
      // fails, `committed_` is already empty and give_back releases nothing more.
      quota_->release(*committed_);
      committed_.reset();
      auto again = quota_->try_reserve(size);
      if (!again) return SizeVerdict::NoRoom;
      reservation_.reset();
      reservation_.emplace(std::move(*again));
    }
    // OverCapacity becomes NoRoom, after which the size is learned; Refused ends in a give-up and
    // a cool-down. `committed_` is set only on success, so bytes that were not committed are never
    // released.
    switch (reservation_->commit(size)) {
      case core::CommitOutcome::Committed:
        committed_ = size;
        return SizeVerdict::Fits;
      case core::CommitOutcome::OverCapacity:
        return SizeVerdict::NoRoom;
      case core::CommitOutcome::Refused:
        break;
    }
    return SizeVerdict::Refused;
  }

  void give_back() {
    if (committed_) quota_->release(*committed_);
    committed_.reset();
  }

 private:
  std::optional<core::QuotaReservation> reservation_;
  std::shared_ptr<core::LetheQuota> quota_;
  // The size this worker has committed; empty before the first commit and after a release.
  std::optional<std::uint64_t> committed_;
};

struct WorkerGaveUp {
  std::string reason;
};
struct NoRoomOnArrival {
  std::uint64_t size = 0;
};
struct WorkerStored {
  std::uint64_t size = 0;
};
using FragmentOutcome = std::variant<WorkerGaveUp, NoRoomOnArrival, WorkerStored>;

// The quota verdict is looked at before the text, because NoRoom must keep its size for
// settle_fragment to learn; the other failures only need a reason to log.
FragmentOutcome outcome_of_failure(FragmentFetchFailure failure) {
  if (failure.refused == SizeVerdict::NoRoom) return NoRoomOnArrival{failure.size};
  if (failure.refused == SizeVerdict::Refused) return WorkerGaveUp{kQuotaRefusalReason};
  return WorkerGaveUp{std::move(failure.text)};
}

/// The fetched bytes checked against the id, flushed, renamed into place and recorded: run on the
/// blocking pool, as each step may wait for the disk. The job owns all it touches (the landing,
/// the store handle, copies of the names), so a node stopped meanwhile frees nothing from under
/// it; it then finishes or, dropped unrun, leaves no file behind. The row comes only after the
/// file is durable in place, so a recorded fragment is always on disk; a landing that did not
/// land has removed its file before the outcome is told.
FragmentOutcome land_and_record(std::shared_ptr<core::FragmentLanding> landing, const core::SqliteStorePtr& store,
                                const std::string& cid, const std::string& mime, const std::string& shard_prefix,
                                std::uint8_t shard_bits) {
  const auto& digest = landing->hex_digest();
  // Compared before the rename, so bytes that do not match the id never reach their final place.
  if (!digest_names_cid(digest, cid)) return WorkerGaveUp{"hash mismatch: got " + digest.substr(0, 16)};
  const std::uint64_t size = landing->size();
  if (auto landed = landing->land(mime); !landed) return WorkerGaveUp{landed.error().message};
  if (auto recorded = core::insert_lethe_fragment(*store, cid, mime, static_cast<std::int64_t>(size), shard_prefix,
                                                  shard_bits);
      !recorded) {
    return WorkerGaveUp{recorded.error().message};
  }
  return WorkerStored{size};
}

p2p::Task<FragmentOutcome> fetch_check_store(FragmentJob& job, CommittedSpace& space) {
  const auto& parts = job.shared->parts;
  const auto& request = job.request;
  const auto limit = fragment_time_limit(request.size_hint);
  const auto root = core::pick_lethe_root(parts.data_folder, request.cid);
  // The limit covers the fetch only; the landing below has no timer. The size callback borrows
  // `space`, which the awaiting coroutine keeps alive in its frame.
  auto fetching = p2p::within(
      fetch_lethe_fragment(parts.source, request.cid, request.peer_hint, root,
                        [&space](std::uint64_t size) { return space.check(size); }, parts.disk),
      parts.timers->sleep(limit));
  auto fetched = co_await std::move(fetching);
  // The result has two layers: an empty outer one means the timer ended first, while an inner
  // error is the fetch's own failure and may carry a quota verdict.
  if (!fetched) co_return WorkerGaveUp{fmt::format("timeout {}s pidiendo la pieza (worker liberado)", limit.count())};
  if (!*fetched) co_return outcome_of_failure(std::move(fetched->error()));
  auto& fragment = **fetched;
  // A mime named in the request wins over the one the fetch reported. The last argument is the
  // outcome used when the job is lost without giving its own.
  auto landing = on_blocking_pool<FragmentOutcome>(
      parts.disk,
      [landing = std::move(fragment.landing), store = parts.store, cid = request.cid,
       mime = request.mime.value_or(fragment.mime), prefix = job.shard_prefix, bits = job.shard_bits]() mutable {
        return land_and_record(std::move(landing), store, cid, mime, prefix, bits);
      },
      FragmentOutcome{WorkerGaveUp{"landing lost before it ended"}});
  auto outcome = co_await std::move(landing);
  co_return outcome;
}

// Each outcome raises exactly one counter. Giving up cools the id down, whereas lack of room
// records the size instead. An attestation needs both a peer hint and an attest callback, so a
// fragment fetched without a hint is stored but attested to nobody.
void settle_fragment(const FragmentJob& job, FragmentOutcome outcome) {
  const auto& shared = *job.shared;
  const auto& request = job.request;
  const auto cid = ingest_log_prefix(request.cid);
  if (auto* gave_up = std::get_if<WorkerGaveUp>(&outcome)) {
    ++shared.counters->failed;
    spdlog::info("[LETHE-INGEST] Skipped {}: {}", cid, gave_up->reason);
    shared.tables->cool(request.cid, shared.parts.timers->now());
  } else if (auto* no_room = std::get_if<NoRoomOnArrival>(&outcome)) {
    ++shared.counters->nospace;
    spdlog::info("[LETHE-INGEST] Descartada {} al aterrizar: {} bytes no caben bajo la cuota (tamaño aprendido para la puerta)",
                 cid, no_room->size);
    shared.tables->learn(request.cid, no_room->size);
  } else {
    const auto size = std::get<WorkerStored>(outcome).size;
    ++shared.counters->stored;
    spdlog::info("[LETHE-INGEST] Stored {} ({} bytes, shard={}/{})", cid, size, job.shard_prefix, job.shard_bits);
    shared.parts.events->emit("lethe-fragment-stored", nlohmann::json{{"cid", request.cid}, {"size", size}}.dump());
    if (!request.peer_hint) {
      spdlog::warn("[LETHE-INGEST-ATTEST] no peer_hint for {}, skipping emit", cid);
    } else if (shared.parts.attest) {
      spdlog::info("[LETHE-INGEST-ATTEST] invoking emit for {} -> {}", cid, request.peer_hint->to_base58());
      shared.parts.attest(request.cid, *request.peer_hint);
    }
  }
}

p2p::Task<void> fragment_worker_task(FragmentJob job) {
  CommittedSpace space(std::move(job.reservation), job.shared->parts.quota);
  auto running = fetch_check_store(job, space);
  auto outcome = co_await std::move(running);
  // Stored bytes stay counted because the fragment now occupies them; any other outcome returns
  // what was committed.
  if (!std::holds_alternative<WorkerStored>(outcome)) space.give_back();
  settle_fragment(job, std::move(outcome));
  // Comes after settling, so the cool-down or learned size is already recorded when the id stops
  // being in flight.
  job.shared->tables->leave(job.request.cid);
}

}  // namespace

// A moved-from permit has a null `shared_`, so moving a job does not release its permit twice. The
// count drops before the message is sent, so an ingest woken by it sees the lower number.
IngestPermit::~IngestPermit() {
  if (!shared_) return;
  --shared_->counters->permits_held;
  (void)shared_->permits_back.try_send(std::monostate{});
}

std::chrono::seconds fragment_time_limit(std::optional<std::uint64_t> size_hint) {
  if (!size_hint || *size_hint == 0) return kWorkerLimitFloor;
  // The minimum is taken on the unsigned value, so the cast cannot overflow. 1 GiB gives 512 s;
  // 100 MiB gives 50 and is raised to 300; 4 GiB gives 2,048 and is cut to 1,800.
  const auto seconds = std::chrono::seconds(static_cast<std::int64_t>(
      std::min<std::uint64_t>(*size_hint / kWorkerBytesPerSecond, kWorkerLimitCeiling.count())));
  return std::clamp(seconds, kWorkerLimitFloor, kWorkerLimitCeiling);
}

p2p::BoxFuture<void> run_fragment_worker(FragmentJob job) { return p2p::boxed(fragment_worker_task(std::move(job))); }

}  // namespace corvetail::app::downloads
