/*
 * Gives own vault files that lack a separate thumbnail one of their own, in slow background passes
 * that run for as long as the task lives. A pass lists the candidates on the blocking pool, then
 * handles them one at a time, taking a piece recorded in the registry first, then a local
 * thumbnail, then a frame or reduced copy made from the original. Each outcome steers what
 * follows: a failure or missing source leaves a timestamped mark in the config store that holds
 * the file back for a while, whereas a store or volume error leaves no mark and brings the next
 * pass forward. Candidates can go stale between listing and handling, so each is checked again
 * before work starts.
 */
#include "app/vault/thumbnails/thumb_backfill.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <map>
#include <set>

#include "app/runtime/blocking_pool.hpp"
#include "app/thumbnails/image_decode.hpp"
#include "app/thumbnails/image_thumbnail.hpp"
#include "app/thumbnails/sealed_thumbnail.hpp"
#include "app/thumbnails/store_thumbnail.hpp"
#include "app/thumbnails/video_thumbnail.hpp"
#include "app/vault/publication/vault_media_root.hpp"
#include "core/account_split/volume_resolution.hpp"
#include "core/crypto/media_object.hpp"
#include "core/media/media_paths.hpp"
#include "core/store/lethe_retractions.hpp"
#include "core/store/media_index.hpp"
#include "core/store/media_keys.hpp"
#include "core/store/media_messages.hpp"
#include "core/store/settings.hpp"
#include "core/store/shared_file_thumbs.hpp"
#include "core/store/store_clock.hpp"
#include "core/store/vault_files.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kFailPrefix = "thumbmig:fail:";
// These limits are in bytes: 2 MiB for a local thumbnail, 48 MiB for an image original and 512 MiB
// for a video. The last one, also 512 MiB, bounds the decoded pixels of a JPEG rather than its
// file size.
constexpr std::uintmax_t kLocalThumbMax = 2'097'152;
constexpr std::uintmax_t kImageOriginalMax = 50'331'648;
constexpr std::uintmax_t kVideoOriginalMax = 536'870'912;
constexpr std::size_t kDecodedJpegMax = 536'870'912;

// Accepts 1 to 128 ASCII letters, digits, "-" or "_". Slashes and dots are refused, so an id that
// passes can be used as a single file name under "thumbs".
bool is_plain_id(std::string_view id) {
  if (id.empty() || id.size() > 128) return false;
  return std::all_of(id.begin(), id.end(), [](unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
  });
}

