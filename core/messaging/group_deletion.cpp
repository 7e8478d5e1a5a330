/*
 * Judges a signed group deletion against what the store holds, and builds the envelope that
 * carries one. The tests go from private chat to creator to signature, and the first that fails
 * gives the verdict, so Apply means that all three passed.
 */
#include "core/messaging/group_deletion.hpp"

#include "core/messaging/group_key_events.hpp"
#include "core/records/gossip_envelope.hpp"
#include "core/records/moderation_signing.hpp"
#include "core/store/groups.hpp"

namespace corvetail::core {

std::string_view verdict_name(GroupDeletionVerdict verdict) {
  switch (verdict) {
    case GroupDeletionVerdict::IgnoreChat: return "IgnoreChat";
    case GroupDeletionVerdict::NotCreator: return "NotCreator";
    case GroupDeletionVerdict::Unsigned: return "Unsigned";
    case GroupDeletionVerdict::Apply: return "Apply";
  }
  return "Unknown";
}

GroupDeletionVerdict check_group_deletion(SqliteStore& store, const DeleteGroupSignal& deletion,
                                          ByteView own_account) {
  if (names_private_chat_or_unknown(store, deletion.group_id)) return GroupDeletionVerdict::IgnoreChat;
  auto creator = get_proven_group_creator(store, deletion.group_id, own_account);
  // A failed read, no proven creator and an empty creator id all end as NotCreator. Without the
  // empty test, a deletion with an empty creator_peer_id would equal an empty stored one.
  if (!creator || !*creator || (*creator)->empty() || deletion.creator_peer_id != **creator) {
    return GroupDeletionVerdict::NotCreator;
  }
  return verify_delete_group(deletion) ? GroupDeletionVerdict::Apply : GroupDeletionVerdict::Unsigned;
}

Bytes group_deletion_envelope(const DeleteGroupSignal& deletion) {
  // Sender and time are copied from the deletion, not taken from this node or its clock.
  return encode_gossip_envelope(GossipEnvelope{envelope_type::delete_group, encode_delete_group_signal(deletion),
                                               deletion.creator_peer_id, deletion.timestamp});
}

}  // namespace corvetail::core
