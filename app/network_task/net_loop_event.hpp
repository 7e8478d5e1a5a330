#pragma once
// NetLoopEvent: what tasks started by the network loop's handlers hand back to the loop. The
// queue is unbounded so a serving task never waits on the loop; when the loop is gone a send
// fails and the event is dropped.
//
//   loop_events_tx.try_send(NetLoopEvent{loop_event::MediaObtained{cid}});
// Responses to inbound requests join as their protocols reach the node.
#include <string>
#include <variant>

#include "app/swarm_task/history/history_reply.hpp"
#include "p2p/core/channel.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::app {

namespace loop_event {

/// The content arrived: its outstanding request is settled.
struct MediaObtained {
  std::string cid;
};
/// The peer did not deliver the content it was expected to hold.
struct HolderMiss {
  std::string cid;
  p2p::PeerId peer;
};

/// The history saver stored (or failed to store) a page of one of the backfill runs.
struct HistoryPageSaved {
  swarm_task::SavedPage page;
};

/// Something a history run waits for came back (a comparison's answer or store step).
struct HistoryWake {};

}  // namespace loop_event

struct NetLoopEvent {
  std::variant<loop_event::MediaObtained, loop_event::HolderMiss, loop_event::HistoryPageSaved,
               loop_event::HistoryWake>
      value;
};

using NetLoopEventSender = p2p::Sender<NetLoopEvent>;
using NetLoopEventReceiver = p2p::Receiver<NetLoopEvent>;

}  // namespace corvetail::app
