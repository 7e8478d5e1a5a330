#include "app/downloads/completion/finalize_download.hpp"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/downloads/completion/completion_target.hpp"
#include "app/downloads/part_writer/part_writer_meta.hpp"
#include "app/swarm_task/log_text.hpp"
#include "core/crypto/media_object.hpp"
#include "core/crypto/sha256.hpp"
#include "core/platform/atomic_file.hpp"
#include "core/store/media_index.hpp"
#include "core/store/media_keys.hpp"
#include "p2p/util/hex.hpp"

namespace corvetail::app::downloads {
namespace {

namespace fs = std::filesystem;
constexpr const char* kFilterContext = "p2p_v2_chunked";

enum class HashOutcome { Matches, Differs, Unverified };

class ReadFile {
 public:
  explicit ReadFile(const fs::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ReadFile(const ReadFile&) = delete;
  ReadFile& operator=(const ReadFile&) = delete;
  ~ReadFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

HashOutcome hash_matches(const DownloadJob& job, std::string_view short_cid) {
  ReadFile file(job.part_path);
  if (file.fd() < 0) {
    spdlog::error("[MEDIA-SWARM] Cannot open part file for hash: {}", std::strerror(errno));
    return HashOutcome::Unverified;
  }
  core::Sha256 digest;
  Bytes block(kHashBlock);
  for (;;) {
    const auto got = ::read(file.fd(), block.data(), block.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      spdlog::error("[MEDIA-SWARM] Hash read error for {}: {}", short_cid, std::strerror(errno));
      return HashOutcome::Unverified;
    }
    if (got == 0) break;
    digest.update(ByteView(block.data(), static_cast<std::size_t>(got)));
  }
  const auto text = hex_encode(digest.finish());
  if (text == job.cid) return HashOutcome::Matches;
  spdlog::error("[MEDIA-SWARM] CID mismatch for {}: got {}", short_cid, text.substr(0, 16));
  return HashOutcome::Differs;
}

void delete_both(const DownloadJob& job) {
  std::error_code ignored;
  fs::remove(job.part_path, ignored);
  fs::remove(job.meta_path, ignored);
}

/// True when the filter keeps the object out. An object whose bytes cannot be read, that is too
/// large to hold, or whose key does not open it passes: the address test already ran.
bool content_blocked(const DownloadJob& job, core::SqliteStore& store, const swarm_task::MediaContentFilter& filter,
                     std::string_view short_cid) {
  auto key = core::get_media_key(store, job.cid);
  const bool keyed = key && *key && (*key)->scheme != 0;
  auto bytes = core::read_small_file(job.part_path, kContentTestMax);
  if (!bytes) return false;
  if (!keyed) {
    if (!filter.is_blocked_media(*bytes, kFilterContext)) return false;
    spdlog::warn("[CONTENT-FILTER] Blocked completed v2 download {}", short_cid);
    return true;
  }
  auto plain = core::decrypt_convergent(*bytes, (*key)->key_hex);
  if (!plain) {
    spdlog::warn("[ENC] {} no se pudo abrir para el filtro ({}): se conserva el objeto", short_cid,
                 core::to_string(plain.error()));
    return false;
  }
  if (!filter.is_blocked_media(*plain, kFilterContext)) return false;
  spdlog::warn("[CONTENT-FILTER] Blocked (plaintext) completed v2 download {}", short_cid);
  return true;
}

bool verified_and_allowed(const DownloadJob& job, core::SqliteStore& store,
                          const swarm_task::MediaContentFilter& filter, std::string_view short_cid) {
  switch (hash_matches(job, short_cid)) {
    case HashOutcome::Unverified: return false;
    case HashOutcome::Differs: delete_both(job); return false;
    case HashOutcome::Matches: break;
  }
  if (filter.is_cid_blocked(job.cid)) {
    spdlog::warn("[CONTENT-FILTER] Blocked (address) completed v2 download {}", short_cid);
    delete_both(job);
    return false;
  }
  if (content_blocked(job, store, filter, short_cid)) {
    delete_both(job);
    return false;
  }
  return true;
}

bool put_in_place(const DownloadJob& job, core::SqliteStore& store, const fs::path& account_folder,
                  std::string_view short_cid) {
  auto moved = move_into_place(job.part_path, completion_target(store, account_folder, job.cid), job.cid);
  if (!moved) {
    spdlog::error("[MEDIA-SWARM] Move failed for {}: rename={}, copy={}", short_cid, moved.error().rename_error,
                  moved.error().copy_error);
    return false;
  }
  (void)core::put_media_path(store, job.cid, moved->relative_path());
  (void)save_part_writer_meta(moved->folder / (job.cid + ".mime"), job.mime_type);
  std::error_code ignored;
  fs::remove(job.meta_path, ignored);
  spdlog::info("[MEDIA-SWARM] Download complete: {} -> {} ({} bytes, {} peers)", short_cid, moved->path().string(),
               job.total_size, job.sources.size());
  return true;
}

}  // namespace

bool finalize_download(DownloadJob job, core::SqliteStore& store, const fs::path& account_folder,
                       const swarm_task::MediaContentFilter& filter) {
  // The writer's own handle on the ".part" stays open until the end; the move does not need it.
  const auto writer_file = part_writer_finish(job.writer);
  const auto short_cid = std::string(swarm_task::truncate_utf8(job.cid, 16));
  const bool in_place =
      verified_and_allowed(job, store, filter, short_cid) && put_in_place(job, store, account_folder, short_cid);
  part_writer_close(job.writer);
  return in_place;
}

}  // namespace corvetail::app::downloads
