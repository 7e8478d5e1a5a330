/*
 * Answers with one statement over eight tables whether the store holds account data.
 */
#include "core/store/own_peer.hpp"

#include "core/store/statement_helpers.hpp"

namespace corvetail::core {

Result<bool> has_account_data(SqliteStore& store) {
  auto reader = store.acquire_read_connection();
  // Each EXISTS ends at its first row, so large tables cost little. The OR chain yields 0 or 1; a
  // new kind of account data needs its own EXISTS here to count.
  auto found = query_int(*reader,
                         "SELECT EXISTS(SELECT 1 FROM groups) OR EXISTS(SELECT 1 FROM group_keys) "
                         "OR EXISTS(SELECT 1 FROM direct_chats) OR EXISTS(SELECT 1 FROM chat_links) "
                         "OR EXISTS(SELECT 1 FROM shared_files) OR EXISTS(SELECT 1 FROM shared_albums) "
                         "OR EXISTS(SELECT 1 FROM saved_invitations) OR EXISTS(SELECT 1 FROM messages)");
  if (!found) return tl::unexpected(found.error());
  return *found != 0;
}

}  // namespace corvetail::core
