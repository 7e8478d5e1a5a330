#pragma once
// A sender's withdrawal of one message (envelope type 2). The signal is accepted only from the
// message's own sender, correctly signed, naming the message's own media; the interface hears
// `message-deleted` at once and the rows and files go in a task. A group's withdrawal is kept in
// the store, for the history pages to pass on; a signed signal whose message has not arrived yet
// waits for it there too, whoever signed it (ranked by its signer, and by the peer that relayed
// it here, as the store bounds the group), so that the message goes whether it arrives live or on
// a history page, and one kept there from a page withdraws its message arriving live too. In a
// private chat the signer is the writer's chat pseudonym (chat_media_deletion.hpp), and only a
// message already stored is withdrawn.
#include <optional>
#include <string>

#include "app/swarm_task/swarm_task_context.hpp"
#include "core/records/chat_message.hpp"

namespace corvetail::app::swarm_task {

/// `relay`: the peer that handed the gossip message to this node.
void handle_delete_media_signal(SwarmTaskContext& context, ByteView payload, ByteView envelope_sender,
                                const std::optional<std::string>& topic_group_id, const p2p::PeerId& relay);

/// Applies the withdrawal the store keeps for the just-stored `message` (handed over on the topic
/// or brought by a history page), if one waits and holds for it; true when the message was
/// withdrawn (it is then not to be shown).
bool apply_kept_withdrawal(SwarmTaskContext& context, const core::ChatMessage& message);

}  // namespace corvetail::app::swarm_task
