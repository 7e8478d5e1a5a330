#pragma once
// How a finished envelope leaves for a group or a private chat: it is stored first, in the
// table `live_outbox`, so that what the user was told is sent outlives a crash, and then handed
// to the network task as a live send, which publishes it now or keeps it until someone of the
// group or chat listens (and deletes the row once the send is surely out). An id the store cannot
// tell from a chat's goes the chat's way. Never waits. A stored send that could not be queued
// waits in the table for the outbox's next flush.
//
// The user's own sends ask first whether the outbox has room for them, and go only once stored,
// so that the sender is told, in the sentence it is shown, when one cannot be kept:
//   if (auto refused = live_send_refusal(state, group_id)) return command_failure(*refused);
//   ... store and seal the message ...
//   if (auto refused = publish_stored_live_send(state, group_id, message.id, envelope)) ...
#include <optional>
#include <string>

#include "app/state/state.hpp"

namespace corvetail::app {

/// The sentence a new send into `group_id` is refused with, before anything of it is stored,
/// when the group's deletion is kept here (core/store/group_deletions.hpp) or what waits there
/// to go out has no room left.
std::optional<std::string> live_send_refusal(const AppState& state, const std::string& group_id);

/// Takes the send's place in what waits, stores the send and hands it over; the sentence the
/// sender is shown when there was no room or it could not be stored, and then nothing was sent.
std::optional<std::string> publish_stored_live_send(const AppState& state, const std::string& group_id,
                                                    const std::string& msg_id, Bytes envelope);

/// The same for what the node sends on its own (key events, judgments, album cards, deletions):
/// a send whose row cannot be written is logged and still goes, without outliving the process.
void publish_live_send(const AppState& state, const std::string& group_id, const std::string& msg_id,
                       Bytes envelope);

}  // namespace corvetail::app
