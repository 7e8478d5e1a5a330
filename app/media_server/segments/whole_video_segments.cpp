/*
 * Makes one HLS piece out of a video file on this node. The light path cuts just that piece; when
 * it fails, its reason is kept for the log and the whole file is read, decrypted if it has a key,
 * and planned into its pieces. Both paths put pieces into the shared peer cache under its mutex
 * and hand plain bytes back to the caller. Whole builds queue on one mutex and ask the cache again
 * before they start.
 */
#include "app/media_server/segments/whole_video_segments.hpp"

#include <spdlog/spdlog.h>

#include <fstream>

#include "app/media_server/segments/avcc_repair.hpp"
#include "core/crypto/media_object.hpp"
#include "core/media/hls_plan.hpp"
#include "core/media/media_paths.hpp"
#include "core/store/media_index.hpp"
#include "core/store/media_keys.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::app {

namespace {

std::int64_t milliseconds_since(const p2p::TimerSource& clock, p2p::Instant start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start).count();
}

// Rounds up, so a read of a single byte shows as 1 and not 0; 1024 bytes give 1 and 1025 give 2.
std::uint64_t kib_rounded_up(std::uint64_t bytes) { return (bytes + 1023) / 1024; }

// A failed path lookup and a video without a stored path both go on as nullopt, so the file is
// still looked for with the remaining fields.
std::optional<std::filesystem::path> video_file(const HlsSegmentsContext& context, std::string_view video_cid) {
  auto relative = core::get_media_path(*context.store, video_cid);
  return core::locate_media_file(core::MediaLookup{context.data_folder, context.media_root, std::string(video_cid),
                                                   relative ? std::move(*relative) : std::nullopt});
}

// The whole file, decrypted when sealed; nothing past the read cap or on any failure.
std::optional<Bytes> read_whole_video(const std::filesystem::path& path, const std::optional<std::string>& key) {
  std::error_code error;
  const std::uint64_t size = std::filesystem::file_size(path, error);
  if (error || size > kWholeVideoReadCap) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  Bytes bytes(size);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) return std::nullopt;
  if (!key) return bytes;
  auto plain = core::decrypt_convergent(bytes, *key);
  if (!plain) return std::nullopt;
  return std::move(*plain);
}

// No row and scheme 0 both give no key; read_whole_video then returns the bytes as they are and
// the pieces are cached unsealed.
std::optional<std::string> video_key(core::SqliteStore& store, std::string_view video_cid) {
  const auto row = core::get_media_key(store, video_cid);
  if (!row || !*row || (*row)->scheme == 0) return std::nullopt;
  return (*row)->key_hex;
}

// An unsealed video's pieces go to the cache in a window around the wanted one.
std::optional<Bytes> cache_plain_plan(MediaPeerCache& peer_cache, core::HlsPlan plan, const std::string& wanted) {
  core::HlsPackage package{.key = plan.init_hash, .bytes = std::move(plan.init), .piece_keys = std::move(plan.segment_hashes), .pieces = {}};
  for (core::HlsSegment& segment : plan.segments) package.pieces.push_back(std::move(segment.bytes));
  std::lock_guard lock(peer_cache.mutex);
  return peer_cache.cache.fill_from_package(package, wanted);
}

// What a build from the whole video gave: whether its plan held, and the wanted piece.
struct WholeBuild {
  bool planned = false;
  std::optional<Bytes> wanted;
};

// A sealed video's pieces all go to the cache, sealed as the publisher sealed them, each as
// soon as it is cut: beside the file only one segment is held at a time. Pieces cut before a
// failure of the plan stay in the cache.
WholeBuild build_sealed_into_cache(MediaPeerCache& peer_cache, ByteView file, std::string_view wanted) {
  std::optional<Bytes> answer;
  // Seals outside the lock, so other users of the cache don't wait for the encryption. The CID is
  // taken from the sealed bytes, and the plain ones are moved into the answer only after they have
  // been sealed.
  auto keep = [&](Bytes plain) {
    Bytes sealed = core::encrypt_convergent(plain).sealed;
    std::string cid = core::media_cid(sealed);
    if (cid == wanted) answer = std::move(plain);
    std::lock_guard lock(peer_cache.mutex);
    peer_cache.cache.put(std::move(cid), std::move(sealed));
  };
  auto plan = core::build_hls_plan(file, keep);
  if (!plan) return {};
  // The init comes back in the plan and not through the callback, so it is passed on here; without
  // this step a request for the init would get no answer.
  keep(std::move(plan->init));
  return {true, std::move(answer)};
}

