#pragma once
// One admitted fragment: fetched within its time limit (300 s, or 2 MiB a second of the
// announced size up to 1,800 s), its announced size committed against the quota before the
// first chunk, its SHA-256 checked against the id, renamed into the Lethe root and recorded;
// then the interface is told and the offering peer attested. A worker that gives up puts the
// id on cool-down; a size the quota refused on arrival is learned for the id's next offer.
// Whatever the outcome, the id leaves the in-flight set and the permit goes back. The disk work
// (writing and hashing each chunk, the check, flush, rename and row) runs where the ingest's
// `disk` sends it, one job of a worker at a time, while the worker holds its permit: twelve at
// most in flight, and a fragment is told stored only once its job has made it durable.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "app/downloads/lethe/lethe_ingest.hpp"

namespace corvetail::app::downloads {

/// What the ingest and all its workers share.
struct IngestShared {
  IngestParts parts;
  std::shared_ptr<IngestCounters> counters = std::make_shared<IngestCounters>();
  std::shared_ptr<IngestTables> tables = std::make_shared<IngestTables>();
  /// Where a worker's permit goes back to the ingest.
  mutable p2p::Sender<std::monostate> permits_back;
};

/// A permit held; released (handed back to the ingest) when dropped.
class IngestPermit {
 public:
  explicit IngestPermit(std::shared_ptr<const IngestShared> shared) : shared_(std::move(shared)) {}
  IngestPermit(IngestPermit&&) noexcept = default;
  IngestPermit& operator=(IngestPermit&&) = delete;
  ~IngestPermit();

 private:
  std::shared_ptr<const IngestShared> shared_;
};

struct FragmentJob {
  IngestRequest request;
  IngestPermit permit;
  std::optional<core::QuotaReservation> reservation;
  std::string shard_prefix;
  std::uint8_t shard_bits = 0;
  std::shared_ptr<const IngestShared> shared;
};

/// 300 s without a size, else size / 2 MiB seconds within 300..1,800 s.
std::chrono::seconds fragment_time_limit(std::optional<std::uint64_t> size_hint);

p2p::BoxFuture<void> run_fragment_worker(FragmentJob job);

}  // namespace corvetail::app::downloads
