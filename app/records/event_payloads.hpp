#pragma once
// The payloads of the events the gossip handling sends to the interface, besides the message
// view of `new-message`.
#include <cstdint>
#include <string>

#include "app/records/json_writer.hpp"

namespace corvetail::app::swarm_task {

/// `message-deleted`: the withdrawal signal's own texts.
struct MessageDeleted {
  std::string message_id;
  std::string group_id;
  std::string media_cid;
};

/// `tombstone-created`: the sum is this node's own weight of reports.
struct TombstoneCreated {
  std::string message_id;
  std::string group_id;
  double weighted_sum = 0.0;
};

/// `group-deleted`: the group's name as it stood here, and how many of the user's sends the
/// conversation showed waiting there, dropped with it.
struct GroupDeleted {
  std::string group_id;
  std::string name{};
  std::uint64_t unsent = 0;
};

inline void write_value(JsonWriter& writer, const MessageDeleted& deleted) {
  writer.begin_object();
  writer.member("message_id", deleted.message_id);
  writer.member("group_id", deleted.group_id);
  writer.member("media_cid", deleted.media_cid);
  writer.end_object();
}

inline void write_value(JsonWriter& writer, const TombstoneCreated& created) {
  writer.begin_object();
  writer.member("message_id", created.message_id);
  writer.member("group_id", created.group_id);
  writer.member("weighted_sum", created.weighted_sum);
  writer.end_object();
}

inline void write_value(JsonWriter& writer, const GroupDeleted& deleted) {
  writer.begin_object();
  writer.member("group_id", deleted.group_id);
  writer.member("name", deleted.name);
  writer.member("unsent", deleted.unsent);
  writer.end_object();
}

}  // namespace corvetail::app::swarm_task
