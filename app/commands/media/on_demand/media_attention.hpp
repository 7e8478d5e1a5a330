#pragma once
// The media the user is looking at. Telling the core pushes that object forward (the source
// hub's attention, a search deadline, a gesture) unless it is already on disk, and marks the
// video the user walked away from as abandoned when it is not complete, so that a metered
// network stops fetching it. Setting the same value twice changes nothing; of two concurrent
// calls for one value only one applies it. Lock order: the attention slot, the source hub, the
// gestures; the abandonment steps run after the slot is released. Blocking (store and disk).
#include <optional>
#include <string>

#include "app/commands/media/on_demand/media_fetch_context.hpp"

namespace corvetail::app {

void set_attention(const MediaFetchContext& context, const FetchAccount& account, std::optional<std::string> cid);

}  // namespace corvetail::app
