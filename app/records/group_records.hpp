#pragma once
// Records of groups as the interface shows them: directory entries, trending entries, the
// user's standing, the groups that carry a media item, invitation skips, the moderation state
// of messages, the user's sends still on their way in a group or chat and the history sync
// state of a group.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "app/records/json_writer.hpp"
#include "core/node/group_sync_tracker.hpp"

namespace corvetail::app {

/// A group found in the public directory.
struct DirectoryGroup {
  std::string id;
  std::string name;
  std::string description;
  std::string creator_name;
  std::int64_t created_at = 0;
  std::vector<std::string> tags;  // written as [] when there are none
  std::uint32_t member_count = 0;
  bool is_joined = false;
  std::uint32_t photo_count = 0;
  std::uint32_t video_count = 0;
  std::uint32_t media_new = 0;  // media new to the user
};

/// An entry of the trending list: the directory entry with its activity score, which is
/// written between `is_joined` and `photo_count`.
struct TrendingGroup {
  DirectoryGroup group;
  std::uint64_t activity_score = 0;
};

/// The user's standing in a group.
struct PostingLimits {
  double my_score = 0.0;
  bool can_post_media = false;
  std::string rate_limit;
};

/// The tier of a score: below 0.15 "blocked" (no media), below 0.3 "limited", else "normal".
PostingLimits posting_limits_for(double score);

/// How many Nerve nodes keep a group, as they answered just now.
struct GroupReplication {
  std::string group_id;
  std::string group_name;
  std::string description;
  std::uint64_t message_count = 0;
  std::uint64_t replication = 0;
  std::uint64_t target = 3;
  bool syncing = false;
  std::vector<std::string> nerves_with_group;
  bool has_nerves = false;
  std::uint64_t total_known_nerves = 0;
  std::uint64_t queryable_nerves = 0;
};

/// A group that carries a given media item.
struct MediaGroupRef {
  std::string group_id;
  std::string group_name;
  bool is_joined = false;
};

/// The media count of one group; `group_name` is "" when the store has no such group.
struct MediaGroupCount {
  std::string group_id;
  std::string group_name;
  std::int64_t count = 0;
};

/// A group left out of an invitation export, with the sentence that says why.
struct InvitationSkip {
  std::string group_id;
  std::string name;
  std::string reason;
};

/// The like and report state of one message.
struct MessageModeration {
  std::int64_t like_count = 0;
  std::int64_t report_count = 0;
  double weighted_sum = 0.0;
  bool is_tombstoned = false;
  bool user_liked = false;
  bool user_reported = false;
  double weighted_like_sum = 0.0;
};

/// The answer of `get_messages_moderation`: message id -> its state.
using MessagesModeration = std::map<std::string, MessageModeration>;

/// One of the user's sends that was given up: the program of someone who holds the conversation
/// said round after round that it does not keep it (`not_kept`), or no such program said anything
/// of it while one was connected.
struct GivenUpSend {
  std::string id;
  bool not_kept = false;
  bool operator==(const GivenUpSend&) const = default;
};

/// The user's sends in one group or private chat that are not out yet, as its screen tells
/// them: those not surely out (0 until one of them is seen to wait), of them those the network
/// took that no member's program confirmed (they may have arrived), and those given up that no
/// program that counts there was seen to hold since, oldest first.
struct ConversationSends {
  std::uint64_t waiting = 0;
  std::uint64_t taken = 0;
  std::vector<GivenUpSend> given_up;
  bool operator==(const ConversationSends&) const = default;
};

void write_value(JsonWriter& writer, const DirectoryGroup& group);
void write_value(JsonWriter& writer, const TrendingGroup& entry);
void write_value(JsonWriter& writer, const PostingLimits& limits);
void write_value(JsonWriter& writer, const GroupReplication& replication);
void write_value(JsonWriter& writer, const MediaGroupRef& ref);
void write_value(JsonWriter& writer, const MediaGroupCount& count);
void write_value(JsonWriter& writer, const InvitationSkip& skip);
void write_value(JsonWriter& writer, const MessageModeration& moderation);
void write_value(JsonWriter& writer, const GivenUpSend& send);
void write_value(JsonWriter& writer, const ConversationSends& sends);

}  // namespace corvetail::app

namespace corvetail::core {

// Beside its type, so that lists and optionals of it find it like every other record.
void write_value(app::JsonWriter& writer, const GroupSyncState& state);

}  // namespace corvetail::core
