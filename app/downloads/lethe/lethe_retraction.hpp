#pragma once
// An author's withdrawal of a message reaches this node's Lethe storage: every piece the
// message named (its media, thumbnail and HLS pieces, read while the message row still named
// them) leaves the fragment store with its files, unless another message or a vault file here
// still names it; and each piece's retraction is recorded as verified, so the ingest refuses
// it from that author from then on. Only a deletion signal the node accepted, or the user's
// own deletion, comes here. Store and file errors change nothing in the flow.
// Synchronous (store and disk): for blocking work.
#include <filesystem>
#include <string>
#include <vector>

#include "core/records/moderation.hpp"
#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::app::downloads {

/// `pieces`: the message's pieces as `core::list_message_media_pieces` read them before the
/// row went (empty: the signal's media id alone). Call once the message row is gone, so that
/// it no longer counts as naming its own pieces. Nothing happens for a signal without a media id.
void apply_lethe_retraction(core::SqliteStore& store, const std::filesystem::path& data_folder,
                            const core::DeleteMediaSignal& signal, const std::vector<std::string>& pieces);

}  // namespace corvetail::app::downloads
