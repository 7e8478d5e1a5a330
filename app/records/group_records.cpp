/*
 * Writes the group commands' records as JSON objects, one `write_value` overload for each type,
 * and grades a score into posting limits. Each overload opens an object, writes its members under
 * fixed names in a fixed order and closes it; the names are what a reader of the JSON relies on,
 * so renaming one here changes the output even if the C++ field stays. Values go out as the record
 * holds them, except for the cleaned creator name and the word chosen for a given-up send.
 */
#include "app/records/group_records.hpp"

#include <optional>

#include "core/identity/display_name.hpp"

namespace corvetail::app {
namespace {

// Shared by the directory and trending overloads, so that a member added here appears in both;
// only the score depends on the caller.
void write_directory_group(JsonWriter& writer, const DirectoryGroup& group,
                           std::optional<std::uint64_t> activity_score) {
  writer.begin_object();
  writer.member("id", group.id);
  writer.member("name", group.name);
  writer.member("description", group.description);
  // The creator's name is cleaned on the way out, and the record keeps it as it came. The group's
  // own name and description are written unchanged.
  writer.member("creator_name", core::clean_display_name(group.creator_name));
  writer.member("created_at", group.created_at);
  writer.member("tags", group.tags);
  writer.member("member_count", group.member_count);
  writer.member("is_joined", group.is_joined);
  writer.member_if_present("activity_score", activity_score);
  writer.member("photo_count", group.photo_count);
  writer.member("video_count", group.video_count);
  writer.member("media_new", group.media_new);
  writer.end_object();
}

}  // namespace

void write_value(JsonWriter& writer, const DirectoryGroup& group) {
  write_directory_group(writer, group, std::nullopt);
}

// The result is flat: the score stands among the group's own members, with no nested "group"
// object.
void write_value(JsonWriter& writer, const TrendingGroup& entry) {
  write_directory_group(writer, entry.group, entry.activity_score);
}

void write_value(JsonWriter& writer, const PostingLimits& limits) {
  writer.begin_object();
  writer.member("my_score", limits.my_score);
  writer.member("can_post_media", limits.can_post_media);
  writer.member("rate_limit", limits.rate_limit);
  writer.end_object();
}

void write_value(JsonWriter& writer, const GivenUpSend& send) {
  writer.begin_object();
  writer.member("id", send.id);
  // The flag leaves as one of two words, so a reader must compare text and not expect a boolean.
  writer.member("word", send.not_kept ? "not_kept" : "unconfirmed");
  writer.end_object();
}

void write_value(JsonWriter& writer, const ConversationSends& sends) {
  writer.begin_object();
  writer.member("waiting", sends.waiting);
  writer.member("taken", sends.taken);
  writer.member("given_up", sends.given_up);
  writer.end_object();
}

// Both bounds are strict and the lower one is tested first: 0.1 gives "blocked" without media,
// 0.15 already gives "limited" with media, and 0.3 gives "normal". Media is refused only in the
// lowest band, and the score is handed back unrounded.
PostingLimits posting_limits_for(double score) {
  if (score < 0.15) return PostingLimits{score, false, "blocked"};
  if (score < 0.3) return PostingLimits{score, true, "limited"};
  return PostingLimits{score, true, "normal"};
}

// Both `replication` and `target` are written as they are; comparing them is left to whoever reads
// the object.
void write_value(JsonWriter& writer, const GroupReplication& replication) {
  writer.begin_object();
  writer.member("group_id", replication.group_id);
  writer.member("group_name", replication.group_name);
  writer.member("description", replication.description);
  writer.member("message_count", replication.message_count);
  writer.member("replication", replication.replication);
  writer.member("target", replication.target);
  writer.member("syncing", replication.syncing);
  writer.member("nerves_with_group", replication.nerves_with_group);
  writer.member("has_nerves", replication.has_nerves);
  writer.member("total_known_nerves", replication.total_known_nerves);
  writer.member("queryable_nerves", replication.queryable_nerves);
  writer.end_object();
}

void write_value(JsonWriter& writer, const MediaGroupRef& ref) {
  writer.begin_object();
  writer.member("group_id", ref.group_id);
  writer.member("group_name", ref.group_name);
  writer.member("is_joined", ref.is_joined);
  writer.end_object();
}

// Uses the same "group_id" and "group_name" keys as the reference above, but ends with a count in
// place of the joined flag.
void write_value(JsonWriter& writer, const MediaGroupCount& count) {
  writer.begin_object();
  writer.member("group_id", count.group_id);
  writer.member("group_name", count.group_name);
  writer.member("count", count.count);
  writer.end_object();
}

void write_value(JsonWriter& writer, const InvitationSkip& skip) {
  writer.begin_object();
  writer.member("group_id", skip.group_id);
  writer.member("name", skip.name);
  writer.member("reason", skip.reason);
  writer.end_object();
}

// Plain counts and weighted sums go out side by side; none is computed here from another, so the
// record must arrive with them filled in.
void write_value(JsonWriter& writer, const MessageModeration& moderation) {
  writer.begin_object();
  writer.member("like_count", moderation.like_count);
  writer.member("report_count", moderation.report_count);
  writer.member("weighted_sum", moderation.weighted_sum);
  writer.member("is_tombstoned", moderation.is_tombstoned);
  writer.member("user_liked", moderation.user_liked);
  writer.member("user_reported", moderation.user_reported);
  writer.member("weighted_like_sum", moderation.weighted_like_sum);
  writer.end_object();
}

}  // namespace corvetail::app

namespace corvetail::core {

// Defined in core, the namespace of the state it writes, where argument-dependent lookup finds it
// from the state's type.
void write_value(app::JsonWriter& writer, const GroupSyncState& state) {
  writer.begin_object();
  writer.member("group_id", state.group_id);
  writer.member("state", state.state);
  writer.member("messages", state.messages);
  writer.member("sources_asked", state.sources_asked);
  writer.member("sources_answered", state.sources_answered);
  writer.member("filling", state.filling);
  writer.member("rev", state.rev);
  writer.end_object();
}

}  // namespace corvetail::core
