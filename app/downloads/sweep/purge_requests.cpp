#include "app/downloads/sweep/purge_requests.hpp"

#include <spdlog/spdlog.h>

#include "app/downloads/part_writer/part_writer_registry.hpp"
#include "app/downloads/partial/chunk_bitmap.hpp"
#include "app/downloads/scheduler_cid.hpp"
#include "app/program/log_text.hpp"
#include "app/state/cid_set.hpp"
#include "core/media/object_names.hpp"

namespace corvetail::app::downloads {
namespace fs = std::filesystem;

namespace {

/// 0 when it cannot be measured.
std::uint64_t part_length(const fs::path& part) {
  std::error_code error;
  const auto measured = fs::file_size(part, error);
  return error ? 0 : measured;
}

/// A download a lane holds: only its live writer deletes the files now (a preparation without
/// one may still be making them), refusing the chunks the lane still brings until the lane drops
/// the download at its next look.
std::uint64_t purge_held_part_files(const fs::path& account, std::string_view cid, PartWriterRegistry& writers,
                                    p2p::Instant give_up) {
  const auto part = core::part_file_path(account, cid);
  const auto size = part_length(part);
  return part_writer_purge(writers, part, give_up) == PurgeOutcome::PurgeStarted ? size : 0;
}

}  // namespace

std::uint64_t remove_part_files(const fs::path& account, std::string_view cid, PartWriterRegistry& writers) {
  const auto part = core::part_file_path(account, cid);
  const auto size = part_length(part);
  switch (part_writer_begin_purge(writers, part)) {
    case PurgeOutcome::PurgeStarted: return size;
    case PurgeOutcome::BeingVerified: return 0;
    case PurgeOutcome::NoWriter: break;
  }
  std::error_code removed;
  const bool deleted = fs::remove(part, removed) && !removed;
  std::error_code ignored;
  fs::remove(partmeta_path(account, cid), ignored);
  return deleted ? size : 0;
}

bool PurgeRequests::record(std::string_view cid, p2p::Instant now) {
  if (!is_scheduler_cid(cid)) return false;
  std::lock_guard lock(mutex_);
  requested_.insert_or_assign(std::string(cid), now);
  return true;
}

bool PurgeRequests::contains(std::string_view cid) const {
  std::lock_guard lock(mutex_);
  return requested_.contains(cid);
}

void PurgeRequests::forget(std::string_view cid) {
  std::lock_guard lock(mutex_);
  if (auto found = requested_.find(cid); found != requested_.end()) requested_.erase(found);
}

bool PurgeRequests::recent(std::string_view cid, p2p::Instant now) const {
  std::lock_guard lock(mutex_);
  auto found = requested_.find(cid);
  return found != requested_.end() && now - found->second <= kPurgeRequestLife;
}

std::uint64_t PurgeRequests::purge_if_requested(std::string_view cid, const fs::path& account,
                                                PartWriterRegistry& writers, p2p::Instant now) {
  std::lock_guard lock(mutex_);
  auto found = requested_.find(cid);
  if (found == requested_.end()) return 0;
  const auto asked = found->second;
  requested_.erase(found);
  if (now - asked > kPurgeRequestLife) return 0;
  const auto bytes = remove_part_files(account, cid, writers);
  if (bytes != 0) {
    spdlog::info("[MEDIA-PURGE] {} purgada por petición ({} bytes)", swarm_task::truncate_utf8(cid, 16), bytes);
  }
  return bytes;
}

std::uint64_t cancel_downloads_matching(PurgeRequests& purges, CidSet& cancels, const CidSet& downloading,
                                        const CidSet& express, const fs::path& account, const std::vector<std::string>& cids,
                                        PartWriterRegistry& writers, p2p::Instant now) {
  std::uint64_t freed = 0;
  // One wait for them all: a disk that hangs holds the answer 2 s, however many it stops.
  const auto give_up = writers.clock->now() + kPurgeWaitMax;
  for (const auto& cid : cids) {
    if (!purges.record(cid, now)) continue;
    cancels.insert(cid);
    // No account open yet: no partial file of it exists, and a relative path would name the
    // working folder's.
    if (account.empty()) continue;
    const bool held = downloading.contains(cid) || express.contains(cid);
    freed += held ? purge_held_part_files(account, cid, writers, give_up) : remove_part_files(account, cid, writers);
  }
  return freed;
}

}  // namespace corvetail::app::downloads
