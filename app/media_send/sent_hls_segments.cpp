#include "app/media_send/sent_hls_segments.hpp"

#include <spdlog/spdlog.h>

#include "core/crypto/media_object.hpp"
#include "core/media/hls_plan.hpp"
#include "core/store/media_keys.hpp"
#include "p2p/util/hex.hpp"

namespace corvetail::app {
namespace {

struct SealedPiece {
  std::string cid;
  std::string key_hex;
  std::string plain_sha256;
};

SealedPiece seal_into_cache(ByteView plain, MediaPeerCache& cache) {
  core::SealedMedia sealed = core::encrypt_convergent(plain);
  SealedPiece piece{core::media_cid(sealed.sealed), std::move(sealed.key_hex), hex_encode(sealed.plain_digest)};
  std::lock_guard lock(cache.mutex);
  cache.cache.put(piece.cid, std::move(sealed.sealed));
  return piece;
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

SentHlsPieces seal_hls_pieces(core::SqliteStore& store, ByteView plain, MediaPeerCache& cache) {
  std::vector<SealedPiece> segments;
  auto plan = core::build_hls_plan(plain, [&](Bytes segment) { segments.push_back(seal_into_cache(segment, cache)); });
  if (!plan) {
    spdlog::warn("[HLS] Segmentation failed: {}", plan.error().message);
    return {};
  }
  const SealedPiece init = seal_into_cache(plan->init, cache);
  SentHlsPieces out;
  out.init_cid = init.cid;
  out.init_key = init.key_hex;
  (void)core::upsert_media_key(store, init.cid, init.key_hex, init.plain_sha256, 1);
  for (const SealedPiece& piece : segments) {
    (void)core::upsert_media_key(store, piece.cid, piece.key_hex, piece.plain_sha256, 1);
    out.segment_cids.push_back(piece.cid);
    out.segment_keys.push_back(piece.key_hex);
  }
  out.manifest = std::move(plan->playlist);
  replace_all(out.manifest, "init_" + plan->init_hash + ".mp4", "init_" + init.cid + ".mp4");
  for (std::size_t i = 0; i < plan->segment_hashes.size() && i < segments.size(); ++i) {
    replace_all(out.manifest, "seg_" + plan->segment_hashes[i] + ".m4s", "seg_" + segments[i].cid + ".m4s");
  }
  spdlog::info("[HLS] Video segmented+sealed in-memory: {} segments, manifest {} bytes (no disk write)",
               out.segment_cids.size(), out.manifest.size());
  return out;
}

}  // namespace corvetail::app
