#include "app/downloads/completion/hash_repair.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "app/downloads/part_writer/part_writer_meta.hpp"
#include "app/downloads/partial/chunk_bitmap.hpp"
#include "app/downloads/partial/partial_meta.hpp"
#include "app/program/log_text.hpp"
#include "core/history/history_settings.hpp"
#include "core/media/object_names.hpp"
#include "core/platform/atomic_file.hpp"

namespace corvetail::app::downloads {
namespace {

namespace fs = std::filesystem;

struct SenderTally {
  ChunkOrigin sender;
  std::vector<std::uint64_t> chunks;  // ascending
};

/// Every sender of the file with its chunks, in order of their first chunk.
std::vector<SenderTally> tally_senders(const ChunkOrigins& origins) {
  std::vector<SenderTally> tallies;
  for (std::uint64_t index = 0; index < origins.size(); ++index) {
    auto found = std::find_if(tallies.begin(), tallies.end(), [&](const auto& t) { return t.sender == origins[index]; });
    if (found == tallies.end()) found = tallies.insert(tallies.end(), SenderTally{origins[index], {}});
    found->chunks.push_back(index);
  }
  return tallies;
}

/// Whether another source than `sender` can bring its chunks.
bool refetchable(const ChunkOrigin& sender, const std::vector<p2p::PeerId>& sources) {
  return std::any_of(sources.begin(), sources.end(), [&](const auto& peer) { return sender != peer; });
}

std::string sender_text(const ChunkOrigin& sender) {
  return sender ? core::peer_short(*sender) : std::string("origen desconocido");
}

/// The side record with `chunks` no longer held; the ".part" keeps their bytes until the new
/// ones are written over them.
Result<void> clear_recorded_chunks(const fs::path& meta_path, const std::vector<std::uint64_t>& chunks) {
  auto bytes = core::read_small_file(meta_path, kPartialMetaFileMax);
  if (!bytes) return tl::unexpected(bytes.error());
  auto meta = read_partial_meta(ByteView(*bytes));
  if (!meta) return tl::unexpected(meta.error());
  auto held = partial_meta_chunks(*meta, meta_path);
  for (const auto index : chunks) {
    if (index < held.size()) held[index] = 0;
  }
  meta->bitmap_hex = core::bitmap_to_hex(held);
  meta->bytes_received = bitmap_bytes_received(held, meta->total_size, meta->chunk_size.value_or(kChunkSize));
  return save_part_writer_meta(meta_path, write_partial_meta(*meta));
}

}  // namespace

ChunkOrigins merge_chunk_origins(const ChunkOrigins& from_writer, const std::optional<HashRepair>& earlier) {
  ChunkOrigins merged = from_writer;
  if (!earlier || earlier->origins.size() != merged.size()) return merged;
  for (std::size_t index = 0; index < merged.size(); ++index) {
    if (!merged[index]) merged[index] = earlier->origins[index];
  }
  return merged;
}

RepairStep plan_repair_round(HashRepair& repair, const std::vector<p2p::PeerId>& sources) {
  // A round that ends in another failed hash clears its suspect: what it sent agrees with what
  // the others sent in its place, as far as the file can tell.
  repair.round_running = false;
  const auto tallies = tally_senders(repair.origins);
  if (tallies.size() == 1 && tallies.front().sender) return RepairStep{tallies.front().sender, {}};
  const SenderTally* next = nullptr;
  for (const auto& tally : tallies) {
    const bool suspected = std::find(repair.suspected.begin(), repair.suspected.end(), tally.sender) !=
                           repair.suspected.end();
    if (suspected || !refetchable(tally.sender, sources)) continue;
    if (!next || tally.chunks.size() > next->chunks.size()) next = &tally;
  }
  if (!next) return RepairStep{};
  repair.round_running = true;
  repair.suspect = next->sender;
  repair.suspected.push_back(next->sender);
  return RepairStep{std::nullopt, next->chunks};
}

bool start_hash_repair(const DownloadJob& job, const ChunkOrigins& writer_origins, ObjectDoubts& doubts) {
  const auto short_cid = swarm_task::truncate_utf8(job.cid, 16);
  auto repair = doubts.repair(job.cid).value_or(HashRepair{});
  repair.origins = merge_chunk_origins(writer_origins, repair);
  auto step = plan_repair_round(repair, job.sources);
  if (!step.refetch.empty()) {
    if (auto cleared = clear_recorded_chunks(job.meta_path, step.refetch); !cleared) {
      spdlog::error("[MEDIA-SWARM] {} no se pudo preparar su reparación ({}): se empieza de cero", short_cid,
                    cleared.error().message);
      doubts.forget_repair(job.cid);
      delete_partial_files(job);
      return false;
    }
    spdlog::warn("[MEDIA-SWARM] {} no casa con su hash: sus {} trozo(s) de {} se piden a las demás fuentes", short_cid,
                 step.refetch.size(), sender_text(repair.suspect));
    doubts.set_repair(job.cid, std::move(repair));
    return true;
  }
  doubts.forget_repair(job.cid);
  delete_partial_files(job);
  if (step.marked) {
    doubts.mark_peer(job.cid, *step.marked, "todo el archivo era suyo y no casa con su hash");
    return true;
  }
  // Every sender was suspected in turn and the file never verified: the size it was fetched at
  // may be the wrong one.
  doubts.note_size_failed(job.cid, job.total_size);
  const bool another_size = doubts.size_disputed(job.cid);
  spdlog::warn("[MEDIA-SWARM] {} no casa con su hash tras probar cada fuente: se empieza de cero{}", short_cid,
               another_size ? " con otro tamaño" : "");
  return another_size;
}

}  // namespace corvetail::app::downloads
