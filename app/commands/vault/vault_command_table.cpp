/*
 * Pairs the name of each vault, album and live-album command with the handler that runs it, and
 * hands the pairs out as one read-only view. A handler declared in the header is not reachable
 * through this view until it has a row here. The handlers themselves live in the sibling files;
 * nothing runs or is checked when the view is taken.
 */
#include "app/commands/vault/vault_commands.hpp"

namespace corvetail::app {

std::span<const CommandEntry> vault_commands() {
  // Static, because the returned span only points at the rows: a plain local array would be gone
  // once the function returned. Being constexpr, it is built at compile time and needs no locking.
  static constexpr CommandEntry kTable[] = {
      {"share_files", share_files},
      {"share_file_data", share_file_data},
      {"save_to_shared", save_to_shared},
      {"save_group_media_to_vault", save_group_media_to_vault},
      {"sync_own_media_to_vault", sync_own_media_to_vault},
      {"get_shared_files", get_shared_files},
      {"get_shared_files_count", get_shared_files_count},
      {"get_vault_summary", get_vault_summary},
      {"get_media_thumb_info", get_media_thumb_info},
      {"delete_shared_file", delete_shared_file},
      {"create_shared_album", create_shared_album},
      {"create_album_from_group", create_album_from_group},
      {"create_album_from_cids", create_album_from_cids},
      {"get_shared_albums", get_shared_albums},
      {"get_group_albums", get_group_albums},
      {"rename_shared_album", rename_shared_album},
      {"add_file_to_album", add_file_to_album},
      {"remove_file_from_album", remove_file_from_album},
      {"set_album_parent", set_album_parent},
      {"share_album", share_album},
      {"get_album_shares", get_album_shares},
      {"get_album_delete_shares", get_album_delete_shares},
      {"delete_shared_album", delete_shared_album},
      {"send_album_to_group", send_album_to_group},
      {"import_album", import_album},
      {"find_card_album", find_card_album},
      {"publish_live_album_version", publish_live_album_version},
      {"get_own_nostr_pubkey", get_own_nostr_pubkey},
      {"capture_live_album", capture_live_album},
      {"fetch_live_album", fetch_live_album},
      {"sync_live_album", sync_live_album},
      {"propose_album_addition", propose_album_addition},
      {"send_album_proposal", send_album_proposal},
      {"accept_album_proposal", accept_album_proposal},
      {"discard_album_proposal", discard_album_proposal},
      {"get_discarded_proposals", get_discarded_proposals},
  };
  // The array converts to a span that takes its length from the array type, so a new row needs no
  // count to be updated.
  return kTable;
}

}  // namespace corvetail::app
