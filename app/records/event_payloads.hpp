#pragma once
// The payloads of the events the gossip handling sends to the interface, besides the message
// view of `new-message`.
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

/// `group-deleted`.
struct GroupDeleted {
  std::string group_id;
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
  writer.end_object();
}

}  // namespace corvetail::app::swarm_task
