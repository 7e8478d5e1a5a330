/*
 * Checks by path and by descriptor whether the writer's hash can be continued, then reads the rest
 * of the file and returns the finished digest in hex. Both cases share one read loop: prefix_of
 * yields either the writer's hash, or null, which part_digest replaces with a fresh HashPrefix.
 * The writer's hash leaves `finished` on every way out, the failed open included.
 */
#include "app/downloads/completion/part_digest.hpp"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "p2p/util/hex.hpp"
#include "p2p/util/unique_fd.hpp"

namespace corvetail::app::downloads {
namespace {

constexpr std::size_t kHashBlock = 1'048'576;

/// The writer's hash, when it is of the file open as `fd` and that file still holds all it covers.
std::unique_ptr<HashPrefix> prefix_of(int fd, FinishedPart& finished) {
  // Moved out before the checks, so a hash that is turned down below is gone from `finished` as
  // well.
  auto prefix = std::move(finished.hash_prefix);
  if (!prefix || !finished.file || !finished.file->is_open()) return nullptr;
  struct stat here {};
  struct stat written {};
  if (::fstat(fd, &here) != 0 || ::fstat(finished.file->descriptor(), &written) != 0) return nullptr;
  // Device and inode together identify a file; a path that was replaced in the meantime fails here
  // although its name is the same.
  if (here.st_dev != written.st_dev || here.st_ino != written.st_ino) return nullptr;
  if (static_cast<std::uint64_t>(here.st_size) < prefix->bytes) return nullptr;
  return prefix;
}

}  // namespace

std::optional<PartDigest> part_digest(const std::filesystem::path& part_path, FinishedPart& finished,
                                      std::string_view short_cid) {
  p2p::UniqueFd file(::open(part_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) {
    finished.hash_prefix.reset();
    spdlog::error("[MEDIA-SWARM] Cannot open part file for hash: {}", std::strerror(errno));
    return std::nullopt;
  }
  auto prefix = prefix_of(file.get(), finished);
  if (!prefix) prefix = std::make_unique<HashPrefix>();
  Bytes block(kHashBlock);
  auto offset = prefix->bytes;
  for (;;) {
    const auto got = ::pread(file.get(), block.data(), block.size(), static_cast<off_t>(offset));
    // An interrupted read moved nothing, so it is repeated at the same offset.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      spdlog::error("[MEDIA-SWARM] Hash read error for {}: {}", short_cid, std::strerror(errno));
      return std::nullopt;
    }
    if (got == 0) break;
    prefix->digest.update(ByteView(block.data(), static_cast<std::size_t>(got)));
    offset += static_cast<std::uint64_t>(got);
  }
  // `prefix->bytes` stays as it was while the digest grows: a prefix of 3 MiB in a 5 MiB file
  // gives 2 MiB read here.
  return PartDigest{hex_encode(prefix->digest.finish()), offset - prefix->bytes};
}

}  // namespace corvetail::app::downloads
