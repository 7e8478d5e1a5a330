#pragma once
// Commands the event handling queues for the network task itself. They are offered without
// waiting: the network task is the only reader of its queue, so waiting for room there would
// wait for itself. A full or closed queue drops the command with a log line.
#include <optional>
#include <string>

#include "app/network_queues/swarm_command.hpp"

namespace corvetail::app::swarm_task {

/// Offers a publication ("[NET] Publish dropped (channel full): <topic>" when not taken).
void offer_publication(const std::optional<SwarmCommandSender>& commands, std::string topic, Bytes data);

/// Offers the hand-on of data taken from the topic to each of its peers (`command::HandOn`), to be
/// offered before the topic is left ("[NET] Hand-on dropped (channel full): <topic>" when not taken).
void offer_hand_on(const std::optional<SwarmCommandSender>& commands, std::string topic, Bytes data);

/// Offers an unsubscription from the topic; a closed queue drops it silently.
void offer_unsubscribe(const std::optional<SwarmCommandSender>& commands, std::string topic);

/// Offers the drop of what the live outbox keeps for the topic; a full queue leaves its rows for
/// the next start, which does not bring back those of a group that is gone.
void offer_live_topic_forget(const std::optional<SwarmCommandSender>& commands, std::string topic);

}  // namespace corvetail::app::swarm_task