// An empty key passes, because all_of is true for an empty range; adopt relies on this for a
// recorded piece that comes without a key.
bool is_hex_key(std::string_view key) {
  return key.size() <= 256 && std::all_of(key.begin(), key.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

// Reads a failure mark's time. Surrounding whitespace is dropped and the whole remainder must be
// one decimal number: " 1700 " gives 1700, while "1700x" gives nothing because stoll stops after
// four of five characters.
std::optional<std::int64_t> parse_seconds(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  std::size_t start = 0;
  while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
  text = text.substr(start);
  if (text.empty()) return std::nullopt;
  try {
    std::size_t used = 0;
    const long long value = std::stoll(text, &used);
    if (used != text.size() || !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '+' || text[0] == '-')) {
      return std::nullopt;
    }
    // An out-of-range or non-numeric text makes stoll throw, which ends as "no time" like the
    // other bad inputs; the caller then treats the mark as not holding anything back.
    return value;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<Bytes> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

// The thumbnail already in "thumbs", when it is a whole JPEG of at most 2 MiB.
std::optional<Bytes> local_thumb(const fs::path& data_folder, const std::string& cid) {
  const fs::path path = data_folder / "thumbs" / cid;
  std::error_code error;
  // symlink_status does not follow links, so a symbolic link under "thumbs" is not a regular file
  // here and is passed over. The size is checked before reading, which keeps an oversized file out
  // of memory.
  const auto status = fs::symlink_status(path, error);
  if (error || !fs::is_regular_file(status)) return std::nullopt;
  const auto size = fs::file_size(path, error);
  if (error || size < 1 || size > kLocalThumbMax) return std::nullopt;
  auto bytes = read_bytes(path);
  if (!bytes || !is_complete_jpeg(*bytes)) return std::nullopt;
  return bytes;
}

struct Original {
  fs::path path;
  std::uintmax_t size = 0;
};

// Has three results: an error when the file is found but its size can't be read, an empty optional
// when there is no file or it has zero bytes, and otherwise the path with its size. The caller
// turns the first into a failure and the second into "no source".
tl::expected<std::optional<Original>, std::string> locate_original(const BackfillContext& context,
                                                                   const fs::path& media_root, const std::string& cid) {
  auto relative = core::get_media_path(*context.store, cid);
  const core::MediaLookup lookup{context.data_folder, media_root, cid, relative ? *relative : std::nullopt};
  auto found = core::locate_media_file(lookup);
  if (!found) return std::optional<Original>{};
  std::error_code error;
  const auto size = fs::file_size(*found, error);
  if (error) return tl::unexpected("no se pudo leer el original: " + error.message());
  if (size == 0) return std::optional<Original>{};
  return std::optional<Original>{Original{*found, size}};
}

// Gives the hex key only for media stored with a non-zero scheme. A failed lookup, a missing row
// and scheme 0 all give nothing, and the caller then reads the file as plain bytes.
std::optional<std::string> sealed_key(core::SqliteStore& store, const std::string& cid) {
  auto key = core::get_media_key(store, cid);
  if (!key || !*key || (*key)->scheme == 0) return std::nullopt;
  return (*key)->key_hex;
}

using JpegOrOutcome = std::variant<std::pair<Bytes, ThumbSource>, BackfillOutcome>;

// Returns either a JPEG with its origin or the outcome that ends the attempt. Whatever is not
// "image/" is handled as video, so decide_piece must have filtered the MIME type beforehand.
JpegOrOutcome thumbnail_from_original(const BackfillContext& context, const core::OwnMediaItem& item) {
  const bool image = item.mime_type.starts_with("image/");
  const fs::path media_root = vault_media_root(*context.store, context.data_folder);
  auto original = locate_original(context, media_root, item.cid);
  if (!original) return BackfillOutcome{BackfillFailed{original.error()}};
  if (!*original) return BackfillOutcome{BackfillNoSource{}};
  // Integer division rounds down for the message only: a 60,000,000-byte image is reported as 57
  // MiB. The comparisons below use exact bytes, so an image of exactly 50,331,648 bytes is still
  // accepted.
  const auto mib = std::to_string((*original)->size / (1024 * 1024));
  if (image && (*original)->size > kImageOriginalMax) {
    return BackfillOutcome{BackfillFailed{"el original pesa " + mib + " MiB: demasiado para abrirlo en segundo plano"}};
  }
  if (!image && (*original)->size > kVideoOriginalMax) {
    return BackfillOutcome{BackfillFailed{"el vídeo pesa " + mib + " MiB: demasiado para abrirlo en segundo plano"}};
  }
  const auto key = sealed_key(*context.store, item.cid);
  // The video branch hands over the lookup and the key instead of reading the file here; only
  // images are loaded whole, and decrypted in memory, by this function.
  if (!image) {
    auto relative = core::get_media_path(*context.store, item.cid);
    auto jpeg = stored_video_thumbnail(
        core::MediaLookup{context.data_folder, media_root, item.cid, relative ? *relative : std::nullopt},
        item.mime_type, key, 200, 75);
    if (!jpeg) return BackfillOutcome{BackfillFailed{"no se pudo sacar un fotograma del vídeo"}};
    return std::pair{std::move(*jpeg), ThumbSource::VideoOriginal};
  }
  auto bytes = read_bytes((*original)->path);
  if (!bytes) return BackfillOutcome{BackfillFailed{"no se pudo leer el original: lectura fallida"}};
  if (key) {
    auto plain = core::decrypt_convergent(*bytes, *key);
    if (!plain) return BackfillOutcome{BackfillFailed{"no se pudo abrir el original: " + std::string(core::to_string(plain.error()))}};
    bytes = std::move(*plain);
  }
  auto jpeg = make_image_thumbnail(*bytes, 200, 75);
  if (!jpeg) return BackfillOutcome{BackfillFailed{"no se pudo decodificar la imagen"}};
  return std::pair{std::move(*jpeg), ThumbSource::ImageOriginal};
}

// Links a piece already recorded in the registry, without making a new one. The key is stored
// before the link, so if the second write fails the file still has no thumbnail and a later pass
// can repeat both steps; a key already known for the piece is left as it is.
BackfillOutcome adopt(core::SqliteStore& store, const std::string& cid, const std::string& thumb_cid,
                      const std::string& key) {
  if (!is_plain_id(thumb_cid) || !is_hex_key(key)) return BackfillFailed{"la dirección de miniatura del registro no sirve"};
  if (!key.empty()) {
    auto known = core::get_media_key(store, thumb_cid);
    if (!known) return BackfillRetryLater{known.error().message};
    if (!*known) {
      if (auto stored = core::upsert_media_key(store, thumb_cid, key, "", 1); !stored) {
        return BackfillRetryLater{stored.error().message};
      }
    }
  }
  auto set = core::set_shared_file_thumb_if_empty(store, cid, thumb_cid);
  if (!set) return BackfillRetryLater{set.error().message};
  // False means another writer filled the thumbnail first; its value stays and nothing is counted
  // as adopted.
  return *set ? BackfillOutcome{BackfillAdopted{thumb_cid}} : BackfillOutcome{BackfillUnchanged{}};
}

// Seals the JPEG, stores the piece and only then links it to the file, so a link is never written
// for a piece whose storing failed. Bad input is a failure that gets a mark, while volume and
// store errors ask for an early retry.
BackfillOutcome piece_from_jpeg(const BackfillContext& context, const std::string& cid, const Bytes& jpeg,
                                ThumbSource source) {
  if (!is_complete_jpeg(jpeg)) return BackfillFailed{"la miniatura no es un JPEG legible"};
  auto piece = seal_thumb_piece(jpeg);
  if (!piece) return BackfillFailed{"la miniatura no cabe en una pieza"};
  auto root = core::resolve_media_volume(*context.store, context.data_folder);
  if (!root) return BackfillRetryLater{root.error().message};
  if (auto stored = store_thumbnail(*context.store, *root, *piece); !stored) return BackfillRetryLater{stored.error()};
  auto set = core::set_shared_file_thumb_if_empty(*context.store, cid, piece->cid);
  if (!set) return BackfillRetryLater{set.error().message};
  return *set ? BackfillOutcome{BackfillMade{piece->cid, source}} : BackfillOutcome{BackfillUnchanged{}};
}

// Picks the source, cheapest first, after checking that the file is still own media and still has
// no thumbnail, either on its row or carried with its media record. A registry entry settles the
// result by itself: if its address is unusable the outcome is a failure, and the local thumbnail
// and original are not tried.
BackfillOutcome decide_piece(const BackfillContext& context, const core::OwnMediaItem& item) {
  core::SqliteStore& store = *context.store;
  if (!is_plain_id(item.cid)) return BackfillFailed{"el cid no es válido"};
  auto row = core::get_shared_file(store, item.cid);
  if (!row) return BackfillRetryLater{row.error().message};
  if (!*row || !(*row)->is_own_media) return BackfillUnchanged{};
  auto thumb = core::get_shared_file_thumb(store, item.cid);
  if (!thumb) return BackfillRetryLater{thumb.error().message};
  auto carried = core::get_media_thumb(store, item.cid);
  if (!carried) return BackfillRetryLater{carried.error().message};
  if (*thumb || (*carried && !(*carried)->thumb_cid.empty())) return BackfillUnchanged{};
  if (auto recorded = context.registry(item.cid)) return adopt(store, item.cid, recorded->first, recorded->second);
  if (auto local = local_thumb(context.data_folder, item.cid)) {
    return piece_from_jpeg(context, item.cid, *local, ThumbSource::LocalThumb);
  }
  // Other types, such as "application/pdf", can only get a thumbnail from the registry or the
  // local folder. With neither, they end as "no source" and are held back like a failure.
  if (item.mime_type.size() < 6 || !(item.mime_type.starts_with("image/") || item.mime_type.starts_with("video/"))) {
    return BackfillNoSource{};
  }
  auto made = thumbnail_from_original(context, item);
  if (auto* outcome = std::get_if<BackfillOutcome>(&made)) return *outcome;
  auto& [jpeg, source] = std::get<std::pair<Bytes, ThumbSource>>(made);
  return piece_from_jpeg(context, item.cid, jpeg, source);
}

const char* source_name(ThumbSource source) {
  switch (source) {
    case ThumbSource::LocalThumb:
      return "LocalThumb";
    case ThumbSource::ImageOriginal:
      return "ImageOriginal";
    case ThumbSource::VideoOriginal:
      return "VideoOriginal";
  }
  return "";
}

struct PassCounts {
  std::size_t made = 0, adopted = 0, no_source = 0, failed = 0, retry = 0, unchanged = 0;
  // Leaves out the unchanged ones, so a pass that found nothing to do writes no summary line.
  bool any_reported() const { return made + adopted + no_source + failed + retry > 0; }
};

void count_and_log(const std::string& cid, const BackfillOutcome& outcome, PassCounts& counts) {
  const auto id = utf8_prefix(cid, 16);
  std::visit(
      [&](const auto& o) {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, BackfillMade>) {
          ++counts.made;
          spdlog::debug("[THUMB-MIG] {}: pieza {} ({})", id, utf8_prefix(o.thumb_cid, 16), source_name(o.source));
        } else if constexpr (std::is_same_v<T, BackfillAdopted>) {
          ++counts.adopted;
          spdlog::debug("[THUMB-MIG] {}: adopta la pieza {} del registro", id, utf8_prefix(o.thumb_cid, 16));
        } else if constexpr (std::is_same_v<T, BackfillNoSource>) {
          ++counts.no_source;
          spdlog::debug("[THUMB-MIG] {}: sin origen", id);
        } else if constexpr (std::is_same_v<T, BackfillFailed>) {
          ++counts.failed;
          spdlog::debug("[THUMB-MIG] {}: {}", id, o.text);
        } else if constexpr (std::is_same_v<T, BackfillRetryLater>) {
          ++counts.retry;
          spdlog::debug("[THUMB-MIG] {}: {}", id, o.text);
        } else {
          ++counts.unchanged;
        }
      },
      outcome);
}

}  // namespace

// Checks the start and end markers before the costlier decode. Both are needed: a truncated file
// can still begin with FF D8 but will lack the closing FF D9.
bool is_complete_jpeg(ByteView bytes) {
  if (bytes.size() < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) return false;
  // Zero padding after the end marker is tolerated, so a file ending in FF D9 00 00 is still
  // complete.
  std::size_t end = bytes.size();
  while (end > 0 && bytes[end - 1] == 0) --end;
  if (end < 2 || bytes[end - 2] != 0xFF || bytes[end - 1] != 0xD9) return false;
  auto image = DecodedImage::decode(bytes);
  if (!image) return false;
  const auto size = image->size();
  // Counts one byte per pixel for grey and three for colour. A 14,000 × 14,000 image needs
  // 196,000,000 bytes in grey and passes, but 588,000,000 in colour and is refused. The width is
  // widened first so the product is computed in size_t.
  return std::size_t{size.width} * size.height * (image->grey() ? 1 : 3) <= kDecodedJpegMax;
}

// Lists own media without a thumbnail, minus files this account has retracted and those whose last
// failure is too recent. It also writes: marks of files that are no longer candidates are deleted
// on the way.
tl::expected<ThumbnailCandidates, std::string> find_thumbnail_candidates(core::SqliteStore& store, ByteView own_peer_id,
                                                                         std::int64_t now) {
  auto listed = core::list_own_media_without_thumb(store);
  if (!listed) return tl::unexpected(listed.error().message);
  auto retractions = core::list_lethe_retractions(store);
  if (!retractions) return tl::unexpected(retractions.error().message);
  std::set<std::string> retracted;
  for (const auto& r : *retractions) {
    // Only verified retractions signed with this account's own peer id count; one from another
    // peer does not take the file out of the list.
    if (r.verified && std::equal(r.by_peer.begin(), r.by_peer.end(), own_peer_id.begin(), own_peer_id.end())) {
      retracted.insert(r.cid);
    }
  }
  std::erase_if(*listed, [&](const core::OwnMediaItem& item) { return retracted.contains(item.cid); });
  auto marks = core::list_config_prefix(store, kFailPrefix);
  if (!marks) return tl::unexpected(marks.error().message);
  std::set<std::string> candidates;
  for (const auto& item : *listed) candidates.insert(item.cid);
  ThumbnailCandidates out;
  std::set<std::string> waiting;
  for (const auto& [key, value] : *marks) {
    if (!key.starts_with(kFailPrefix)) continue;
    const std::string cid = key.substr(kFailPrefix.size());
    // Retracted files were removed from the list above, so their marks are pruned here too, as are
    // those of files that have since gained a thumbnail.
    if (!candidates.contains(cid)) {
      if (core::delete_config(store, key)) ++out.marks_removed;
      continue;
    }
    const auto at = parse_seconds(value);
    // A mark dated in the future, for example after the clock was set back, does not hold the
    // file, and neither does an unreadable one. A mark exactly kBackfillFailureHold old has
    // expired.
    if (at && *at <= now && now - *at < kBackfillFailureHold) waiting.insert(cid);
  }
  for (auto& item : *listed) {
    if (!waiting.contains(item.cid)) out.candidates.push_back(std::move(item));
  }
  out.waiting = waiting.size();
  return out;
}

// Keeps the failure mark in step with the outcome. A retry-later leaves any earlier mark
// untouched, a failure or missing source overwrites it with the current time, and the remaining
// outcomes remove it.
void record_backfill_outcome(core::SqliteStore& store, const std::string& cid, const BackfillOutcome& outcome,
                             std::int64_t now) {
  const std::string key = std::string(kFailPrefix) + cid;
  if (std::holds_alternative<BackfillRetryLater>(outcome)) return;
  if (std::holds_alternative<BackfillNoSource>(outcome) || std::holds_alternative<BackfillFailed>(outcome)) {
    if (auto written = core::set_config(store, key, std::to_string(now)); !written) {
      spdlog::warn("[THUMB-MIG] no se pudo anotar el fallo de {}: {}", utf8_prefix(cid, 16), written.error().message);
    }
    return;
  }
  if (auto mark = core::get_config(store, key); mark && *mark) (void)core::delete_config(store, key);
}

BackfillOutcome backfill_one_piece(const BackfillContext& context, const core::OwnMediaItem& candidate, std::int64_t now) {
  BackfillOutcome outcome = decide_piece(context, candidate);
  record_backfill_outcome(*context.store, candidate.cid, outcome, now);
  return outcome;
}

// Runs one pass and returns the delay class that thumbnail_backfill_task reads: 1 for a short
// wait, after a failed search or when any file asked for a retry, and 2 for the long one.
p2p::Task<int> run_backfill_pass(std::shared_ptr<p2p::TimerSource> timers, BackfillContext context) {
  // An account restore holds the backfill back; the restore status comes with the account-state
  // work, and until then none is taken to be running.
  // Each future is made before it is awaited: GCC 12 mishandles temporaries with destructors
  // inside a co_await expression.
  using Search = tl::expected<ThumbnailCandidates, std::string>;
  auto searching = on_blocking_pool<Search>(
      [context]() -> Search {
        // The volume is resolved before searching, so while it is unavailable no file is tried and
        // no mark is pruned. The "volume:" prefix marks this case for the caller, which logs it at
        // debug level and cuts those seven characters off.
        if (auto root = core::resolve_media_volume(*context.store, context.data_folder); !root) {
          return tl::unexpected("volume:" + root.error().message);
        }
        return find_thumbnail_candidates(*context.store, context.own_peer_id, core::store_now_seconds());
      },
      Search(tl::unexpected(std::string("la búsqueda no terminó"))));
  auto search = co_await std::move(searching);
  if (!search) {
    if (search.error().starts_with("volume:")) {
      spdlog::debug("[THUMB-MIG] no se busca nada esta vez: {}", search.error().substr(7));
    } else {
      spdlog::warn("[THUMB-MIG] la búsqueda de candidatas falló: {}", search.error());
    }
    co_return 1;
  }
  if (search->marks_removed > 0) spdlog::debug("[THUMB-MIG] {} marca(s) de fallo podada(s)", search->marks_removed);
  if (search->candidates.empty()) co_return 2;
  spdlog::info("[THUMB-MIG] {} pieza(s) del baúl sin miniatura aparte ({} esperan su reintento)",
               search->candidates.size(), search->waiting);
  PassCounts counts;
  for (const auto& candidate : search->candidates) {
    auto piece = on_blocking_pool<std::optional<BackfillOutcome>>(
        [context, candidate]() -> std::optional<BackfillOutcome> {
          return backfill_one_piece(context, candidate, core::store_now_seconds());
        },
        std::nullopt);
    auto outcome = co_await std::move(piece);
    // No value means the work did not finish. Recording it as a failure puts the file on hold, so
    // one file that breaks its job is not tried again in every pass.
    if (!outcome) {
      spdlog::error("[THUMB-MIG] pánico al migrar {}: {}", utf8_prefix(candidate.cid, 16), "el trabajo no terminó");
      outcome = BackfillFailed{"pánico al migrarla"};
      record_backfill_outcome(*context.store, candidate.cid, *outcome, core::store_now_seconds());
    }
    count_and_log(candidate.cid, *outcome, counts);
    // The pause spaces out files that cost real work; unchanged ones are passed without waiting.
    if (!std::holds_alternative<BackfillUnchanged>(*outcome)) {
      auto pause = timers->sleep(50ms);
      co_await std::move(pause);
    }
  }
  if (counts.any_reported()) {
    spdlog::info("[THUMB-MIG] pasada: {} fabricada(s), {} adoptada(s) del registro, {} sin origen, {} fallida(s), {} "
                 "por reintentar",
                 counts.made, counts.adopted, counts.no_source, counts.failed, counts.retry);
  }
  co_return counts.retry > 0 ? 1 : 2;
}

// Waits 150 s before the first pass, then loops without end. Each wait starts when a pass has
// finished, so passes never overlap: 300 s after class 1, 1800 s otherwise.
p2p::Task<void> thumbnail_backfill_task(std::shared_ptr<p2p::TimerSource> timers, BackfillContext context) {
  auto first = timers->sleep(150s);
  co_await std::move(first);
  for (;;) {
    auto pass = run_backfill_pass(timers, context);
    const int next = co_await std::move(pass);
    auto pause = timers->sleep(next == 1 ? 300s : 1800s);
    co_await std::move(pause);
  }
}

}  // namespace corvetail::app
