/*
 * Brackets the re-seal with a second reading of the album card journal and a closing step. The
 * first function merges what the journal now names into the earlier pass result, leaving out
 * messages that pass already had. The second re-indexes the round's messages, stores the keys to
 * carry over and then purges the journal. Both work on the same watch, whose `journal_seq` moves
 * in the reading and bounds the purge.
 */
#include "app/vault/cards/album_message_round.hpp"

#include <spdlog/spdlog.h>

#include "app/vault/cards/own_album_messages.hpp"
#include "core/store/album_card_changes.hpp"

namespace corvetail::app {

AlbumPassResult collect_album_messages_after_reseal(core::SqliteStore& store, ByteView own_peer_id,
                                                    AlbumMessageWatch& watch, AlbumPassResult pass) {
  auto round = collect_round_album_messages(watch, store, own_peer_id);
  if (!round) {
    spdlog::warn("[VAULT-SEAL] mensajes-álbum tras el re-sellado sin leer: {}", round.error());
    return pass;
  }
  AlbumMessageKeys seen;
  // With g1/m1 in the pass and g1/m1 and g1/m2 in the new reading, only g1/m2 counts as fresh.
  for (const auto& message : pass.round_messages) seen.emplace(message.group_id, message.id);
  std::vector<core::ChatMessage> fresh;
  for (auto& message : round->messages) {
    if (!seen.contains({message.group_id, message.id})) fresh.push_back(std::move(message));
  }
  if (fresh.empty()) return pass;
  // Copied, not moved, because `fresh` is still needed for its keys and for the partition.
  pass.round_messages.insert(pass.round_messages.end(), fresh.begin(), fresh.end());
  AlbumMessageKeys fresh_keys;
  // The keys are taken now because `fresh` is moved into the partition below, and a failure there
  // still has to mark each of them undecided.
  for (const auto& message : fresh) fresh_keys.emplace(message.group_id, message.id);
  auto legacy = load_legacy_own_album_tags(store);
  // Starts as an error, so a failed load of the legacy tags and a failed partition end in the same
  // branch below.
  tl::expected<OwnAlbumMessages, std::string> partition = tl::unexpected(legacy ? std::string() : legacy.error());
  if (legacy) {
    partition = partition_own_album_messages(store, own_peer_id, *legacy, std::move(fresh),
                                             [](const core::ChatMessage&) { return true; });
  }
  if (!partition) {
    spdlog::warn("[VAULT-SEAL] mensajes-álbum tras el re-sellado sin decidir: {}", partition.error());
    pass.undecided.insert(fresh_keys.begin(), fresh_keys.end());
    return pass;
  }
  // Their albums are looked for by the next round's pass.
  pass.undecided.insert(partition->undecided.begin(), partition->undecided.end());
  for (auto& message : partition->own) {
    pass.undecided.emplace(message.group_id, message.id);
    pass.own_messages.push_back(std::move(message));
  }
  return pass;
}

void flush_album_card_journal(AlbumMessageWatch& watch, core::SqliteStore& store,
                              const std::vector<core::ChatMessage>& round_messages, AlbumMessageKeys carry) {
  for (const auto& message : round_messages) {
    // A message the watch has dropped, being deleted or no longer an own album message, is not
    // brought back by the round's older copy of it.
    if (watch.entries.contains({message.group_id, message.id})) index_album_message(watch, store, message);
  }
  watch.pending.merge(carry);
  // Changes after `journal_seq` stay in the journal for the next round to read.
  if (auto purged = core::purge_album_card_changes(store, watch.journal_seq); !purged) {
    spdlog::warn("[VAULT-SEAL] diario de las tarjetas de álbum sin vaciar: {}", purged.error().message);
  }
}

}  // namespace corvetail::app