// A permit of the disk cap, when there is one, for its lifetime.
class DiskPermit {
 public:
  explicit DiskPermit(std::shared_ptr<std::counting_semaphore<>> permits) : permits_(std::move(permits)) {
    if (permits_) permits_->acquire();
  }
  // A copy would release the same permit a second time.
  DiskPermit(const DiskPermit&) = delete;
  DiskPermit& operator=(const DiskPermit&) = delete;
  ~DiskPermit() {
    if (permits_) permits_->release();
  }

 private:
  std::shared_ptr<std::counting_semaphore<>> permits_;
};

std::optional<Bytes> by_range(const HlsSegmentsContext& context, std::string_view video_cid, const std::filesystem::path& path,
                              std::string_view piece_cid, bool is_init, p2p::Instant start, std::string& reason) {
  tl::expected<CutPiece, CutFailure> cut = tl::unexpected(CutFailure{});
  try {
    cut = cut_hls_piece(*context.cuts, *context.store, video_cid, path, piece_cid);
  } catch (const std::exception& error) {
    // An exception becomes an ordinary failure, so the caller still goes on to the whole-video
    // build, with this text as its reason.
    cut = tl::unexpected(CutFailure{fmt::format("el corte se interrumpió: {}", error.what())});
  }
  if (!cut) {
    reason = cut.error().message;
    return std::nullopt;
  }
  {
    std::lock_guard lock(context.peer_cache->mutex);
    // Stored before the init repair below, so the cache keeps the bytes as they were cut and only
    // the served copy is repaired.
    context.peer_cache->cache.put(std::string(piece_cid), cut->sealed ? *cut->sealed : cut->plain);
  }
  const std::string index = cut->index_size ? fmt::format(" + índice {} KB", kib_rounded_up(*cut->index_size)) : "";
  spdlog::info("[HLS] {} por rango del completo {}: {} en {} ms, {} KB leídos{}", utf8_first_chars(piece_cid, 16),
               utf8_first_chars(video_cid, 16), cut->label(), milliseconds_since(*context.clock, start),
               kib_rounded_up(cut->bytes_read), index);
  if (is_init) repair_served_init(cut->plain, piece_cid);
  return std::move(cut->plain);
}

// The whole video's plan, its pieces into the cache.
WholeBuild build_whole_into_cache(MediaPeerCache& peer_cache, ByteView file, bool sealed, std::string_view wanted) {
  if (sealed) return build_sealed_into_cache(peer_cache, file, wanted);
  auto plan = core::build_hls_plan(file);
  if (!plan) return {};
  return {true, cache_plain_plan(peer_cache, std::move(*plan), std::string(wanted))};
}

}  // namespace

std::optional<Bytes> serve_piece_from_full_video(const HlsSegmentsContext& context, std::string_view video_cid,
                                                 std::string_view piece_cid, bool is_init, const CachedPiece& cached) {
  const auto path = video_file(context, video_cid);
  if (!path) return std::nullopt;
  const p2p::Instant start = context.clock->now();
  std::string reason;
  if (auto piece = by_range(context, video_cid, *path, piece_cid, is_init, start, reason)) return piece;

  std::lock_guard one_build(*context.whole_builds);
  if (cached) {
    if (auto piece = cached()) return piece;
  }
  // Acquired after the cache check, so a piece left there by another build costs no permit. It is
  // destroyed before one_build, which gives the permit back before the next build gets its turn.
  const DiskPermit permit(context.disk_permits);
  const p2p::Instant whole_start = context.clock->now();
  const auto key = video_key(*context.store, video_cid);
  const auto file = read_whole_video(*path, key);
  if (!file) return std::nullopt;
  auto built = build_whole_into_cache(*context.peer_cache, *file, key.has_value(), piece_cid);
  if (!built.planned) return std::nullopt;
  auto& answer = built.wanted;
  // Also reached when the plan held but no piece had the wanted CID; the answer is then empty. The
  // time runs from whole_start, which leaves out the wait for the turn and the permit.
  spdlog::info("[HLS] Generating segments on-the-fly from {} — vídeo entero ({}) en {} ms", utf8_first_chars(video_cid, 16),
               reason, milliseconds_since(*context.clock, whole_start));
  if (answer && is_init) repair_served_init(*answer, piece_cid);
  return answer;
}

}  // namespace corvetail::app
