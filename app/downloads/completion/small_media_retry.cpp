/*
 * Reads the object's size from the store on the blocking pool and, when it lies between 1 and
 * kWholeRetryMax, awaits the request to all peers; otherwise it ends with a debug line.
 */
#include "app/downloads/completion/small_media_retry.hpp"

#include <spdlog/spdlog.h>

#include "app/program/log_text.hpp"
#include "app/runtime/blocking_pool.hpp"
#include "core/store/media_messages.hpp"

namespace corvetail::app::downloads {

p2p::Task<void> retry_small_media_v1(std::string cid, AppState state, core::SqliteStorePtr store) {
  // The lambda holds its own copies of the store pointer and the id, since it runs on another
  // thread and `cid` is still needed after the wait.
  auto looking = store ? on_blocking_pool<std::optional<std::int64_t>>(
                             [store, cid]() -> std::optional<std::int64_t> {
                               auto info = core::get_media_file_info(*store, cid);
                               return info ? std::optional<std::int64_t>(info->media_size) : std::nullopt;
                             },
                             std::nullopt)
                       : p2p::ready_future(std::optional<std::int64_t>());
  const auto size = co_await std::move(looking);
  // No store, no record and a size of zero all stop here; exactly 10'485'760 bytes still goes on.
  if (!size || *size <= 0 || *size > kWholeRetryMax) {
    spdlog::debug("[MEDIA-SWARM] {} reintento sin V1: pieza de más de 10 MB o sin tamaño ({})",
                  swarm_task::truncate_utf8(cid, 16), size ? std::to_string(*size) : std::string("sin tamaño"));
    co_return;
  }
  auto asking = state.request_media_from_all(std::move(cid));
  co_await std::move(asking);
}

}  // namespace corvetail::app::downloads
