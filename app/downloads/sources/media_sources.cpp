#include "app/downloads/sources/media_sources.hpp"

#include "app/downloads/scheduler_cid.hpp"

namespace corvetail::app::downloads {

p2p::Task<void> note_media_sources_task(std::string cid, SourceSubscription subscription,
                                        std::shared_ptr<MediaHolderCache> holders) {
  for (;;) {
    auto next = SourceHub::next_update(subscription);
    auto event = co_await std::move(next);
    if (!event) co_return;
    const auto* found = std::get_if<source_event::Found>(&*event);
    if (!found) co_return;
    holders->record(cid, found->peer);
  }
}

bool search_media_sources(SourceHub& hub, std::shared_ptr<MediaHolderCache> holders, const std::string& cid,
                          const TaskSpawner& spawn) {
  if (!is_scheduler_cid(cid)) return false;
  (void)hub.start_search(cid, true, kWishSearchMinInterval);
  spawn(p2p::boxed(note_media_sources_task(cid, hub.subscribe(cid), std::move(holders))));
  return true;
}

}  // namespace corvetail::app::downloads
