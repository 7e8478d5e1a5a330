/*
 * Tests a key event in a fixed order, chat kind, then sender, then proven creator, so the
 * signature is checked only once the issuer is settled.
 */
#include "app/swarm_task/messages/key_event_signer.hpp"

#include <algorithm>

#include "core/crypto/key_events.hpp"
#include "core/store/groups.hpp"
#include "core/store/pchat_direct_chats.hpp"

namespace corvetail::app::swarm_task {

KeySignerVerdict check_key_event_signer(core::SqliteStore& store, const core::KeyEventData& event, ByteView sender,
                                        ByteView own_account) {
  if (auto private_chat = core::is_direct_chat(store, event.group_id); !private_chat || *private_chat) {
    return KeySignerVerdict::PrivateChat;
  }
  // Two empty ranges compare equal, so without the first test an event with no issuer would match
  // an empty sender.
  if (event.created_by.empty() || !std::ranges::equal(event.created_by, sender)) return KeySignerVerdict::NotCreator;
  auto creator = core::get_proven_group_creator(store, event.group_id, own_account);
  // The order matters: each dereference relies on the test before it, outer result first, then the
  // creator inside.
  if (!creator || !*creator || (*creator)->empty() || !std::ranges::equal(**creator, event.created_by)) {
    return KeySignerVerdict::NotCreator;
  }
  return core::verify_key_event(event) ? KeySignerVerdict::Creator : KeySignerVerdict::BadSignature;
}

}  // namespace corvetail::app::swarm_task
