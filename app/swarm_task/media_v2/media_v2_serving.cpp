/*
 * Answers one peer's META or CHUNK request from the object's file on disk or, failing that, from
 * the whole object the gate can supply. A job runs through serve_job, which calls the serve for
 * its kind of request and posts the reply to the network loop together with the channel. When the
 * gate takes the job to wait for a rebuild, the serve returns nothing and the same job runs once
 * more later. That second run has no callback to leave, so it must end in a reply.
 */
#include "app/swarm_task/media_v2/media_v2_serving.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "app/program/log_text.hpp"
#include "app/swarm_task/messages/media_files.hpp"
#include "core/media/lethe_roots.hpp"
#include "core/media/media_paths.hpp"
#include "core/store/media_index.hpp"
#include "p2p/core/log_budget.hpp"

namespace corvetail::app::swarm_task {

namespace {

constexpr std::size_t kLogCidBytes = 16;

// A peer chooses what it asks and how often (thousands a minute): every line of a serve stays
// within its budget.
p2p::LogBudget missing_meta_log{"[MEDIA-V2]", "META request for an object not held"};
p2p::LogBudget served_meta_log{"[MEDIA-V2]", "META served"};
p2p::LogBudget unreadable_chunk_log{"[MEDIA-V2]", "chunk request for an object not held"};
p2p::LogBudget fallback_chunk_log{"[MEDIA-V2]", "chunk served from its HLS source"};
// META and CHUNK refusals draw on this one budget.
p2p::LogBudget blocked_log{"[CONTENT-FILTER]", "refused media v2 serve of a blocked object"};

// The result is a view and not a copy, so it is meant for use within the log call, while the cid
// is alive.
std::string_view log_cid(std::string_view cid) { return truncate_utf8(cid, kLogCidBytes); }

// Folders and the recorded path; a store that cannot answer leaves the default folders.
core::MediaLookup media_lookup(const MediaV2ServeParts& parts, const std::string& cid) {
  // Starts from the default media folder and no recorded path, so the early return without a store
  // still gives a usable lookup.
  core::MediaLookup lookup{parts.data_folder, core::media_dir(parts.data_folder, std::nullopt), cid, std::nullopt};
  if (!parts.store) return lookup;
  lookup.media_root = media_folder(*parts.store, parts.data_folder);
  if (auto recorded = core::get_media_path(*parts.store, cid)) lookup.relative_path = std::move(*recorded);
  return lookup;
}

std::optional<Bytes> fallback_object(const MediaV2ServeParts& parts, const core::MediaLookup& lookup) {
  return parts.gate->whole_object({parts.store, parts.data_folder, lookup.media_root, lookup.cid});
}

/// Whether the serve leaves its answer to `again`, after a rebuild the fallback runs for it.
bool waits_for_rebuild(const MediaV2ServeParts& parts, const std::string& cid, const p2p::PeerId& asker,
                       ServeAgain& again) {
  // An empty `again` ends the test before the gate is asked. On true the gate has the callback and
  // the caller must return no answer; on false the caller answers at once. Either way `again` has
  // been given up and is not to be used afterwards.
  return again && parts.gate->when_rebuilt(cid, asker, std::move(again));
}

// A missing MIME type marks a META that cannot be answered from disk, whatever the size says.
struct Meta {
  std::uint64_t size = 0;
  std::optional<std::string> mime;
};

Meta meta_on_disk(const core::MediaLookup& lookup) {
  auto size = core::media_file_size(lookup);
  if (!size) return {};
  return {*size, core::recorded_media_mime(lookup)};
}

}  // namespace

std::optional<core::MediaV2Response> serve_media_v2_meta(const MediaV2ServeParts& parts, const std::string& cid,
                                                         const p2p::PeerId& peer, ServeAgain again) {
  if (parts.filter->is_cid_blocked(cid)) {
    if (blocked_log.allow()) {
      spdlog::warn("[CONTENT-FILTER] Refusing to serve blocked CID {} (v2 meta) to {}", log_cid(cid), peer.to_base58());
    }
    return core::MediaV2Error{"not found"};
  }
  const auto lookup = media_lookup(parts, cid);
  auto meta = meta_on_disk(lookup);
  // The test is on the MIME type and not on the size. A file of 500 bytes without a recorded type
  // goes to the fallback, while an empty file with a type skips it and ends as "not found" below.
  if (!meta.mime) {
    // Drops the size of the untyped file, so that size and type come from the same source.
    meta = {};
    if (auto whole = fallback_object(parts, lookup)) {
      meta = {whole->size(), "video/mp4"};
    } else if (waits_for_rebuild(parts, cid, peer, again)) {
      return std::nullopt;
    }
  }
  if (!meta.mime || meta.size == 0) {
    if (missing_meta_log.allow()) {
      spdlog::warn("[MEDIA-V2] Peer {} requested META for {} but we don't have it", peer.to_base58(), log_cid(cid));
    }
    return core::MediaV2Error{"not found"};
  }
  // With no file on disk, as when the fallback alone supplied the object, `file` is empty and the
  // answer says the object is not from a fragment.
  const auto file = core::locate_media_file(lookup);
  const bool in_lethe = file && core::is_lethe_fragment_file(parts.data_folder, cid, *file);
  if (in_lethe) parts.lethe_hits->note_served();
  if (served_meta_log.allow()) {
    spdlog::info("[MEDIA-V2] Serving META for {} ({} bytes, from={}) to {}", log_cid(cid), meta.size,
                 in_lethe ? "lethe" : "media", peer.to_base58());
  }
  return core::MediaV2Meta{meta.size, std::move(*meta.mime), in_lethe};
}

std::optional<core::MediaV2Response> serve_media_v2_chunk(const MediaV2ServeParts& parts,
                                                          const core::MediaV2ChunkRequest& chunk,
                                                          const p2p::PeerId& peer, ServeAgain again) {
  if (parts.filter->is_cid_blocked(chunk.cid)) {
    if (blocked_log.allow()) {
      spdlog::warn("[CONTENT-FILTER] Refusing to serve blocked CID {} (v2 chunk) to {}", log_cid(chunk.cid),
                   peer.to_base58());
    }
    return core::MediaV2Error{"not found"};
  }
  const auto lookup = media_lookup(parts, chunk.cid);
  const char* via = "disk";
  auto data = core::read_media_range(lookup, chunk.offset, chunk.length);
  if (!data) {
    auto whole = fallback_object(parts, lookup);
    // The rebuild is asked for only after the gate had no whole object to give, so an object
    // already at hand is served without waiting.
    if (!whole && waits_for_rebuild(parts, chunk.cid, peer, again)) return std::nullopt;
    if (!whole) {
      if (unreadable_chunk_log.allow()) {
        spdlog::warn("[MEDIA-V2] Chunk read failed for {} (no disk + no HLS source)", log_cid(chunk.cid));
      }
      return core::MediaV2Error{"read error: not available"};
    }
    if (fallback_chunk_log.allow()) {
      spdlog::info("[MEDIA-V2] chunk {}+{} for {} via HLS fallback (fuente={} bytes)", chunk.offset, chunk.length,
                   log_cid(chunk.cid), whole->size());
    }
    // Cuts the asked range to the object. Of 1000 bytes, offset 900 with length 200 gives start
    // 900 and end 1000, so 100 bytes; offset 1500 gives 1000 and 1000, so an empty chunk. Clamping
    // the start first keeps both iterators below within the object and the end from falling before
    // the start.
    const std::uint64_t start = std::min<std::uint64_t>(chunk.offset, whole->size());
    const std::uint64_t end = std::min<std::uint64_t>(whole->size(), start + chunk.length);
    data = Bytes(whole->begin() + static_cast<std::ptrdiff_t>(start), whole->begin() + static_cast<std::ptrdiff_t>(end));
    via = "hls";
  }
  spdlog::debug("[MEDIA-V2] Serving CHUNK {}+{} (req_len={}, via={}) for {} to {}", chunk.offset, data->size(),
                chunk.length, via, log_cid(chunk.cid), peer.to_base58());
  // The offset goes back as asked, even when the start was clamped, because a requester that
  // checks as matches() does refuses a chunk with another offset.
  return core::MediaV2Chunk{chunk.offset, std::move(*data)};
}

namespace {

// The first serve may wait for a rebuild; the second, after it, answers with what there is.
void serve_job(const MediaV2ServeParts& parts, std::shared_ptr<MediaV2ServeJob> job, NetLoopEventSender loop_events,
               std::shared_ptr<const p2p::TimerSource> clock, bool first) {
  // Stays empty on the second serve, which is what limits a job to one wait.
  ServeAgain again;
  if (first) {
    // Captures copies, since the callback may run after this call has returned. std::function
    // needs copyable captures, and a shared_ptr to the job is copyable whatever the job holds.
    again = [parts, job, loop_events, clock] {
      parts.spawn([parts, job, loop_events, clock] { serve_job(parts, job, loop_events, clock, false); });
    };
  }
  const auto* chunk = std::get_if<core::MediaV2ChunkRequest>(&job->request);
  // The cid is copied because the job must stay whole for a possible second serve.
  std::string cid = chunk ? chunk->cid : std::get<core::MediaV2MetaRequest>(job->request).cid;
  auto reply = chunk ? serve_media_v2_chunk(parts, *chunk, job->peer, std::move(again))
                     : serve_media_v2_meta(parts, cid, job->peer, std::move(again));
  // The gate now holds the callback and with it the job, so nothing may be moved out of the job
  // before this point. Once there is a reply, the channel and peer are moved into it; received_at
  // is still the first admission, so time spent waiting for a rebuild counts as part of the
  // request's age.
  if (!reply) return;
  (void)loop_events.try_send(NetLoopEvent{loop_event::MediaV2Reply{std::move(cid), std::move(*reply), job->received_at,
                                                                   clock->now(), std::move(job->channel),
                                                                   std::move(job->peer), chunk != nullptr}});
}

}  // namespace

void run_media_v2_serving(const MediaV2ServeParts& parts, MediaV2ServeJob job, NetLoopEventSender loop_events,
                          std::shared_ptr<const p2p::TimerSource> clock) {
  serve_job(parts, std::make_shared<MediaV2ServeJob>(std::move(job)), std::move(loop_events), std::move(clock), true);
}

}  // namespace corvetail::app::swarm_task
