/*
 * Answers one request in a coroutine that can pass three stages: the content filter, a disk read
 * on the blocking pool and, when the disk held no file, a rebuild of the piece. A file or a
 * rebuilt piece then goes through checked_answer, which decides between the bytes and the empty
 * answer. A refusal gives the same default response whatever its reason, so only the log tells the
 * cases apart.
 */
#include "app/swarm_task/media_v1/serve_media.hpp"

#include <spdlog/spdlog.h>

#include <variant>

#include "app/program/log_text.hpp"
#include "app/runtime/blocking_pool.hpp"
#include "app/state/media/media_presence.hpp"
#include "core/media/media_paths.hpp"
#include "p2p/core/log_budget.hpp"
#include "p2p/core/task.hpp"
#include "p2p/identity/peer_id_format.hpp"

namespace corvetail::app::swarm_task {
namespace {

// A peer chooses what it asks and how often: every line of a serve stays within its budget.
p2p::LogBudget missing_log{"[MEDIA]", "media v1 request for an object not held"};
p2p::LogBudget served_log{"[MEDIA]", "media v1 object served"};
p2p::LogBudget blocked_log{"[CONTENT-FILTER]", "refused media v1 serve of a blocked object"};

// Kept apart from NotFound because the two part ways in serve: too big ends the request, not found
// goes on to the rebuild.
struct TooBig {
  std::uint64_t size;
};
struct NotFound {};
using LocalRead = std::variant<TooBig, core::MediaFile, NotFound>;

LocalRead read_local(const core::MediaLookup& lookup) {
  // An object of exactly the cap passes. When no size can be had, the lookup below decides, and
  // checked_answer still tests the cap.
  if (auto size = core::media_file_size(lookup); size && *size > core::kMediaV1DataMax) return TooBig{*size};
  auto file = core::find_media_file(lookup);
  if (!file) return NotFound{};
  return std::move(*file);
}

core::MediaV1Response checked_answer(std::optional<core::MediaFile> file, const std::string& cid, const std::string& who) {
  // Tested again here because a rebuilt piece never went through read_local, and a file may have
  // grown between its size query and its read.
  if (file && file->data.size() > core::kMediaV1DataMax) {
    spdlog::debug("[MEDIA] V1 de {} ({} bytes, troceado HLS) para {}: pasa del tope de V1", truncate_utf8(cid, 16),
                  file->data.size(), who);
    return {};
  }
  if (!file || file->data.empty()) {
    if (missing_log.allow()) spdlog::warn("Peer {} requested CID {} but we don't have it (or 0 bytes)", who, cid);
    return {};
  }
  if (served_log.allow()) spdlog::info("Serving media {} ({} bytes) to {}", cid, file->data.size(), who);
  return {std::move(file->mime), std::move(file->data)};
}

// The parameters are taken by value so that they live in the coroutine frame across each co_await.
p2p::Task<core::MediaV1Response> serve(MediaV1Disk disk, std::string cid, p2p::PeerId peer) {
  const auto who = peer.to_base58();
  if (disk.filter->is_cid_blocked(cid)) {
    if (blocked_log.allow()) {
      spdlog::warn("[CONTENT-FILTER] Refusing to serve blocked CID {} to {}", truncate_utf8(cid, 16), who);
    }
    co_return core::MediaV1Response{};
  }
  // The job captures its own copies, so it does not lean on this frame while it runs on another
  // thread; cid is still needed here afterwards.
  auto reading = on_blocking_pool<LocalRead>(
      [store = disk.store, folder = disk.data_folder, cid] { return read_local(downloads::media_lookup_of(*store, folder, cid)); },
      NotFound{});
  auto local = co_await std::move(reading);
  if (auto* big = std::get_if<TooBig>(&local)) {
    spdlog::debug("[MEDIA] V1 de {} ({} bytes) para {}: pasa del tope de V1, que la traiga por troceado",
                  truncate_utf8(cid, 16), big->size, who);
    co_return core::MediaV1Response{};
  }
  std::optional<core::MediaFile> file;
  if (auto* found = std::get_if<core::MediaFile>(&local)) file = std::move(*found);
  // An empty file on disk still counts as found: it skips the rebuild and ends as the empty answer
  // in checked_answer.
  if (!file && disk.regeneration) {
    auto holding = disk.regeneration->hold_for_piece(cid);
    if (auto piece = co_await std::move(holding)) file = core::MediaFile{std::move(*piece), "video/mp4"};
  }
  co_return checked_answer(std::move(file), cid, who);
}

}  // namespace

p2p::BoxFuture<core::MediaV1Response> serve_media_v1(MediaV1Disk disk, std::string cid, p2p::PeerId peer) {
  return p2p::boxed(serve(std::move(disk), std::move(cid), std::move(peer)));
}

}  // namespace corvetail::app::swarm_task
