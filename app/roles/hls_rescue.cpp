/*
 * Turns an object's id into a fetch request on a detached task; the callback and the id are moved
 * into the task, which holds them after the caller has returned.
 */
#include "app/roles/hls_rescue.hpp"

#include <spdlog/spdlog.h>

#include "app/program/log_text.hpp"

namespace corvetail::app::roles {

p2p::Task<void> hls_rescue_task(RescueFetch fetch, std::string cid) {
  if (auto asked = fetch(cid); !asked) {
    spdlog::warn("[HLS-FETCH] rescate de {} error: {}", swarm_task::truncate_utf8(cid, 16), asked.error().message);
  }
  co_return;
}

void on_derived_piece_wanted(const std::function<void(p2p::BoxFuture<void>)>& spawn, RescueFetch fetch,
                             std::string cid) {
  spawn(p2p::boxed(hls_rescue_task(std::move(fetch), std::move(cid))));
}

}  // namespace corvetail::app::roles
