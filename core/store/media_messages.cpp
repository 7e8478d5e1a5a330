/*
 * Answers questions about a media object from the messages that carry it, one row per lookup. The
 * lookups differ in which message they pick and in how failure shows: get_media_file_info and
 * get_media_origin pass through or_absent and lose the error, while the other two return it.
 */
#include "core/store/media_messages.hpp"

#include "core/store/required_columns.hpp"
#include "core/store/statement_helpers.hpp"
#include "p2p/util/hex.hpp"

namespace corvetail::core {
namespace {

// Folds an error into "absent". The result is taken by value so that its content can be moved out.
template <class T>
std::optional<T> or_absent(Result<std::optional<T>> found) {
  return found ? std::move(*found) : std::nullopt;
}

}  // namespace

std::optional<MediaFileInfo> get_media_file_info(SqliteStore& store, std::string_view media_cid) {
  auto reader = store.acquire_read_connection();
  // The key is compared inside SQL, so only a yes or no leaves the database. `media_cid != ''`
  // stops an empty id from matching a message whose media_cid is empty.
  return or_absent(query_optional(
      *reader,
      "SELECT media_filename, media_type, media_size, media_key != '' FROM messages WHERE media_cid = ?1 AND "
      "media_cid != '' LIMIT 1",
      [](const Statement& row) -> Result<MediaFileInfo> {
        MediaFileInfo info;
        // The chain has filled `info` by the time `finish` receives it, because C++17 evaluates
        // the object expression before the arguments. The move therefore takes the complete
        // record.
        return RequiredColumns(row)
            .text(0, info.media_filename)
            .text(1, info.media_type)
            .integer(2, info.media_size)
            .flag(3, info.sealed)
            .finish(std::move(info));
      },
      media_cid));
}

std::optional<MediaOrigin> get_media_origin(SqliteStore& store, std::string_view media_cid) {
  auto reader = store.acquire_read_connection();
  // When messages of several groups carry the object, the `group_id` returned is just one of them,
  // and the query does not fix which.
  return or_absent(query_optional(
      *reader,
      "SELECT media_filename, group_id, media_type FROM messages WHERE media_cid = ?1 AND media_cid != '' LIMIT 1",
      [](const Statement& row) -> Result<MediaOrigin> {
        MediaOrigin origin;
        return RequiredColumns(row)
            .text(0, origin.media_filename)
            .text(1, origin.group_id)
            .text(2, origin.media_type)
            .finish(std::move(origin));
      },
      media_cid));
}

Result<std::optional<MediaMessageInfo>> get_media_message_info(SqliteStore& store, std::string_view media_cid) {
  auto reader = store.acquire_read_connection();
  return query_optional(
      *reader,
      "SELECT media_filename, media_type, media_size, group_id, thumb_cid, thumb_data, sender_peer_id "
      "FROM messages WHERE media_cid = ?1 ORDER BY timestamp DESC LIMIT 1",
      [](const Statement& row) -> Result<MediaMessageInfo> {
        MediaMessageInfo info;
        // The sender is read as raw bytes but handed out as hex, so it goes through a local and is
        // encoded only after the reads have been checked.
        Bytes sender;
        auto read = RequiredColumns(row)
                        .text(0, info.media_filename)
                        .text(1, info.media_type)
                        .integer(2, info.media_size)
                        .text(3, info.group_id)
                        .text(4, info.thumb_cid)
                        .blob(5, info.thumb_data)
                        .blob(6, sender)
                        .outcome();
        if (!read) return tl::unexpected(read.error());
        info.sender = hex_encode(sender);
        return info;
      },
      media_cid);
}

Result<std::optional<MediaThumbRef>> get_media_thumb(SqliteStore& store, std::string_view media_cid) {
  if (media_cid.empty()) return std::optional<MediaThumbRef>{};
  auto reader = store.acquire_read_connection();
  // `thumb_key = ''` is 0 for a message with a key and 1 without, so keyed ones sort first. A
  // keyless thumbnail at time 10 loses to a keyed one at time 20. The remaining columns make the
  // choice repeatable.
  return query_optional(
      *reader,
      "SELECT thumb_cid, thumb_key FROM messages WHERE media_cid = ?1 AND media_cid != '' AND thumb_cid != '' "
      "ORDER BY thumb_key = '', timestamp, group_id, id LIMIT 1",
      [](const Statement& row) -> Result<MediaThumbRef> {
        MediaThumbRef ref;
        return RequiredColumns(row).text(0, ref.thumb_cid).text(1, ref.thumb_key).finish(std::move(ref));
      },
      media_cid);
}

}  // namespace corvetail::core
