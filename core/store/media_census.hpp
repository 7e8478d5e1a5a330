#pragma once
// Which content ids the stored messages point to, who posted them and where: for the Lethe
// roles, the backup lists, the storage commands, the HLS clean-up and the download scheduler.
// Read-only, each call on one read connection. The listings marked "skips" leave out a row
// that cannot be read (a sender stored as text, say) and return the rest; the others fail on it.
// Senders are the peer id's byte form. Synchronous.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

struct MessageCidEntry {
  std::string cid;
  std::string mime;
  Bytes sender;
  bool operator==(const MessageCidEntry&) const = default;
};

struct OriginMedia {
  std::string cid;
  std::string media_type;
  std::int64_t size = 0;
  bool operator==(const OriginMedia&) const = default;
};

struct OriginMediaFull {
  std::string cid;
  std::string media_type;
  std::int64_t size = 0;
  std::string filename;
  std::string group_id;
  bool operator==(const OriginMediaFull&) const = default;
};

/// Per message: its media (type, "application/octet-stream" when none is given), its thumbnail
/// ("image/jpeg"), its init piece and each segment ("video/mp4"), with its sender; a content id
/// is listed once per message naming it. Skips.
Result<std::vector<MessageCidEntry>> list_stored_message_cids(SqliteStore& store);

/// Every media id and every thumbnail of a message with media. Skips.
Result<std::set<std::string>> list_media_and_thumb_cids(SqliteStore& store);

/// Per message with HLS parts: its init piece, then its segments. Skips.
Result<std::vector<std::string>> list_hls_cids(SqliteStore& store);

/// The sender's media, each id once with its largest size (and the type of that row). Skips.
Result<std::vector<OriginMedia>> list_origin_media(SqliteStore& store, ByteView sender);

/// As `list_origin_media`, with the greatest file name and group id in text order. Skips.
Result<std::vector<OriginMediaFull>> list_origin_media_full(SqliteStore& store, ByteView sender);

/// (thumbnail id, "image/jpeg") of the sender's media thumbnails and of the own vault files'
/// thumbnails, those whose key is known, each once. Skips.
Result<std::vector<std::pair<std::string, std::string>>> list_sender_thumb_cids(SqliteStore& store, ByteView sender);

/// The id's senders, each once, the earliest poster first (ties: the smaller bytes), at most
/// `limit`; empty for an empty id or a limit of 0.
Result<std::vector<Bytes>> list_media_senders(SqliteStore& store, std::string_view cid, std::int64_t limit);

/// The bytes stored for others: per id whose file the node keeps and that another sender
/// announced with a positive size, its largest size; 0 when the query fails.
std::int64_t sum_foreign_media_size(SqliteStore& store, ByteView own_peer);

/// (group id, message id) of every message of the sender carrying `cid`. Skips.
Result<std::vector<std::pair<std::string, std::string>>> find_messages_by_sender_media(SqliteStore& store,
                                                                                      ByteView sender,
                                                                                      std::string_view cid);

}  // namespace corvetail::core
