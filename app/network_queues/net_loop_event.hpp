#pragma once
// NetLoopEvent: what tasks started by the network loop's handlers hand back to the loop. The
// queue is unbounded so a serving task never waits on the loop; when the loop is gone a send
// fails and the event is dropped.
//
//   loop_events_tx.try_send(NetLoopEvent{loop_event::MediaObtained{cid}});
// Responses to inbound requests join as their protocols reach the node.
#include <cstdint>
#include <string>
#include <variant>

#include "core/history/backfill_driver.hpp"
#include "core/media/media_v2_codec.hpp"
#include "p2p/core/channel.hpp"
#include "p2p/core/timer.hpp"
#include "p2p/identity/peer_id.hpp"
#include "p2p/protocols/request_response/event.hpp"

namespace corvetail::app {

/// What the network task learns once a page of a backfill run was saved: the run's answer, or
/// the store error that left the page unsaved (the request then counts as failed).
struct SavedPage {
  std::string group_id;
  std::uint64_t ticket = 0;
  p2p::PeerId responder;
  tl::expected<core::HistoryPageAnswer, std::string> answer;
};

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
  SavedPage page;
};

/// Something a history run waits for came back (a comparison's answer or store step).
struct HistoryWake {};

/// An ask of the live outbox's held protocol may be due.
struct HeldAsksDue {};

/// A media v2 serving task's finished reply, to be answered on the request's channel.
struct MediaV2Reply {
  std::string cid;
  core::MediaV2Response reply;
  p2p::Instant received_at{};
  p2p::Instant finished_at{};
  p2p::request_response::ResponseChannel<core::MediaV2Response> channel;
  p2p::PeerId peer;
  bool is_chunk = false;
};

}  // namespace loop_event

struct NetLoopEvent {
  std::variant<loop_event::MediaObtained, loop_event::HolderMiss, loop_event::HistoryPageSaved,
               loop_event::HistoryWake, loop_event::MediaV2Reply, loop_event::HeldAsksDue>
      value;
};

using NetLoopEventSender = p2p::Sender<NetLoopEvent>;
using NetLoopEventReceiver = p2p::Receiver<NetLoopEvent>;

}  // namespace corvetail::app
