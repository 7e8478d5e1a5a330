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

// Seals each piece and puts it into the cache: the init always (no piece plays without it), the
// segments in order while the budget lasts.
class PieceSealer {
 public:
  PieceSealer(MediaPeerCache& cache, std::uint64_t budget) : cache_(cache), budget_(budget) {}

  SealedPiece seal_init(Bytes piece) { return seal(std::move(piece), true); }
  SealedPiece seal_segment(Bytes piece) { return seal(std::move(piece), false); }

 private:
  // The piece is sealed in place and its tag kept apart: only a piece that goes to the cache is
  // copied into a buffer that holds both, so a long segment is never held twice.
  SealedPiece seal(Bytes piece, bool always) {
    const core::Sha256Digest digest = core::sha256(piece);
    core::ConvergentSealer sealer(digest);
    sealer.update(piece, piece.data());
    const auto tag = sealer.finish();
    SealedPiece sealed{hex_encode(core::sha256(piece, tag)), sealer.key_hex(), hex_encode(digest)};
    const std::uint64_t sealed_size = piece.size() + tag.size();
    if (always || (budget_ > 0 && sealed_size <= budget_)) {
      budget_ -= std::min(budget_, sealed_size);
      piece.reserve(sealed_size);
      piece.insert(piece.end(), tag.begin(), tag.end());
      std::lock_guard lock(cache_.mutex);
      cache_.cache.put(sealed.cid, std::move(piece));
    } else {
      budget_ = 0;  // a later, smaller segment is of no use without this one
    }
    return sealed;
  }

  MediaPeerCache& cache_;
  std::uint64_t budget_;
};

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

SentHlsPieces seal_hls_pieces(core::SqliteStore& store, std::uint64_t size, const core::RangeRead& read,
                              std::uint64_t index_read_cap, MediaPeerCache& cache, std::uint64_t cache_budget) {
  PieceSealer sealer(cache, cache_budget);
  std::vector<SealedPiece> segments;
  auto plan = core::build_hls_plan(size, read, index_read_cap,
                                   [&](Bytes segment) { segments.push_back(sealer.seal_segment(std::move(segment))); });
  if (!plan) {
    spdlog::warn("[HLS] Segmentation failed: {}", plan.error().message);
    return {};
  }
  const SealedPiece init = sealer.seal_init(std::move(plan->init));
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

SentHlsPieces seal_hls_pieces(core::SqliteStore& store, ByteView plain, MediaPeerCache& cache) {
  return seal_hls_pieces(store, plain.size(), core::memory_range_read(plain), UINT64_MAX, cache);
}

}  // namespace corvetail::app
