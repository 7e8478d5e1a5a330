/*
 * Counts the request in the peer's rate window, then sends it to the META or the CHUNK checks,
 * which return a refusal or nothing. Only the rate refusals set over_rate, which makes the
 * exchange hand the answer to its delayed refusals instead of sending it at once.
 */
#include "app/swarm_task/media_v2/media_v2_admission.hpp"

#include <spdlog/spdlog.h>

#include "core/media/object_names.hpp"
#include "p2p/core/log_budget.hpp"

namespace corvetail::app::swarm_task {

namespace {

constexpr std::uint32_t kMetaFloodLogEvery = 120;

// Every flooding peer has its 120th counts, and new peer ids cost nothing.
p2p::LogBudget flood_log{"[RATE-LIMIT]", "media v2 flood"};

// For refusals that the rate window did not cause, which the exchange answers immediately.
MediaV2Refusal refused(std::string text) { return {std::move(text), false}; }

// The first 16 bytes when they end on a character boundary, else the whole id: the id has
// not been checked yet and may be anything a peer sent.
std::string_view chunk_log_cid(std::string_view cid) {
  // A byte of the form 10xxxxxx continues a UTF-8 character, so a cut before it would split one.
  // With a two-byte "é" on bytes 15 and 16, cid[16] is 0xA9 and the whole id is kept.
  if (cid.size() > 16 && (static_cast<unsigned char>(cid[16]) & 0xC0) != 0x80) return cid.substr(0, 16);
  return cid;
}

std::optional<MediaV2Refusal> admit_meta(const p2p::PeerId& peer, const core::MediaV2MetaRequest& meta,
                                         std::uint32_t count) {
  if (count > kMediaV2RateLimit) {
    // The first count that can log is 6120, the first multiple of 120 above the limit of 6000.
    if (count % kMetaFloodLogEvery == 0 && flood_log.allow()) {
      spdlog::warn("[RATE-LIMIT] {} flooding V2 media ({} reqs/60s) — answering error", peer.to_base58(), count);
    }
    return MediaV2Refusal{"rate limited", true};
  }
  if (!core::is_piece_id(meta.cid)) {
    spdlog::debug("[MEDIA-V2] META de {} con un identificador que no es de pieza ({} bytes)", peer.to_base58(),
                  meta.cid.size());
    return refused("not found");
  }
  return std::nullopt;
}

std::optional<MediaV2Refusal> admit_chunk(const p2p::PeerId& peer, const core::MediaV2ChunkRequest& chunk,
                                          std::uint32_t count) {
  if (count > kMediaV2RateLimit) return MediaV2Refusal{"rate limited", true};
  // A length of exactly 4 MiB (4194304) is admitted. The offset is not looked at here.
  if (chunk.length > kMediaV2MaxChunk) {
    spdlog::debug("[MEDIA-V2] Refusing CHUNK {}+{} for {} to {}: over MAX_CHUNK_SIZE", chunk.offset, chunk.length,
                  chunk_log_cid(chunk.cid), peer.to_base58());
    return refused("chunk too large");
  }
  if (!core::is_piece_id(chunk.cid)) {
    spdlog::debug("[MEDIA-V2] trozo de {} con un identificador que no es de pieza ({} bytes)", peer.to_base58(),
                  chunk.cid.size());
    return refused("not found");
  }
  return std::nullopt;
}

}  // namespace

std::optional<MediaV2Refusal> admit_media_v2_request(MediaRateWindow& window, const p2p::PeerId& peer,
                                                     const core::MediaV2Request& request, p2p::Instant now) {
  // Counted before any check, so refused requests also use up the window.
  const std::uint32_t count = window.count_request(peer, now);
  if (const auto* meta = std::get_if<core::MediaV2MetaRequest>(&request)) return admit_meta(peer, *meta, count);
  return admit_chunk(peer, std::get<core::MediaV2ChunkRequest>(request), count);
}

}  // namespace corvetail::app::swarm_task
