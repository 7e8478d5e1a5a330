/*
 * Asks the network for an object ahead of its use and answers the questions callers settle before
 * doing so. The request is a coroutine that takes one cid to the recent holders, then to a hinted
 * peer or the stored senders, then to a broadcast, and reaches the background lane last. The
 * remaining functions are synchronous and work on the lanes, records and download state reached
 * through the fetch context. The test for a playable start compares the byte ranges in a
 * download's record with its chunk map.
 */
#include "app/commands/media/on_demand/prefetch.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "app/commands/media/on_demand/media_senders.hpp"
#include "app/downloads/download_parts.hpp"
#include "app/downloads/part_writer/part_writer.hpp"
#include "app/downloads/part_writer/part_writer_registry.hpp"
#include "app/downloads/partial/chunk_bitmap.hpp"
#include "app/downloads/partial/partial_meta.hpp"
#include "app/program/log_text.hpp"
#include "core/media/object_names.hpp"

namespace corvetail::app {
namespace {

using swarm_task::truncate_utf8;

bool has_peer(const std::vector<p2p::PeerId>& peers, const p2p::PeerId& peer) {
  return std::find(peers.begin(), peers.end(), peer) != peers.end();
}

// The opening bracket makes the size 1, so a larger size means an entry is already there and a
// comma is due. An empty list gives [].
std::string quoted_peer_ids(const std::vector<p2p::PeerId>& peers) {
  std::string text = "[";
  for (const auto& peer : peers) text += (text.size() > 1 ? ", \"" : "\"") + swarm_task::peer_id_short(peer) + "\"";
  return text + "]";
}

/// What `partial_start_ready` reads of a download's record.
struct StartView {
  std::uint64_t total_size = 0;
  std::uint64_t chunk_size = 1;
  std::vector<std::uint8_t> chunks;
  downloads::ByteRanges start_ranges;
};

// An open writer's record wins over the file on disk: if that writer has no start ranges, the
// answer is empty at once and the file is not tried.
std::optional<StartView> start_view(const std::filesystem::path& part_path) {
  if (auto live = downloads::part_writer_status(*downloads::part_writer_registry(), part_path)) {
    if (!live->start_ranges) return std::nullopt;
    return StartView{live->total_size, std::max<std::uint64_t>(live->chunk_size, 1), live->written, *live->start_ranges};
  }
  auto meta_path = part_path;
  // Appends to the last path component without a separator, so a name ending in ".part" ends in
  // ".partmeta".
  meta_path += "meta";
  std::ifstream in(meta_path, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto meta = downloads::read_partial_meta(std::string_view(text));
  if (!meta || !meta->bitmap_hex || !meta->start_ranges) return std::nullopt;
  // A recorded chunk size of 0 becomes 1, because partial_start_ready divides by it; an absent one
  // falls back to kChunkSize.
  const std::uint64_t chunk = meta->chunk_size ? std::max<std::uint64_t>(*meta->chunk_size, 1) : downloads::kChunkSize;
  return StartView{meta->total_size, chunk,
                   downloads::decode_chunk_bitmap(*meta->bitmap_hex, downloads::chunk_count(meta->total_size, chunk)),
                   *meta->start_ranges};
}

}  // namespace

p2p::Task<void> prefetch_request(MediaFetchContext context, FetchAccount account, std::string cid,
                                 std::optional<p2p::PeerId> hint) {
  const std::string_view short_cid = truncate_utf8(cid, 16);
  const auto lanes = context.lanes();
  spdlog::info("[PREFETCH] Requesting {} via V1 (background)", short_cid);
  const auto holders = context.state.recent_media_holders(cid);
  for (const auto& holder : holders) {
    auto asking = lanes->request_media_from_peer(holder, {cid});
    co_await std::move(asking);
  }
  std::vector<p2p::PeerId> targets;
  // A hint replaces the store lookup altogether.
  if (hint) {
    targets.push_back(*hint);
  } else {
    auto looking_up = media_senders_async(account.store, cid, account.own);
    targets = co_await std::move(looking_up);
  }
  std::vector<p2p::PeerId> asked;
  for (const auto& target : targets) {
    // The first loop already asked the holders, so a target among them is not asked twice.
    if (has_peer(holders, target)) continue;
    auto asking = lanes->request_media_from_peer(target, {cid});
    co_await std::move(asking);
    asked.push_back(target);
  }
  if (!hint && !asked.empty()) {
    spdlog::info("[PREFETCH] {} pedido directo al autor (BD): {} remitente(s) {}", short_cid, asked.size(),
                 quoted_peer_ids(asked));
  }
  auto broadcasting = context.state.request_media_from_all(cid);
  co_await std::move(broadcasting);
  if (lanes->lethe_holder_known(cid)) {
    spdlog::info("[PREFETCH] {} also queued to chunked scheduler (lethe shard known)", short_cid);
    // With no target, the account's own id fills the request's peer. The front target may be a
    // holder skipped above, since targets keeps them.
    lanes->background(LaneRequest{targets.empty() ? account.own : targets.front(), cid});
  }
}

void request_head_start(const MediaFetchContext& context, const std::string& cid, const std::optional<p2p::PeerId>& hint,
                        const p2p::PeerId& own) {
  // A refused registration ends the call before anything is logged or queued.
  if (!context.state.downloads->head_starts->head_start_request(cid)) return;
  spdlog::info("[ARRANQUE] {} pedido (precarga)", truncate_utf8(cid, 16));
  context.lanes()->background(LaneRequest{hint.value_or(own), cid});
}

bool left_for_user(const MediaFetchContext& context, std::string_view cid) {
  return context.state.downloads->lanes.kept_from_background->contains(cid);
}

bool foreground_active(const MediaFetchContext& context) {
  const p2p::Instant now = context.now();
  const auto& records = context.records();
  return records.player.any_active(now) || records.gestures.any_younger_than(kGestureBusyFor, now) ||
         context.lanes()->seeking();
}

bool partial_start_ready(const std::filesystem::path& data_folder, std::string_view cid) {
  const auto view = start_view(core::part_file_path(data_folder, cid));
  if (!view || view->start_ranges.empty()) return false;
  for (const auto& [start, end] : view->start_ranges) {
    // An empty range asks for nothing and is skipped, while one running past the total size makes
    // the whole answer false.
    if (start >= end) continue;
    if (end > view->total_size) return false;
    // Range ends are exclusive, hence end - 1: with chunks of 100 bytes, the range 150 to 300
    // needs chunks 1 and 2, not 3. A chunk beyond the end of the map counts as missing.
    for (std::uint64_t chunk = start / view->chunk_size; chunk <= (end - 1) / view->chunk_size; ++chunk) {
      if (chunk >= view->chunks.size() || view->chunks[chunk] == 0) return false;
    }
  }
  return true;
}

}  // namespace corvetail::app
