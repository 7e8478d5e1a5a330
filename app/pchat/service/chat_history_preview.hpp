#pragma once
// One history preview of a private chat on this node: the chat is checked before and after the
// host lets it go, registered with the Nerve nodes unless it is already, and a preview run is
// asked of the network task, whose end it waits for. Ready with true when the preview must be
// tried again later: no store yet, a failed read, a run refused (another run holds the chat) or
// one that did not get through.
#include <functional>

#include "app/pchat/service/hist_preview_queue.hpp"
#include "app/state/state.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app::pchat {

/// `gate` gives the wait for the host to let the chat go.
p2p::Task<bool> run_chat_history_preview(AppState state, std::function<p2p::BoxFuture<void>()> gate,
                                         PreviewEntry entry);

}  // namespace corvetail::app::pchat
