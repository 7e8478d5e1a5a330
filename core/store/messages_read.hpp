#pragma once
// The read side of `messages`: single lookups, lists, senders, counts and timestamps. Every call
// takes one read connection and sees committed data only.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/chat_message.hpp"
#include "core/store/message_conditions.hpp"
#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

// ---- single messages -------------------------------------------------------------------------

Result<std::optional<ChatMessage>> get_message(SqliteStore& store, std::string_view group_id, std::string_view id);
Result<std::optional<Bytes>> get_message_sender(SqliteStore& store, std::string_view group_id, std::string_view id);
/// The text of the first row with that id in any group; a missing row is an error here.
Result<std::string> get_message_text(SqliteStore& store, std::string_view id);
Result<std::optional<std::string>> get_message_media_cid(SqliteStore& store, std::string_view group_id,
                                                         std::string_view id);
/// The name on the sender's newest message, in any group.
Result<std::optional<std::string>> get_latest_sender_name(SqliteStore& store, ByteView sender_peer_id);

// ---- lists (oldest first unless said otherwise) ------------------------------------------------

/// The newest `limit` messages of a group in display order (display_order.hpp), oldest first.
Result<std::vector<ChatMessage>> list_recent_messages(SqliteStore& store, std::string_view group_id,
                                                      std::int64_t limit);

/// Which rows `list_messages_after` takes beyond the time bound.
enum class MessagesAfter { All, Enveloped };

/// Where a page of a group's history starts. Rows run by time, and within one second in the
/// order they were stored here (`arrival_seq`, then id). Without `row` the page starts after the
/// whole second `after`; with it, right after that row within second `after`, so that a second
/// holding more rows than a page is read whole over several pages. A named row that is not there
/// (never held, or gone) puts the whole second after it: the page repeats rather than skips.
struct PageStart {
  std::int64_t after = 0;
  std::optional<std::string> row{};
  bool operator==(const PageStart&) const = default;
};

/// Messages after `start`, ascending as above, at most `limit`. Costs the rows it reads, however
/// deep in a second `start` lies.
Result<std::vector<ChatMessage>> list_messages_after(SqliteStore& store, std::string_view group_id,
                                                     const PageStart& start, std::int64_t limit, MessagesAfter which);
/// Messages after the whole second `after`.
inline Result<std::vector<ChatMessage>> list_messages_after(SqliteStore& store, std::string_view group_id,
                                                            std::int64_t after, std::int64_t limit,
                                                            MessagesAfter which) {
  return list_messages_after(store, group_id, PageStart{after}, limit, which);
}
/// `list_messages_after` limited to rows that carry an envelope.
Result<std::vector<ChatMessage>> list_sealed_messages_after(SqliteStore& store, std::string_view group_id,
                                                            const PageStart& start, std::int64_t limit);

/// Every message of the group in the stored order (by time, then as stored here), read on
/// `connection`: inside its holder's transaction, what that transaction sees.
Result<std::vector<ChatMessage>> list_group_messages_locked(Connection& connection, std::string_view group_id);

/// The group's album messages, newest first.
Result<std::vector<ChatMessage>> list_group_album_messages(SqliteStore& store, std::string_view group_id);
/// The group's messages that carry media, oldest first.
Result<std::vector<ChatMessage>> list_group_media_messages(SqliteStore& store, std::string_view group_id);
/// One sender's album messages in every group, oldest first.
Result<std::vector<ChatMessage>> list_album_messages(SqliteStore& store, ByteView sender_peer_id);
/// The `text` of every album message of every group, in no particular order.
Result<std::vector<std::string>> list_album_message_texts(SqliteStore& store);

struct GroupSender {
  Bytes peer_id;
  std::string name;  // the newest non-empty name the sender gave, or empty
  std::int64_t last_timestamp = 0;
  bool operator==(const GroupSender&) const = default;
};
/// The group's senders, most recently active first (ties by peer id bytes).
Result<std::vector<GroupSender>> list_group_senders(SqliteStore& store, std::string_view group_id,
                                                    std::uint64_t limit);

struct MessageKey {
  std::int64_t timestamp = 0;
  std::string id;
  bool operator==(const MessageKey&) const = default;
};
/// The (timestamp, id) keys of the group's messages, ascending; negative timestamps and ids longer
/// than 128 bytes are never listed.
Result<std::vector<MessageKey>> list_message_keys(SqliteStore& store, std::string_view group_id,
                                                  const MessageKeyFilter& filter);

// ---- counts and timestamps ---------------------------------------------------------------------

Result<std::uint64_t> count_group_messages(SqliteStore& store, std::string_view group_id);
Result<std::uint64_t> count_messages_from_others(SqliteStore& store, std::string_view group_id,
                                                 ByteView peer_id);
Result<std::uint64_t> count_messages_up_to(SqliteStore& store, std::string_view group_id, std::int64_t up_to);
/// The group's rows of one second.
Result<std::uint64_t> count_messages_in_second(SqliteStore& store, std::string_view group_id, std::int64_t second);
/// Over all groups.
Result<std::uint64_t> count_all_messages(SqliteStore& store);

/// The largest timestamp of the group, also one in the future; 0 when it has no message.
Result<std::int64_t> get_max_message_timestamp(SqliteStore& store, std::string_view group_id);
/// The newest timestamp not later than `up_to`; 0 when none.
Result<std::int64_t> latest_message_timestamp_before(SqliteStore& store, std::string_view group_id,
                                                     std::int64_t up_to);
/// The newest timestamp not later than now; 0 when none.
Result<std::int64_t> get_latest_message_timestamp(SqliteStore& store, std::string_view group_id);
/// Where the node's history of a conversation ends, the second a catch-up asks from: the newest
/// row not later than `up_to`, leaving out the node's own sends that are not out yet (waiting in
/// the live outbox, or given up). Such a send was written while nobody took it (offline, frozen,
/// or in the instant a program came back and before it caught up): it says nothing of what the
/// others wrote before it. 0 when none.
Result<std::int64_t> history_end_before(SqliteStore& store, std::string_view group_id, std::int64_t up_to);
/// The oldest of the node's own sends in a conversation that are not out yet (waiting in the live
/// outbox, or given up), not later than `up_to`; 0 when none.
Result<std::int64_t> first_unsent_before(SqliteStore& store, std::string_view group_id, std::int64_t up_to);
/// The oldest timestamp; 0 when none.
Result<std::int64_t> get_first_message_timestamp(SqliteStore& store, std::string_view group_id);
/// The timestamp of the n-th newest message (1 = newest); absent for n = 0 and for fewer messages.
Result<std::optional<std::int64_t>> get_nth_latest_timestamp(SqliteStore& store, std::string_view group_id,
                                                             std::uint64_t n);

}  // namespace corvetail::core
