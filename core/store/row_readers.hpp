#pragma once
// Rows of `messages` and of `groups`/`directory` read back into their records. Every query that
// hands out messages, the objects messages name, or groups selects the column lists below and
// reads rows with these readers.
#include <string>
#include <string_view>
#include <vector>

#include "core/records/chat_message.hpp"
#include "core/records/group.hpp"
#include "core/store/sqlite/statement.hpp"
#include "p2p/util/result.hpp"

namespace corvetail::core {

/// The 27 message columns in the order of the record's fields (the physical order differs).
inline constexpr std::string_view kMessageColumns =
    "id, group_id, sender_peer_id, sender_name, timestamp, text, reply_to_id, media_cid, media_type, "
    "media_filename, media_size, media_width, media_height, thumb_cid, thumb_data, hls_manifest, "
    "hls_init_cid, hls_segment_cids, reshare_of_msg_id, media_enc, media_key, hls_init_key, "
    "hls_segment_keys, enc_body, thumb_key, seal, wire_sender";

/// The columns naming the objects of a message: its main file, its thumbnail, a video's HLS init
/// piece and its segments.
inline constexpr std::string_view kMessagePieceColumns = "media_cid, thumb_cid, hls_init_cid, hls_segment_cids";

/// The group columns, the same in `groups` and `directory`: the record's fields in their order.
inline constexpr std::string_view kGroupColumns =
    "id, name, description, avatar_cid, creator_peer_id, created_at, topic_ids, tags, member_count, creator_name, "
    "created_at_ns, name_at_creation";
/// Their placeholders, in the same order.
inline constexpr std::string_view kGroupValues = "?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12";
/// How many there are: the first column after them is this one.
inline constexpr int kGroupColumnCount = 12;

/// Reads a row selected with kMessageColumns (starting at column 0). The first eleven columns are
/// required; a later column that cannot be read gives that field's default.
Result<ChatMessage> read_message_row(const Statement& row);

/// Reads a row selected with kMessagePieceColumns (starting at column 0): the main file, the
/// thumbnail and the HLS init piece, each empty when the message names none, then the segments.
/// Fails when a column is not text.
Result<std::vector<std::string>> read_message_pieces(const Statement& row);

/// Reads a row selected with kGroupColumns (starting at column 0). `topic_ids` and `tags` that are
/// not JSON arrays of strings read as empty lists; any other unreadable column fails the row.
Result<Group> read_group_row(const Statement& row);

/// The stored form of the HLS lists: items joined by ",", the empty list as the empty text.
std::string join_stored_list(const std::vector<std::string>& items);
/// The inverse: split at every ",", keeping empty pieces; the empty text is the empty list.
std::vector<std::string> split_stored_list(std::string_view text);
/// The content ids of a stored list: split at every ",", each piece without surrounding white
/// space, empty pieces dropped.
std::vector<std::string> split_cid_list(std::string_view text);

/// The stored form of `topic_ids` and `tags`: a compact JSON array of strings.
Result<std::string> to_json_list(const std::vector<std::string>& items);

}  // namespace corvetail::core
