/*
 * Stands in for the group services by noting each request as a line of text instead of carrying it
 * out; the noted lines can be read back in call order.
 */
#include "app/state/group_neighbour_services.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

namespace corvetail::app {

p2p::BoxFuture<void> WishLog::request_page_thumbs(std::vector<p2p::PeerId> siblings, std::vector<p2p::PeerId> nerves,
                                                  std::string group_id, std::vector<std::string> thumb_cids) {
  keep(fmt::format("request_page_thumbs {} siblings={} nerves={} cids={}", group_id, siblings.size(), nerves.size(),
                   thumb_cids.size()));
  // Ready at its first poll, so an awaiting caller goes on at once.
  return p2p::make_future<void>([](p2p::Context&) -> p2p::Poll<void> { return p2p::ready; });
}

void WishLog::prepare_chat_record(std::string chat_id) { keep("prepare_chat_record " + chat_id); }

std::vector<std::string> WishLog::wishes() const {
  std::lock_guard lock(mutex_);
  return wishes_;
}

void WishLog::keep(std::string wish) {
  // Logged before the lock is taken, which then covers just the append.
  spdlog::warn("[CMD] Servicio aún sin construir; no se hizo: {}", wish);
  std::lock_guard lock(mutex_);
  wishes_.push_back(std::move(wish));
}

}  // namespace corvetail::app
